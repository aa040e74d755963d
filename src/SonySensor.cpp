#include "SonySensor.h"

#include "MediaType.h"

SpeedTiming ApplySpeedRule(const SpeedRule& rule, uint32_t modeHmax, uint32_t modeVmax)
{
    uint32_t hmax = modeHmax >> rule.hmaxShift;
    if (hmax < rule.hmaxFloor) {
        hmax = rule.hmaxFloor;
    }
    uint32_t vmax = modeVmax;
    switch (rule.vmax) {
    case VmaxRule::Keep:
        break;
    case VmaxRule::Scale:
        vmax = rule.n == 0 ? modeVmax : static_cast<uint32_t>(2 * (30ull * modeVmax / rule.n));
        break;
    case VmaxRule::Even:
        vmax = modeVmax & ~1u;
        break;
    case VmaxRule::Scale60of114:
        vmax = static_cast<uint32_t>(2 * (60ull * modeVmax / 114));
        break;
    }
    return SpeedTiming{hmax, vmax};
}

CSonySensor::CSonySensor(SensorTypeE type, imginf* dev) : CLineTimedSensor(type, dev) {}

int CSonySensor::SetDataMode(uint16_t phase)
{
    uint16_t word = phase | m_DepthBits | m_LaneBits | m_TenBit | m_ModeBits;
    if (phase == kDataModeStart) {
        word |= m_BinBits;
    }
    return SetFpgaDataMode(word);
}

int CSonySensor::WriteStandby(bool standby, uint32_t pauseMs)
{
    const uint16_t value = standby ? 0x01 : 0x00;
    int ret = WriteSensorReg(kRegStandby, value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (pauseMs != 0) {
        WaitMs(pauseMs);
    }
    return WriteSensorReg(kRegXmsta, value);
}

int CSonySensor::EnterStandby()
{
    int ret = SetDataMode(kDataModeStop);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    return WriteStandby(true);
}

int CSonySensor::SoftTriggerInStandby()
{
    const int standby = EnterStandby();
    const int trigger = FpgaSoftTrigger();
    const int start = StartSensor();
    if (trigger != CAMERA_STATUS_OK) {
        return trigger;
    }
    return standby != CAMERA_STATUS_OK ? standby : start;
}

int CSonySensor::ResetAndSelectBus(const SensorReset& reset, uint8_t busAddress)
{
    constexpr uint8_t kBusWidth = 0x12;  // 8-bit data, 16-bit register address
    int ret = PulseReset(reset);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetSensorBus(busAddress, kBusWidth);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    return CAMERA_STATUS_OK;
}

void CSonySensor::FillCapability(SensorCapability& cap, bool mono, bool twelveBit, uint32_t defaultResolution,
                                 uint64_t resolutionMask, int wbR, int wbG, int wbB)
{
    cap.bMono = mono ? 1 : 0;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = defaultResolution;
    cap.uResolutionMask = resolutionMask;
    cap.iWbGainR = mono ? 128 : wbR;
    cap.iWbGainG = mono ? 128 : wbG;
    cap.iWbGainB = mono ? 128 : wbB;
    const uint32_t format8 = mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8;
    const uint32_t format12 = mono ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_BAYGR12;
    if (twelveBit) {
        cap.vecMediaTypes = {format8, format12};
    } else {
        cap.vecMediaTypes = {format8};
    }
}
