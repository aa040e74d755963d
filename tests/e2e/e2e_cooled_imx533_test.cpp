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
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"

namespace {

constexpr int kFrameWaitMs = 30000;
constexpr size_t kFrameBytes = 3008u * 3008u;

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

    ASSERT_EQ(NBXSetControlValue(m_id, NBX_TARGET_TEMPERATURE, 0, 0), NBX_OK);  // 0.0 C, in tenths
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_COOLER, 1, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 2000000, 0), NBX_OK);
    const long startTenths = Control(m_id, NBX_TEMPERATURE);
    EXPECT_NEAR(startTenths, 200, 5);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    std::vector<unsigned char> buf(kFrameBytes);
    // The first frames are the free run's and the read-outs of the
    // machine's start (at setting the exposure and at the start of the
    // capture); the first frame a whole exposure after its predecessor
    // starts the measured cycles.
    auto last = std::chrono::steady_clock::now();
    bool inCycle = false;
    for (int i = 0; i < 8 && !inCycle; ++i) {
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kFrameWaitMs), NBX_OK);
        const auto now = std::chrono::steady_clock::now();
        inCycle = now - last > std::chrono::milliseconds(1500);
        last = now;
    }
    ASSERT_TRUE(inCycle);
    // Host arrival times jitter with the transfer and conversion of each
    // 9 MB frame: each cycle within wide bounds, their mean within narrow ones.
    long power = 0;
    const auto first = last;
    constexpr int kCycles = 3;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kFrameWaitMs), NBX_OK);
        const auto now = std::chrono::steady_clock::now();
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        last = now;
        EXPECT_GE(ms, 1700) << "frame " << i;
        EXPECT_LE(ms, 3200) << "frame " << i;
        power = std::max(power, Control(m_id, NBX_COOLER_POWER));
    }
    const long meanMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count()) / kCycles;
    // 2000 + 100 + 15 ms and up to a 10 ms tick per wake-up; wide on the
    // upper side for loaded and sanitized runs.
    EXPECT_GE(meanMs, 2050);
    EXPECT_LE(meanMs, 2700);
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
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kFrameWaitMs), NBX_OK);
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
