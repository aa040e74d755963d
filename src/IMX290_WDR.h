// IMX290 colour sensor behind a companion processor that merges wide
// dynamic range and runs its own exposure control: sensor type 50, FPGA type
// 201 only. The processor's registers sit from 0x8000 up on the sensor bus;
// exposure is a shutter code, and WDR and the auto-exposure target are set
// in the processor.
#pragma once

#include <cstdint>

#include "SonySensor.h"

class CIMX290_WDR : public CSonySensor {
public:
    CIMX290_WDR(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int SetWdr(int on) override;
    int GetWdr(int* on) override;
    int SetAeTarget(int target) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;

protected:
    bool IsSupportedFpga() const { return m_FpgaType == 201; }

    uint32_t m_WdrOn = 0;
    uint32_t m_AeTarget = 48;
};
