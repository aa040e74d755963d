// Aptina MT9P031, 2592 x 1944, for the sensor types 3 (colour) and 4 (mono).
// Sensor bus 0x90, 16-bit values at 8-bit addresses. The line time follows
// the sensor window, decimation and horizontal pad; the exposure keeps a
// shutter-delay term.
#pragma once

#include "OnsemiSensor.h"

class CMT9P031 : public COnsemiSensor {
public:
    CMT9P031(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
    bool IsTriggerFpga() const;

    uint16_t m_ShutterDelay = 0;
};
