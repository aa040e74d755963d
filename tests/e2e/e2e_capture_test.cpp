// Frames through the shipped library from a simulated main-road camera.
#include <chrono>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimFixture.h"
#include "../support/WorkTimeout.h"

namespace {

// The bool parameter chooses the testbed's scatter-gather mode, so the same capture runs once with
// it and once without.
class CaptureTest : public nbxsim::SimCameraTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureTest, MainRoadCameraDeliversFrames)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-CAP-0001"));
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    ASSERT_EQ(NBXOpenCamera(info.CameraID), NBX_OK);
    EXPECT_EQ(cam->FpgaVersion(), 0x2201);
    ASSERT_EQ(NBXStartVideoCapture(info.CameraID), NBX_OK);
    // Room for a frame of up to 1920 x 1080 at 4 bytes a pixel.
    std::vector<unsigned char> buf(1920 * 1080 * 4);
    int got = 0;
    const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    // Each successful read adds 1 to got, and each read waits up to 1000 ms; the deadline makes a
    // camera that stops delivering fail the count below instead of hanging.
    while (got < 3 && std::chrono::steady_clock::now() < deadline)
        got += NBXGetVideoData(info.CameraID, buf.data(), static_cast<long>(buf.size()), 1000) == NBX_OK;
    EXPECT_EQ(got, 3);
    int dropped = -1;
    EXPECT_EQ(NBXGetDroppedFrames(info.CameraID, &dropped), NBX_OK);
    // Reading three frames with dropped equal to 0 shows that every frame came through.
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(NBXStopVideoCapture(info.CameraID), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(info.CameraID), NBX_OK);
}

INSTANTIATE_TEST_SUITE_P(ScatterGather, CaptureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // These are the names gtest gives the two instances: WithSG for true
                             // and Split16K for false.
                             return i.param ? std::string("WithSG") : std::string("Split16K");
                         });

}  // namespace

namespace {

class FpgaLoadTest : public nbxsim::SimCameraTest {};

TEST_F(FpgaLoadTest, HostConfiguredCameraGetsItsImageOnceAndOpens)
{
    auto cam = AddCamera(nbxsim::HostConfiguredProfile("E2E-HC-0001"));
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(NBXOpenCamera(info.CameraID), NBX_OK);
    // Exactly one load, with no failures, shows that opening the camera sent the image only once.
    EXPECT_EQ(cam->FpgaLoads(), 1);
    EXPECT_EQ(cam->FpgaLoadFailures(), 0);
    EXPECT_EQ(cam->FpgaBytesReceived(), 451998u);  // the type-106 image for sensor 14
    EXPECT_EQ(cam->FpgaVersion(), 0x1300);
    EXPECT_EQ(NBXCloseCamera(info.CameraID), NBX_OK);
}

}  // namespace
