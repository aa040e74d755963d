// Sony IMX226, 4000 x 3000: sensor types 30 (colour) and 31 (mono), on FPGA
// types 100, 201 and 203. Unlike its family it stretches the FPGA's frame
// for an exposure longer than the frame (at most 16383 lines, so a longer
// one runs the sensor's slow read-out stages), and it has a black-level
// register.
#pragma once

#include "IMX183Family.h"

class CIMX226 : public CIMX183Family {
public:
    CIMX226(SensorTypeE type, imginf* dev);

    int SetExposureLines(uint32_t lines) override;
    int SetBlackLevel(int level) override;

protected:
    void ApplyRoi() override;
    uint16_t ModeBits() const override;
    const SensorClockSet* InputClock(int speed) const override;
    int WriteSensorSetup() override;
};
