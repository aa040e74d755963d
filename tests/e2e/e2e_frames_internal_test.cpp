// Frames from simulated cameras through the camera layer and the exported
// frame call: raw frames byte for byte against the camera's test pattern,
// frames above 5 MiB read in two transfers, and a change of the sensor's
// media type while capturing (the stream reopens and capture resumes).
#include <cstdint>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "MediaType.h"
#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

constexpr uint32_t kBayerGR8 = 0x01080008;
constexpr uint32_t kBayerGR16 = 0x0110002E;

// Index of the first byte that differs from the camera's pattern for
// `frameNo`, or `size` when all match.
size_t FirstPatternMismatch(const uint8_t* data, size_t size, uint64_t frameNo, uint32_t width,
                            uint32_t bytesPerSample)
{
    for (size_t k = 0; k < size; ++k) {
        if (data[k] != nbxsim::SimCamera::PatternByte(frameNo, k, width, bytesPerSample)) {
            return k;
        }
    }
    return size;
}

class FramesTest : public nbxsim::ExportedCameraTest, public ::testing::WithParamInterface<bool> {
protected:
    // Lists and opens the one camera plugged in.
    void Open()
    {
        OpenListedCamera();
        if (m_open) {
            m_handle = FindCameraObject(m_id, false)->control;
        }
    }
    // A pipeline that copies raw samples: white balance 1.0, no hot-pixel
    // screen, identity tone curve, neutral contrast, no sharpening.
    void MakePipelineNeutral(uint32_t outputMediaType)
    {
        ASSERT_EQ(m_handle->CameraSetWbMode(0), 0);
        ASSERT_EQ(m_handle->CameraSetWbGain(128, 128, 128), 0);
        ASSERT_EQ(m_handle->CameraSetHotPixel(0), 0);
        ASSERT_EQ(m_handle->CameraSetGamma(100), 0);
        ASSERT_EQ(m_handle->CameraSetGammaContrast(100), 0);
        ASSERT_EQ(m_handle->CameraSetContrast(50), 0);
        ASSERT_EQ(m_handle->CameraSetSharpness(0), 0);
        ASSERT_EQ(m_handle->CameraSetIspOutFormat(outputMediaType), 0);
    }
    // Next frame through the camera layer: its header's frame number and
    // timestamp, its image information and its raw image bytes.
    struct RawFrame {
        uint32_t frameNo = 0;
        uint64_t timestamp = 0;
        stImageInfo info{};
        std::vector<uint8_t> image;
    };
    // One long wait: only a failed wait can find the camera lost, and frames
    // made one at a time on request may be more than the loss limit apart
    // on a slow, loaded run.
    RawFrame GrabRaw()
    {
        RawFrame out;
        CFrameBufferShared frame;
        const int ret = CameraGetFrame(m_handle, &frame, kWorkTimeoutMs);
        EXPECT_EQ(ret, 0);
        if (ret != 0) {
            return out;
        }
        out.frameNo = frame->GetFrameNo();
        EXPECT_EQ(CameraGetFrameTimestamp(m_handle, frame, &out.timestamp), 0);
        const uint8_t* data = PrepareFrameImage(m_handle, frame, &out.info);
        EXPECT_NE(data, nullptr);
        if (data != nullptr) {
            out.image.assign(data, data + out.info.uBytes);
        }
        EXPECT_EQ(ReleaseFrame(m_handle, frame), 0);
        return out;
    }
    int Dropped()
    {
        int dropped = -1;
        EXPECT_EQ(NBXGetDroppedFrames(m_id, &dropped), NBX_OK);
        return dropped;
    }

    CameraHandle m_handle = nullptr;
};

TEST_P(FramesTest, RawFramesAreTheCamerasBytes)
{
    Testbed().SetScatterGather(GetParam());
    AddCamera(nbxsim::MainRoadProfile("E2E-RAW-01"));
    Open();
    MakePipelineNeutral(kBayerGR8);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    // The frame as received: header, image information, every image byte.
    const RawFrame first = GrabRaw();
    EXPECT_EQ(first.info.iWidth, 1920);
    EXPECT_EQ(first.info.iHeight, 1080);
    EXPECT_EQ(first.info.uBytes, 1920u * 1080u);
    EXPECT_EQ(first.info.uMediaType, kBayerGR8);
    ASSERT_EQ(first.image.size(), 1920u * 1080u);
    EXPECT_GE(first.frameNo, 1u);
    EXPECT_EQ(FirstPatternMismatch(first.image.data(), first.image.size(), first.frameNo, 1920, 1),
              first.image.size());
    const RawFrame second = GrabRaw();
    EXPECT_GT(second.frameNo, first.frameNo);
    EXPECT_GT(second.timestamp, first.timestamp);
    EXPECT_EQ(FirstPatternMismatch(second.image.data(), second.image.size(), second.frameNo, 1920, 1),
              second.image.size());

    // The same bytes through the exported call with raw 8-bit output. The
    // pattern's first byte is the frame number modulo 256, which is all the
    // 8-bit pattern depends on.
    std::vector<uint8_t> buf(1920 * 1080 + 64, 0xA5);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), 1920 * 1080, kWorkTimeoutMs), NBX_OK);
        EXPECT_EQ(FirstPatternMismatch(buf.data(), 1920 * 1080, buf[0], 1920, 1), 1920u * 1080u) << i;
        EXPECT_EQ(buf[1920 * 1080], 0xA5);  // nothing past the image
    }
    EXPECT_EQ(Dropped(), 0);
}

TEST_P(FramesTest, MediaTypeChangeWhileCapturingReopensAndCaptureResumes)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-RAW-16"));
    Open();
    MakePipelineNeutral(kBayerGR8);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(GrabRaw().info.uMediaType, kBayerGR8);

    // 16-bit samples: the FPGA is told twice the bytes, and the frames that
    // follow carry (x + 3y + frame) & 0xFFF as little-endian words.
    cam->SetPatternGeometry(1920, 2);
    ASSERT_EQ(CameraSetMediaType(m_handle, kBayerGR16), 0);
    EXPECT_EQ(cam->FpgaRegister(1), 0x3F);  // 4147200 = 0x3F4800
    EXPECT_EQ(cam->FpgaRegister(2), 0x4800);
    const RawFrame wide = GrabRaw();  // no new start call
    EXPECT_EQ(wide.info.uMediaType, kBayerGR16);
    EXPECT_EQ(wide.info.iWidth, 1920);
    EXPECT_EQ(wide.info.iHeight, 1080);
    ASSERT_EQ(wide.image.size(), 1920u * 1080u * 2u);
    EXPECT_EQ(FirstPatternMismatch(wide.image.data(), wide.image.size(), wide.frameNo, 1920, 2), wide.image.size());

    // Raw 16-bit output is the same words; the first word is the frame
    // number modulo 4096.
    ASSERT_EQ(m_handle->CameraSetIspOutFormat(kBayerGR16), 0);
    const size_t bytes = 1920 * 1080 * 2;
    std::vector<uint8_t> buf(bytes);
    ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes), kWorkTimeoutMs), NBX_OK);
    const uint64_t frameNo = buf[0] | (buf[1] << 8);
    EXPECT_EQ(FirstPatternMismatch(buf.data(), bytes, frameNo, 1920, 2), bytes);
    // One byte short: nothing is converted.
    EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes - 1), kWorkTimeoutMs), NBX_ERROR_FAILED);
    EXPECT_EQ(Dropped(), 0);
}

// The host-configured camera (FPGA type 106) sends its four IMX290 channels
// side by side: 7680 x 1080 bytes, above 5 MiB, so each frame is read as a
// 5 MiB transfer and a second one for the rest into the same buffer.
TEST_P(FramesTest, FramesAbove5MiBArriveInTwoTransfers)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(nbxsim::HostConfiguredProfile("E2E-CHUNK-01"));
    cam->SetPatternGeometry(7680, 1);
    Open();
    EXPECT_EQ(cam->FpgaRegister(40), 0xF);  // channel mask: all four
    EXPECT_EQ(cam->FpgaRegister(33), 0x7E);  // 8294400 = 0x7E9000
    EXPECT_EQ(cam->FpgaRegister(34), 0x9000);
    cam->SetFramePeriodUs(0);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    for (int i = 0; i < 2; ++i) {
        const uint64_t urbsBefore = Testbed().GetStats().bulkUrbs;
        cam->EmitFrames(1);
        const RawFrame frame = GrabRaw();
        EXPECT_EQ(frame.info.iWidth, 7680);
        EXPECT_EQ(frame.info.iHeight, 1080);
        ASSERT_EQ(frame.image.size(), 7680u * 1080u);
        EXPECT_EQ(frame.frameNo, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(FirstPatternMismatch(frame.image.data(), frame.image.size(), frame.frameNo, 7680, 1),
                  frame.image.size());
        if (GetParam()) {
            // One URB per transfer: the second chunk, then the next frame's first.
            EXPECT_TRUE(
                nbxsim::WaitUntil([&] { return Testbed().GetStats().bulkUrbs == urbsBefore + 2; }, kWorkTimeoutMs))
                << Testbed().GetStats().bulkUrbs - urbsBefore;
        }
    }
    EXPECT_EQ(Dropped(), 0);

    // Faults of a two-transfer frame: half a frame ends the first transfer
    // short (dropped); a zero-length transfer drops nothing; one packet too
    // many overflows the second transfer (not counted) and the rest arrives
    // as a short first transfer of its own (dropped). The frame after each
    // arrives whole: reading always restarts with a first chunk.
    struct Case {
        nbxsim::FrameFault fault;
        int droppedAfter;
        const char* what;
    };
    const Case cases[] = {
        {nbxsim::FrameFault::Short, 1, "half a frame"},
        {nbxsim::FrameFault::ZeroLength, 1, "zero-length transfer"},
        {nbxsim::FrameFault::Oversize, 2, "one packet too many, then the tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t sent = cam->FramesSent();
        cam->InjectFrameFault(c.fault, 1);
        cam->EmitFrames(1);
        ASSERT_TRUE(nbxsim::WaitUntil([&] { return cam->FramesSent() == sent + 1; }, kWorkTimeoutMs));
        EXPECT_TRUE(nbxsim::WaitUntil([&] { return Dropped() == c.droppedAfter; }, kWorkTimeoutMs)) << Dropped();
        cam->EmitFrames(1);
        const RawFrame frame = GrabRaw();
        ASSERT_EQ(frame.image.size(), 7680u * 1080u);
        EXPECT_EQ(FirstPatternMismatch(frame.image.data(), frame.image.size(), frame.frameNo, 7680, 1),
                  frame.image.size());
        EXPECT_EQ(Dropped(), c.droppedAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(ScatterGather, FramesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("WithSG") : std::string("Split16K");
                         });

}  // namespace
