// onsemi AR0130, 1280 x 960 colour, for sensor type 2: the AR0134's twin with
// its own sequencer, fixed pixel clocks, gain registers and the doubled image
// of FPGA type 303.
#pragma once

#include "AR0134.h"

class CAR0130C : public CAR0134 {
public:
    CAR0130C(SensorTypeE type, imginf* dev);

    int Initialize(CameraInitParam* param) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
};
