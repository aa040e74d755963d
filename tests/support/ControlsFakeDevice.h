// A streaming fake device for the camera's settings: exposure, gain and
// black level read back what was last set; a guide port and a cooler whose
// readings the test sets. Every operation is logged like the others.
#pragma once

#include <atomic>
#include <string>

#include "StreamingFakeDevice.h"

namespace nbxtest {

class ControlsFakeDevice : public StreamingFakeDevice {
public:
    explicit ControlsFakeDevice(const std::string& serial, const std::string& symbolicName = "bus:1:address:1");

    // Read back by GetGain and GetBlackLevel.
    std::atomic<int> gain{0};
    std::atomic<int> blackLevel{0};
    // Cooler. Without it the four operations answer -4.
    std::atomic<bool> cooled{true};
    std::atomic<bool> coolerOn{false};
    std::atomic<float> targetCelsius{0.0f};
    std::atomic<float> celsius{20.0f};
    std::atomic<bool> temperatureFails{false};  // GetTemperature answers -1
    std::atomic<int> coolerPower{0};

    int SetExposure(double us) override;
    int SetGain(uint32_t value) override;
    int GetGain(int* value) override;
    int SetBlackLevel(int level) override;
    int GetBlackLevel(int* level) override;
    int PulseGuide(int direction, int milliseconds) override;
    int SetCooler(int on) override;
    int SetTargetTemperature(float c) override;
    int GetTemperature(float* c) override;
    int GetCoolerPower(int* percent) override;
};

}  // namespace nbxtest
