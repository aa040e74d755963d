// Aptina MT9V024, 752 x 480, for the sensor types 5 (colour) and 6 (mono).
// Sensor bus 0xB8.
#pragma once

#include "Mt9Sensor.h"

class CMT9V024 : public CMt9Sensor {
public:
    CMT9V024(SensorTypeE type, imginf* dev);

    int Initialize(CameraInitParam* param) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;

    uint32_t m_PixelClock = 24000000;
};
