// e2v EV76C560, 1280 x 1024 global shutter, for the sensor types 24
// (colour) and 25 (mono), on the EV76 family's design (EV76Family.h).
#pragma once

#include "EV76Family.h"

class CEV76C560 : public CEV76Family {
public:
    CEV76C560(SensorTypeE type, imginf* dev);
};
