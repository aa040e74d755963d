// The drivers' timers through the shipped library, on simulated cameras:
//  - the IMX585 and IMX464 stop the read-out of a software trigger on a
//    timer; a close right after a trigger leaves nothing of it behind: no
//    request reaches the camera once NBXCloseCamera returned, and once the
//    last camera closed no timer thread is left;
//  - one camera whose requests time out slows only itself: another camera's
//    long exposures (IMX294) keep their rhythm, and its capture stop and
//    start and another's software trigger (IMX585) wait for nothing of it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/ThreadCount.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using nbxtest::SettledThreadCount;
using Clock = std::chrono::steady_clock;

std::string Describe(const std::vector<nbxsim::SimRequestRecord>& requests, size_t from)
{
    std::ostringstream out;
    for (size_t i = from; i < requests.size(); ++i) {
        const nbxsim::SimRequestRecord& r = requests[i];
        char line[64];
        std::snprintf(line, sizeof(line), " %02X(%04X,%04X)", r.request, r.value, r.index);
        out << line;
    }
    return out.str();
}

// ---------------------------------------------------------------------------
// Close right after a software trigger

struct TriggerSensor {
    const char* name;
    uint32_t sensorType;
};

void PrintTo(const TriggerSensor& s, std::ostream* os)
{
    *os << s.name;
}

class CloseAfterTriggerTest : public nbxsim::ExportedCameraTest,
                              public ::testing::WithParamInterface<TriggerSensor> {};

// Software-trigger mode, one triggered frame read, another trigger, and the
// close 0 to 2 ms after it: the frame of that trigger may complete while the
// close runs, and its read-out stop must not come after the close. 200 ms
// after each close is twenty ticks of the timer service.
TEST_P(CloseAfterTriggerTest, NothingReachesTheCameraAfterCloseAndNoTimerIsLeft)
{
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(GetParam().sensorType, 109, "E2E-TRIGCLOSE-1", &profile));
    auto cam = AddCamera(profile);
    cam->SetFramePeriodUs(0);  // frames only on a trigger
    // The library's own threads, which stay once a camera was open: after an
    // open and a close in continuous mode, which needs no timer.
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
    const int threadsBefore = SettledThreadCount();

    constexpr int kCloses = 20;
    int late = 0;
    for (int i = 0; i < kCloses; ++i) {
        SCOPED_TRACE("close " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
        ASSERT_EQ(NBXSetCameraMode(m_id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
        int width = 0;
        int height = 0;
        int bin = 0;
        int x = 0;
        int y = 0;
        ASSERT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
        std::vector<unsigned char> buf(static_cast<size_t>(width) * static_cast<size_t>(height));
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        cam->ClearRequests();
        ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
        ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), kWorkTimeoutMs), NBX_OK);
        ASSERT_EQ(NBXSendSoftTrigger(m_id), NBX_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 * (i % 3)));
        ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
        m_open = false;
        const size_t closed = cam->Requests().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<nbxsim::SimRequestRecord> requests = cam->Requests();
        if (requests.size() != closed) {
            ++late;
            ADD_FAILURE() << requests.size() - closed << " requests after the close:" << Describe(requests, closed);
        }
    }
    EXPECT_EQ(late, 0) << "of " << kCloses << " closes";
    // The last camera closed: no timer, so no timer thread.
    EXPECT_EQ(SettledThreadCount(), threadsBefore);
}

const TriggerSensor kTriggerSensors[] = {
    {"IMX585", 58},
    {"IMX464", 56},
};
INSTANTIATE_TEST_SUITE_P(Sensors, CloseAfterTriggerTest, ::testing::ValuesIn(kTriggerSensors),
                         [](const ::testing::TestParamInfo<TriggerSensor>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// One camera whose requests time out beside two that work

constexpr uint8_t kRequestWriteFpgaReg = 0xD6;
constexpr uint16_t kRegExposureControl = 39;  // FPGA type 107: the long exposure's gate
constexpr long kStuckExposureUs = 2000000;
constexpr long kExposureUs = 1550000;
constexpr int kStuckWrites = 4;
// S's first three stuck writes close its exposure in one call of its
// machine's timer callback, which they hold for three time-outs of 2 s. A
// call of another camera that waited for that callback (one timer thread,
// or one lock, for all timers) returns only once the third write has been
// sent and has timed out; one that waits for nothing of S returns before
// the third is sent, two time-outs after the first.
constexpr int kClosingWrites = 3;

struct OpenCamera {
    std::shared_ptr<nbxsim::SimCamera> sim;
    int id = -1;
    std::vector<unsigned char> buf;
};

class StuckNeighbourTest : public nbxsim::SimCameraTest {
protected:
    void TearDown() override
    {
        for (const OpenCamera* c : {&m_stuck, &m_long, &m_triggered}) {
            if (c->id >= 0) {
                NBXCloseCamera(c->id);
            }
        }
        SimCameraTest::TearDown();
    }

    // Opens the camera with raw 8-bit output, frames only when its machine
    // reads one out or a trigger asks; a 640 x 480 region when given.
    void Open(OpenCamera* c, uint32_t sensor, uint32_t fpga, const std::string& serial, bool smallRegion)
    {
        nbxsim::SimProfile profile;
        ASSERT_TRUE(nbxsim::TableProfile(sensor, fpga, serial, &profile));
        c->sim = AddCamera(profile);
        c->sim->SetFramePeriodUs(0);
        c->id = -1;
        const int n = NBXGetNumOfConnectedCameras();
        for (int i = 0; i < n; ++i) {
            NBX_CAMERA_INFO info{};
            if (NBXGetCameraInfo(&info, i) == NBX_OK && serial == info.SerialNumber) {
                ASSERT_EQ(NBXOpenCamera(info.CameraID), NBX_OK);
                c->id = info.CameraID;
            }
        }
        ASSERT_GE(c->id, 0) << serial << " not listed";
        ASSERT_EQ(NBXSetOutputImageType(c->id, NBX_IMAGE_BAYER8), NBX_OK);
        if (smallRegion) {
            ASSERT_EQ(NBXSetROIFormat(c->id, 1000, 1000, 640, 480, 1), NBX_OK);
        }
        int x = 0, y = 0, width = 0, height = 0, bin = 0;
        ASSERT_EQ(NBXGetROIFormat(c->id, &x, &y, &width, &height, &bin), NBX_OK);
        c->buf.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    }

    // Exposure-control writes that reached S, answered or not.
    int ExposureControlRequests() const
    {
        int n = 0;
        for (const nbxsim::SimRequestRecord& r : m_stuck.sim->Requests()) {
            n += r.request == kRequestWriteFpgaReg && r.index == kRegExposureControl;
        }
        return n;
    }

    OpenCamera m_stuck;      // IMX294, 2 s exposures; its exposure-control writes time out
    OpenCamera m_long;       // IMX294, 1.55 s exposures
    OpenCamera m_triggered;  // IMX585, software trigger
};

// Camera S's exposure control stops answering: each of its next four
// writes times out after 2 s, which holds S's machine for 8 s. Meanwhile a
// software trigger of camera T, T's frame, and camera L's capture stop and
// start wait for nothing of S, and L keeps its 1.55 s rhythm after the
// start. S's machine goes on once S answers again.
TEST_F(StuckNeighbourTest, ACameraWhoseRequestsTimeOutSlowsOnlyItself)
{
    ASSERT_NO_FATAL_FAILURE(Open(&m_triggered, 58, 109, "E2E-STUCK-T", true));
    ASSERT_EQ(NBXSetCameraMode(m_triggered.id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(Open(&m_stuck, 39, 107, "E2E-STUCK-S", true));
    ASSERT_NO_FATAL_FAILURE(Open(&m_long, 39, 107, "E2E-STUCK-L", true));
    ASSERT_EQ(NBXSetControlValue(m_stuck.id, NBX_EXPOSURE, kStuckExposureUs, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(m_long.id, NBX_EXPOSURE, kExposureUs, 0), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_triggered.id), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_long.id), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_stuck.id), NBX_OK);

    // L's frames, as they come.
    std::mutex mutex;
    std::vector<Clock::time_point> frames;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<unsigned char> buf(m_long.buf.size());
        while (!stop) {
            if (NBXGetVideoData(m_long.id, buf.data(), static_cast<long>(buf.size()), 200) == NBX_OK) {
                std::lock_guard<std::mutex> lock(mutex);
                frames.push_back(Clock::now());
            }
        }
    });
    struct JoinReader {
        std::atomic<bool>& stop;
        std::thread& reader;
        ~JoinReader()
        {
            stop = true;
            reader.join();
        }
    } joinReader{stop, reader};
    auto framesSince = [&](Clock::time_point t) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Clock::time_point> since;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(since),
                     [t](Clock::time_point f) { return f >= t; });
        return since;
    };

    // S's exposure is open. The three writes that close it time out, 6 s,
    // and 0.1 s later the one that opens the next, 2 s more.
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return m_stuck.sim->FpgaRegister(kRegExposureControl) == 7; }));
    m_stuck.sim->ClearRequests();
    m_stuck.sim->InjectControlFault(kRequestWriteFpgaReg, nbxsim::ControlFault::Timeout, kStuckWrites,
                                    kRegExposureControl);
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return ExposureControlRequests() > 0; }));
    const Clock::time_point stuck = Clock::now();
    auto beforeThirdWrite = [&](const char* what) {
        EXPECT_LT(ExposureControlRequests(), kClosingWrites) << what << ": waited for S's stuck callback";
    };

    // T: a trigger, and its frame.
    ASSERT_EQ(NBXSendSoftTrigger(m_triggered.id), NBX_OK);
    beforeThirdWrite("T's soft trigger");
    ASSERT_EQ(NBXGetVideoData(m_triggered.id, m_triggered.buf.data(), static_cast<long>(m_triggered.buf.size()),
                              kWorkTimeoutMs),
              NBX_OK);
    beforeThirdWrite("T's frame");

    // L's capture stop and start.
    ASSERT_EQ(NBXStopVideoCapture(m_long.id), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_long.id), NBX_OK);
    beforeThirdWrite("L's stop and start");
    const Clock::time_point started = Clock::now();

    // L's rhythm from its start until S's callback returned (S's fourth
    // write is sent 0.1 s later): a frame at least, and no gap, from the
    // start to the first frame, between frames, nor from the last to then,
    // as long as two of the three time-outs that held S's callback. One
    // that waited for the callback would span all three.
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return ExposureControlRequests() > kClosingWrites; }));
    const Clock::time_point released = Clock::now();
    {
        auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        const int64_t limitMs = ms(released - stuck) * 2 / kClosingWrites;
        std::vector<Clock::time_point> seen = framesSince(started);
        seen.erase(std::find_if(seen.begin(), seen.end(), [&](Clock::time_point f) { return f > released; }),
                   seen.end());
        EXPECT_FALSE(seen.empty()) << "no frame of L while S was stuck";
        seen.insert(seen.begin(), started);
        seen.push_back(released);
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_LT(ms(seen[i] - seen[i - 1]), limitMs)
                << "L's gap " << i << (i == 1 ? " (from the start)" : i + 1 == seen.size() ? " (to S's release)" : "");
        }
    }

    // S's machine goes on by itself once its camera answers: an exposure
    // opens again.
    EXPECT_TRUE(nbxsim::WaitUntil([&] {
        const std::vector<std::pair<uint16_t, uint16_t>> writes = m_stuck.sim->FpgaWrites();
        return std::find(writes.begin(), writes.end(), std::make_pair(kRegExposureControl, uint16_t{7})) !=
               writes.end();
    }));
    const std::vector<std::pair<uint16_t, uint16_t>> writes = m_stuck.sim->FpgaWrites();
    const auto answered = std::count_if(writes.begin(), writes.end(), [](const std::pair<uint16_t, uint16_t>& w) {
        return w.first == kRegExposureControl;
    });
    EXPECT_EQ(ExposureControlRequests() - answered, kStuckWrites);
}

}  // namespace
