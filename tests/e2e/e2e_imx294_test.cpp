// The IMX294 (sensor type 39 on FPGA type 107) through the shipped library:
// an exposure of 1.5 s or more is run by the driver's state machine on the
// timer service, which opens and closes each exposure through sensor
// register 0x3111 and the FPGA's exposure control (register 39); the
// simulated FPGA reads a frame out at each close. The machine runs only
// while the sensor does, and has ended when NBXCloseCamera returns.
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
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

    // Opens the camera with a 640 x 480 region and no free-running frames:
    // only the machine's read-outs.
    void OpenImx294()
    {
        nbxsim::SimProfile profile;
        ASSERT_TRUE(nbxsim::TableProfile(39, 107, "E2E-IMX294-01", &profile));
        m_cam = AddCamera(profile);
        ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
        ASSERT_EQ(NBXSetROIFormat(m_id, 1000, 1000, kWidth, kHeight, 1), NBX_OK);
        m_cam->SetFramePeriodUs(0);
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
};

// A 2 s exposure set on a camera that is open but not capturing writes
// neither register (the machine would have begun 100 ms after it); the
// capture's start starts the machine, and its first close reads a frame out.
TEST_F(Imx294Test, LongExposureMachineOnlyWhileTheSensorRuns)
{
    ASSERT_NO_FATAL_FAILURE(OpenImx294());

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

// How the camera was left before NBXCloseCamera.
struct CloseCase {
    const char* name;
    bool expose;  // a 2 s exposure captured, the next exposure open at the close
    bool stop;    // capture stopped before the close (the sensor runs on)
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Imx294CloseTest : public Imx294Test, public ::testing::WithParamInterface<CloseCase> {};

// When the close returns the machine has written its idle sequence (the
// exposure control back to 0) and nothing reaches the camera afterwards:
// ten of the machine's 100 ms periods would see a straggler.
TEST_P(Imx294CloseTest, NothingReachesTheCameraAfterClose)
{
    const CloseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenImx294());
    if (c.expose) {
        ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 2000000, 0), NBX_OK);
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        std::vector<unsigned char> buf(kFrameBytes);
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(kFrameBytes), kWorkTimeoutMs), NBX_OK);
        const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
        while (m_cam->FpgaRegister(kRegExposureControl) != 7) {  // the next exposure open
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.stop) {
            ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
        }
    }
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    const size_t requests = m_cam->Requests().size();
    const int controlWrites = ControlWrites();
    EXPECT_EQ(m_cam->FpgaRegister(kRegExposureControl), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(m_cam->Requests().size(), requests);
    EXPECT_EQ(ControlWrites(), controlWrites);
}

const CloseCase kCloseCases[] = {
    {"Idle", false, false},
    {"WhileExposing", true, false},
    {"AfterCaptureStop", true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Imx294CloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
