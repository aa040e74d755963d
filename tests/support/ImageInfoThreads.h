// GetImageInfo runs in the USB completion thread for every frame while the
// camera thread changes exposure, gain and frame speed: the drivers' check
// for the ThreadSanitizer build.
#pragma once

#include <cstdint>

#include "SensorInf.h"

namespace nbxtest {

// The driver without its pauses, so that settings change as fast as they can.
template <class Driver>
class QuietSensor : public Driver {
public:
    using Driver::Driver;
    void WaitMs(uint32_t) override {}
};

struct SettingsChurn {
    int width, height;  // the full sensor, opened with 8-bit samples at speed 2
    int gainMax;
    double exposureStepUs;  // the exposure grows by this each round
};

// Initializes cam, then reads the image information on a second thread
// while the camera thread sets gain, exposure and frame speed 2000 times;
// every reading must be whole: the window, a gain in range, a line time.
void ExpectWholeImageInfoWhileSettingsChange(SensorInf& cam, const SettingsChurn& churn);

}  // namespace nbxtest
