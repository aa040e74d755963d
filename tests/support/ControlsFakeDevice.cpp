/*
 * Overrides of the streaming fake that remember the settings they accept. Each setter forwards to
 * the base or to LogCall and stores the value only when that answers 0, so a refused set leaves
 * the earlier value to be read back. When cooled is false, the cooler calls answer -4 before
 * logging anything. The getters answer -6 for a null pointer.
 */
#include "ControlsFakeDevice.h"

#include <cmath>

namespace nbxtest {

ControlsFakeDevice::ControlsFakeDevice(const std::string& serial, const std::string& symbolicName)
    : StreamingFakeDevice(serial, symbolicName)
{
}

int ControlsFakeDevice::SetExposure(double us)
{
    const int ret = StreamingFakeDevice::SetExposure(us);
    if (ret == 0) {
        exposureUs = us;
    }
    return ret;
}

int ControlsFakeDevice::SetGain(uint32_t value)
{
    const int ret = StreamingFakeDevice::SetGain(value);
    if (ret == 0) {
        gain = static_cast<int>(value);
    }
    return ret;
}

int ControlsFakeDevice::GetGain(int* value)
{
    if (value == nullptr) {
        return -6;
    }
    *value = gain;
    return 0;
}

int ControlsFakeDevice::SetBlackLevel(int level)
{
    const int ret = StreamingFakeDevice::SetBlackLevel(level);
    if (ret == 0) {
        blackLevel = level;
    }
    return ret;
}

int ControlsFakeDevice::GetBlackLevel(int* level)
{
    if (level == nullptr) {
        return -6;
    }
    *level = blackLevel;
    return 0;
}

int ControlsFakeDevice::PulseGuide(int direction, int milliseconds)
{
    return LogCall("PulseGuide", {direction, milliseconds});
}

int ControlsFakeDevice::SetCooler(int on)
{
    if (!cooled) {
        return -4;
    }
    const int ret = LogCall("SetCooler", {on});
    if (ret == 0) {
        coolerOn = on != 0;
    }
    return ret;
}

int ControlsFakeDevice::SetTargetTemperature(float c)
{
    if (!cooled) {
        return -4;
    }
    // Logged in tenths of a degree.
    const int ret = LogCall("SetTargetTemperature", {std::lround(c * 10.0)});
    // The log holds rounded tenths: 0.25 logs lround(2.5) = 3, since halves round away from zero,
    // and -12.5 logs -125. targetCelsius keeps the exact float.
    if (ret == 0) {
        targetCelsius = c;
    }
    return ret;
}

int ControlsFakeDevice::GetTemperature(float* c)
{
    if (!cooled) {
        return -4;
    }
    if (c == nullptr) {
        return -6;
    }
    // Checked after the null test, so a null pointer answers -6 even while temperatureFails is
    // set.
    if (temperatureFails) {
        return -1;
    }
    *c = celsius;
    return 0;
}

int ControlsFakeDevice::GetCoolerPower(int* percent)
{
    if (!cooled) {
        return -4;
    }
    if (percent == nullptr) {
        return -6;
    }
    *percent = coolerPower;
    return 0;
}

}  // namespace nbxtest
