// The long-exposure state machines of IMX294 and IMX533 with the real timer
// service, against a device whose calls take a transfer mutex as the USB
// device's do: a stream reopening holds that mutex around Initialize while
// the machine's callback waits for it. Reopening again and again during a
// 2 s exposure must never deadlock (a watchdog ends the process if it does)
// and leaves no race (ThreadSanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "DebugLog.h"
#include "FakeDevice.h"
#include "IMX294.h"
#include "IMX533.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "TransferFakeDevice.h"
#include "WorkTimeout.h"

namespace {

// Pauses shortened so that the reopenings come fast.
template <class Driver>
class QuickSensor : public Driver {
public:
    using Driver::Driver;
    void WaitMs(uint32_t ms) override { SleepMs(std::min<uint32_t>(ms, 2)); }
};

// Ends the process when the test has not finished in time: a deadlock
// would otherwise hang the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: deadlock, no progress in %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

template <class Driver>
void ReopenDuringLongExposure(SensorTypeE type, int width, int height)
{
    Watchdog watchdog(nbxtest::kWorkTimeout);
    nbxtest::TransferFakeDevice dev(107);
    QuickSensor<Driver> cam(type, &dev);
    CameraInitParam p = nbxtest::MakeInitParam({width, height});
    ASSERT_EQ(cam.Initialize(&p), 0);
    ASSERT_EQ(cam.SetExposure(2e6), 0);
    ASSERT_EQ(cam.StartSensor(), 0);
    p.bReopen = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    int reopenings = 0;
    while (std::chrono::steady_clock::now() < end) {
        // As the camera closes and opens its stream: stop, the sensor set up
        // under the transfer mutex, the stored settings, start.
        cam.StopSensor();
        {
            std::lock_guard<std::recursive_mutex> lock(dev.transfer);
            ASSERT_EQ(cam.Initialize(&p), 0);
        }
        ASSERT_EQ(cam.SetExposure(2e6), 0);
        ASSERT_EQ(cam.StartSensor(), 0);
        ++reopenings;
        std::this_thread::sleep_for(std::chrono::milliseconds(reopenings % 7));
    }
    EXPECT_GT(reopenings, 10);
    EXPECT_GT(dev.ExposureControlWrites(), 0);  // the machine ran beside the reopenings
    EXPECT_EQ(cam.UnInit(), 0);
}

TEST(LongExposureThreads, Imx294ReopenDuringATwoSecondExposure)
{
    ReopenDuringLongExposure<CIMX294>(SENSOR_IMX294C, 4144, 2822);
}

TEST(LongExposureThreads, Imx533ReopenDuringATwoSecondExposure)
{
    ReopenDuringLongExposure<CIMX533>(SENSOR_IMX533C, 3008, 3008);
}

// OnFrame in the completion thread beside the machine and the camera's
// operations.
TEST(LongExposureThreads, Imx294FramesWhileTheMachineRuns)
{
    Watchdog watchdog(nbxtest::kWorkTimeout);
    nbxtest::TransferFakeDevice dev(107);
    QuickSensor<CIMX294> cam(SENSOR_IMX294C, &dev);
    CameraInitParam p = nbxtest::MakeInitParam({4144, 2822});
    ASSERT_EQ(cam.Initialize(&p), 0);
    ASSERT_EQ(cam.SetTriggerMode(1), 0);
    ASSERT_EQ(cam.StartSensor(), 0);
    ASSERT_EQ(cam.SetExposure(1.6e6), 0);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        CFrameBufferShared frame;
        while (!stop) {
            cam.OnFrame(frame);
            stImageInfo info{};
            cam.GetImageInfo(&info);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int i = 0; i < 40; ++i) {
        cam.SoftTrigger();
        cam.SetGain(static_cast<uint32_t>(i * 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    frames.join();
    EXPECT_EQ(cam.UnInit(), 0);
}

}  // namespace
