// Camera control under concurrency: readers while the stream is reopened,
// lost and reconnected, capture threads started and stopped, and a camera
// closed while another thread reads from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "ClockedCamera.h"
#include "NBXCameraSDK.h"
#include "StreamingFakeDevice.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"
#include "WorkTimeout.h"

using nbxtest::FakeFactory;
using nbxtest::StreamingFakeDevice;

namespace {

using Clock = std::chrono::steady_clock;

// Pushes pattern frames until stopped; the device to push to can change.
// Given a count of the frames taken, it keeps one frame waiting: the next goes
// out when the last was taken, or after 50 ms without a take (a frame lost to
// a reopen or a loss). Frames made faster than they are taken would be
// dropped, and making them takes the readers' processor time (under
// ThreadSanitizer, more than the readers themselves).
class FramePusher {
public:
    explicit FramePusher(std::shared_ptr<StreamingFakeDevice> dev, const std::atomic<int>* taken = nullptr)
        : m_dev(std::move(dev))
    {
        m_thread = std::thread([this, taken] {
            uint8_t seed = 0;
            int lastTaken = -1;
            Clock::time_point again = Clock::now();
            while (!m_stop) {
                std::shared_ptr<StreamingFakeDevice> dev = std::atomic_load(&m_dev);
                const int count = taken != nullptr ? taken->load() : 0;
                const bool due = taken == nullptr || count != lastTaken || Clock::now() >= again;
                if (due && dev->HasProducer() && dev->PushPatternFrame(seed) == 0) {
                    ++seed;
                    lastTaken = count;
                    again = Clock::now() + std::chrono::milliseconds(50);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FramePusher()
    {
        m_stop = true;
        m_thread.join();
    }
    void Switch(std::shared_ptr<StreamingFakeDevice> dev) { std::atomic_store(&m_dev, std::move(dev)); }

private:
    std::shared_ptr<StreamingFakeDevice> m_dev;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CameraControlMtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCameraMgr()->SetCameraFactory(&factory);
        dev = MakeDevice("bus:4:address:2");
        ASSERT_EQ(Open(std::make_unique<CameraControl>(GetCameraMgr())), 0);
    }
    void TearDown() override
    {
        cam.reset();
        {
            std::lock_guard<std::mutex> lock(factory.mutex);
            factory.devices.clear();
        }
        GetCameraMgr()->SetCameraFactory(nullptr);
    }
    // Makes `camera` the camera of `dev`, without parameter-set saving.
    int Open(std::unique_ptr<CameraControl> camera)
    {
        cam = std::move(camera);
        const int ret = cam->CameraInit(dev, -1, -1);
        cam->CameraSetAutoSave(false);
        return ret;
    }
    // A camera whose clock stands still, for readers on threads of the
    // test's own: the loss limit of 5 s without a frame is not under test
    // here, and on a loaded machine one reader's conversion, under the
    // camera's lock, can take longer while another reader waits. (Not with
    // the camera's capture thread, which can call the clock while the
    // camera is destroyed.)
    int OpenWithStillClock() { return Open(std::make_unique<nbxtest::ClockedCamera>(GetCameraMgr())); }
    std::shared_ptr<StreamingFakeDevice> MakeDevice(const char* address)
    {
        auto d = std::make_shared<StreamingFakeDevice>("SN-MT", address);
        d->Open(0);
        return d;
    }
    // Reads, prepares, converts and releases frames until stopped; counts
    // them in `taken` as they are taken, in `got` once released.
    std::thread Reader(std::atomic<bool>& stop, std::atomic<int>& got)
    {
        return std::thread([this, &stop, &got] {
            std::vector<uint8_t> buffer(1920 * 1080 * 4);
            while (!stop) {
                CFrameBufferShared frame;
                if (cam->CameraGetFrame(frame, 20) != 0) {
                    continue;
                }
                ++taken;
                stImageInfo info = {};
                uint8_t* data = cam->PrepareFrameImage(frame, &info);
                if (data != nullptr) {
                    cam->ImageProcess(&info, data, buffer.data());
                }
                cam->ReleaseFrame(frame);
                ++got;
            }
        });
    }

    nbxtest::TempWorkDir workDir;
    FakeFactory factory;
    std::shared_ptr<StreamingFakeDevice> dev;
    std::unique_ptr<CameraControl> cam;
    // Frames taken, by the test's readers or the capture thread's callback.
    // A member: the capture thread runs on until TearDown destroys the camera.
    std::atomic<int> taken{0};
};

TEST_F(CameraControlMtTest, ReadersKeepGoingWhileTheStreamIsReopened)
{
    ASSERT_EQ(OpenWithStillClock(), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    FramePusher pusher(dev, &taken);
    std::atomic<bool> stop{false};
    std::atomic<int> got{0};
    std::thread r1 = Reader(stop, got);
    std::thread r2 = Reader(stop, got);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cam->CameraSetFrameSpeed(i % 3), 0);
        EXPECT_EQ(cam->CameraSetResolution(i % 2 ? 1 : 4), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto deadline = Clock::now() + nbxtest::kWorkTimeout;
    const int before = got;
    while (got < before + 5 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    r1.join();
    r2.join();
    EXPECT_GE(got.load(), before + 5);
}

TEST_F(CameraControlMtTest, LossAndReconnectionWhileReading)
{
    ASSERT_EQ(OpenWithStillClock(), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    FramePusher pusher(dev, &taken);
    std::atomic<bool> stop{false};
    std::atomic<int> got{0};
    std::thread reader = Reader(stop, got);

    for (int round = 0; round < 3; ++round) {
        // Unplug: the transport reports the loss.
        dev->reachable = false;
        dev->SetStreamStatus(-38);
        auto deadline = Clock::now() + nbxtest::kWorkTimeout;
        while (!cam->IsLost() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(cam->IsLost());
        // Replug under another address.
        auto replugged = MakeDevice(round % 2 ? "bus:4:address:3" : "bus:4:address:4");
        pusher.Switch(replugged);
        {
            std::lock_guard<std::mutex> lock(factory.mutex);
            factory.devices.clear();
            factory.devices.push_back(replugged);
        }
        dev = replugged;
        deadline = Clock::now() + nbxtest::kWorkTimeout;
        while (cam->IsLost() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(cam->IsLost());
        const int before = got;
        deadline = Clock::now() + nbxtest::kWorkTimeout;
        while (got < before + 3 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(got.load(), before + 3) << "frames again after reconnection, round " << round;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(cam->GetLostCount(), 3);
}

TEST_F(CameraControlMtTest, CaptureThreadStartsAndStopsRepeatedly)
{
    auto callback = [](CameraControl*, uint8_t*, stImageInfo*, void* context) {
        ++*static_cast<std::atomic<int>*>(context);
    };
    ASSERT_EQ(cam->CameraSetCallbackFunction(callback, &taken, nullptr), 0);
    FramePusher pusher(dev, &taken);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(cam->CameraStartCapture(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_EQ(cam->CameraStopCapture(), 0);
    }
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    const auto deadline = Clock::now() + nbxtest::kWorkTimeout;
    while (taken < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(taken.load(), 3);
    // Destruction stops and joins the running capture thread.
}

TEST_F(CameraControlMtTest, ClosingWhileAnotherThreadReadsIsSafe)
{
    cam.reset();
    auto exported = MakeDevice("bus:4:address:9");
    {
        std::lock_guard<std::mutex> lock(factory.mutex);
        factory.devices.push_back(exported);
    }
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    const int id = info.CameraID;
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(NBXOpenCamera(id), NBX_OK);
        ASSERT_EQ(NBXSetAutoSaveParam(id, 0), NBX_OK);
        ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
        FramePusher pusher(exported);
        std::atomic<bool> closed{false};
        std::thread reader([&] {
            std::vector<unsigned char> buffer(640 * 480 * 3);
            for (;;) {
                const int ret = NBXGetVideoData(id, buffer.data(), static_cast<long>(buffer.size()), 50);
                if (ret == NBX_ERROR_CAMERA_ID) {
                    break;
                }
                EXPECT_TRUE(ret == NBX_OK || ret == NBX_ERROR_WAIT_EXPIRED) << ret;
            }
            EXPECT_TRUE(closed.load());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        closed = true;
        EXPECT_EQ(NBXCloseCamera(id), NBX_OK);
        reader.join();
    }
    GetCameraMgr()->ClearDevices();
}

}  // namespace
