// The FPGA-synced family (IMX183, IMX226, IMX206) through the recording fake
// device: bring-up per class, preset and FPGA type, the sync timing the FPGA
// gets, frame speeds, exposures spanning frames, gain, windows, trigger
// modes, capability and fault handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "IMX183.h"
#include "IMX206.h"
#include "IMX226.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::FakeDevice;
using nbxtest::FindTable;
using nbxtest::InitWindow;
using nbxtest::RegPair;
using nbxtest::RegPairs;
using nbxtest::RegWrites;
using nbxtest::Tables;
using nbxtest::ToString;

// Initialize ignores the results of its own frame speed, gain and exposure.
template <class Driver>
constexpr auto MakeDriver = nbxtest::MakeSettersIgnoredInInit<Driver>;

namespace {

// Code the fake device gives back from the call chosen with FailAt. It is nonzero, so a failure
// the driver passes on can be told apart from success; the tests expect this exact value back.
constexpr int kFail = -13;
constexpr uint32_t kGr8 = CAMERA_MEDIA_TYPE_BAYGR8;
constexpr uint32_t kGr12 = CAMERA_MEDIA_TYPE_BAYGR12;
constexpr uint32_t kMono8 = CAMERA_MEDIA_TYPE_MONO8;
constexpr uint32_t kMono12 = CAMERA_MEDIA_TYPE_MONO12;
// Resolution index for a window that matches no preset. Stream uses it by default, so a Stream
// given only a window asks for a free window.
constexpr int kCustom = 255;

// One sensor class under test. make builds the driver for a sensor type on a fake device. fullW,
// fullH and fullPreset give the largest picture and the preset index that selects it.
struct Model {
    const char* name;
    SensorInf* (*make)(SensorTypeE, FakeDevice*);
    SensorTypeE colour, mono;
    int fullW, fullH, fullPreset;
};

// The fullPreset values 22, 24 and 18 are also each class's uDefaultResolution in GetCapability.
// The IMX206 has one sensor type, so it is the same for colour and mono, and Rig's mono flag
// changes nothing for it.
const Model kImx183{"IMX183", MakeDriver<CIMX183>, SENSOR_IMX183C, SENSOR_IMX183M, 5472, 3648, 22};
const Model kImx226{"IMX226", MakeDriver<CIMX226>, SENSOR_IMX226C, SENSOR_IMX226M, 4000, 3000, 24};
const Model kImx206{"IMX206", MakeDriver<CIMX206>, SENSOR_IMX206, SENSOR_IMX206, 4608, 3456, 18};

struct Rig : nbxtest::SensorRig<SensorInf, SensorInf> {
    // The mono flag chooses between the model's two sensor types. The fpga value selects the FPGA
    // type the fake reports, which decides bring-up, frame length and which calls are supported.
    Rig(const Model& m, int fpga, bool mono = false) : SensorRig(fpga, mono ? m.mono : m.colour, 0x81, m.make) {}
    // Field reads a two-byte value from the logged register writes: the low byte at the address,
    // the high byte at the next one. For example, SetGain(16000) writes 0x0009 = 0x80 and 0x000A =
    // 0x07, and Pgc then reads 0x780 = 1920.
    uint32_t Shutter() { return Field(0x000B, 2); }
    uint32_t Frames() { return Field(0x000D, 2); }
    uint32_t Pgc() { return Field(0x0009, 2); }
    // The last frame timing the FPGA got.
    std::vector<int64_t> Sync()
    {
        const auto calls = Named("SetFpgaSyncTiming");
        // Empty when no sync timing was sent, so size checks see 0 instead of indexing past the
        // end.
        return calls.empty() ? std::vector<int64_t>{} : calls.back().args;
    }
};

// Defaults are a free window, speed 2 and Bayer 8-bit. Brace-initialising with just a window
// therefore sets up a custom window at speed 2.
struct Stream {
    InitWindow window;
    int preset = kCustom;
    int speed = 2;
    uint32_t media = kGr8;
};

CameraInitParam Param(const Stream& s)
{
    // MakeInitParam fills the window, speed and media. The preset index is written afterwards into
    // sResolution.iIndex, so kCustom there marks a free window.
    CameraInitParam p = nbxtest::MakeInitParam(s.window, s.speed, s.media);
    p.sResolution.iIndex = s.preset;
    return p;
}

Stream Full(const Model& m, int speed = 2, uint32_t media = kGr8)
{
    return Stream{{m.fullW, m.fullH}, m.fullPreset, speed, media};
}

bool IsMono(uint32_t media)
{
    return media == kMono8 || media == kMono12;
}

std::unique_ptr<Rig> Ready(const Model& m, int fpga, const Stream& s)
{
    // The sensor type follows the media: Mono8 and Mono12 streams get the mono type, everything
    // else the colour type.
    auto rig = std::make_unique<Rig>(m, fpga, IsMono(s.media));
    CameraInitParam p = Param(s);
    // Returns null instead of failing inside the helper, so each caller can ASSERT_TRUE on the
    // result.
    if (rig->cam->Initialize(&p) != 0) {
        return nullptr;
    }
    // Clearing the log means later expectations see only the calls made after bring-up.
    rig->dev->ClearLog();
    return rig;
}

// ---------------------------------------------------------------------------
// Bring-up

struct BringUp {
    const char* what;
    const Model* model;
    int fpga;
    Stream setup;
    int resetPin;  // -1: FPGA register 15
    std::vector<int64_t> clock;  // empty: no clock call
    int64_t dataMode;
    // The three SetFpgaSyncTiming arguments. The first is the frame length in lines, VMAX, which
    // the test also uses for the frame time and the closing shutter value.
    std::vector<int64_t> sync;
    // SetFpgaWindow arguments: the picture's start column and line, the size twice, and the sample
    // bits (8, or 16 for 12-bit media).
    std::vector<int64_t> window;
    // SetFpgaBuffer arguments. The second divided by the third gives the slot count, e.g.
    // 0x7800000 / 0x1400000 = 6.
    std::vector<int64_t> buffer;
    // Microseconds per line. For example, "206 full speed 1" has 1680 clocks at 48 MHz, which
    // gives 35.0.
    double lineUs;
};

const BringUp kBringUps[] = {
    // 5472 x 3648 + 256 bytes: 20 MiB slots, 6 of them.
    {"183 full", &kImx183, 100, {{5472, 3648}, 22, 2, kGr8}, 28, {50, 1, 2, 2, 13, 18, 13, 10}, 0x4C,
     {4000, 900, 18}, {97, 18, 5472, 3648, 5472, 3648, 8}, {0, 0x7800000, 0x1400000, 0}, 12.461538},
    // Speed 0 triples VMAX, 12-bit on a GigE board doubles it: 3713 x 6.
    {"183 binned 12-bit", &kImx183, 201, {{2736, 1824}, 27, 0, kMono12}, -1, {18, 1, 1, 1, 30, 12, 4, 27}, 0x6C,
     {22278, 362, 18}, {49, 10, 2736, 1824, 2736, 1824, 16}, {0, 0x7800000, 0xA00000, 0}, 16.759259},
    {"183 binned 8-bit", &kImx183, 100, {{2736, 1824}, 27, 2, kGr8}, 28, {50, 1, 2, 2, 13, 22, 13, 10}, 0x4C,
     {3713, 362, 18}, {49, 10, 2736, 1824, 2736, 1824, 8}, {0, 0x7D00000, 0x500000, 0}, 6.126154},
    {"183 window", &kImx183, 203, {{1000, 800, 101, 51}, kCustom, 1, kGr8}, -1, {18, 1, 1, 1, 30, 12, 4, 27}, 0x4D,
     {3300, 580, 18}, {97, 18, 1000, 800, 1000, 800, 8}, {0, 0x8000000, 0x100000, 0}, 26.851852},
    {"226 full", &kImx226, 100, {{4000, 3000}, 24, 2, kGr8}, 28, {24, 1, 1, 1, 8, 9, 13, 6}, 0x4D,
     {3080, 780, 18}, {133, 58, 4000, 3000, 4000, 3000, 8}, {0, 0x7800000, 0xC00000, 0}, 11.250000},
    // The picture starts 133 columns and 58 lines after the even window start.
    {"226 window 12-bit", &kImx226, 203, {{2000, 1000, 101, 51}, kCustom, 0, kMono12}, -1,
     {18, 1, 2, 2, 54, 12, 5, 27}, 0x6C, {9240, 780, 18}, {233, 108, 2000, 1000, 2000, 1000, 16},
     {0, 0x8000000, 0x400000, 0}, 65.0},
    {"206 full speed 1", &kImx206, 103, {{4608, 3456}, 18, 1, kGr8}, 28, {24, 1, 2, 2, 13, 13, 13, 3}, 0x45,
     {3575, 1680, 18}, {97, 16, 4608, 3456, 4608, 3456, 8}, {0, 0x8000000, 0x1000000, 0}, 35.0},
    {"206 full 12-bit", &kImx206, 6, {{4608, 3456}, 18, 0, kGr12}, 23, {26, 1, 2, 2, 13, 104, 13, 10}, 0x64,
     {3728, 3360, 18}, {97, 16, 4608, 3456, 4608, 3456, 16}, {0, 0x7C00000, 0x1F00000, 0}, 560.0},
    {"206 binning crop", &kImx206, 200, {{2304, 1296}, 16, 2, kGr8}, -1, {18, 1, 1, 1, 14, 12, 4, 27}, 0x45,
     {1365, 880, 18}, {49, 8, 2304, 1296, 2304, 1296, 8}, {0, 0x7E00000, 0x300000, 0}, 19.012346},
};

TEST(Imx183FamilyBringUp, SequencePerClassPresetAndFpgaType)
{
    for (const BringUp& b : kBringUps) {
        SCOPED_TRACE(b.what);
        Rig rig(*b.model, b.fpga, IsMono(b.setup.media));
        CameraInitParam p = Param(b.setup);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);

        // ResetPulseCalls expands the reset into the pin's calls, or into the FPGA register 15
        // form when the pin is -1.
        std::vector<DeviceCall> expected = nbxtest::ResetPulseCalls(b.resetPin);
        expected.push_back({"SetSensorBus", {0x81, 0x12}});
        expected.push_back({"Sleep", {20}});
        expected.push_back({"SetSensorClock", b.clock});
        expected.push_back({"Sleep", {10}});
        expected.push_back({"SetFpgaDataMode", {b.dataMode}});
        expected.push_back({"SetTriggerConfig", {0, 0, 1, 0}});
        expected.push_back({"Sleep", {1}});    // standby pulse
        expected.push_back({"Sleep", {100}});  // the sensor starting
        expected.push_back({"SetFpgaSyncTiming", b.sync});
        expected.push_back({"SetFpgaWindow", b.window});
        expected.push_back({"SetFpgaBuffer", b.buffer});
        expected.push_back({"SetFpgaPixelFormat", {b.setup.media}});
        // The skeleton, taken with the IgnoreBegin and IgnoreEnd markers, leaves only the calls
        // listed in expected, so the register tables are checked elsewhere.
        const auto bones = nbxtest::Skeleton(rig.dev->Calls(), {"IgnoreBegin", "IgnoreEnd"});
        EXPECT_EQ(bones, expected) << ToString(bones);
        EXPECT_NEAR(rig.LineUs(), b.lineUs, 1e-6);
        const double frameUs = rig.FrameUs();
        // Frame time is VMAX times the line time, and the tolerance grows with VMAX. For "183
        // full", 4000 x 12.461538 is about 49846 us.
        EXPECT_NEAR(frameUs, b.sync[0] * b.lineUs, b.sync[0] * 1e-6);
        // Unity gain, 4 lines.
        EXPECT_EQ(rig.Pgc(), 0u);
        // A Pgc of 0 gives 2048000 / 2048 = 1000, the gain floor. The shutter of VMAX - 4 leaves 4
        // lines, e.g. 4000 - 4 = 3996.
        const int gain = rig.Gain();
        EXPECT_EQ(gain, 1000);
        EXPECT_EQ(static_cast<int64_t>(rig.Shutter()), b.sync[0] - 4);
    }
}

// The IMX183's and IMX206's Initialize does not look at the mode table's
// result: a failed write still leaves the mode's HMAX and VMAX for the FPGA's
// frame and the line time.
TEST(Imx183FamilyBringUp, FailedModeTableKeepsTheModeTiming)
{
    for (const BringUp& b : kBringUps) {
        if (b.model == &kImx226) {
            continue;  // its mode table's failure is answered
        }
        SCOPED_TRACE(b.what);
        Rig clean(*b.model, b.fpga, IsMono(b.setup.media));
        CameraInitParam p = Param(b.setup);
        ASSERT_EQ(clean.cam->Initialize(&p), 0);
        // CountedCalls numbers the calls the way FailAt counts them. The first write to 0x0004
        // opens the mode table, and its 0-based position + 1 is the 1-based n that FailAt takes.
        const std::vector<DeviceCall> calls = clean.dev->CountedCalls();
        const auto modeStart = std::find_if(calls.begin(), calls.end(), [](const DeviceCall& c) {
            return c.op == "WriteSensorReg" && c.args.at(0) == 0x0004;
        });
        ASSERT_NE(modeStart, calls.end());

        Rig rig(*b.model, b.fpga, IsMono(b.setup.media));
        rig.dev->FailAt(static_cast<int>(modeStart - calls.begin()) + 1, kFail);
        CameraInitParam q = Param(b.setup);
        ASSERT_EQ(rig.cam->Initialize(&q), 0);
        // Even with the mode table's first write failing, the FPGA gets the same frame as in the
        // clean run.
        EXPECT_EQ(rig.Sync(), b.sync);
        EXPECT_NEAR(rig.LineUs(), b.lineUs, 1e-6);
    }
}

TEST(Imx183FamilyBringUp, IMX206SpeedOutsideTheRangeKeepsTheClock)
{
    Rig rig(kImx206, 103);
    // Speed 3 is past the IMX206's clock choices. Initialize still succeeds, sends no
    // SetSensorClock, and keeps the frame of the speed-1 row (3575 lines, HMAX 1680).
    Stream s = Full(kImx206, 3);
    CameraInitParam p = Param(s);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    EXPECT_TRUE(rig.Named("SetSensorClock").empty());
    EXPECT_EQ(rig.Sync(), (std::vector<int64_t>{3575, 1680, 18}));
}

TEST(Imx183FamilyBringUp, RegisterSetUpInOrder)
{
    struct Row {
        const char* what;
        const Model* model;
        Stream setup;
        std::vector<RegPairs> tables;  // every table, in order, up to the first gain write
        RegPairs singles;              // the single writes, in order
    };
    // Every model sends these tables first: frame count, then shutter, then gain zeroed. They are
    // followed by the common table, the mode table and the crop table.
    const RegPairs shutterInit = {{0x000B, 0x11}, {0x000C, 0x0D}};
    const RegPairs gainInit = {{0x0011, 0}, {0x0009, 0}, {0x000A, 0}};
    // The start sequences differ only in the value at 0x0001 for the IMX226 and in the IMX206's
    // leading write to 0x05A2.
    const RegPairs start183 = {{0x0045, 0}, {0x0003, 0}, {0x0000, 2}, {0x0000, 0}, {0x0001, 0x01}, {0x0002, 1}};
    const RegPairs start226 = {{0x0045, 0}, {0x0003, 0}, {0x0000, 2}, {0x0000, 0}, {0x0001, 0x11}, {0x0002, 1}};
    const RegPairs start206 = {{0x05A2, 0x10}, {0x0045, 0}, {0x0003, 0}, {0x0000, 2},
                               {0x0000, 0},    {0x0001, 0x01}, {0x0002, 1}};
    const RegPairs cropOff183 = {{0x006F, 0}, {0x0070, 0}, {0x0071, 0}, {0x0072, 0}};
    const RegPairs frame183 = {{0x000D, 0}, {0x000E, 0}, {0x000F, 0}, {0x0010, 0}, {0x0008, 0}};
    const RegPairs frame226 = {{0x000D, 0}, {0x000E, 0}, {0x000F, 0}, {0x0010, 0}};
    const RegPairs frame206 = {{0x000D, 0}, {0x000E, 0}, {0x0008, 0}};
    const RegPairs crop9Off = {{0x006F, 0}, {0x0070, 0}, {0x0071, 0}, {0x0072, 0}, {0x00F8, 0},
                               {0x00F9, 0}, {0x00FA, 0}, {0x00FB, 0}, {0x00FC, 0}};
    const RegPairs mode206Binned = {{0x0004, 0x10}, {0x0005, 0x11}, {0x0006, 0x20},
                                    {0x0007, 0x09}, {0x0008, 0},    {0x001A, 0}};
    // HMAX / 2 for the sensor, frame count cleared.
    auto halfHmax = [](int64_t hmax) {
        // For example, halfHmax(880) gives 440 = 0x1B8, written as 0xB8 to 0x007C and 0x01 to
        // 0x007D.
        return RegPairs{{0x007C, (hmax / 2) & 0xFF}, {0x007D, (hmax / 2) >> 8}, {0x000D, 0}, {0x000E, 0}};
    };
    // The IMX226 row leaves tables 3 and 4 empty, because its common and mode tables are checked
    // after the loop, for both sample depths.
    const Row rows[] = {
        {"183 full", &kImx183, Full(kImx183),
         {frame183, shutterInit, gainInit, {},
          {{0x0004, 0x00}, {0x0005, 0x03}, {0x0006, 0x10}, {0x0007, 0}, {0x0008, 0}, {0x001A, 0}}, cropOff183},
         start183},
        {"183 binned", &kImx183, {{2736, 1824}, 27},
         {frame183, shutterInit, gainInit, {},
          {{0x0004, 0x19}, {0x0005, 0x11}, {0x0006, 0x50}, {0x0007, 0}, {0x0008, 0}, {0x001A, 0}}, cropOff183},
         start183},
        {"183 window", &kImx183, {{640, 480}},
         {frame183, shutterInit, gainInit, {},
          {{0x0004, 0x54}, {0x0005, 0x41}, {0x0006, 0x00}, {0x0007, 0}, {0x0008, 0}, {0x001A, 0}}, cropOff183},
         start183},
        {"226 8-bit", &kImx226, Full(kImx226), {frame226, shutterInit, gainInit, {}, {}}, start226},
        {"206 binning crop", &kImx206, {{2304, 1296}, 16},
         {frame206, shutterInit, gainInit, mode206Binned,
          {{0x006F, 0x6C}, {0x0070, 0}, {0x0071, 0xD8}, {0x0072, 0}, {0x00F8, 0}, {0x00F9, 0}, {0x00FA, 0},
           {0x00FB, 0}, {0x00FC, 0}},
          halfHmax(880)},
         start206},
        {"206 binning", &kImx206, {{2304, 1728}, 17},
         {frame206, shutterInit, gainInit, mode206Binned, crop9Off, halfHmax(1320)}, start206},
        {"206 full 12-bit", &kImx206, {{4608, 3456}, 18, 2, kGr12},
         {frame206, shutterInit, gainInit,
          {{0x0004, 0x00}, {0x0005, 0x03}, {0x0006, 0x30}, {0x0007, 0}, {0x0008, 0}, {0x001A, 0}},
          {}, halfHmax(3360)},
         start206},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(*row.model, 201);
        CameraInitParam p = Param(row.setup);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        const auto tables = Tables(rig.dev->Calls());
        // At least as many tables as listed, so tables after the gain write do not fail the check.
        ASSERT_GE(tables.size(), row.tables.size());
        for (size_t i = 0; i < row.tables.size(); ++i) {
            SCOPED_TRACE(i);
            if (!row.tables[i].empty()) {  // empty: checked below
                EXPECT_EQ(tables[i], row.tables[i]);
            }
        }
        // The single writes up to the gain.
        RegPairs singles;
        const auto calls = rig.dev->Calls();
        // inTable counts the writes still owed to the last "Table" marker. A Table call's first
        // argument is how many WriteSensorReg calls follow it as one table, so only writes outside
        // any table are collected as singles.
        int64_t inTable = 0;
        for (const DeviceCall& c : calls) {
            if (c.op == "Table") {
                inTable = c.args[0];
            } else if (c.op == "WriteSensorReg") {
                if (inTable > 0) {
                    --inTable;
                } else {
                    singles.push_back({c.args[0], c.args[1]});
                }
            }
        }
        EXPECT_EQ(singles, row.singles);
    }

    // The common tables and the IMX226's mode table by sample depth.
    Rig a(kImx183, 100);
    CameraInitParam pa = Param(Full(kImx183));
    ASSERT_EQ(a.cam->Initialize(&pa), 0);
    // Index 3 follows the frame, shutter and gain tables. It is the common table, and index 4 is
    // the mode table.
    const RegPairs common183 = Tables(a.dev->Calls())[3];
    EXPECT_EQ(common183.size(), 27u);
    EXPECT_EQ(common183.front(), RegPair(0x0058, 0x37));
    EXPECT_EQ(common183.back(), RegPair(0x065E, 0x01));
    for (uint32_t media : {kGr8, kGr12}) {
        Rig b(kImx226, 100);
        CameraInitParam pb = Param(Full(kImx226, 2, media));
        ASSERT_EQ(b.cam->Initialize(&pb), 0);
        const auto t = Tables(b.dev->Calls());
        EXPECT_EQ(t[3].size(), 32u);
        EXPECT_EQ(t[3].front(), RegPair(0x004D, 0x10));
        EXPECT_EQ(t[3].back(), RegPair(0x0701, 0x19));
        const RegPairs& mode = t[4];
        ASSERT_EQ(mode.size(), 50u);
        EXPECT_EQ(mode[0], RegPair(0x0004, 0x00));
        // In the sampled entries, only the 0x0005 value differs between 8-bit and 12-bit.
        EXPECT_EQ(mode[1], RegPair(0x0005, media == kGr12 ? 0x07 : 0x01));
        EXPECT_EQ(mode[5], RegPair(0x0026, 0x74));
        EXPECT_EQ(mode[10], RegPair(0x0080, 0x00));
        EXPECT_EQ(mode[18], RegPair(0x0095, 0x00));
        EXPECT_EQ(mode[26], RegPair(0x00B6, 0x47));
        EXPECT_EQ(mode[48], RegPair(0x00CC, 0x00));
        EXPECT_EQ(mode[49], RegPair(0x00CE, 0x0E));
    }
}

// ---------------------------------------------------------------------------
// Window

TEST(Imx183FamilyWindow, IMX206CropRegisters)
{
    struct Row {
        InitWindow window;
        RegPairs crop;
    };
    const Row rows[] = {
        // Window (100, 50) of 998 x 2000: written as 1000 x 2000 from (100, 50).
        {{998, 2000, 100, 50},
         {{0x006F, 0x19}, {0x0070, 0}, {0x0071, 0xED}, {0x0072, 0x02}, {0x00F8, 0x60}, {0x00F9, 0},
          {0x00FA, 0x50}, {0x00FB, 0x04}, {0x00FC, 1}}},
        // Short and narrow: the bottom crop 875, at least 240 columns.
        {{100, 1000, 8, 0},
         {{0x006F, 0}, {0x0070, 0}, {0x0071, 0x6B}, {0x0072, 0x03}, {0x00F8, 8}, {0x00F9, 0},
          {0x00FA, 0xF8}, {0x00FB, 0}, {0x00FC, 1}}},
        // Width 1002 rounded up to 1008; (3500 - 3458) / 2 = 21 lines cut.
        {{1000, 3456, 16, 0},
         {{0x006F, 0}, {0x0070, 0}, {0x0071, 21}, {0x0072, 0}, {0x00F8, 0x10}, {0x00F9, 0},
          {0x00FA, 0x00}, {0x00FB, 0x04}, {0x00FC, 1}}},
        // Start 4000 and end 4608 need the high bits.
        {{600, 400, 4000, 3001},
         {{0x006F, 0xDC}, {0x0070, 0x05}, {0x0071, 0x6B}, {0x0072, 0x03}, {0x00F8, 0xA0}, {0x00F9, 0x0F},
          {0x00FA, 0x00}, {0x00FB, 0x12}, {0x00FC, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.window.outW << "x" << row.window.outH);
        Rig rig(kImx206, 201);
        CameraInitParam p = Param({row.window});
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        // FindTable picks the 9-pair table that starts with 0x006F at the row's value, so the
        // check does not depend on the table's position in the log.
        const RegPairs crop = FindTable(Tables(rig.dev->Calls()), {0x006F, row.crop[0].second}, 9);
        EXPECT_EQ(crop, row.crop);
        // The FPGA gets the requested size even where the sensor crop is rounded: 998 wide is
        // written to the sensor as 1000, but the FPGA window stays 998.
        EXPECT_EQ(rig.Named("SetFpgaWindow").at(0).args,
                  (std::vector<int64_t>{97, 16, row.window.outW, row.window.outH, row.window.outW, row.window.outH, 8}));
    }
}

TEST(Imx183FamilyWindow, OffsetWritesNothingAndTheRoiFollows)
{
    for (const Model* m : {&kImx183, &kImx226, &kImx206}) {
        SCOPED_TRACE(m->name);
        auto rig = Ready(*m, 201, {{1000, 800}});
        ASSERT_TRUE(rig);
        // SetRoiOffset sends nothing to the device. GetRoi then reports 101, 51 as 100, 50, one
        // less on each odd offset.
        EXPECT_EQ(rig->cam->SetRoiOffset(101, 51), 0);
        EXPECT_TRUE(rig->dev->Calls().empty());
        CameraInitParam roi{};
        ASSERT_EQ(rig->cam->GetRoi(&roi), 0);
        EXPECT_EQ(roi.sResolution.iRoiX, 100);
        EXPECT_EQ(roi.sResolution.iRoiY, 50);
        EXPECT_EQ(roi.sResolution.iOutWidth, 1000);
        EXPECT_EQ(roi.sResolution.iOutHeight, 800);
    }
}

TEST(Imx183FamilyWindow, ImageInfoOfTheSetUp)
{
    auto rig = Ready(kImx226, 100, {{2000, 1000, 0, 0}, kCustom, 2, kMono12});
    ASSERT_TRUE(rig);
    ASSERT_EQ(rig->cam->SetGain(3000), 0);
    stImageInfo info{};
    ASSERT_EQ(rig->cam->GetImageInfo(&info), 0);
    EXPECT_EQ(info.iWidth, 2000);
    EXPECT_EQ(info.iHeight, 1000);
    // Mono12 takes two bytes per pixel.
    EXPECT_EQ(info.uBytes, 2000u * 1000u * 2u);
    EXPECT_EQ(info.uMediaType, kMono12);
    // SetGain(3000) gives a Pgc of 1365, and 2048000 / 683 = 2998.5 is reported as 2998.
    EXPECT_EQ(info.iGain, 2998);
    EXPECT_EQ(info.dLineTimeUs, rig->LineUs());
    EXPECT_EQ(info.dExposureUs, rig->ExposureUs());
    // A null info pointer is rejected with BAD_ARGUMENT.
    EXPECT_EQ(rig->cam->GetImageInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Frame speed

TEST(Imx183FamilySpeed, FrameLengthAndExposureLimitPerSpeed)
{
    struct Row {
        const Model* model;
        int fpga;
        Stream setup;
        // VMAX for speeds 0, 1 and 2. Speed 1 is 1.5 times the speed-2 frame and speed 0 three
        // times it, e.g. 2200, 3300, 6600.
        uint32_t vmax[3];
    };
    const Row rows[] = {
        {&kImx183, 100, {{640, 480}, kCustom, 2, kGr8}, {6600, 3300, 2200}},
        // 12-bit doubles the frame on the GigE boards only.
        {&kImx183, 100, {{640, 480}, kCustom, 2, kGr12}, {6600, 3300, 2200}},
        {&kImx183, 201, {{640, 480}, kCustom, 2, kGr12}, {13200, 6600, 4400}},
        {&kImx183, 203, {{5472, 3648}, 22, 2, kGr8}, {12000, 6000, 4000}},
        {&kImx226, 201, {{4000, 3000}, 24, 2, kGr12}, {9240, 4620, 3080}},
        // The IMX206's speed is its clock: the frame stays.
        {&kImx206, 103, {{4608, 3456}, 18, 2, kGr8}, {3575, 3575, 3575}},
    };
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga << " speed " << speed);
            Stream s = row.setup;
            s.speed = speed;
            // A new rig for each speed, so Initialize's own speed choice is what gets checked.
            auto rig = std::make_unique<Rig>(*row.model, row.fpga);
            CameraInitParam p = Param(s);
            ASSERT_EQ(rig->cam->Initialize(&p), 0);
            ASSERT_EQ(rig->Sync().size(), 3u);
            EXPECT_EQ(rig->Sync()[0], row.vmax[speed]);  // the FPGA's frame
            rig->dev->ClearLog();
            SensorCfg cfg{};
            rig->cam->GetSensorCfg(&cfg);
            // The exposure limit is 8 x VMAX - 10, e.g. 2200 gives 17590.
            EXPECT_EQ(cfg.uExposureLinesMax, row.vmax[speed] * 8 - 10);
            const double frameUs = rig->FrameUs();
            EXPECT_NEAR(frameUs, row.vmax[speed] * rig->LineUs(), 1e-6 * row.vmax[speed]);
            // No register is written; repeated calls start from the mode's frame.
            ASSERT_EQ(rig->cam->SetFrameSpeed(speed), 0);
            ASSERT_EQ(rig->cam->SetFrameSpeed(speed), 0);
            // Two calls with the same speed leave the same limit, which shows the frame is taken
            // from the mode each time and not from the previous speed.
            EXPECT_TRUE(rig->dev->CountedCalls().empty());
            rig->cam->GetSensorCfg(&cfg);
            EXPECT_EQ(cfg.uExposureLinesMax, row.vmax[speed] * 8 - 10);
            int reported = -1;
            rig->cam->GetFrameSpeed(&reported);
            EXPECT_EQ(reported, speed);
        }
    }
}

TEST(Imx183FamilySpeed, IMX206SpeedChangesOnlyTheStoredSpeed)
{
    auto rig = Ready(kImx206, 103, Full(kImx206, 1));
    ASSERT_TRUE(rig);
    // The IMX206's speed is applied as its clock at Initialize. SetFrameSpeed afterwards keeps the
    // 35 us line and sends nothing; only the reported speed changes.
    EXPECT_NEAR(rig->LineUs(), 35.0, 1e-9);  // 1680 clocks of 48 MHz
    ASSERT_EQ(rig->cam->SetFrameSpeed(0), 0);
    EXPECT_NEAR(rig->LineUs(), 35.0, 1e-9);
    int speed = -1;
    rig->cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 0);
    EXPECT_TRUE(rig->dev->CountedCalls().empty());
}

TEST(Imx183FamilySpeed, OutOfRangeOrUnsupported)
{
    auto rig = Ready(kImx183, 100, {{640, 480}});
    ASSERT_TRUE(rig);
    for (int speed : {3, -1}) {
        // Speeds outside 0..2 are rejected, and the stored speed stays at the 2 set by Ready.
        EXPECT_EQ(rig->cam->SetFrameSpeed(speed), CAMERA_STATUS_BAD_ARGUMENT);
    }
    int reported = -1;
    rig->cam->GetFrameSpeed(&reported);
    EXPECT_EQ(reported, 2);
    // FPGA type 100 is one the IMX206 does not serve. It answers UNSUPPORTED even for 7, so the
    // FPGA check comes before the range check.
    Rig none(kImx206, 100);
    EXPECT_EQ(none.cam->SetFrameSpeed(0), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(none.cam->SetFrameSpeed(7), CAMERA_STATUS_UNSUPPORTED);
}

// ---------------------------------------------------------------------------
// Exposure

// The exposure the sensor makes: (frames + 1) x VMAX - shutter.
uint32_t Decoded(Rig& rig, uint32_t vmax)
{
    // For example, 2195 lines on VMAX 2200 is written as frames 1 and shutter 2205: 2 x 2200 -
    // 2205 = 2195.
    return (rig.Frames() + 1) * vmax - rig.Shutter();
}

TEST(Imx183FamilyExposure, FramesAndShutterWorkedExamples)
{
    auto rig = Ready(kImx183, 100, {{640, 480}});  // VMAX 2200
    ASSERT_TRUE(rig);
    struct Row {
        uint32_t lines;
        RegPairs writes;
    };
    // The shutter is written high byte first. The frame count is written only in rows where it
    // differs from the previous one, e.g. 100 and 2191 lines leave frames at 0 and write the
    // shutter alone.
    const Row rows[] = {
        {100, {{0x000C, 0x08}, {0x000B, 0x34}}},
        {2195, {{0x000D, 1}, {0x000E, 0}, {0x000C, 0x08}, {0x000B, 0x9D}}},  // shutter 5: next frame
        {5000, {{0x000D, 2}, {0x000E, 0}, {0x000C, 0x06}, {0x000B, 0x40}}},
        {2, {{0x000D, 0}, {0x000E, 0}, {0x000C, 0x08}, {0x000B, 0x94}}},     // 4 lines
        {2191, {{0x000C, 0x00}, {0x000B, 0x09}}},                            // shutter 9 stays
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->SetExposureLines(row.lines), 0);
        EXPECT_EQ(RegWrites(rig->dev->Calls()), row.writes);
    }

    auto imx206 = Ready(kImx206, 201, Full(kImx206));  // VMAX 3575
    ASSERT_TRUE(imx206);
    nbxtest::ClearSyslog();
    // 3575 - 3566 = 9 is not above the IMX206's floor of 9. It moves to frames 1 with 2 x 3575 -
    // 3566 = 3584.
    ASSERT_EQ(imx206->cam->SetExposureLines(3566), 0);  // shutter 9: next frame for the IMX206
    EXPECT_EQ(imx206->Frames(), 1u);
    EXPECT_EQ(imx206->Shutter(), 3584u);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:dee\n"));
}

TEST(Imx183FamilyExposure, LinesDecodedFromTheRegistersEqualTheClampedRequest)
{
    struct Row {
        const Model* model;
        uint32_t vmax;
        uint32_t most;  // VMAX x 65536 less the next-frame step and one
    };
    // The frame count has two bytes, so at most 65535 frames, i.e. 65536 x VMAX. The shutter must
    // stay above 7 on the IMX183 and above 9 on the IMX206, which takes 8 or 10 lines off that
    // top.
    const Row models[] = {{&kImx183, 2200, 2200u * 65536u - 8}, {&kImx206, 3575, 3575u * 65536u - 10}};
    for (const Row& m : models) {
        SCOPED_TRACE(m.model->name);
        auto rig = Ready(*m.model, 201, m.model == &kImx183 ? Stream{{640, 480}} : Full(kImx206));
        ASSERT_TRUE(rig);
        // 0xFFFFFFFF and m.most + 1 check the clamp at the top. The closing 77 checks coming back
        // down after the largest request.
        const uint32_t requests[] = {0, 4, 5, 1000, m.vmax - 10, m.vmax - 9, m.vmax, m.vmax + 1, 3 * m.vmax,
                                     100000, m.most, m.most + 1, 0xFFFFFFFF, 77};
        for (uint32_t request : requests) {
            SCOPED_TRACE(request);
            ASSERT_EQ(rig->cam->SetExposureLines(request), 0);
            // Every request is clamped to the range [4, most] before it is split into frames and
            // shutter.
            const uint32_t expected = std::min(std::max(request, 4u), m.most);
            EXPECT_EQ(Decoded(*rig, m.vmax), expected);
            EXPECT_GT(rig->Shutter(), m.model == &kImx183 ? 7u : 9u);
            EXPECT_NEAR(rig->ExposureUs(), expected * rig->LineUs(), expected * 1e-9 + 1e-6);
        }
    }
}

TEST(Imx183FamilyExposure, FrameCountCachedOnlyAfterItsWrite)
{
    auto rig = Ready(kImx183, 100, {{640, 480}});
    ASSERT_TRUE(rig);
    // FailAt counts from 1, so 2 fails the second write, 0x000E.
    rig->dev->FailAt(2, kFail);  // the frame count's high byte
    EXPECT_EQ(rig->cam->SetExposureLines(5000), kFail);
    // FailAt(0, 0) turns failing off again.
    rig->dev->FailAt(0, 0);
    rig->dev->ClearLog();
    ASSERT_EQ(rig->cam->SetExposureLines(5000), 0);
    // The retry writes the frame count again, so the failed write did not update the cached count.
    // Otherwise the retry would write only the shutter, as the 100-line row does.
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x000D, 2}, {0x000E, 0}, {0x000C, 0x06}, {0x000B, 0x40}}));
}

TEST(Imx183FamilyExposure, NoModeYetAnswersAnError)
{
    for (const Model* m : {&kImx183, &kImx206}) {
        Rig rig(*m, 201);
        // Before Initialize, the IMX183 and IMX206 answer NOT_INITED and send nothing; the IMX226
        // test below behaves differently.
        EXPECT_EQ(rig.cam->SetExposureLines(100), CAMERA_STATUS_NOT_INITED);
        EXPECT_EQ(rig.cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
        EXPECT_TRUE(rig.dev->CountedCalls().empty());
    }
}

// Before a mode the IMX226's VMAX is 0: every exposure is longer than the
// frame and stretches it (100 + 8 lines), the shutter never counted back
// past 0.
TEST(Imx183FamilyExposure, IMX226WithoutModeStretchesTheFrame)
{
    Rig rig(kImx226, 100);
    // With VMAX 0, the frame becomes 100 + 8 = 108 lines with HMAX 0, and the shutter is the
    // 8-line floor.
    ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
    const std::vector<DeviceCall> expected = {{"SetFpgaSyncTiming", {108, 0, 18}},
                                              {"WriteSensorReg", {0x000B, 8}},
                                              {"WriteSensorReg", {0x000C, 0}},
                                              {"WriteSensorReg", {0x000D, 0}},
                                              {"WriteSensorReg", {0x000E, 0}}};
    EXPECT_EQ(rig.dev->CountedCalls(), expected) << ToString(rig.dev->CountedCalls());
}

TEST(Imx183FamilyExposure, MicrosecondsBecomeTheNearestLineCount)
{
    auto rig = Ready(kImx183, 201, {{640, 480}});  // 26.851852 us per line, VMAX 2200
    ASSERT_TRUE(rig);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint32_t lines;
    };
    // Nearest line: 1000 / 26.851852 = 37.24 gives 37, 120 gives 4.47 and so 4, 121 gives 4.51 and
    // so 5. 53.7 is 2 lines, raised to 4. Zero, negative and NaN give the minimum, and 1e15 stops
    // at the top.
    const Row rows[] = {
        {1000.0, 37}, {0.0, 4}, {-3.0, 4}, {nan, 4}, {53.7, 4}, {120.0, 4}, {121.0, 5}, {1e6, 37241},
        {1e15, 2200u * 65536u - 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(rig->cam->SetExposure(row.us), 0);
        EXPECT_EQ(Decoded(*rig, 2200), row.lines);
    }
}

TEST(Imx183FamilyExposure, IMX226StretchesTheFpgaFrame)
{
    auto rig = Ready(kImx226, 100, Full(kImx226));  // VMAX 3080, HMAX 780
    ASSERT_TRUE(rig);
    struct Row {
        uint32_t lines;
        std::vector<DeviceCall> calls;
        double storedLines;
    };
    auto reg = [](int64_t r, int64_t v) { return DeviceCall{"WriteSensorReg", {r, v}}; };
    auto sync = [](int64_t lines) { return DeviceCall{"SetFpgaSyncTiming", {lines, 780, 18}}; };
    // 3072 = 3080 - 8 still fits the frame, so only the shutter is written. 3073 needs a 3081-line
    // FPGA frame.
    const Row rows[] = {
        {3072, {reg(0x000B, 8), reg(0x000C, 0)}, 3072},
        {3073, {sync(3081), reg(0x000B, 8), reg(0x000C, 0), reg(0x000D, 0), reg(0x000E, 0)}, 3073},
        {30000, {sync(15004), reg(0x000B, 8), reg(0x000C, 0), reg(0x000D, 2), reg(0x000E, 0)}, 30000},
        {40000, {sync(10002), reg(0x000B, 8), reg(0x000C, 0), reg(0x000D, 3), reg(0x000E, 0)}, 40000},
        {70000, {sync(16383), reg(0x000B, 8), reg(0x000C, 0), reg(0x000D, 3), reg(0x000E, 0)}, 65524},
        {0xFFFFFFFF, {sync(16383), reg(0x000B, 8), reg(0x000C, 0), reg(0x000D, 3), reg(0x000E, 0)}, 65524},
        // Shutter, then the FPGA's frame back.
        {100, {reg(0x000B, 0xA4), reg(0x000C, 0x0B), sync(3080)}, 100},
        {2, {reg(0x000B, 0x04), reg(0x000C, 0x0C)}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->SetExposureLines(row.lines), 0);
        EXPECT_EQ(rig->dev->CountedCalls(), row.calls) << ToString(rig->dev->CountedCalls());
        // The stored exposure is the line count times the 11.25 us line.
        EXPECT_NEAR(rig->ExposureUs(), row.storedLines * 11.25, row.storedLines * 1e-7);
    }
}

// ---------------------------------------------------------------------------
// Gain and black level

TEST(Imx183FamilyGain, AnalogGainCodes)
{
    auto rig = Ready(kImx183, 100, {{640, 480}});
    ASSERT_TRUE(rig);
    struct Row {
        uint32_t gain;
        uint32_t pgc;
        int stored;
    };
    // Pgc rounds down from 2048 - 2048000 / gain, and the stored gain is 2048000 / (2048 - Pgc)
    // truncated. For example, 1002 gives Pgc 4 and 1001.96, stored as 1001. Requests below 1000
    // give Pgc 0, and requests above 16000 give 1920.
    const Row rows[] = {
        {16000, 1920, 16000}, {3000, 1365, 2998}, {500, 0, 1000},     {0, 0, 1000},        {1000, 0, 1000},
        {2000, 1024, 2000},   {50000, 1920, 16000}, {0xFFFFFFFF, 1920, 16000}, {1001, 2, 1000}, {1002, 4, 1001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(rig->cam->SetGain(row.gain), 0);
        EXPECT_EQ(rig->Pgc(), row.pgc);
        const int g = rig->Gain();
        EXPECT_EQ(g, row.stored);
    }
    rig->dev->ClearLog();
    ASSERT_EQ(rig->cam->SetGain(16000), 0);
    // 0x0011 is cleared first, then 1920 = 0x780 is written high byte first.
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x0011, 0}, {0x000A, 0x07}, {0x0009, 0x80}}));
    // The gain set is at most the request and less than one code below it.
    for (uint32_t gain = 1000; gain <= 16000; gain += 53) {
        ASSERT_EQ(rig->cam->SetGain(gain), 0);
        const uint32_t pgc = rig->Pgc();
        // The first check: the gain set does not exceed the request. The second: one more code
        // would exceed it.
        EXPECT_LE(2048000.0 / (2048 - pgc), gain + 1e-9);
        EXPECT_GT(2048000.0 / (2048 - pgc - 1), gain - 1e-9);
    }
}

TEST(Imx183FamilyGain, FailedWriteKeepsTheOldGain)
{
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        auto rig = Ready(kImx206, 201, Full(kImx206));
        ASSERT_TRUE(rig);
        ASSERT_EQ(rig->cam->SetGain(2000), 0);
        // Each of the three gain writes fails in turn. In every case the stored gain stays at
        // 2000.
        rig->dev->FailAt(n, kFail);
        EXPECT_EQ(rig->cam->SetGain(8000), kFail);
        const int g = rig->Gain();
        EXPECT_EQ(g, 2000);
    }
}

TEST(Imx183FamilyGain, BlackLevelOnlyTheIMX226Writes)
{
    for (const Model* m : {&kImx183, &kImx226, &kImx206}) {
        SCOPED_TRACE(m->name);
        auto rig = Ready(*m, 201, Full(*m));
        ASSERT_TRUE(rig);
        ASSERT_EQ(rig->cam->SetBlackLevel(300), 0);
        int level = 0;
        rig->cam->GetBlackLevel(&level);
        // 300 is reported back as 44 on every model, but only the IMX226 writes it to 0x0045.
        EXPECT_EQ(level, 44);
        const RegPairs expected = m == &kImx226 ? RegPairs{{0x0045, 44}} : RegPairs{};
        EXPECT_EQ(RegWrites(rig->dev->Calls()), expected);
    }
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

TEST(Imx183FamilyStreaming, StartStopTriggerAndSoftTrigger)
{
    struct Row {
        const Model* model;
        int fpga;
        Stream setup;
        int64_t start, stop;
    };
    const Row rows[] = {
        {&kImx183, 100, {{640, 480}}, 0xCD, 0x14D},
        {&kImx183, 201, Full(kImx183, 2, kGr12), 0xEC, 0x16C},
        {&kImx226, 203, Full(kImx226), 0xCD, 0x14D},
        {&kImx206, 6, Full(kImx206), 0xC5, 0x145},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga);
        auto rig = Ready(*row.model, row.fpga, row.setup);
        ASSERT_TRUE(rig);
        // GetTriggerConfig reads these fake values back. Every SetTriggerConfig in the expected
        // list starts with 0x148.
        rig->dev->triggerModeBits = 0x40;
        rig->dev->triggerSignal = 2;
        ASSERT_EQ(rig->cam->StartSensor(), 0);
        ASSERT_EQ(rig->cam->StopSensor(), 0);
        ASSERT_EQ(rig->cam->SetTriggerMode(0), 0);
        ASSERT_EQ(rig->cam->SetTriggerMode(1), 0);
        ASSERT_EQ(rig->cam->SetTriggerMode(2), 0);
        // Mode 4 succeeds without any device call.
        ASSERT_EQ(rig->cam->SetTriggerMode(4), 0);
        ASSERT_EQ(rig->cam->SoftTrigger(), 0);
        const std::vector<DeviceCall> expected = {
            {"SetFpgaDataMode", {row.start}},
            {"SetFpgaDataMode", {row.stop}},
            {"SetFpgaCaptureEnable", {0}},
            {"GetTriggerConfig", {}},
            {"SetTriggerConfig", {0x148, 0, 1, 0}},
            {"GetTriggerConfig", {}},
            {"SetTriggerConfig", {0x148, 6, 1, 1}},
            {"SetTriggerTiming", {10, 50000}},
            {"GetTriggerConfig", {}},
            {"SetTriggerConfig", {0x148, 2, 1, 1}},
            {"SetTriggerTiming", {10, 50000}},
            {"FpgaSoftTrigger", {}},
        };
        EXPECT_EQ(rig->dev->Calls(), expected) << ToString(rig->dev->Calls());
    }
    // The soft trigger's result is answered.
    auto rig = Ready(kImx183, 100, {{640, 480}});
    ASSERT_TRUE(rig);
    // The FpgaSoftTrigger call is made to fail, and SoftTrigger returns its code.
    rig->dev->FailAt(1, kFail);
    EXPECT_EQ(rig->cam->SoftTrigger(), kFail);
}

// ---------------------------------------------------------------------------
// FPGA types a class does not serve

TEST(Imx183FamilyUnsupported, NothingReachesTheDevice)
{
    struct Row {
        const Model* model;
        int fpga;
    };
    // FPGA types each class does not serve.
    const Row rows[] = {{&kImx183, 0}, {&kImx183, 103}, {&kImx226, 9}, {&kImx206, 100}, {&kImx206, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga);
        Rig rig(*row.model, row.fpga);
        CameraInitParam p = Param(Full(*row.model));
        EXPECT_EQ(rig.cam->ResetSensor(), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
        // StartSensor, StopSensor and SetTriggerMode still answer 0, but send nothing.
        EXPECT_EQ(rig.cam->StartSensor(), 0);
        EXPECT_EQ(rig.cam->StopSensor(), 0);
        EXPECT_EQ(rig.cam->SetTriggerMode(1), 0);
        EXPECT_TRUE(rig.dev->CountedCalls().empty()) << ToString(rig.dev->Calls());
    }
}

// ---------------------------------------------------------------------------
// Capability and records

TEST(Imx183FamilyCapability, PerTypeAndFpgaType)
{
    struct Row {
        const Model* model;
        bool mono;
        int fpga;
        uint32_t defaultResolution;
        uint64_t mask;
        int wbR, wbB;
        std::vector<uint32_t> media;
    };
    // The bits are preset indices: 22 is the IMX183 full preset and 27 its binned one, as in
    // kBringUps. 16 to 18 are the IMX206's.
    const uint64_t mask183 = (1ull << 22) | (1ull << 26) | (1ull << 27);
    const uint64_t mask206 = (1ull << 16) | (1ull << 17) | (1ull << 18);
    const Row rows[] = {
        {&kImx183, false, 100, 22, mask183, 273, 222, {kGr8, kGr12}},
        {&kImx183, true, 201, 22, mask183, 128, 128, {kMono8, kMono12}},
        {&kImx183, true, 9, 22, mask183, 128, 128, {kMono8}},
        {&kImx226, false, 203, 24, 1ull << 24, 261, 225, {kGr8, kGr12}},
        {&kImx226, true, 0, 24, 1ull << 24, 128, 128, {kMono8}},
        {&kImx206, false, 103, 18, mask206, 171, 194, {kGr8, kGr12}},
        // The IMX206 offers 12-bit on every FPGA type but 0.
        {&kImx206, false, 9, 18, mask206, 171, 194, {kGr8, kGr12}},
        {&kImx206, false, 0, 18, mask206, 171, 194, {kGr8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << (row.mono ? " mono" : " colour") << " on " << row.fpga);
        Rig rig(*row.model, row.fpga, row.mono);
        SensorCapability cap;
        rig.cam->GetCapability(cap);
        // Mono rows get white-balance gains of 128 for R and B. Colour rows get the class's own
        // values.
        EXPECT_EQ(cap.bMono, row.mono ? 1 : 0);
        EXPECT_EQ(cap.uCapFlagA, 1u);
        EXPECT_EQ(cap.uDefaultResolution, row.defaultResolution);
        EXPECT_EQ(cap.uResolutionMask, row.mask);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.iWbGainG, 128);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
    }
}

TEST(Imx183FamilyCapability, LimitsInfoAndConstruction)
{
    struct Row {
        const Model* model;
        bool mono;
        // Before Initialize, the limit is full height x 8: 3648 x 8 = 29184, 3000 x 8 = 24000,
        // 3456 x 8 = 27648.
        uint32_t exposureMax;
        const char* ownModel;
        const char* sizeClass;
        int fallbackLogs;  // every type is asked for Bayer GRBG8 first
    };
    const Row rows[] = {
        {&kImx183, true, 29184, "IMX183", "CMOS_20M", 1},
        {&kImx226, false, 24000, "IMX226", "CMOS_12M", 0},
        {&kImx226, true, 24000, "IMX226", "CMOS_12M", 1},
        {&kImx206, false, 27648, "IMX206", "CMOS_16M", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        nbxtest::ClearSyslog();
        Rig rig(*row.model, 201, row.mono);
        // Each mono row logs one refusal of the first pixel format. The colour rows log none.
        EXPECT_EQ(nbxtest::SyslogCount("Set the pixel format 17301512 current sensor don't support"), row.fallbackLogs);
        // Constructing the driver sends nothing to the device.
        EXPECT_TRUE(rig.dev->CountedCalls().empty());
        SensorCfg cfg{};
        ASSERT_EQ(rig.cam->GetSensorCfg(&cfg), 0);
        EXPECT_EQ(cfg.uAeTargetMin, 10u);
        EXPECT_EQ(cfg.uAeTargetMax, 160u);
        EXPECT_EQ(cfg.iGainMin, 1000);
        EXPECT_EQ(cfg.iGainMax, 16000);
        EXPECT_EQ(cfg.uExposureLinesMin, 4u);
        EXPECT_EQ(cfg.uExposureLinesMax, row.exposureMax);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMax, row.model->fullW);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMax, row.model->fullH);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMin, 32);
        EXPECT_EQ(cfg.sResolutionRange.uDecimationMask, 7u);
        SensorInfo info{};
        ASSERT_EQ(rig.cam->GetSensorInfo(&info), 0);
        EXPECT_EQ(info.uType, static_cast<uint32_t>(row.mono ? row.model->mono : row.model->colour));
        EXPECT_STREQ(info.szModel, row.ownModel);
        EXPECT_STREQ(info.szClass, row.sizeClass);
        int speed = 0;
        rig.cam->GetFrameSpeed(&speed);
        EXPECT_EQ(speed, 2);
    }
}

// ---------------------------------------------------------------------------
// Faults: the n-th device call fails

// Initialize answers the failing call's code and makes no further call,
// except for the mode table of the IMX183 and IMX206, the IMX206's window
// and the closing gain and exposure, whose results it does not look at.
TEST(Imx183FamilyFaults, InitializeStopsAtTheFailingCall)
{
    struct Row {
        const Model* model;
        int fpga;
        Stream setup;
    };
    const Row rows[] = {
        {&kImx183, 100, Full(kImx183)},
        {&kImx183, 203, {{1000, 800, 10, 10}, kCustom, 1, kGr12}},
        {&kImx226, 100, Full(kImx226)},
        {&kImx206, 103, {{1000, 800, 10, 10}}},
        {&kImx206, 201, {{2304, 1296}, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga);
        // Only the IMX226 answers its mode table's failure.
        const bool modeIgnored = row.model != &kImx226;
        // ignoredTable marks tables whose failure Initialize passes over: mode tables starting at
        // 0x0004 (IMX183 and IMX206 only), and crop tables ending with 0x00FC = 1. Preset 16's
        // crop table ends with 0x00FC = 0, so it still counts.
        auto ignoredTable = [modeIgnored](const RegPairs& t) {
            if (t.empty()) {
                return false;
            }
            const bool mode = t.front().first == 0x0004;
            const bool window = t.front().first == 0x006F && t.back() == RegPair(0x00FC, 1);
            return (mode && modeIgnored) || window;
        };
        // A new rig for each failure point, so every run starts from a fresh fake.
        std::function<std::unique_ptr<Rig>()> make = [&] {
            return std::make_unique<Rig>(*row.model, row.fpga, IsMono(row.setup.media));
        };
        nbxtest::ExpectStopsAtEachFailureExcept<Rig>(
            make,
            [&](Rig& rig) {
                CameraInitParam p = Param(row.setup);
                return rig.cam->Initialize(&p);
            },
            [&](const std::vector<DeviceCall>& log) { return nbxtest::IgnoredCalls(log, ignoredTable); });
    }
}

TEST(Imx183FamilyFaults, OperationsStopAtTheFailingCall)
{
    struct Row {
        const char* what;
        const Model* model;
        // prepare runs before op and is not counted. For example, the "frame back" row first
        // stretches the frame, so that SetExposureLines(100) has to send the frame back.
        std::function<int(SensorInf&)> prepare;
        std::function<int(SensorInf&)> op;
    };
    const Row rows[] = {
        {"shutter", &kImx183, nullptr, [](SensorInf& c) { return c.SetExposureLines(100); }},
        {"frames and shutter", &kImx183, nullptr, [](SensorInf& c) { return c.SetExposureLines(9000); }},
        {"exposure in us", &kImx206, nullptr, [](SensorInf& c) { return c.SetExposure(3e5); }},
        {"stretched frame", &kImx226, nullptr, [](SensorInf& c) { return c.SetExposureLines(30000); }},
        {"frame back", &kImx226, [](SensorInf& c) { return c.SetExposureLines(30000); },
         [](SensorInf& c) { return c.SetExposureLines(100); }},
        {"gain", &kImx183, nullptr, [](SensorInf& c) { return c.SetGain(4000); }},
        {"black level", &kImx226, nullptr, [](SensorInf& c) { return c.SetBlackLevel(7); }},
        {"start", &kImx206, nullptr, [](SensorInf& c) { return c.StartSensor(); }},
        {"stop", &kImx183, nullptr, [](SensorInf& c) { return c.StopSensor(); }},
        {"software trigger", &kImx226, nullptr, [](SensorInf& c) { return c.SetTriggerMode(1); }},
        {"hardware trigger", &kImx206, nullptr, [](SensorInf& c) { return c.SetTriggerMode(2); }},
        {"reset", &kImx183, nullptr, [](SensorInf& c) { return c.ResetSensor(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::function<std::unique_ptr<Rig>()> make = [&]() -> std::unique_ptr<Rig> {
            auto rig = Ready(*row.model, 201, Full(*row.model));
            // A failed bring-up or prepare gives null. The log is then cleared, so the failure
            // index counts from op's first call.
            if (!rig || (row.prepare && row.prepare(*rig->cam) != 0)) {
                return nullptr;
            }
            rig->dev->ClearLog();
            return rig;
        };
        nbxtest::ExpectStopsAtEachFailure<Rig>(make, [&](Rig& rig) { return row.op(*rig.cam); });
    }
}

}  // namespace
