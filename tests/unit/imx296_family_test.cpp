// The IMX296 family (IMX296, IMX297, IMX287, IMX265, IMX264) through the
// recording fake device: bring-up per class and FPGA type, window, frame
// speeds, exposure, gain, trigger modes, capability and fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "IMX264.h"
#include "IMX265.h"
#include "IMX287.h"
#include "IMX296.h"
#include "IMX297.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::FakeDevice;
using nbxtest::FindTable;
using nbxtest::InitWindow;
using nbxtest::MakeInitParam;
using nbxtest::RegPair;
using nbxtest::RegPairs;
using nbxtest::RegWrites;
using nbxtest::Tables;
using nbxtest::ToString;

// Initialize ignores the results of its own frame speed, gain and exposure.
template <class Driver>
constexpr auto MakeDriver = nbxtest::MakeSettersIgnoredInInit<Driver>;

namespace {

// Error code that FailAt injects into the fake device. The fault tests expect it to come back
// unchanged from the failing operation, and its negative value keeps it apart from the success
// code 0.
constexpr int kFail = -13;
// Media type shorthands. The two mono ones also make Ready and the bring-up loop build the rig
// with the model's mono sensor type rather than the colour one.
constexpr uint32_t kGr8 = CAMERA_MEDIA_TYPE_BAYGR8;
constexpr uint32_t kGr12 = CAMERA_MEDIA_TYPE_BAYGR12;
constexpr uint32_t kMono8 = CAMERA_MEDIA_TYPE_MONO8;
constexpr uint32_t kMono12 = CAMERA_MEDIA_TYPE_MONO12;

using MakeFn = SensorInf* (*)(SensorTypeE, FakeDevice*);

// One row per sensor class: a display name, the factory the rig calls, the colour and mono sensor
// types, and the full output size. Full() turns that size into the default window, and
// LimitsAndInfo checks it as the resolution maximum.
struct Model {
    const char* name;
    // Factory that SensorRig uses to build the driver under test against the recording fake
    // device.
    MakeFn make;
    SensorTypeE colour, mono;
    int fullW, fullH;
};

// Each model's full size is the window that the bring-up, speed and capability rows use when they
// pass Full(*model).
const Model kImx296{"IMX296", MakeDriver<CIMX296>, SENSOR_IMX296C, SENSOR_IMX296M, 1440, 1080};
const Model kImx297{"IMX297", MakeDriver<CIMX297>, SENSOR_IMX297C, SENSOR_IMX297M, 720, 540};
const Model kImx287{"IMX287", MakeDriver<CIMX287>, SENSOR_IMX287C, SENSOR_IMX287M, 720, 540};
const Model kImx265{"IMX265", MakeDriver<CIMX265>, SENSOR_IMX265C, SENSOR_IMX265M, 2048, 1536};
const Model kImx264{"IMX264", MakeDriver<CIMX264>, SENSOR_IMX264C, SENSOR_IMX264M, 2448, 2048};

// Test rig with accessors for the multi-byte sensor fields the checks read. Field(addr, n) joins n
// consecutive byte registers, low byte first. The worked writes show this: 0x0210 = 0x5F, 0x0211 =
// 0x04, 0x0212 = 0 reads back as a frame length of 1119.
struct Rig : nbxtest::SensorRig<SensorInf, SensorInf> {
    // The mono flag picks which of the model's two sensor types is constructed. The capability and
    // format tests depend on that choice.
    Rig(const Model& m, int fpga, bool mono = false) : SensorRig(fpga, mono ? m.mono : m.colour, 0, m.make) {}
    // Frame length in lines, 20 bits across 0x0210–0x0212. The exposure test writes 0xFFFFF here
    // as its cap.
    uint32_t Vmax() { return Field(0x0210, 3); }
    // Line length in clocks. The bring-up rows show line time = HMAX / 74.25 MHz for most cases,
    // e.g. 1100 / 74.25 = 14.814815 us.
    uint32_t Hmax() { return Field(0x0214, 2); }
    // Shutter start line, which counts down from the frame length. A larger value gives a shorter
    // exposure, so 1118 − 100 = 1018 means 100 lines.
    uint32_t Shutter() { return Field(0x028D, 3); }
    // Exposure as the sensor sees it: frame length minus shutter.
    uint32_t ExposureLines() { return Vmax() - Shutter(); }
    // Gain code in tenths of a decibel, two bytes, low byte first: 295 is written as 0x27, 0x01.
    uint32_t GainCode() { return Field(0x0404, 2); }
};

// Builds a rig and runs Initialize with the given window, speed and media. It returns null on any
// nonzero result, so callers must ASSERT_TRUE before dereferencing. The log is cleared afterwards,
// so each check sees only the calls of the operation under test.
std::unique_ptr<Rig> Ready(const Model& m, int fpga, InitWindow w, int speed = 2, uint32_t media = kGr8)
{
    // A mono media type needs the mono sensor type. Without this, a mono format would be asked of
    // the colour variant.
    const bool mono = media == kMono8 || media == kMono12;
    auto rig = std::make_unique<Rig>(m, fpga, mono);
    CameraInitParam p = MakeInitParam(w, speed, media);
    if (rig->cam->Initialize(&p) != 0) {
        return nullptr;
    }
    // Bring-up calls would otherwise lead every later log comparison.
    rig->dev->ClearLog();
    return rig;
}

InitWindow Full(const Model& m)
{
    return InitWindow{m.fullW, m.fullH};
}

// Builds a pair in the same shape as a RegPairs element, so single table entries can be compared
// with EXPECT_EQ.
std::pair<int64_t, int64_t> P(int64_t reg, int64_t val)
{
    return {reg, val};
}

// ---------------------------------------------------------------------------
// Tables

TEST(Imx296FamilyTables, FixedTablesReachTheSensorWhole)
{
    // One expected register layout per model and media. The first table is checked only by size,
    // first pair and last pair. Every table in `more` must match pair for pair, in the order
    // Tables returns them after the common one.
    struct Row {
        const Model* model;
        uint32_t media;
        size_t commonPairs;
        RegPair commonLast;
        std::vector<RegPairs> more;  // the tables after the common one, whole
    };
    // The IMX297 table below differs from this one only at index 5, where 0x1314 is 0xC5 instead
    // of 0x45.
    const RegPairs second296 = {{0x0289, 0xB0}, {0x028A, 0x0F}, {0x028B, 0xB0}, {0x028C, 0x0C}, {0x138C, 0xA8},
                                {0x1314, 0x45}, {0x0412, 0x09}, {0x020E, 0x00}, {0x0454, 0x3C}, {0x0455, 0x00}};
    RegPairs second297 = second296;
    second297[5] = P(0x1314, 0xC5);
    // The IMX287's second table. In the rows it is preceded by a media-dependent table: two pairs
    // for 12-bit and nine for 8-bit.
    const RegPairs second287 = {{0x0289, 0xB0}, {0x028A, 0x0F}, {0x028B, 0xB0}, {0x028C, 0x0C},
                                {0x0412, 0x09}, {0x020E, 0x00}, {0x0205, 0x21}, {0x021B, 0x01},
                                {0x021C, 0x30}, {0x0454, 0x3C}, {0x0455, 0x00}};
    // Shared by the IMX265 and IMX264 rows, so the two classes write the same second table.
    const RegPairs second265 = {{0x020D, 0x00}, {0x0219, 0x00}, {0x0289, 0x16}, {0x028A, 0x00},
                                {0x028B, 0x16}, {0x028C, 0x00}, {0x029E, 0x08}, {0x02A0, 0x04},
                                {0x02AF, 0x0E}, {0x0454, 0xF0}, {0x0455, 0x00}};
    // Common table sizes: 47, 49, 25, 195 and 194 pairs. The final comparison below accounts for
    // the one-pair difference between the IMX265 and IMX264.
    const Row rows[] = {
        {&kImx296, kGr8, 47, {0x02DF, 0x00}, {second296}},
        {&kImx297, kGr8, 49, {0x02DF, 0x00}, {second297}},
        {&kImx287, kGr12, 25, {0x03D0, 0xF4}, {{{0x020C, 0x01}, {0x0216, 0x01}}, second287}},
        {&kImx287,
         kGr8,
         25,
         {0x03D0, 0xF4},
         {{{0x020C, 0x02}, {0x120E, 0x58}, {0x1241, 0x2A}, {0x0216, 0x02}, {0x0365, 0x00}, {0x0369, 0x10},
           {0x036A, 0x02}, {0x0382, 0x01}, {0x12A2, 0x06}},
          second287}},
        {&kImx265, kGr8, 195, {0x03EA, 0x00}, {second265}},
        {&kImx264, kGr8, 194, {0x03EA, 0x00}, {second265}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " media " << row.media);
        // Every row runs on FPGA type 100 at speed 2. Other types could change later calls but not
        // these fixed tables.
        Rig rig(*row.model, 100);
        CameraInitParam p = MakeInitParam(Full(*row.model), 2, row.media);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        const auto tables = Tables(rig.dev->Calls());
        // Guards the indexing below, so that a short table list fails the row instead of reading
        // out of range.
        ASSERT_GE(tables.size(), 1 + row.more.size());
        const RegPairs& common = tables[0];
        EXPECT_EQ(common.size(), row.commonPairs);
        EXPECT_EQ(common.front(), P(0x0200, 0x01));  // standby first
        EXPECT_EQ(common.back(), row.commonLast);
        for (size_t i = 0; i < row.more.size(); ++i) {
            EXPECT_EQ(tables[1 + i], row.more[i]);
        }
    }
    // The IMX265's common table has 0x120D = 0xB8 between 0x120C and 0x0F0E;
    // the IMX264's lacks only that pair.
    Rig a(kImx265, 100), b(kImx264, 100);
    CameraInitParam pa = MakeInitParam(Full(kImx265));
    CameraInitParam pb = MakeInitParam(Full(kImx264));
    ASSERT_EQ(a.cam->Initialize(&pa), 0);
    ASSERT_EQ(b.cam->Initialize(&pb), 0);
    RegPairs c265 = Tables(a.dev->Calls())[0];
    const RegPairs c264 = Tables(b.dev->Calls())[0];
    // Index 16 of the IMX265 common table is the extra pair. Erasing it leaves a table equal to
    // the IMX264's, consistent with the 195 and 194 sizes above.
    EXPECT_EQ(c265[15], P(0x120C, 0x54));
    EXPECT_EQ(c265[16], P(0x120D, 0xB8));
    EXPECT_EQ(c265[17], P(0x0F0E, 0x6E));
    c265.erase(c265.begin() + 16);
    EXPECT_EQ(c265, c264);
}

// ---------------------------------------------------------------------------
// Bring-up

struct BringUp {
    // Expected bring-up for one model, FPGA type and media at full output and speed 2. The fields
    // are the arguments of the main device calls, plus the line and frame registers that result.
    const Model* model;
    int fpga;
    uint32_t media;
    int resetPin;  // -1: FPGA register 15
    // Arguments of SetSensorClock. They are identical in every row on type 100 and vary among the
    // rows on types 201 and 203.
    std::vector<int64_t> clock;
    // Argument of SetFpgaDataMode during bring-up. StartSensor later sends this value plus 0x80,
    // and StopSensor sends it plus 0x100 (0x45 → 0xC5, 0x145).
    int64_t dataMode;
    std::vector<int64_t> window;  // SetFpgaWindow
    // Slot size is the third value; the second is slot size times slot count. For example,
    // 0x200000 × 64 = 0x8000000, and 0x300000 × 42 = 0x7E00000.
    std::vector<int64_t> buffer;  // SetFpgaBuffer
    uint32_t hmax, vmax;
    // Microseconds per line. This is HMAX / 74.25 in most rows. The IMX296 12-bit and IMX287 8-bit
    // rows on type 201 are twice that: 2 × 1100 / 74.25 = 29.629630.
    double lineUs;
};

// Full output at speed 2.
const BringUp kBringUps[] = {
    // 1440 x 1080 + 256 bytes round up to 2 MiB: 64 slots.
    {&kImx296, 100, kGr8, 28, {27, 1, 1, 1, 10, 13, 13, 6}, 0x45, {0, 0, 1440, 1080, 1440, 1080, 8},
     {0, 0x8000000, 0x200000, 0}, 1100, 1118, 14.814815},
    // 12-bit: (w x h + 128) x 2 rounds up to 3 MiB, 42 slots; HMAX not doubled on 201.
    {&kImx296, 201, kMono12, -1, {18, 1, 2, 2, 24, 12, 6, 27}, 0x65, {0, 0, 1440, 1080, 1440, 1080, 16},
     {0, 0x7E00000, 0x300000, 0}, 1100, 1118, 29.629630},
    {&kImx297, 100, kGr8, 28, {27, 1, 1, 1, 10, 13, 13, 6}, 0x45, {0, 0, 720, 540, 720, 540, 8},
     {0, 0x8000000, 0x100000, 0}, 1070, 574, 14.410774},
    {&kImx287, 201, kMono8, -1, {18, 1, 1, 1, 24, 12, 6, 27}, 0x46, {0, 0, 720, 540, 720, 540, 8},
     {0, 0x8000000, 0x100000, 0}, 824, 586, 22.195286},
    {&kImx287, 100, kGr12, 28, {27, 1, 1, 1, 10, 13, 13, 6}, 0x64, {0, 0, 720, 540, 720, 540, 16},
     {0, 0x8000000, 0x100000, 0}, 1648, 586, 22.195286},
    {&kImx265, 203, kGr8, -1, {18, 1, 1, 1, 12, 12, 4, 27}, 0x44, {9, 15, 2048, 1536, 2048, 1536, 8},
     {0, 0x8000000, 0x400000, 0}, 1254, 1576, 16.888889},
    {&kImx265, 100, kMono12, 28, {27, 1, 1, 1, 10, 13, 13, 6}, 0x64, {9, 15, 2048, 1536, 2048, 1536, 16},
     {0, 0x7E00000, 0x700000, 0}, 1692, 1576, 22.787879},
    // 2448 x 2048 at 16 bits: 10 MiB slots, 12 of them.
    {&kImx264, 100, kMono12, 28, {27, 1, 1, 1, 10, 13, 13, 6}, 0x64, {9, 15, 2448, 2048, 2448, 2048, 16},
     {0, 0x7800000, 0xA00000, 0}, 1992, 2088, 26.828283},
    {&kImx264, 201, kGr8, -1, {18, 1, 1, 1, 12, 12, 4, 27}, 0x44, {9, 15, 2448, 2048, 2448, 2048, 8},
     {0, 0x7D00000, 0x500000, 0}, 1482, 2088, 19.959596},
};

TEST(Imx296FamilyBringUp, SequencePerClassAndFpgaType)
{
    for (const BringUp& b : kBringUps) {
        SCOPED_TRACE(testing::Message() << b.model->name << " on " << b.fpga);
        const bool mono = b.media == kMono8 || b.media == kMono12;
        Rig rig(*b.model, b.fpga, mono);
        CameraInitParam p = MakeInitParam(Full(*b.model), 2, b.media);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);

        // The reset pulse comes first: on a board pin, or through FPGA register 15 when resetPin
        // is −1. Then come the bus, clock, data mode, trigger, window, buffer and pixel format, in
        // this fixed order with the pauses between them.
        std::vector<DeviceCall> expected = nbxtest::ResetPulseCalls(b.resetPin);
        expected.push_back({"SetSensorBus", {0, 0x12}});
        expected.push_back({"Sleep", {20}});
        expected.push_back({"SetSensorClock", b.clock});
        expected.push_back({"Sleep", {20}});
        expected.push_back({"SetFpgaDataMode", {b.dataMode}});
        expected.push_back({"SetTriggerConfig", {0, 0, 1, 0}});
        expected.push_back({"Sleep", {10}});
        expected.push_back({"SetFpgaWindow", b.window});
        expected.push_back({"SetFpgaBuffer", b.buffer});
        expected.push_back({"SetFpgaPixelFormat", {b.media}});
        // Skeleton takes the logged calls with the ignore markers passed in. Register table
        // contents are checked in the table and window tests.
        const auto bones = nbxtest::Skeleton(rig.dev->Calls(), {"IgnoreBegin", "IgnoreEnd"});
        EXPECT_EQ(bones, expected) << ToString(bones);

        EXPECT_EQ(rig.Reg(0x0500), 0u);  // window off
        EXPECT_EQ(rig.Hmax(), b.hmax);
        EXPECT_EQ(rig.Vmax(), b.vmax);
        EXPECT_NEAR(rig.LineUs(), b.lineUs, 1e-6);
        // Frame time is frame length times line time. The tolerance grows with VMAX because the
        // line-time rounding adds up over every line, e.g. 1118 × 14.814815.
        const double frameUs = rig.FrameUs();
        EXPECT_NEAR(frameUs, b.vmax * b.lineUs, b.vmax * 1e-6);
    }
}

// The IMX265 and IMX264 finish Initialize by setting gain code 0 and a two-line exposure, so
// Gain() reports 1000 (0 dB). The other classes never set them, so the IMX296 keeps shutter 0 and
// reports gain 0.
TEST(Imx296FamilyBringUp, IMX265AndIMX264EndAtUnityGainAndTwoLines)
{
    for (const Model* m : {&kImx265, &kImx264}) {
        SCOPED_TRACE(m->name);
        auto rig = Ready(*m, 100, Full(*m));
        ASSERT_TRUE(rig);
        EXPECT_EQ(rig->GainCode(), 0u);
        EXPECT_EQ(rig->ExposureLines(), 2u);
        const int gain = rig->Gain();
        EXPECT_EQ(gain, 1000);
    }
    // The others leave gain and shutter alone.
    auto rig = Ready(kImx296, 100, Full(kImx296));
    ASSERT_TRUE(rig);
    EXPECT_EQ(rig->Shutter(), 0u);
    // The −1 sentinel shows that GetGain actually wrote its output.
    int gain = -1;
    rig->cam->GetGain(&gain);
    EXPECT_EQ(gain, 0);
}

// ---------------------------------------------------------------------------
// Window

TEST(Imx296FamilyWindow, RegistersStartAndFrameLength)
{
    // Expected window registers for one requested window on FPGA type 201. The start is rounded
    // down to even. The IMX265 and IMX264 add one column, so x = 101 becomes 100 and then 101, and
    // x = 0 becomes 1. VMAX is the height plus the class's margin, e.g. 768 + 40 = 808.
    struct Row {
        const Model* model;
        InitWindow window;
        uint32_t regX, regY, regW, regH;  // the sensor's window registers
        uint32_t vmax;
        std::vector<int64_t> fpgaWindow;
    };
    const Row rows[] = {
        // Start made even; VMAX = height + 30 (IMX296, IMX297), + 42 (IMX287), + 40.
        {&kImx296, {640, 480, 101, 51}, 100, 50, 640, 480, 510, {0, 0, 640, 480, 640, 480, 8}},
        {&kImx297, {320, 240, 8, 4}, 8, 4, 320, 240, 270, {0, 0, 320, 240, 320, 240, 8}},
        {&kImx287, {100, 100, 0, 0}, 0, 0, 100, 100, 142, {0, 0, 100, 100, 100, 100, 8}},
        // One column after the even start; picture start (0, 11).
        {&kImx265, {1024, 768, 101, 33}, 101, 32, 1024, 768, 808, {0, 11, 1024, 768, 1024, 768, 8}},
        // Full-width windows: the high register takes value >> 8.
        {&kImx265, {2048, 1000, 0, 200}, 1, 200, 2048, 1000, 1040, {0, 11, 2048, 1000, 2048, 1000, 8}},
        {&kImx264, {2448, 1024, 0, 512}, 1, 512, 2448, 1024, 1064, {0, 11, 2448, 1024, 2448, 1024, 8}},
        {&kImx264, {1200, 2048, 300, 0}, 301, 0, 1200, 2048, 2088, {0, 11, 1200, 2048, 1200, 2048, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " " << row.window.outW << "x" << row.window.outH);
        Rig rig(*row.model, 201);
        CameraInitParam p = MakeInitParam(row.window);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        // Picks out the nine-pair table that begins with 0x0500 = 3. The window is thus switched
        // on whenever a window is set, while the bring-up at full output leaves 0x0500 at 0.
        const RegPairs window = FindTable(Tables(rig.dev->Calls()), {0x0500, 0x03}, 9);
        // Each value is split low byte then high byte, in the order X, W, Y, H. For example, a
        // width of 2448 is written as 0x90, then 0x09.
        const RegPairs expected = {{0x0500, 0x03},
                                   {0x0510, row.regX & 0xFF},
                                   {0x0511, row.regX >> 8},
                                   {0x0514, row.regW & 0xFF},
                                   {0x0515, row.regW >> 8},
                                   {0x0512, row.regY & 0xFF},
                                   {0x0513, row.regY >> 8},
                                   {0x0516, row.regH & 0xFF},
                                   {0x0517, row.regH >> 8}};
        EXPECT_EQ(window, expected);
        EXPECT_EQ(rig.Vmax(), row.vmax);
        // These cropped windows get an FPGA picture start of (0, 0) on the IMX296 family and (0,
        // 11) on the IMX265 and IMX264. The full-output bring-up rows of the latter use (9, 15).
        EXPECT_EQ(rig.Named("SetFpgaWindow").at(0).args, row.fpgaWindow);

        CameraInitParam roi{};
        ASSERT_EQ(rig.cam->GetRoi(&roi), 0);
        // GetRoi reports the even start, not the register value. For the IMX265 at x = 101 the
        // register holds 101 while the ROI says 100.
        EXPECT_EQ(roi.sResolution.iRoiX, row.window.x & ~1);
        EXPECT_EQ(roi.sResolution.iRoiY, row.window.y & ~1);
        EXPECT_EQ(roi.sResolution.iOutWidth, row.window.outW);
        EXPECT_EQ(roi.sResolution.iOutHeight, row.window.outH);

        // The offset is not a window change for these sensors.
        rig.dev->ClearLog();
        // SetRoiOffset succeeds without touching the device, so the window written at Initialize
        // stays in force.
        EXPECT_EQ(rig.cam->SetRoiOffset(10, 10), 0);
        EXPECT_TRUE(rig.dev->Calls().empty());
    }
}

// Image info must follow the live setup. Bytes are width × height, doubled for the 12-bit formats.
// Gain, exposure and line time must equal what the rig reads back after the setters below.
TEST(Imx296FamilyWindow, ImageInfoOfTheSetUp)
{
    struct Row {
        const Model* model;
        uint32_t media;
        InitWindow window;
        uint32_t bytes;
    };
    const Row rows[] = {
        {&kImx296, kGr8, {1440, 1080}, 1440u * 1080u},
        {&kImx297, kMono12, {320, 200, 10, 10}, 320u * 200u * 2u},
        {&kImx264, kGr12, {2448, 2048}, 2448u * 2048u * 2u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        auto rig = Ready(*row.model, 100, row.window, 2, row.media);
        ASSERT_TRUE(rig);
        // Setting gain and exposure after Initialize shows that the info reflects the current
        // values rather than those of bring-up.
        ASSERT_EQ(rig->cam->SetGain(2000), 0);
        ASSERT_EQ(rig->cam->SetExposureLines(100), 0);
        stImageInfo info{};
        ASSERT_EQ(rig->cam->GetImageInfo(&info), 0);
        EXPECT_EQ(info.iWidth, row.window.outW);
        EXPECT_EQ(info.iHeight, row.window.outH);
        EXPECT_EQ(info.uBytes, row.bytes);
        EXPECT_EQ(info.uMediaType, row.media);
        EXPECT_EQ(info.iGain, 2000);
        EXPECT_EQ(info.dExposureUs, rig->ExposureUs());
        EXPECT_EQ(info.dLineTimeUs, rig->LineUs());
        // A null output pointer is rejected with BAD_ARGUMENT rather than dereferenced.
        EXPECT_EQ(rig->cam->GetImageInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    }
}

// ---------------------------------------------------------------------------
// Frame speed

TEST(Imx296FamilySpeed, LineAndFrameLengthPerSpeed)
{
    // HMAX depends on class, board and media, and is the same at every speed. The frame length for
    // speed s is the speed-2 value times (3 − s): 1118, 2236, 3354.
    struct Row {
        const Model* model;
        int fpga;
        uint32_t media;
        InitWindow window;
        uint32_t hmax;
        uint32_t vmax[3];
    };
    const Row rows[] = {
        {&kImx296, 100, kGr8, {1440, 1080}, 1100, {3354, 2236, 1118}},
        // 12-bit doubles HMAX on FPGA type 100 only.
        {&kImx296, 100, kGr12, {1440, 1080}, 2200, {3354, 2236, 1118}},
        {&kImx296, 201, kGr12, {1440, 1080}, 1100, {3354, 2236, 1118}},
        {&kImx297, 201, kGr8, {320, 240}, 1070, {810, 540, 270}},
        {&kImx287, 201, kGr8, {100, 100}, 444, {426, 284, 142}},
        {&kImx287, 100, kGr8, {720, 540}, 824, {1758, 1172, 586}},
        // The IMX265 and IMX264 set HMAX by board, doubled for 12-bit anywhere.
        {&kImx265, 100, kGr8, {2048, 1536}, 846, {4728, 3152, 1576}},
        {&kImx265, 203, kGr12, {2048, 1536}, 2508, {4728, 3152, 1576}},
        {&kImx264, 201, kGr12, {2448, 2048}, 2964, {6264, 4176, 2088}},
        {&kImx264, 100, kGr8, {640, 480}, 996, {1560, 1040, 520}},
    };
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga << " speed " << speed);
            // A fresh rig per speed, so each row sees Initialize run at that speed.
            auto rig = Ready(*row.model, row.fpga, row.window, speed, row.media);
            ASSERT_TRUE(rig);
            EXPECT_EQ(rig->Hmax(), row.hmax);
            EXPECT_EQ(rig->Vmax(), row.vmax[speed]);
            int reported = -1;
            // −1 guards against a getter that leaves its output untouched.
            rig->cam->GetFrameSpeed(&reported);
            EXPECT_EQ(reported, speed);
            // A repeated call starts from the output's timing again.
            ASSERT_EQ(rig->cam->SetFrameSpeed(speed), 0);
            ASSERT_EQ(rig->cam->SetFrameSpeed(speed), 0);
            EXPECT_EQ(rig->Vmax(), row.vmax[speed]);
            EXPECT_EQ(rig->Hmax(), row.hmax);
        }
    }
}

TEST(Imx296FamilySpeed, IMX297CapsTheExposureAtOneSecond)
{
    // The IMX297 replaces its constructed exposure limit during Initialize, using its line time.
    // The IMX296 below keeps 8640.
    auto rig = Ready(kImx297, 100, Full(kImx297));
    ASSERT_TRUE(rig);
    SensorCfg cfg{};
    rig->cam->GetSensorCfg(&cfg);
    // 1070 clocks of 74.25 MHz: 14.410774 us; 10^6 / that = 69392.5.
    EXPECT_EQ(cfg.uExposureLinesMax, 69392u);
    // The IMX296 keeps its constructed limit.
    auto other = Ready(kImx296, 100, Full(kImx296));
    ASSERT_TRUE(other);
    other->cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.uExposureLinesMax, 8640u);
}

TEST(Imx296FamilySpeed, OutOfRangeOrUnsupportedChangesNothing)
{
    // Initialized at speed 1, so the reported speed after the rejected calls proves they changed
    // nothing.
    auto rig = Ready(kImx296, 100, Full(kImx296), 1);
    ASSERT_TRUE(rig);
    // Values outside 0..2 return BAD_ARGUMENT and make no counted device call.
    for (int speed : {3, -1, 100}) {
        EXPECT_EQ(rig->cam->SetFrameSpeed(speed), CAMERA_STATUS_BAD_ARGUMENT);
    }
    EXPECT_TRUE(rig->dev->CountedCalls().empty());
    int reported = -1;
    rig->cam->GetFrameSpeed(&reported);
    EXPECT_EQ(reported, 1);

    // Initialize goes on without its frame speed.
    auto bad = Ready(kImx296, 100, Full(kImx296), 3);
    EXPECT_TRUE(bad);

    // FPGA types 0 and 9 get UNSUPPORTED even for speed 3. The board check therefore comes before
    // the range check.
    for (int fpga : {0, 9}) {
        Rig none(kImx296, fpga);
        for (int speed : {0, 1, 2, 3}) {
            EXPECT_EQ(none.cam->SetFrameSpeed(speed), CAMERA_STATUS_UNSUPPORTED);
        }
    }
}

// A 5000-line exposure stretches VMAX past 1118. SetFrameSpeed(2) then writes the frame length
// anew, so the next short exposure needs only the shutter: 1118 − 100 = 1018 = 0x3FA.
TEST(Imx296FamilySpeed, SpeedEndsALongExposure)
{
    auto rig = Ready(kImx296, 100, Full(kImx296));
    ASSERT_TRUE(rig);
    ASSERT_EQ(rig->cam->SetExposureLines(5000), 0);
    ASSERT_EQ(rig->cam->SetFrameSpeed(2), 0);
    rig->dev->ClearLog();
    ASSERT_EQ(rig->cam->SetExposureLines(100), 0);
    // Only the shutter, 1118 - 100: no frame-length restore.
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x028D, 0xFA}, {0x028E, 0x03}, {0x028F, 0x00}}));
}

// ---------------------------------------------------------------------------
// Exposure

TEST(Imx296FamilyExposure, LinesDecodedFromTheRegistersEqualTheClampedRequest)
{
    // Lines = VMAX − shutter. Up to 1118 − 8 = 1110 only the shutter moves. Beyond that the
    // shutter stays at its minimum of 8 and VMAX becomes lines + 8. The cap is 0xFFFFF − 8 =
    // 1048567, so every larger request, 0xFFFFFFFF included, ends there.
    auto rig = Ready(kImx296, 100, Full(kImx296));  // VMAX 1118
    ASSERT_TRUE(rig);
    struct Row {
        uint32_t request;
        uint32_t lines;
        bool stretched;
    };
    const Row rows[] = {
        {0, 0, false},           {2, 2, false},          {1000, 1000, false},      {1110, 1110, false},
        {1111, 1111, true},      {5000, 5000, true},     {1048567, 1048567, true}, {1048568, 1048567, true},
        {2000000, 1048567, true}, {0xFFFFFFFF, 1048567, true}, {100, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig->cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig->ExposureLines(), row.lines);
        if (row.stretched) {
            EXPECT_EQ(rig->Shutter(), 8u);
            EXPECT_EQ(rig->Vmax(), row.lines + 8);
        } else {
            EXPECT_EQ(rig->Vmax(), 1118u);
        }
        // The tolerance scales with the line count, since the line time is given to seven
        // decimals.
        EXPECT_NEAR(rig->ExposureUs(), row.lines * 14.8148148, row.lines * 1e-6);
    }
}

TEST(Imx296FamilyExposure, WorkedShutterAndFrameWrites)
{
    // The syslog is cleared so that SyslogHas matches only the debug lines of these calls.
    auto rig = Ready(kImx296, 100, Full(kImx296));  // VMAX 1118
    ASSERT_TRUE(rig);
    nbxtest::ClearSyslog();
    // 1110 lines needs shutter 1118 − 1110 = 8, the minimum, so VMAX is not written.
    ASSERT_EQ(rig->cam->SetExposureLines(1110), 0);
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x028D, 8}, {0x028E, 0}, {0x028F, 0}}));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:1110\n"));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] VMax:1118,shs1:8\n"));

    rig->dev->ClearLog();
    // 1111 lines needs VMAX 1119 = 0x45F, written before the shutter of 8.
    ASSERT_EQ(rig->cam->SetExposureLines(1111), 0);
    EXPECT_EQ(RegWrites(rig->dev->Calls()),
              (RegPairs{{0x0210, 0x5F}, {0x0211, 0x04}, {0x0212, 0}, {0x028D, 8}, {0x028E, 0}, {0x028F, 0}}));

    // Shutter first, then the frame length back.
    rig->dev->ClearLog();
    // Going short again writes the shutter 0x3FA first, then restores VMAX to 1118 = 0x45E.
    ASSERT_EQ(rig->cam->SetExposureLines(100), 0);
    EXPECT_EQ(RegWrites(rig->dev->Calls()),
              (RegPairs{{0x028D, 0xFA}, {0x028E, 0x03}, {0x028F, 0}, {0x0210, 0x5E}, {0x0211, 0x04}, {0x0212, 0}}));

    rig->dev->ClearLog();
    // 2000000 lines is beyond the cap, so VMAX goes to 0xFFFFF. The debug line still shows the raw
    // request.
    ASSERT_EQ(rig->cam->SetExposureLines(2000000), 0);
    EXPECT_EQ(rig->Vmax(), 0xFFFFFu);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:2000000\n"));
}

TEST(Imx296FamilyExposure, ReportedExposure)
{
    struct Row {
        const Model* model;
        int fpga;
        uint32_t lines;
        double us;
    };
    // Line times at speed 2: 846 / 74.25 = 11.3939 us for the IMX265, giving 11393.94 + 14 =
    // 11407.94. For the IMX264, 996 / 74.25 gives 13414.14 with nothing added. For the IMX296 on
    // type 201, 1000 × 29.6296.
    const Row rows[] = {
        // The IMX265 reports the 14 us beyond its shutter lines.
        {&kImx265, 100, 1000, 11407.9394},
        {&kImx264, 100, 1000, 13414.1414},
        {&kImx296, 201, 1000, 29629.6296},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        auto rig = Ready(*row.model, row.fpga, Full(*row.model));
        ASSERT_TRUE(rig);
        ASSERT_EQ(rig->cam->SetExposureLines(row.lines), 0);
        EXPECT_NEAR(rig->ExposureUs(), row.us, 1e-3);
    }
}

TEST(Imx296FamilyExposure, MicrosecondsLessTheDeadTimeBecomeLines)
{
    // Lines = round((us − 14) / 14.8148), with at least 2 lines and at most 1048567. NaN and
    // negative values fall to the minimum, and +inf to the maximum.
    auto rig = Ready(kImx296, 100, Full(kImx296));  // 14.8148 us per line
    ASSERT_TRUE(rig);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint32_t lines;
    };
    // The rows mark the rounding edge: 50 us gives 36 / 14.81 = 2.43, so 2 lines, while 51.1 us
    // gives 37.1 / 14.81 = 2.50, so 3 lines.
    const Row rows[] = {
        {10.0, 2},   {14.0, 2},   {0.0, 2},   {-5.0, 2},  {nan, 2},     {-inf, 2},
        // (1000 - 14) / 14.8148 = 66.6
        {1000.0, 67}, {44.0, 2},  {50.0, 2}, {51.1, 3}, {1e12, 1048567}, {inf, 1048567},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(rig->cam->SetExposure(row.us), 0);
        EXPECT_EQ(rig->ExposureLines(), row.lines);
    }
    // A sweep by factors of 1.41 up to 15 s. Lines × line time + 14 must land within half a line
    // of the request, which confirms round-to-nearest over the whole range.
    for (double us = 60.0; us < 1.5e7; us *= 1.41) {
        ASSERT_EQ(rig->cam->SetExposure(us), 0);
        EXPECT_NEAR(rig->ExposureLines() * 14.8148148 + 14.0, us, 14.8148148 / 2 + 1e-6) << us;
    }

    // No timing before Initialize: an error, nothing written.
    Rig fresh(kImx296, 100);
    EXPECT_EQ(fresh.cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(fresh.dev->CountedCalls().empty());
}

// In pulse trigger mode SetExposure sends only SetTriggerTiming, with a width of us − 14 split
// into low and high 16-bit halves. For example, 70014 gives 70000 = 65536 + 4464, so {4464, 1}.
// Widths below zero give {0, 0}, and huge ones saturate at {0xFFFF, 0xFFFF}.
TEST(Imx296FamilyExposure, TriggerModesSendThePulseWidth)
{
    struct Row {
        const Model* model;
        double us;
        std::vector<int64_t> timing;
        double stored;  // GetExposure afterwards; < 0: unchanged
    };
    // The stored exposure differs by class. The IMX265 keeps the request, but at least 14. The
    // IMX264 keeps the request less 14. The IMX296 and IMX287 keep their earlier value.
    const Row rows[] = {
        {&kImx296, 10.0, {0, 0}, -1},
        {&kImx296, 70014.0, {4464, 1}, -1},
        {&kImx265, 100014.0, {34464, 1}, 100014.0},
        {&kImx265, 5.0, {0, 0}, 14.0},
        {&kImx264, 100014.0, {34464, 1}, 100000.0},
        {&kImx287, 1e12, {0xFFFF, 0xFFFF}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " " << row.us);
        auto rig = Ready(*row.model, 100, Full(*row.model));
        ASSERT_TRUE(rig);
        // 500 lines are set before entering trigger mode. The final check shows that SetExposure
        // in pulse mode leaves the shutter alone.
        ASSERT_EQ(rig->cam->SetExposureLines(500), 0);
        ASSERT_EQ(rig->cam->SetTriggerMode(2), 0);
        const double before = rig->ExposureUs();
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->SetExposure(row.us), 0);
        EXPECT_EQ(rig->dev->CountedCalls(), (std::vector<DeviceCall>{{"SetTriggerTiming", row.timing}}));
        EXPECT_EQ(rig->ExposureUs(), row.stored < 0 ? before : row.stored);
        EXPECT_EQ(rig->ExposureLines(), 500u);  // the shutter keeps its value
    }
}

// ---------------------------------------------------------------------------
// Gain and black level

TEST(Imx296FamilyGain, CodesInTenthsOfADecibel)
{
    // Code = floor(200 × log10(gain / 1000)), clamped to 0..295. So 2000 → 60 and 10000 → 200,
    // while 1011 → 0.94 → 0 and 1012 → 1.03 → 1. Gains below 1000 are stored as asked with code 0,
    // and gains above 30000 are stored as 30000.
    auto rig = Ready(kImx296, 100, Full(kImx296));
    ASSERT_TRUE(rig);
    struct Row {
        uint32_t gain;
        uint32_t code;
        int stored;
    };
    const Row rows[] = {
        {1000, 0, 1000},    {500, 0, 500},      {0, 0, 0},          {1011, 0, 1011},   {1012, 1, 1012},
        {2000, 60, 2000},   {10000, 200, 10000}, {30000, 295, 30000}, {50000, 295, 30000},
        {0xFFFFFFFF, 295, 30000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(rig->cam->SetGain(row.gain), 0);
        EXPECT_EQ(rig->GainCode(), row.code);
        int g = -1;
        ASSERT_EQ(rig->cam->GetGain(&g), 0);
        EXPECT_EQ(g, row.stored);
    }
    rig->dev->ClearLog();
    // 30000 gives 29.54 dB, so code 295 = 0x127, written low byte first.
    ASSERT_EQ(rig->cam->SetGain(30000), 0);
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x0404, 0x27}, {0x0405, 0x01}}));
    // Over the range the register gain is within one step below the request.
    for (uint32_t gain = 1000; gain <= 30000; gain += 37) {
        ASSERT_EQ(rig->cam->SetGain(gain), 0);
        const double db = rig->GainCode() / 10.0;
        EXPECT_LE(1000.0 * std::pow(10.0, db / 20.0), gain * (1 + 1e-9));
        EXPECT_GT(1000.0 * std::pow(10.0, (db + 0.1) / 20.0), gain * (1 - 1e-9));
    }
    int min = 0, max = 0;
    rig->cam->GetGainRange(&min, &max);
    EXPECT_EQ(min, 1000);
    EXPECT_EQ(max, 30000);
}

TEST(Imx296FamilyGain, FailedWriteKeepsTheOldGain)
{
    // n = 1 and n = 2 fail the low and the high byte write in turn. Either way the call returns
    // the injected code and the reported gain stays at 5000.
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        auto rig = Ready(kImx297, 201, Full(kImx297));
        ASSERT_TRUE(rig);
        ASSERT_EQ(rig->cam->SetGain(5000), 0);
        rig->dev->FailAt(n, kFail);
        EXPECT_EQ(rig->cam->SetGain(20000), kFail);
        const int g = rig->Gain();
        EXPECT_EQ(g, 5000);
    }
}

TEST(Imx296FamilyGain, BlackLevel)
{
    auto rig = Ready(kImx265, 100, Full(kImx265));
    ASSERT_TRUE(rig);
    // Only the low byte of the level is kept: 300 & 0xFF = 44. The high register gets 0, and 44 is
    // what GetBlackLevel reports.
    ASSERT_EQ(rig->cam->SetBlackLevel(300), 0);  // 300 & 0xFF
    EXPECT_EQ(RegWrites(rig->dev->Calls()), (RegPairs{{0x0454, 44}, {0x0455, 0}}));
    int level = 0;
    rig->cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 44);
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

TEST(Imx296FamilyStreaming, StartAndStop)
{
    struct Row {
        const Model* model;
        int fpga;
        std::vector<DeviceCall> start;
        std::vector<DeviceCall> stop;
    };
    // The stop sequence: FPGA data mode plus 0x100 first, then standby and 0x020A set, then
    // capture disabled.
    const std::vector<DeviceCall> stop45 = {{"SetFpgaDataMode", {0x145}},
                                            {"WriteSensorReg", {0x0200, 1}},
                                            {"WriteSensorReg", {0x020A, 1}},
                                            {"SetFpgaCaptureEnable", {0}}};
    // The IMX296, IMX297 and IMX287 take the sensor out of standby with pauses before switching
    // the FPGA: 10 in the rows on type 100 and 100 in the IMX297 row on 201. The IMX265 switches
    // the FPGA first.
    const Row rows[] = {
        {&kImx296, 100,
         {{"WriteSensorReg", {0x0200, 0}}, {"Sleep", {1}}, {"WriteSensorReg", {0x020A, 0}}, {"Sleep", {10}},
          {"SetFpgaDataMode", {0xC5}}},
         stop45},
        {&kImx297, 201,
         {{"WriteSensorReg", {0x0200, 0}}, {"Sleep", {1}}, {"WriteSensorReg", {0x020A, 0}}, {"Sleep", {100}},
          {"SetFpgaDataMode", {0xC5}}},
         stop45},
        {&kImx287, 100,
         {{"WriteSensorReg", {0x0200, 0}}, {"Sleep", {1}}, {"WriteSensorReg", {0x020A, 0}}, {"Sleep", {10}},
          {"SetFpgaDataMode", {0xC6}}},
         {{"SetFpgaDataMode", {0x146}}, {"WriteSensorReg", {0x0200, 1}}, {"WriteSensorReg", {0x020A, 1}},
          {"SetFpgaCaptureEnable", {0}}}},
        // The FPGA first, no pauses.
        {&kImx265, 203,
         {{"SetFpgaDataMode", {0xC4}}, {"WriteSensorReg", {0x0200, 0}}, {"WriteSensorReg", {0x020A, 0}}},
         {{"SetFpgaDataMode", {0x144}}, {"WriteSensorReg", {0x0200, 1}}, {"WriteSensorReg", {0x020A, 1}},
          {"SetFpgaCaptureEnable", {0}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        auto rig = Ready(*row.model, row.fpga, Full(*row.model));
        ASSERT_TRUE(rig);
        ASSERT_EQ(rig->cam->StartSensor(), 0);
        EXPECT_EQ(rig->dev->Calls(), row.start) << ToString(rig->dev->Calls());
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->StopSensor(), 0);
        EXPECT_EQ(rig->dev->Calls(), row.stop) << ToString(rig->dev->Calls());
    }
}

TEST(Imx296FamilyStreaming, TriggerModes)
{
    struct Row {
        const Model* model;
        int mode;
        std::vector<DeviceCall> calls;
    };
    // Every mode change starts by reading the FPGA trigger configuration, then writes it back with
    // the mode's fields.
    const DeviceCall get{"GetTriggerConfig", {}};
    const DeviceCall contin{"SetTriggerConfig", {0x148, 0, 1, 0}};
    const DeviceCall soft{"SetTriggerConfig", {0x148, 6, 1, 1}};
    const DeviceCall hard{"SetTriggerConfig", {0x148, 2, 1, 1}};
    // Shorthand for a single sensor register write in the expected logs.
    auto reg = [](int64_t r, int64_t v) { return DeviceCall{"WriteSensorReg", {r, v}}; };
    // The stored exposure is 100014 us (IMX265) or 100000 us (IMX264).
    const DeviceCall pulse{"SetTriggerTiming", {34464, 1}};
    const Row rows[] = {
        {&kImx296, 0, {get, contin, reg(0x02AE, 0), reg(0x020B, 0)}},
        {&kImx296, 1, {get, soft, reg(0x02AE, 1), reg(0x020B, 1)}},
        {&kImx297, 2, {get, hard, reg(0x02AE, 1), reg(0x020B, 1)}},
        // The IMX287 leaves the low-lag trigger as it is in continuous mode.
        {&kImx287, 0, {get, contin, reg(0x020B, 0)}},
        {&kImx287, 2, {get, hard, reg(0x02AE, 1), reg(0x020B, 1)}},
        {&kImx265, 0, {get, contin, reg(0x02AE, 0), reg(0x020B, 0)}},
        // The IMX265 sends its exposure again through SetExposure in software-trigger mode.
        {&kImx265, 1, {get, soft, pulse, reg(0x02AE, 1), reg(0x020B, 1), pulse}},
        {&kImx265, 2, {get, hard, pulse, reg(0x02AE, 1), reg(0x020B, 1)}},
        {&kImx264, 1, {get, soft, pulse, reg(0x02AE, 1), reg(0x020B, 1)}},
        {&kImx264, 2, {get, hard, pulse, reg(0x02AE, 1), reg(0x020B, 1)}},
        {&kImx296, 5, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " mode " << row.mode);
        auto rig = Ready(*row.model, 201, Full(*row.model));
        ASSERT_TRUE(rig);
        // Trigger configuration fields that the fake reports from GetTriggerConfig.
        rig->dev->triggerModeBits = 0x40;
        rig->dev->triggerSignal = 2;
        // In pulse mode the exposure is stored as sent (IMX265 and IMX264).
        ASSERT_EQ(rig->cam->SetTriggerMode(2), 0);
        ASSERT_EQ(rig->cam->SetExposure(100014.0), 0);
        // Back to continuous mode, so each row's mode change starts from the same state.
        ASSERT_EQ(rig->cam->SetTriggerMode(0), 0);
        rig->dev->ClearLog();
        EXPECT_EQ(rig->cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(rig->dev->Calls(), row.calls) << ToString(rig->dev->Calls());
    }
}

TEST(Imx296FamilyStreaming, IMX265PulseWidthLeavesOutTheDeadTime)
{
    // Constructed: the stored exposure is 0, below the dead time: width 0.
    Rig rig(kImx265, 100);
    ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
    const auto timing = rig.Named("SetTriggerTiming");
    // Two timings: one on entering the trigger mode and one from the SetExposure that the IMX265
    // calls. Both widths are 0, since 0 − 14 is below zero, and the stored exposure rises to 14.
    ASSERT_EQ(timing.size(), 2u);
    EXPECT_EQ(timing[0].args, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(timing[1].args, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(rig.ExposureUs(), 14.0);
}

TEST(Imx296FamilyStreaming, FailedTriggerModeKeepsThePulseExposure)
{
    // The fourth call (0x020B) fails: still continuous, the shutter follows SetExposure.
    auto rig = Ready(kImx296, 100, Full(kImx296));
    ASSERT_TRUE(rig);
    // The calls are the read, the config write, 0x02AE, then 0x020B, so the fourth fails. The mode
    // stays continuous, and SetExposure afterwards sets the shutter instead of a pulse width.
    rig->dev->FailAt(4, kFail);
    EXPECT_EQ(rig->cam->SetTriggerMode(1), kFail);
    rig->dev->FailAt(0, 0);
    rig->dev->ClearLog();
    ASSERT_EQ(rig->cam->SetExposure(1000.0), 0);
    EXPECT_TRUE(rig->Named("SetTriggerTiming").empty());
    // 1000 us again gives 67 lines, as in the microsecond test.
    EXPECT_EQ(rig->ExposureLines(), 67u);
}

TEST(Imx296FamilyStreaming, SoftTriggerIgnoresItsResult)
{
    auto rig = Ready(kImx287, 201, Full(kImx287));
    ASSERT_TRUE(rig);
    // The only counted call fails, yet SoftTrigger returns 0.
    rig->dev->FailAt(1, kFail);
    EXPECT_EQ(rig->cam->SoftTrigger(), 0);
    EXPECT_EQ(rig->dev->CountedCalls(), (std::vector<DeviceCall>{{"FpgaSoftTrigger", {}}}));
}

// ---------------------------------------------------------------------------
// FPGA types a class does not serve

TEST(Imx296FamilyUnsupported, RegisterPartsOnly)
{
    // Class and FPGA type pairs the driver does not serve. Reset, Initialize and frame speed
    // report UNSUPPORTED. Stop and soft trigger report success without any counted call.
    struct Row {
        const Model* model;
        int fpga;
    };
    const Row rows[] = {{&kImx296, 0}, {&kImx296, 203}, {&kImx297, 9}, {&kImx287, 203},
                        {&kImx265, 202}, {&kImx264, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga);
        Rig rig(*row.model, row.fpga);
        CameraInitParam p = MakeInitParam(Full(*row.model));
        EXPECT_EQ(rig.cam->ResetSensor(), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig.cam->StopSensor(), 0);
        EXPECT_EQ(rig.cam->SoftTrigger(), 0);
        EXPECT_TRUE(rig.dev->CountedCalls().empty()) << ToString(rig.dev->Calls());
        // Start and the trigger modes write their sensor registers only.
        ASSERT_EQ(rig.cam->StartSensor(), 0);
        ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
        const std::vector<DeviceCall> expected = {{"WriteSensorReg", {0x0200, 0}},
                                                  {"WriteSensorReg", {0x020A, 0}},
                                                  {"WriteSensorReg", {0x02AE, 1}},
                                                  {"WriteSensorReg", {0x020B, 1}}};
        std::vector<DeviceCall> made = rig.dev->CountedCalls();
        // The IMX265 sends its exposure again through SetExposure: a trigger
        // timing, which is an FPGA call outside the board check.
        if (!made.empty() && made.back().op == "SetTriggerTiming") {
            made.pop_back();
        }
        EXPECT_EQ(made, expected) << ToString(made);
    }
}

// ---------------------------------------------------------------------------
// Capability and records

TEST(Imx296FamilyCapability, PerTypeAndFpgaType)
{
    // The capability depends on class, colour or mono, and board. The resolution mask holds only
    // the default resolution's bit. Mono sensors report white-balance gains of 128, and 12-bit
    // formats are listed only for some FPGA types.
    struct Row {
        const Model* model;
        bool mono;
        int fpga;
        uint32_t defaultResolution;
        int wbR, wbB;
        std::vector<uint32_t> media;
    };
    const Row rows[] = {
        {&kImx296, false, 100, 30, 184, 262, {kGr8, kGr12}},
        {&kImx296, true, 201, 30, 128, 128, {kMono8, kMono12}},
        {&kImx296, true, 9, 30, 128, 128, {kMono8}},
        {&kImx296, false, 203, 30, 184, 262, {kGr8}},
        {&kImx297, false, 201, 29, 184, 262, {kGr8, kGr12}},
        {&kImx287, true, 0, 29, 128, 128, {kMono8}},
        {&kImx265, false, 203, 7, 184, 262, {kGr8, kGr12}},
        {&kImx265, true, 100, 7, 128, 128, {kMono8, kMono12}},
        {&kImx264, false, 201, 23, 244, 234, {kGr8, kGr12}},
        {&kImx264, true, 9, 23, 128, 128, {kMono8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << (row.mono ? " mono" : " colour") << " on " << row.fpga);
        Rig rig(*row.model, row.fpga, row.mono);
        SensorCapability cap;
        rig.cam->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono ? 1 : 0);
        EXPECT_EQ(cap.uCapFlagA, 1u);
        EXPECT_EQ(cap.uDefaultResolution, row.defaultResolution);
        EXPECT_EQ(cap.uResolutionMask, uint64_t{1} << row.defaultResolution);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.iWbGainG, 128);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
    }
}

TEST(Imx296FamilyCapability, ConstructionChoosesTheDefaultFormat)
{
    // The count of this message shows which constructors ask for a format their sensor type lacks.
    const std::string fallback = "Set the pixel format 17301512 current sensor don't support";
    struct Row {
        const Model* model;
        bool mono;
        int logs;  // the fallback message: only the IMX296 design asks its mono type for Bayer
    };
    const Row rows[] = {{&kImx296, true, 1}, {&kImx297, true, 1}, {&kImx287, true, 1}, {&kImx265, true, 0},
                        {&kImx264, true, 0}, {&kImx296, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        nbxtest::ClearSyslog();
        Rig rig(*row.model, 201, row.mono);
        // Construction alone may log the fallback, but it must make no counted device call. The
        // default format ends as Mono8 or BayerGR8.
        EXPECT_EQ(nbxtest::SyslogCount(fallback), row.logs);
        stImageInfo info{};
        rig.cam->GetImageInfo(&info);
        EXPECT_EQ(info.uMediaType, row.mono ? kMono8 : kGr8);
        EXPECT_TRUE(rig.dev->CountedCalls().empty()) << ToString(rig.dev->CountedCalls());
    }
}

TEST(Imx296FamilyCapability, LimitsAndInfo)
{
    struct Row {
        const Model* model;
        uint32_t exposureMax;
        const char* ownModel;
        const char* sizeClass;
    };
    const Row rows[] = {
        {&kImx296, 8640, "IMX296", "CMOS_160M"}, {&kImx297, 4320, "IMX297", "CMOS_0.4M"},
        {&kImx287, 4320, "IMX287", "CMOS_0.4M"}, {&kImx265, 12288, "IMX265", "CMOS_3M"},
        {&kImx264, 16384, "IMX264", "CMOS_5M"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        // Only constructed, never initialized. The limits and the 200000 us frame time with speed
        // 2 are the values before Initialize.
        Rig rig(*row.model, 100, true);
        SensorCfg cfg{};
        ASSERT_EQ(rig.cam->GetSensorCfg(&cfg), 0);
        EXPECT_EQ(cfg.uAeTargetMin, 60u);
        EXPECT_EQ(cfg.uAeTargetMax, 160u);
        EXPECT_EQ(cfg.iGainMin, 1000);
        EXPECT_EQ(cfg.iGainMax, 30000);
        EXPECT_EQ(cfg.uExposureLinesMin, 1u);
        EXPECT_EQ(cfg.uExposureLinesMax, row.exposureMax);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMin, 32);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMax, row.model->fullW);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMin, 32);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMax, row.model->fullH);
        EXPECT_EQ(cfg.sResolutionRange.uDecimationMask, 3u);
        EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, 0u);
        SensorInfo info{};
        ASSERT_EQ(rig.cam->GetSensorInfo(&info), 0);
        // uType is compared with the mono sensor type the rig was built with, converted to
        // uint32_t.
        EXPECT_EQ(info.uType, static_cast<uint32_t>(row.model->mono));
        EXPECT_STREQ(info.szModel, row.ownModel);
        EXPECT_STREQ(info.szClass, row.sizeClass);
        const double frameUs = rig.FrameUs();
        EXPECT_EQ(frameUs, 200000.0);
        int speed = 0;
        rig.cam->GetFrameSpeed(&speed);
        EXPECT_EQ(speed, 2);
    }
}

// ---------------------------------------------------------------------------
// Faults: the n-th device call fails

// Initialize answers the failing call's code and makes no further call,
// except for the window writes, its frame speed and (IMX265, IMX264) its
// closing gain and exposure, whose results it does not look at.
TEST(Imx296FamilyFaults, InitializeStopsAtTheFailingCall)
{
    struct Row {
        const Model* model;
        int fpga;
        InitWindow window;
        uint32_t media;
    };
    const Row rows[] = {
        {&kImx296, 100, {1440, 1080}, kGr8},  {&kImx296, 201, {640, 480}, kMono12},
        {&kImx297, 100, {320, 240}, kGr8},    {&kImx287, 201, {720, 540}, kGr12},
        {&kImx265, 203, {2048, 1536}, kGr8},  {&kImx264, 100, {1000, 1000, 8, 8}, kGr8},
    };
    // Recognises the window table by its first pair, 0x0500 = 3, so a failure inside it is not
    // expected to stop Initialize.
    auto windowTable = [](const RegPairs& t) { return !t.empty() && t.front() == RegPairs::value_type{0x0500, 3}; };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model->name << " on " << row.fpga);
        // A new rig for each failure position, so every run starts with a clean device and log.
        // Only the 12-bit mono row uses the mono sensor type.
        std::function<std::unique_ptr<Rig>()> make = [&] {
            return std::make_unique<Rig>(*row.model, row.fpga, row.media == kMono12);
        };
        nbxtest::ExpectStopsAtEachFailureExcept<Rig>(
            make,
            [&](Rig& rig) {
                CameraInitParam p = MakeInitParam(row.window, 2, row.media);
                return rig.cam->Initialize(&p);
            },
            [&](const std::vector<DeviceCall>& log) { return nbxtest::IgnoredCalls(log, windowTable); });
    }
}

// The counted calls of a log that are trigger timings.
std::vector<bool> TriggerTimings(const std::vector<DeviceCall>& log)
{
    std::vector<bool> out;
    for (const DeviceCall& c : log) {
        if (c.op != "Sleep" && c.op != "Table" && c.op != "IgnoreBegin" && c.op != "IgnoreEnd") {
            out.push_back(c.op == "SetTriggerTiming");
        }
    }
    return out;
}

// Every other operation answers the first failure and stops there; the
// trigger timings that the IMX265 and IMX264 send on entering a trigger
// mode are not looked at.
TEST(Imx296FamilyFaults, OperationsStopAtTheFailingCall)
{
    struct Row {
        const char* what;
        const Model* model;
        // Optional setup, run before the log is cleared. A nonzero result makes the factory return
        // null, so a failing setup cannot pass for the operation.
        std::function<int(SensorInf&)> prepare;
        std::function<int(SensorInf&)> op;
        // True only for trigger-mode entries on the IMX265 and IMX264, whose resent pulse width is
        // not checked for errors.
        bool timingsIgnored;
    };
    const Row rows[] = {
        {"short exposure", &kImx296, nullptr, [](SensorInf& c) { return c.SetExposureLines(100); }, false},
        {"long exposure", &kImx296, nullptr, [](SensorInf& c) { return c.SetExposureLines(5000); }, false},
        {"restore after long", &kImx297, [](SensorInf& c) { return c.SetExposureLines(5000); },
         [](SensorInf& c) { return c.SetExposureLines(100); }, false},
        {"exposure in us", &kImx265, nullptr, [](SensorInf& c) { return c.SetExposure(1e5); }, false},
        {"pulse width", &kImx264, [](SensorInf& c) { return c.SetTriggerMode(2); },
         [](SensorInf& c) { return c.SetExposure(1e5); }, false},
        {"gain", &kImx287, nullptr, [](SensorInf& c) { return c.SetGain(9000); }, false},
        {"black level", &kImx296, nullptr, [](SensorInf& c) { return c.SetBlackLevel(20); }, false},
        {"frame speed", &kImx265, nullptr, [](SensorInf& c) { return c.SetFrameSpeed(0); }, false},
        {"start", &kImx296, nullptr, [](SensorInf& c) { return c.StartSensor(); }, false},
        {"start FPGA first", &kImx264, nullptr, [](SensorInf& c) { return c.StartSensor(); }, false},
        {"stop", &kImx297, nullptr, [](SensorInf& c) { return c.StopSensor(); }, false},
        {"reset", &kImx296, nullptr, [](SensorInf& c) { return c.ResetSensor(); }, false},
        {"continuous", &kImx287, nullptr, [](SensorInf& c) { return c.SetTriggerMode(0); }, false},
        {"software trigger", &kImx296, nullptr, [](SensorInf& c) { return c.SetTriggerMode(1); }, false},
        {"IMX265 software trigger", &kImx265, nullptr, [](SensorInf& c) { return c.SetTriggerMode(1); }, true},
        {"IMX264 hardware trigger", &kImx264, nullptr, [](SensorInf& c) { return c.SetTriggerMode(2); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each failure position gets a rig that is initialized on type 201, prepared, and cleared.
        // FailAt therefore counts only the operation's own calls.
        std::function<std::unique_ptr<Rig>()> make = [&]() -> std::unique_ptr<Rig> {
            auto rig = Ready(*row.model, 201, Full(*row.model));
            if (!rig || (row.prepare && row.prepare(*rig->cam) != 0)) {
                return nullptr;
            }
            rig->dev->ClearLog();
            return rig;
        };
        std::function<int(Rig&)> op = [&](Rig& rig) { return row.op(*rig.cam); };
        if (row.timingsIgnored) {
            // A failing trigger timing must not stop the mode change. Every other failing call
            // must.
            nbxtest::ExpectStopsAtEachFailureExcept<Rig>(make, op, TriggerTimings);
        } else {
            nbxtest::ExpectStopsAtEachFailure<Rig>(make, op);
        }
    }
}

}  // namespace
