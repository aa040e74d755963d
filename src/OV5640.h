// OmniVision OV5640 for sensor type 15: a placeholder that never touches the
// sensor bus. It keeps the window, limits and gain code of a 5-megapixel
// driver; every hardware operation succeeds without effect.
#pragma once

#include "OnsemiSensor.h"

class COV5640 : public COnsemiSensor {
public:
    COV5640(SensorTypeE type, imginf* dev);

    int ResetSensor() override { return CAMERA_STATUS_OK; }
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override { return CAMERA_STATUS_OK; }
    int StopSensor() override { return CAMERA_STATUS_OK; }
    // Nothing sets up a trigger for this sensor: software trigger is refused
    // (-4), so that the camera control lets one frame through per trigger.
    int SetTriggerMode(int mode) override { return mode == 1 ? CAMERA_STATUS_UNSUPPORTED : CAMERA_STATUS_OK; }
    int SoftTrigger() override { return CAMERA_STATUS_OK; }
    int GetRoi(CameraInitParam* param) override;
    void GetCapability(SensorCapability& cap) override;

protected:
    void ApplyRoi() override;
};
