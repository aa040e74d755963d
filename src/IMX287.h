// Sony IMX287, 720 x 540 global shutter: sensor types 46 (colour) and 47
// (mono), on FPGA types 100 and 201; 8-bit and 12-bit samples take
// different read-out set-ups.
#pragma once

#include "IMX296Family.h"

class CIMX287 : public CIMX296Family {
public:
    CIMX287(SensorTypeE type, imginf* dev);
};
