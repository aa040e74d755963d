// Camera control against a recording fake device: initialisation and stream
// order, the settings that reopen the stream, capture, resolutions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraControl.h"
#include "CameraParameterBuilder.h"
#include "ClockedCamera.h"
#include "MediaType.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ClockedCamera;
using nbxtest::DeviceCall;
using nbxtest::StreamingFakeDevice;

namespace {

using Calls = std::vector<DeviceCall>;

// All 32 bits set: the sensor mask that Initialize receives by default and that SensorMaskAlways
// sets again. Held as int64_t, it stays 4294967295 where it is compared with recorded call
// arguments; it does not wrap to -1 as a narrowing to int would.
constexpr int64_t kAllChannels = 0xFFFFFFFF;

// The device calls of opening a stream with the default settings of the fake
// camera: 640x480 preset 1, frame speed 2 (the kind of a known FPGA), Bayer
// GR8, packet size 9000; two output pins (pin 0 trigger output, pin 1
// level), continuous mode.
Calls OpenStreamCalls(int reopen, bool capturing = false, int trigger = 0)
{
    // Order matters here. Tests compare the whole sequence through ToString, so any reordering of
    // the camera's set-up calls makes them fail. The reopen flag appears twice, as OpenStream's
    // argument and as Initialize's last argument: 0 on the first open, 1 when a setter reopens.
    Calls calls = {
        {"OpenStream", {reopen}},
        {"Initialize", {1, 640, 480, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0, 9000, kAllChannels, reopen}},
        {"SetDeviceWdr", {1, 0}},
        {"SetOutputMode", {0, 255}},
        {"SetOutputType", {0, 0}},
        {"SetOutputDelay", {0, 0}},
        {"SetOutputPolarity", {0, 1}},
        {"SetOutputDuration", {0, 1000}},
        {"SetOutputMode", {0, 0}},
        {"SetOutputMode", {1, 255}},
        {"SetOutputLevel", {1, 0}},
        {"SetOutputMode", {1, 1}},
        {"SetExposure", {10000}},
        {"SetGain", {0}},
        {"SetBlackLevel", {0}},
    };
    // Only trigger mode 2 adds its parameter calls after SetTriggerMode. Every other mode sends
    // the mode value alone.
    if (trigger == 2) {
        calls.push_back({"SetTriggerMode", {2}});
        calls.push_back({"SetFramesPerTrigger", {1}});  // the dispatcher tells the sensor first
        calls.push_back({"SetTriggerFrameCount", {1}});
        calls.push_back({"SetTriggerDelay", {0}});
        calls.push_back({"SetTriggerInputParam", {0, 50000}});
        calls.push_back({"SetTriggerSignalType", {0, 1}});
    } else {
        calls.push_back({"SetTriggerMode", {trigger}});
    }
    // The stream always starts. Capture is then turned back on with Img_Enable if it was running
    // before the reopen; otherwise it is stopped explicitly.
    calls.push_back({"StartStream", {}});
    calls.push_back(capturing ? DeviceCall{"Img_Enable", {}} : DeviceCall{"StopCapture", {}});
    return calls;
}

// The prefix of every reopen: disable, stop, then close the stream with argument 1. The initial
// teardown in InvalidPropertyConfigurationAnswersEepromNotWritten closes with 0 instead.
const Calls kCloseForReopen = {{"Img_Disable", {}}, {"StopStream", {}}, {"CloseStream", {1}}};

// a is taken by value, so the caller's list stays untouched and the joined copy is returned.
Calls Concat(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every test gets a fresh fake device with serial SN-CC-1 and an emptied syslog capture. The
// camera is only built by Init, so a test can arrange the device before initialisation.
class CameraControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-1");
        nbxtest::ClearSyslog();
    }
    // Resetting here runs the camera's uninit inside the test. Its device calls and syslog lines
    // are therefore made while dev is still held.
    void TearDown() override { cam.reset(); }

    // Opens the device as enumeration does, then initialises a camera on it.
    int Init(int nameMode = -1, int team = -1)
    {
        // This open stands in for the one enumeration makes. ClearLog drops it from the log, so
        // the Open that expected sequences begin with comes from CameraInit attaching, which
        // raises OpenCount from 1 to 2.
        dev->Open(0);
        dev->ClearLog();
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        return cam->CameraInit(dev, nameMode, team);
    }

    nbxtest::TempWorkDir workDir;
    std::shared_ptr<StreamingFakeDevice> dev;
    std::unique_ptr<ClockedCamera> cam;
};

TEST_F(CameraControlTest, InitAttachesAndOpensTheStreamInOrder)
{
    ASSERT_EQ(Init(), 0);
    const Calls expected = Concat({{"Open", {0}}}, OpenStreamCalls(0));
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()), nbxtest::ToString(expected));
    EXPECT_TRUE(nbxtest::SyslogCount("CameraInit finish:") == 1);
    // Two opens: enumeration's and the camera's own attach.
    EXPECT_EQ(dev->OpenCount(), 2);

    // Destroying the camera closes the stream and detaches, leaving only enumeration's open.
    cam.reset();
    // Close: stream closed, device detached (the enumeration's open remains).
    EXPECT_EQ(dev->OpenCount(), 1);
    EXPECT_TRUE(nbxtest::SyslogCount("CameraUninit finish") == 1);
}

TEST_F(CameraControlTest, InvalidPropertyConfigurationAnswersEepromNotWritten)
{
    // With iValid cleared, init answers -51, logs the EEPROM warning twice, and undoes what it had
    // opened.
    dev->storage.property.iValid = 0;
    EXPECT_EQ(Init(), -51);
    EXPECT_EQ(nbxtest::SyslogCount("Please Write EEprom!!!!"), 2);
    const Calls calls = dev->Calls();
    // Only the last four calls are checked. Teardown runs disable, stop, close stream with 0 (not
    // the reopen 1), then close device, in that order.
    ASSERT_GE(calls.size(), 4u);
    const Calls tail(calls.end() - 4, calls.end());
    const Calls expectedTail = {{"Img_Disable", {}}, {"StopStream", {}}, {"CloseStream", {0}}, {"Close", {}}};
    EXPECT_EQ(nbxtest::ToString(tail), nbxtest::ToString(expectedTail));
    // After the failed init the camera refuses capture with -1, and the device is back to
    // enumeration's single open.
    EXPECT_EQ(cam->CameraStartCapture(), -1);
    EXPECT_EQ(dev->OpenCount(), 1);
}

TEST_F(CameraControlTest, InitFailuresDetachAndAnswerTheirCode)
{
    struct Case {
        const char* name;
        std::function<void(StreamingFakeDevice&)> arrange;
        int expected;
    };
    // A failed attach answers -52. FailAt(2, -13) fails the second logged call, OpenStream after
    // the attaching Open, and that code comes back unchanged. A sensor configuration failure
    // answers -1 whatever its own code.
    const Case cases[] = {
        {"attach", [](StreamingFakeDevice& d) { d.openFails = -13; }, -52},
        {"stream", [](StreamingFakeDevice& d) { d.FailAt(2, -13); }, -13},
        {"sensor limits", [](StreamingFakeDevice& d) { d.sensorCfgResult = -57; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own device so that the arranged failure, the log and OpenCount start
        // fresh. It is opened once, as enumeration would.
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-FAIL");
        dev->Open(0);
        dev->ClearLog();
        c.arrange(*dev);
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        EXPECT_EQ(cam->CameraInit(dev, -1, -1), c.expected);
        // Whatever the failure point, init must give back its own open.
        EXPECT_EQ(dev->OpenCount(), 1) << "device left attached";
        cam.reset();
    }
}

TEST_F(CameraControlTest, UnofferedSensorMediaTypeFallsBackToTheDefault)
{
    // With this list the stream opens with BAYGR12, the list's first entry, rather than the BAYGR8
    // of the default sequence. The getter reports the same value.
    dev->sensorCap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8};
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(dev->LastParam().uMediaType, CAMERA_MEDIA_TYPE_BAYGR12);
    uint32_t mediaType = 0;
    cam->CameraGetMediaType(&mediaType);
    EXPECT_EQ(mediaType, CAMERA_MEDIA_TYPE_BAYGR12);
}

// set returns the setter's code, result is the code expected, and reopens says whether the stream
// must be closed and reopened.
struct ReopenCase {
    const char* name;
    std::function<int(CameraControl&)> set;
    int result;
    bool reopens;
};

TEST_F(CameraControlTest, StreamSettersReopenOnlyOnChange)
{
    // Baselines are the fake's defaults: frame speed 2, packet 9000, trigger 0, BAYGR8, buffer
    // mode 0, preset 1. Re-setting a stored value makes no call, and 9003 rounds to the stored
    // 9000. The sensor mask and a preset index reopen even when unchanged. Refusals answer -6, or
    // -4 for a media type the sensor does not list.
    const ReopenCase cases[] = {
        {"FrameSpeedSame", [](CameraControl& c) { return c.CameraSetFrameSpeed(2); }, 0, false},
        {"FrameSpeedNew", [](CameraControl& c) { return c.CameraSetFrameSpeed(0); }, 0, true},
        {"FrameSpeedNotOffered", [](CameraControl& c) { return c.CameraSetFrameSpeed(3); }, -6, false},
        {"FrameSpeedNegative", [](CameraControl& c) { return c.CameraSetFrameSpeed(-1); }, -6, false},
        {"PacketSizeRoundsToSame", [](CameraControl& c) { return c.CameraSetPacketSize(9003); }, 0, false},
        {"PacketSizeNew", [](CameraControl& c) { return c.CameraSetPacketSize(1502); }, 0, true},
        {"TriggerModeSame", [](CameraControl& c) { return c.CameraSetTriggerMode(0); }, 0, false},
        {"TriggerModeNotOffered", [](CameraControl& c) { return c.CameraSetTriggerMode(3); }, -6, false},
        {"MediaTypeNew", [](CameraControl& c) { return c.CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR12); }, 0, true},
        {"MediaTypeNotOffered", [](CameraControl& c) { return c.CameraSetMediaType(CAMERA_MEDIA_TYPE_MONO8); }, -4,
         false},
        {"BufferModeSame", [](CameraControl& c) { return c.CameraSetBufferMode(0); }, 0, false},
        {"BufferModeNew", [](CameraControl& c) { return c.CameraSetBufferMode(1); }, 0, true},
        {"SensorMaskZero", [](CameraControl& c) { return c.CameraSetSensorOption(0, 0); }, -6, false},
        {"SensorMaskAlways", [](CameraControl& c) { return c.CameraSetSensorOption(0, kAllChannels); }, 0, true},
        {"ResolutionSameIndexAlways", [](CameraControl& c) { return c.CameraSetResolution(1); }, 0, true},
        {"ResolutionNotOffered", [](CameraControl& c) { return c.CameraSetResolution(2); }, -6, false},
        {"CustomWithoutRegion", [](CameraControl& c) { return c.CameraSetResolution(255); }, -6, false},
    };
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.name);
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-REOPEN");
        ASSERT_EQ(Init(), 0);
        // The log is cleared after Init, so only the setter's own calls remain.
        dev->ClearLog();
        EXPECT_EQ(c.set(*cam), c.result);
        const Calls calls = dev->Calls();
        // A reopen is checked by its first four calls: the close prefix, then OpenStream with
        // reopen 1. The full replay is checked in ReopenReplaysStoredSettingsWithTheNewValue.
        if (c.reopens) {
            ASSERT_GE(calls.size(), 5u);
            EXPECT_EQ(nbxtest::ToString(Calls(calls.begin(), calls.begin() + 3)), nbxtest::ToString(kCloseForReopen));
            EXPECT_EQ(nbxtest::ToString(Calls(calls.begin() + 3, calls.begin() + 4)),
                      nbxtest::ToString(Calls{{"OpenStream", {1}}}));
        } else {
            // A setter that does not reopen must make no device call at all, not even a partial
            // close.
            EXPECT_TRUE(calls.empty()) << nbxtest::ToString(calls);
        }
        cam.reset();
    }
}

TEST_F(CameraControlTest, ReopenReplaysStoredSettingsWithTheNewValue)
{
    ASSERT_EQ(Init(), 0);
    dev->ClearLog();
    // Trigger mode 2 is stored and replayed on every later reopen, which is why the next expected
    // sequence is built with trigger 2.
    ASSERT_EQ(cam->CameraSetTriggerMode(2), 0);
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()), nbxtest::ToString(Concat(kCloseForReopen, OpenStreamCalls(1, false, 2))));
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetTriggerMode  2"), 1);

    // Capture is started here so that the next reopen has to bring it back.
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    dev->ClearLog();
    ASSERT_EQ(cam->CameraSetFrameSpeed(0), 0);
    // Capture resumes after the reopen.
    Calls expected = Concat(kCloseForReopen, OpenStreamCalls(1, true, 2));
    // Index 4 is Initialize: the three close calls come first, then OpenStream at 3. In its
    // arguments {1, 640, 480, 2, ...}, slot 3 is the frame speed, so 2 becomes the new 0.
    expected[4].args[3] = 0;  // frame speed
    // Because capture was running, the reopen ends with Img_Enable followed by StartCapture.
    expected.push_back({"StartCapture", {}});
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()), nbxtest::ToString(expected));
}

// A stream-changing setter whose reopen fails (a lost camera, a device that
// refuses the new value) answers the failure and keeps the setting it had:
// the getter and the stream reopened afterwards show the old value.
TEST_F(CameraControlTest, FailedReopenLeavesTheSettingAsItWas)
{
    // A 320x240 custom region at (8, 4) with index 255. It differs from the 640x480 preset the
    // camera opens with, so setting it would reopen the stream.
    ResolutionDesc custom = {};
    custom.iIndex = 255;
    custom.iRoiX = 8;
    custom.iRoiY = 4;
    custom.iRoiWidth = custom.iOutWidth = 320;
    custom.iRoiHeight = custom.iOutHeight = 240;
    struct Case {
        const char* name;
        std::function<int(CameraControl&)> set;
        std::function<int64_t(CameraControl&)> get;
        std::function<int64_t(const CameraInitParam&)> opened;
    };
    // Adapts a CameraControl getter that writes through an int* into a case getter. The value
    // starts at -1, so a getter that writes nothing shows up as a mismatch.
    auto getInt = [](int (CameraControl::*get)(int*)) {
        return [get](CameraControl& c) {
            int v = -1;
            (c.*get)(&v);
            return static_cast<int64_t>(v);
        };
    };
    // Resolution cases are compared by output width, both from the getter and from the opened
    // parameters.
    auto width = [](CameraControl& c) {
        ResolutionDesc r = {};
        c.CameraGetCurrentResolution(&r);
        return static_cast<int64_t>(r.iOutWidth);
    };
    // Each case pairs a setter whose value differs from the default, a getter, and the field of
    // the last CameraInitParam the device was opened with.
    const Case cases[] = {
        {"frame speed", [](CameraControl& c) { return c.CameraSetFrameSpeed(0); },
         getInt(&CameraControl::CameraGetFrameSpeed), [](const CameraInitParam& p) { return int64_t{p.iFrameSpeed}; }},
        {"packet size", [](CameraControl& c) { return c.CameraSetPacketSize(1500); },
         getInt(&CameraControl::CameraGetPacketSize), [](const CameraInitParam& p) { return int64_t{p.iPacketSize}; }},
        {"buffer mode", [](CameraControl& c) { return c.CameraSetBufferMode(1); },
         getInt(&CameraControl::CameraGetBufferMode), [](const CameraInitParam& p) { return int64_t{p.iBufferMode}; }},
        {"media type", [](CameraControl& c) { return c.CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR12); },
         [](CameraControl& c) {
             uint32_t m = 0;
             c.CameraGetMediaType(&m);
             return static_cast<int64_t>(m);
         },
         [](const CameraInitParam& p) { return int64_t{p.uMediaType}; }},
        {"sensor mask", [](CameraControl& c) { return c.CameraSetSensorOption(0, 1); },
         [](CameraControl& c) {
             uint32_t m = 0;
             c.CameraGetSensorOption(0, &m);
             return static_cast<int64_t>(m);
         },
         [](const CameraInitParam& p) { return int64_t{p.uSensorMask}; }},
        {"preset index", [](CameraControl& c) { return c.CameraSetResolution(4); }, width,
         [](const CameraInitParam& p) { return int64_t{p.sResolution.iOutWidth}; }},
        {"custom region", [&](CameraControl& c) { return c.CameraSetResolution(&custom); }, width,
         [](const CameraInitParam& p) { return int64_t{p.sResolution.iOutWidth}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-ROLLBACK");
        ASSERT_EQ(Init(), 0);
        // Baseline check: before the change, the getter and the opened stream agree.
        const int64_t before = c.get(*cam);
        ASSERT_EQ(c.opened(dev->LastParam()), before);
        dev->ClearLog();
        // After ClearLog the fourth call is the reopen's OpenStream with the new value. The stream
        // is already closed when it fails, so the camera must open again with the old value; that
        // is why OpenStream appears twice.
        dev->FailAt(4, -13);  // Img_Disable, StopStream, CloseStream, then the reopen
        EXPECT_NE(c.set(*cam), 0);
        EXPECT_EQ(c.get(*cam), before);
        // The stream runs again, with the old value.
        EXPECT_EQ(dev->CallsNamed("OpenStream").size(), 2u);
        EXPECT_EQ(c.opened(dev->LastParam()), before);
        // c.name is a const char*, so it is turned into std::string to compare its text rather
        // than its pointer.
        if (c.name == std::string("custom region")) {
            ResolutionDesc stored = {};
            // The failed custom region leaves no record stored under 255, and the resolution mode
            // stays at preset 1.
            EXPECT_NE(cam->CameraGetResolution(255, &stored), 0);  // still none defined
            int mode = 0;
            cam->CameraGetResolutionMode(&mode);
            EXPECT_EQ(mode, 1);
        }
        cam.reset();
    }
}

// A reopen whose capture does not start again (the device took the
// stream's set-up, then refused its start) is a failed reopen too: the setter
// answers the failure and capture runs on with the old value. When not even
// the old value's capture starts, the camera is lost and comes back with it.
TEST_F(CameraControlTest, ReopenWhoseCaptureDoesNotStartFails)
{
    // The reopen with capture makes 3 close calls plus 18 open calls, 21 in all, so the resumed
    // StartCapture is call 22 after ClearLog.
    const size_t startCall = Concat(kCloseForReopen, OpenStreamCalls(1, true)).size() + 1;
    for (const bool oldValueStarts : {true, false}) {
        SCOPED_TRACE(oldValueStarts ? "the old value starts" : "nothing starts");
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-START");
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(cam->CameraStartCapture(), 0);
        dev->ClearLog();
        nbxtest::ClearSyslog();
        // FailAt fails only that one StartCapture, so restoring the old value can start capture.
        // startCaptureResult instead fails every StartCapture, including the one for the old
        // value.
        if (oldValueStarts) {
            dev->FailAt(static_cast<int>(startCall), -13);
        } else {
            dev->startCaptureResult = -13;
        }
        EXPECT_NE(cam->CameraSetFrameSpeed(0), 0);
        int speed = -1;
        // In both cases the getter keeps frame speed 2, and the last stream was opened with 2.
        EXPECT_EQ(cam->CameraGetFrameSpeed(&speed), 0);
        EXPECT_EQ(speed, 2);
        const Calls calls = dev->CountedCalls();
        ASSERT_GE(calls.size(), startCall);
        EXPECT_EQ(calls[startCall - 1].op, "StartCapture");
        EXPECT_EQ(dev->LastParam().iFrameSpeed, 2);
        EXPECT_EQ(dev->CallsNamed("OpenStream").size(), 2u);
        // The camera is marked lost only when capture with the old value cannot start either.
        EXPECT_EQ(cam->IsLost(), !oldValueStarts);
        if (oldValueStarts) {
            EXPECT_EQ(calls.back().op, "StartCapture") << nbxtest::ToString(calls);
            EXPECT_EQ(dev->PushPatternFrame(1), 0);  // the stream takes frames
        } else {
            EXPECT_EQ(nbxtest::SyslogCount("CAMERA_STATUS_DEVICE_LOST!!!!"), 1);
        }
        cam.reset();
    }
}

TEST_F(CameraControlTest, PacketSizeIsRoundedAndBounded)
{
    ASSERT_EQ(Init(), 0);
    // Out-of-range values are accepted and clamped rather than refused: below 1500, including -5,
    // gives 1500, and above 9000 gives 9000. Values inside the range are rounded down, as 4097 to
    // 4096 and 1502 to 1500.
    const int cases[][2] = {{9003, 9000}, {1502, 1500}, {1000, 1500}, {12000, 9000}, {4097, 4096}, {-5, 1500}};
    for (const auto& c : cases) {
        EXPECT_EQ(cam->CameraSetPacketSize(c[0]), 0);
        int stored = 0;
        cam->CameraGetPacketSize(&stored);
        EXPECT_EQ(stored, c[1]) << "set " << c[0];
    }
}

TEST_F(CameraControlTest, ResolutionRecords)
{
    ASSERT_EQ(Init(), 0);
    // The record's window is its output size times decimation plus one; with decimation 1, a
    // 640x480 output takes a 1280x960 window.
    auto Record = [](int index, int x, int y, int outW, int outH, uint32_t dec = 0) {
        ResolutionDesc r = {};
        r.iIndex = index;
        r.iRoiX = x;
        r.iRoiY = y;
        r.iOutWidth = outW;
        r.iOutHeight = outH;
        r.uDecimation = dec;
        r.iRoiWidth = outW * static_cast<int>(dec + 1);
        r.iRoiHeight = outH * static_cast<int>(dec + 1);
        return r;
    };
    struct Case {
        const char* name;
        ResolutionDesc record;
        int result;
    };
    // A window of 700 does not equal output 640 times 1, so the record is inconsistent.
    ResolutionDesc badWindow = Record(255, 0, 0, 640, 480);
    badWindow.iRoiWidth = 700;
    // Bounds come from the sensor's 1920 maximum width. 1300 + 640 = 1940 overruns it; decimated,
    // 1000 + 1280 = 2280 does too. Each case must answer -6 before any device call.
    const Case rejected[] = {
        {"decimation not offered", Record(255, 0, 0, 480, 360, 2), -6},
        {"window not output x decimation", badWindow, -6},
        {"wider than the sensor", Record(255, 0, 0, 2048, 480), -6},
        {"narrower than the sensor", Record(255, 0, 0, 32, 480), -6},
        {"window past the right edge", Record(255, 1300, 0, 640, 480), -6},
        {"decimated window past the edge", Record(255, 1000, 0, 640, 480, 1), -6},
        {"negative origin", Record(255, -2, 0, 640, 480), -6},
    };
    for (const Case& c : rejected) {
        dev->ClearLog();
        EXPECT_EQ(cam->CameraSetResolution(&c.record), c.result) << c.name;
        EXPECT_TRUE(dev->Calls().empty()) << c.name;
    }
    // The cast picks the record overload over the index one; a null record answers -6.
    EXPECT_EQ(cam->CameraSetResolution(static_cast<const ResolutionDesc*>(nullptr)), -6);

    // A new custom region reopens the stream with it.
    dev->ClearLog();
    // The window is set to the rounded size by hand. What must be rounded is the output size,
    // 643x481.
    ResolutionDesc custom = Record(255, 0, 0, 643, 481);  // rounded to 640 x 480
    custom.iRoiWidth = 640;
    custom.iRoiHeight = 480;
    ASSERT_EQ(cam->CameraSetResolution(&custom), 0);
    // One CloseStream means exactly one reopen.
    EXPECT_EQ(dev->CallsNamed("CloseStream").size(), 1u);
    CameraInitParam opened = dev->LastParam();
    EXPECT_EQ(opened.sResolution.iIndex, 255);
    EXPECT_EQ(opened.sResolution.iOutWidth, 640);
    EXPECT_EQ(opened.sResolution.iOutHeight, 480);
    int mode = 0;
    cam->CameraGetResolutionMode(&mode);
    // After a custom region the resolution mode reads 255.
    EXPECT_EQ(mode, 255);

    // Only the origin moves: the sensor is told, the stream stays open.
    dev->ClearLog();
    // Same size, new origin: the camera only sends SetRoiOffset and keeps the stream open. The
    // stored 255 record follows the move.
    ResolutionDesc moved = Record(255, 100, 50, 640, 480);
    ASSERT_EQ(cam->CameraSetResolution(&moved), 0);
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()), nbxtest::ToString(Calls{{"SetRoiOffset", {100, 50}}}));
    ResolutionDesc stored = {};
    ASSERT_EQ(cam->CameraGetResolution(255, &stored), 0);
    EXPECT_EQ(stored.iRoiX, 100);

    // A record of a preset's size opens the preset's own record.
    dev->ClearLog();
    // Index 4 with its preset's size opens the preset's own record, description included, rather
    // than a copy of the one passed in.
    ResolutionDesc preset = Record(4, 0, 0, 1280, 720);
    ASSERT_EQ(cam->CameraSetResolution(&preset), 0);
    opened = dev->LastParam();
    EXPECT_EQ(opened.sResolution.iIndex, 4);
    EXPECT_STREQ(opened.sResolution.szDescription, "1280X720");
    // A preset index with another size becomes custom.
    ResolutionDesc notPreset = Record(4, 0, 0, 320, 240);
    ASSERT_EQ(cam->CameraSetResolution(&notPreset), 0);
    EXPECT_EQ(dev->LastParam().sResolution.iIndex, 255);
    EXPECT_EQ(dev->LastParam().sResolution.iOutWidth, 320);
}

TEST_F(CameraControlTest, CaptureStartsOnceAndStops)
{
    ASSERT_EQ(Init(), 0);
    dev->ClearLog();
    EXPECT_EQ(cam->CameraStartCapture(), 0);
    // The second start makes no calls. The first restarts the stream before StartCapture and
    // Img_Enable.
    EXPECT_EQ(cam->CameraStartCapture(), 0);
    // The device drops what it read out while capture was stopped.
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()),
              nbxtest::ToString(
                  Calls{{"StopStream", {}}, {"StartStream", {}}, {"StartCapture", {}}, {"Img_Enable", {}}}));
    dev->ClearLog();
    EXPECT_EQ(cam->CameraStopCapture(), 0);
    // Stopping twice sends StopCapture only once.
    EXPECT_EQ(cam->CameraStopCapture(), 0);
    EXPECT_EQ(nbxtest::ToString(dev->CountedCalls()), nbxtest::ToString(Calls{{"StopCapture", {}}}));
}

TEST_F(CameraControlTest, OperationsBeforeInitAnswerNotInitialised)
{
    // The camera is built without CameraInit. Setters and capture answer -5; frame and statistics
    // reads are only required to fail.
    cam = std::make_unique<ClockedCamera>(GetCameraMgr());
    EXPECT_EQ(cam->CameraStartCapture(), -5);
    EXPECT_EQ(cam->CameraStopCapture(), -5);
    EXPECT_EQ(cam->CameraSetFrameSpeed(1), -5);
    EXPECT_EQ(cam->CameraSetTriggerMode(1), -5);
    EXPECT_EQ(cam->CameraSetPacketSize(1500), -5);
    EXPECT_EQ(cam->CameraSetResolution(1), -5);
    tDevCapability cap;
    EXPECT_EQ(cam->CameraGetCapability(&cap), -5);
    CFrameBufferShared frame;
    EXPECT_NE(cam->CameraGetFrame(frame, 0), 0);
    tBucketCounters counters;
    EXPECT_NE(cam->CameraGetStatistics(&counters), 0);
}

TEST_F(CameraControlTest, FpgaTypeChoosesHostOrInDeviceProcessing)
{
    struct Case {
        int fpgaType;
        bool inDevice;
    };
    // The table fixes which of these FPGA types bring the in-device white-balance and gamma calls
    // during init.
    const Case cases[] = {{9, false}, {106, false}, {109, true}, {200, true}, {204, true}, {205, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fpgaType);
        dev = std::make_shared<StreamingFakeDevice>("SN-CC-FPGA");
        dev->fpgaType = c.fpgaType;
        ASSERT_EQ(Init(), 0);
        // The in-device white balance and pipeline program the camera when they start.
        EXPECT_EQ(!dev->CallsNamed("SetFpgaWbGains").empty(), c.inDevice);
        EXPECT_EQ(!dev->CallsNamed("SetFpgaGammaTable").empty(), c.inDevice);
        cam.reset();
    }
}

// Builds a record from a sensor window, with output equal to the window divided by decimation plus
// one. For example, 1280x960 with decimation 1 gives 640x480. The index is left at 0.
ResolutionDesc Window(int x, int y, int roiW, int roiH, uint32_t dec = 0)
{
    ResolutionDesc r = {};
    r.iRoiX = x;
    r.iRoiY = y;
    r.iRoiWidth = roiW;
    r.iRoiHeight = roiH;
    r.uDecimation = dec;
    r.iOutWidth = roiW / static_cast<int>(dec + 1);
    r.iOutHeight = roiH / static_cast<int>(dec + 1);
    return r;
}

TEST(MeasureWindow, MapsIntoTheCurrentResolution)
{
    struct Case {
        const char* name;
        std::vector<int32_t> window;
        ResolutionDesc ref;
        int mirrorH;
        ResolutionDesc cur;
        std::vector<int> expected;
    };
    // The window is given in the reference record's output coordinates, and MapWindow turns it
    // into the current record's output coordinates. With preset1 at origin (640, 300), window (10,
    // 20) sits at (650, 320) on the sensor, which is the answer for a current window at the
    // origin.
    const ResolutionDesc preset1 = Window(640, 300, 640, 480);
    const Case cases[] = {
        {"same resolution", {10, 20, 100, 50}, preset1, 0, preset1, {10, 20, 100, 50}},
        {"larger window", {10, 20, 100, 50}, preset1, 0, Window(0, 0, 1280, 720), {650, 320, 100, 50}},
        // 1920 - 640 - 10 - 100 = 1170 on the sensor, 530 into the window.
        {"mirrored reference", {10, 20, 100, 50}, preset1, 1, preset1, {530, 20, 100, 50}},
        {"decimated reference", {10, 20, 100, 50}, Window(0, 0, 1280, 960, 1), 0, Window(0, 0, 1920, 1080),
         {20, 40, 200, 100}},
        {"decimated current", {100, 60, 200, 100}, Window(0, 0, 1920, 1080), 0, Window(0, 0, 1280, 960, 1),
         {50, 30, 100, 50}},
        {"cut on the left", {10, 10, 100, 100}, Window(0, 0, 1920, 1080), 0, Window(50, 0, 640, 480),
         {0, 10, 60, 100}},
        {"wholly left of it", {0, 0, 10, 10}, Window(0, 0, 1920, 1080), 0, Window(100, 0, 640, 480),
         {0, 0, 540, 10}},
        {"no width", {10, 10, 0, 10}, preset1, 0, preset1, {0, 0, 0, 0}},
    };
    // Only the maximum sensor width and height are set; the mirrored case uses the 1920 width.
    SensorResolutionRange range = {};
    range.iWidthMax = 1920;
    range.iHeightMax = 1080;
    for (const Case& c : cases) {
        tWindowRef ref = {};
        ref.sResolution = c.ref;
        ref.iMirrorH = c.mirrorH;
        // Outputs are prefilled with -1, so a slot MapWindow never writes fails the comparison.
        int out[4] = {-1, -1, -1, -1};
        CameraControl::MapWindow(c.window.data(), ref, c.cur, range, out);
        EXPECT_EQ(std::vector<int>(out, out + 4), c.expected) << c.name;
    }
}

TEST_F(CameraControlTest, ReopenSendsStoredMeasureWindowsMapped)
{
    // A saved set with an exposure window taken in the 640x480 preset.
    tCameraParamBlock block = {};
    CameraParameterBuilder::DefaultParameters(&block);
    block.uDeviceId = 0x1234;
    block.sSettings.iResolutionIndex = 1;
    block.sSettings.iFrameSpeed = 2;
    // The exposure window (10, 20, 100, 50) was stored while preset 1, with origin (640, 300), was
    // open.
    const int32_t window[4] = {10, 20, 100, 50};
    std::memcpy(block.sSettings.aiAeWindow, window, sizeof(window));
    block.sAeWindowRef.sResolution = Window(640, 300, 640, 480);
    auto luts = std::make_unique<tLutTables>();
    CameraParameterBuilder builder;
    // Writes the saved parameter set that Init then finds and applies.
    ASSERT_EQ(builder.CreateCfgFile("./Kivra-C1_Cfg_SAVE.bin", &block, luts.get()), 0);

    ASSERT_EQ(Init(), 0);
    // The move to 1280x720 at the origin reopens the stream. The stored window is mapped to (650,
    // 320), as in MapWindow's larger-window case, and sent to the exposure control.
    ASSERT_EQ(cam->CameraSetResolution(4), 0);  // 1280x720 at the origin
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] mExposure.CE_CameraSetAeWindow  left:650,top:320,width:100,height:50\n"));
    // Only an exposure window was stored, so no white-balance window is set.
    EXPECT_EQ(nbxtest::SyslogCount("mWb.CWB_CameraSetWbWindow"), 0) << "no white-balance window set";
}

TEST_F(CameraControlTest, IdentityAndVersions)
{
    ASSERT_EQ(Init(), 0);
    char text[32];
    // The buffer is filled with 'x' so that STREQ also proves the terminator is written.
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(cam->CameraReadSN(text, 0), 0);
    EXPECT_STREQ(text, "SN-CC-1");
    // A null buffer for the serial answers -6.
    EXPECT_EQ(cam->CameraReadSN(nullptr, 0), -6);
    ASSERT_EQ(cam->CameraGetConfigVersion(text), 0);
    EXPECT_STREQ(text, "V1.0.0.8");  // format code 0x1008
    uint32_t id = 0;
    ASSERT_EQ(cam->CameraGetDeviceID(&id), 0);
    EXPECT_EQ(id, 0x1234u);
    tDevCapability cap;
    ASSERT_EQ(cam->CameraGetCapability(&cap), 0);
    // The fake offers three resolutions, and its maximum width of 1920 is the bound the
    // ResolutionRecords rejections rely on.
    EXPECT_EQ(cap.vecResolutions.size(), 3u);
    EXPECT_EQ(cap.sSensorCfg.sResolutionRange.iWidthMax, 1920);
    EXPECT_EQ(cam->CameraGetCapability(nullptr), -6);
}

}  // namespace
