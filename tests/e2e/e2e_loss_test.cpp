// Device loss through the shipped library: a camera whose frames stop is
// declared lost once, after the loss limit (5 s at short exposures), finds
// its device again and captures on without a new start call; a camera that
// is not capturing is never declared lost.
#include <chrono>
#include <string>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using nbxtest::MsSince;
using Clock = std::chrono::steady_clock;

constexpr long kFrameBytes = 1920L * 1080L;  // raw 8-bit output, cheap under the sanitizers
constexpr char kLostLine[] = "lost device register!!!!, ret -12";

class LossTest : public nbxsim::ExportedCameraTest {
protected:
    void SetUp() override
    {
        ExportedCameraTest::SetUp();
        nbxtest::ClearSyslog();
    }
    int GetFrame(int waitMs) { return NBXGetVideoData(m_id, m_buf.data(), kFrameBytes, waitMs); }

    std::vector<unsigned char> m_buf = std::vector<unsigned char>(kFrameBytes);
};

TEST_F(LossTest, FramesStopLostOnceAfterTheLimitThenCaptureGoesOnWithoutStart)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-01"));
    OpenOnlyCamera();
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    // Times taken before the request that got the last frame: no later than
    // the library's own last-frame time.
    Clock::time_point lastFrame = Clock::now();
    ASSERT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);

    // Frames stop. Waits answer 11 until the limit, counted from the last
    // delivered frame (a frame still on its way may come first), passes.
    cam->SetFramesStopped(true);
    Clock::time_point lostAt;
    bool lost = false;
    while (!lost && MsSince(lastFrame) < kWorkTimeoutMs) {
        const Clock::time_point before = Clock::now();
        const int ret = GetFrame(500);
        if (ret == NBX_OK) {
            lastFrame = before;
            continue;
        }
        EXPECT_EQ(ret, NBX_ERROR_WAIT_EXPIRED);
        lost = nbxtest::SyslogCount(kLostLine) > 0;
        lostAt = Clock::now();
    }
    ASSERT_TRUE(lost);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lostAt - lastFrame).count(), 5000);

    // The device is still there: the keep-alive service gives it back, the
    // stream reopens with capture on, and frames flow once the sensor sends
    // again. No second loss.
    cam->SetFramesStopped(false);
    EXPECT_TRUE(nbxsim::WaitUntil([&] { return GetFrame(1000) == NBX_OK; }, kWorkTimeoutMs, 0));
    EXPECT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
    EXPECT_EQ(nbxtest::SyslogCount(kLostLine), 1);
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 1);
    EXPECT_EQ(nbxtest::SyslogCount("reconnect device err"), 0);
}

// A lost camera closed while its device comes back (the keep-alive service
// may be re-attaching it at that moment) leaves nothing behind: the camera
// is listed, opens and captures again.
TEST_F(LossTest, LostCameraClosedWhileItsDeviceReturnsOpensAgain)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-03"));
    OpenOnlyCamera();
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
    Unplug(cam);
    const Clock::time_point unplugged = Clock::now();
    while (nbxtest::SyslogCount(kLostLine) == 0 && MsSince(unplugged) < kWorkTimeoutMs) {
        const int ret = GetFrame(500);  // a frame received before the unplug may still come
        EXPECT_TRUE(ret == NBX_OK || ret == NBX_ERROR_WAIT_EXPIRED) << ret;
    }
    ASSERT_EQ(nbxtest::SyslogCount(kLostLine), 1);

    Replug(cam);
    EXPECT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    EXPECT_EQ(GetFrame(100), NBX_ERROR_CAMERA_ID);

    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, m_id);
    ASSERT_EQ(NBXOpenCamera(m_id), NBX_OK);
    m_open = true;
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_BAYER8), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
    EXPECT_EQ(nbxtest::SyslogCount(kLostLine), 1);
}

// A camera unplugged and plugged back while it is not capturing keeps its
// old, dead device until capture starts: the first start then finds no
// frames, the camera is declared lost after the limit and comes back with
// the new device, capturing.
TEST_F(LossTest, ReplugWhileIdleCapturesAfterTheNextStart)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-04"));
    OpenOnlyCamera();
    Unplug(cam);
    Replug(cam);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_TRUE(nbxsim::WaitUntil([&] { return GetFrame(1000) == NBX_OK; }, kWorkTimeoutMs, 0));
    EXPECT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
    EXPECT_EQ(nbxtest::SyslogCount(kLostLine), 1);
}

// Two cameras: one is unplugged and lost, the other captures on untouched;
// the first comes back to its own camera object, by its serial number.
TEST_F(LossTest, OtherCameraCapturesOnWhileOneIsLost)
{
    // Small frames, 5 a second each: one emulated bus carries both, also in
    // the sanitizer builds.
    nbxsim::SimProfile lostProfile = nbxsim::MainRoadProfile("E2E-LOSS-05");
    nbxsim::SimProfile otherProfile = nbxsim::MainRoadProfile("E2E-LOSS-06");
    lostProfile.framePeriodUs = otherProfile.framePeriodUs = 200000;
    auto lostCam = AddCamera(lostProfile);
    AddCamera(otherProfile);
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 2);
    int ids[2] = {0, 0};
    int lostId = 0;
    for (int i = 0; i < 2; ++i) {
        NBX_CAMERA_INFO info{};
        ASSERT_EQ(NBXGetCameraInfo(&info, i), NBX_OK);
        ids[i] = info.CameraID;
        if (std::string(info.SerialNumber) == "E2E-LOSS-05") {
            lostId = info.CameraID;
        }
        ASSERT_EQ(NBXOpenCamera(ids[i]), NBX_OK);
        ASSERT_EQ(NBXSetOutputImageType(ids[i], NBX_IMAGE_BAYER8), NBX_OK);
        ASSERT_EQ(NBXSetROIFormat(ids[i], 0, 0, 640, 480, 1), NBX_OK);
    }
    for (int id : ids) {
        ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    }
    const int otherId = ids[0] == lostId ? ids[1] : ids[0];
    auto get = [&](int id, int waitMs) { return NBXGetVideoData(id, m_buf.data(), kFrameBytes, waitMs); };
    ASSERT_EQ(get(lostId, kWorkTimeoutMs), NBX_OK);

    Unplug(lostCam);
    const Clock::time_point unplugged = Clock::now();
    while (nbxtest::SyslogCount(kLostLine) == 0 && MsSince(unplugged) < kWorkTimeoutMs) {
        get(lostId, 200);
        EXPECT_EQ(get(otherId, kWorkTimeoutMs), NBX_OK);
    }
    ASSERT_EQ(nbxtest::SyslogCount(kLostLine), 1);
    EXPECT_EQ(get(otherId, kWorkTimeoutMs), NBX_OK);

    Replug(lostCam);
    EXPECT_TRUE(nbxsim::WaitUntil([&] { return get(lostId, 1000) == NBX_OK; }, kWorkTimeoutMs, 0));
    EXPECT_EQ(get(otherId, kWorkTimeoutMs), NBX_OK);
    EXPECT_EQ(nbxtest::SyslogCount(kLostLine), 1);
    for (int id : ids) {
        EXPECT_EQ(NBXCloseCamera(id), NBX_OK);
    }
}

// Waits of a camera that is not capturing time out without end: before the
// first start, or after a stop, more than the loss limit without a frame
// declares nothing, and capture starts normally afterwards.
class NoLossTest : public LossTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoLossTest, WhileNotCapturing)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-02"));
    OpenOnlyCamera();
    if (GetParam()) {
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        ASSERT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
        ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
        GetFrame(100);  // a frame received before the stop may still be waiting
    }
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < 5500) {
        EXPECT_EQ(GetFrame(1000), NBX_ERROR_WAIT_EXPIRED);
    }
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 0);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(GetFrame(kWorkTimeoutMs), NBX_OK);
}

INSTANTIATE_TEST_SUITE_P(Capture, NoLossTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("AfterStop") : std::string("BeforeStart");
                         });

}  // namespace
