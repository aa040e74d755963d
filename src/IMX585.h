// Sony IMX585, 3856 x 2180 colour: sensor types 57 and 58 (the edition with
// a black-level register and exposures up to 2000 s).
#pragma once

#include "IMX585Family.h"

class CIMX585 : public CIMX585Family {
public:
    CIMX585(SensorTypeE type, imginf* dev);

    // Moves the window without touching its size or the stored start.
    int SetRoiOffset(int x, int y) override;

protected:
    int WriteModeTables() override;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override;
};
