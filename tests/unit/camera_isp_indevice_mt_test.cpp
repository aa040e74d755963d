// The in-device image pipeline while the user changes settings from another
// thread: the setters store into the fields the frame path reads under the
// object's lock (ThreadSanitizer reports it otherwise), and every frame is
// processed with one setting throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CameraISPInDevice.h"
#include "FakeDevice.h"
#include "MediaType.h"
#include "QNCamObject.h"
#include "QNDeviceMgr.h"

namespace {

class ColourDevice : public nbxtest::FakeDevice {
public:
    ColourDevice() : FakeDevice("SN-ISP-MT") {}
    int SetFpgaGammaTable(const uint32_t*) override { return Log("SetFpgaGammaTable"); }
    int SetFpgaColorMatrix(const uint16_t*) override { return Log("SetFpgaColorMatrix"); }
    int EnableFpgaColorMatrix(int on) override { return Log("EnableFpgaColorMatrix", {on}); }
    int SetFpgaHotPixel(int on, int threshold) override { return Log("SetFpgaHotPixel", {on, threshold}); }
    int SetFpgaSharpness(int on, int level) override { return Log("SetFpgaSharpness", {on, level}); }
};

}  // namespace

TEST(IspInDeviceMt, SettersRaceTheFramePath)
{
    CQNDeviceMgr mgr;
    CQNCamObject cam(&mgr);
    auto dev = std::make_shared<ColourDevice>();
    ASSERT_EQ(cam.Attach(dev), 0);
    CameraISPInDevice isp(&cam);
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    s.uIspOutMediaType = CAMERA_MEDIA_TYPE_RGB8;
    s.iSaturation = 128;
    s.iContrast = 50;
    s.iGamma = 100;
    s.iGammaContrast = 100;
    ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    ASSERT_EQ(isp.CISP_Start(), 0);

    // Planes red 200, green 100, blue 50: colour frames are (200, 100, 50)
    // everywhere, grey frames carry the raw samples.
    const int w = 32, h = 16;
    std::vector<uint8_t> frame(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool even = (y & 1) == 0, left = (x & 1) == 0;
            frame[y * w + x] = static_cast<uint8_t>(even ? (left ? 100 : 200) : (left ? 50 : 100));
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};

    std::thread frames([&] {
        std::vector<uint8_t> dst(w * h * 3);
        for (int i = 0; i < 2000 && !stop; ++i) {
            stImageInfo in = {}, out = {};
            in.iWidth = w;
            in.iHeight = h;
            in.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
            isp.CISP_SetChannelMeans(60, 100, 100, 40);
            if (isp.ISPProcess(&in, frame.data(), &out, dst.data(), 128, 128, 128) != 0) {
                ++mixed;
                continue;
            }
            // Pixel (0, 0) tells which way the frame went; all others must agree.
            const bool colour = dst[0] == 200;
            for (int p = 0; p < w * h; ++p) {
                const uint8_t r = dst[3 * p];
                const uint8_t expected = colour ? 200 : frame[p];
                if (r != expected) {
                    ++mixed;
                    break;
                }
            }
        }
    });

    for (int i = 0; i < 1000; ++i) {
        isp.CISP_CameraSetSaturation(i % 3 == 0 ? 0 : 64 + i % 128);
        isp.CISP_CameraSetMonochrome(i % 5 == 0);
        isp.CISP_CameraSetSharpness(i % 10);
        isp.CISP_CameraSetContrast(40 + i % 20);
        isp.CISP_CameraSetHotPixel(static_cast<uint8_t>(i & 1));
        if (i % 50 == 0) {
            isp.CISP_CameraSetGamma(50 + i % 100);
        }
        isp.CISP_CameraSetFlip(1, 0);
        int v;
        isp.CISP_CameraGetSaturation(&v);
    }
    stop = true;
    frames.join();
    EXPECT_EQ(mixed.load(), 0);
    cam.Detach();
}
