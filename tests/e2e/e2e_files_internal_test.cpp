// Snapshots and recording from a simulated camera through the camera layer:
// a snapshot at its own resolution from a stopped camera, written raw, a
// snapshot of a stopped camera read out after the call, and a recording of
// processed frames that ffprobe and the RIFF walker read back.
#include <cstdint>
#include <string>
#include <vector>

#include "../support/AviProbe.h"
#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "MediaType.h"
#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

class FilesTest : public nbxsim::ExportedCameraTest {
protected:
    void Open()
    {
        OpenListedCamera();
        if (m_open) {
            m_handle = FindCameraObject(m_id, false)->control;
        }
    }
    // A custom window of width x height at (x, y), output unscaled.
    static ResolutionDesc Window(int x, int y, int width, int height)
    {
        ResolutionDesc r = {};
        r.iIndex = 255;
        r.iRoiX = x;
        r.iRoiY = y;
        r.iRoiWidth = r.iOutWidth = width;
        r.iRoiHeight = r.iOutHeight = height;
        return r;
    }
    CameraHandle m_handle = nullptr;
};

TEST_F(FilesTest, SnapshotAtItsOwnResolutionFromAStoppedCamera)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-SNAP-01"));
    Open();
    ASSERT_NE(m_handle, nullptr);
    ResolutionDesc snap = Window(0, 0, 640, 480);
    ASSERT_EQ(CameraSetResolutionForSnap(m_handle, &snap), 0);

    CFrameBufferShared frame;
    stImageInfo info = {};
    uint8_t* data = nullptr;
    ASSERT_EQ(CameraSnapToBuffer(m_handle, &frame, &info, &data, kWorkTimeoutMs), 0);
    ASSERT_TRUE(frame);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.iWidth, 640);
    EXPECT_EQ(info.iHeight, 480);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(info.uBytes, 640u * 480u);
    const uint64_t frameNo = frame->GetFrameNo();
    // The simulator's pattern counts rows of the width the FPGA was set up for.
    size_t mismatch = info.uBytes;
    for (size_t k = 0; k < info.uBytes; ++k) {
        if (data[k] != nbxsim::SimCamera::PatternByte(frameNo, k, 640, 1)) {
            mismatch = k;
            break;
        }
    }
    EXPECT_EQ(mismatch, info.uBytes);
    ASSERT_EQ(CameraWriteImageFile(m_handle, "snap", data, &info, 4, 0), 0);
    const std::vector<uint8_t> raw = nbxtest::ReadFileBytes("snap.raw");
    EXPECT_EQ(raw, std::vector<uint8_t>(data, data + info.uBytes));
    EXPECT_EQ(ReleaseFrame(m_handle, frame), 0);

    // Back at the camera's own resolution, capture still stopped.
    ResolutionDesc current = {};
    ASSERT_EQ(CameraGetCurrentResolution(m_handle, &current), 0);
    EXPECT_EQ(current.iOutWidth, 1920);
    EXPECT_EQ(current.iOutHeight, 1080);
    CFrameBufferShared none;
    EXPECT_NE(CameraGetFrame(m_handle, &none, 300), 0);
}

// Frames arrived unread before the stop and the camera read out more while
// stopped (the sensor runs on): none of them is the snapshot, which is a
// frame read out after the call, as the first one after a capture start.
TEST_F(FilesTest, SnapshotOfAStoppedCameraIsReadOutAfterTheCall)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-SNAP-02"));
    Open();
    ASSERT_NE(m_handle, nullptr);
    ResolutionDesc small = Window(200, 200, 640, 480);
    ASSERT_EQ(CameraSetResolution(m_handle, &small), 0);
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(CameraGetFrame(m_handle, &frame, kWorkTimeoutMs), 0);
    ASSERT_EQ(ReleaseFrame(m_handle, frame), 0);
    const uint64_t read = cam->LastFrameNumber();
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return cam->LastFrameNumber() > read + 2; }));  // unread
    ASSERT_EQ(CameraStopCapture(m_handle), 0);
    const uint64_t stopped = cam->LastFrameNumber();
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return cam->LastFrameNumber() > stopped + 2; }));  // read out while stopped

    const uint64_t last = cam->LastFrameNumber();
    stImageInfo info = {};
    uint8_t* data = nullptr;
    ASSERT_EQ(CameraSnapToBuffer(m_handle, &frame, &info, &data, kWorkTimeoutMs), 0);
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->GetFrameNo(), last) << "the snapshot was read out before the call";
    EXPECT_EQ(ReleaseFrame(m_handle, frame), 0);
}

TEST_F(FilesTest, RecordingOfProcessedFramesPlays)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-AVI-01"));
    Open();
    ASSERT_NE(m_handle, nullptr);
    ResolutionDesc small = Window(0, 0, 320, 240);
    ASSERT_EQ(CameraSetResolution(m_handle, &small), 0);
    ASSERT_EQ(CameraSetIspOutFormat(m_handle, CAMERA_MEDIA_TYPE_BGR8), 0);
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    ASSERT_EQ(CameraRecordStart(m_handle, "run.avi", 0, 0, 15), 0);
    std::vector<uint8_t> buffer(320 * 240 * 3);
    stImageInfo info = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CameraGrabImage(m_handle, buffer.data(), &info, kWorkTimeoutMs), 0);
        ASSERT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
        ASSERT_EQ(CameraRecordPushFrame(m_handle, buffer.data(), &info), 0);
    }
    // A snapshot of the last frame, as PNG.
    ASSERT_EQ(CameraWriteImageFile(m_handle, "last", buffer.data(), &info, 8, 0), 0);
    ASSERT_EQ(CameraRecordStop(m_handle), 0);
    ASSERT_EQ(CameraStopCapture(m_handle), 0);

    const std::vector<uint8_t> bytes = nbxtest::ReadFileBytes("run.avi");
    const nbxtest::AviLayout a = nbxtest::WalkAvi(bytes);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.totalFrames, 3u);
    ASSERT_EQ(a.frames.size(), 3u);
    // The last frame's top row is the chunk's last row.
    const size_t row = 320 * 3;
    const size_t lastRow = a.frames[2].offset + 8 + row * 239;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + lastRow, bytes.begin() + lastRow + row),
              std::vector<uint8_t>(buffer.begin(), buffer.begin() + row));
    ASSERT_TRUE(nbxtest::HaveFfprobe()) << "ffprobe (Debian's ffmpeg) is installed by tools/setup.sh";
    auto probe = nbxtest::FfprobeVideo("run.avi");
    EXPECT_EQ(probe["codec_name"], "rawvideo");
    EXPECT_EQ(probe["width"], "320");
    EXPECT_EQ(probe["height"], "240");
    EXPECT_EQ(probe["r_frame_rate"], "15/1");
    EXPECT_EQ(probe["nb_read_frames"], "3");
    const std::vector<uint8_t> png = nbxtest::ReadFileBytes("last.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
}

}  // namespace
