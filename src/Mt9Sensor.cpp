/*
 * Implements the behaviour shared by the MT9 drivers: the three-range gain code and its inverse,
 * and a sensor class whose board is looked up on every call from m_FpgaType in the traits' board
 * table. The board's group decides each hardware path. Boards with a trigger FPGA get clock,
 * data-mode and FPGA-trigger writes. The NoFpga group and unlisted FPGA types use GPIO 67 instead.
 * Start, stop and UnInit drive output-control register 0x07 with the traits' words. SetUpBoard
 * writes the clock, waits, and only then writes the data mode and trigger configuration.
 */
#include "Mt9Sensor.h"

uint32_t Mt9m001GainCode(uint32_t gain)
{
    uint32_t code;
    // The range is picked from the gain in thousandths; codes from the second range start at 81
    // (4250 * 4 / 1000 = 17, plus 0x40), so 34 to 80 never come out of this function.
    if (gain <= 4249) {
        // Example: gain 2000 gives 16000 / 1000 = 16; the product is taken in 64 bits.
        code = static_cast<uint32_t>(gain * 8ull / 1000);
    } else if (gain <= 8000) {
        // Example: gain 6000 gives 24 + 0x40 = 88.
        code = gain * 4 / 1000 + 0x40;
    } else {
        // Whole thousands above 8000 go into the high byte, masked to eight bits. Example: gain
        // 10000 gives 2 << 8 = 0x200, plus 0x60 = 0x260.
        code = (((gain - 8000) / 1000) & 0xFF) << 8;
        code += 0x60;
    }
    return code & 0xFFFF;
}

uint32_t Mt9m001GainFromCode(uint32_t code)
{
    // Any nonzero high byte selects the top range and the low byte is ignored; 0x260 gives 2 *
    // 1000 + 8000 = 10000.
    if ((code >> 8) != 0) {
        return (code >> 8) * 1000 + 8000;
    }
    // Example: code 88 gives (88000 - 64000) >> 2 = 6000, which inverts the second range exactly
    // for multiples of 250.
    if (code > 80) {
        return (code * 1000 - 64000) >> 2;
    }
    // Example: code 16 gives 16000 >> 3 = 2000.
    return code * 1000 >> 3;
}

CMt9Sensor::CMt9Sensor(SensorTypeE type, imginf* dev, uint16_t exposureReg, const Mt9Traits& traits)
    : COnsemiSensor(type, dev, exposureReg), m_Traits(traits)
{
    // Frame time starts at 200 ms, expressed in nanoseconds.
    m_FrameTimeNs = 200000000.0;
}

bool CMt9Sensor::IsTriggerFpga() const
{
    const Mt9Board* board = Board();
    // An FPGA type missing from the board table counts as having no trigger FPGA, the same as the
    // NoFpga group.
    return board != nullptr && board->group != Mt9BoardGroup::NoFpga;
}

int CMt9Sensor::ProbeId(uint16_t id)
{
    const int ret = ProbeChipIds({{kRegChipVersion, id}});
    // A probe that reads back 0 still answers NO_HANDLE, so an id of 0 can never be detected.
    return ret == CAMERA_STATUS_OK && id == 0 ? CAMERA_STATUS_NO_HANDLE : ret;
}

int CMt9Sensor::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(Board()), m_Traits.busAddress, kBusWidth, 20);
}

int CMt9Sensor::SetUpBoard(const Mt9Clocks& clocks, uint32_t clockWaitMs)
{
    const Mt9Board* board = Board();
    const SensorClockSet* clock = nullptr;
    uint16_t dataMode = 0x0D;
    // An unlisted FPGA type takes the NoFpga branch and gets only the GPIO 67 write.
    switch (board != nullptr ? board->group : Mt9BoardGroup::NoFpga) {
    case Mt9BoardGroup::Board1:
        clock = clocks.group1;
        break;
    case Mt9BoardGroup::Board300:
        clock = clocks.group300;
        dataMode = clocks.dataMode300;
        break;
    case Mt9BoardGroup::Board200:
        clock = clocks.group200;
        break;
    case Mt9BoardGroup::NoFpga:
        return DriveGpio(67, 0);  // no clock or FPGA trigger: the trigger line instead
    }
    // A group whose clock pointer is null skips the clock and its pause, but the data mode and
    // trigger configuration are still written.
    if (clock != nullptr) {
        const int ret = SetSensorClock(*clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WaitMs(clockWaitMs);
    }
    // The trigger configuration is written only after the data mode succeeds.
    const int ret = SetFpgaDataMode(m_DepthBits | dataMode);
    return ret != CAMERA_STATUS_OK ? ret : SetTriggerConfig(0, 0, 1, 0);
}

int CMt9Sensor::UnInit()
{
    // The standby word is written with its result ignored, so UnInit always succeeds.
    WriteUnchecked(kRegOutputCtl, m_Traits.standbyCtl);
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::SetBlackLevel(int level)
{
    // The level keeps its low eight bits (300 becomes 44) before it is shifted into the register's
    // field.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    WriteUnchecked(m_Traits.blackLevelReg, static_cast<uint16_t>(m_BlackLevel << m_Traits.blackLevelShift));
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::StartSensor()
{
    if (m_Traits.runCtl != 0) {
        const int ret = WriteSensorReg(kRegOutputCtl, m_Traits.runCtl);
        // A failing run write ends the start only when ctlChecked is set; otherwise the data mode
        // is still written.
        if (ret != CAMERA_STATUS_OK && m_Traits.ctlChecked) {
            return ret;
        }
    }
    const Mt9Board* board = Board();
    // Boards with their own data modes take one less than runDataMode, other trigger-FPGA boards
    // take runDataMode, and boards without an FPGA get no data-mode write. Data-mode results are
    // ignored.
    if (board != nullptr && board->ownDataModes) {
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
    const Mt9Board* board = Board();
    // After the standby write, the same board split applies: 0x10C for the own-mode boards, and
    // 0x10D plus capture disable for the other trigger-FPGA boards.
    if (board != nullptr && board->ownDataModes) {
        SetFpgaDataMode(m_DepthBits | 0x10C);
    } else if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x10D);
        SetFpgaCaptureEnable(0);
    }
    return CAMERA_STATUS_OK;
}

int CMt9Sensor::SetTriggerMode(int mode)
{
    // Modes outside 0 to 2 change nothing and still report success.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    // The FPGA side is configured before the sensor register; an FPGA failure leaves the sensor
    // register unwritten.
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
    // Modes 1 and 2 both write the triggered value, and its result is returned.
    return WriteSensorReg(m_Traits.triggerReg, m_Traits.triggeredValue);
}

int CMt9Sensor::SoftTrigger()
{
    // Only one path is taken: the FPGA soft trigger, the sensor restart register, or a GPIO 67
    // pulse with no wait.
    if (IsTriggerFpga()) {
        return FpgaSoftTrigger();
    }
    if (m_Traits.softRestart) {
        return WriteSensorReg(0x0B, 0x0001);  // restart the frame
    }
    return PulseTriggerLine(0);
}
