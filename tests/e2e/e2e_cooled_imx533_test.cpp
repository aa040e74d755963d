// The cooled camera (FPGA type 107, IMX533) through the shipped library: a
// 2 s exposure is run by the driver's long-exposure state machine on the
// timer service, which closes each exposure through the FPGA's exposure
// control; the simulated FPGA reads a frame out at each close. Frames come
// one cycle apart: the exposure, the 100 ms before the next opening and the
// 15 ms close, plus a tick of 10 ms at most per timer wake-up. Meanwhile the
// cooler runs toward its target and its thread ends when the camera closes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

// A small region keeps each frame's transfer and conversion short, so that
// host arrival times follow the camera's.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight;

class CooledImx533Test : public nbxsim::ExportedCameraTest {};

long Control(int id, int control)
{
    long value = 0;
    int isAuto = 0;
    EXPECT_EQ(NBXGetControlValue(id, control, &value, &isAuto), NBX_OK);
    return value;
}

TEST_F(CooledImx533Test, TwoSecondExposureFramesWhileTheCoolerRuns)
{
    auto cam = AddCamera(nbxsim::CooledProfile("E2E-IMX533-01"));
    cam->SetAmbientTemperature(20.0);
    cam->SetTemperature(20.0);
    cam->SetThermalModel(60.0, 1.0);  // quick to show
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXSetROIFormat(m_id, 1000, 1000, kWidth, kHeight, 1), NBX_OK);

    ASSERT_EQ(NBXSetControlValue(m_id, NBX_TARGET_TEMPERATURE, 0, 0), NBX_OK);  // 0.0 C, in tenths
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_COOLER, 1, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 2000000, 0), NBX_OK);
    const long startTenths = Control(m_id, NBX_TEMPERATURE);
    EXPECT_NEAR(startTenths, 200, 5);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    std::vector<unsigned char> buf(kFrameBytes);
    // Before the machine closes its first exposure come the free run's
    // frames and the read-outs of its starts (at setting the exposure and at
    // the start of the capture); a reader gets the newest. After them, the
    // first frame a whole cycle after its predecessor is the third from here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
    ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
    auto last = std::chrono::steady_clock::now();
    long power = 0;
    const auto first = last;
    constexpr int kCycles = 2;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
        const auto now = std::chrono::steady_clock::now();
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        last = now;
        EXPECT_GE(ms, 1900) << "frame " << i;
        EXPECT_LE(ms, 3200) << "frame " << i;
        power = std::max(power, Control(m_id, NBX_COOLER_POWER));
    }
    const long meanMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count()) / kCycles;
    // 2000 + 100 + 15 ms and up to a 10 ms tick per wake-up; wide on the
    // upper side for loaded and sanitized runs.
    EXPECT_GE(meanMs, 2050);
    EXPECT_LE(meanMs, 2800);
    double exposureUs = 0;
    long exposure = Control(m_id, NBX_EXPOSURE);
    exposureUs = static_cast<double>(exposure);
    EXPECT_NEAR(exposureUs, 2e6, 20);  // whole lines of 16.5 us

    // The cooler drives toward 0 C: power up, temperature down from 20 C
    // and not below the target.
    EXPECT_GT(power, 0);
    EXPECT_GT(cam->CoolerDuty(), 0.0);
    long nowTenths = startTenths;
    for (int i = 0; i < 4 && nowTenths >= startTenths - 10; ++i) {
        // Another exposure while the cooler thread (3 to 5 s a step) drives on.
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
        nowTenths = Control(m_id, NBX_TEMPERATURE);
    }
    EXPECT_LT(nowTenths, startTenths - 10);
    EXPECT_GE(nowTenths, -20);

    ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    // Its thread ended with the cooler off.
    EXPECT_EQ(cam->CoolerDuty(), 0.0);
}

}  // namespace
