// e2v EV76C570, 1600 x 1200 global shutter, for the sensor types 26
// (colour) and 27 (mono): the EV76C560's design with its own set-up
// tables, divider, frame length, limits and gain rows (EV76C560.h).
#pragma once

#include "EV76C560.h"

class CEV76C570 : public CEV76C560 {
public:
    CEV76C570(SensorTypeE type, imginf* dev);
};
