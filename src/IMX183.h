// Sony IMX183, 5472 x 3648: sensor types 22 (colour) and 23 (mono), on FPGA
// types 100, 201 and 203. Three read-out modes by preset: the full frame,
// the 2 x 2 binned 2736 x 1824 and a windowed one for everything else.
#pragma once

#include "IMX183Family.h"

class CIMX183 : public CIMX183Family {
public:
    CIMX183(SensorTypeE type, imginf* dev);

protected:
    uint16_t ModeBits() const override;
    const SensorClockSet* InputClock(int speed) const override;
    int WriteSensorSetup() override;
};
