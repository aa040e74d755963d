// The IMX294 (sensor type 39 on FPGA type 107) through the shipped library:
// an exposure of 1.5 s or more is run by the driver's state machine on the
// timer service, which opens and closes each exposure through sensor
// register 0x3111 and the FPGA's exposure control (register 39); the
// simulated FPGA reads a frame out at each close. The machine runs only
// while the sensor does.
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr uint16_t kRegExposureGate = 0x3111;
constexpr uint16_t kRegExposureControl = 39;

class Imx294Test : public nbxsim::ExportedCameraTest {
protected:
    // Writes of the machine's two registers since the requests were cleared.
    int GateWrites() const
    {
        int n = 0;
        for (const nbxsim::SimRequestRecord& r : m_cam->Requests()) {
            n += r.request == 0xD0 && r.index == kRegExposureGate;
        }
        return n;
    }
    int ControlWrites() const
    {
        int n = 0;
        for (const auto& w : m_cam->FpgaWrites()) {
            n += w.first == kRegExposureControl;
        }
        return n;
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
};

// A 2 s exposure set on a camera that is open but not capturing writes
// neither register (the machine would have begun 100 ms after it); the
// capture's start starts the machine, and its first close reads a frame out.
TEST_F(Imx294Test, LongExposureMachineOnlyWhileTheSensorRuns)
{
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(39, 107, "E2E-IMX294-01", &profile));
    m_cam = AddCamera(profile);
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXSetROIFormat(m_id, 1000, 1000, kWidth, kHeight, 1), NBX_OK);
    m_cam->SetFramePeriodUs(0);  // no free-running frames: only the machine's read-outs

    m_cam->ClearRequests();
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 2000000, 0), NBX_OK);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(GateWrites(), 0);
    EXPECT_EQ(ControlWrites(), 0);

    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    std::vector<unsigned char> buf(kFrameBytes);
    ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
    EXPECT_GT(GateWrites(), 0);
    EXPECT_GT(ControlWrites(), 0);

    ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
}

}  // namespace
