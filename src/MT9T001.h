// Aptina MT9T001, 2048 x 1536 colour, for sensor type 1: the one driver with
// a frame-period control, reached by vertical blanking, the pixel-clock
// divider and, at the ends of the range, horizontal blanking. Sensor bus 0xBA.
#pragma once

#include "Mt9Sensor.h"

class CMT9T001 : public CMt9Sensor {
public:
    CMT9T001(SensorTypeE type, imginf* dev);

    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetFramePeriod(double us) override;
    int GetFramePeriodRange(int* minUs, int* maxUs) override;
    int SetGain(uint32_t gain) override;
    void GetCapability(SensorCapability& cap) override;
    int Probe();

protected:
    void ApplyRoi() override;
    int SetPixelClockDivider(uint8_t divider);
    // Horizontal blanking that stretches lines lines over frameLines to the
    // same frame time, within 21 to 2047.
    void StretchLine(int64_t lines, int64_t frameLines);

    uint32_t m_PixelClock = 48000000;
    uint8_t m_ClockDivider = 0;
};
