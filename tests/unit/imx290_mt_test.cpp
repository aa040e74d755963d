// GetImageInfo runs in the USB completion thread for every frame while the
// camera thread changes exposure, gain and speed (ThreadSanitizer build).
#include <gtest/gtest.h>

#include "FakeDevice.h"
#include "IMX290.h"
#include "ImageInfoThreads.h"

namespace {

TEST(Imx290Threads, ImageInfoWhileSettingsChange)
{
    nbxtest::FakeDevice dev("SN0001");
    dev.fpgaType = 9;
    nbxtest::QuietSensor<CIMX290> cam(SENSOR_IMX290C, &dev);
    nbxtest::ExpectWholeImageInfoWhileSettingsChange(cam, {1920, 1080, 72000, 50.0});
}

}  // namespace
