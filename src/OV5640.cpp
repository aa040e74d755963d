/*
 * Provides a sensor driver that keeps state only and never writes the sensor. The requested ROI
 * still sets the window start, but the output size, line length and frame length come from the
 * fixed 1280 x 720 output. Initialize sets the pixel format, then the ROI, then the derived
 * window, then the frame speed, and finally the exposure time. Exposure and gain are quantised the
 * way a real driver would quantise them.
 */
#include "OV5640.h"

#include "MediaType.h"
#include "Mt9Sensor.h"

namespace {

constexpr uint32_t kOutWidth = 1280;
constexpr uint32_t kOutHeight = 720;
constexpr uint32_t kPixelClockHz = 50000000;  // 20 ns a clock

}  // namespace

COV5640::COV5640(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, 0)
{
    m_ReservedValue = 11;
    m_VBlank = 10;
    m_HBlank = 300;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 8000, 1, 15552, 32, 2592, 32, 1944, 7, 0, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void COV5640::GetCapability(SensorCapability& cap)
{
    // Preset 11, "2592X1944", only.
    FillCapability(cap, {false, 0, 11, 0x800, 128, 128, 128}, true);
}

// The output is always 1280 x 720, whatever was asked.
void COV5640::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_OutWidth = kOutWidth;
    m_OutHeight = kOutHeight;
    m_ColDecimation = m_Decimation;
    // The window start is the ROI offset plus fixed margins of 12 columns and 52 rows.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 12);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 52);
    // The line length is 1280 + 300 = 1580 clocks and the frame length is 720 + 10 = 730 lines.
    m_dHMax = kOutWidth + m_HBlank;
    m_VMax = kOutHeight + m_VBlank;
}

int COV5640::GetRoi(CameraInitParam* param)
{
    CLineTimedSensor::GetRoi(param);
    if (param != nullptr) {
        // Whatever the base class filled in, the reported output is always 1280 x 720.
        param->sResolution.iOutWidth = kOutWidth;
        param->sResolution.iOutHeight = kOutHeight;
    }
    return CAMERA_STATUS_OK;
}

int COV5640::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    SetPixelFormat(param->uMediaType);
    SetRoi(param);
    // ApplyRoi must come before SetFrameSpeed, because SetPixelClock recomputes timing from the
    // line and frame lengths that ApplyRoi sets.
    ApplyRoi();
    SetFrameSpeed(param->iFrameSpeed);
    // This converts the current exposure lines into microseconds with the new line time.
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

int COV5640::SetFrameSpeed(int speed)
{
    // The speed is stored unchecked; every speed uses the same 50 MHz clock.
    m_FrameSpeed = speed;
    SetPixelClock(kPixelClockHz);
    return CAMERA_STATUS_OK;
}

int COV5640::SetExposureLines(uint32_t lines)
{
    m_ExposureLines = lines;
    return CAMERA_STATUS_OK;
}

int COV5640::SetExposure(double us)
{
    uint32_t lines = 0;
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 1, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_ExposureLines = lines;
    // The exposure is recomputed from whole lines, so it reports the quantised time rather than
    // the time that was asked for.
    m_ExposureUs = m_LineTimeNs * lines / 1000.0;
    return CAMERA_STATUS_OK;
}

int COV5640::SetGain(uint32_t gain)
{
    // The round trip through the MT9M001 code stores the quantised gain: 6100 gives code 24 + 64 =
    // 88, and 88 reads back as 6000.
    m_GainCode = Mt9m001GainCode(gain);
    m_Gain = Mt9m001GainFromCode(m_GainCode);
    return CAMERA_STATUS_OK;
}

int COV5640::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return CAMERA_STATUS_OK;
}
