// Capture through the shipped library: the dropped-frame count for short,
// empty and oversize transfers, many start/stop cycles, and output-type
// changes while capturing.
#include <cstdint>
#include <string>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

// Raw 8-bit output (cheap to convert, also under the sanitizers).
constexpr long kFrameBytes = 1920L * 1080L;

class CaptureTestBase : public nbxsim::ExportedCameraTest {
protected:
    int Dropped()
    {
        int dropped = -1;
        EXPECT_EQ(NBXGetDroppedFrames(m_id, &dropped), NBX_OK);
        return dropped;
    }
    int GetFrame(int waitMs = kWorkTimeoutMs) { return NBXGetVideoData(m_id, m_buf.data(), kFrameBytes, waitMs); }

    std::vector<unsigned char> m_buf = std::vector<unsigned char>(kFrameBytes);
};

class CaptureCountersTest : public CaptureTestBase, public ::testing::WithParamInterface<bool> {};

// A frame cut short counts as dropped; a zero-length transfer does not; an
// oversize frame overflows the transfer (not counted) and the rest of it
// then arrives as a short transfer of its own (counted). Frames around the
// faulty ones arrive whole. One frame per external trigger: frames come
// exactly when asked for, and trigger mode has no time-out loss, which a
// slow, loaded run could otherwise reach between frames asked for one at
// a time.
TEST_P(CaptureCountersTest, DroppedFramesCountShortTransfersThatCarriedData)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-DROP-01"));
    cam->SetFramePeriodUs(0);  // triggered frames come at once
    OpenOnlyCamera();
    ASSERT_EQ(NBXSetCameraMode(m_id, NBX_CAPTURE_EXT_TRIGGER0), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    // Each frame is handed over completely before the next one is made (the
    // camera keeps only the newest unsent frame).
    uint64_t sent = cam->FramesSent();
    auto emit = [&](int expectedSent) {
        cam->InjectTrigger();
        sent += expectedSent;
        ASSERT_TRUE(nbxsim::WaitUntil([&] { return cam->FramesSent() == sent; }, kWorkTimeoutMs)) << cam->FramesSent();
    };

    emit(1);
    ASSERT_EQ(GetFrame(), NBX_OK);
    EXPECT_EQ(Dropped(), 0);

    struct Case {
        nbxsim::FrameFault fault;
        int droppedAfter;
        const char* what;
    };
    const Case cases[] = {
        {nbxsim::FrameFault::Short, 1, "half a frame"},
        {nbxsim::FrameFault::ZeroLength, 1, "zero-length transfer"},
        {nbxsim::FrameFault::Oversize, 2, "one packet too many, then the tail"},
        {nbxsim::FrameFault::Short, 3, "half a frame again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cam->InjectFrameFault(c.fault, 1);
        emit(1);
        EXPECT_TRUE(nbxsim::WaitUntil([&] { return Dropped() == c.droppedAfter; }, kWorkTimeoutMs)) << Dropped();
        emit(1);
        EXPECT_EQ(GetFrame(), NBX_OK);
        EXPECT_EQ(Dropped(), c.droppedAfter);
    }
    EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(Dropped(), 3);
}

// Start and stop a hundred times, each stop cancelling the transfer that
// waits for the next frame; every tenth cycle a frame comes in between. No
// frame is counted as dropped, and capture still works at the end. (Without
// scatter-gather a transfer is 127 URBs, each a round trip through the
// emulated device file: 20 cycles there.)
TEST_P(CaptureCountersTest, HundredStartStopCycles)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-CYCLE-01"));
    cam->SetFramePeriodUs(0);
    OpenOnlyCamera();
    const int cycles = GetParam() ? 100 : 20;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK) << i;
        if (i % 10 == 0) {
            cam->EmitFrames(1);
            EXPECT_EQ(GetFrame(), NBX_OK) << i;
        }
        ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK) << i;
    }
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    cam->EmitFrames(1);
    EXPECT_EQ(GetFrame(), NBX_OK);
    EXPECT_EQ(Dropped(), 0);
    EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
}

INSTANTIATE_TEST_SUITE_P(ScatterGather, CaptureCountersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("WithSG") : std::string("Split16K");
                         });

// Every output type the colour IMX290 camera offers (8-bit Bayer, 16-bit
// Bayer from its second media type, then Mono8 and BGR). Types that need the
// other sensor media type reopen the stream with the FPGA told the new frame
// size; capture goes on without a new start and each frame converts into
// exactly width x height x bytes per pixel.
class OutputTypeTest : public CaptureTestBase {};

TEST_F(OutputTypeTest, ChangesWhileCapturingReopenAndCaptureGoesOn)
{
    struct Case {
        int type;
        size_t bytesPerPixel;
        uint16_t frameHi, frameLo;  // FPGA frame bytes: 8-bit 0x1FA400, 16-bit 0x3F4800
    };
    const Case cases[] = {
        {NBX_IMAGE_BAYER16, 2, 0x3F, 0x4800},
        {NBX_IMAGE_COLOR24, 3, 0x1F, 0xA400},
        {NBX_IMAGE_MONO8, 1, 0x1F, 0xA400},
        {NBX_IMAGE_BAYER8, 1, 0x1F, 0xA400},
    };
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-OUT-01"));
    OpenOnlyCamera();
    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(m_id, &prop), NBX_OK);
    EXPECT_EQ(std::vector<int>(prop.ImageTypeList, prop.ImageTypeList + 5),
              std::vector<int>({NBX_IMAGE_BAYER8, NBX_IMAGE_BAYER16, NBX_IMAGE_MONO8, NBX_IMAGE_COLOR24, -1}));
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(GetFrame(), NBX_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(NBXSetOutputImageType(m_id, c.type), NBX_OK);
        int type = -1;
        EXPECT_EQ(NBXGetOutputImageType(m_id, &type), NBX_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(cam->FpgaRegister(1), c.frameHi);
        EXPECT_EQ(cam->FpgaRegister(2), c.frameLo);
        const size_t bytes = 1920u * 1080u * c.bytesPerPixel;
        std::vector<unsigned char> buf(bytes + 16, 0xA5);
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes - 1), kWorkTimeoutMs), NBX_ERROR_FAILED);
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes), kWorkTimeoutMs), NBX_OK);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin() + bytes, buf.end()), std::vector<unsigned char>(16, 0xA5));
    }
    EXPECT_EQ(Dropped(), 0);
}

// The host-configured camera sends its four sensors side by side: the
// region and the property report the frame's columns, so a buffer sized from
// them takes every frame, and a region set in frame columns comes back. A
// frame wider than the maximum is refused; the bottom-right corner is taken.
class FourSensorTest : public nbxsim::ExportedCameraTest {};

TEST_F(FourSensorTest, ReportedWidthIsTheFramesWidth)
{
    AddCamera(nbxsim::HostConfiguredProfile("E2E-QUAD-01"));
    OpenOnlyCamera();
    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(m_id, &prop), NBX_OK);
    EXPECT_EQ(prop.WidthMax, 4 * 1920);
    EXPECT_EQ(prop.HeightMax, 1080);
    EXPECT_EQ(NBXSetROIFormat(m_id, 0, 0, 4 * 1920 + 4, 480, 1), NBX_ERROR_FAILED);

    struct Region {
        int x, y, width, height;
    };
    for (const Region r : {Region{0, 0, 0, 0}, Region{0, 0, 2560, 720}, Region{7040, 600, 640, 480}}) {
        SCOPED_TRACE(r.x + r.width);
        if (r.width != 0) {
            ASSERT_EQ(NBXSetROIFormat(m_id, r.x, r.y, r.width, r.height, 1), NBX_OK);
        }
        int x = -1, y = -1, width = 0, height = 0, bin = 0;
        ASSERT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
        if (r.width != 0) {
            EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({r.x, r.y, r.width, r.height}));
        } else {
            EXPECT_EQ(width, 4 * 1920);
            EXPECT_EQ(height, 1080);
        }
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        std::vector<unsigned char> buf(static_cast<size_t>(width) * height);  // raw 8-bit
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), kWorkTimeoutMs), NBX_OK);
        ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    }
}

}  // namespace
