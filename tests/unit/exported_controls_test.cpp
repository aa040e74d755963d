// Exported controls and formats over a fake transport: unknown ids and null
// outputs, control lists and capabilities per camera model, control values,
// output image types, region of interest, capture modes and triggers,
// output pins, guiding, properties, the cooler.
//
// The fake camera (ControlsFakeDevice): 1920x1080 colour sensor offering
// Bayer GR8 and GR12, opened at 640x480; gain 0..48000 (sensor units of
// 1/100 of the control's), auto-exposure target 20..235, exposure 1..100000
// lines of 10 us, white-balance ranges 0..511, gamma 0..1000, saturation
// 0..255, contrast and sharpness 0..100; sum binning by 2, 3 and 4; three
// trigger modes, two output pins, one trigger input.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "ControlsFakeDevice.h"
#include "MediaType.h"
#include "NBXCameraSDK.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ControlsFakeDevice;
using nbxtest::DeviceCall;
using nbxtest::FakeFactory;

namespace {

using Calls = std::vector<DeviceCall>;
using Configure = std::function<void(ControlsFakeDevice&)>;

// Builds the form in which quoted SDK messages appear in the captured syslog: the "nbxcamera: "
// tag, then the text in double quotes. Callers end the text with "\\r\\n", so the expected line
// carries those backslash sequences written out.
std::string Quoted(const std::string& text)
{
    return "nbxcamera: \"" + text + "\"";
}

// One test may open several cameras, so every id opened is kept in opened. TearDown closes each of
// them before clearing the manager's devices and unsetting the factory.
class ExportedControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nbxtest::ClearSyslog();
        GetCameraMgr()->SetCameraFactory(&factory);
    }
    void TearDown() override
    {
        for (int id : opened) {
            NBXCloseCamera(id);
        }
        GetCameraMgr()->ClearDevices();
        GetCameraMgr()->SetCameraFactory(nullptr);
    }

    // Adds a camera of the model, opens it and answers its id; dev is it.
    int Open(const std::string& model, const Configure& configure = {})
    {
        // n is the number of devices already listed, so the new device's address, n + 2, differs
        // from every earlier one.
        const int n = static_cast<int>(factory.devices.size());
        // The serial joins model, position and test name. Each camera in a run therefore gets its
        // own serial, and with it its own id, since ids follow serials.
        const std::string serial = "SN-" + model + "-" + std::to_string(n) + "-" + Name();
        auto d = std::make_shared<ControlsFakeDevice>(serial, "bus:4:address:" + std::to_string(n + 2));
        // The name is zeroed and then copied with size - 1, so the product name is always
        // terminated and a model name too long for the field is cut.
        std::memset(d->storage.productName, 0, sizeof(d->storage.productName));
        std::strncpy(d->storage.productName, model.c_str(), sizeof(d->storage.productName) - 1);
        // The configuration runs before Open and before the device is listed, so discovery and
        // NBXOpenCamera both see the changed settings.
        if (configure) {
            configure(*d);
        }
        d->Open(0);
        factory.devices.push_back(d);
        // Discovery runs again and every listed camera's info is scanned for this serial, so the
        // new camera's index is never assumed.
        const int count = NBXGetNumOfConnectedCameras();
        int id = 0;
        for (int i = 0; i < count; ++i) {
            NBX_CAMERA_INFO info;
            // Only the first 31 characters are compared, because the info field holds at most 31
            // characters plus the NUL.
            if (NBXGetCameraInfo(&info, i) == NBX_OK && serial.compare(0, 31, info.SerialNumber) == 0) {
                id = info.CameraID;
            }
        }
        // If no camera matched, id stays 0 and this check fails. The open below still runs and
        // then fails too.
        EXPECT_NE(id, 0);
        EXPECT_EQ(NBXOpenCamera(id), NBX_OK);
        // The id is kept even if the open failed; TearDown's close of it then only answers an
        // error.
        opened.push_back(id);
        dev = d;
        // The device's call log is cleared after open, so CallsNamed in the tests sees only the
        // calls the test itself causes.
        dev->ClearLog();
        return id;
    }
    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    // Looks up the open camera's control handle for the internal Camera* calls that the tests mix
    // with the exported ones.
    static CameraHandle Handle(int id) { return FindCameraObject(id, false)->control; }

    long Get(int id, int type, int* isAuto = nullptr)
    {
        // The value starts at -12345, so a failed read also shows up as an unexpected value.
        long value = -12345;
        EXPECT_EQ(NBXGetControlValue(id, type, &value, isAuto), NBX_OK) << "type " << type;
        return value;
    }

    nbxtest::TempWorkDir workDir;  // outlives the cameras, which save their sets at close
    FakeFactory factory;
    std::shared_ptr<ControlsFakeDevice> dev;
    std::vector<int> opened;
};

// ---------------------------------------------------------------------------
// Ids and null outputs

TEST_F(ExportedControlsTest, UnknownIdsAnswerCameraId)
{
    // The outputs below are shared by all calls; the ids tried never reach a camera.
    NBX_CONTROL_CAPS caps;
    NBX_CAMERA_PROPERTY prop;
    NBX_CAMERA_PROPERTY_EX propEx;
    char serial[32];
    unsigned char buffer[16];
    int i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0;
    long l1 = 0, l2 = 0;
    float f = 0.0f;
    int modes[8];
    struct Entry {
        const char* name;
        bool logs;
        std::function<int(int)> call;
    };
    // There is one entry per exported function that takes an id; logs says whether a failed lookup
    // writes the "can't find camera handle" line. NBXOpenCamera, NBXGetNumOfControls and
    // NBXGetControlCaps answer CAMERA_ID without writing it.
    const std::vector<Entry> entries = {
        {"NBXOpenCamera", false, [&](int id) { return NBXOpenCamera(id); }},
        {"NBXCloseCamera", true, [&](int id) { return NBXCloseCamera(id); }},
        {"NBXGetSerialNumber", true, [&](int id) { return NBXGetSerialNumber(id, serial); }},
        {"NBXSetAutoSaveParam", true, [&](int id) { return NBXSetAutoSaveParam(id, 1); }},
        {"NBXStartVideoCapture", true, [&](int id) { return NBXStartVideoCapture(id); }},
        {"NBXStopVideoCapture", true, [&](int id) { return NBXStopVideoCapture(id); }},
        {"NBXGetVideoData", true, [&](int id) { return NBXGetVideoData(id, buffer, sizeof(buffer), 0); }},
        {"NBXGetDroppedFrames", true, [&](int id) { return NBXGetDroppedFrames(id, &i1); }},
        {"NBXGetNumOfControls", false, [&](int id) { return NBXGetNumOfControls(id, &i1); }},
        {"NBXGetControlCaps", false, [&](int id) { return NBXGetControlCaps(id, 0, &caps); }},
        {"NBXGetControlValue", true, [&](int id) { return NBXGetControlValue(id, NBX_GAIN, &l1, &i1); }},
        {"NBXSetControlValue", true, [&](int id) { return NBXSetControlValue(id, NBX_GAIN, 1, 0); }},
        {"NBXGetOutputImageType", true, [&](int id) { return NBXGetOutputImageType(id, &i1); }},
        {"NBXSetOutputImageType", true, [&](int id) { return NBXSetOutputImageType(id, NBX_IMAGE_COLOR24); }},
        {"NBXSetROIFormat", true, [&](int id) { return NBXSetROIFormat(id, 0, 0, 64, 64, 1); }},
        {"NBXGetROIFormat", true, [&](int id) { return NBXGetROIFormat(id, &i1, &i2, &i3, &i4, &i5); }},
        {"NBXGetCameraProperty", true, [&](int id) { return NBXGetCameraProperty(id, &prop); }},
        {"NBXGetCameraPropertyEx", true, [&](int id) { return NBXGetCameraPropertyEx(id, &propEx); }},
        {"NBXGetSensorPixelSize", true, [&](int id) { return NBXGetSensorPixelSize(id, &f); }},
        {"NBXGetCameraSupportMode", true, [&](int id) { return NBXGetCameraSupportMode(id, modes); }},
        {"NBXGetCameraMode", true, [&](int id) { return NBXGetCameraMode(id, &i1); }},
        {"NBXSetCameraMode", true, [&](int id) { return NBXSetCameraMode(id, 0); }},
        {"NBXSendSoftTrigger", true, [&](int id) { return NBXSendSoftTrigger(id); }},
        {"NBXSetTriggerOutputIOConf", true, [&](int id) { return NBXSetTriggerOutputIOConf(id, 0, 1, 0, 0); }},
        {"NBXGetTriggerOutputIOConf", true,
         [&](int id) { return NBXGetTriggerOutputIOConf(id, 0, &i1, &l1, &l2); }},
        {"NBXWhiteBalanceOnce", true, [&](int id) { return NBXWhiteBalanceOnce(id); }},
        {"NBXPulseGuide", true, [&](int id) { return NBXPulseGuide(id, 0, 10); }},
        {"NBXCanPulseGuide", true, [&](int id) { return NBXCanPulseGuide(id, &i1); }},
    };
    ASSERT_EQ(entries.size(), 28u) << "every exported function that takes a camera id";
    // The ids tried are zero, a negative id and a large id never handed out.
    for (int id : {0, -1, 987654}) {
        const std::string line = Quoted("can't find camera handle from iCameraID " + std::to_string(id) + "\\r\\n");
        for (const Entry& e : entries) {
            // The syslog is cleared before each call, so a count of 1 is that call's own line and
            // not one left by an earlier entry.
            nbxtest::ClearSyslog();
            EXPECT_EQ(e.call(id), NBX_ERROR_CAMERA_ID) << e.name << " " << id;
            // A function marked as logging must write the line exactly once, and the others not at
            // all.
            EXPECT_EQ(nbxtest::SyslogCount(line), e.logs ? 1 : 0) << e.name << " " << id;
        }
    }
}

TEST_F(ExportedControlsTest, NullOutputsAnswerFailed)
{
    // One camera is open, so every call below has a valid id and a null output.
    const int id = Open("Kivra-C1");
    int i = 0;
    long l = 0;
    struct Entry {
        const char* name;
        int answer;
    };
    // Each call runs while the vector is built, before any check, and each must answer FAILED.
    const std::vector<std::pair<const char*, int>> answers = {
        {"NBXGetSerialNumber", NBXGetSerialNumber(id, nullptr)},
        {"NBXGetDroppedFrames", NBXGetDroppedFrames(id, nullptr)},
        {"NBXGetVideoData", NBXGetVideoData(id, nullptr, 100, 0)},
        {"NBXGetNumOfControls", NBXGetNumOfControls(id, nullptr)},
        {"NBXGetControlCaps", NBXGetControlCaps(id, 0, nullptr)},
        {"NBXGetControlValue", NBXGetControlValue(id, NBX_GAIN, nullptr, &i)},
        {"NBXGetOutputImageType", NBXGetOutputImageType(id, nullptr)},
        {"NBXGetROIFormat x", NBXGetROIFormat(id, nullptr, &i, &i, &i, &i)},
        {"NBXGetROIFormat bin", NBXGetROIFormat(id, &i, &i, &i, &i, nullptr)},
        {"NBXGetCameraProperty", NBXGetCameraProperty(id, nullptr)},
        {"NBXGetCameraPropertyEx", NBXGetCameraPropertyEx(id, nullptr)},
        {"NBXGetSensorPixelSize", NBXGetSensorPixelSize(id, nullptr)},
        {"NBXGetCameraSupportMode", NBXGetCameraSupportMode(id, nullptr)},
        {"NBXGetCameraMode", NBXGetCameraMode(id, nullptr)},
        {"NBXGetTriggerOutputIOConf high", NBXGetTriggerOutputIOConf(id, 0, nullptr, &l, &l)},
        {"NBXGetTriggerOutputIOConf duration", NBXGetTriggerOutputIOConf(id, 0, &i, &l, nullptr)},
        {"NBXCanPulseGuide", NBXCanPulseGuide(id, nullptr)},
    };
    for (const auto& a : answers) {
        EXPECT_EQ(a.second, NBX_ERROR_FAILED) << a.first;
    }
    // bAuto is optional.
    EXPECT_EQ(NBXGetControlValue(id, NBX_EXPOSURE, &l, nullptr), NBX_OK);
}

// ---------------------------------------------------------------------------
// Control lists and capabilities

TEST_F(ExportedControlsTest, ControlListsPerModel)
{
    // Each list gives the control type at every caps index, in order. Index 0 is type 1, exposure,
    // and index 1 is type 0, gain, as the later tests confirm. mono lacks 11, 4, 5 and 6, while
    // c34 lacks 9, 10, 11 and 2. cooled drops 11 and appends 14 to 17.
    const std::vector<int> others = {1, 0, 9, 10, 11, 4, 5, 6, 2, 8, 13, 12, 7};
    const std::vector<int> mono = {1, 0, 9, 10, 2, 8, 13, 12, 7};
    const std::vector<int> c34 = {1, 0, 4, 5, 6, 8, 13, 12, 7};
    const std::vector<int> cooled = {1, 0, 9, 10, 4, 5, 6, 2, 8, 13, 12, 7, 14, 15, 16, 17};
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"Kivra-M1", mono},   {"Kivra-M2", mono},   {"Kivra-C3", c34},     {"Kivra-C4", c34},
        {"Kivra-C5", cooled}, {"Kivra-C6", cooled}, {"Kivra-C1", others},  {"Kivra-C1T", others},
        {"Kivra-C2", others}, {"Kivra-C7", others}, {"Kivra-C7L", others}, {"Kivra", others},
    };
    // The models are opened in turn within one test, and all stay open until TearDown. The bare
    // name "Kivra" gets the same list as C1, C1T, C2, C7 and C7L.
    for (const auto& c : cases) {
        const int id = Open(c.first);
        int count = -1;
        ASSERT_EQ(NBXGetNumOfControls(id, &count), NBX_OK);
        // The number of controls must equal the model's list length, e.g. 16 for a cooled model
        // and 9 for mono.
        ASSERT_EQ(count, static_cast<int>(c.second.size())) << c.first;
        std::vector<int> types;
        for (int i = 0; i < count; ++i) {
            NBX_CONTROL_CAPS caps = {};
            ASSERT_EQ(NBXGetControlCaps(id, i, &caps), NBX_OK) << c.first << " " << i;
            types.push_back(caps.Control);
        }
        EXPECT_EQ(types, c.second) << c.first;
        NBX_CONTROL_CAPS caps;
        // count is one past the last index; both it and -1 answer BAD_INDEX.
        EXPECT_EQ(NBXGetControlCaps(id, count, &caps), NBX_ERROR_BAD_INDEX) << c.first;
        EXPECT_EQ(NBXGetControlCaps(id, -1, &caps), NBX_ERROR_BAD_INDEX) << c.first;
    }
    // The caps lookup logs the index it was asked for, negative ones included.
    EXPECT_GE(nbxtest::SyslogCount(Quoted("get control index -1\\r\\n")), 1);
}

// Holds one row of expected caps per control type. Rows are matched by the Control field of the
// answer, not by index.
struct ExpectedCaps {
    int type;
    const char* name;
    const char* description;
    long min, max, def;
    int autoCapable, writable;
};

// The fake camera's capabilities, from the ranges in the file comment.
const ExpectedCaps kCaps[] = {
    {NBX_EXPOSURE, "Exposure", "Exposure", 10, 1000000, 30000, 1, 1},
    {NBX_GAIN, "Gain", "Gain", 0, 480, 10, 0, 1},
    {NBX_CONTRAST, "Contrast", "Contrast", 0, 100, 50, 0, 1},
    {NBX_SHARPNESS, "Sharpness", "Sharpness", 0, 100, 0, 0, 1},
    {NBX_SATURATION, "Saturation", "Saturation", 0, 255, 128, 0, 1},
    {NBX_WB_R, "WB_R", "WB Red", 0, 511, 128, 1, 1},
    {NBX_WB_G, "WB_G", "WB Green", 0, 511, 128, 1, 1},
    {NBX_WB_B, "WB_B", "WB Blue", 0, 511, 128, 1, 1},
    {NBX_GAMMA, "Gamma", "Gamma", 0, 1000, 100, 0, 1},
    {NBX_FRAME_SPEED, "Frame speed", "Frame speed", 0, 2, 1, 0, 1},
    {NBX_OFFSET, "Offset", "Offset", 0, 255, 0, 0, 1},
    {NBX_AUTO_EXPOSURE_TARGET, "Auto exposure target", "Auto exposure target", 20, 235, 100, 0, 1},
    {NBX_FLIP, "Flip", "Flip", 0, 3, 0, 0, 1},
    {NBX_COOLER, "Cooler", "Cooler", 0, 1, 0, 0, 1},
    {NBX_TARGET_TEMPERATURE, "Target temperature", "Target temperature", -400, 300, 150, 0, 0},
    {NBX_TEMPERATURE, "Temperature", "Temperature", -400, 500, 150, 0, 0},
    {NBX_COOLER_POWER, "Cooler power", "Cooler power", 0, 100, 0, 0, 0},
};

void ExpectCaps(const NBX_CONTROL_CAPS& caps, const ExpectedCaps& e, long offsetMax)
{
    const std::string where = e.name;
    EXPECT_EQ(caps.Control, e.type) << where;
    EXPECT_STREQ(caps.Name, e.name);
    EXPECT_STREQ(caps.Description, e.description);
    EXPECT_EQ(caps.MinValue, e.min) << where;
    // For offset, the model's maximum replaces the row's 255.
    EXPECT_EQ(caps.MaxValue, e.type == NBX_OFFSET ? offsetMax : e.max) << where;
    EXPECT_EQ(caps.DefaultValue, e.def) << where;
    EXPECT_EQ(caps.AutoCapable, e.autoCapable) << where;
    EXPECT_EQ(caps.Writable, e.writable) << where;
    // The texts are written with their NUL; the caller's other bytes stay.
    EXPECT_EQ(caps.Name[std::strlen(e.name) + 1], 'x') << where;
    EXPECT_EQ(caps.Description[std::strlen(e.description) + 1], 'x') << where;
}

TEST_F(ExportedControlsTest, ControlCapsOfEachControl)
{
    struct Model {
        const char* name;
        long offsetMax;
    } models[] = {{"Kivra-C5", 80}, {"Kivra-C6", 100}, {"Kivra-C3", 250}, {"Kivra-C1", 255}};
    // The offset maxima of the four models are 80, 100, 250 and 255.
    for (const Model& m : models) {
        const int id = Open(m.name);
        int count = 0;
        ASSERT_EQ(NBXGetNumOfControls(id, &count), NBX_OK);
        for (int i = 0; i < count; ++i) {
            NBX_CONTROL_CAPS caps;
            // The record is filled with 'x', so ExpectCaps can see bytes the call left alone.
            std::memset(&caps, 'x', sizeof(caps));
            ASSERT_EQ(NBXGetControlCaps(id, i, &caps), NBX_OK);
            const ExpectedCaps* e = nullptr;
            // Linear search of kCaps by type. Each row has its own type, so at most one row
            // matches.
            for (const ExpectedCaps& k : kCaps) {
                if (k.type == caps.Control) {
                    e = &k;
                }
            }
            ASSERT_NE(e, nullptr) << m.name << " control " << caps.Control;
            // Every control a model lists must have a row; a type with no row stops the test.
            ExpectCaps(caps, *e, m.offsetMax);
        }
    }
    // A cooled camera's last four: cooler, target, temperature, power; the
    // last three read only.
    const int id = Open("Kivra-C5");
    // The syslog is cleared, so the index-13 log count below comes from this one call.
    nbxtest::ClearSyslog();
    NBX_CONTROL_CAPS caps = {};
    // In the cooled list, index 13 is type 15, the target temperature, and index 15 is type 17,
    // the cooler power.
    ASSERT_EQ(NBXGetControlCaps(id, 13, &caps), NBX_OK);
    EXPECT_STREQ(caps.Name, "Target temperature");
    EXPECT_EQ(caps.Writable, 0);
    ASSERT_EQ(NBXGetControlCaps(id, 15, &caps), NBX_OK);
    EXPECT_STREQ(caps.Name, "Cooler power");
    EXPECT_EQ(caps.MaxValue, 100);
    EXPECT_EQ(caps.Writable, 0);
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("get control index 13\\r\\n")), 1);
}

TEST_F(ExportedControlsTest, DefaultOutsideTheStoredRangeIsMovedInsideAndLogged)
{
    // The stored gain minimum of 2000 sensor units is 20 control units, above the default 10. The
    // stored auto-exposure target minimum of 150 is above the default 100.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) {
        d.sensorCfg.iGainMin = 2000;  // 20 in control units, above the default 10
        d.sensorCfg.uAeTargetMin = 150;
    });
    NBX_CONTROL_CAPS caps = {};
    ASSERT_EQ(NBXGetControlCaps(id, 1, &caps), NBX_OK);  // gain
    EXPECT_EQ(caps.MinValue, 20);
    // The default is raised to the new minimum, 20.
    EXPECT_EQ(caps.DefaultValue, 20);
    ASSERT_EQ(NBXGetControlCaps(id, 11, &caps), NBX_OK);  // auto-exposure target
    // Index 11 is the auto-exposure target; its default moves up to its minimum, 150.
    EXPECT_EQ(caps.DefaultValue, 150);
    // Gain is control 0. The line gives the old default, the stored range and the default it was
    // moved to.
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("control 0 default 10 outside 20..480, set to 20\\r\\n")), 1);
}

// ---------------------------------------------------------------------------
// Control values

TEST_F(ExportedControlsTest, SetAndGetEveryControlType)
{
    // Kivra-C5 is a cooled model, so the cooler controls exist, and its offset range is 0..80. The
    // device reports -1.0 degrees and 42 percent power.
    const int id = Open("Kivra-C5");
    dev->celsius = -1.0f;
    dev->coolerPower = 42;
    // Each case sets a value in manual mode and reads it back, clamped into range. Gain 1000 and
    // LONG_MAX both read 480. 65536 + 100 for the auto-exposure target reads 235, where a cut to
    // 16 bits would have given 100. -123 for the target temperature is -12.3 degrees.
    struct Case {
        int type;
        long set;
        long get;
    } cases[] = {
        {NBX_GAIN, 20, 20},
        {NBX_GAIN, 1000, 480},
        {NBX_GAIN, LONG_MAX, 480},  // no overflow on the way to sensor units
        {NBX_GAIN, -7, 0},
        {NBX_EXPOSURE, 12345, 12345},
        {NBX_GAMMA, 80, 80},
        {NBX_GAMMA_CONTRAST, 120, 120},
        {NBX_WB_R, 200, 200},
        {NBX_WB_G, 150, 150},
        {NBX_WB_B, 90, 90},
        {NBX_WB_R, -5, 0},  // never wraps to the maximum
        {NBX_WB_B, 100000, 511},
        {NBX_FLIP, 3, 3},
        {NBX_FLIP, 1, 1},
        {NBX_FLIP, 2, 2},
        {NBX_FLIP, 0, 0},
        {NBX_FRAME_SPEED, 0, 0},
        {NBX_CONTRAST, 60, 60},
        {NBX_SHARPNESS, 20, 20},
        {NBX_SATURATION, 150, 150},
        {NBX_AUTO_EXPOSURE_TARGET, 150, 150},
        {NBX_AUTO_EXPOSURE_TARGET, 65536 + 100, 235},
        {NBX_OFFSET, 40, 40},
        {NBX_OFFSET, -1, 0},   // clamped into 0..80 (Kivra-C5), never wrapped
        {NBX_OFFSET, 256, 80},
        {NBX_OFFSET, LONG_MIN, 0},
        {NBX_COOLER, 1, 1},
        {NBX_TARGET_TEMPERATURE, 57, 57},
        {NBX_TARGET_TEMPERATURE, -123, -123},
    };
    // After each set the value and isAuto are checked; isAuto starts at -1, so the call must write
    // it.
    for (const Case& c : cases) {
        EXPECT_EQ(NBXSetControlValue(id, c.type, c.set, 0), NBX_OK) << c.type << " " << c.set;
        int isAuto = -1;
        EXPECT_EQ(Get(id, c.type, &isAuto), c.get) << c.type << " " << c.set;
        EXPECT_EQ(isAuto, 0) << c.type;
    }
    // The device got the gain in its units and the target in degrees.
    EXPECT_EQ(dev->gain, 0);
    // The last gain set was -7, clamped to 0, and 0 reached the device. The target of -123 tenths
    // reached it as -12.3 degrees.
    EXPECT_FLOAT_EQ(dev->targetCelsius, -12.3f);
    // Read-only and unknown types.
    EXPECT_EQ(NBXSetControlValue(id, NBX_TEMPERATURE, 1, 0), NBX_ERROR_BAD_INDEX);
    // Temperature and cooler power are read-only and refused with BAD_INDEX. So are type 18, one
    // past the last type 17, and -1.
    EXPECT_EQ(NBXSetControlValue(id, NBX_COOLER_POWER, 1, 0), NBX_ERROR_BAD_INDEX);
    EXPECT_EQ(NBXSetControlValue(id, 18, 1, 0), NBX_ERROR_BAD_INDEX);
    EXPECT_EQ(NBXSetControlValue(id, -1, 1, 0), NBX_ERROR_BAD_INDEX);
    long value = 0;
    EXPECT_EQ(NBXGetControlValue(id, 18, &value, nullptr), NBX_ERROR_BAD_INDEX);
    // Type 16 is the temperature, third of the cooled model's last four. Its refused set wrote no
    // "set camera control" line.
    EXPECT_EQ(nbxtest::SyslogCount("set camera control 16 "), 0);
    // Temperature in tenths, truncated toward zero; power in percent.
    EXPECT_EQ(Get(id, NBX_TEMPERATURE), -10);
    // -1.0 degrees reads as -10 tenths, and 25.0625 degrees is 250.625 tenths, truncated to 250.
    dev->celsius = 25.0625f;
    EXPECT_EQ(Get(id, NBX_TEMPERATURE), 250);
    EXPECT_EQ(Get(id, NBX_COOLER_POWER), 42);

    // The gamma set is logged twice: by its own line, and by the generic control line with type 2,
    // bAuto 0 and status 0.
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("set gamma value 80\\r\\n")), 1);
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("set camera control 2 value 80 bAuto 0 status 0\\r\\n")), 1);
    // The green gain is logged by its constant's name.
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("Set NBX_WB_G value 150\\r\\n")), 1);
}

// Lines of 10.000007 us: the longest exposure, 100000 lines, is 1000000.7 us;
// the caps truncate it to 1000000, and a read never answers more.
TEST_F(ExportedControlsTest, ExposureNeverReadsAboveItsMaximum)
{
    // The longest exposure is 100000 x 10.000007 = 1000000.7 us.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.lineTimeUs = 10.000007; });
    NBX_CONTROL_CAPS caps{};
    ASSERT_EQ(NBXGetControlCaps(id, 0, &caps), NBX_OK);
    ASSERT_EQ(caps.Control, NBX_EXPOSURE);
    EXPECT_EQ(caps.MaxValue, 1000000);
    struct Case {
        long set, get;
    } cases[] = {{2000000, 1000000}, {1000000, 1000000}, {999999, 999999}, {12345, 12345}};
    // Asking for 2000000 clamps to the maximum. Reading 1000000 and not 1000001 shows the
    // conversion back never steps above it. 999999 and 12345 read back unchanged.
    for (const Case& c : cases) {
        ASSERT_EQ(NBXSetControlValue(id, NBX_EXPOSURE, c.set, 0), NBX_OK);
        EXPECT_EQ(Get(id, NBX_EXPOSURE), c.get) << c.set;
    }
}

TEST_F(ExportedControlsTest, ControlsWhileAutoExposureAndAutoWhiteBalanceAreOn)
{
    // Gain and exposure are set by hand first. Exposure is then switched to automatic with bAuto
    // 1, which ignores the value argument of 0.
    const int id = Open("Kivra-C1");
    ASSERT_EQ(NBXSetControlValue(id, NBX_GAIN, 30, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(id, NBX_EXPOSURE, 20000, 0), NBX_OK);
    ASSERT_EQ(NBXSetControlValue(id, NBX_EXPOSURE, 0, 1), NBX_OK);
    int isAuto = 0;
    // Switching to automatic keeps the last manual exposure, 20000, and reports isAuto 1.
    EXPECT_EQ(Get(id, NBX_EXPOSURE, &isAuto), 20000);
    EXPECT_EQ(isAuto, 1);
    // Manual gain is refused while the exposure loop owns it.
    EXPECT_EQ(NBXSetControlValue(id, NBX_GAIN, 40, 0), NBX_ERROR_FAILED);
    // The refusal is logged with status -6, and gain keeps its earlier value of 30.
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("set camera control 0 value 40 bAuto 0 status -6\\r\\n")), 1);
    EXPECT_EQ(Get(id, NBX_GAIN), 30);
    // The image settings still round trip.
    ASSERT_EQ(NBXSetControlValue(id, NBX_GAMMA, 90, 0), NBX_OK);
    EXPECT_EQ(Get(id, NBX_GAMMA), 90);
    ASSERT_EQ(NBXSetControlValue(id, NBX_WB_R, 210, 0), NBX_OK);
    EXPECT_EQ(Get(id, NBX_WB_R), 210);
    // A manual exposure switches the loop off.
    ASSERT_EQ(NBXSetControlValue(id, NBX_EXPOSURE, 5000, 0), NBX_OK);
    // Exposure is back in manual mode with the new value.
    EXPECT_EQ(Get(id, NBX_EXPOSURE, &isAuto), 5000);
    EXPECT_EQ(isAuto, 0);

    // Setting the blue gain to automatic turns all three white-balance channels automatic.
    ASSERT_EQ(NBXSetControlValue(id, NBX_WB_B, 0, 1), NBX_OK);
    for (int type : {NBX_WB_R, NBX_WB_G, NBX_WB_B}) {
        isAuto = 0;
        Get(id, type, &isAuto);
        EXPECT_EQ(isAuto, 1) << type;
    }
    // One-shot white balance is refused while automatic white balance is on.
    EXPECT_EQ(NBXWhiteBalanceOnce(id), NBX_ERROR_FAILED) << "automatic white balance";
    // A manual gain leaves automatic mode and keeps the other channels.
    ASSERT_EQ(NBXSetControlValue(id, NBX_WB_G, 100, 0), NBX_OK);
    isAuto = 1;
    EXPECT_EQ(Get(id, NBX_WB_G, &isAuto), 100);
    EXPECT_EQ(isAuto, 0);
    // The red gain keeps the 210 it was set to before automatic mode.
    EXPECT_EQ(Get(id, NBX_WB_R), 210);
}

// ---------------------------------------------------------------------------
// Output image types

TEST_F(ExportedControlsTest, OutputImageTypesAndTheirBytesPerPixel)
{
    // Each case sets a type, then checks the answer and the bytes per pixel of the next frame: 3
    // for COLOR24, 4 for COLOR32, 1 for 8-bit and 2 for 12-bit. A refused type leaves the previous
    // one in place, so the MONO12 and BAYER10 rows still expect Bayer 12 at 2 bytes.
    struct Case {
        int type;
        int answer;
        int bytesPerPixel;  // of the frames that follow
    };
    const std::vector<std::pair<Configure, std::vector<Case>>> cameras = {
        {{},  // colour: GR8 and GR12
         {{NBX_IMAGE_COLOR24, NBX_OK, 3},
          {NBX_IMAGE_COLOR32, NBX_OK, 4},
          {NBX_IMAGE_BAYER8, NBX_OK, 1},
          {NBX_IMAGE_MONO8, NBX_OK, 1},
          {NBX_IMAGE_BAYER12, NBX_OK, 2},
          {NBX_IMAGE_MONO12, NBX_ERROR_FAILED, 2},  // no grey 12-bit from colour: still Bayer 12
          {NBX_IMAGE_BAYER10, NBX_ERROR_FAILED, 2},
          {NBX_IMAGE_COLOR24, NBX_OK, 3}}},
        {[](ControlsFakeDevice& d) {
             // The second camera is monochrome, offering MONO8 and MONO12. It accepts MONO12,
             // MONO8 and COLOR32.
             d.sensorCap.bMono = 1;
             d.sensorCap.vecMediaTypes = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12};
         },
         {{NBX_IMAGE_MONO12, NBX_OK, 2}, {NBX_IMAGE_MONO8, NBX_OK, 1}, {NBX_IMAGE_COLOR32, NBX_OK, 4}}},
    };
    for (const auto& camera : cameras) {
        const int id = Open("Kivra-C1", camera.first);
        // Capture starts before the first type change, so every change applies while streaming.
        ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
        // current tracks the last accepted type; GetOutputImageType must report it after each
        // case, accepted or refused.
        int current = -1;
        for (const Case& c : camera.second) {
            EXPECT_EQ(NBXSetOutputImageType(id, c.type), c.answer) << "type " << c.type;
            if (c.answer == NBX_OK) {
                current = c.type;
            }
            int type = -1;
            EXPECT_EQ(NBXGetOutputImageType(id, &type), NBX_OK);
            EXPECT_EQ(type, current);
            // A buffer of exactly the image, then a canary.
            const long needed = 640L * 480L * c.bytesPerPixel;
            // For COLOR24 this is 640 x 480 x 3 = 921600 bytes, followed by 64 canary bytes of
            // 0xC5.
            std::vector<uint8_t> buffer(static_cast<size_t>(needed) + 64, 0xC5);
            // The pattern seed is the type number, so the frames of successive cases differ.
            ASSERT_EQ(dev->PushPatternFrame(static_cast<uint8_t>(c.type)), 0);
            EXPECT_EQ(NBXGetVideoData(id, buffer.data(), needed, 1000), NBX_OK) << "type " << c.type;
            // Every canary byte must be untouched.
            for (size_t i = static_cast<size_t>(needed); i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], 0xC5) << "type " << c.type << " wrote past the image at " << i;
            }
        }
    }
}

TEST_F(ExportedControlsTest, OutputImageTypeOfEachOutputFormat)
{
    // Sets the output format through the internal call and reads back the exported image type.
    const int id = Open("Kivra-C1");
    struct Case {
        uint32_t output;
        int answer;
        int type;
    } cases[] = {
        {CAMERA_MEDIA_TYPE_BGR8, NBX_OK, NBX_IMAGE_COLOR24},
        {CAMERA_MEDIA_TYPE_BGRA8, NBX_OK, NBX_IMAGE_COLOR32},
        {CAMERA_MEDIA_TYPE_MONO8, NBX_OK, NBX_IMAGE_MONO8},
        {CAMERA_MEDIA_TYPE_BAYGR8, NBX_OK, NBX_IMAGE_BAYER8},
        {CAMERA_MEDIA_TYPE_RGB8, NBX_ERROR_IMAGE_TYPE, -7},  // no image type: nothing written
    };
    // RGB8 has no exported type. The call answers IMAGE_TYPE and leaves type at its seed, -7.
    for (const Case& c : cases) {
        ASSERT_EQ(CameraSetIspOutFormat(Handle(id), c.output), 0);
        int type = -7;
        EXPECT_EQ(NBXGetOutputImageType(id, &type), c.answer) << std::hex << c.output;
        EXPECT_EQ(type, c.type) << std::hex << c.output;
    }
    // Type 3 and types past the table change nothing.
    EXPECT_EQ(NBXSetOutputImageType(id, 3), NBX_OK);
    // Both sets answer OK, yet as the read below shows, the output format is still the RGB8 of the
    // last case.
    EXPECT_EQ(NBXSetOutputImageType(id, 12), NBX_OK);
    uint32_t output = 0;
    CameraGetIspOutFormat(Handle(id), &output);
    EXPECT_EQ(output, CAMERA_MEDIA_TYPE_RGB8);
}

// ---------------------------------------------------------------------------
// Region of interest

TEST_F(ExportedControlsTest, RegionWithBinning)
{
    // The region is given in binned units: x 3, y 5, 641 x 483 at bin 2.
    const int id = Open("Kivra-C1");
    ASSERT_EQ(NBXSetROIFormat(id, 3, 5, 641, 483, 2), NBX_OK);
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("Set ROI format, startX 3, startY 5, width 641, height 483, bin 2\\r\\n")), 1);
    ResolutionDesc res = {};
    ASSERT_EQ(CameraGetResolution(Handle(id), 255, &res), 0);
    EXPECT_EQ(res.iIndex, 255);
    // On the sensor, every value is twice what the get below reports: 2 -> 4, 4 -> 8, 640 -> 1280
    // and 480 -> 960.
    EXPECT_EQ(res.iRoiX, 4);
    EXPECT_EQ(res.iRoiY, 8);
    EXPECT_EQ(res.iRoiWidth, 1280);
    EXPECT_EQ(res.iOutWidth, 1280);
    EXPECT_EQ(res.iRoiHeight, 960);
    EXPECT_EQ(res.iOutHeight, 960);
    // A uBinSumMode of 1 means the sum binning the fake offers.
    EXPECT_EQ(res.uBinSumMode, 1u);

    int x = 0, y = 0, w = 0, h = 0, bin = 0;
    ASSERT_EQ(NBXGetROIFormat(id, &x, &y, &w, &h, &bin), NBX_OK);
    // In binned units, the request reads back cut down to 2, 4, 640 and 480.
    EXPECT_EQ(std::vector<int>({x, y, w, h, bin}), std::vector<int>({2, 4, 640, 480, 2}));
    EXPECT_EQ(nbxtest::SyslogCount(Quoted("Get ROI startX 2, startY 4, width 640, height 480, bin 2\\r\\n")), 1);

    // Frames come out summed 2 x 2: 640 x 480 in BGR8.
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    // 1280 x 960 summed 2 x 2 gives 640 x 480, so 921600 BGR8 bytes hold the frame.
    std::vector<uint8_t> buffer(640 * 480 * 3);
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), static_cast<long>(buffer.size()), 1000), NBX_OK);
}

TEST_F(ExportedControlsTest, RegionsThatCannotBeSet)
{
    // The first part checks that a new region clears an earlier resize. The second checks that bad
    // regions are refused and leave the region unchanged.
    const int id = Open("Kivra-C1");
    // A custom record with a host resize; a region set afterwards has none.
    ResolutionDesc res = {};
    ASSERT_EQ(CameraGetResolution(Handle(id), 255, &res), 0);
    // A host resize to 320 x 240 is stored in the custom record through the internal call.
    res.iResizeWidth = 320;
    res.iResizeHeight = 240;
    ASSERT_EQ(CameraSetResolution(Handle(id), &res), 0);
    ASSERT_EQ(NBXSetROIFormat(id, 0, 0, 640, 480, 1), NBX_OK);
    ASSERT_EQ(CameraGetResolution(Handle(id), 255, &res), 0);
    // The region set through the exported call rebuilt the record without the resize or
    // decimation.
    EXPECT_EQ(res.iResizeWidth, 0);
    EXPECT_EQ(res.iResizeHeight, 0);
    EXPECT_EQ(res.uDecimation, 0u);

    // The refused cases: bins 0 and 5 are not offered, x or y is negative, the width or height is
    // INT_MAX, whose product with the bin does not fit in an int, or the width is over the
    // sensor's 1920.
    struct Case {
        int x, y, w, h, bin;
    } cases[] = {
        {0, 0, 640, 480, 0},       {0, 0, 640, 480, 5},  {-2, 0, 640, 480, 1},
        {0, -4, 640, 480, 1},      {0, 0, INT_MAX, 480, 4}, {0, 0, 640, INT_MAX, 2},
        {0, 0, 4000, 480, 1},      // wider than the sensor
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NBXSetROIFormat(id, c.x, c.y, c.w, c.h, c.bin), NBX_ERROR_FAILED)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " bin " << c.bin;
    }
    int x = 0, y = 0, w = 0, h = 0, bin = 0;
    ASSERT_EQ(NBXGetROIFormat(id, &x, &y, &w, &h, &bin), NBX_OK);
    // After all the refusals, the region is still the 640 x 480 at the origin set above.
    EXPECT_EQ(std::vector<int>({x, y, w, h, bin}), std::vector<int>({0, 0, 640, 480, 1}));
}

// Four sensors side by side (the driver's width factor 4): the maximum, the
// region's position and width are in frame columns. A frame wider than
// 4 x 1920 is refused; the bottom-right 640 x 480 is inside and taken, each
// sensor reading its last 160 columns; a buffer of the reported size takes
// the frame (BGR8).
TEST_F(ExportedControlsTest, RegionInFrameColumnsWithSensorsSideBySide)
{
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.imageWidthFactor = 4; });
    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(id, &prop), NBX_OK);
    // 4 x 1920 = 7680 frame columns.
    EXPECT_EQ(prop.WidthMax, 7680);
    struct Case {
        int x, y, w, h, bin;
    } oversize[] = {{0, 0, 7684, 480, 1}, {7044, 600, 640, 480, 1}, {0, 0, 3844, 480, 2}, {0, 600, 640, 484, 1}};
    // Each refused case passes an edge: 7684 > 7680, 7044 + 640 = 7684, 3844 x 2 = 7688, and 600 +
    // 484 = 1084 > 1080.
    for (const Case& c : oversize) {
        EXPECT_EQ(NBXSetROIFormat(id, c.x, c.y, c.w, c.h, c.bin), NBX_ERROR_FAILED)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " bin " << c.bin;
    }
    // 7040 + 640 = 7680 fits exactly.
    ASSERT_EQ(NBXSetROIFormat(id, 7040, 600, 640, 480, 1), NBX_OK);
    int x = 0, y = 0, w = 0, h = 0, bin = 0;
    ASSERT_EQ(NBXGetROIFormat(id, &x, &y, &w, &h, &bin), NBX_OK);
    EXPECT_EQ(std::vector<int>({x, y, w, h, bin}), std::vector<int>({7040, 600, 640, 480, 1}));
    const ResolutionDesc sensor = dev->LastParam().sResolution;
    // Each sensor gets a quarter: 7040 / 4 = 1760 and 640 / 4 = 160. Since 1760 + 160 = 1920, each
    // sensor reads its last 160 columns.
    EXPECT_EQ(std::vector<int>({sensor.iRoiX, sensor.iRoiY, sensor.iOutWidth, sensor.iOutHeight}),
              std::vector<int>({1760, 600, 160, 480}));

    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    // 640 x 480 x 3 = 921600 bytes, the size the region reports.
    std::vector<uint8_t> buffer(640 * 480 * 3);
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), static_cast<long>(buffer.size()), 1000), NBX_OK);
}

// A driver of one output size sends 1280-wide frames whatever region it is
// asked for: the region reported is the one it delivers, as opened and after
// every set (the driver is still asked for the region set), and a buffer of
// the reported size (BGR8) takes each frame. A window that would pass the
// sensor's edge moves in; the region delivered comes back from the camera's
// parameter set. Twice the width asked, yet no second sensor: the factor is
// the driver's (1), never read from the frame.
TEST_F(ExportedControlsTest, RegionOfADriverOfOneOutputSizeIsTheOneDelivered)
{
    // The driver always delivers 1280 columns.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.fixedImageWidth = 1280; });
    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(id, &prop), NBX_OK);
    // WidthMax stays the sensor's 1920, because the driver's width factor is 1.
    EXPECT_EQ(prop.WidthMax, 1920);
    // Reads the region as x, y, width, height and bin; the -1 seeds expose any field left
    // unwritten.
    auto region = [id] {
        int x = -1, y = -1, w = -1, h = -1, bin = -1;
        EXPECT_EQ(NBXGetROIFormat(id, &x, &y, &w, &h, &bin), NBX_OK);
        return std::vector<int>({x, y, w, h, bin});
    };
    // Opened at the 640 x 480 preset at (640, 300): 1280 columns from 640
    // end at the sensor's edge.
    EXPECT_EQ(region(), std::vector<int>({640, 300, 1280, 480, 1}));

    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    struct Case {
        const char* what;
        int x, y, w, h;
        std::vector<int> reported;
    } cases[] = {
        {"at the origin", 0, 0, 640, 240, {0, 0, 1280, 240, 1}},
        {"moved", 100, 50, 640, 480, {100, 50, 1280, 480, 1}},
        {"1280 from 1000 would pass the edge", 1000, 0, 640, 480, {640, 0, 1280, 480, 1}},
    };
    uint8_t seed = 1;
    // In the third case, 1000 + 1280 = 2280 > 1920, so x moves in to 1920 - 1280 = 640.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(NBXSetROIFormat(id, c.x, c.y, c.w, c.h, 1), NBX_OK);
        // The driver still receives the width asked for, 640, not the 1280 it delivers.
        EXPECT_EQ(dev->LastParam().sResolution.iOutWidth, c.w);
        const std::vector<int> reported = region();
        EXPECT_EQ(reported, c.reported);
        ASSERT_EQ(dev->PushPatternFrame(seed++), 0);
        // For the first case this is 1280 x 240 x 3 = 921600 bytes.
        std::vector<uint8_t> buffer(static_cast<size_t>(reported[2]) * reported[3] * 3);
        EXPECT_EQ(NBXGetVideoData(id, buffer.data(), static_cast<long>(buffer.size()), 1000), NBX_OK);
    }
    // After close and reopen, the camera reports the last case's region, x 640 and y 0.
    ASSERT_EQ(NBXCloseCamera(id), NBX_OK);
    ASSERT_EQ(NBXOpenCamera(id), NBX_OK);
    EXPECT_EQ(region(), std::vector<int>({640, 0, 1280, 480, 1}));
}

// ---------------------------------------------------------------------------
// Capture modes and triggers

TEST_F(ExportedControlsTest, SupportedModesByTheNumberOfTriggerModes)
{
    // Three trigger options give modes 0..6, two give 0 and 1, and one or none give only 0. Each
    // list ends with -1.
    struct Case {
        int count;
        std::vector<int> modes;
    } cases[] = {
        {3, {0, 1, 2, 3, 4, 5, 6, -1}},
        {2, {0, 1, -1}},
        {1, {0, -1}},
        {0, {0, -1}},
    };
    for (const Case& c : cases) {
        // c is captured by reference, and the lambda runs inside Open while c is still alive.
        const int id = Open("Kivra-C1", [&](ControlsFakeDevice& d) { d.storage.property.iTriggerOptionCount = c.count; });
        int modes[8];
        // Every slot holds 99, so the -1 terminator is shown to be written by the call.
        std::fill(std::begin(modes), std::end(modes), 99);
        ASSERT_EQ(NBXGetCameraSupportMode(id, modes), NBX_OK);
        EXPECT_EQ(std::vector<int>(modes, modes + c.modes.size()), c.modes) << c.count;
        NBX_CAMERA_PROPERTY prop;
        ASSERT_EQ(NBXGetCameraProperty(id, &prop), NBX_OK);
        // TriggerCapable is 1 exactly when the count is above 0.
        EXPECT_EQ(prop.TriggerCapable, c.count > 0 ? 1 : 0);
    }
}

TEST_F(ExportedControlsTest, SoftTriggerDeliversOneFramePerTrigger)
{
    // With the sensor's own soft trigger off, the SDK gates frames itself.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.sensorSoftTrigger = false; });
    ASSERT_EQ(NBXSetCameraMode(id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
    int mode = -1;
    ASSERT_EQ(NBXGetCameraMode(id, &mode), NBX_OK);
    EXPECT_EQ(mode, NBX_CAPTURE_SOFT_TRIGGER);
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    std::vector<uint8_t> buffer(640 * 480 * 3);
    const long size = static_cast<long>(buffer.size());

    // No trigger: frames are dropped.
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    // With no trigger sent, the pushed frame is not delivered within 300 ms.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), size, 300), NBX_ERROR_WAIT_EXPIRED);
    // Each trigger lets exactly one frame through: the frame pushed after it is delivered, and the
    // next one is not.
    for (int trigger = 0; trigger < 2; ++trigger) {
        ASSERT_EQ(NBXSendSoftTrigger(id), NBX_OK);
        ASSERT_EQ(dev->PushPatternFrame(static_cast<uint8_t>(10 + trigger)), 0);
        EXPECT_EQ(NBXGetVideoData(id, buffer.data(), size, 1000), NBX_OK) << "trigger " << trigger;
        ASSERT_EQ(dev->PushPatternFrame(static_cast<uint8_t>(20 + trigger)), 0);
        EXPECT_EQ(NBXGetVideoData(id, buffer.data(), size, 300), NBX_ERROR_WAIT_EXPIRED) << "trigger " << trigger;
    }
}

TEST_F(ExportedControlsTest, SoftTriggerOfTheSensor)
{
    const int id = Open("Kivra-C1");
    EXPECT_EQ(NBXSendSoftTrigger(id), NBX_OK) << "continuous mode: ignored";
    // In continuous mode, no SoftTrigger call reached the device.
    EXPECT_TRUE(dev->CallsNamed("SoftTrigger").empty());
    ASSERT_EQ(NBXSetCameraMode(id, NBX_CAPTURE_SOFT_TRIGGER), NBX_OK);
    EXPECT_EQ(NBXSendSoftTrigger(id), NBX_OK);
    // In soft-trigger mode, with the fake as opened, one trigger is exactly one SoftTrigger call
    // to the device.
    EXPECT_EQ(dev->CallsNamed("SoftTrigger").size(), 1u);
}

TEST_F(ExportedControlsTest, ExternalTriggerModesAndTheirSignalTypes)
{
    const int id = Open("Kivra-C1");
    // signal[m - 2] is the signal type that mode m must send.
    const int signal[] = {0, 1, 4, 2, 3};  // modes 2..6
    for (int m = NBX_CAPTURE_EXT_TRIGGER0; m <= NBX_CAPTURE_EXT_TRIGGER3; ++m) {
        dev->ClearLog();
        ASSERT_EQ(NBXSetCameraMode(id, m), NBX_OK) << m;
        const Calls sent = dev->CallsNamed("SetTriggerSignalType");
        ASSERT_FALSE(sent.empty()) << m;
        // Each mode sends SetTriggerSignalType with 0 as its first argument and its own signal
        // type; e.g. mode 4 sends 4.
        EXPECT_EQ(sent.back(), DeviceCall({"SetTriggerSignalType", {0, signal[m - 2]}})) << m;
        int mode = -1;
        ASSERT_EQ(NBXGetCameraMode(id, &mode), NBX_OK);
        EXPECT_EQ(mode, m);
    }
    ASSERT_EQ(NBXSetCameraMode(id, NBX_CAPTURE_CONTINUOUS), NBX_OK);
    int mode = -1;
    ASSERT_EQ(NBXGetCameraMode(id, &mode), NBX_OK);
    EXPECT_EQ(mode, NBX_CAPTURE_CONTINUOUS);
    // 7 and -1 are outside the modes and are refused.
    EXPECT_EQ(NBXSetCameraMode(id, 7), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXSetCameraMode(id, -1), NBX_ERROR_FAILED);
}

TEST_F(ExportedControlsTest, ModesTheCameraCannotTake)
{
    // uTriggerOptionBits of 3 sets only bits 0 and 1. External trigger 1 is refused, and the mode
    // stays continuous.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.storage.property.uTriggerOptionBits = 3; });
    EXPECT_EQ(NBXSetCameraMode(id, NBX_CAPTURE_EXT_TRIGGER1), NBX_ERROR_FAILED);
    int mode = -1;
    ASSERT_EQ(NBXGetCameraMode(id, &mode), NBX_OK);
    EXPECT_EQ(mode, NBX_CAPTURE_CONTINUOUS);
}

TEST_F(ExportedControlsTest, TriggerOutputConfiguration)
{
    const int id = Open("Kivra-C1");
    // Delay and duration reach the device divided by 1000: 5000 -> 5 and 20000 -> 20. Both read
    // back in the units given.
    ASSERT_EQ(NBXSetTriggerOutputIOConf(id, 0, 1, 5000, 20000), NBX_OK);
    EXPECT_EQ(dev->CallsNamed("SetOutputDelay"), Calls({{"SetOutputDelay", {0, 5}}}));
    EXPECT_EQ(dev->CallsNamed("SetOutputDuration"), Calls({{"SetOutputDuration", {0, 20}}}));
    int high = -1;
    long delay = 0, duration = 0;
    ASSERT_EQ(NBXGetTriggerOutputIOConf(id, 0, &high, &delay, &duration), NBX_OK);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(delay, 5000);
    EXPECT_EQ(duration, 20000);

    // Pin 1 in level mode takes the settings and switches to trigger output.
    dev->ClearLog();
    // On pin 1, a delay of 1999 goes out as 1 and reads back as 1000, and a duration of -4000
    // reads back as 0.
    ASSERT_EQ(NBXSetTriggerOutputIOConf(id, 1, 0, 1999, -4000), NBX_OK);
    // For pin 1, the device sees SetOutputMode 255 and then 0.
    EXPECT_EQ(dev->CallsNamed("SetOutputMode"), Calls({{"SetOutputMode", {1, 255}}, {"SetOutputMode", {1, 0}}}));
    ASSERT_EQ(NBXGetTriggerOutputIOConf(id, 1, &high, &delay, &duration), NBX_OK);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(delay, 1000);
    EXPECT_EQ(duration, 0) << "a negative duration is none";

    // Pins 2 and -1 are outside the camera's two pins.
    EXPECT_EQ(NBXSetTriggerOutputIOConf(id, 2, 1, 0, 0), NBX_ERROR_OUTPUT_PIN);
    EXPECT_EQ(NBXSetTriggerOutputIOConf(id, -1, 1, 0, 0), NBX_ERROR_OUTPUT_PIN);
}

TEST_F(ExportedControlsTest, SecondPinOnAOnePinCamera)
{
    // The property claims one output pin, so pin 1 is refused on set and get with no device call,
    // while pin 0 still works.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.storage.property.iOutputPinCount = 1; });
    EXPECT_EQ(NBXSetTriggerOutputIOConf(id, 1, 1, 5000, 20000), NBX_ERROR_OUTPUT_PIN);
    int high = 0;
    long delay = 0, duration = 0;
    EXPECT_EQ(NBXGetTriggerOutputIOConf(id, 1, &high, &delay, &duration), NBX_ERROR_OUTPUT_PIN);
    EXPECT_TRUE(dev->CallsNamed("SetOutputDelay").empty());
    EXPECT_EQ(NBXSetTriggerOutputIOConf(id, 0, 1, 5000, 20000), NBX_OK);
}

TEST_F(ExportedControlsTest, PulseDirections)
{
    const int id = Open("Kivra-C1");
    for (int direction = 0; direction < 4; ++direction) {
        // Sends directions 0..3 with durations 100..103.
        EXPECT_EQ(NBXPulseGuide(id, direction, 100 + direction), NBX_OK);
    }
    // The device receives the directions remapped: 0 -> 1, 1 -> 2, 2 -> 0, 3 -> 3.
    EXPECT_EQ(dev->CallsNamed("PulseGuide"), Calls({{"PulseGuide", {1, 100}},
                                                    {"PulseGuide", {2, 101}},
                                                    {"PulseGuide", {0, 102}},
                                                    {"PulseGuide", {3, 103}}}));
    EXPECT_EQ(NBXPulseGuide(id, 4, 10), NBX_ERROR_PULSE_DIRECTION);
    EXPECT_EQ(NBXPulseGuide(id, -1, 10), NBX_ERROR_PULSE_DIRECTION);
    // The two refused directions sent nothing.
    EXPECT_EQ(dev->CallsNamed("PulseGuide").size(), 4u);
    // Durations outside the device's 14 bits are refused, nothing is sent.
    for (int ms : {-1, 16384, INT_MAX, INT_MIN}) {
        EXPECT_EQ(NBXPulseGuide(id, 0, ms), NBX_ERROR_FAILED) << ms;
    }
    EXPECT_EQ(dev->CallsNamed("PulseGuide").size(), 4u);
    // 16383 = 2^14 - 1 is the longest pulse accepted and 0 the shortest; direction 1 again goes
    // out as 2.
    EXPECT_EQ(NBXPulseGuide(id, 0, 16383), NBX_OK);
    EXPECT_EQ(NBXPulseGuide(id, 1, 0), NBX_OK);
    EXPECT_EQ(dev->CallsNamed("PulseGuide").back(), (DeviceCall{"PulseGuide", {2, 0}}));
    EXPECT_EQ(dev->CallsNamed("PulseGuide").size(), 6u);
    // With the device set to fail with -13, the pulse answers FAILED.
    dev->FailAt(1, -13);
    EXPECT_EQ(NBXPulseGuide(id, 0, 10), NBX_ERROR_FAILED);
}

// ---------------------------------------------------------------------------
// Models and properties

TEST_F(ExportedControlsTest, PixelSizeGuidingAndCoolerByModel)
{
    // Model names must match exactly: "Kivra-C1 " with a trailing space and Kivra-M2 answer MODEL
    // with no pixel size. C5, C6, C7 and C7L cannot pulse guide, and only C5 and C6 have a cooler.
    struct Case {
        const char* model;
        int pixelAnswer;
        float pixel;
        int guide;
        int cooler;
    } cases[] = {
        {"Kivra-C1", NBX_OK, 2.9f, 1, 0},        {"Kivra-C1T", NBX_OK, 2.9f, 1, 0},
        {"Kivra-C2", NBX_OK, 3.75f, 1, 0},       {"Kivra-C3", NBX_OK, 2.9f, 1, 0},
        {"Kivra-C4", NBX_OK, 2.9f, 1, 0},        {"Kivra-C5", NBX_OK, 4.63f, 0, 1},
        {"Kivra-C6", NBX_OK, 3.76f, 0, 1},       {"Kivra-C7", NBX_OK, 2.9f, 0, 0},
        {"Kivra-C7L", NBX_OK, 2.9f, 0, 0},       {"Kivra-M1", NBX_OK, 2.9f, 1, 0},
        {"Kivra-M2", NBX_ERROR_MODEL, 0.0f, 0, 0}, {"Kivra-C1 ", NBX_ERROR_MODEL, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const int id = Open(c.model);
        float pixel = 0.0f;
        EXPECT_EQ(NBXGetSensorPixelSize(id, &pixel), c.pixelAnswer) << c.model;
        // On a MODEL answer, the pixel size keeps its seed of 0.0.
        EXPECT_FLOAT_EQ(pixel, c.pixel) << c.model;
        int can = -1;
        EXPECT_EQ(NBXCanPulseGuide(id, &can), NBX_OK);
        // Both fields are seeded with -1, so each one must be written.
        NBX_CAMERA_PROPERTY_EX ex = {-1, -1};
        EXPECT_EQ(NBXGetCameraPropertyEx(id, &ex), NBX_OK);
        EXPECT_EQ(can, c.guide) << c.model;
        EXPECT_EQ(ex.PulseGuide, c.guide) << c.model << ": both answers agree";
        EXPECT_EQ(ex.Cooler, c.cooler) << c.model;
    }
}

TEST_F(ExportedControlsTest, CameraPropertyFromTheSensorFormats)
{
    // Each case gives the sensor's formats and expects the colour flag, the Bayer order, the
    // largest bit depth, and the start of the image type list with its -1 end. Mono sensors report
    // GRBG as their order.
    struct Case {
        std::vector<uint32_t> media;
        int colour;
        int order;
        int depth;
        std::vector<int> types;
    } cases[] = {
        {{CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}, 1, NBX_BAYER_GRBG, 12, {0, 2, 5, 10, -1}},
        {{CAMERA_MEDIA_TYPE_BAYRG8}, 1, NBX_BAYER_RGGB, 8, {0, 5, 10, -1}},
        {{CAMERA_MEDIA_TYPE_BAYBG12}, 1, NBX_BAYER_BGGR, 12, {2, 5, 10, -1}},
        {{CAMERA_MEDIA_TYPE_BAYGB16, CAMERA_MEDIA_TYPE_BAYGB10_PACKED}, 1, NBX_BAYER_GBRG, 16, {4, 1, 5, 10, -1}},
        {{CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO16},
         0, NBX_BAYER_GRBG, 16, {5, 7, 9, -1}},
        {{CAMERA_MEDIA_TYPE_MONO10, CAMERA_MEDIA_TYPE_MONO14}, 0, NBX_BAYER_GRBG, 14, {6, -1}},
        // Seven types fill the list; 5 and 10 no longer fit.
        {{CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYRG8, CAMERA_MEDIA_TYPE_BAYGB8, CAMERA_MEDIA_TYPE_BAYBG8,
          CAMERA_MEDIA_TYPE_BAYGR10, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16},
         1, NBX_BAYER_GRBG, 16, {0, 0, 0, 0, 1, 2, 4, -1}},
    };
    for (const Case& c : cases) {
        const int id = Open("Kivra-C1", [&](ControlsFakeDevice& d) {
            d.sensorCap.bMono = c.colour ? 0 : 1;
            d.sensorCap.vecMediaTypes = c.media;
        });
        NBX_CAMERA_PROPERTY prop;
        // 0x7F fills every byte, so any field the call skips fails its check.
        std::memset(&prop, 0x7F, sizeof(prop));
        ASSERT_EQ(NBXGetCameraProperty(id, &prop), NBX_OK);
        EXPECT_EQ(prop.HeightMax, 1080);
        EXPECT_EQ(prop.WidthMax, 1920);
        EXPECT_EQ(prop.ColorSensor, c.colour) << std::hex << c.media[0];
        EXPECT_EQ(prop.BayerOrder, c.order) << std::hex << c.media[0];
        EXPECT_EQ(prop.BitDepthMax, c.depth) << std::hex << c.media[0];
        EXPECT_EQ(std::vector<int>(prop.ImageTypeList, prop.ImageTypeList + c.types.size()), c.types)
            << std::hex << c.media[0];
        // The bin list holds 1, 2, 3 and 4 and then zeros; its sixteenth entry is 0 too.
        EXPECT_EQ(std::vector<int>(prop.BinList, prop.BinList + 6), std::vector<int>({1, 2, 3, 4, 0, 0}));
        EXPECT_EQ(prop.BinList[15], 0);
    }
    // With mask 0x5, bins 2 and 4 stay and the slot of bin 3 holds 0.
    const int id = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.sensorCfg.sResolutionRange.uBinSumModeMask = 0x5; });
    NBX_CAMERA_PROPERTY prop = {};
    ASSERT_EQ(NBXGetCameraProperty(id, &prop), NBX_OK);
    EXPECT_EQ(std::vector<int>(prop.BinList, prop.BinList + 5), std::vector<int>({1, 2, 0, 4, 0}));
}

// ---------------------------------------------------------------------------
// Cooler, opening, white balance once

TEST_F(ExportedControlsTest, CoolerThroughTheControls)
{
    // Works the cooler of a cooled model, then checks that a model without one refuses the cooler
    // controls.
    const int id = Open("Kivra-C5");
    ASSERT_EQ(NBXSetControlValue(id, NBX_COOLER, 1, 0), NBX_OK);
    EXPECT_TRUE(dev->coolerOn);
    // The target reaches the device as -100, the value given, and reads back unchanged.
    ASSERT_EQ(NBXSetControlValue(id, NBX_TARGET_TEMPERATURE, -100, 0), NBX_OK);
    EXPECT_EQ(dev->CallsNamed("SetTargetTemperature"), Calls({{"SetTargetTemperature", {-100}}}));
    EXPECT_EQ(Get(id, NBX_TARGET_TEMPERATURE), -100);
    EXPECT_EQ(Get(id, NBX_COOLER), 1);
    dev->celsius = 18.5f;
    dev->coolerPower = 35;
    // 18.5 degrees reads as 185 tenths, and the power as its percent.
    EXPECT_EQ(Get(id, NBX_TEMPERATURE), 185);
    EXPECT_EQ(Get(id, NBX_COOLER_POWER), 35);
    // When the device fails the temperature read, the read answers FAILED.
    dev->temperatureFails = true;
    long value = 0;
    EXPECT_EQ(NBXGetControlValue(id, NBX_TEMPERATURE, &value, nullptr), NBX_ERROR_FAILED);
    ASSERT_EQ(NBXSetControlValue(id, NBX_COOLER, 0, 0), NBX_OK);
    EXPECT_FALSE(dev->coolerOn);
    EXPECT_EQ(Get(id, NBX_COOLER), 0);

    // A model without a cooler refuses setting the cooler and both cooler readings.
    const int plain = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.cooled = false; });
    EXPECT_EQ(NBXSetControlValue(plain, NBX_COOLER, 1, 0), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXGetControlValue(plain, NBX_TEMPERATURE, &value, nullptr), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXGetControlValue(plain, NBX_COOLER_POWER, &value, nullptr), NBX_ERROR_FAILED);
}

TEST_F(ExportedControlsTest, OpeningAppliesTheModelsSettings)
{
    // Counts the log lines each model's open writes. C3 and C4 set saturation 128, sharpness 0 and
    // contrast 50. C5 and C6 set only saturation. C1 and M1 set none.
    struct Case {
        const char* model;
        int saturation, sharpness, contrast;  // log lines written at open
    } cases[] = {
        {"Kivra-C3", 1, 1, 1}, {"Kivra-C4", 1, 1, 1}, {"Kivra-C5", 1, 0, 0}, {"Kivra-C6", 1, 0, 0},
        {"Kivra-C1", 0, 0, 0}, {"Kivra-M1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The syslog is cleared before each open, so only that camera's lines are counted; these
        // lines are written unquoted and end in a real newline.
        nbxtest::ClearSyslog();
        Open(c.model);
        EXPECT_EQ(nbxtest::SyslogCount("CameraSetSaturation  128\n"), c.saturation) << c.model;
        EXPECT_EQ(nbxtest::SyslogCount("CameraSetSharpness  0\n"), c.sharpness) << c.model;
        EXPECT_EQ(nbxtest::SyslogCount("CameraSetContrast  50\n"), c.contrast) << c.model;
    }
}

TEST_F(ExportedControlsTest, WhiteBalanceOnce)
{
    const int id = Open("Kivra-C1");
    // Manual white balance and no frame: the request waits its second and succeeds.
    EXPECT_EQ(NBXWhiteBalanceOnce(id), NBX_OK);
    // With iOnePushWb of 0, the camera offers no one-shot white balance, and the request is
    // refused.
    const int without = Open("Kivra-C1", [](ControlsFakeDevice& d) { d.storage.property.iOnePushWb = 0; });
    EXPECT_EQ(NBXWhiteBalanceOnce(without), NBX_ERROR_FAILED);
}

}  // namespace
