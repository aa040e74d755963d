// Sony IMX294, 4144 x 2822 colour: sensor type 39 on FPGA types 107 and
// 201. The FPGA makes the frame and line sync; exposures of 1.5 s or more
// run on the timer service. Gain in milli-dB: high conversion gain from
// 12 dB, digital steps of 6 dB above 39 dB.
#pragma once

#include <cstdint>

#include "TimedExposureSensor.h"

class CIMX294 : public CTimedExposureSensor {
public:
    CIMX294(SensorTypeE type, imginf* dev);
    ~CIMX294() override;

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
    void OnFrame(CFrameBufferShared& frame) override;

protected:
    void ApplyRoi() override;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    int ApplyReadoutMode();
    int WriteWake();
    // The Sony layer's m_ModeBits is 3 for the 16-bit read-out.
};
