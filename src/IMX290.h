// Sony IMX290, 1920 x 1080, for the sensor types 13 and 36 (the edition
// with a black-level register and exposures up to 2000 s) and 14 and 37.
// Sensor bus 0x34, 8-bit values at 16-bit addresses; wider quantities are
// split low byte first over consecutive registers.
#pragma once

#include <cstdint>

#include "SonySensor.h"

class CIMX290 : public CSonySensor {
public:
    CIMX290(SensorTypeE type, imginf* dev);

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
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;

    // Read-out mode chosen by Initialize from the output size.
    enum class Mode : uint8_t { None, Full, P720, Skip, Crop };

protected:
    bool IsSupportedFpga() const;
    bool IsMipiFpga() const;
    bool IsEdition() const;  // types 13 and 36
    int EnterStandby() override;
    int WriteWindow(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
    // Crop-mode window size w', h' and the HMAX and VMAX that go with it.
    void CropModeSize(uint32_t* w, uint32_t* h);
    int WriteHMax();
    // Timing after a change of clock or HMAX; the edition's exposure limit.
    void RecomputeTiming();
    int InitParallel(CameraInitParam* param);
    int InitMipi(CameraInitParam* param);
    int SwitchClock(bool slow);
    int SetExposureEdition(double us);

    uint8_t m_SlowClock = 0;  // slow input clock of the very long exposures
    uint8_t m_FrSel = 0;      // register 0x3009: frame-rate select, HCG bit 0x10
    int32_t m_SpeedMode = 0;
    uint32_t m_LastExposureUs = 1000;
    // HMAX and VMAX of the window step, which SetFrameSpeed scales.
    uint32_t m_ModeHMax = 0;
    uint32_t m_ModeVMax = 0;
    Mode m_Mode = Mode::None;
};
