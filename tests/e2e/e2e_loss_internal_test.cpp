// Device loss seen from the camera layer: while a camera is lost every frame
// request answers -38 (the exported call 11), settings made meanwhile wait
// for the device, and a replug brings capture back without a new start
// call; in trigger mode a reachable camera is never declared lost, an
// unreachable one at the first failed wait.
#include <chrono>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "CameraStatus.h"
#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using nbxtest::MsSince;
using Clock = std::chrono::steady_clock;

class LossInternalTest : public nbxsim::ExportedCameraTest {
protected:
    void SetUp() override
    {
        ExportedCameraTest::SetUp();
        nbxtest::ClearSyslog();
    }
    void Open()
    {
        OpenOnlyCamera();  // raw 8-bit output: cheap to convert
        if (m_open) {
            m_handle = FindCameraObject(m_id, false)->control;
        }
    }
    // One frame request through the camera layer; a frame is given back.
    int GetFrame(int waitMs)
    {
        CFrameBufferShared frame;
        const int ret = CameraGetFrame(m_handle, &frame, waitMs);
        if (frame) {
            ReleaseFrame(m_handle, frame);
        }
        return ret;
    }
    int LostCount()
    {
        int count = -1;
        EXPECT_EQ(CameraGetLostCount(m_handle, &count), 0);
        return count;
    }

    CameraHandle m_handle = nullptr;
};

TEST_F(LossInternalTest, UnpluggedCameraIsLostAndReplugResumesCapture)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-11"));
    Open();
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(GetFrame(kWorkTimeoutMs), CAMERA_STATUS_OK);
    Unplug(cam);

    // -12 until the limit; the request that finds the limit passed runs the
    // loss sequence and still answers -12.
    const Clock::time_point unplugged = Clock::now();
    while (LostCount() == 0 && MsSince(unplugged) < kWorkTimeoutMs) {
        const int ret = GetFrame(500);  // a frame received before the unplug may still come
        EXPECT_TRUE(ret == CAMERA_STATUS_OK || ret == CAMERA_STATUS_WAIT_EXPIRED) << ret;
    }
    ASSERT_EQ(LostCount(), 1);
    EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!, ret -12"), 1);

    // Lost: -38 at once from the camera layer, 11 from the exported call,
    // however long the wait; the capture calls still succeed.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(GetFrame(5000), CAMERA_STATUS_DEVICE_LOST);
    }
    std::vector<unsigned char> buf(1920 * 1080);
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), 20000), NBX_ERROR_WAIT_EXPIRED);
    EXPECT_LT(MsSince(asked), 10000);  // answered without waiting for the deadline
    EXPECT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(LostCount(), 1);

    // Settings that reopen the stream cannot reopen it now: they answer the
    // failure and change nothing, so a caller that keeps its buffer keeps
    // getting frames once the camera is back.
    EXPECT_EQ(NBXSetROIFormat(m_id, 100, 50, 640, 480, 1), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_BAYER16), NBX_ERROR_FAILED);
    int x = -1, y = -1, width = 0, height = 0, bin = 0;
    EXPECT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    // Back on the bus: the keep-alive service re-attaches it and reopens the
    // stream with capture on; frames come without a new start call, numbered
    // from 1 again by the freshly powered camera, in the format they had.
    Replug(cam);
    int ret = CAMERA_STATUS_DEVICE_LOST;
    const Clock::time_point replugged = Clock::now();
    while (ret != CAMERA_STATUS_OK && MsSince(replugged) < kWorkTimeoutMs) {
        ret = GetFrame(1000);
    }
    ASSERT_EQ(ret, CAMERA_STATUS_OK);
    CFrameBufferShared frame;
    ASSERT_EQ(CameraGetFrame(m_handle, &frame, kWorkTimeoutMs), CAMERA_STATUS_OK);
    EXPECT_LT(frame->GetFrameNo(), 100u);
    stImageInfo frameInfo{};
    EXPECT_NE(PrepareFrameImage(m_handle, frame, &frameInfo), nullptr);
    EXPECT_EQ(frameInfo.iWidth, 1920);
    EXPECT_EQ(frameInfo.iHeight, 1080);
    EXPECT_EQ(frameInfo.uMediaType, 0x01080008u);  // Bayer GR8
    ReleaseFrame(m_handle, frame);
    EXPECT_EQ(cam->FpgaRegister(1), 0x1F);  // 1920 x 1080 = 0x1FA400
    EXPECT_EQ(cam->FpgaRegister(2), 0xA400);
    int type = -1;
    EXPECT_EQ(NBXGetOutputImageType(m_id, &type), NBX_OK);
    EXPECT_EQ(type, NBX_IMAGE_BAYER8);
    EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), kWorkTimeoutMs), NBX_OK);
    EXPECT_EQ(LostCount(), 1);
    EXPECT_EQ(nbxtest::SyslogCount("reconnect device err"), 0);
}

// Trigger modes 1 (software) and 2 (external): with no trigger the waits
// answer -12 past the loss limit and nothing is declared; a trigger gives a
// frame; once the camera stops answering, the next failed wait declares it
// lost.
class TriggerLossTest : public LossInternalTest, public ::testing::WithParamInterface<int> {};

TEST_P(TriggerLossTest, ReachableCameraIsNeverLost)
{
    const int mode = GetParam();
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-LOSS-2" + std::to_string(mode)));
    Open();
    ASSERT_EQ(NBXSetCameraMode(m_id, mode == 1 ? NBX_CAPTURE_SOFT_TRIGGER : NBX_CAPTURE_EXT_TRIGGER0), NBX_OK);
    int triggerMode = -1;
    ASSERT_EQ(CameraGetTriggerMode(m_handle, &triggerMode), 0);
    ASSERT_EQ(triggerMode, mode);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < 6000) {
        EXPECT_EQ(GetFrame(1000), CAMERA_STATUS_WAIT_EXPIRED);
    }
    EXPECT_EQ(LostCount(), 0);
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 0);

    if (mode == 1) {
        ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
    } else {
        cam->InjectTrigger();
    }
    EXPECT_EQ(GetFrame(kWorkTimeoutMs), CAMERA_STATUS_OK);

    Unplug(cam);
    EXPECT_EQ(GetFrame(500), CAMERA_STATUS_WAIT_EXPIRED);  // finds it unreachable
    EXPECT_EQ(LostCount(), 1);
    EXPECT_EQ(GetFrame(500), CAMERA_STATUS_DEVICE_LOST);
    EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!, ret -12"), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, TriggerLossTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 1 ? std::string("Software") : std::string("External");
                         });

}  // namespace
