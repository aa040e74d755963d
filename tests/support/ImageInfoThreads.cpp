/*
 * Initializes the driver with an 8-bit Bayer window of churn's size at frame speed 2, then has a
 * second thread read the image information in a loop and count every failed call or out-of-range
 * field while this thread changes settings, and expects the count to stay zero.
 */
#include "ImageInfoThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "MediaType.h"

namespace nbxtest {

void ExpectWholeImageInfoWhileSettingsChange(SensorInf& cam, const SettingsChurn& churn)
{
    CameraInitParam p;
    // Zeroing first leaves every parameter not set below at zero.
    std::memset(&p, 0, sizeof(p));
    p.sResolution.iRoiWidth = p.sResolution.iOutWidth = churn.width;
    p.sResolution.iRoiHeight = p.sResolution.iOutHeight = churn.height;
    p.iFrameSpeed = 2;
    p.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    ASSERT_EQ(cam.Initialize(&p), 0);

    // One byte per sample, computed in 32 bits, e.g. 1920 × 1080 gives 2073600.
    const uint32_t bytes = static_cast<uint32_t>(churn.width) * static_cast<uint32_t>(churn.height);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread frames([&] {
        while (!stop) {
            stImageInfo info{};
            if (cam.GetImageInfo(&info) != 0 || info.iWidth != churn.width || info.iHeight != churn.height ||
                info.uBytes != bytes || info.iGain < 0 || info.iGain > churn.gainMax || info.dExposureUs < 0 ||
                info.dLineTimeUs <= 0) {
                ++bad;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Gain walks through 0..gainMax in steps of 37, e.g. gainMax 100 at i = 3 gives 111 % 101
        // = 10.
        cam.SetGain(static_cast<uint32_t>(i * 37 % (churn.gainMax + 1)));
        cam.SetExposure(10.0 + i * churn.exposureStepUs);
        if (i % 100 == 0) {
            cam.SetFrameSpeed(i / 100 % 3);
        }
    }
    // The join comes before the check so the reader's last count is seen.
    stop = true;
    frames.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace nbxtest
