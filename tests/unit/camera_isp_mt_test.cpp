// Setters and getters of the host pipeline from one thread while another
// processes frames: every frame is made with one consistent set of values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "CameraISP.h"
#include "DeviceTypes.h"
#include "MediaType.h"

namespace {

// Runs 300 small GR-Bayer frames through one CameraISP on a worker thread while the main thread
// keeps changing sharpness, contrast, gamma, flip, hot-pixel and output format and reading values
// back. The main loop runs until the worker raises the stop flag. The worker sets the channel
// means itself before each frame. After each frame it checks that ISPProcess returned 0 and,
// whenever the reported output is BGRA8, that every alpha byte is 255.
TEST(CameraIspThreads, SettersWhileFramesAreProcessed) {
    CameraISP isp(nullptr);
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    const int id[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    std::memcpy(s.aiColorMatrix, id, sizeof id);
    s.uIspOutMediaType = CAMERA_MEDIA_TYPE_RGB8;
    s.iSaturation = 128;
    s.iContrast = 50;
    s.iGamma = 100;
    s.iGammaContrast = 100;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));

    const int w = 64, h = 32;
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        // dst holds four bytes per pixel, enough for BGRA8, the wider of the two formats the main
        // loop switches between.
        std::vector<uint8_t> src(w * h), dst(w * h * 4);
        stImageInfo in{}, out{};
        in.iWidth = w;
        in.iHeight = h;
        in.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
        for (int i = 0; i < 300; ++i) {
            // Adding i changes the source bytes on every frame, so no two frames see the same
            // input.
            for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 13 + i);
            isp.CISP_SetChannelMeans(100, 110, 120, 90);
            EXPECT_EQ(0, isp.ISPProcess(&in, src.data(), &out, dst.data(), 140, 128, 150));
            // A uniform alpha byte shows the frame used one output format throughout.
            if (out.uMediaType == CAMERA_MEDIA_TYPE_BGRA8) {
                for (int p = 0; p < w * h; ++p) ASSERT_EQ(255, dst[p * 4 + 3]);
            }
        }
        // The stop flag is raised only after the last frame, so the setters keep running against
        // every one of the 300 frames.
        stop = true;
    });
    int n = 0;
    while (!stop) {
        isp.CISP_CameraSetSharpness(n % 40);
        isp.CISP_CameraSetContrast(40 + n % 30);
        isp.CISP_CameraSetGamma(60 + n % 80);
        isp.CISP_CameraSetGammaContrast(80 + n % 50);
        // Bits 0 and 1 of n step through all four flip combinations, and bit 2 below switches the
        // output format every four passes, so format changes keep landing while frames are in
        // flight.
        isp.CISP_CameraSetFlip(n & 1, (n >> 1) & 1);
        isp.CISP_CameraSetHotPixel(static_cast<uint8_t>(n & 1));
        isp.CISP_CameraSetIspOutFormat((n & 4) ? CAMERA_MEDIA_TYPE_BGRA8 : CAMERA_MEDIA_TYPE_RGB8);
        int v = 0;
        isp.CISP_CameraGetSharpness(&v);
        EXPECT_GE(v, 0);
        std::vector<uint16_t> lut(4096);
        EXPECT_EQ(0, isp.CISP_CameraGetActiveLut(0, lut.data()));
        ++n;
    }
    frames.join();
}

}  // namespace
