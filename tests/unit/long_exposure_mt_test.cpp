// The long-exposure state machines of IMX294 and IMX533 with the real timer
// service, against a device whose calls take a transfer mutex as the USB
// device's do: a stream reopening holds that mutex around Initialize while
// the machine's callback waits for it. Reopening again and again during a
// 2 s exposure must never deadlock (a watchdog ends the process if it does)
// and leaves no race (ThreadSanitizer build). Through the camera control:
// whatever closes the stream (a close, a reopening, a lost device), the
// machine has written its idle sequence and ended when that call returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "CameraControl.h"
#include "DebugLog.h"
#include "FakeDevice.h"
#include "FrameBucket.h"
#include "IMX294.h"
#include "IMX533.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "TempWorkDir.h"
#include "TimerMng.h"
#include "TransferFakeDevice.h"
#include "VORavariMgr.h"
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

// A camera on the IMX294 (FPGA type 107) over the recording fake device,
// with a 2 s exposure; its machine runs on the real timer service.
class LongExposureCloseTest : public ::testing::Test {
protected:
    static constexpr uint32_t kExposureControl = 39;
    static constexpr uint16_t kGate = 0x3111;

    void SetUp() override
    {
        dev = std::make_shared<nbxtest::TransferFakeDevice>(107);
        dev->storage.sensorType = SENSOR_IMX294C;
        dev->Open(0);
        cam = std::make_unique<CameraControl>(GetCameraMgr());
        ASSERT_EQ(cam->CameraInit(dev, -1, -1), 0);
        ASSERT_EQ(cam->CameraSetExposureTime(2e6), 0);
    }
    void TearDown() override { cam.reset(); }

    static constexpr size_t kNone = SIZE_MAX;
    // Index in the log of the first exposure-control write of value from
    // entry `from` on, or kNone.
    size_t FindControl(uint32_t value, size_t from) const
    {
        const std::vector<nbxtest::DeviceCall> calls = dev->Calls();
        for (size_t i = from; i < calls.size(); ++i) {
            const nbxtest::DeviceCall& c = calls[i];
            if (c.op == "WriteFpgaReg" && c.args[0] == kExposureControl && c.args[1] == value) {
                return i;
            }
        }
        return kNone;
    }
    // Waits until the machine writes the exposure control with value after
    // entry `from`: 9 pulses the start, 7 opens an exposure.
    void AwaitControl(uint32_t value, size_t from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
        while (FindControl(value, from) == kNone) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no exposure-control write " << value;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Capture with the machine started (9) or its exposure open (7).
    void Expose(uint32_t control = 7)
    {
        ASSERT_EQ(cam->CameraStartCapture(), 0);
        AwaitControl(control);
    }
    // Lets the timer service serve three of the machine's shortest periods
    // (100 ms): a machine still there would have written by then.
    static void AwaitTimerPeriods()
    {
        std::mutex mutex;
        std::condition_variable cv;
        int fired = 0;
        CTimer* probe = CTimerMng::GetInstance()->CreateTimer(
            [&](CTimer*) {
                std::lock_guard<std::mutex> lock(mutex);
                ++fired;
                cv.notify_all();
            },
            100);
        ASSERT_NE(probe, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        const bool served = cv.wait_for(lock, nbxtest::kWorkTimeout, [&] { return fired >= 3; });
        lock.unlock();
        CTimerMng::GetInstance()->DestroyTimer(probe);
        ASSERT_TRUE(served);
    }
    // The call that closed the stream, begun at log entry `began`, has
    // returned: the idle sequence written by then (the gate and the
    // exposure control back to 0 after its pulse) when the machine ran, and
    // nothing written afterwards.
    void ExpectEndedAtReturn(size_t began, bool ran)
    {
        const size_t closed = dev->Calls().size();
        if (ran) {
            EXPECT_LT(FindControl(8, began), closed) << "no idle pulse before the return";
            EXPECT_EQ(dev->FpgaRegs()[kExposureControl], 0u);
            EXPECT_EQ(dev->SensorRegs(0x34)[kGate], 0u);
        }
        AwaitTimerPeriods();
        const std::vector<nbxtest::DeviceCall> calls = dev->Calls();
        const std::vector<nbxtest::DeviceCall> after(calls.begin() + static_cast<std::ptrdiff_t>(closed), calls.end());
        EXPECT_TRUE(after.empty()) << nbxtest::ToString(after);
    }

    Watchdog watchdog{nbxtest::kWorkTimeout};
    nbxtest::TempWorkDir workDir;
    std::shared_ptr<nbxtest::TransferFakeDevice> dev;
    std::unique_ptr<CameraControl> cam;
};

// How the camera's stream ends: a close (as NBXCloseCamera, which deletes
// the camera control), a lost device, or a reopening for a new format with
// capture off (the sensor stays stopped). A capture stop before it leaves
// the machine running.
enum class Ending { kClose, kLoss, kReopen };
struct ClosePath {
    const char* name;
    bool expose;     // capture started, the machine's exposure open
    bool stopFirst;  // capture stopped before
    Ending ending;
};

void PrintTo(const ClosePath& p, std::ostream* os)
{
    *os << p.name;
}

class LongExposureClosePaths : public LongExposureCloseTest, public ::testing::WithParamInterface<ClosePath> {};

TEST_P(LongExposureClosePaths, NothingRunsOrWritesAfterTheReturn)
{
    const ClosePath& path = GetParam();
    if (path.expose) {
        ASSERT_NO_FATAL_FAILURE(Expose(path.stopFirst ? 9 : 7));
    }
    if (path.stopFirst) {
        const size_t stopped = dev->Calls().size();
        ASSERT_EQ(cam->CameraStopCapture(), 0);
        // The sensor runs on, and with it the machine: an exposure opens.
        ASSERT_NO_FATAL_FAILURE(AwaitControl(7, stopped));
    }
    const size_t began = dev->Calls().size();
    switch (path.ending) {
    case Ending::kClose:
        cam.reset();
        break;
    case Ending::kLoss: {
        dev->Producer()->SetStatus(-38);  // as the transport marks the device lost
        CFrameBufferShared frame;
        EXPECT_EQ(cam->CameraGetFrame(frame, 1000), -12);
        EXPECT_TRUE(cam->IsLost());
        break;
    }
    case Ending::kReopen:
        EXPECT_EQ(cam->CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR16), 0);
        break;
    }
    ExpectEndedAtReturn(began, path.expose);
}

const ClosePath kClosePaths[] = {
    {"CloseIdle", false, false, Ending::kClose},
    {"CloseWhileExposing", true, false, Ending::kClose},
    {"CloseAfterCaptureStop", true, true, Ending::kClose},
    {"LossWhileExposing", true, false, Ending::kLoss},
    {"ReopenAfterCaptureStop", true, true, Ending::kReopen},
};
INSTANTIATE_TEST_SUITE_P(Paths, LongExposureClosePaths, ::testing::ValuesIn(kClosePaths),
                         [](const ::testing::TestParamInfo<ClosePath>& info) { return info.param.name; });

// A new format while capturing: the old machine writes its idle sequence
// before the stream closes and nothing until the reopened sensor starts,
// whose machine then runs the stored exposure again.
TEST_F(LongExposureCloseTest, ReopenWhileExposingEndsTheMachineBeforeTheStreamCloses)
{
    ASSERT_NO_FATAL_FAILURE(Expose());
    const size_t before = dev->Calls().size();
    ASSERT_EQ(cam->CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR16), 0);
    const std::vector<nbxtest::DeviceCall> calls = dev->Calls();
    size_t closed = before;
    while (closed < calls.size() && calls[closed].op != "CloseStream") {
        ++closed;
    }
    ASSERT_LT(closed, calls.size());
    const nbxtest::DeviceCall wake = {"WriteSensorReg", {0x3000, 0x01}};  // the sensor's start
    const size_t started = static_cast<size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(closed),
                                                         calls.end(), wake) - calls.begin());
    ASSERT_LT(started, calls.size());
    std::vector<int64_t> beforeClose, reopening;
    for (size_t i = before; i < started; ++i) {
        if (calls[i].op == "WriteFpgaReg" && calls[i].args[0] == kExposureControl) {
            (i < closed ? beforeClose : reopening).push_back(calls[i].args[1]);
        }
    }
    ASSERT_GE(beforeClose.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(beforeClose.end() - 2, beforeClose.end()), (std::vector<int64_t>{8, 0}));
    EXPECT_TRUE(reopening.empty()) << reopening.size() << " writes while the stream reopened";
    ASSERT_NO_FATAL_FAILURE(AwaitControl(9, started));
    const size_t closing = dev->Calls().size();
    cam.reset();
    ExpectEndedAtReturn(closing, true);
}

}  // namespace
