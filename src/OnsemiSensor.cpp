/*
 * Implements the shared layer for these drivers. The constructor records the register that
 * receives exposure lines and starts at frame speed 2. BeginInitialize performs the common opening
 * of every Initialize. Exposure in microseconds is converted to lines and written through
 * SetExposureLines, while SetPixelClock and StoreExposureUs recompute the derived times. The
 * window registers are assembled once in AddWindowRegs and then either passed on as a table or
 * written one at a time. The double-width flag doubles the reported bytes and width factor.
 */
#include "OnsemiSensor.h"

#include "MediaType.h"

COnsemiSensor::COnsemiSensor(SensorTypeE type, imginf* dev, uint16_t exposureReg)
    : CLineTimedSensor(type, dev), m_ExposureReg(exposureReg)
{
    // Frame speed 2 is the default until a derived Initialize sets the speed.
    m_FrameSpeed = 2;
}

int COnsemiSensor::BeginInitialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The derived ResetSensor runs here; its failure returns before the pixel format is set.
    const int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetPixelFormat(param->uMediaType);
    return CAMERA_STATUS_OK;
}

int COnsemiSensor::SetupOutputImage(const CameraInitParam* param, unsigned channels)
{
    const uint16_t width = static_cast<uint16_t>(m_OutWidth);
    const uint16_t height = static_cast<uint16_t>(m_OutHeight);
    // The first width is the output width times channels, so 640 with 2 channels gives 1280; sizes
    // are cut to 16 bits.
    return SetupImage(0, 0, static_cast<uint16_t>(width * channels), height, width, height, kFpgaDdrBytes,
                      static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
}

void COnsemiSensor::FillCapability(SensorCapability& cap, const CapabilityRecord& r, bool eightBitOnly)
{
    cap.bMono = r.mono ? 1 : 0;
    // Capability flag A is always 1 for this family.
    cap.uCapFlagA = 1;
    cap.uCapFlagB = r.capFlagB;
    cap.uDefaultResolution = r.defaultResolution;
    cap.uResolutionMask = r.resolutionMask;
    // Mono sensors always report neutral white balance of 128, whatever the record holds.
    cap.iWbGainR = r.mono ? 128 : r.wbR;
    cap.iWbGainG = r.mono ? 128 : r.wbG;
    cap.iWbGainB = r.mono ? 128 : r.wbB;
    const uint32_t format8 = r.mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8;
    const uint32_t format12 = r.mono ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_BAYGR12;
    if (eightBitOnly) {
        cap.vecMediaTypes = {format8};
    } else {
        cap.vecMediaTypes = {format8, format12};
    }
}

int COnsemiSensor::SetExposureLines(uint32_t lines)
{
    m_ExposureLines = lines;
    // The state is updated before the write, so a failed write still leaves the new values.
    // Example: 100 lines at 30000 ns gives 3000 us. Only the low 16 bits reach the register.
    m_ExposureUs = lines * m_LineTimeNs / 1000.0;
    return WriteSensorReg(m_ExposureReg, static_cast<uint16_t>(lines));
}

int COnsemiSensor::SetExposure(double us)
{
    uint32_t lines = 0;
    // A failed conversion leaves the exposure state untouched.
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 1, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetExposureLines(lines);
}

// Two bytes a pixel, whatever the media type.
int COnsemiSensor::GetImageInfo(stImageInfo* info)
{
    const int ret = CLineTimedSensor::GetImageInfo(info);
    // Only the double-width flag overrides the base class: 640 x 480 becomes 614400 bytes.
    if (ret == CAMERA_STATUS_OK && m_DoubleWidth) {
        info->uBytes = 2 * m_OutWidth * m_OutHeight;
    }
    return ret;
}

int COnsemiSensor::GetImageWidthFactor(uint32_t* factor)
{
    const int ret = CLineTimedSensor::GetImageWidthFactor(factor);
    if (ret == CAMERA_STATUS_OK && m_DoubleWidth) {
        *factor = 2;
    }
    return ret;
}

void COnsemiSensor::SetPixelClock(uint32_t hz)
{
    // UpdateTiming reads the current line and frame length, so m_dHMax and m_VMax must be set
    // before this call.
    m_LineClock = hz;
    UpdateTiming();
}

void COnsemiSensor::StoreExposureUs()
{
    m_ExposureUs = m_ExposureLines * m_LineTimeNs / 1000.0;
    m_LineTimeUs = m_LineTimeNs / 1000.0;
}

int COnsemiSensor::PulseTriggerLine(uint32_t waitMs)
{
    // If raising the line fails, the line is not lowered; otherwise the result of the lowering is
    // returned.
    const int ret = SetGpio(67, 1);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (waitMs != 0) {
        WaitMs(waitMs);
    }
    return SetGpio(67, 0);
}

CSensorRegTable& COnsemiSensor::AddWindowRegs(CSensorRegTable& table) const
{
    using namespace onsemi;
    // The end registers are inclusive: a start of 0 with a width of 1280 gives a column end of
    // 1279.
    return table.Add(kRegLineLength, static_cast<uint16_t>(m_dHMax))
        .Add(kRegFrameLength, static_cast<uint16_t>(m_VMax))
        .Add(kRegColStart, m_ColStart)
        .Add(kRegRowStart, m_RowStart)
        .Add(kRegColEnd, static_cast<uint16_t>(m_ColStart + m_OutWidth - 1))
        .Add(kRegRowEnd, static_cast<uint16_t>(m_RowStart + m_OutHeight - 1));
}

void COnsemiSensor::WriteWindowUnchecked()
{
    CSensorRegTable table;
    AddWindowRegs(table);
    const uint16_t* words = table.Words();
    // The words alternate register and value; the i + 1 bound stops a trailing odd word from being
    // read.
    for (size_t i = 0; i + 1 < table.WordCount(); i += 2) {
        WriteUnchecked(words[i], words[i + 1]);
    }
}
