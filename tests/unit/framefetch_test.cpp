// Camera control frame retrieval: delivery, device loss by the time-out and
// reachability rules, reconnection, emulated software trigger, host resize
// and sum binning.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CameraControl.h"
#include "ClockedCamera.h"
#include "MediaType.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"
#include "WorkTimeout.h"

using nbxtest::ClockedCamera;
using nbxtest::FakeFactory;
using nbxtest::StreamingFakeDevice;

namespace {

class FrameFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nbxtest::ClearSyslog();
        GetCameraMgr()->SetCameraFactory(&factory);
        dev = MakeDevice("bus:1:address:2");
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        ASSERT_EQ(cam->CameraInit(dev, -1, -1), 0);
    }
    void TearDown() override
    {
        cam.reset();
        GetCameraMgr()->SetCameraFactory(nullptr);
    }
    std::shared_ptr<StreamingFakeDevice> MakeDevice(const std::string& address)
    {
        auto d = std::make_shared<StreamingFakeDevice>("SN-FETCH", address);
        d->Open(0);  // as the factory does when it lists a device
        return d;
    }
    int Get(int waitMs = 0)
    {
        CFrameBufferShared frame;
        int ret = cam->CameraGetFrame(frame, waitMs);
        if (ret == 0) {
            cam->ReleaseFrame(frame);
        }
        return ret;
    }
    // Advances the camera's clock to `ms` after capture started and asks once.
    int GetAt(uint64_t ms)
    {
        cam->nowNs = ClockedCamera::kStartNs + ms * 1000000ull;
        return Get();
    }

    nbxtest::TempWorkDir workDir;
    FakeFactory factory;
    std::shared_ptr<StreamingFakeDevice> dev;
    std::unique_ptr<ClockedCamera> cam;
};

// Reads only the frame pushed last: two frames are queued before the read, and the first byte and
// timestamp below show that frame 2 came back, not frame 1.
TEST_F(FrameFetchTest, DeliversNewestFrameOnceWithItsData)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    stImageInfo info = {};
    uint8_t* data = cam->PrepareFrameImage(frame, &info);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.iWidth, 640);
    EXPECT_EQ(info.iHeight, 480);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
    // Frame 2: byte (x + 3 y + 2) & 0xFF after the 16-byte header.
    EXPECT_EQ(data[0], 2);
    // Byte 639 of row 0 is 639 + 2 = 641, which wraps to 129 in 8 bits, hence the cast.
    EXPECT_EQ(data[639], static_cast<uint8_t>(639 + 2));
    // Row 10, column 5 gives 5 + 3 x 10 + 2 = 37.
    EXPECT_EQ(data[640 * 10 + 5], static_cast<uint8_t>(5 + 30 + 2));
    uint64_t timestamp = 0;
    EXPECT_EQ(cam->CameraGetFrameTimestamp(frame, &timestamp), 0);
    EXPECT_EQ(timestamp, 2000u);
    EXPECT_EQ(cam->ReleaseFrame(frame), 0);
    // A released frame is not handed out again; with a wait of 0 the read returns the time-out
    // code -12 at once.
    EXPECT_EQ(cam->CameraGetFrame(frame, 0), -12) << "the same frame twice";
    // Releasing a null frame is refused with -6.
    EXPECT_EQ(cam->ReleaseFrame(nullptr), -6);
}

TEST_F(FrameFetchTest, FrameTakenBeforeTheStreamReopenedIsNotConverted)
{
    // A reader holds a frame while another thread reprograms the stream: the
    // frame has the old type and geometry and must not reach the pipeline.
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    CFrameBufferShared old;
    // The frame is taken before the media type change, so it carries the first stream's type and
    // geometry.
    ASSERT_EQ(cam->CameraGetFrame(old, 100), 0);
    ASSERT_EQ(cam->CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR12), 0);  // reopens the stream

    // The buffer is filled with 0xA5 so that any write by the refused conversion shows in the
    // comparison that follows.
    std::vector<uint8_t> buffer(640 * 480 * 4, 0xA5);
    // As if it had not come yet: the caller waits on for one of the new stream.
    EXPECT_EQ(cam->ProcessFrameInto(old, buffer.data(), static_cast<int64_t>(buffer.size()), nullptr), -12);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xA5));
    // A refused frame is still released in the normal way.
    EXPECT_EQ(cam->ReleaseFrame(old), 0);

    // Frames of the new stream convert.
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    CFrameBufferShared fresh;
    ASSERT_EQ(cam->CameraGetFrame(fresh, 100), 0);
    stImageInfo info = {};
    // A frame read after the reopen converts into the same buffer and returns 0.
    EXPECT_EQ(cam->ProcessFrameInto(fresh, buffer.data(), static_cast<int64_t>(buffer.size()), &info), 0);
    EXPECT_EQ(cam->ReleaseFrame(fresh), 0);
}

TEST_F(FrameFetchTest, FrameNotHoldingItsImageIsRefused)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // The info describes a full frame; pushing half its bytes under that info gives a frame that
    // claims more data than it holds.
    stImageInfo info = dev->CurrentImageInfo();
    std::vector<uint8_t> shortImage(info.uBytes / 2, 7);
    ASSERT_EQ(dev->PushFrame(shortImage, info), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    stImageInfo out = {};
    // The short frame is refused whether or not an info pointer is passed.
    EXPECT_EQ(cam->PrepareFrameImage(frame, &out), nullptr);
    EXPECT_EQ(cam->PrepareFrameImage(frame, nullptr), nullptr);
    // Released even though preparation failed.
    cam->ReleaseFrame(frame);
}

// One input pair for LossLimitMs, with the limit in milliseconds that it must return.
struct LossCase {
    double exposureUs;
    double framePeriodUs;
    uint32_t limitMs;
};

// Limits by hand: below 2.5 s 5000 ms; below 5 s 2 x value + 500; else value + 4000.
const LossCase kLossCases[] = {
    {1000000.0, 1100000.0, 5000}, {3000000.0, 0.0, 6500},   {6000000.0, 0.0, 10000},
    {10000.0, 33333.0, 5000},     {2500000.0, 0.0, 5500},   {4999000.0, 0.0, 10498},
    {5000000.0, 0.0, 9000},       {100000.0, 3000000.0, 6500},
};

// The larger input decides: {100000, 3000000} uses 3 s, below 5 s, so 2 x 3000 + 500 = 6500;
// {1000000, 1100000} uses 1.1 s, below 2.5 s, so 5000. At 2.5 s the middle rule gives 5500, at
// 4.999 s it gives 10498, and from 5 s the last rule gives 5000 + 4000 = 9000.
TEST(LossLimit, FromLargerOfExposureAndFramePeriod)
{
    for (const LossCase& c : kLossCases) {
        EXPECT_EQ(CameraControl::LossLimitMs(c.exposureUs, c.framePeriodUs), c.limitMs)
            << c.exposureUs << " / " << c.framePeriodUs;
    }
}

TEST_F(FrameFetchTest, ContinuousModeDeclaresLossOnceAtTheLimit)
{
    // Each case builds a new device and camera, so the lost state, lost count and syslog all start
    // empty; the old camera is dropped before its device is replaced.
    for (const LossCase& c : kLossCases) {
        SCOPED_TRACE(c.limitMs);
        cam.reset();
        nbxtest::ClearSyslog();
        dev = MakeDevice("bus:1:address:2");
        dev->exposureUs = c.exposureUs;
        dev->framePeriodUs = c.framePeriodUs;
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        ASSERT_EQ(cam->CameraInit(dev, -1, -1), 0);
        ASSERT_EQ(cam->CameraStartCapture(), 0);

        // One millisecond before the limit the read is only a time-out and the camera stays
        // connected; at exactly the limit the read returns the same code but marks the camera
        // lost, logs once and counts one loss.
        EXPECT_EQ(GetAt(c.limitMs - 1), -12);
        EXPECT_FALSE(cam->IsLost());
        EXPECT_EQ(GetAt(c.limitMs), -12);
        EXPECT_TRUE(cam->IsLost());
        EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!, ret -12"), 1);
        EXPECT_EQ(cam->GetLostCount(), 1);

        // Once the camera is lost, reads return -38, each takes at least 10 ms of real time, and
        // none logs a second loss.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Get(), -38);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
        EXPECT_EQ(Get(), -38);
        EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!"), 1);
    }
}

TEST_F(FrameFetchTest, DeliveredFrameRestartsTheLimit)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // A frame delivered at 4000 ms restarts the count, so loss comes at 4000 + 5000 = 9000 ms and
    // not 5000 ms after capture start.
    cam->nowNs = ClockedCamera::kStartNs + 4000 * 1000000ull;
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    ASSERT_EQ(Get(), 0);
    EXPECT_EQ(GetAt(8999), -12);
    EXPECT_FALSE(cam->IsLost());
    EXPECT_EQ(GetAt(9000), -12);
    EXPECT_TRUE(cam->IsLost());
}

TEST_F(FrameFetchTest, NoLossWhileNotCapturing)
{
    // Before start, after stop: a wait that times out is only a time-out.
    EXPECT_EQ(GetAt(3600 * 1000), -12);
    // Even trigger mode 2 with an unreachable device gives only a time-out while not capturing;
    // the mode is set back to 0 before start and stop, so the last read covers a stopped
    // continuous stream.
    ASSERT_EQ(cam->CameraSetTriggerMode(2), 0);
    dev->reachable = false;
    EXPECT_EQ(GetAt(7200 * 1000), -12);
    dev->reachable = true;
    ASSERT_EQ(cam->CameraSetTriggerMode(0), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(cam->CameraStopCapture(), 0);
    EXPECT_EQ(GetAt(3 * 3600 * 1000), -12);
    EXPECT_FALSE(cam->IsLost());
    // No loss message at all, with or without the suffix.
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 0);
}

TEST_F(FrameFetchTest, TriggerModeLosesOnlyAnUnreachableDevice)
{
    // In trigger mode 2 the time-out limit does not apply: three hours without a frame leave the
    // camera connected.
    ASSERT_EQ(cam->CameraSetTriggerMode(2), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    for (uint64_t hours = 1; hours <= 3; ++hours) {
        EXPECT_EQ(GetAt(hours * 3600 * 1000), -12);
    }
    EXPECT_FALSE(cam->IsLost());
    dev->reachable = false;
    // Without moving the clock, an unreachable device makes the very next read mark the camera
    // lost.
    EXPECT_EQ(Get(), -12);
    EXPECT_TRUE(cam->IsLost());
}

TEST_F(FrameFetchTest, TransportMarkedLostDeclaresLossAtOnce)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // The -38 status from the producer is reported by the next read: it returns -12, declares loss
    // at once and logs the -38, with no wait for the limit.
    dev->Producer()->SetStatus(-38);
    EXPECT_EQ(Get(1000), -12);
    EXPECT_TRUE(cam->IsLost());
    EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!, ret -38"), 1);
}

TEST_F(FrameFetchTest, CaptureStartOnDeadDeviceBecomesLostAndSucceeds)
{
    // A start that fails with -13 still returns 0 to the caller; the camera is marked lost
    // instead, logs once, and later reads return -38.
    dev->startCaptureResult = -13;
    EXPECT_EQ(cam->CameraStartCapture(), 0);
    EXPECT_TRUE(cam->IsLost());
    EXPECT_EQ(nbxtest::SyslogCount("CAMERA_STATUS_DEVICE_LOST!!!!"), 1);
    EXPECT_EQ(Get(), -38);
}

TEST_F(FrameFetchTest, KeepAliveReattachesTheSameSerialAndResumesCapture)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // The loss at 5000 ms gives the lost camera the tests below try to reconnect.
    ASSERT_EQ(GetAt(5000), -12);
    ASSERT_TRUE(cam->IsLost());

    // An empty list and a device with another serial both give -1, and the camera stays lost and
    // registered with the keep-alive service.
    CandidateList none;
    EXPECT_EQ(cam->KeepAlive(none), -1);
    auto other = std::make_shared<StreamingFakeDevice>("SN-OTHER", "bus:1:address:7");
    other->Open(0);
    CandidateList others{other};
    EXPECT_EQ(cam->KeepAlive(others), -1);
    EXPECT_TRUE(cam->IsLost());
    EXPECT_TRUE(GetCameraMgr()->KLive_IsRegistered(cam.get()));

    // The replug has the lost device's serial at a new address; because its open fails, KeepAlive
    // returns 0 for the match found but logs the reconnect error and leaves the camera lost.
    auto replugged = MakeDevice("bus:1:address:9");
    replugged->openFails = -13;
    CandidateList broken{other, replugged};
    EXPECT_EQ(cam->KeepAlive(broken), 0);
    EXPECT_EQ(nbxtest::SyslogCount("reconnect device err"), 1);
    EXPECT_TRUE(cam->IsLost());

    // With the open working, the same list reconnects it and the camera leaves the keep-alive
    // registry; the call log is cleared first so the counts below cover only this reconnection.
    replugged->openFails = 0;
    replugged->ClearLog();
    EXPECT_EQ(cam->KeepAlive(broken), 0);
    EXPECT_FALSE(cam->IsLost());
    EXPECT_FALSE(GetCameraMgr()->KLive_IsRegistered(cam.get()));
    // Reopened with the stored settings as a fresh open, capture resumed.
    EXPECT_EQ(replugged->CallsNamed("OpenStream").size(), 1u);
    EXPECT_EQ(replugged->CallsNamed("OpenStream")[0].args, std::vector<int64_t>{0});
    EXPECT_EQ(replugged->CallsNamed("StartCapture").size(), 1u);
    // Frames pushed to the replugged device now reach the camera.
    ASSERT_EQ(replugged->PushPatternFrame(3), 0);
    EXPECT_EQ(Get(100), 0);
}

TEST_F(FrameFetchTest, KeepAliveServiceReconnectsAReplug)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(GetAt(5000), -12);
    ASSERT_TRUE(cam->IsLost());
    auto replugged = MakeDevice("bus:1:address:11");
    {
        // The keep-alive service reads the factory's list from its own thread, hence the lock.
        std::lock_guard<std::mutex> lock(factory.mutex);
        factory.devices.push_back(replugged);
    }
    // Polls every 20 ms until the service reconnects or kWorkTimeout passes; the assertion after
    // the loop tells the two apart.
    const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    while (cam->IsLost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(cam->IsLost());
    EXPECT_EQ(replugged->CallsNamed("StartCapture").size(), 1u);
    ASSERT_EQ(replugged->PushPatternFrame(4), 0);
    EXPECT_EQ(Get(1000), 0);
    // The list is cleared under the lock so the service no longer finds the replug before
    // TearDown.
    std::lock_guard<std::mutex> lock(factory.mutex);
    factory.devices.clear();
}

TEST_F(FrameFetchTest, EmulatedSoftwareTriggerLetsOneFrameThroughPerTrigger)
{
    // With sensorSoftTrigger false, the camera emulates the software trigger by starting and
    // stopping the stream itself; outside trigger mode 1 a trigger is refused with -1.
    dev->sensorSoftTrigger = false;
    ASSERT_EQ(cam->CameraSoftTrigger(), -1) << "not in trigger mode 1";
    ASSERT_EQ(cam->CameraSetTriggerMode(1), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    // Without a trigger, a frame pushed in trigger mode 1 is held back: the read returns -50 and
    // not the time-out code.
    EXPECT_EQ(Get(100), -50);

    dev->ClearLog();
    // Each trigger starts the stream once.
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    EXPECT_EQ(dev->CallsNamed("StartStream").size(), 1u);
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    // The log is cleared after the read, so the StopStream counted below comes from the release.
    dev->ClearLog();
    ASSERT_EQ(cam->ReleaseFrame(frame), 0);
    EXPECT_EQ(dev->CallsNamed("StopStream").size(), 1u) << "stream stops until the next trigger";
    ASSERT_EQ(dev->PushPatternFrame(3), 0);
    // After the stop, the next untriggered frame is held back again with -50.
    EXPECT_EQ(Get(100), -50);
}

TEST_F(FrameFetchTest, EmulatedSoftwareTriggerStartDropsTriggersNotRead)
{
    dev->sensorSoftTrigger = false;
    ASSERT_EQ(cam->CameraSetTriggerMode(1), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // Two triggers whose frame is never read before the stop.
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    ASSERT_EQ(cam->CameraStopCapture(), 0);

    // The start drops the two triggers with their frame: the stream stays
    // stopped, and a frame that comes anyway is not one triggered.
    dev->ClearLog();
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // The restart must not start the stream for the stale triggers; the call log is printed if it
    // does.
    EXPECT_TRUE(dev->CallsNamed("StartStream").empty()) << nbxtest::ToString(dev->Calls());
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    EXPECT_EQ(Get(100), -50);

    // A fresh trigger after the restart starts the stream, and its frame is delivered.
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    EXPECT_EQ(dev->CallsNamed("StartStream").size(), 1u);
    ASSERT_EQ(dev->PushPatternFrame(3), 0);
    EXPECT_EQ(Get(100), 0);
}

TEST_F(FrameFetchTest, EmulatedSoftwareTriggerGivesAFrameOfAfterIt)
{
    dev->sensorSoftTrigger = false;
    ASSERT_EQ(cam->CameraSetTriggerMode(1), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    // The stream runs on until the frame is given back.
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    // Frame 2 is queued when the release happens.
    ASSERT_EQ(cam->ReleaseFrame(frame), 0);

    // Not the frame that came before the trigger: the trigger's, once it
    // comes.
    ASSERT_EQ(cam->CameraSoftTrigger(), 0);
    // Frame 2, which came before the new trigger, is not given: a zero wait times out; frame 3,
    // pushed afterwards, is delivered, as its first pattern byte shows.
    EXPECT_EQ(cam->CameraGetFrame(frame, 0), -12);
    ASSERT_EQ(dev->PushPatternFrame(3), 0);
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    EXPECT_EQ(frame->GetImageData()[0], 3);
    EXPECT_EQ(cam->ReleaseFrame(frame), 0);
}

TEST_F(FrameFetchTest, CallbackThreadDeliversFramesAndStops)
{
    // Atomics, because the callback writes them on the camera's thread while the test thread reads
    // them.
    struct Seen {
        std::atomic<int> frames{0};
        std::atomic<int> width{0};
    } seen;
    // The context is the Seen registered below; each call records the width and counts one frame.
    auto callback = [](CameraControl*, uint8_t*, stImageInfo* info, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->width = info->iWidth;
        ++s->frames;
    };
    CameraFrameCallback previous = nullptr;
    // A null callback is refused with -6; the first registration reports a null previous callback
    // through the out pointer.
    EXPECT_EQ(cam->CameraSetCallbackFunction(nullptr, nullptr, nullptr), -6);
    ASSERT_EQ(cam->CameraSetCallbackFunction(callback, &seen, &previous), 0);
    EXPECT_EQ(previous, nullptr);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    // Keeps pushing frames, each numbered by the count seen so far, until three callbacks arrive
    // or kWorkTimeout passes.
    while (seen.frames < 3 && std::chrono::steady_clock::now() < deadline) {
        dev->PushPatternFrame(static_cast<uint8_t>(seen.frames));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(seen.frames.load(), 3);
    EXPECT_EQ(seen.width.load(), 640);
    uint8_t buffer[16];
    EXPECT_EQ(cam->CameraGrabImage(buffer, nullptr, 0), -1) << "grabs are refused in callback mode";
    ASSERT_EQ(cam->CameraStopCapture(), 0);
    // Stopping capture ends the callback thread and logs this once.
    EXPECT_EQ(nbxtest::SyslogCount("Un VORavari CamThread!!!"), 1);
}

TEST_F(FrameFetchTest, GrabImageConvertsIntoTheBuffer)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    const stImageInfo frameInfo = dev->CurrentImageInfo();
    std::vector<uint8_t> buffer(640 * 480 * 3, 0);
    // A null buffer gives -6; a valid buffer with no frame and a zero wait gives -1, not the -12
    // that CameraGetFrame returns.
    EXPECT_EQ(cam->CameraGrabImage(nullptr, nullptr, 0), -6);
    EXPECT_EQ(cam->CameraGrabImage(buffer.data(), nullptr, 0), -1);
    // A uniform 0x80 frame, so the converted output is expected to be grey everywhere.
    ASSERT_EQ(dev->PushFrame(std::vector<uint8_t>(frameInfo.uBytes, 0x80), frameInfo), 0);
    stImageInfo info = {};
    uint64_t timestamp = 0;
    ASSERT_EQ(cam->CameraGrabImageEx(buffer.data(), &info, 100, &timestamp), 0);
    // Converted to the output format, BGR8: uniform grey stays grey.
    EXPECT_EQ(info.iWidth, 640);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
    // The B, G and R bytes of pixel 0 are equal, and pixel 1000 (byte 3 x 1000) matches pixel 0.
    EXPECT_EQ(buffer[0], buffer[1]);
    EXPECT_EQ(buffer[1], buffer[2]);
    EXPECT_EQ(buffer[3 * 1000], buffer[0]);
    EXPECT_EQ(timestamp, 1000u);
    ASSERT_EQ(dev->PushFrame(std::vector<uint8_t>(frameInfo.uBytes, 0x80), frameInfo), 0);
    // CameraGrabRgb converts a second flat frame into a buffer the camera holds and returns a
    // pointer to it; its first byte matches the one from CameraGrabImageEx.
    uint8_t* rgb = cam->CameraGrabRgb(&info, 100);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb[0], buffer[0]);
}

// Auto exposure skips a frame that has no line time; the exposure stored for
// the next stream and the parameter set stays what it was (10000 us), not
// lines x 0.
TEST_F(FrameFetchTest, FrameWithoutLineTimeKeepsTheStoredExposure)
{
    // With auto exposure on, every grabbed frame passes through it.
    ASSERT_EQ(cam->CameraSetAeState(1), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    dev->lineTimeUs = 0.0;
    const stImageInfo frameInfo = dev->CurrentImageInfo();
    ASSERT_EQ(frameInfo.dLineTimeUs, 0.0);
    std::vector<uint8_t> buffer(640 * 480 * 3, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dev->PushFrame(std::vector<uint8_t>(frameInfo.uBytes, 0x20), frameInfo), 0);
        ASSERT_EQ(cam->CameraGrabImage(buffer.data(), nullptr, 100), 0);
    }
    dev->lineTimeUs = 10.0;
    // The log is cleared so that only the SetExposure calls made by the reopen are compared.
    dev->ClearLog();
    ASSERT_EQ(cam->CameraSetFrameSpeed(0), 0);  // the stream reopens with the stored settings
    EXPECT_EQ(dev->CallsNamed("SetExposure"), (std::vector<nbxtest::DeviceCall>{{"SetExposure", {10000}}}));
}

// ---------------------------------------------------------------------------
// Host resize and sum binning

struct BinCase {
    // The case name, shown through SCOPED_TRACE when a case fails.
    const char* name;
    uint32_t mediaType;
    int width;
    int height;
    std::vector<uint16_t> samples;  // row by row
    // The bin factor passed to HostSumBinning; outWidth and outHeight are the sizes it must
    // report.
    int n;
    int outWidth;
    int outHeight;
    std::vector<uint16_t> expected;  // empty: nothing written
};

// Each sample becomes its low byte and, when wide, its high byte next (low byte first); without
// wide only the low byte is kept, so 8-bit cases must stay below 256.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples, bool wide)
{
    std::vector<uint8_t> bytes;
    for (uint16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        if (wide) {
            bytes.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    return bytes;
}

// Mono8 4x2 by 2 gives 1+2+5+6 = 14 and 3+4+7+8 = 22; 200+100+50+10 = 360 clips to 255; by 3 over
// width 4, the fourth column of 9s is dropped, leaving nine ones = 9. GR8 sums same-colour pixels
// two apart: 1+2+3+4 = 10, 10+20+30+40 = 100, 100+200+101+201 = 602 clipped to 255, and
// 50+60+20+30 = 160.
const BinCase kBinCases[] = {
    {"Mono8 sums 2x2", CAMERA_MEDIA_TYPE_MONO8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, 1, {14, 22}},
    {"Mono8 saturates", CAMERA_MEDIA_TYPE_MONO8, 2, 2, {200, 100, 50, 10}, 2, 1, 1, {255}},
    {"Mono8 by 3 drops the remainder", CAMERA_MEDIA_TYPE_MONO8, 4, 3, {1, 1, 1, 9, 1, 1, 1, 9, 1, 1, 1, 9}, 3, 1, 1,
     {9}},
    {"GR8 sums the same colour", CAMERA_MEDIA_TYPE_BAYGR8, 4, 4,
     {1, 10, 2, 20, 100, 50, 200, 60, 3, 30, 4, 40, 101, 20, 201, 30}, 2, 2, 2, {10, 100, 255, 160}},
    {"GR12 saturates at 4095", CAMERA_MEDIA_TYPE_BAYGR12, 4, 4,
     {4000, 1, 4000, 1, 1, 1, 1, 1, 4000, 1, 4000, 1, 1, 1, 1, 1}, 2, 2, 2, {4095, 4, 4, 4}},
    {"GR16 keeps 16 bits", CAMERA_MEDIA_TYPE_BAYGR16, 4, 4,
     {30000, 1, 30000, 1, 1, 1, 1, 1, 30000, 1, 30000, 1, 1, 1, 1, 1}, 2, 2, 2, {65535, 4, 4, 4}},
    {"Mono12 saturates at 4095", CAMERA_MEDIA_TYPE_MONO12, 2, 2, {1500, 1500, 1000, 100}, 2, 1, 1, {4095}},
    {"Mono16 by 2 at 65535", CAMERA_MEDIA_TYPE_MONO16, 2, 2, {20000, 20000, 20000, 20000}, 2, 1, 1, {65535}},
    {"Mono16 by 3 at 4095", CAMERA_MEDIA_TYPE_MONO16, 3, 3, {3000, 3000, 1, 1, 1, 1, 1, 1, 1}, 3, 1, 1,
     {4095}},
    {"GR8 by 3 stops before the image end", CAMERA_MEDIA_TYPE_BAYGR8, 6, 10,
     std::vector<uint16_t>(60, 1), 3, 2, 2, {9, 9, 9, 9}},
    {"other media types write nothing", CAMERA_MEDIA_TYPE_RGB8, 2, 2, {1, 2, 3, 4}, 2, 1, 1, {}},
    {"bin by 5 writes nothing", CAMERA_MEDIA_TYPE_MONO8, 10, 10, std::vector<uint16_t>(100, 1), 5, 2, 2, {}},
};

// Further clipping cases: GR12 gives 4 x 4000 = 16000, clipped to 4095; Mono12 gives
// 1500+1500+1000+100 = 4100, clipped to 4095; GR16 gives 120000, clipped to 65535; Mono16 by 2
// clips at 65535 but by 3 gives 6007, clipped to 4095.
TEST(HostSumBinning, Rules)
{
    for (const BinCase& c : kBinCases) {
        SCOPED_TRACE(c.name);
        // Samples are packed two bytes wide only when MediaTypeBits reports 16 for the type.
        const bool wide = MediaTypeBits(c.mediaType) == 16;
        const std::vector<uint8_t> src = Pack(c.samples, wide);
        // dst is 8 bytes longer than the source and filled with 0xAB, so any write past the
        // returned byte count shows at dst[bytes].
        std::vector<uint8_t> dst(src.size() + 8, 0xAB);
        int w = -1;
        int h = -1;
        const uint32_t bytes = CameraControl::HostSumBinning(src.data(), c.width, c.height, c.mediaType, c.n,
                                                             dst.data(), &w, &h);
        EXPECT_EQ(w, c.outWidth);
        EXPECT_EQ(h, c.outHeight);
        const std::vector<uint8_t> expected = Pack(c.expected, wide);
        // An empty expected means 0 bytes returned, and dst[0] must then still be 0xAB.
        ASSERT_EQ(bytes, expected.size());
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + bytes), expected);
        EXPECT_EQ(dst[bytes], 0xAB) << "wrote past its output";
    }
}

TEST(HostResize, HalvingPicksEveryOtherBlock)
{
    // 8x4 source, 4x2 output: c = 2 i lands on whole blocks (weight 4096),
    // so output block i is source block 2 i.
    std::vector<uint8_t> src(8 * 4);
    // Each source byte is 10 y + x, so the expected values name their origin: 4 and 5 are columns
    // 4 and 5 of row 0, and 14 and 15 the same columns of row 1.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            src[y * 8 + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    std::vector<uint8_t> dst(4 * 2 + 4, 0xAB);
    // The return is the bytes written, 4 x 2 x 1 = 8; the extra guard byte must stay 0xAB.
    EXPECT_EQ(CameraControl::HostResize(src.data(), 8, 4, 1, dst.data(), 4, 2), 8u);
    const std::vector<uint8_t> expected = {0, 1, 4, 5, 10, 11, 14, 15};
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 8), expected);
    EXPECT_EQ(dst[8], 0xAB);
}

TEST(HostResize, InterpolatesBetweenBlocksAndStaysInsideTheImage)
{
    // Source 6x2 (3 blocks, 1 block row), output 4x2: block 1 lies at
    // c = 1.5, halfway between source blocks 1 and 2; rows use the last row
    // block with weight 4096, so no row past the image is read.
    const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 61, 11, 21, 31, 41, 51, 63};
    std::vector<uint8_t> dst(8, 0);
    // Output block 1 lies halfway between source pairs (30, 40) and (50, 61): (30+50)/2 = 40 and
    // (40+61)/2 = 50.5, which truncates to 50; row 1 gives (31+51)/2 = 41 and (41+63)/2 = 52.
    EXPECT_EQ(CameraControl::HostResize(src.data(), 6, 2, 1, dst.data(), 4, 2), 8u);
    const std::vector<uint8_t> expected = {10, 20, 40, 50, 11, 21, 41, 52};
    EXPECT_EQ(dst, expected);

    // 16-bit samples, products above 32 bits.
    const std::vector<uint16_t> wide = {60000, 60000, 60000, 60000, 40000, 40000,
                                        60000, 60000, 60000, 60000, 40000, 40000};
    std::vector<uint8_t> wideSrc = Pack(wide, true);
    std::vector<uint8_t> wideDst(16, 0);
    EXPECT_EQ(CameraControl::HostResize(wideSrc.data(), 6, 2, 2, wideDst.data(), 4, 2), 16u);
    uint16_t second = 0;
    // Reads output sample 2, the first sample of block 1: halfway between 60000 and 40000 is
    // 50000.
    std::memcpy(&second, wideDst.data() + 2 * 2, 2);
    EXPECT_EQ(second, 50000);
    EXPECT_EQ(CameraControl::HostResize(src.data(), 1, 2, 1, dst.data(), 4, 2), 0u) << "narrower than a block";
}

TEST_F(FrameFetchTest, PrepareAppliesResizeAndBinningOfTheResolution)
{
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ResolutionDesc res = {};
    res.iIndex = 255;
    res.iOutWidth = res.iRoiWidth = 640;
    res.iOutHeight = res.iRoiHeight = 480;
    // ROI and output stay at 640x480, and the host resize halves them to 320x240.
    res.iResizeWidth = 320;
    res.iResizeHeight = 240;
    ASSERT_EQ(cam->CameraSetResolution(&res), 0);
    // Frame 0 of the pattern, so the byte at (x, y) is (x + 3 y) & 0xFF.
    ASSERT_EQ(dev->PushPatternFrame(0), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    stImageInfo info = {};
    uint8_t* data = cam->PrepareFrameImage(frame, &info);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.iWidth, 320);
    EXPECT_EQ(info.iHeight, 240);
    EXPECT_EQ(info.uBytes, 320u * 240u);
    // Halving: output (x, y) is source (4 (x / 2) + x % 2, 4 (y / 2) + y % 2).
    EXPECT_EQ(data[0], 0);
    // Output (3, 0) maps to source x = 4 x 1 + 1 = 5, so the value is 5; output (2, 3) maps to
    // source (4, 5), so the value is 4 + 3 x 5 = 19.
    EXPECT_EQ(data[3], static_cast<uint8_t>(5));
    EXPECT_EQ(data[320 * 3 + 2], static_cast<uint8_t>(4 + 3 * 5));
    cam->ReleaseFrame(frame);

    // With resize off, binning by 2 gives the same 320x240 size at one byte per sample, but by
    // summing instead of picking.
    res.iResizeWidth = res.iResizeHeight = 0;
    res.uBinSumMode = 1;  // by 2
    ASSERT_EQ(cam->CameraSetResolution(&res), 0);
    ASSERT_EQ(dev->PushPatternFrame(0), 0);
    ASSERT_EQ(cam->CameraGetFrame(frame, 100), 0);
    data = cam->PrepareFrameImage(frame, &info);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.iWidth, 320);
    EXPECT_EQ(info.iHeight, 240);
    EXPECT_EQ(info.uBytes, 320u * 240u);
    // Output (0, 0) sums source (0,0), (2,0), (0,2), (2,2): 0 + 2 + 6 + 8.
    EXPECT_EQ(data[0], 16);
    cam->ReleaseFrame(frame);
}

}  // namespace
