// Sony IMX206, 4608 x 3456 colour: sensor type 16, on FPGA types 6, 103,
// 200, 201 and 203. Its frame speed is its input clock, chosen at
// Initialize; the window is cropped in the sensor for every preset but the
// two binned ones.
#pragma once

#include "IMX183Family.h"

class CIMX206 : public CIMX183Family {
public:
    CIMX206(SensorTypeE type, imginf* dev);

protected:
    uint16_t ModeBits() const override;
    const SensorClockSet* InputClock(int speed) const override;
    int WriteSensorSetup() override;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
};
