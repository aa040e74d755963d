/*
 * Holds the state and the read-or-store operations that every line-timed driver shares. The
 * constructor fixes the FPGA type and the driver's info record, and it zeroes the configuration;
 * each derived constructor then replaces that configuration. SetRoi only records a requested
 * window. A driver's ApplyRoi copies that request into the live window and sets the line and frame
 * lengths. After that, UpdateTiming or the driver's own speed code turns those lengths into line
 * and frame times. The getters copy those stored values out, and GetImageInfo assembles the
 * per-frame record from them.
 */
#include "LineTimedSensor.h"

#include "MediaType.h"
#include "SettingAccess.h"

// Members are initialised in declaration order, and m_FpgaType is declared first, so it is set
// before the info record is built. mSensorCfg starts zeroed until a derived constructor assigns
// its real limits.
CLineTimedSensor::CLineTimedSensor(SensorTypeE type, imginf* dev)
    : SensorInf(type, dev), m_FpgaType(GetFpgaType()), m_SensorInfo(MakeDriverSensorInfo(type)), mSensorCfg{}
{
}

int CLineTimedSensor::SetReservedValue(uint32_t value)
{
    m_ReservedValue = value;
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetLineTimeNs(uint32_t* ns)
{
    // The nanosecond line time is a double; it goes through SaturateToU32 rather than a plain
    // cast.
    if (ns != nullptr) {
        *ns = SaturateToU32(m_LineTimeNs);
    }
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetExposure(double* us)
{
    PutIfGiven(us, m_ExposureUs);
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetLineTime(double* us)
{
    PutIfGiven(us, m_LineTimeUs);
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetFramePeriod(double* us)
{
    // m_FrameTimeNs starts at 200,000,000 ns, so before any timing update this reports 200,000 us.
    if (us != nullptr) {
        *us = m_FrameTimeNs / 1000.0;
    }
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetFrameSpeed(int* speed)
{
    PutIfGiven(speed, m_FrameSpeed);
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetGainRange(int* min, int* max)
{
    PutIfGiven(min, mSensorCfg.iGainMin);
    PutIfGiven(max, mSensorCfg.iGainMax);
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetGain(int* gain)
{
    PutIfGiven(gain, static_cast<int>(m_Gain.load()));
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetBlackLevel(int* level)
{
    if (level != nullptr) {
        *level = static_cast<int>(m_BlackLevel);
    }
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetSensorInfo(SensorInfo* info)
{
    return CopyOut(info, m_SensorInfo);
}

int CLineTimedSensor::GetSensorCfg(SensorCfg* cfg)
{
    return CopyOut(cfg, mSensorCfg);
}

// Runs in the USB completion thread for every frame: reads only, never fails
// for a valid record.
int CLineTimedSensor::GetImageInfo(stImageInfo* info)
{
    if (info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint32_t format = m_PixelFormat;
    uint32_t factor = 1;
    // With two sensors side by side and an output width of 3664, the image width is 7328.
    GetImageWidthFactor(&factor);
    const uint32_t width = m_OutWidth * factor;
    const uint32_t height = m_OutHeight;
    info->iWidth = static_cast<int>(width);
    info->iHeight = static_cast<int>(height);
    // An 8-bit format takes one byte per pixel and every other format takes two. For example, 3664
    // x 2748 in an 8-bit format gives 10,068,672 bytes.
    info->uBytes = width * height * (MediaTypeBits(format) == 8 ? 1u : 2u);
    info->uMediaType = format;
    info->dExposureUs = m_ExposureUs;
    info->dLineTimeUs = m_LineTimeUs;
    info->iGain = static_cast<int>(m_Gain.load());
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetImageWidthFactor(uint32_t* factor)
{
    if (factor == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *factor = m_Channels;
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::SetRoi(CameraInitParam* param)
{
    // A null request is accepted with OK and stores nothing.
    if (param == nullptr) {
        return CAMERA_STATUS_OK;
    }
    const ResolutionDesc& r = param->sResolution;
    // Values are only stored here; nothing reaches the sensor until a driver calls ApplyRoi.
    m_ReqDecimation = r.uDecimation;
    m_ReqRoiX = static_cast<uint32_t>(r.iRoiX);
    m_ReqRoiY = static_cast<uint32_t>(r.iRoiY);
    m_ReqRoiWidth = static_cast<uint32_t>(r.iRoiWidth);
    m_ReqRoiHeight = static_cast<uint32_t>(r.iRoiHeight);
    m_ReqOutWidth = static_cast<uint32_t>(r.iOutWidth);
    m_ReqOutHeight = static_cast<uint32_t>(r.iOutHeight);
    return CAMERA_STATUS_OK;
}

int CLineTimedSensor::GetRoi(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_OK;
    }
    ResolutionDesc& r = param->sResolution;
    r.uDecimation = m_Decimation;
    r.iRoiX = m_RoiX;
    r.iRoiY = m_RoiY;
    r.iRoiWidth = static_cast<int32_t>(m_RoiWidth);
    r.iRoiHeight = static_cast<int32_t>(m_RoiHeight);
    r.iOutWidth = static_cast<int32_t>(m_OutWidth.load());
    r.iOutHeight = static_cast<int32_t>(m_OutHeight.load());
    return CAMERA_STATUS_OK;
}

void CLineTimedSensor::ApplyRoi()
{
    m_RoiWidth = m_ReqRoiWidth;
    m_RoiHeight = m_ReqRoiHeight;
    m_OutWidth = m_ReqOutWidth;
    m_OutHeight = m_ReqOutHeight;
    // Clearing the low bit makes the start even; for example, a requested X of 101 becomes 100.
    m_RoiX = static_cast<uint16_t>(m_ReqRoiX & ~1u);
    m_RoiY = static_cast<uint16_t>(m_ReqRoiY & ~1u);
    m_Decimation = static_cast<uint16_t>(m_ReqDecimation);
}

void CLineTimedSensor::UpdateTiming()
{
    // m_LineClock, m_dHMax and m_VMax must already be set, which ApplyRoi does for the last two.
    const LineTiming t = ComputeLineTiming(m_LineClock, m_dHMax, m_VMax);
    m_NsPerClock = t.nsPerClock;
    m_LineTimeNs = t.lineTimeNs;
    m_FrameTimeNs = t.frameTimeNs;
    m_LineTimeUs = t.lineTimeUs;
}

int CLineTimedSensor::TakeSensorChannels(CameraInitParam* param, uint32_t keepMask)
{
    // The caller's mask is narrowed in place. With a keep mask of 0x3, a mask of 0x7 becomes 0x3
    // and gives two channels. A mask of 0x4 becomes 0, which leaves m_Channels at 0 and answers
    // bad argument.
    param->uSensorMask &= keepMask;
    m_Channels = static_cast<uint8_t>(__builtin_popcount(param->uSensorMask));
    return m_Channels == 0 ? CAMERA_STATUS_BAD_ARGUMENT : CAMERA_STATUS_OK;
}
