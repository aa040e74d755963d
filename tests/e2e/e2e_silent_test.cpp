// A camera that stops answering, through the shipped library: every control
// request times out (2 s each) and no frame comes. A read that declares it
// lost, a close and a process exit each wait on it for one time-out at most,
// not for every request of the close; nothing reaches it once its close
// returned, and it opens again when it answers again. A camera that answers
// gets every request of its close, even after an earlier time-out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/SilentCameras.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using nbxtest::MsSince;
using Clock = std::chrono::steady_clock;

using nbxtest::kAfterClose;
using nbxtest::kControlTimeOutMs;
using nbxtest::kLostLine;
using nbxtest::kSilentSlackMs;

constexpr int kReadWaitMs = 1000;
constexpr int64_t kReadLimitMs = kReadWaitMs + kControlTimeOutMs + kSilentSlackMs;
constexpr int64_t kCloseLimitMs = kControlTimeOutMs + kSilentSlackMs;

struct SilentCamera {
    const char* name;
    uint32_t sensor;
    uint32_t fpga;
    long exposureUs;   // 0: as it opens
    bool softTrigger;  // frames on a software trigger; the loss is found by the reachability check
};

void PrintTo(const SilentCamera& c, std::ostream* os)
{
    *os << c.name;
}

const SilentCamera kImx294LongExposure = {"IMX294LongExposure", 39, 107, 1550000, false};
const SilentCamera kImx290 = {"IMX290", 14, 9, 0, false};
const SilentCamera kImx290SoftTrigger = {"IMX290SoftTrigger", 14, 9, 0, true};

std::string CameraName(const ::testing::TestParamInfo<SilentCamera>& info)
{
    return info.param.name;
}

class CameraFixture : public nbxsim::ExportedCameraTest {
protected:
    int Read(int waitMs) { return NBXGetVideoData(m_id, m_buf.data(), static_cast<long>(m_buf.size()), waitMs); }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
    std::vector<unsigned char> m_buf;
};

class SilentCameraTest : public CameraFixture, public ::testing::WithParamInterface<SilentCamera> {
protected:
    // Opens the camera with raw 8-bit output and a small region, starts
    // capturing and reads one frame.
    void OpenAndCapture()
    {
        const SilentCamera& c = GetParam();
        nbxsim::SimProfile profile;
        ASSERT_TRUE(nbxsim::TableProfile(c.sensor, c.fpga, "E2E-SILENT-1", &profile));
        m_cam = AddCamera(profile);
        ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
        ASSERT_EQ(NBXSetROIFormat(m_id, 0, 0, 640, 480, 1), NBX_OK);
        if (c.exposureUs != 0) {
            ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, c.exposureUs, 0), NBX_OK);
        }
        if (c.softTrigger) {
            ASSERT_EQ(NBXSetCameraMode(m_id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
        }
        m_buf.resize(640 * 480);
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        if (c.softTrigger) {
            ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
        }
        ASSERT_EQ(Read(kWorkTimeoutMs), NBX_OK);
    }
};

// ---------------------------------------------------------------------------
// A read that declares the camera lost

class SilentReadTest : public SilentCameraTest {};

// Reads of 1 s run until one declares the camera lost (5 s without a frame
// in continuous mode; the first failed reachability check in trigger mode).
// That read closes the stream as well, within its wait and one time-out.
TEST_P(SilentReadTest, TheReadThatDeclaresTheLossReturnsWithinItsWaitAndOneTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndCapture());
    nbxtest::ClearSyslog();
    m_cam->SetSilent(true);
    const Clock::time_point silent = Clock::now();
    int reads = 0;
    while (nbxtest::SyslogCount(kLostLine) == 0 && MsSince(silent) < kWorkTimeoutMs) {
        const Clock::time_point t0 = Clock::now();
        const int ret = Read(kReadWaitMs);
        const int64_t ms = MsSince(t0);
        ++reads;
        // A frame received before the camera went silent may still come.
        EXPECT_TRUE(ret == NBX_OK || ret == NBX_ERROR_WAIT_EXPIRED) << "read " << reads << ": " << ret;
        EXPECT_LE(ms, kReadLimitMs) << "read " << reads
                                    << (nbxtest::SyslogCount(kLostLine) != 0 ? ", which declared the loss" : "");
    }
    EXPECT_EQ(nbxtest::SyslogCount(kLostLine), 1);
}

INSTANTIATE_TEST_SUITE_P(Cameras, SilentReadTest, ::testing::Values(kImx294LongExposure, kImx290, kImx290SoftTrigger),
                         CameraName);

// ---------------------------------------------------------------------------
// Close and process exit

// 1.5 s after the camera went silent (no reader, so not lost), the close
// returns within one time-out, and nothing reaches the camera afterwards.
// The camera answers again: the id opens and captures as before.
TEST_P(SilentCameraTest, CloseReturnsWithinOneTimeOutAndTheCameraOpensAgainWhenItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndCapture());
    m_cam->SetSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    EXPECT_LE(MsSince(t0), kCloseLimitMs);
    const size_t closed = m_cam->Requests().size();
    std::this_thread::sleep_for(kAfterClose);
    EXPECT_EQ(m_cam->Requests().size(), closed) << "requests after the close";

    m_cam->SetSilent(false);
    ASSERT_EQ(NBXOpenCamera(m_id), NBX_OK);
    m_open = true;
    if (GetParam().softTrigger) {
        ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
    }
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    EXPECT_EQ(Read(kWorkTimeoutMs), NBX_OK);
}

// Where the child of a death test writes when it calls exit: its parent
// takes the time from there to the child's end.
std::string ExitStampPath(pid_t parent)
{
    return (std::filesystem::temp_directory_path() / ("nbx-silent-exit-" + std::to_string(parent))).string();
}

int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A process ends 1.5 s after its open camera went silent: the exit
// handlers close the device within one time-out.
TEST_P(SilentCameraTest, ProcessExitEndsWithinOneTimeOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string stamp = ExitStampPath(getpid());
    std::remove(stamp.c_str());
    EXPECT_EXIT(
        {
            OpenAndCapture();
            if (HasFatalFailure()) {
                std::_Exit(10);
            }
            m_cam->SetSilent(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            std::ofstream(ExitStampPath(getppid())) << SteadyNowNs();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const int64_t end = SteadyNowNs();
    int64_t called = 0;
    std::ifstream(stamp) >> called;
    std::remove(stamp.c_str());
    ASSERT_NE(called, 0) << "the child did not reach its exit";
    EXPECT_LE((end - called) / 1000000, kCloseLimitMs) << "ms from exit() to the end of the process";
}

INSTANTIATE_TEST_SUITE_P(Cameras, SilentCameraTest, ::testing::Values(kImx294LongExposure, kImx290), CameraName);

// ---------------------------------------------------------------------------
// A camera that answers

// One request timed out while the camera captured; it answers again. Its
// close then sends every request, as a camera's close always did: the
// sensor's standby (0x3000 := 1, 0x3002 := 1), the stream stop (0xB8) and,
// on FPGA type 9, the register 15 reset (0x3200), in that order.
class AnsweringCameraTest : public CameraFixture {};

TEST_F(AnsweringCameraTest, AnEarlierTimeOutSkipsNothingOfTheClose)
{
    constexpr uint8_t kWriteSensorReg = 0xD0;
    struct Request {
        uint8_t request;
        uint16_t value;
        uint16_t index;
        const char* what;
    };
    const Request kClose[] = {
        {kWriteSensorReg, 0x01, 0x3000, "sensor standby"},
        {kWriteSensorReg, 0x01, 0x3002, "sensor standby, second register"},
        {0xB8, 0, 0, "stream stop"},
        {0xD6, 0x3200, 15, "register 15 reset"},
    };
    m_cam = AddCamera(nbxsim::MainRoadProfile("E2E-SILENT-2"));
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    m_buf.resize(1920 * 1080);
    ASSERT_EQ(Read(kWorkTimeoutMs), NBX_OK);
    m_cam->InjectControlFault(kWriteSensorReg, nbxsim::ControlFault::Timeout);
    long gain = 0;
    int isAuto = 0;
    ASSERT_EQ(NBXGetControlValue(m_id, NBX_GAIN, &gain, &isAuto), NBX_OK);
    NBXSetControlValue(m_id, NBX_GAIN, gain + 100, 0);  // its sensor write times out
    ASSERT_EQ(Read(kWorkTimeoutMs), NBX_OK);

    m_cam->ClearRequests();
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    const std::vector<nbxsim::SimRequestRecord> requests = m_cam->Requests();
    auto next = requests.begin();
    for (const Request& expected : kClose) {
        next = std::find_if(next, requests.end(), [&](const nbxsim::SimRequestRecord& r) {
            return r.request == expected.request && r.value == expected.value && r.index == expected.index;
        });
        ASSERT_NE(next, requests.end()) << expected.what << ": not sent, or out of order";
    }
}

}  // namespace
