// SmartSens SC130GS, 1280 x 1024, for the sensor types 53 (colour) and 54
// (mono), at bus address 0x60 (8-bit registers at 16-bit addresses). The
// exposure counts eighths of a line; the analogue gain has a coarse and a
// fine stage.
#pragma once

#include "OnsemiSensor.h"

class CSC130GS : public COnsemiSensor {
public:
    CSC130GS(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;

protected:
    void ApplyRoi() override;
    bool IsServedFpga() const;
    // Stores and writes an exposure in eighths of a line, at most what the
    // two registers hold.
    int WriteExposureEighths(uint64_t eighths);
};
