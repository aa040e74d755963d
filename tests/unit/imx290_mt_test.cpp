// GetImageInfo runs in the USB completion thread for every frame while the
// camera thread changes exposure, gain and speed (ThreadSanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "FakeDevice.h"
#include "IMX290.h"
#include "MediaType.h"

namespace {

class QuietImx290 : public CIMX290 {
public:
    using CIMX290::CIMX290;
    void WaitMs(uint32_t) override {}
};

TEST(Imx290Threads, ImageInfoWhileSettingsChange)
{
    nbxtest::FakeDevice dev("SN0001");
    dev.fpgaType = 9;
    QuietImx290 cam(SENSOR_IMX290C, &dev);
    CameraInitParam p;
    std::memset(&p, 0, sizeof(p));
    p.sResolution.iRoiWidth = p.sResolution.iOutWidth = 1920;
    p.sResolution.iRoiHeight = p.sResolution.iOutHeight = 1080;
    p.iFrameSpeed = 2;
    p.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    ASSERT_EQ(cam.Initialize(&p), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread frames([&] {
        while (!stop) {
            stImageInfo info{};
            if (cam.GetImageInfo(&info) != 0 || info.iWidth != 1920 || info.iHeight != 1080 ||
                info.uBytes != 1920u * 1080u || info.iGain < 0 || info.iGain > 72000 || info.dExposureUs < 0) {
                ++bad;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        cam.SetGain(static_cast<uint32_t>(i * 37 % 72001));
        cam.SetExposure(10.0 + i * 50.0);
        if (i % 100 == 0) {
            cam.SetFrameSpeed(i / 100 % 3);
        }
    }
    stop = true;
    frames.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
