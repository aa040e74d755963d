#include "Mt9Sensor.h"

uint32_t Mt9m001GainCode(uint32_t gain)
{
    uint32_t code;
    if (gain <= 4249) {
        code = static_cast<uint32_t>(gain * 8ull / 1000);
    } else if (gain <= 8000) {
        code = gain * 4 / 1000 + 0x40;
    } else {
        code = (((gain - 8000) / 1000) & 0xFF) << 8;
        code += 0x60;
    }
    return code & 0xFFFF;
}

uint32_t Mt9m001GainFromCode(uint32_t code)
{
    if ((code >> 8) != 0) {
        return (code >> 8) * 1000 + 8000;
    }
    if (code > 80) {
        return (code * 1000 - 64000) >> 2;
    }
    return code * 1000 >> 3;
}

CMt9Sensor::CMt9Sensor(SensorTypeE type, imginf* dev, uint16_t exposureReg, const Mt9Traits& traits)
    : COnsemiSensor(type, dev, exposureReg), m_Traits(traits)
{
    m_FrameTimeNs = 200000000.0;
}

bool CMt9Sensor::IsTriggerFpga() const
{
    return IsIn(m_FpgaType, {1, 2, 3, 200, 201, 203, 300, 301, 302, 305});
}

int CMt9Sensor::ProbeId(uint16_t id)
{
    const int ret = ProbeChipIds({{kRegChipVersion, id}});
    return ret == CAMERA_STATUS_OK && id == 0 ? CAMERA_STATUS_NO_HANDLE : ret;
}

int CMt9Sensor::ResetSensor()
{
    int ret = CAMERA_STATUS_OK;
    if (IsIn(m_FpgaType, {1, 2, 3})) {
        ret = PulseResetGpio(23);
    } else if (IsIn(m_FpgaType, {300, 301, 302, 305})) {
        ret = PulseResetPair300(0, m_Traits.gpio65BeforePause ? Gpio65::BeforePause : Gpio65::AfterPulse);
    } else if (IsIn(m_FpgaType, {200, 201, 203})) {
        ret = PulseResetFpgaReg();
    } else if (m_FpgaType == 0) {
        ret = PulseResetBoard0(0, 0);
    }
    return SelectSensorBus(ret, m_Traits.busAddress, kBusWidth, 20);
}

bool CMt9Sensor::IsClockedBoard() const
{
    return IsIn(m_FpgaType, {1, 2, 3, 300, 301, 302, 305, 200, 201, 203});
}

int CMt9Sensor::SetUpBoard(const Mt9Clocks& clocks, uint32_t clockWaitMs)
{
    const SensorClockSet* clock = nullptr;
    uint16_t dataMode = 0x0D;
    if (IsIn(m_FpgaType, {1, 2, 3})) {
        clock = clocks.group1;
    } else if (IsIn(m_FpgaType, {300, 301, 302, 305})) {
        clock = clocks.group300;
        dataMode = clocks.dataMode300;
    } else if (IsIn(m_FpgaType, {200, 201, 203})) {
        clock = clocks.group200;
    } else {
        return DriveGpio(67, 0);  // no clock or FPGA trigger: the trigger line instead
    }
    if (clock != nullptr) {
        const int ret = SetSensorClock(*clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WaitMs(clockWaitMs);
    }
    const int ret = SetFpgaDataMode(m_DepthBits | dataMode);
    return ret != CAMERA_STATUS_OK ? ret : SetTriggerConfig(0, 0, 1, 0);
}

int CMt9Sensor::UnInit()
{
    WriteUnchecked(kRegOutputCtl, m_Traits.standbyCtl);
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    WriteUnchecked(m_Traits.blackLevelReg, static_cast<uint16_t>(m_BlackLevel << m_Traits.blackLevelShift));
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::StartSensor()
{
    if (m_Traits.runCtl != 0) {
        const int ret = WriteSensorReg(kRegOutputCtl, m_Traits.runCtl);
        if (ret != CAMERA_STATUS_OK && m_Traits.ctlChecked) {
            return ret;
        }
    }
    if (IsIn(m_FpgaType, {301, 302})) {
        SetFpgaDataMode(m_DepthBits | (m_Traits.runDataMode - 1));
    } else if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | m_Traits.runDataMode);
    }
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::StopSensor()
{
    const int ret = WriteSensorReg(kRegOutputCtl, m_Traits.standbyCtl);
    if (ret != CAMERA_STATUS_OK && m_Traits.ctlChecked) {
        return ret;
    }
    if (IsIn(m_FpgaType, {301, 302})) {
        SetFpgaDataMode(m_DepthBits | 0x10C);
    } else if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x10D);
        SetFpgaCaptureEnable(0);
    }
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::SetTriggerMode(int mode)
{
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    if (IsTriggerFpga()) {
        const int ret = ApplyFpgaTriggerMode(mode, m_Traits.triggerTimingLow, 50000, m_Traits.triggeredEnable);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    if (mode == 0) {
        const int ret = WriteSensorReg(m_Traits.triggerReg, m_Traits.continuousValue);
        return m_Traits.continuousUnchecked ? CAMERA_STATUS_OK : ret;
    }
    return WriteSensorReg(m_Traits.triggerReg, m_Traits.triggeredValue);
}

int CMt9Sensor::SoftTrigger()
{
    if (IsTriggerFpga()) {
        return FpgaSoftTrigger();
    }
    if (m_Traits.softRestart) {
        return WriteSensorReg(0x0B, 0x0001);  // restart the frame
    }
    return PulseTriggerLine(0);
}
