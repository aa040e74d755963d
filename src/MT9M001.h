// Aptina MT9M001, 1280 x 1024, for the sensor types 7 (mono) and 12 (colour,
// without an info record). Sensor bus 0xBA.
#pragma once

#include "Mt9Sensor.h"

class CMT9M001 : public CMt9Sensor {
public:
    CMT9M001(SensorTypeE type, imginf* dev);

    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
};
