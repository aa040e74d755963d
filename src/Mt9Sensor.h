// The Aptina sensors with 8-bit register addresses and 16-bit values (bus
// width 0x21): MT9M001, MT9T001 and MT9V024 share their reset wiring, the
// trigger boards, the output-control register 0x07 around start and stop, the
// sensor trigger register and the restart or GPIO soft trigger; they differ
// by the data in Mt9Traits. The MT9M001's three-range gain code is also that
// of the MT9P031 and the OV5640 placeholder.
#pragma once

#include <cstdint>

#include "OnsemiSensor.h"

// The boards of the three by the group whose clock Initialize takes: 1-3,
// the 300 series (301 and 302 take their own running and stopping words)
// and 200-203; the board without an FPGA (type 0) has only its reset.
enum class Mt9BoardGroup : uint8_t { NoFpga, Board1, Board300, Board200 };
struct Mt9Board : SensorFpgaRecord {
    Mt9BoardGroup group;
    bool ownDataModes;  // 301, 302
};

// The 300-series boards drive GPIO 65 after the sensor pair's pulse, or
// before its closing pause.
template <SensorResetLine pair300Line>
inline constexpr Mt9Board kMt9Boards[] = {
    {{1, ResetByGpio(23), 0, 0, 0}, Mt9BoardGroup::Board1, false},
    {{2, ResetByGpio(23), 0, 0, 0}, Mt9BoardGroup::Board1, false},
    {{3, ResetByGpio(23), 0, 0, 0}, Mt9BoardGroup::Board1, false},
    {{300, ResetPair300(0, pair300Line), 0, 0, 0}, Mt9BoardGroup::Board300, false},
    {{301, ResetPair300(0, pair300Line), 0, 0, 0}, Mt9BoardGroup::Board300, true},
    {{302, ResetPair300(0, pair300Line), 0, 0, 0}, Mt9BoardGroup::Board300, true},
    {{305, ResetPair300(0, pair300Line), 0, 0, 0}, Mt9BoardGroup::Board300, false},
    {{200, kResetByFpgaReg, 0, 0, 0}, Mt9BoardGroup::Board200, false},
    {{201, kResetByFpgaReg, 0, 0, 0}, Mt9BoardGroup::Board200, false},
    {{203, kResetByFpgaReg, 0, 0, 0}, Mt9BoardGroup::Board200, false},
    {{0, ResetBoard0(0, 0), 0, 0, 0}, Mt9BoardGroup::NoFpga, false},
};

struct Mt9Traits {
    uint8_t busAddress;
    BoardTableRef<Mt9Board> boards;
    uint16_t runCtl;          // 0x07 at start (0: not written)
    uint16_t standbyCtl;      // 0x07 at stop and UnInit
    bool ctlChecked;          // start and stop return a failing 0x07 write
    uint16_t runDataMode;     // start data-mode bits on the parallel boards (301, 302: one less)
    uint16_t triggerReg;      // sensor register of the trigger mode
    uint16_t continuousValue;
    uint16_t triggeredValue;
    bool continuousUnchecked; // mode 0 does not look at its register write
    uint16_t triggerTimingLow;
    int triggeredEnable;      // enable of the FPGA's triggered configuration
    uint16_t blackLevelReg;
    uint8_t blackLevelShift;
    bool softRestart;         // soft trigger without FPGA trigger: restart register, else GPIO 67
};

// The MT9M001 gain register: x8 codes up to 4249, x4 codes with bit 0x40 up
// to 8000, above that whole dB-free steps of 1000 in the high byte.
uint32_t Mt9m001GainCode(uint32_t gain);
uint32_t Mt9m001GainFromCode(uint32_t code);

class CMt9Sensor : public COnsemiSensor {
public:
    int ResetSensor() override;
    int UnInit() override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;

protected:
    CMt9Sensor(SensorTypeE type, imginf* dev, uint16_t exposureReg, const Mt9Traits& traits);

    const Mt9Board* Board() const { return FindFpgaEntry(m_Traits.boards, m_FpgaType); }
    // The boards with an FPGA, which clocks the sensor and runs the trigger.
    bool IsTriggerFpga() const;
    // Reset and a chip identifier in register 0x00; an id of 0 never matches.
    int ProbeId(uint16_t id);
    // Initialize's clock and FPGA set-up by board group (a null clock: none),
    // then the clock's pause; on other boards GPIO 67 driven low instead.
    struct Mt9Clocks {
        const SensorClockSet* group1;
        const SensorClockSet* group300;
        const SensorClockSet* group200;
        uint16_t dataMode300;  // with m_DepthBits; 0x0D on the other groups
    };
    int SetUpBoard(const Mt9Clocks& clocks, uint32_t clockWaitMs);

    const Mt9Traits& m_Traits;
    static constexpr uint8_t kBusWidth = 0x21;
    static constexpr uint16_t kRegChipVersion = 0x00;
    static constexpr uint16_t kRegRowStart = 0x01;
    static constexpr uint16_t kRegColStart = 0x02;
    static constexpr uint16_t kRegWindowHeight = 0x03;
    static constexpr uint16_t kRegWindowWidth = 0x04;
    static constexpr uint16_t kRegHBlank = 0x05;
    static constexpr uint16_t kRegVBlank = 0x06;
    static constexpr uint16_t kRegOutputCtl = 0x07;
    static constexpr uint16_t kRegGain = 0x35;
};
