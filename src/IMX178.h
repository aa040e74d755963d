// Sony IMX178, 3072 x 2048, read out with 10 or 12 bits: sensor types 17
// (colour) and 21 (mono). Gain is gain x 1000 (1000 = unity), 0.1 dB steps;
// the frame length depends only on the frame speed.
#pragma once

#include <cstdint>

#include "SonySensor.h"

class CIMX178 : public CSonySensor {
public:
    CIMX178(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;

protected:
    int WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h);
    bool IsSupportedFpga() const;
};
