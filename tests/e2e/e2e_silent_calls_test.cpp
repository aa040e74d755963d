// Calls on cameras that stop answering, through the shipped library. A
// camera that did not answer one control request will not answer the next:
// once one request of a call timed out (2 s), the rest of the call does not
// wait on the camera again. So every call returns within its own wait and
// one time-out; a close held up by another thread's call on the camera
// within two; an open in which a request timed out fails and leaves nothing
// open; nothing reaches a camera once its close returned, the keep-alive
// service's probes included. A camera that answers again is asked again,
// however calls overlap.
//
// Each line "figure: <call> <camera> <ms> ms" is a measured time for the
// closing notes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimFixture.h"
#include "../support/SilentCameras.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kAfterClose;
using nbxtest::kControlTimeOutMs;
using nbxtest::kLostLine;
using nbxtest::kSilentSlackMs;
using nbxtest::kWorkTimeoutMs;
using nbxtest::MsSince;
using Clock = std::chrono::steady_clock;
using Model = nbxtest::SilentModel;

constexpr int64_t kCallLimitMs = kControlTimeOutMs + kSilentSlackMs;
constexpr int64_t kHeldCloseLimitMs = 2 * kControlTimeOutMs + kSilentSlackMs;
constexpr int kReadWaitMs = 1000;
// The camera went silent this long before the call.
constexpr auto kSilentBefore = std::chrono::milliseconds(100);
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint8_t kStartStream = 0xB7;
constexpr uint8_t kStopStream = 0xB8;
constexpr uint8_t kDeviceType = 0xB9;
constexpr uint8_t kWriteSensorReg = 0xD0;
constexpr Model kImx290 = nbxtest::kSilentImx290;
constexpr Model kImx294 = nbxtest::kSilentImx294;
constexpr Model kOv7725 = nbxtest::kSilentOv7725;

void Figure(const char* call, const char* camera, int64_t ms)
{
    std::printf("figure: %s %s %lld ms\n", call, camera, static_cast<long long>(ms));
}

// Requests that reached the camera since `before`, but the device-type
// request: with that the keep-alive service begins to look for a camera
// that a call found lost (a device of its own, no request of the call).
size_t CallRequests(const nbxsim::SimCamera& cam, size_t before)
{
    const std::vector<nbxsim::SimRequestRecord> requests = cam.Requests();
    return static_cast<size_t>(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                             [](const nbxsim::SimRequestRecord& r) { return r.request != kDeviceType; }));
}

// Simulated cameras plugged in and opened through the exported functions;
// closed at the end of the test unless the test closed them.
class SilentFixture : public nbxsim::SimCameraTest {
protected:
    struct Camera {
        Model model;
        std::shared_ptr<nbxsim::SimCamera> sim;
        int id = 0;
        bool open = false;
    };

    // Plugs each model in and finds its camera id.
    void Plug(const std::vector<Model>& models)
    {
        for (size_t i = 0; i < models.size(); ++i) {
            nbxsim::SimProfile profile;
            const std::string serial = "E2E-SILENT-C" + std::to_string(i);
            ASSERT_TRUE(nbxsim::TableProfile(models[i].sensor, models[i].fpga, serial.c_str(), &profile));
            m_cams.push_back(Camera{models[i], AddCamera(profile)});
        }
        ASSERT_EQ(NBXGetNumOfConnectedCameras(), static_cast<int>(models.size()));
        for (size_t index = 0; index < models.size(); ++index) {
            NBX_CAMERA_INFO info{};
            ASSERT_EQ(NBXGetCameraInfo(&info, static_cast<int>(index)), NBX_OK);
            const std::string serial = info.SerialNumber;
            ASSERT_EQ(serial.rfind("E2E-SILENT-C", 0), 0u) << serial;
            m_cams.at(std::stoul(serial.substr(12))).id = info.CameraID;
        }
    }

    // Opens the camera with raw 8-bit output and a 640 x 480 region, in
    // software-trigger mode when asked.
    void Open(Camera& c, bool softTrigger)
    {
        ASSERT_EQ(NBXOpenCamera(c.id), NBX_OK);
        c.open = true;
        ASSERT_EQ(NBXSetOutputImageType(c.id, NBX_IMAGE_BAYER8), NBX_OK);
        ASSERT_EQ(NBXSetROIFormat(c.id, 0, 0, kWidth, kHeight, 1), NBX_OK);
        if (softTrigger) {
            ASSERT_EQ(NBXSetCameraMode(c.id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
        }
    }

    // Open, capturing, one frame read.
    void OpenCapturing(Camera& c, bool softTrigger)
    {
        ASSERT_NO_FATAL_FAILURE(Open(c, softTrigger));
        ASSERT_EQ(NBXStartVideoCapture(c.id), NBX_OK);
        if (softTrigger) {
            ASSERT_EQ(NBXSendSoftTrigger(c.id), NBX_OK);
        }
        ASSERT_EQ(Read(c, kWorkTimeoutMs), NBX_OK);
    }

    int Read(const Camera& c, int waitMs)
    {
        std::vector<unsigned char> buffer(kWidth * kHeight * 2);
        return NBXGetVideoData(c.id, buffer.data(), static_cast<long>(buffer.size()), waitMs);
    }

    void Close(Camera& c)
    {
        c.open = false;
        ASSERT_EQ(NBXCloseCamera(c.id), NBX_OK);
    }

    // No request reaches the camera for a while after its close returned.
    static void ExpectNothingAfterClose(const Camera& c, size_t requestsAtClose)
    {
        std::this_thread::sleep_for(kAfterClose);
        EXPECT_EQ(c.sim->Requests().size(), requestsAtClose) << c.model.name << ": requests after the close";
    }

    // Runs `work` for each camera at once, each on a thread of its own.
    void ForEachCamera(const std::function<void(Camera&)>& work)
    {
        std::vector<std::thread> threads;
        for (Camera& c : m_cams) {
            threads.emplace_back([&work, &c] { work(c); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }

    void TearDown() override
    {
        ForEachCamera([](Camera& c) {
            if (c.open) {
                NBXCloseCamera(c.id);
            }
        });
        SimCameraTest::TearDown();
    }

    std::vector<Camera> m_cams;
};

// ---------------------------------------------------------------------------
// One call on a camera that went silent 100 ms before

struct SilentCall {
    const char* name;
    bool softTrigger;  // the camera captures in software-trigger mode
    bool stopped;      // capture stopped while the camera still answered
    int (*call)(int id);
};

void PrintTo(const SilentCall& c, std::ostream* os)
{
    *os << c.name;
}

// Setters that reopen the stream, a plain setter, start, trigger. (A stop
// sends the camera nothing.)
const SilentCall kCalls[] = {
    {"Resolution", false, false, [](int id) { return NBXSetROIFormat(id, 0, 0, kWidth / 2, kHeight / 2, 1); }},
    {"Binning", false, false, [](int id) { return NBXSetROIFormat(id, 0, 0, kWidth / 2, kHeight / 2, 2); }},
    {"OutputType", false, false, [](int id) { return NBXSetOutputImageType(id, NBX_IMAGE_BAYER16); }},
    {"SoftTriggerMode", false, false, [](int id) { return NBXSetCameraMode(id, NBX_CAPTURE_SOFT_TRIGGER); }},
    {"Exposure", false, false, [](int id) { return NBXSetControlValue(id, NBX_EXPOSURE, 20000, 0); }},
    {"Start", false, true, [](int id) { return NBXStartVideoCapture(id); }},
    {"SoftTrigger", true, false, [](int id) { return NBXSendSoftTrigger(id); }},
};

class SilentCallTest : public SilentFixture, public ::testing::WithParamInterface<SilentCall> {};

// The three cameras run the call at once, each on its own thread: it
// returns within one time-out, and only its first request reached the
// camera (the one that timed out).
TEST_P(SilentCallTest, ReturnsWithinOneTimeOutAndAsksTheCameraOnce)
{
    const SilentCall& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Plug({kImx290, kImx294, kOv7725}));
    ForEachCamera([&](Camera& c) {
        OpenCapturing(c, row.softTrigger);
        if (row.stopped) {
            EXPECT_EQ(NBXStopVideoCapture(c.id), NBX_OK);
        }
    });
    ASSERT_FALSE(HasFailure());
    struct Result {
        int64_t ms;
        int code;
        size_t requests;
    };
    std::vector<std::future<Result>> results;
    for (Camera& c : m_cams) {
        results.push_back(std::async(std::launch::async, [&c, &row] {
            c.sim->SetSilent(true);
            std::this_thread::sleep_for(kSilentBefore);
            const size_t before = c.sim->Requests().size();
            const Clock::time_point t0 = Clock::now();
            const int code = row.call(c.id);
            const int64_t ms = MsSince(t0);
            return Result{ms, code, CallRequests(*c.sim, before)};
        }));
    }
    for (size_t i = 0; i < m_cams.size(); ++i) {
        const Result r = results[i].get();
        const char* camera = m_cams[i].model.name;
        Figure(row.name, camera, r.ms);
        EXPECT_LE(r.ms, kCallLimitMs) << camera << " answered " << r.code;
        EXPECT_LE(r.requests, 1u) << camera << ": requests that reached the camera during the call";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentCallTest, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<SilentCall>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A close that waits for another thread's call on the silent camera

struct HeldClose {
    const char* name;
    Model model;
    bool softTrigger;
    int (*call)(int id);
};

void PrintTo(const HeldClose& c, std::ostream* os)
{
    *os << c.name;
}

const HeldClose kHeldCloses[] = {
    {"TriggerIMX290", kImx290, true, [](int id) { return NBXSendSoftTrigger(id); }},
    {"TriggerOV7725", kOv7725, true, [](int id) { return NBXSendSoftTrigger(id); }},
    {"SetterIMX290", kImx290, false, [](int id) { return NBXSetROIFormat(id, 0, 0, kWidth / 2, kHeight / 2, 1); }},
    {"SetterIMX294", kImx294, false, [](int id) { return NBXSetROIFormat(id, 0, 0, kWidth / 2, kHeight / 2, 1); }},
};

class HeldCloseTest : public SilentFixture, public ::testing::WithParamInterface<HeldClose> {};

// The other call is inside its first request when the close begins: the
// close returns within two time-outs, the call within one, and nothing
// reaches the camera after the close.
TEST_P(HeldCloseTest, ReturnsWithinTwoTimeOutsAndNothingReachesTheCameraAfterIt)
{
    const HeldClose& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Plug({row.model}));
    Camera& c = m_cams[0];
    ASSERT_NO_FATAL_FAILURE(OpenCapturing(c, row.softTrigger));
    c.sim->SetSilent(true);
    std::this_thread::sleep_for(kSilentBefore);
    const size_t before = c.sim->Requests().size();
    const Clock::time_point t0 = Clock::now();
    std::future<int64_t> call = std::async(std::launch::async, [&] {
        row.call(c.id);
        return MsSince(t0);
    });
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return c.sim->Requests().size() > before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point closing = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Close(c));
    const int64_t closeMs = MsSince(closing);
    const size_t atClose = c.sim->Requests().size();
    const int64_t callMs = call.get();
    Figure("CloseHeldUpBy", row.name, closeMs);
    EXPECT_LE(closeMs, kHeldCloseLimitMs);
    EXPECT_LE(callMs, kCallLimitMs) << "the call that held the close up";
    ExpectNothingAfterClose(c, atClose);
}

INSTANTIATE_TEST_SUITE_P(Cameras, HeldCloseTest, ::testing::ValuesIn(kHeldCloses),
                         [](const ::testing::TestParamInfo<HeldClose>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Loss, open, a camera that answers again

class LossAndOpenTest : public SilentFixture, public ::testing::WithParamInterface<Model> {};

// A camera in software-trigger mode is found lost by the read after it went
// silent; the keep-alive service then looks for it among the cameras plugged
// in (another one, not open, answers). Its close returns within one
// time-out, and afterwards nothing reaches the camera, the keep-alive
// service's probes included.
TEST_P(LossAndOpenTest, AfterTheCloseOfALostCameraNothingReachesIt)
{
    ASSERT_NO_FATAL_FAILURE(Plug({GetParam(), kImx290}));
    Camera& c = m_cams[0];
    ASSERT_NO_FATAL_FAILURE(OpenCapturing(c, true));
    nbxtest::ClearSyslog();
    c.sim->SetSilent(true);
    const Clock::time_point silent = Clock::now();
    while (nbxtest::SyslogCount(kLostLine) == 0 && MsSince(silent) < kWorkTimeoutMs) {
        NBXSendSoftTrigger(c.id);
        Read(c, kReadWaitMs);
    }
    ASSERT_EQ(nbxtest::SyslogCount(kLostLine), 1);
    // The keep-alive service's first pass begins.
    const Clock::time_point closing = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Close(c));
    const int64_t closeMs = MsSince(closing);
    const size_t atClose = c.sim->Requests().size();
    Figure("CloseOfALostCamera", c.model.name, closeMs);
    EXPECT_LE(closeMs, kCallLimitMs);
    ExpectNothingAfterClose(c, atClose);
}

// The camera stops answering at the open's stream start (late in the open,
// where results are not looked at): the open fails within one time-out of
// an open that answers and leaves nothing open. Once the camera answers,
// the same id opens and captures.
TEST_P(LossAndOpenTest, AnOpenInWhichARequestTimedOutFailsAndTheCameraOpensOnceItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(Plug({GetParam()}));
    Camera& c = m_cams[0];
    Clock::time_point t0 = Clock::now();
    ASSERT_EQ(NBXOpenCamera(c.id), NBX_OK);
    const int64_t answeringMs = MsSince(t0);
    ASSERT_NO_FATAL_FAILURE(Close(c));

    c.sim->SetSilentFrom(kStartStream);
    t0 = Clock::now();
    const int opened = NBXOpenCamera(c.id);
    const int64_t silentMs = MsSince(t0);
    Figure("Open", c.model.name, silentMs);
    EXPECT_EQ(opened, NBX_ERROR_BAD_INDEX);
    if (opened == NBX_OK) {
        c.open = true;
    }
    EXPECT_LE(silentMs, answeringMs + kCallLimitMs) << "an open that answered took " << answeringMs << " ms";
    EXPECT_EQ(NBXStartVideoCapture(c.id), NBX_ERROR_CAMERA_ID) << "the failed open left the camera open";

    c.sim->SetSilent(false);
    ASSERT_EQ(NBXOpenCamera(c.id), NBX_OK);
    c.open = true;
    ASSERT_EQ(NBXSetOutputImageType(c.id, NBX_IMAGE_BAYER8), NBX_OK);
    ASSERT_EQ(NBXSetROIFormat(c.id, 0, 0, kWidth, kHeight, 1), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(c.id), NBX_OK);
    EXPECT_EQ(Read(c, kWorkTimeoutMs), NBX_OK);
}

INSTANTIATE_TEST_SUITE_P(Cameras, LossAndOpenTest, ::testing::Values(kImx290, kImx294, kOv7725),
                         [](const ::testing::TestParamInfo<Model>& info) { return info.param.name; });

// One request timed out while another thread kept reading, and the reads
// go on: the camera answers again and is asked again. The next setter, while
// reads still overlap it, sends every request of its stream reopening (the
// stream stop of the close, the stream stop and start of the open) and
// succeeds, and frames of the new size come.
class AnsweringAgainTest : public SilentFixture {};

TEST_F(AnsweringAgainTest, ACameraThatAnswersAgainIsAskedAgainWhileCallsOverlap)
{
    ASSERT_NO_FATAL_FAILURE(Plug({kImx290}));
    Camera& c = m_cams[0];
    ASSERT_NO_FATAL_FAILURE(OpenCapturing(c, false));
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread reader([&] {
        while (!stop) {
            if (Read(c, 200) == NBX_OK) {
                ++frames;
            }
        }
    });
    c.sim->InjectControlFault(kWriteSensorReg, nbxsim::ControlFault::Timeout);
    long gain = 0;
    int isAuto = 0;
    ASSERT_EQ(NBXGetControlValue(c.id, NBX_GAIN, &gain, &isAuto), NBX_OK);
    const Clock::time_point t0 = Clock::now();
    NBXSetControlValue(c.id, NBX_GAIN, gain + 100, 0);  // its sensor write times out
    EXPECT_LE(MsSince(t0), kCallLimitMs);

    c.sim->ClearRequests();
    EXPECT_EQ(NBXSetROIFormat(c.id, 0, 0, kWidth / 2, kHeight / 2, 1), NBX_OK);
    const std::vector<nbxsim::SimRequestRecord> requests = c.sim->Requests();
    const uint8_t kReopen[] = {kStopStream, kStopStream, kStartStream};
    auto next = requests.begin();
    for (const uint8_t expected : kReopen) {
        next = std::find_if(next, requests.end(),
                            [&](const nbxsim::SimRequestRecord& r) { return r.request == expected; });
        ASSERT_NE(next, requests.end()) << "request " << std::hex << int{expected} << ": not sent, or out of order";
        ++next;
    }
    const int before = frames;
    EXPECT_TRUE(nbxsim::WaitUntil([&] { return frames >= before + 3; })) << "no frames after the setter";
    stop = true;
    reader.join();
}

}  // namespace
