// e2v EV76C570, 1600 x 1200 global shutter, for the sensor types 26
// (colour) and 27 (mono), on the EV76 family's design (EV76Family.h) with
// its own set-up tables, divider, frame length, limits and gain rows.
#pragma once

#include "EV76Family.h"

class CEV76C570 : public CEV76Family {
public:
    CEV76C570(SensorTypeE type, imginf* dev);
};
