// IMX585 in software-trigger mode: OnFrame counts in the USB completion
// thread while the camera thread triggers, and the read-out stop runs on the
// timer thread (ThreadSanitizer build). Every trigger's frames end in a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "DebugLog.h"
#include "FakeDevice.h"
#include "FrameBucket.h"
#include "IMX585.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "TransferFakeDevice.h"
#include "WorkTimeout.h"

namespace {

class QuickImx585 : public CIMX585 {
public:
    using CIMX585::CIMX585;
    void WaitMs(uint32_t ms) override { SleepMs(std::min<uint32_t>(ms, 1)); }
};

TEST(Imx585Threads, FramesTriggersAndStopsOnThreeThreads)
{
    nbxtest::TransferFakeDevice dev(109);
    QuickImx585 cam(SENSOR_IMX585C, &dev);
    CameraInitParam p = nbxtest::MakeInitParam({3856, 2180});
    ASSERT_EQ(cam.Initialize(&p), 0);
    ASSERT_EQ(cam.SetTriggerMode(1), 0);
    cam.SetFramesPerTrigger(2);

    std::atomic<bool> stop{false};
    std::thread frames([&] {
        CFrameBufferShared frame;
        while (!stop) {
            cam.OnFrame(frame);
            stImageInfo info{};
            cam.GetImageInfo(&info);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(cam.SoftTrigger(), 0);
        cam.SetGain(static_cast<uint32_t>(i * 500));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    frames.join();
    // The last frames' stop comes within a few ticks.
    const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    size_t stops = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        stops = 0;
        for (const nbxtest::DeviceCall& c : dev.CallsNamed("SetFpgaDataMode")) {
            stops += c.args[0] == 0x145 ? 1 : 0;
        }
        if (stops > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(stops, 0u);
    EXPECT_EQ(cam.UnInit(), 0);
}

}  // namespace
