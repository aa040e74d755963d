// Image, trigger and output settings of the camera control from one thread
// while frames are processed on another (also under ThreadSanitizer): every
// frame comes out whole in one of the formats being switched, and the
// settings read back what was last set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "ControlsFakeDevice.h"
#include "MediaType.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ControlsFakeDevice;

namespace {

TEST(CameraSettingsConcurrency, SettersWhileFramesAreProcessed)
{
    nbxtest::TempWorkDir workDir;
    auto dev = std::make_shared<ControlsFakeDevice>("SN-SET-MT");
    dev->Open(0);
    auto cam = std::make_unique<CameraControl>(GetCameraMgr());
    ASSERT_EQ(cam->CameraInit(dev, -1, -1), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // Room for the largest of the formats switched below.
        std::vector<uint8_t> out(640 * 480 * 4);
        while (!stop) {
            dev->PushPatternFrame(static_cast<uint8_t>(frames));
            CFrameBufferShared frame;
            if (cam->CameraGetFrame(frame, 50) != 0) {
                continue;
            }
            stImageInfo info = {};
            if (cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), &info) == 0) {
                // The size was checked for the format the frame was converted to.
                const uint32_t bpp = info.uMediaType == CAMERA_MEDIA_TYPE_BGRA8 ? 4 : 3;
                if ((info.uMediaType != CAMERA_MEDIA_TYPE_BGRA8 && info.uMediaType != CAMERA_MEDIA_TYPE_BGR8) ||
                    info.uBytes != 640u * 480u * bpp) {
                    ++bad;
                }
                ++frames;
            }
            cam->ReleaseFrame(frame);
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int i = 0;
    for (; std::chrono::steady_clock::now() < deadline || frames < 20; ++i) {
        cam->CameraSetIspOutFormat(i % 2 ? CAMERA_MEDIA_TYPE_BGRA8 : CAMERA_MEDIA_TYPE_BGR8);
        cam->CameraSetWbGain(100 + i % 50, 128, 140);
        cam->CameraSetExposureTime(1000.0 + i);
        cam->CameraSetAnalogGain(i % 4000);
        cam->CameraSetGamma(80 + i % 40);
        cam->CameraSetSaturation(100 + i % 50);
        cam->CameraSetMirror(0, i % 2);
        cam->CameraSetAeWindow(i % 100, 10, 200, 100);
        cam->CameraSetOutputDelay(0, i);
        cam->CameraSetTriggerSignalType(0, i % 5);
        uint16_t r = 0, g = 0, b = 0;
        cam->CameraGetWbGain(&r, &g, &b);
        double us = 0.0;
        cam->CameraGetExposureTime(&us);
        int w[4];
        cam->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]);
        tCameraInfo info;
        cam->CameraGetCameraInfo(&info);
    }
    stop = true;
    reader.join();
    EXPECT_GT(frames, 0);
    EXPECT_EQ(bad, 0);

    // The last values set are the ones kept.
    --i;
    uint16_t r = 0, g = 0, b = 0;
    cam->CameraGetWbGain(&r, &g, &b);
    EXPECT_EQ(r, 100 + i % 50);
    int delay = -1;
    cam->CameraGetOutputDelay(0, &delay);
    EXPECT_EQ(delay, i);
    cam.reset();
}

}  // namespace
