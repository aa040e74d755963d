// Aptina MT9J003, 3664 x 2748, for the sensor types 8 (colour) and 9 (mono);
// on FPGA type 7 one or two sensors side by side. Sensor bus 0x20, 16-bit
// registers at 16-bit addresses.
#pragma once

#include "OnsemiSensor.h"

class CMT9J003 : public COnsemiSensor {
public:
    CMT9J003(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
    bool IsTriggerFpga() const;

    uint16_t m_RowEnd = 0;
    uint16_t m_ColEnd = 0;
    uint16_t m_XOddInc = 0;
    uint16_t m_YOddInc = 0;
};
