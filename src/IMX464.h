// Sony IMX464, 2712 x 1538 colour: sensor types 55 and 56 (the edition with
// a black-level register and exposures up to 2000 s).
#pragma once

#include "IMX585Family.h"

class CIMX464 : public CIMX585Family {
public:
    CIMX464(SensorTypeE type, imginf* dev);

    // Moves the window: the start is computed against the size the sensor
    // holds now.
    int SetRoiOffset(int x, int y) override;

protected:
    int WriteModeTables() override;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override;
};
