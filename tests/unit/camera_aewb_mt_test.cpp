// Auto exposure and white balance while the user changes settings from
// another thread: every field the frame path reads is written under the
// object's lock (ThreadSanitizer reports it otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CameraExposure.h"
#include "CameraWhiteBalance.h"
#include "MediaType.h"

namespace {

// Builds a one-byte-per-sample frame whose values run 40 to 159, varying with position so every
// statistic sees a spread; at x = 1, y = 1 the sample is 40 + 10 = 50.
std::vector<uint8_t> BayerFrame(int width, int height)
{
    std::vector<uint8_t> data(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            data[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(40 + (x * 7 + y * 3) % 120);
        }
    }
    return data;
}

}  // namespace

TEST(AeWbMt, SettersRaceTheFramePath)
{
    SensorCfg limits = {};
    limits.uAeTargetMin = 20;
    limits.uAeTargetMax = 235;
    limits.iGainMax = 24000;
    tCameraSettings s = {};
    s.iAeOn = 1;
    s.iAeTarget = 128;
    s.dAeExposureMinUs = -1.0;
    s.dAeExposureMaxUs = -1.0;
    s.iLightFrequency = 1;
    CameraExposure ae;
    ASSERT_EQ(ae.CE_Init(&limits, &s, 0), 0);
    CameraWhiteBalance wb;
    const int32_t params[WB_PARAM_COUNT] = {1, 128, 128, 128, 0, 0, 0, 0};
    const tSdkRange ranges[3] = {{0, 511}, {0, 511}, {0, 511}};
    ASSERT_EQ(wb.CWB_Init(params, ranges, 1, 1), 0);

    std::vector<uint8_t> frame = BayerFrame(64, 48);
    // Lets the user loop end the frame thread before its 3000 frames are done.
    std::atomic<bool> stop{false};

    // The camera's frame thread, in the camera control's order.
    std::thread frames([&] {
        stImageInfo info = {};
        info.iWidth = 64;
        info.iHeight = 48;
        info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
        info.dLineTimeUs = 10.0;
        uint32_t lines = 100, r = 128, g = 128, b = 128;
        int32_t gain = 0;
        for (int i = 0; i < 3000 && !stop; ++i) {
            // Exposure in microseconds is lines times the 10 us line time set above, so 100 lines
            // gives 1000 us.
            info.dExposureUs = lines * 10.0;
            info.iGain = gain;
            // The white balance gains from the previous frame go into auto exposure before it
            // measures.
            ae.CE_SetWbGain(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
            // i % 3 cycles through three statistic types. The lines and gain it returns become the
            // next frame's exposure.
            ae.CE_AutoExposure(&info, frame.data(), i % 3, &lines, &gain);
            wb.CWB_Process(frame.data(), &info, &r, &g, &b, 1);
            uint8_t m[4];
            ae.CE_GetChannelMeans(&m[0], &m[1], &m[2], &m[3]);
        }
    });

    // The user.
    for (int i = 0; i < 2000; ++i) {
        // Setter values change with i, so each call writes new state while the frame thread reads
        // it.
        ae.CE_CameraSetAeTarget(static_cast<uint16_t>(100 + i % 50));
        ae.CE_CameraSetAeWindow(i % 16, i % 8, 32, 24);
        ae.CE_CameraSetAntiFlicker(i % 2);
        ae.CE_CameraSetMainsFrequency(1 + i % 2);
        ae.CE_CameraSetFrameTime(20000.0 + i % 7);
        ae.CE_SetBlackOffset(i % 4);
        ae.CE_CameraSetAeExposureRange(-1.0, 30000.0);
        ae.CE_CameraSetAeAnalogGainRange(0, 12000 + i);
        ae.CE_CameraSetAnalogGain(i);
        // Every hundredth pass restarts the loop and switches auto exposure on at multiples of 200
        // and off in between.
        if (i % 100 == 0) {
            ae.CE_Restart();
            ae.CE_CameraSetAeState(i % 200 == 0);
        }
        uint16_t g16;
        int v1, v2;
        uint8_t bright;
        ae.CE_CameraGetAnalogGain(&g16);
        ae.CE_CameraGetAeWindow(&v1, &v2, nullptr, nullptr);
        ae.CE_GetBrightness(&bright);

        wb.CWB_CameraSetWbWindow(i % 10, i % 6, 20, 16);
        wb.CWB_CameraSetWbMode(i % 50 == 0 ? 0 : 1);
        wb.CWB_CameraSetWbOnce();
        wb.CWB_SetBlackLevel(0);
        int mode;
        wb.CWB_CameraGetWbMode(&mode);
        wb.CWB_CameraGetWbWindow(&v1, &v2, nullptr, nullptr);
    }
    // The join must come before ae, wb and frame leave scope, because the thread captures them by
    // reference.
    stop = true;
    frames.join();
}
