// Image settings of the camera control against a fake device whose
// exposure, gain and black level read back: clamping to the sensor's and
// the capability's ranges, answers before initialisation, measurement
// windows, output formats, the cooler.
//
// The fake camera: gain 0..48000, auto-exposure target 20..235, exposure
// 1..100000 lines of 10 us, white-balance ranges 0..511, gamma 0..1000,
// gamma contrast 0..200, saturation 0..255, contrast and sharpness 0..100;
// a 1920x1080 sensor opened at 640x480 (window at 640, 300), Bayer GR8.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "ControlsFakeDevice.h"
#include "MediaType.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ControlsFakeDevice;
using nbxtest::DeviceCall;

namespace {

using Calls = std::vector<DeviceCall>;

// Each test gets its own fake device, and a control is built only when the test calls Init, so a
// test can change the device's storage or sensor capability before initialisation.
class CameraSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new fake with serial SN-SET-1 for every test, so no setting or log carries over; the
        // camera-info test reads this serial back.
        dev = std::make_shared<ControlsFakeDevice>("SN-SET-1");
        // The syslog is cleared so that every SyslogCount below counts only lines written by the
        // current test.
        nbxtest::ClearSyslog();
    }
    // The control is released here, ahead of the members, so it goes while the fake device and the
    // working directory still exist.
    void TearDown() override { cam.reset(); }

    int Init()
    {
        dev->Open(0);
        cam = std::make_unique<CameraControl>(GetCameraMgr());
        // CameraInit's result is returned without a check, so a test can assert on a failing
        // initialisation such as the -51 below.
        const int ret = cam->CameraInit(dev, -1, -1);
        // The device log is cleared after initialisation, so Calls and CallsNamed in a test see
        // only what that test caused.
        dev->ClearLog();
        return ret;
    }

    nbxtest::TempWorkDir workDir;
    std::shared_ptr<ControlsFakeDevice> dev;
    // Stays null until Init runs; a test that never calls Init must not touch it.
    std::unique_ptr<CameraControl> cam;
};

TEST_F(CameraSettingsTest, AnswersBeforeInitialisationAndWithoutValidParameters)
{
    // Never initialised: no processing objects, nothing initialised.
    CameraControl fresh(GetCameraMgr());
    // -5 is the answer of a control that never ran CameraInit.
    EXPECT_EQ(fresh.CameraSetAeTarget(100), -5);
    EXPECT_EQ(fresh.CameraSetAnalogGain(100), -5);
    EXPECT_EQ(fresh.CameraSetExposureTime(1000.0), -5);
    EXPECT_EQ(fresh.CameraSetAeState(1), -5);
    EXPECT_EQ(fresh.CameraSetWbGain(1, 2, 3), -5);
    EXPECT_EQ(fresh.CameraSetGamma(50), -5);
    EXPECT_EQ(fresh.CameraSetMirror(0, 1), -5);
    EXPECT_EQ(fresh.CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGR8), -5);

    // Initialised without a valid property configuration.
    dev->storage.property.iValid = 0;
    // With iValid 0, CameraInit answers -51 but the control still exists, and each setter then
    // answers -1, not the -5 of a control that never initialised.
    ASSERT_EQ(Init(), -51);
    EXPECT_EQ(cam->CameraSetAeTarget(100), -1);
    EXPECT_EQ(cam->CameraSetAnalogGain(100), -1);
    EXPECT_EQ(cam->CameraSetExposureTime(1000.0), -1);
    EXPECT_EQ(cam->CameraSetSharpness(10), -1);
    EXPECT_EQ(cam->CameraSetMonochrome(1), -1);
    EXPECT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGR8), -1);
}

TEST_F(CameraSettingsTest, ExposureIsClampedToTheSensorRangeBeforeTheDriver)
{
    ASSERT_EQ(Init(), 0);
    // Exposure is clamped to one line through 100000 lines of 10 us each, 10 to 1000000 us, before
    // the driver sees it: 5.0e6 becomes 1000000, and 1.0 and -50.0 both become 10.
    struct Case {
        double request;
        int64_t sent;
    } cases[] = {
        {20000.0, 20000},
        {5.0e6, 1000000},  // 100000 lines of 10 us
        {1.0, 10},         // one line
        {-50.0, 10},
    };
    for (const Case& c : cases) {
        dev->ClearLog();
        EXPECT_EQ(cam->CameraSetExposureTime(c.request), 0) << c.request;
        // Each set makes exactly one SetExposure call, carrying the clamped value in microseconds.
        EXPECT_EQ(dev->CallsNamed("SetExposure"), Calls({{"SetExposure", {c.sent}}})) << c.request;
        double us = 0.0;
        // The getter gives back the clamped value, not the request.
        EXPECT_EQ(cam->CameraGetExposureTime(&us), 0);
        EXPECT_EQ(us, static_cast<double>(c.sent));
    }
    // NaN and infinity are refused with -6 rather than clamped, and so is a null out pointer.
    EXPECT_EQ(cam->CameraSetExposureTime(std::nan("")), -6);
    EXPECT_EQ(cam->CameraSetExposureTime(INFINITY), -6);
    EXPECT_EQ(cam->CameraGetExposureTime(nullptr), -6);
}

TEST_F(CameraSettingsTest, ManualExposureAndGainRefusedWhileAutoExposureIsOn)
{
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(cam->CameraSetExposureTime(20000.0), 0);
    ASSERT_EQ(cam->CameraSetAnalogGain(3000), 0);
    // Exposure and gain are stored first, then auto exposure goes on; its log line has two spaces
    // between the name and the value.
    ASSERT_EQ(cam->CameraSetAeState(1), 0);
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetAeState  1"), 1);
    dev->ClearLog();
    // With auto exposure on, both manual setters answer -6, and the empty device log shows neither
    // reached the driver.
    EXPECT_EQ(cam->CameraSetExposureTime(3000.0), -6);
    EXPECT_EQ(cam->CameraSetAnalogGain(100), -6);
    EXPECT_TRUE(dev->Calls().empty()) << nbxtest::ToString(dev->Calls());
    double us = 0.0;
    int gain = 0;
    cam->CameraGetExposureTime(&us);
    cam->CameraGetAnalogGain(&gain);
    // The values stored before auto exposure went on are kept: 20000 us and gain 3000.
    EXPECT_EQ(us, 20000.0);
    EXPECT_EQ(gain, 3000);
    uint8_t on = 0;
    EXPECT_EQ(cam->CameraGetAeState(&on), 0);
    EXPECT_EQ(on, 1);
}

TEST_F(CameraSettingsTest, GainIsClampedAndAFailedDeviceWriteStoresNothing)
{
    ASSERT_EQ(Init(), 0);
    // Gain clamps to 0..48000: 60000 sends 48000, and -5 sends 0, not a wrapped value.
    struct Case {
        int request;
        int64_t sent;
    } cases[] = {{2000, 2000}, {60000, 48000}, {-5, 0}};
    for (const Case& c : cases) {
        dev->ClearLog();
        EXPECT_EQ(cam->CameraSetAnalogGain(c.request), 0);
        EXPECT_EQ(dev->CallsNamed("SetGain"), Calls({{"SetGain", {c.sent}}}));
        int gain = -1;
        EXPECT_EQ(cam->CameraGetAnalogGain(&gain), 0);
        EXPECT_EQ(gain, c.sent);
    }
    // 1200 is the last gain that reached the device.
    ASSERT_EQ(cam->CameraSetAnalogGain(1200), 0);
    // With the fake set by FailAt to fail with -13, the setter hands that code back and camera
    // info still holds 1200, so a failed write stores nothing.
    dev->FailAt(1, -13);
    EXPECT_EQ(cam->CameraSetAnalogGain(4000), -13);
    tCameraInfo info;
    ASSERT_EQ(cam->CameraGetCameraInfo(&info), 0);
    EXPECT_EQ(info.sSettings.iAnalogGain, 1200);
}

TEST_F(CameraSettingsTest, AutoExposureTargetClampedBeforeItIsCutTo16Bits)
{
    ASSERT_EQ(Init(), 0);
    // The C API takes the control pointer as its handle.
    CameraHandle h = cam.get();
    // The target is clamped to 20..235 while still an int and only then narrowed to uint16_t:
    // 65636 clamps to 235, whereas narrowing first would leave 65636 - 65536 = 100, which lies
    // inside the range.
    struct Case {
        int request;
        uint16_t stored;
    } cases[] = {
        {150, 150},
        {300, 235},      // above the sensor's maximum
        {65536 + 100, 235},  // cut first, it would read 100
        {-5, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraSetAeTarget(h, c.request), 0);
        uint16_t target = 0;
        EXPECT_EQ(CameraGetAeTarget(h, &target), 0);
        EXPECT_EQ(target, c.stored) << c.request;
    }
    // Unless the sensor capability says otherwise, the target stays in the control and no
    // SetAeTarget call is made.
    EXPECT_TRUE(dev->CallsNamed("SetAeTarget").empty()) << "the exposure object keeps the target";
}

TEST_F(CameraSettingsTest, SensorThatKeepsItsOwnTargetGetsItFromTheDevice)
{
    // With bAeTargetInSensor set, the request of 500 is clamped to 235 and sent as a single
    // SetAeTarget call.
    dev->sensorCap.bAeTargetInSensor = 1;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(cam->CameraSetAeTarget(500), 0);
    EXPECT_EQ(dev->CallsNamed("SetAeTarget"), Calls({{"SetAeTarget", {235}}}));
}

TEST_F(CameraSettingsTest, WhiteBalanceGainsClampedPerChannelBeforeNarrowing)
{
    ASSERT_EQ(Init(), 0);
    CameraHandle h = cam.get();
    // Each channel clamps on its own to 0..511 before narrowing: 600 and 65636 become 511, and -5
    // becomes 0.
    ASSERT_EQ(CameraSetWbGain(h, 600, -5, 65536 + 100), 0);
    uint16_t r = 0, g = 0, b = 0;
    ASSERT_EQ(CameraGetWbGain(h, &r, &g, &b), 0);
    EXPECT_EQ(r, 511);
    EXPECT_EQ(g, 0) << "a negative gain must not wrap to the maximum";
    EXPECT_EQ(b, 511);
    // A null out pointer for one channel is accepted, and the call still answers 0.
    EXPECT_EQ(CameraGetWbGain(h, nullptr, &g, &b), 0);

    // White-balance mode 1 refuses manual gains with -6, and the 511 stored before stays.
    ASSERT_EQ(CameraSetWbMode(h, 1), 0);
    EXPECT_EQ(CameraSetWbGain(h, 100, 100, 100), -6);
    ASSERT_EQ(CameraGetWbGain(h, &r, &g, &b), 0);
    EXPECT_EQ(r, 511);
    int mode = 0;
    EXPECT_EQ(CameraGetWbMode(h, &mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST_F(CameraSettingsTest, WhiteBalanceOnce)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(Init(), 0);
    // Capture must be running so frames can be fetched and processed below.
    ASSERT_EQ(cam->CameraStartCapture(), 0);

    // Automatic white balance: refused at once.
    ASSERT_EQ(cam->CameraSetWbMode(1), 0);
    Clock::time_point start = Clock::now();
    // In automatic white balance the one-shot request fails at once, well under 200 ms, without
    // waiting for a frame.
    EXPECT_EQ(cam->CameraSetWbOnce(), -6);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_EQ(cam->CameraSetWbMode(0), 0);

    // No frame: gives up after a second, still 0.
    start = Clock::now();
    // In manual mode with no frame arriving, the request waits about a second and still answers 0.
    EXPECT_EQ(cam->CameraSetWbOnce(), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));

    // A frame processed after the request ends the wait.
    std::atomic<bool> done{false};
    int answer = -99;
    start = Clock::now();
    // The request runs on its own thread while this thread feeds frames; done ends the loop, and
    // answer is read only after join.
    std::thread once([&] {
        answer = cam->CameraSetWbOnce();
        done = true;
    });
    // Room for 4 bytes a pixel at 640x480, so the buffer is large enough for the 3-byte default
    // output.
    std::vector<uint8_t> out(640 * 480 * 4);
    while (!done) {
        dev->PushPatternFrame(7);
        CFrameBufferShared frame;
        // Frames that arrive within 100 ms run through the pipeline; a processed frame after the
        // request is what ends its wait.
        if (cam->CameraGetFrame(frame, 100) == 0) {
            cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), nullptr);
            cam->ReleaseFrame(frame);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    once.join();
    EXPECT_EQ(answer, 0);
    // Ending on a frame must beat the one-second give-up seen above.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(CameraSettingsTest, WhiteBalanceOnceNotOffered)
{
    // With iOnePushWb at 0, the one-shot request answers -4 straight away.
    dev->storage.property.iOnePushWb = 0;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(cam->CameraSetWbOnce(), -4);
}

TEST_F(CameraSettingsTest, PipelineSettingsClampedToTheirRanges)
{
    ASSERT_EQ(Init(), 0);
    // Setter and getter are held as member pointers, so one loop checks each range: 5000 clamps to
    // 1000, 250 to 200, -3 to 0, 300 to 255 and 101 to 100, while 80 and 20 pass unchanged.
    struct Case {
        const char* name;
        int (CameraControl::*set)(int);
        int (CameraControl::*get)(int*);
        int request;
        int stored;
    } cases[] = {
        {"gamma", &CameraControl::CameraSetGamma, &CameraControl::CameraGetGamma, 5000, 1000},
        {"gamma", &CameraControl::CameraSetGamma, &CameraControl::CameraGetGamma, 80, 80},
        {"gamma contrast", &CameraControl::CameraSetGammaContrast, &CameraControl::CameraGetGammaContrast, 250,
         200},
        {"contrast", &CameraControl::CameraSetContrast, &CameraControl::CameraGetContrast, -3, 0},
        {"saturation", &CameraControl::CameraSetSaturation, &CameraControl::CameraGetSaturation, 300, 255},
        {"sharpness", &CameraControl::CameraSetSharpness, &CameraControl::CameraGetSharpness, 101, 100},
        {"sharpness", &CameraControl::CameraSetSharpness, &CameraControl::CameraGetSharpness, 20, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((cam.get()->*c.set)(c.request), 0) << c.name;
        int value = -1;
        EXPECT_EQ((cam.get()->*c.get)(&value), 0) << c.name;
        EXPECT_EQ(value, c.stored) << c.name << " " << c.request;
    }
    // The log line carries the clamped value.
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetSharpness  100\n"), 1);
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetSaturation  255\n"), 1);
}

TEST_F(CameraSettingsTest, LookUpTableSourceAndWhatEachSourceAccepts)
{
    ASSERT_EQ(Init(), 0);
    int value = -1;
    // Only sources 0, 1 and 2 are taken; 3 and -1 answer -6.
    EXPECT_EQ(cam->CameraSetLutSource(3), -6) << "only generated, preset and custom";
    EXPECT_EQ(cam->CameraSetLutSource(-1), -6);
    // Gamma 70 is stored before the switch to source 1.
    ASSERT_EQ(cam->CameraSetGamma(70), 0);
    ASSERT_EQ(cam->CameraSetLutSource(1), 0);
    cam->CameraGetLutSource(&value);
    EXPECT_EQ(value, 1);
    // The pipeline applies a new source with the next frame; until then it
    // still takes curve settings, afterwards it refuses them.
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    // Three bytes a pixel for the default BGR8 output at 640x480.
    std::vector<uint8_t> out(640 * 480 * 3);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 500), 0);
    // Processing this frame is what applies source 1.
    ASSERT_EQ(cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), nullptr), 0);
    cam->ReleaseFrame(frame);
    // Once source 1 is applied, gamma is refused and 70 stays.
    EXPECT_NE(cam->CameraSetGamma(120), 0);
    cam->CameraGetGamma(&value);
    EXPECT_EQ(value, 70) << "a refused gamma is not stored";
    // Preset 2 is taken; 9 answers -6 and 2 stays.
    EXPECT_EQ(cam->CameraSetPresetLut(2), 0);
    cam->CameraGetPresetLut(&value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(cam->CameraSetPresetLut(9), -6);
    cam->CameraGetPresetLut(&value);
    EXPECT_EQ(value, 2);

    std::vector<uint16_t> table(4096, 7);
    // Null table pointers answer -1, not the -6 used for values out of range.
    EXPECT_EQ(cam->CameraSetLutTable(0, nullptr), -1);
    EXPECT_EQ(cam->CameraGetLutTable(0, nullptr), -1);
    EXPECT_EQ(cam->CameraGetActiveLut(0, nullptr), -1);
    // Source 2 also takes effect only with the next processed frame, which the table write below
    // depends on.
    ASSERT_EQ(cam->CameraSetLutSource(2), 0);
    ASSERT_EQ(dev->PushPatternFrame(2), 0);
    ASSERT_EQ(cam->CameraGetFrame(frame, 500), 0);
    cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), nullptr);
    cam->ReleaseFrame(frame);
    // Table 1, filled with 4096 entries of 7, reads back unchanged.
    ASSERT_EQ(cam->CameraSetLutTable(1, table.data()), 0);
    std::vector<uint16_t> back(4096, 0);
    ASSERT_EQ(cam->CameraGetLutTable(1, back.data()), 0);
    EXPECT_EQ(back, table);
}

TEST_F(CameraSettingsTest, MirrorMonochromeHotPixelAndAuxiliaryValues)
{
    ASSERT_EQ(Init(), 0);
    CameraHandle h = cam.get();
    // Direction 2 answers -6; in direction 1 a value of 5 counts as on and reads back 1, while
    // direction 0 stays 0.
    EXPECT_EQ(CameraSetMirror(h, 2, 1), -6);
    EXPECT_EQ(CameraSetMirror(h, 1, 5), 0);
    int on = 0;
    EXPECT_EQ(CameraGetMirror(h, 1, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(CameraGetMirror(h, 0, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(CameraGetMirror(h, 2, &on), -6);
    // The mirror getter accepts a null out pointer with 0, unlike the hot-pixel getter below,
    // which answers -6.
    EXPECT_EQ(cam->CameraGetMirror(0, nullptr), 0);

    // Any non-zero value is stored and logged as 1.
    EXPECT_EQ(CameraSetMonochrome(h, 9), 0);
    EXPECT_EQ(CameraGetMonochrome(h, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetMonochrome  1"), 1);

    EXPECT_EQ(CameraSetHotPixel(h, 0), 0);
    EXPECT_EQ(CameraGetHotPixel(h, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(cam->CameraGetHotPixel(nullptr), -6);

    EXPECT_EQ(CameraSetIspAuxParamA(h, 5), 0);
    int value = 0;
    EXPECT_EQ(CameraGetIspAuxParamA(h, &value), 0);
    EXPECT_EQ(value, 5);
}

TEST_F(CameraSettingsTest, OutputFormatsThePipelineCanMakeFromTheSensorFormat)
{
    ASSERT_EQ(Init(), 0);
    // Before each case the stream format is set and the output reset to BGR8, so a refused output
    // must leave BGR8 stored. From Bayer GR8 every 8-bit output is taken but 12-bit is not; from
    // Bayer GR12, BGR8 and Bayer GR12 are taken but no grey output is.
    struct Case {
        uint32_t sensor;
        uint32_t output;
        int answer;
        uint32_t stored;  // 0: the output itself when taken, else BGR8 as before
    } cases[] = {
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BGRA8, 0, 0},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8, 0, 0},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO8, 0, 0},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, -4, 0},
        // The generic grey type is taken as Mono8.
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO, 0, CAMERA_MEDIA_TYPE_MONO8},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO8, -4, 0},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO, -4, 0},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR12, 0, 0},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BGR8, 0, 0},
        // Listed for the sensor format, but the pipeline writes no grey
        // 12-bit from colour samples: refused, not stored.
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO12, -4, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(cam->CameraSetMediaType(c.sensor), 0);
        ASSERT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGR8), 0);
        EXPECT_EQ(cam->CameraSetIspOutFormat(c.output), c.answer) << std::hex << c.sensor << " " << c.output;
        uint32_t stored = 0;
        EXPECT_EQ(cam->CameraGetIspOutFormat(&stored), 0);
        // BGR8 after a refusal; otherwise the case's own stored value if it has one, as MONO does
        // with MONO8, else the requested output itself.
        const uint32_t expected = c.answer != 0 ? CAMERA_MEDIA_TYPE_BGR8 : (c.stored != 0 ? c.stored : c.output);
        EXPECT_EQ(stored, expected) << std::hex << c.output;
    }
    // Frames then come out as 8-bit grey, one byte a pixel.
    ASSERT_EQ(cam->CameraSetMediaType(CAMERA_MEDIA_TYPE_BAYGR8), 0);
    // One frame then shows that the pipeline really writes MONO8 into a buffer of one byte a
    // pixel.
    ASSERT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_MONO), 0);
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 500), 0);
    std::vector<uint8_t> out(640 * 480);
    stImageInfo info = {};
    EXPECT_EQ(cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), &info), 0);
    cam->ReleaseFrame(frame);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
    // The format setter's log line, with its code in upper-case hexadecimal, appears once.
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetIspOutFormat  MediaTypeMode:0X2200015\n"), 1);
}

TEST_F(CameraSettingsTest, MonoSensorOutputsAfterAFormatChange)
{
    // A mono sensor that lists MONO8 and MONO12.
    dev->sensorCap.bMono = 1;
    dev->sensorCap.vecMediaTypes = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12};
    ASSERT_EQ(Init(), 0);
    // A colour output from the mono stream is accepted, but MONO12 is refused while the stream is
    // still 8-bit.
    EXPECT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGRA8), 0);
    EXPECT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_MONO12), -4);
    // Right after the stream changed to 12 bits, before any frame.
    ASSERT_EQ(cam->CameraSetMediaType(CAMERA_MEDIA_TYPE_MONO12), 0);
    EXPECT_EQ(cam->CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_MONO12), 0);

    // And the frames come out as 16-bit grey.
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(3), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(cam->CameraGetFrame(frame, 500), 0);
    // Two bytes a pixel: 640 x 480 x 2 = 614400, which uBytes must report.
    std::vector<uint8_t> out(640 * 480 * 2);
    stImageInfo info = {};
    EXPECT_EQ(cam->ProcessFrameInto(frame, out.data(), static_cast<int64_t>(out.size()), &info), 0);
    cam->ReleaseFrame(frame);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO12);
    EXPECT_EQ(info.uBytes, 640u * 480u * 2u);
}

TEST_F(CameraSettingsTest, MeasurementWindows)
{
    ASSERT_EQ(Init(), 0);
    int w[4] = {-1, -1, -1, -1};
    // None set: the whole output image.
    ASSERT_EQ(cam->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({0, 0, 640, 480}));
    ASSERT_EQ(cam->CameraGetWbWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({0, 0, 640, 480}));

    // The width is rounded down to even.
    ASSERT_EQ(cam->CameraSetAeWindow(100, 50, 201, 80), 0);
    ASSERT_EQ(cam->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({100, 50, 200, 80}));
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetAeWindow  left:100,top:50,width:201,height:80"), 1);

    // Taken at 640x480 (sensor window at 640, 300), seen at 1280x720,
    // whose window this sensor type has at 0, 0: 640 + 100, 300 + 50.
    ASSERT_EQ(cam->CameraSetResolution(4), 0);
    ASSERT_EQ(cam->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({740, 350, 200, 80}));
    // Back at 640x480 it is where it was given.
    ASSERT_EQ(cam->CameraSetResolution(1), 0);
    ASSERT_EQ(cam->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({100, 50, 200, 80}));
}

TEST_F(CameraSettingsTest, MirroredWindowKeepsItsSize)
{
    ASSERT_EQ(Init(), 0);
    // With mirroring on in direction 0, a window set afterwards reads back exactly as given.
    ASSERT_EQ(cam->CameraSetMirror(0, 1), 0);
    ASSERT_EQ(cam->CameraSetWbWindow(100, 50, 200, 80), 0);
    int w[4] = {};
    ASSERT_EQ(cam->CameraGetWbWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>({100, 50, 200, 80}));
}

TEST_F(CameraSettingsTest, WindowVisibilityNeedsADisplay)
{
    ASSERT_EQ(Init(), 0);
    // No display was initialised, so both visibility setters answer -6; the getter still answers 0
    // and writes 0 over the 7.
    EXPECT_EQ(cam->CameraSetAeWinVisible(1), -6);
    EXPECT_EQ(cam->CameraSetWbWinVisible(1), -6);
    uint8_t on = 7;
    EXPECT_EQ(cam->CameraGetAeWinVisible(&on), 0);
    EXPECT_EQ(on, 0);
}

TEST_F(CameraSettingsTest, AutoExposureRanges)
{
    ASSERT_EQ(Init(), 0);
    double lo = 0.0, hi = 0.0;
    // The stored -1 limits are the sensor's: 1 and 100000 lines of 10 us.
    ASSERT_EQ(cam->CameraGetAeExposureRange(&lo, &hi), 0);
    EXPECT_EQ(lo, 10.0);
    EXPECT_EQ(hi, 1000000.0);

    // Both range setters refuse while auto exposure is off.
    EXPECT_EQ(cam->CameraSetAeExposureRange(100.0, 5000.0), -6) << "auto exposure is off";
    EXPECT_EQ(cam->CameraSetAeAnalogGainRange(100, 200), -6) << "auto exposure is off";
    ASSERT_EQ(cam->CameraSetAeState(1), 0);
    // With auto exposure on, -6 still comes back for a minimum above the maximum, for a range
    // wholly above 1000000 us and for one wholly below 10 us.
    EXPECT_EQ(cam->CameraSetAeExposureRange(100.0, 10.0), -6);
    EXPECT_EQ(cam->CameraSetAeExposureRange(2.0e6, 3.0e6), -6);
    EXPECT_EQ(cam->CameraSetAeExposureRange(1.0, 5.0), -6);
    // A range that overlaps the sensor's is cut to it: a maximum of 1.0e7 becomes 1000000, and a
    // minimum of 5 becomes 10.
    struct Case {
        double min, max, storedMin, storedMax;
    } cases[] = {
        {100.0, 5000.0, 100.0, 5000.0},
        {100.0, 1.0e7, 100.0, 1000000.0},
        {5.0, 500.0, 10.0, 500.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cam->CameraSetAeExposureRange(c.min, c.max), 0);
        ASSERT_EQ(cam->CameraGetAeExposureRange(&lo, &hi), 0);
        EXPECT_EQ(lo, c.storedMin);
        EXPECT_EQ(hi, c.storedMax);
    }
    // Mode 1: one line to the frame period.
    ASSERT_EQ(cam->CameraSetAeExposureMode(1), 0);
    ASSERT_EQ(cam->CameraGetAeExposureRange(&lo, &hi), 0);
    EXPECT_EQ(lo, 10.0);
    EXPECT_EQ(hi, 33333.0);

    int gmin = 0, gmax = 0;
    // A gain minimum above the maximum answers -6; otherwise each end clamps on its own to
    // 0..48000.
    EXPECT_EQ(cam->CameraSetAeAnalogGainRange(200, 100), -6);
    ASSERT_EQ(cam->CameraSetAeAnalogGainRange(100, 60000), 0);
    cam->CameraGetAeAnalogGainRange(&gmin, &gmax);
    EXPECT_EQ(gmin, 100);
    EXPECT_EQ(gmax, 48000);
    ASSERT_EQ(cam->CameraSetAeAnalogGainRange(-5, 1000), 0);
    cam->CameraGetAeAnalogGainRange(&gmin, &gmax);
    EXPECT_EQ(gmin, 0);
    EXPECT_EQ(gmax, 1000);
    // Beyond the sensor at both ends: stored as the loop takes it, 0..48000.
    ASSERT_EQ(cam->CameraSetAeAnalogGainRange(-5, 60000), 0);
    cam->CameraGetAeAnalogGainRange(&gmin, &gmax);
    EXPECT_EQ(gmin, 0);
    EXPECT_EQ(gmax, 48000);
}

TEST_F(CameraSettingsTest, BlackLevelReadBackFromTheDevice)
{
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(cam->CameraSetBlackLevel(40), 0);
    int level = 0;
    EXPECT_EQ(cam->CameraGetBlackLevel(&level), 0);
    EXPECT_EQ(level, 40);
    EXPECT_EQ(nbxtest::SyslogCount("CameraSetBlackLevel  40\n"), 1);
    // With the fake failing the write with -13, the setter hands that back and the level read back
    // stays 40.
    dev->FailAt(1, -13);
    EXPECT_EQ(cam->CameraSetBlackLevel(60), -13);
    EXPECT_EQ(cam->CameraGetBlackLevel(&level), 0);
    EXPECT_EQ(level, 40);
}

TEST_F(CameraSettingsTest, CoolerSettingsStoredAndReplayedWhenTheStreamReopens)
{
    ASSERT_EQ(Init(), 0);
    CameraHandle h = cam.get();
    // A cooler value of 3 is sent to the device as 1 and reads back as 1.
    EXPECT_EQ(CameraSetCooler(h, 3), 0);
    EXPECT_EQ(dev->CallsNamed("SetCooler"), Calls({{"SetCooler", {1}}}));
    int on = 0;
    EXPECT_EQ(CameraGetCooler(h, &on), 0);
    EXPECT_EQ(on, 1);
    // Tenths rounded to nearest: 5.7 reads back as 5.7.
    EXPECT_EQ(CameraSetTargetTemperature(h, 5.7f), 0);
    float c = 0.0f;
    EXPECT_EQ(CameraGetTargetTemperature(h, &c), 0);
    EXPECT_FLOAT_EQ(c, 5.7f);
    tCameraInfo info;
    ASSERT_EQ(cam->CameraGetCameraInfo(&info), 0);
    // NaN is refused with -6.
    EXPECT_EQ(CameraSetTargetTemperature(h, NAN), -6);

    // The fake's temperature and cooler power are handed back exactly as set.
    dev->celsius = -12.5f;
    dev->coolerPower = 42;
    EXPECT_EQ(CameraGetTemperature(h, &c), 0);
    EXPECT_FLOAT_EQ(c, -12.5f);
    int power = 0;
    EXPECT_EQ(CameraGetCoolerPower(h, &power), 0);
    EXPECT_EQ(power, 42);
    // A failing temperature read answers -1.
    dev->temperatureFails = true;
    EXPECT_EQ(CameraGetTemperature(h, &c), -1);

    dev->ClearLog();
    // Setting the frame speed reopens the stream, which sends the stored target of 57 tenths and
    // cooler state 1 again.
    ASSERT_EQ(cam->CameraSetFrameSpeed(0), 0);
    EXPECT_EQ(dev->CallsNamed("SetTargetTemperature"), Calls({{"SetTargetTemperature", {57}}}));
    EXPECT_EQ(dev->CallsNamed("SetCooler"), Calls({{"SetCooler", {1}}}));
}

TEST_F(CameraSettingsTest, CameraWithoutCooler)
{
    // Without a cooler, every cooler call answers -4.
    dev->cooled = false;
    ASSERT_EQ(Init(), 0);
    CameraHandle h = cam.get();
    EXPECT_EQ(CameraSetCooler(h, 1), -4);
    EXPECT_EQ(CameraSetTargetTemperature(h, 10.0f), -4);
    float c = 0.0f;
    EXPECT_EQ(CameraGetTemperature(h, &c), -4);
    int power = 0;
    EXPECT_EQ(CameraGetCoolerPower(h, &power), -4);
}

TEST_F(CameraSettingsTest, CameraInfoCarriesTheCurrentSettings)
{
    ASSERT_EQ(Init(), 0);
    // A null info pointer answers 0.
    EXPECT_EQ(cam->CameraGetCameraInfo(nullptr), 0);
    ASSERT_EQ(cam->CameraSetWbGain(200, 130, 90), 0);
    ASSERT_EQ(cam->CameraSetAeWindow(10, 20, 100, 60), 0);
    tCameraInfo info;
    // Filled with 0x5A so that every checked field must have been written by the call.
    std::memset(&info, 0x5A, sizeof(info));
    ASSERT_EQ(cam->CameraGetCameraInfo(&info), 0);
    EXPECT_STREQ(info.sDevInfo.acSn, "SN-SET-1");
    EXPECT_STREQ(info.sDevInfo.acProductName, "Kivra-C1");
    EXPECT_EQ(info.uReserved, 1u);
    EXPECT_EQ(std::vector<int>(info.sSettings.aiWbGain, info.sSettings.aiWbGain + 3),
              std::vector<int>({200, 130, 90}));
    EXPECT_EQ(std::vector<int>(info.sSettings.aiAeWindow, info.sSettings.aiAeWindow + 4),
              std::vector<int>({10, 20, 100, 60}));
    // Not set: the whole image, not the stored -1.
    EXPECT_EQ(std::vector<int>(info.sSettings.aiWbWindow, info.sSettings.aiWbWindow + 4),
              std::vector<int>({0, 0, 640, 480}));
    // With no range set, the exposure limits are the sensor's 10 and 1000000 us.
    EXPECT_EQ(info.sSettings.dAeExposureMinUs, 10.0);
    EXPECT_EQ(info.sSettings.dAeExposureMaxUs, 1000000.0);
}

TEST_F(CameraSettingsTest, NullHandleAnswersBadArgument)
{
    int value = 0;
    uint16_t v16 = 0;
    // Each C API call answers -6 for a null handle.
    EXPECT_EQ(CameraSetAeState(nullptr, 1), -6);
    EXPECT_EQ(CameraGetAeState(nullptr, &value), -6);
    EXPECT_EQ(CameraSetAeTarget(nullptr, 1), -6);
    EXPECT_EQ(CameraGetAeTarget(nullptr, &v16), -6);
    EXPECT_EQ(CameraSetWbGain(nullptr, 1, 1, 1), -6);
    EXPECT_EQ(CameraGetMirror(nullptr, 0, &value), -6);
    EXPECT_EQ(CameraSetIspOutFormat(nullptr, CAMERA_MEDIA_TYPE_BGR8), -6);
    EXPECT_EQ(CameraGetCooler(nullptr, &value), -6);
    EXPECT_EQ(CameraPulseGuide(nullptr, 1, 10), -6);
    EXPECT_EQ(CameraGetTriggerSignalType(nullptr, 0, &value), -6);
}

}  // namespace
