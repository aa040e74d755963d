// onsemi AR0234, 1920 x 1200, for the sensor types 19 (mono) and 20 (colour),
// on FPGA types 100, 106 (up to four sensors side by side), 201 and 305.
// Sensor bus 0x20, 16-bit registers at 16-bit addresses.
#pragma once

#include "OnsemiSensor.h"

class CAR0234 : public COnsemiSensor {
public:
    CAR0234(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int SetRoi(CameraInitParam* param) override;
    int GetRoi(CameraInitParam* param) override;
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
    bool IsServedFpga() const;
    bool IsLaneFpga() const;  // 100, 106, 201

    uint16_t m_TenBit = 0;
    uint16_t m_LaneBits = 0;
    uint32_t m_ReqBinMode = 0;
    uint32_t m_WindowFrameLength = 0;  // of the window step, before the speed scales it
};
