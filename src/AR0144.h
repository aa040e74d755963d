// onsemi AR0144, 1280 x 800 mono, for sensor type 52: four sensors side by
// side on FPGA type 201, the only board it serves. Sensor bus 0x20, 16-bit
// registers at 16-bit addresses.
#pragma once

#include "OnsemiSensor.h"

class CAR0144 : public COnsemiSensor {
public:
    CAR0144(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;

    uint16_t m_LaneBits = 0;
};
