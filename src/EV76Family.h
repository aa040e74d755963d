// The e2v EV76C560 and EV76C570: one global-shutter design with 16-bit
// values at 8-bit register addresses (sensor bus 0x86). The frame length
// comes from a pixel-rate budget per board and speed; the exposure counts
// units of 8 x a clock divider (register 0x84), stretched for exposures
// beyond the 16-bit exposure register; gain is an analog stage and a digital
// fine gain in one register. Each driver hands the family its model record.
#pragma once

#include <cstdint>

#include "SensorRegTable.h"
#include "SensorTypes.h"
#include "SequencerSensor.h"

// What the EV76C560 and EV76C570 do differently.
struct Ev76Model {
    SensorTypeE monoType;
    uint16_t chipId;
    uint32_t resolution;        // the preset offered
    uint16_t triggerTimingLow;  // SetTriggerTiming of the triggered modes
    uint32_t reservedValue;
    SensorLimits limits;
    RegTableRef setUp[2];    // set-up tables in order (count 0: none)
    uint16_t clkDiv;         // exposure clock divider, and on FPGA type 305
    uint16_t clkDiv305;
    uint16_t dividerFlags;   // or-ed into register 0x84 with the divider
    uint32_t vmax;           // frame length before the first frame speed
    // Pixels per second a frame may take, per speed: FPGA types 100, 201
    // and 203; 305; 305 at speed 2 with 12-bit samples.
    uint32_t rates[3];
    uint32_t rates305[3];
    uint32_t rate305Fast12;
    bool gainRowAtBound;   // an analog stage applies from its bound on (else above it)
    bool exposureMaxIs2s;  // the exposure limit follows the timing: the lines of 2 s
};

class CEV76Family : public CSequencerSensor {
public:
    // The factory's chip probe: reset, then the identifier register.
    int Probe();

    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;

protected:
    CEV76Family(SensorTypeE type, imginf* dev, const Ev76Model& model);

    const SensorFpgaRecord* Board() const override;
    const SensorClockSet* BoardClock() const override;
    // Four single writes, results not looked at.
    void WriteWindow(uint16_t x, uint16_t y, uint16_t w, uint16_t h);

    const Ev76Model& m_Ev76;
    uint16_t m_ClkDiv = 0;  // exposure clock divider of register 0x84
};
