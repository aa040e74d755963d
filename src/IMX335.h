// Sony IMX335, 2592 x 1944, read out with 10 or 12 bits: sensor types 40
// (colour) and 41 (mono). Gain is gain x 1000 (1000 = unity), 0.3 dB steps.
#pragma once

#include <cstdint>

#include "SonySensor.h"

class CIMX335 : public CSonySensor {
public:
    CIMX335(SensorTypeE type, imginf* dev);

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
    void ApplyRoi() override;
    int WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h);
    bool IsSupportedFpga() const;
};
