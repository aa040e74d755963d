// Sony IMX533, 3008 x 3008 colour: sensor type 38 on FPGA types 107 and
// 201. The FPGA makes the line and frame timing; exposures of 1.5 s or more
// run on the timer service. Sensor bus 0x81; gain in milli-dB.
#pragma once

#include <cstdint>

#include "TimedExposureSensor.h"

class CIMX533 : public CTimedExposureSensor {
public:
    CIMX533(SensorTypeE type, imginf* dev);
    ~CIMX533() override;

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
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;

protected:
    void ApplyRoi() override;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
};
