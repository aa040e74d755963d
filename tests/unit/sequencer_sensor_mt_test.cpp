// GetImageInfo runs in the USB completion thread for every frame while the
// camera thread changes exposure, gain and frame speed of the PYTHON1300
// and EV76C560 drivers (ThreadSanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "EV76C560.h"
#include "FakeDevice.h"
#include "MediaType.h"
#include "PYTHON1300.h"

namespace {

template <class Driver>
class Quiet : public Driver {
public:
    using Driver::Driver;
    void WaitMs(uint32_t) override {}
};

void RunWhileSettingsChange(SensorInf& cam, int gainMax)
{
    CameraInitParam p;
    std::memset(&p, 0, sizeof(p));
    p.sResolution.iRoiWidth = p.sResolution.iOutWidth = 1280;
    p.sResolution.iRoiHeight = p.sResolution.iOutHeight = 1024;
    p.iFrameSpeed = 2;
    p.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    ASSERT_EQ(cam.Initialize(&p), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread frames([&] {
        while (!stop) {
            stImageInfo info{};
            if (cam.GetImageInfo(&info) != 0 || info.iWidth != 1280 || info.iHeight != 1024 ||
                info.uBytes != 1280u * 1024u || info.iGain < 0 || info.iGain > gainMax || info.dExposureUs < 0 ||
                info.dLineTimeUs <= 0) {
                ++bad;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        cam.SetGain(static_cast<uint32_t>(i * 37 % (gainMax + 1)));
        cam.SetExposure(10.0 + i * 97.0);
        if (i % 100 == 0) {
            cam.SetFrameSpeed(i / 100 % 3);
        }
    }
    stop = true;
    frames.join();
    EXPECT_EQ(bad, 0);
}

TEST(SequencerSensorThreads, ImageInfoWhileSettingsChange)
{
    {
        nbxtest::FakeDevice dev("SN0001");
        dev.fpgaType = 201;
        Quiet<CPYTHON1300> cam(SENSOR_PYTHON1300C, &dev);
        RunWhileSettingsChange(cam, 8000);
    }
    {
        nbxtest::FakeDevice dev("SN0002");
        dev.fpgaType = 100;
        Quiet<CEV76C560> cam(SENSOR_EV76C560C, &dev);
        RunWhileSettingsChange(cam, 30000);
    }
}

}  // namespace
