// The first frame after a capture start, through the shipped library: no
// frame read out before NBXStartVideoCapture is returned after it, neither
// one that waited unread in the library nor one the camera read out while
// capture was stopped (the sensor runs on through a stop) and sends once the
// host reads again. A setting changed between the stop and the start shows
// in the first frame. In software-trigger mode, triggers whose frames were
// not read give no frame after the start.
//
// Frames are told apart by their pattern: raw 8-bit output starts with the
// low byte of the camera's frame number, and the simulated camera records
// each frame it reads out with the gain registers as they stood then.
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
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
constexpr uint16_t kRegExposureControl = 39;

class StartTestBase : public nbxsim::ExportedCameraTest {
protected:
    // Opens the camera with raw 8-bit output in a 640 x 480 region and
    // watches the registers that hold its gain.
    void Open(const nbxsim::SimProfile& profile, const std::vector<uint16_t>& gainRegs)
    {
        m_cam = AddCamera(profile);
        ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
        ASSERT_EQ(NBXSetROIFormat(m_id, 200, 200, kWidth, kHeight, 1), NBX_OK);
        m_cam->WatchSensorRegisters(gainRegs);
    }

    int GetFrame(int waitMs = kWorkTimeoutMs)
    {
        return NBXGetVideoData(m_id, m_buf.data(), static_cast<long>(m_buf.size()), waitMs);
    }

    // The number of the newest frame the camera has read out (0: none).
    uint64_t LastReadOut() const { return m_cam->LastFrameNumber(); }

    // Waits until the camera has read out a frame after frame `after`.
    void WaitForReadOutAfter(uint64_t after)
    {
        ASSERT_TRUE(nbxsim::WaitUntil([&] { return LastReadOut() > after; }, kWorkTimeoutMs));
    }

    // The record of the frame in the buffer: the newest frame read out whose
    // number ends in the buffer's first byte.
    void FindFrameInBuffer(nbxsim::SimFrameRecord* found) const
    {
        bool any = false;
        for (const nbxsim::SimFrameRecord& r : m_cam->FrameRecords()) {
            if ((r.number & 0xFF) == m_buf[0]) {
                *found = r;
                any = true;
            }
        }
        ASSERT_TRUE(any) << "no frame read out starts with " << int{m_buf[0]};
    }

    // Reads a frame and finds its record: read out after frame `after`.
    void ReadFrameReadOutAfter(uint64_t after, nbxsim::SimFrameRecord* record)
    {
        ASSERT_EQ(GetFrame(), NBX_OK);
        ASSERT_NO_FATAL_FAILURE(FindFrameInBuffer(record));
        EXPECT_GT(record->number, after) << "the frame returned was read out before the call it answers";
    }

    // Sets the gain to `gain` between a stop and a start, starts, and checks
    // the first frame returned: read out after every frame the camera had
    // read out before the start, with the new gain.
    void StartAndCheckFirstFrame(long gain)
    {
        const std::vector<uint16_t> before = m_cam->WatchedRegisters();
        ASSERT_EQ(NBXSetControlValue(m_id, NBX_GAIN, gain, 0), NBX_OK);
        const std::vector<uint16_t> gainRegs = m_cam->WatchedRegisters();
        ASSERT_NE(gainRegs, before) << "the new gain did not reach the sensor";
        const uint64_t last = LastReadOut();

        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        nbxsim::SimFrameRecord first;
        ASSERT_NO_FATAL_FAILURE(ReadFrameReadOutAfter(last, &first));
        EXPECT_EQ(first.watched, gainRegs) << "the first frame after the start has the gain of before";
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
    std::vector<unsigned char> m_buf = std::vector<unsigned char>(kFrameBytes);
};

// A free-running camera (the IMX290 at 25 frames a second): frames arrive
// unread before the stop, and the camera reads out more while capture is
// stopped.
class FreeRunStartTest : public StartTestBase {};

TEST_F(FreeRunStartTest, FirstFrameIsReadOutAfterTheStart)
{
    ASSERT_NO_FATAL_FAILURE(Open(nbxsim::MainRoadProfile("E2E-START-01"), {0x3014}));
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_GAIN, 10, 0), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(GetFrame(), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForReadOutAfter(LastReadOut() + 2));  // unread
    ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForReadOutAfter(LastReadOut() + 2));  // read out while stopped
    ASSERT_NO_FATAL_FAILURE(StartAndCheckFirstFrame(100));
}

// The IMX294 and IMX533 with a 1.55 s exposure, run by the driver's timer
// machine; the simulated FPGA reads a frame out at each close of an
// exposure, and makes no frames of its own.
struct TimedCase {
    const char* name;
    int sensorType;
    std::vector<uint16_t> gainRegs;
    bool exposureOpenAtStop;  // else: a frame unread at the stop
};

void PrintTo(const TimedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimedExposureStartTest : public StartTestBase, public ::testing::WithParamInterface<TimedCase> {};

// Stop, wait until the camera has read a frame out, change the gain, start,
// nothing read meanwhile: the first frame is one read out after the start.
// Either with a frame that arrived unread in the 2 s before the stop, or
// with the stop while an exposure was open, the frame read out after it.
TEST_P(TimedExposureStartTest, FirstFrameIsReadOutAfterTheStart)
{
    const TimedCase& c = GetParam();
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(c.sensorType, 107, "E2E-START-02", &profile));
    ASSERT_NO_FATAL_FAILURE(Open(profile, c.gainRegs));
    m_cam->SetFramePeriodUs(0);  // only the machine's read-outs
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_GAIN, 100, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_EXPOSURE, 1550000, 0), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(GetFrame(), NBX_OK);
    if (c.exposureOpenAtStop) {
        // The frame just read was the newest; the next exposure opens.
        ASSERT_TRUE(nbxsim::WaitUntil([&] { return m_cam->FpgaRegister(kRegExposureControl) == 7; }));
    } else {
        // Nothing read in the 2 s before the stop: a frame waits unread.
        const uint64_t read = LastReadOut();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_NO_FATAL_FAILURE(WaitForReadOutAfter(read));
    }
    ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForReadOutAfter(LastReadOut()));  // read out while stopped
    ASSERT_NO_FATAL_FAILURE(StartAndCheckFirstFrame(200));
}

const TimedCase kTimedCases[] = {
    {"Imx294UnreadAtStop", 39, {0x300A, 0x300B}, false},
    {"Imx294ExposureOpenAtStop", 39, {0x300A, 0x300B}, true},
    {"Imx533UnreadAtStop", 38, {0x0030, 0x0031}, false},
    {"Imx533ExposureOpenAtStop", 38, {0x0030, 0x0031}, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, TimedExposureStartTest, ::testing::ValuesIn(kTimedCases),
                         [](const ::testing::TestParamInfo<TimedCase>& info) { return info.param.name; });

// Software-trigger mode on cameras that trigger in the sensor, and on the
// OV7725 and OV5640, which have no trigger: the library runs their stream for
// one frame a trigger.
struct TriggerCase {
    const char* name;
    int sensorType;
    int fpgaType;
};

void PrintTo(const TriggerCase& c, std::ostream* os)
{
    *os << c.name;
}

class TriggerStartTest : public StartTestBase, public ::testing::WithParamInterface<TriggerCase> {};

// Two triggers whose frames are not read, a stop and a start: the start drops
// the triggers with their frames. With no trigger the camera reads nothing
// out and a read gets nothing; each trigger then gives a frame read out
// after it.
TEST_P(TriggerStartTest, TriggersNotReadGiveNoFrameAfterTheStart)
{
    const TriggerCase& c = GetParam();
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(c.sensorType, c.fpgaType, "E2E-START-03", &profile));
    m_cam = AddCamera(profile);
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int bin = 0;
    ASSERT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
    m_buf.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    ASSERT_EQ(NBXSetCameraMode(m_id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    const uint64_t beforeTriggers = LastReadOut();
    ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
    ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForReadOutAfter(beforeTriggers + 1));  // unread
    ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);

    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    const uint64_t started = LastReadOut();
    EXPECT_EQ(GetFrame(600), NBX_ERROR_WAIT_EXPIRED) << "a frame after the start with no trigger";
    EXPECT_EQ(LastReadOut(), started) << "the camera read frames out with no trigger";

    for (int trigger = 0; trigger < 3; ++trigger) {
        SCOPED_TRACE("trigger " + std::to_string(trigger));
        const uint64_t before = LastReadOut();
        ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
        nbxsim::SimFrameRecord triggered;
        ASSERT_NO_FATAL_FAILURE(ReadFrameReadOutAfter(before, &triggered));
    }
}

const TriggerCase kTriggerCases[] = {
    {"Ov7725", 18, 303},
    {"Ov5640", 15, 0},
    {"Imx290", 14, 9},
    {"Imx296", 48, 100},
    {"Ar0130", 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Cameras, TriggerStartTest, ::testing::ValuesIn(kTriggerCases),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) { return info.param.name; });

}  // namespace
