// Sony IMX265, 2048 x 1536 global shutter: sensor types 34 (colour) and 35
// (mono), on FPGA types 100, 201 and 203. It reports its exposure with the
// 14 us the sensor exposes beyond the shutter lines or the trigger pulse.
#pragma once

#include "IMX296Family.h"

class CIMX265 : public CIMX296Family {
public:
    CIMX265(SensorTypeE type, imginf* dev);
};
