// A snapshot of a stopped camera that stopped answering, through the camera
// layer (no exported function snaps): it returns within its wait and one
// control time-out, and only its first request reached the camera.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/SilentCameras.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kControlTimeOutMs;
using nbxtest::kSilentSlackMs;
using nbxtest::MsSince;
using Clock = std::chrono::steady_clock;
using Model = nbxtest::SilentModel;

// The snapshot's own wait; the time limit below adds one control time-out and slack to it.
constexpr int kSnapWaitMs = 1000;

class SilentSnapshotTest : public nbxsim::ExportedCameraTest, public ::testing::WithParamInterface<Model> {};

TEST_P(SilentSnapshotTest, ReturnsWithinItsWaitAndOneTimeOut)
{
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(GetParam().sensor, GetParam().fpga, "E2E-SILENT-SNAP", &profile));
    auto cam = AddCamera(profile);
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXSetROIFormat(m_id, 0, 0, 640, 480, 1), NBX_OK);
    CameraHandle handle = FindCameraObject(m_id, false)->control;
    ASSERT_NE(handle, nullptr);

    cam->SetSilent(true);
    // Counting requests only after the open and region setup keeps those earlier requests out of
    // the check on what the snapshot sent.
    const size_t before = cam->Requests().size();
    CFrameBufferShared frame;
    stImageInfo info = {};
    uint8_t* data = nullptr;
    const Clock::time_point t0 = Clock::now();
    // The camera is silent, so the snapshot must fail, and within its wait plus at most one
    // control request's time-out.
    const int ret = CameraSnapToBuffer(handle, &frame, &info, &data, kSnapWaitMs);
    const int64_t ms = MsSince(t0);
    std::printf("figure: Snapshot %s %lld ms\n", GetParam().name, static_cast<long long>(ms));
    EXPECT_NE(ret, 0);
    EXPECT_LE(ms, kSnapWaitMs + kControlTimeOutMs + kSilentSlackMs);
    // The snapshot's first request may reach the silent camera; any further request means the
    // snapshot kept talking to it after the first went unanswered.
    EXPECT_LE(cam->Requests().size() - before, 1u) << "requests that reached the camera during the snapshot";
    // A frame the snapshot handed out goes back through ReleaseFrame even though the snapshot
    // failed.
    if (frame) {
        ReleaseFrame(handle, frame);
    }
}

// Each silent model runs once, and the test is named after the model's name.
INSTANTIATE_TEST_SUITE_P(Cameras, SilentSnapshotTest,
                         ::testing::Values(nbxtest::kSilentImx290, nbxtest::kSilentImx294, nbxtest::kSilentOv7725),
                         [](const ::testing::TestParamInfo<Model>& info) { return info.param.name; });

}  // namespace
