// onsemi AR0134, 1280 x 960, for the sensor types 10 (mono) and 11 (colour),
// and the base of its twin AR0130 (src/AR0130_C): same register map, window
// arithmetic, stepped gain and reset wiring. Sensor bus 0x20, 16-bit
// registers at 16-bit addresses.
#pragma once

#include <cstdint>

#include "OnsemiSensor.h"

// Where the twins part; the rest of their code is shared.
struct Ar013xTwin {
    uint16_t chipId;
    uint32_t vblank, hblank;          // after construction
    uint16_t speedCtl;                // 0x301A around the clock set-up
    uint16_t speedTest;               // 0x30B0 of the clock set-up; 0: the AR0134's shadow
    uint16_t swTriggerTimingLow;      // SetTriggerTiming(low, 50000) of the software trigger
    uint32_t triggerLineWaitMs;       // GPIO 67 pulse of boards without an FPGA trigger
    uint32_t resetWaitMs;             // after the sensor bus set-up
    bool gpio65BeforePair;            // 300-series boards
    bool fixedPixelClocks;            // 12, 24 or 48 MHz by speed, whatever the board
    int gpio23Extra;                  // a further board with the GPIO 23 reset and 54 MHz PLL (9), or -1
    int pair300Extra;                 // a further board of the 300 series (303), or -1
    int triggerTypes[11];             // boards with an FPGA trigger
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
    bool IsTriggerFpga() const;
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
