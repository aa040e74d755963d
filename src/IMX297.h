// Sony IMX297, 720 x 540 global shutter: sensor types 42 (colour) and 43
// (mono), on FPGA types 100 and 201. Its frame speed caps the exposure at
// one second.
#pragma once

#include "IMX296Family.h"

class CIMX297 : public CIMX296Family {
public:
    CIMX297(SensorTypeE type, imginf* dev);
};
