// OmniVision OV7725, 640 x 480 colour, for sensor type 18, on the serial
// camera control bus (0x42, 8-bit registers at 8-bit addresses). Fixed timing
// per frame speed, a stepped gain with per-channel gains, and two bytes per
// pixel in the image.
#pragma once

#include "OnsemiSensor.h"

class COV7725 : public COnsemiSensor {
public:
    COV7725(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    // Nothing sets up a trigger for this sensor: software trigger is refused
    // (-4), so that the camera control lets one frame through per trigger.
    int SetTriggerMode(int mode) override { return mode == 1 ? CAMERA_STATUS_UNSUPPORTED : CAMERA_STATUS_OK; }
    int SoftTrigger() override { return CAMERA_STATUS_OK; }
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
};
