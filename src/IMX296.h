// Sony IMX296, 1440 x 1080 global shutter: sensor types 48 (colour) and
// 49 (mono), on FPGA types 100 and 201.
#pragma once

#include "IMX296Family.h"

class CIMX296 : public CIMX296Family {
public:
    CIMX296(SensorTypeE type, imginf* dev);
};
