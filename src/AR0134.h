// onsemi AR0134, 1280 x 960, for the sensor types 10 (mono) and 11 (colour),
// and the base of its twin AR0130 (src/AR0130_C): same register map, window
// arithmetic, stepped gain and reset wiring. Sensor bus 0x20, 16-bit
// registers at 16-bit addresses.
#pragma once

#include <cstdint>

#include "OnsemiSensor.h"

// The pixel-clock PLL of a board: pre-divider, multiplier and the clock they
// make before the system divider.
struct Ar013xPll {
    uint16_t preDiv;
    uint16_t multiplier;
    uint32_t baseHz;
};

// A board of a twin: its reset and the pause after its clock (the record's),
// the clock (null: none), the FPGA set-up of Initialize, whether the FPGA
// runs the trigger modes, and the pixel-clock PLL.
struct Ar013xBoard : SensorFpgaRecord {
    const SensorClockSet* clock;
    uint32_t hblank;     // 0: no FPGA set-up; GPIO 67 drives the trigger line instead
    int16_t dataMode;    // data-mode word of the set-up (-1: none)
    bool dataModeDepth;  // or-ed with m_DepthBits
    bool triggerConfig;  // continuous trigger configured in the set-up
    bool fpgaTrigger;
    Ar013xPll pll;
};

// Clocks and PLLs the twins' boards share.
inline constexpr SensorClockSet kAr013xClock100 = {{24, 1, 2, 2, 13, 13, 13, 8}, 0};
inline constexpr SensorClockSet kAr013xClock1 = {{26, 1, 2, 2, 13, 13, 13, 11}, 0};
inline constexpr SensorClockSet kAr013xClock200 = {{24, 1, 3, 3, 18, 16, 36, 36}, 0};
inline constexpr Ar013xPll kAr013xPll74 = {8, 99, 74250000};
inline constexpr Ar013xPll kAr013xPll54 = {4, 36, 54000000};
inline constexpr Ar013xPll kAr013xPll48 = {4, 32, 48000000};  // boards without a record too

// Where the twins part; the rest of their code is shared.
struct Ar013xTwin {
    uint16_t chipId;
    uint32_t vblank, hblank;          // after construction
    uint16_t speedCtl;                // 0x301A around the clock set-up
    uint16_t speedTest;               // 0x30B0 of the clock set-up; 0: the AR0134's shadow
    uint16_t swTriggerTimingLow;      // SetTriggerTiming(low, 50000) of the software trigger
    uint32_t triggerLineWaitMs;       // GPIO 67 pulse of boards without an FPGA trigger
    uint32_t resetWaitMs;             // after the sensor bus set-up
    bool fixedPixelClocks;            // 12, 24 or 48 MHz by speed, whatever the board
    BoardTableRef<Ar013xBoard> boards;
    SensorTypeE ownTypes[2];          // the sensor types the twin drives
};

class CAR0134 : public COnsemiSensor {
public:
    CAR0134(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    CAR0134(SensorTypeE type, imginf* dev, const Ar013xTwin& twin);

    void ApplyRoi() override;
    const Ar013xBoard* Board() const { return FindFpgaEntry(m_Twin.boards, m_FpgaType); }
    bool IsTriggerFpga() const;
    // Initialize's clock and FPGA set-up of the board, with its blanking.
    int SetUpBoard();
    // The gain step at or below gain: column gain bits and the 1.25 fine factor.
    struct GainStep {
        uint32_t gain;
        uint16_t columnBits;
        bool fine;
    };
    static GainStep StepGain(uint32_t gain);
    // The FPGA part of a trigger mode on boards with an FPGA trigger.
    int ApplyTriggerFpga(int mode);
    // From the twin record, not a virtual call: the constructor asks for the
    // capability before a derived twin exists.
    bool IsOwnType() const;

    const Ar013xTwin& m_Twin;
    uint16_t m_DigitalTest = 0x0080;  // shadow of 0x30B0: column gain bits 4-5, trigger bit 0x400
};
