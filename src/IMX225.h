// Sony IMX225, 1280 x 960 colour: sensor type 51. Gain in milli-dB, 0.1 dB
// steps with a +6 dB high-conversion-gain switch. On FPGA type 8 exposures
// run far beyond a frame: above 20 s on a 1 MHz input clock, and beyond the
// frame-length register by stretching the line.
#pragma once

#include <cstdint>

#include "SonySensor.h"

class CIMX225 : public CSonySensor {
public:
    CIMX225(SensorTypeE type, imginf* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int SetRoi(CameraInitParam* param) override;
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;

protected:
    void ApplyRoi() override;
    int WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h);
    bool IsSupportedFpga() const;
    // Timing after a change of clock, HMAX or VMAX; the exposure limit of
    // FPGA type 8.
    void RecomputeTiming();
    int WriteHMax();
    int SwitchLongExposureClock(bool slow);
    int SetExposureLong(double us);

    int32_t m_PresetIndex = 0;  // iIndex of the resolution last passed to SetRoi
    uint8_t m_FrSel = 0;        // register 0x3009: frame-rate select, HCG bit 0x10
    uint16_t m_SlowBits = 0;    // 0x1000 while the 1 MHz clock runs
    // HMAX and VMAX of Initialize, which the frame speed scales on FPGA type 8.
    uint32_t m_ModeHMax = 0;
    uint32_t m_ModeVMax = 0;
};
