// onsemi PYTHON1300, 1280 x 1024 global shutter, for the sensor types 28
// (colour) and 29 (mono). Sensor bus address 0, 16-bit registers with
// 16-bit values. The on-chip sequencer is uploaded at Initialize; frame
// period and exposure count a programmable time base (register 0x00C7, in
// input-clock periods) that the driver sets to 1 us, so its "lines" are
// microseconds.
#pragma once

#include <cstdint>

#include "SequencerSensor.h"

class CPYTHON1300 : public CSequencerSensor {
public:
    CPYTHON1300(SensorTypeE type, imginf* dev);

    // The factory's chip probe: reset, then the two identifier registers.
    int Probe();

    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t units) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;

protected:
    const SensorFpgaRecord* Board() const override;
    const SensorClockSet* BoardClock() const override;
    int AfterStop() override;
    void WriteWindow();

    uint16_t m_MultTimer = 1;    // register 0x00C7: time base in input-clock periods
    uint16_t m_FrameLength = 0;  // register 0x00C8: frame period in time-base units
};
