// Opening and closing one camera id from several threads, through the
// shipped library: a close ends a read that waits for a frame, the id opens
// again as soon as the close returned, and two threads opening one id at
// once share one camera.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using Clock = std::chrono::steady_clock;

constexpr long kFrameBytes = 1920L * 1080L;  // raw 8-bit output

int64_t MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

class LifetimeTest : public nbxsim::ExportedCameraTest {
protected:
    void ListOnlyCamera()
    {
        ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
        NBX_CAMERA_INFO info{};
        ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
        m_id = info.CameraID;
    }
};

// No frame comes (capture not started, or the sensor stopped sending): the
// reader waits with a long time-out when the camera is closed.
struct WaitCase {
    const char* name;
    bool capturing;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseWakesReaderTest : public LifetimeTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CloseWakesReaderTest, ReaderReturnsAtOnceAndTheIdOpensAgain)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LIFE-01"));
    OpenOnlyCamera();
    if (GetParam().capturing) {
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        std::vector<unsigned char> buf(kFrameBytes);
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), kFrameBytes, kWorkTimeoutMs), NBX_OK);
        cam->SetFramesStopped(true);
        // Frames still on their way. On a loaded machine one already sent
        // can take longer than a few hundred milliseconds to come through;
        // the quiet wait stays well below the loss limit (5 s).
        while (NBXGetVideoData(m_id, buf.data(), kFrameBytes, 2000) == NBX_OK) {
        }
    }
    std::atomic<bool> started{false};
    std::atomic<int> result{-1};
    Clock::time_point returnedAt;
    std::thread reader([&] {
        std::vector<unsigned char> buf(kFrameBytes);
        started = true;
        result = NBXGetVideoData(m_id, buf.data(), kFrameBytes, 20000);
        returnedAt = Clock::now();
    });
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return started.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside its wait

    const Clock::time_point closeAt = Clock::now();
    EXPECT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    // The device is free as soon as the close returned.
    EXPECT_EQ(NBXOpenCamera(m_id), NBX_OK);
    m_open = true;
    reader.join();
    EXPECT_EQ(result, NBX_ERROR_CAMERA_ID);
    EXPECT_LT(MsBetween(closeAt, returnedAt), 1500);

    // The camera opened again captures.
    cam->SetFramesStopped(false);
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_BAYER8), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    std::vector<unsigned char> buf(kFrameBytes);
    EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), kFrameBytes, kWorkTimeoutMs), NBX_OK);
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseWakesReaderTest,
                         ::testing::Values(WaitCase{"NotCapturing", false}, WaitCase{"FramesStopped", true}),
                         [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

TEST_F(LifetimeTest, TwoThreadsOpeningOneIdShareOneCamera)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-LIFE-02"));
    ListOnlyCamera();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::mutex mutex;
        std::condition_variable go;
        bool ready = false;
        int results[2] = {-1, -1};
        std::vector<std::thread> openers;
        for (int t = 0; t < 2; ++t) {
            openers.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    go.wait(lock, [&] { return ready; });
                }
                results[t] = NBXOpenCamera(m_id);
            });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready = true;
        }
        go.notify_all();
        for (std::thread& t : openers) {
            t.join();
        }
        EXPECT_EQ(results[0], NBX_OK);
        EXPECT_EQ(results[1], NBX_OK);
        // One camera: one close ends it, and nothing holds the device.
        EXPECT_EQ(NBXCloseCamera(m_id), NBX_OK);
        EXPECT_EQ(NBXCloseCamera(m_id), NBX_ERROR_CAMERA_ID);
    }
    OpenOnlyCamera();
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    std::vector<unsigned char> buf(kFrameBytes);
    EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), kFrameBytes, kWorkTimeoutMs), NBX_OK);
}

}  // namespace
