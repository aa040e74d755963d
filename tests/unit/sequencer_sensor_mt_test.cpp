// GetImageInfo runs in the USB completion thread for every frame while the
// camera thread changes exposure, gain and frame speed of the PYTHON1300
// and EV76C560 drivers (ThreadSanitizer build).
#include <gtest/gtest.h>

#include "EV76C560.h"
#include "FakeDevice.h"
#include "ImageInfoThreads.h"
#include "PYTHON1300.h"

namespace {

TEST(SequencerSensorThreads, ImageInfoWhileSettingsChange)
{
    {
        nbxtest::FakeDevice dev("SN0001");
        dev.fpgaType = 201;
        nbxtest::QuietSensor<CPYTHON1300> cam(SENSOR_PYTHON1300C, &dev);
        nbxtest::ExpectWholeImageInfoWhileSettingsChange(cam, {1280, 1024, 8000, 97.0});
    }
    {
        nbxtest::FakeDevice dev("SN0002");
        dev.fpgaType = 100;
        nbxtest::QuietSensor<CEV76C560> cam(SENSOR_EV76C560C, &dev);
        nbxtest::ExpectWholeImageInfoWhileSettingsChange(cam, {1280, 1024, 30000, 97.0});
    }
}

}  // namespace
