// Sony IMX264, 2448 x 2048 global shutter: sensor types 32 (colour) and 33
// (mono), on FPGA types 100, 201 and 203. The IMX265's design (its common
// table without one pair).
#pragma once

#include "IMX296Family.h"

class CIMX264 : public CIMX296Family {
public:
    CIMX264(SensorTypeE type, imginf* dev);
};
