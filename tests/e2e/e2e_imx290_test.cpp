// The IMX290 of the main-road camera (FPGA type 9) through the shipped
// library: for the default resolution and a sequence of regions set while
// capturing, the FPGA's frame-bytes and window registers, the sensor's mode,
// window and timing registers, the region read back, and frames of exactly
// the programmed size. Register values are worked out by hand from the
// driver's rules: full mode starts the picture at (13, 28), crop mode at
// (1, 12) with a sensor window of the output plus 8 rounded down to 4, 720p
// mode at the window origin plus (13, 14); at frame speed 2 the frame length
// becomes 2 x floor(30 x VMAX / 46).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

struct Step {
    const char* what;
    bool setRoi;  // false: the resolution of a freshly opened camera
    bool reopens;  // the stream is stopped and started again (0xB8, 0xB7)
    int x, y, width, height, bin;
    // FPGA: frame bytes (registers 1, 2), picture start x << 8 | y (12), and
    // start plus sensor window size (13, 14).
    uint16_t frameHi, frameLo, start, endX, endY;
    std::map<uint16_t, uint16_t> sensor;  // sensor registers at bus address 0x34
};

// HMAX and VMAX as the sensor sees them: 0x301C/0x301D and 0x3018/0x3019/0x301A.
std::map<uint16_t, uint16_t> Timing(uint32_t hmax, uint32_t vmax, uint16_t mode)
{
    return {{0x3007, mode},
            {0x301C, hmax & 0xFF},
            {0x301D, (hmax >> 8) & 0xFF},
            {0x3018, vmax & 0xFF},
            {0x3019, (vmax >> 8) & 0xFF},
            {0x301A, (vmax >> 16) & 0x0F}};
}

std::map<uint16_t, uint16_t> With(std::map<uint16_t, uint16_t> a, const std::map<uint16_t, uint16_t>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// Crop window registers: x 0x3040/41, width 0x3042/43, y 0x303C/3D, height 0x303E/3F.
std::map<uint16_t, uint16_t> Window(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return {{0x3040, x & 0xFF}, {0x3041, (x >> 8) & 7}, {0x3042, w & 0xFF}, {0x3043, (w >> 8) & 7},
            {0x303C, y & 0xFF}, {0x303D, (y >> 8) & 7}, {0x303E, h & 0xFF}, {0x303F, (h >> 8) & 7}};
}

class Imx290Test : public nbxsim::ExportedCameraTest {};

TEST_F(Imx290Test, FramesHaveTheGeometryTheDriverProgrammed)
{
    // Full mode: 1920 x 1080 = 0x1FA400 bytes; HMAX 4400, VMAX 1125 -> 1466.
    const auto full = Timing(4400, 1466, 0x00);
    // Crop 640 x 480 at (100, 50): window 648 x 488; HMAX max(1856, 2000),
    // VMAX max(543, 563) -> 734; 307200 = 0x4B000 bytes.
    const auto crop = With(Timing(2000, 734, 0x40), Window(100, 50, 648, 488));
    const Step steps[] = {
        {"fresh camera", false, false, 0, 0, 1920, 1080, 1, 0x1F, 0xA400, 0x0D1C, 13 + 1920, 28 + 1080, full},
        {"crop", true, true, 100, 50, 640, 480, 1, 0x4, 0xB000, 0x010C, 1 + 640, 12 + 480, crop},
        // Only the origin moves: the sensor window follows, nothing reopens.
        {"crop moved", true, false, 200, 150, 640, 480, 1, 0x4, 0xB000, 0x010C, 1 + 640, 12 + 480,
         With(Timing(2000, 734, 0x40), Window(200, 150, 648, 488))},
        // 720p read-out: HMAX 6600, VMAX 750 -> 978; 921600 = 0xE1000 bytes;
        // the picture starts at (100 + 13, 50 + 14).
        {"720p", true, true, 100, 50, 1280, 720, 1, 0xE, 0x1000, (113 << 8) | 64, 113 + 1280, 64 + 720,
         Timing(6600, 978, 0x10)},
        // Bin 2 sums on the host: the sensor reads 1920 x 1080.
        {"bin 2", true, true, 0, 0, 960, 540, 2, 0x1F, 0xA400, 0x0D1C, 13 + 1920, 28 + 1080, full},
    };

    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-IMX290-01"));
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    // A fixed exposure well inside every frame length here.
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 5000, 0), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.setRoi) {
            cam->ClearRequests();
            ASSERT_EQ(NBXSetROIFormat(m_id, s.x, s.y, s.width, s.height, s.bin), NBX_OK);
            int streamStarts = 0;
            for (const nbxsim::SimRequestRecord& r : cam->Requests()) {
                streamStarts += r.request == 0xB7;
            }
            EXPECT_EQ(streamStarts, s.reopens ? 1 : 0);
        }
        int x = -1, y = -1, width = -1, height = -1, bin = -1;
        ASSERT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
        EXPECT_EQ(std::vector<int>({x, y, width, height, bin}),
                  std::vector<int>({s.x, s.y, s.width, s.height, s.bin}));

        EXPECT_EQ(cam->FpgaRegister(1), s.frameHi);
        EXPECT_EQ(cam->FpgaRegister(2), s.frameLo);
        EXPECT_EQ(cam->FpgaRegister(12), s.start);
        EXPECT_EQ(cam->FpgaRegister(13), s.endX);
        EXPECT_EQ(cam->FpgaRegister(14), s.endY);
        for (const auto& r : s.sensor) {
            EXPECT_EQ(cam->SensorRegister(0x34, r.first), r.second) << std::hex << "register 0x" << r.first;
        }

        // Frames keep coming without a new start; one byte too few converts
        // nothing, the exact size fills the buffer and nothing after it.
        const size_t bytes = static_cast<size_t>(s.width) * s.height;
        std::vector<unsigned char> buf(bytes + 16, 0xA5);
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes - 1), kWorkTimeoutMs), NBX_ERROR_FAILED);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.end()), std::vector<unsigned char>(bytes + 16, 0xA5));
        const uint64_t sentBefore = cam->FramesSent();
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes), kWorkTimeoutMs), NBX_OK);
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes), kWorkTimeoutMs), NBX_OK);
        // The camera counts a frame once its last transfer completed, which
        // may come just after the host has it.
        const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
        while (cam->FramesSent() <= sentBefore && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(cam->FramesSent(), sentBefore);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin() + bytes, buf.end()), std::vector<unsigned char>(16, 0xA5));
        int dropped = -1;
        EXPECT_EQ(NBXGetDroppedFrames(m_id, &dropped), NBX_OK);
        EXPECT_EQ(dropped, 0);  // every frame the camera sent had the length the host expected
    }
}

}  // namespace
