// IMX290 driver through the recording fake device: bring-up per FPGA type,
// read-out modes, frame speeds, exposure, gain, trigger, fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeDevice.h"
#include "IMX290.h"
#include "SensorRig.h"
#include "MediaType.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::FakeDevice;
using nbxtest::ToString;

namespace {

// Exercises the IMX290 driver against a recording fake device that logs every call and can make
// the n-th counted call fail. TestImx290 wraps SetFrameSpeed in SpeedBegin and SpeedEnd notes and
// exposes the read-out mode, and Rig decodes VMAX, HMAX and the shutter from the register writes.
// Tests initialize, clear the log and run one operation. The log, reduced through Skeleton, Bones,
// Named, Tables or RegWrites, is then compared with the expected calls and register values. kFail
// is the code injected into a failing call and expected back from any operation that stops there.
constexpr int kFail = -13;

using nbxtest::InitWindow;
using nbxtest::MakeInitParam;
using nbxtest::RegPairs;
using nbxtest::Tables;

// Brackets the driver's frame-speed calls in the log.
class TestImx290 : public nbxtest::RecordingSensor<CIMX290> {
public:
    // Keeps the fake device so that the override can add notes to the same log the driver writes
    // to.
    TestImx290(SensorTypeE type, FakeDevice* dev) : RecordingSensor(type, dev), m_dev(dev) {}
    // SetFrameSpeed is virtual, so Initialize's own frame-speed call also lands here. The notes
    // let the Initialize fault test mark the calls made inside it as ones whose failure is
    // ignored, and Bones strips the notes again.
    int SetFrameSpeed(int speed) override
    {
        m_dev->Note("SpeedBegin");
        const int ret = CIMX290::SetFrameSpeed(speed);
        m_dev->Note("SpeedEnd");
        return ret;
    }
    // Returns the protected read-out mode so tests can check which mode Initialize picked.
    Mode ReadOutMode() const { return m_Mode; }

private:
    FakeDevice* m_dev;
};

// Rig uses TestImx290 as the concrete camera, so every rig's log carries the speed notes.
struct Rig : nbxtest::SensorRig<CIMX290, TestImx290> {
    explicit Rig(int fpga, SensorTypeE type = SENSOR_IMX290C) : SensorRig(fpga, type, 0x34) {}
    uint32_t Vmax() { return Field(0x3018, 3); }
    // HMAX is two bytes from 0x301C, low byte first: 0x301C=0xE1 and 0x301D=0x11 read as 4577.
    uint32_t Hmax() { return Field(0x301C, 2); }
    uint32_t Shutter() { return Field(0x3020, 3); }
    // Exposure as the sensor sees it: frame length minus shutter.
    uint32_t ExposureLines() { return Vmax() - Shutter(); }
};

using Window = InitWindow;

// The defaults give speed 2, 8-bit Bayer and channel mask 1, a single sensor channel.
CameraInitParam Param(Window w, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8, uint32_t mask = 1)
{
    return MakeInitParam(w, speed, media, mask);
}

const Window kFullHd{1920, 1080};

// Resets, clocks and FPGA calls, without the frame-speed brackets.
std::vector<DeviceCall> Bones(const std::vector<DeviceCall>& calls)
{
    // Drops the two notes from the skeleton so the bring-up comparison sees only the calls the
    // driver makes.
    return nbxtest::Skeleton(calls, {"SpeedBegin", "SpeedEnd"});
}

using nbxtest::FindTable;
using nbxtest::RegWrites;
using Pairs = RegPairs;

// Builds the pair type the tables hold, so single table entries can be compared with EXPECT_EQ.
std::pair<int64_t, int64_t> P(int64_t reg, int64_t val)
{
    return {reg, val};
}

// ---------------------------------------------------------------------------
// Tables

TEST(Imx290Tables, FixedTablesReachTheSensorWhole)
{
    // Type 9 runs the parallel set-up. Each table is found in its log by its first pair and its
    // pair count, and an empty result means no such table was sent.
    Rig par(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(par.cam->Initialize(&p), 0);
    const auto tables = Tables(par.dev->Calls());

    const Pairs standby = FindTable(tables, {0x3000, 0x01}, 7);
    ASSERT_FALSE(standby.empty());
    EXPECT_EQ(standby[2], P(0xFFFF, 50));
    EXPECT_EQ(standby.back(), P(0x3009, 0x00));

    const Pairs common = FindTable(tables, {0x3070, 0x02}, 43);
    ASSERT_FALSE(common.empty());
    EXPECT_EQ(common.back(), P(0x3480, 0x49));

    const Pairs parallel = FindTable(tables, {0x300F, 0x00}, 10);
    ASSERT_FALSE(parallel.empty());
    EXPECT_EQ(parallel.back(), P(0x305D, 0x00));

    // Type 106 sends an 18-pair set-up table that starts like the parallel one but ends on the
    // pair the common table ends with.
    Rig mipi(106);
    ASSERT_EQ(mipi.cam->Initialize(&p), 0);
    const Pairs mipiInit = FindTable(Tables(mipi.dev->Calls()), {0x300F, 0x00}, 18);
    ASSERT_FALSE(mipiInit.empty());
    EXPECT_EQ(mipiInit.back(), P(0x3480, 0x49));

    // Lane timing tables T1 to T3 by frame speed (one channel).
    const std::pair<int64_t, int64_t> timing[3][3] = {
        {{0x3405, 0x20}, {0x3446, 0x47}, {0x3454, 0x0F}},
        {{0x3405, 0x10}, {0x3446, 0x57}, {0x3454, 0x17}},
        {{0x3405, 0x00}, {0x3446, 0x77}, {0x3454, 0x37}},
    };
    // Each speed sends its own 17-pair lane table, found by its first pair, and every one of them
    // ends on 0x3455=0.
    for (int speed = 0; speed < 3; ++speed) {
        SCOPED_TRACE(speed);
        mipi.dev->ClearLog();
        ASSERT_EQ(mipi.cam->SetFrameSpeed(speed), 0);
        const Pairs t = FindTable(Tables(mipi.dev->Calls()), timing[speed][0], 17);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[1], timing[speed][1]);
        EXPECT_EQ(t[15], timing[speed][2]);
        EXPECT_EQ(t.back(), P(0x3455, 0x00));
    }
}

// ---------------------------------------------------------------------------
// Bring-up per FPGA type

struct BringUp {
    int fpga;
    int resetPin;  // -1: FPGA register 15
    std::vector<int64_t> clock;
    // Sleeps in ms that follow SetSensorClock; the list is empty for types 9 and 304.
    std::vector<int64_t> clockWaits;
    int64_t dataMode;
    int64_t winX, winY;
    // FPGA register written with 1 right after the bus set-up and before the clock. It is nonzero
    // only for types 106 and 204, which also get no 50 ms sleep.
    int64_t channelReg;  // 0: none
    // Line time at Full HD and speed 2. For type 9, 30.555556 is 4400 clocks at 144 MHz.
    double lineTimeUs;
};

// Full HD, Bayer GRBG8, speed 2, one sensor channel.
const BringUp kBringUps[] = {
    {4, 23, {26, 1, 2, 2, 13, 17, 13, 8}, {20}, 0x4D, 13, 28, 0, 29.967949},
    {5, 23, {26, 1, 2, 2, 13, 17, 13, 8}, {20}, 0x41, 13, 13, 0, 29.967949},
    {9, 23, {3, 4, 16, 0, 0, 0, 0, 0}, {}, 0x4C, 13, 28, 0, 30.555556},
    {102, 28, {24, 1, 1, 1, 10, 17, 13, 6}, {20}, 0x41, 13, 13, 0, 7.491987},
    {105, 28, {24, 1, 1, 1, 10, 17, 13, 6}, {20}, 0x41, 13, 13, 0, 7.491987},
    {106, 28, {24, 1, 1, 1, 10, 22, 13, 6}, {20}, 0x45, 1, 0, 40, 9.695513},
    {108, 29, {7, 5, 32, 0, 0, 0, 0, 0}, {20}, 0x41, 13, 13, 0, 7.554945},
    {200, -1, {18, 1, 2, 2, 18, 16, 36, 36}, {10, 20}, 0x4D, 13, 28, 0, 30.555556},
    {201, -1, {18, 1, 2, 2, 18, 16, 4, 27}, {10, 20}, 0x41, 13, 13, 0, 15.277778},
    {202, -1, {18, 1, 2, 2, 18, 16, 36, 36}, {10, 20}, 0x4D, 13, 28, 0, 30.555556},
    {204, -1, {18, 1, 1, 1, 40, 16, 6, 27}, {10, 20}, 0x45, 1, 0, 37, 16.975309},
    {304, 23, {13, 1, 12, 7, 16, 13, 13, 13}, {}, 0x4C, 13, 28, 0, 29.967949},
};

// A negative pin means the reset goes through FPGA register 15 instead of a GPIO, which the table
// uses for types 200 to 204.
std::vector<DeviceCall> ResetCalls(int pin)
{
    if (pin < 0) {
        return {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    }
    return {{"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
}

// Rebuilds Initialize's expected non-register skeleton for each type and compares it in one piece.
// It then checks the line time, gain and exposure that the bring-up leaves behind.
TEST(Imx290BringUp, SequencePerFpgaType)
{
    for (const BringUp& b : kBringUps) {
        SCOPED_TRACE(b.fpga);
        Rig rig(b.fpga);
        CameraInitParam p = Param(kFullHd);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);

        std::vector<DeviceCall> expected = ResetCalls(b.resetPin);
        expected.push_back({"SetSensorBus", {0x34, 0x12}});
        expected.push_back({"Sleep", {20}});
        if (b.channelReg != 0) {
            expected.push_back({"WriteFpgaReg", {b.channelReg, 1}});
        }
        expected.push_back({"SetSensorClock", b.clock});
        for (int64_t ms : b.clockWaits) {
            expected.push_back({"Sleep", {ms}});
        }
        expected.push_back({"SetFpgaDataMode", {b.dataMode}});
        expected.push_back({"SetTriggerConfig", {0, 0, 1, 0}});
        if (b.channelReg == 0) {
            expected.push_back({"Sleep", {50}});  // after the parallel set-up
        }
        expected.push_back({"Sleep", {10}});
        expected.push_back({"SetFpgaWindow", {b.winX, b.winY, 1920, 1080, 1920, 1080, 8}});
        // 1920 x 1080 + 256 bytes round up to 2 MiB: 64 slots.
        expected.push_back({"SetFpgaBuffer", {0, 0x8000000, 0x200000, 0}});
        expected.push_back({"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}});
        // On a mismatch the actual Bones list is printed next to the failure.
        EXPECT_EQ(Bones(rig.dev->Calls()), expected) << ToString(Bones(rig.dev->Calls()));

        double lineUs = 0;
        rig.cam->GetLineTime(&lineUs);
        EXPECT_NEAR(lineUs, b.lineTimeUs, 1e-5);
        // Gain 0 and 2 lines of exposure close the bring-up.
        EXPECT_EQ(rig.Reg(0x3014), 0u);
        EXPECT_EQ(rig.ExposureLines(), 2u);
    }
}

// Each row changes one of speed, format or channel mask from the default and checks the clock
// words, data mode, FPGA window and buffer that result.
TEST(Imx290BringUp, ClockAndBufferVariants)
{
    struct Row {
        const char* what;
        int fpga;
        int speed;
        uint32_t media;
        uint32_t mask;
        std::vector<int64_t> clock;
        int64_t dataMode;
        std::vector<int64_t> window;
        std::vector<int64_t> buffer;
    };
    const Row rows[] = {
        {"102 at speed 0", 102, 0, CAMERA_MEDIA_TYPE_BAYGR8, 1, {24, 1, 2, 2, 13, 17, 13, 8}, 0x41,
         {13, 13, 1920, 1080, 1920, 1080, 8}, {0, 0x8000000, 0x200000, 0}},
        // 16-bit output: 12-bit read-out, (w x h + 128) x 2 rounds up to 4 MiB.
        {"9 at 16 bits", 9, 2, CAMERA_MEDIA_TYPE_BAYGR16, 1, {3, 8, 48, 0, 0, 0, 0, 0}, 0x7C,
         {13, 28, 1920, 1080, 1920, 1080, 16}, {0, 0x8000000, 0x400000, 0}},
        {"304 at 16 bits", 304, 2, CAMERA_MEDIA_TYPE_BAYGR16, 1, {13, 1, 12, 7, 33, 13, 13, 13}, 0x7C,
         {13, 28, 1920, 1080, 1920, 1080, 16}, {0, 0x8000000, 0x400000, 0}},
        {"102 at 16 bits", 102, 2, CAMERA_MEDIA_TYPE_BAYGR16, 1, {24, 1, 1, 1, 10, 17, 13, 6}, 0x70,
         {13, 13, 1920, 1080, 1920, 1080, 16}, {0, 0x8000000, 0x400000, 0}},
        // Two channels side by side: double width, the normal clock set.
        {"106 two channels", 106, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0x13, {24, 1, 1, 1, 10, 17, 13, 6}, 0x45,
         {1, 0, 3840, 1080, 1920, 1080, 8}, {0, 0x8000000, 0x400000, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(row.fpga);
        CameraInitParam p = Param(kFullHd, row.speed, row.media, row.mask);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        ASSERT_EQ(rig.Named("SetSensorClock").size(), 1u);
        EXPECT_EQ(rig.Named("SetSensorClock")[0].args, row.clock);
        EXPECT_EQ(rig.Named("SetFpgaDataMode")[0].args, std::vector<int64_t>{row.dataMode});
        EXPECT_EQ(rig.Named("SetFpgaWindow")[0].args, row.window);
        // Buffer sizes: (1920 x 1080 + 128) x 2 is 4,147,456 bytes, which is over 2 MiB, so
        // 0x400000. Two channels give 3840 x 1080 = 4,147,200 bytes, also 4 MiB.
        EXPECT_EQ(rig.Named("SetFpgaBuffer")[0].args, row.buffer);
    }
}

TEST(Imx290BringUp, SensorChannelMask)
{
    // Type 204 with mask 0xF5: the mask is cut to its low four bits, 5 (bits 0 and 2). The result
    // is written back into the caller's parameters and to FPGA register 37.
    Rig rig(204);
    CameraInitParam p = Param(kFullHd, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0xF5);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    EXPECT_EQ(p.uSensorMask, 5u);  // cut to the four channels and written back
    EXPECT_EQ(rig.Named("WriteFpgaReg").back().args, (std::vector<int64_t>{37, 5}));
    stImageInfo info{};
    ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
    // The two channels lie side by side, doubling the width: 3840 x 1080 bytes at 8 bits.
    EXPECT_EQ(info.iWidth, 3840);
    EXPECT_EQ(info.uBytes, 3840u * 1080u);
    uint32_t factor = 0;
    ASSERT_EQ(rig.cam->GetImageWidthFactor(&factor), 0);
    EXPECT_EQ(factor, 2u);  // the two channels taken

    // Above speed 2 the board keeps its clock: no clock call, no error of its own.
    Rig fast(106);
    CameraInitParam r = Param(kFullHd, 3);
    EXPECT_EQ(fast.cam->Initialize(&r), 0);
    EXPECT_TRUE(fast.Named("SetSensorClock").empty());

    // Mask 0xF0 keeps no channel after the cut, so Initialize answers CAMERA_STATUS_BAD_ARGUMENT
    // before any clock call.
    Rig none(106);
    CameraInitParam q = Param(kFullHd, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0xF0);
    EXPECT_EQ(none.cam->Initialize(&q), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(none.Named("SetSensorClock").empty());
}

// ---------------------------------------------------------------------------
// Read-out modes

struct ModeCase {
    const char* what;
    int fpga;
    SensorTypeE type;
    Window window;
    int speed;
    uint32_t media;
    // The read-out mode the driver must pick from window, sensor type and the fifth window field.
    CIMX290::Mode mode;
    uint32_t winMode;  // 0x3007
    uint32_t adBit;    // 0x3005
    uint32_t outCtrl;  // 0x3046
    uint32_t inckSel;  // 0x305C
    uint32_t adBit1;   // 0x3129
    // Register values after Initialize, that is, after the frame-speed step has scaled them.
    uint32_t hmax, vmax, frSel;
    int64_t startX, startY;
    int64_t startDataMode;  // StartSensor's data-mode word
};

// The skip rows pass 2 as the fifth window field and get Mode::Skip at 640 x 360. The edition type
// gets Mode::Crop for 1280 x 720 where the plain type gets P720.
const ModeCase kModes[] = {
    // Full HD on a group-G type at speed 2: HMAX quartered to 1100, frame-rate select 0.
    {"full 102", 102, SENSOR_IMX290C, kFullHd, 2, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Full, 0x00, 0, 0xF0,
     0x18, 0x00, 1100, 1125, 0, 13, 13, 0xC1},
    {"full 102 16-bit", 102, SENSOR_IMX290C, kFullHd, 2, CAMERA_MEDIA_TYPE_BAYGR16, CIMX290::Mode::Full, 0x00, 1,
     0xF1, 0x18, 0x00, 2200, 1125, 1, 13, 13, 0xF0},
    {"720p 102", 102, SENSOR_IMX290C, {1280, 720}, 2, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::P720, 0x10, 0, 0xE0,
     0x20, 0x1D, 1650, 750, 0, 13, 13, 0xC5},
    {"720p 9 mono", 9, SENSOR_IMX290M, {1280, 720, 4, 6}, 2, CAMERA_MEDIA_TYPE_MONO8, CIMX290::Mode::P720, 0x10, 1,
     0x01, 0x20, 0x1D, 6600, 978, 2, 17, 20, 0xCC},
    // The edition types crop 720p out of the full frame.
    {"720p edition crops", 102, SENSOR_IMX290C_VOQ, {1280, 720}, 2, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Crop,
     0x40, 0, 0xF0, 0x18, 0x00, 1000, 783, 0, 3, 13, 0xC1},
    {"skip 5", 5, SENSOR_IMX290C, {640, 360, 0, 0, 2}, 2, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Skip, 0x00, 0,
     0xF0, 0x18, 0x00, 4400, 1466, 2, 13, 13, 0x20C1},
    {"skip 200", 200, SENSOR_IMX290C, {640, 360, 0, 0, 2}, 1, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Skip, 0x00, 0,
     0x00, 0x18, 0x00, 4400, 1686, 2, 13, 28, 0x20CD},
    // Crop 100 x 100: registers 368 x 304, HMAX 2000 and VMAX 563 before the speed.
    {"crop 102 speed 0", 102, SENSOR_IMX290C, {100, 100, 101, 51}, 0, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Crop,
     0x40, 0, 0xF0, 0x18, 0x00, 2000, 563, 2, 3, 13, 0xC1},
    {"crop 9", 9, SENSOR_IMX290C, {100, 100, 101, 51}, 2, CAMERA_MEDIA_TYPE_BAYGR8, CIMX290::Mode::Crop, 0x40, 1,
     0x01, 0x18, 0x00, 2000, 734, 2, 1, 12, 0xCC},
};

// For each case, checks the mode, the key registers, the FPGA window start and width, and then the
// first data-mode word that StartSensor sends.
TEST(Imx290Modes, KeyRegistersPerMode)
{
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.what);
        Rig rig(m.fpga, m.type);
        CameraInitParam p = Param(m.window, m.speed, m.media);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        EXPECT_EQ(rig.cam->ReadOutMode(), m.mode);
        EXPECT_EQ(rig.Reg(0x3007), m.winMode);
        EXPECT_EQ(rig.Reg(0x3005), m.adBit);
        EXPECT_EQ(rig.Reg(0x3046), m.outCtrl);
        EXPECT_EQ(rig.Reg(0x305C), m.inckSel);
        EXPECT_EQ(rig.Reg(0x3129), m.adBit1);
        EXPECT_EQ(rig.Hmax(), m.hmax);
        EXPECT_EQ(rig.Vmax(), m.vmax);
        EXPECT_EQ(rig.Reg(0x3009), m.frSel);
        const auto window = rig.Named("SetFpgaWindow");
        ASSERT_EQ(window.size(), 1u);
        EXPECT_EQ(window[0].args[0], m.startX);
        EXPECT_EQ(window[0].args[1], m.startY);
        EXPECT_EQ(window[0].args[2], m.window.outW);
        // The log is cleared so that Named finds StartSensor's data mode and not Initialize's.
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->StartSensor(), 0);
        EXPECT_EQ(rig.Named("SetFpgaDataMode").at(0).args[0], m.startDataMode);
    }
}

TEST(Imx290Modes, CropWindowIsEvenAndAtLeastTheSensorMinimum)
{
    Rig rig(9);
    CameraInitParam p = Param({100, 100, 101, 51});
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    // Start 100, 50 (bit 0 cleared); size 368 x 304.
    EXPECT_EQ(rig.Reg(0x3040), 100u);
    EXPECT_EQ(rig.Reg(0x3041), 0u);
    EXPECT_EQ(rig.Reg(0x3042), 0x70u);
    EXPECT_EQ(rig.Reg(0x3043), 0x01u);
    EXPECT_EQ(rig.Reg(0x303C), 50u);
    EXPECT_EQ(rig.Reg(0x303D), 0u);
    EXPECT_EQ(rig.Reg(0x303E), 0x30u);
    EXPECT_EQ(rig.Reg(0x303F), 0x01u);
    // Register hold around the window.
    const auto tables = Tables(rig.dev->Calls());
    const Pairs win = FindTable(tables, {0x3001, 0x01}, 10);
    ASSERT_FALSE(win.empty());
    EXPECT_EQ(win.back(), P(0x3001, 0x00));

    CameraInitParam roi{};
    // GetRoi reports the even start that was actually used and the requested output size, not the
    // padded register size.
    ASSERT_EQ(rig.cam->GetRoi(&roi), 0);
    EXPECT_EQ(roi.sResolution.iRoiX, 100);
    EXPECT_EQ(roi.sResolution.iRoiY, 50);
    EXPECT_EQ(roi.sResolution.iOutWidth, 100);
    EXPECT_EQ(roi.sResolution.iOutHeight, 100);

    // A new start moves the window only; timing stays.
    rig.dev->ClearLog();
    // 1001 and 333 lose bit 0, becoming 1000 = 0x3E8 and 332 = 0x14C. The size pairs are rewritten
    // unchanged, all between 0x3001 = 1 and 0x3001 = 0.
    ASSERT_EQ(rig.cam->SetRoiOffset(1001, 333), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()),
              (Pairs{{0x3001, 1}, {0x3040, 0xE8}, {0x3041, 3}, {0x3042, 0x70}, {0x3043, 1},
                     {0x303C, 0x4C}, {0x303D, 1}, {0x303E, 0x30}, {0x303F, 1}, {0x3001, 0}}));
    // HMAX stays at 2000 because the offset change sends no timing registers.
    EXPECT_EQ(rig.Hmax(), 2000u);
}

TEST(Imx290Modes, MipiCropWindow)
{
    Rig rig(106);
    CameraInitParam p = Param({1000, 500, 20, 30}, 2);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    EXPECT_EQ(rig.Reg(0x3007), 0x40u);
    // Output size registers: 508 lines, 1008 + 28 columns.
    EXPECT_EQ(rig.Reg(0x3418), 0xFCu);
    EXPECT_EQ(rig.Reg(0x3419), 0x01u);
    EXPECT_EQ(rig.Reg(0x3472), 0x0Cu);
    EXPECT_EQ(rig.Reg(0x3473), 0x04u);
    EXPECT_EQ(rig.Reg(0x3042) | rig.Reg(0x3043) << 8, 1008u);
    EXPECT_EQ(rig.Reg(0x303E) | rig.Reg(0x303F) << 8, 508u);
    // HMAX 2576 quartered at speed 2 is raised to 1000; T3 lane timing.
    EXPECT_EQ(rig.Hmax(), 1000u);
    EXPECT_EQ(rig.Vmax(), 563u);
    EXPECT_EQ(rig.Reg(0x3405), 0x00u);
    // 10-bit read-out on MIPI.
    EXPECT_EQ(rig.Reg(0x3441), 0x0Au);
}

// Offset changes are only sent in crop mode. Before Initialize, and after a Full HD bring-up,
// SetRoiOffset answers 0 and logs nothing.
TEST(Imx290Modes, OffsetOutsideCropModeWritesNothing)
{
    Rig before(9);
    EXPECT_EQ(before.cam->SetRoiOffset(10, 10), 0);
    EXPECT_TRUE(before.dev->Calls().empty());

    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    rig.dev->ClearLog();
    EXPECT_EQ(rig.cam->SetRoiOffset(10, 10), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());
}

// ---------------------------------------------------------------------------
// Frame speed

struct SpeedCase {
    int fpga;
    uint32_t media;
    uint32_t mask;
    // Each array is indexed by speed 0 to 2.
    uint32_t frSel[3];
    uint32_t hmax[3];
    uint32_t vmax[3];
};

// Full HD: the window step gives HMAX 4400, VMAX 1125.
const SpeedCase kSpeeds[] = {
    {102, CAMERA_MEDIA_TYPE_BAYGR8, 1, {2, 1, 0}, {4400, 2200, 1100}, {1125, 1125, 1125}},
    {108, CAMERA_MEDIA_TYPE_BAYGR16, 1, {2, 2, 1}, {4400, 4400, 2200}, {3374, 1125, 1125}},
    {201, CAMERA_MEDIA_TYPE_BAYGR16, 1, {2, 2, 2}, {4400, 4400, 4400}, {2250, 1125, 1125}},
    {201, CAMERA_MEDIA_TYPE_BAYGR8, 1, {2, 2, 1}, {4400, 4400, 2200}, {2250, 1125, 1184}},
    {106, CAMERA_MEDIA_TYPE_BAYGR8, 1, {2, 1, 0}, {4400, 2200, 1100}, {1125, 1125, 1125}},
    {106, CAMERA_MEDIA_TYPE_BAYGR8, 3, {2, 2, 1}, {4400, 4400, 2200}, {2250, 1125, 1125}},
    {204, CAMERA_MEDIA_TYPE_BAYGR8, 0xF, {2, 2, 2}, {4400, 4400, 4400}, {3374, 1686, 1124}},
    {202, CAMERA_MEDIA_TYPE_BAYGR8, 1, {2, 2, 2}, {4400, 4400, 4400}, {3374, 1686, 1124}},
    {9, CAMERA_MEDIA_TYPE_BAYGR8, 1, {2, 2, 2}, {4400, 4400, 4400}, {6750, 3374, 1466}},
};

// A fresh rig per speed means each Initialize starts from the mode's own timing. Where a type
// keeps HMAX, the speed shows in VMAX instead; type 9, for example, goes 6750, 3374, 1466.
TEST(Imx290Speed, RegistersPerFpgaTypeAndSpeed)
{
    for (const SpeedCase& c : kSpeeds) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << c.fpga << " mask " << c.mask << " speed " << speed);
            Rig rig(c.fpga);
            CameraInitParam p = Param(kFullHd, speed, c.media, c.mask);
            ASSERT_EQ(rig.cam->Initialize(&p), 0);
            EXPECT_EQ(rig.Reg(0x3009), c.frSel[speed]);
            EXPECT_EQ(rig.Hmax(), c.hmax[speed]);
            EXPECT_EQ(rig.Vmax(), c.vmax[speed]);
            int reported = -1;
            rig.cam->GetFrameSpeed(&reported);
            // GetFrameSpeed reports the requested speed whatever the type made of it in the
            // registers.
            EXPECT_EQ(reported, speed);
        }
    }
}

// Crop 100 x 100 starts from HMAX 2000. The speed divides it and the result is raised to a floor
// of 1000, or to 2000 for 16-bit output.
TEST(Imx290Speed, LowestLineLength)
{
    struct Row {
        int fpga;
        uint32_t media;
        int speed;
        uint32_t hmax;
    };
    // Crop 100 x 100 starts from HMAX 2000.
    const Row rows[] = {
        {102, CAMERA_MEDIA_TYPE_BAYGR8, 2, 1000},   // 500 raised
        {102, CAMERA_MEDIA_TYPE_BAYGR16, 2, 2000},  // 1000 raised
        {102, CAMERA_MEDIA_TYPE_BAYGR8, 1, 1000},
        {106, CAMERA_MEDIA_TYPE_BAYGR8, 2, 1000},
        {201, CAMERA_MEDIA_TYPE_BAYGR8, 2, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Rig rig(row.fpga);
        CameraInitParam p = Param({100, 100}, row.speed, row.media);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        EXPECT_EQ(rig.Hmax(), row.hmax);
    }
}

TEST(Imx290Speed, TimingFollowsTheSpeed)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    double lineUs = 0, frameUs = 0;
    uint32_t lineNs = 0;
    rig.cam->GetLineTime(&lineUs);
    rig.cam->GetFramePeriod(&frameUs);
    rig.cam->GetLineTimeNs(&lineNs);
    EXPECT_NEAR(lineUs, 30.555556, 1e-5);  // 4400 clocks of 144 MHz
    EXPECT_NEAR(frameUs, 44794.444, 1e-3);  // 1466 lines
    // GetLineTimeNs truncates 30555.6 ns to 30555.
    EXPECT_EQ(lineNs, 30555u);
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    rig.cam->GetFramePeriod(&frameUs);
    EXPECT_NEAR(frameUs, 206250.0, 1e-3);  // 6750 lines
}

TEST(Imx290Speed, OutOfRangeSpeedChangesNothing)
{
    Rig rig(102);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    rig.dev->ClearLog();
    // Out-of-range speeds answer CAMERA_STATUS_BAD_ARGUMENT and make no counted call, and the
    // stored speed stays 2.
    for (int speed : {3, -1, 100}) {
        EXPECT_EQ(rig.cam->SetFrameSpeed(speed), CAMERA_STATUS_BAD_ARGUMENT);
    }
    EXPECT_EQ(rig.dev->CountedCalls().size(), 0u);
    int reported = -1;
    rig.cam->GetFrameSpeed(&reported);
    EXPECT_EQ(reported, 2);

    // Initialize goes on without its frame speed: the mode's own timing stays.
    Rig bad(9);
    CameraInitParam q = Param(kFullHd, 3);
    EXPECT_EQ(bad.cam->Initialize(&q), 0);
    // Reaching the pixel-format call shows that the bring-up ran to its end.
    EXPECT_EQ(bad.Named("SetFpgaPixelFormat").size(), 1u);
}

// Speed scaling starts from the mode's timing on every call. Two speed-2 calls keep 1100 instead
// of 275, and speed 0 brings 4400 back.
TEST(Imx290Speed, RepeatedCallsScaleTheModeTimingOnce)
{
    Rig rig(102);
    CameraInitParam p = Param(kFullHd, 2);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    ASSERT_EQ(rig.cam->SetFrameSpeed(2), 0);
    ASSERT_EQ(rig.cam->SetFrameSpeed(2), 0);
    EXPECT_EQ(rig.Hmax(), 1100u);
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    EXPECT_EQ(rig.Hmax(), 4400u);
}

// Gain 20000 sets bit 0x10 of 0x3009. The speed change rewrites the low bits as 1 and keeps 0x10,
// giving 0x11.
TEST(Imx290Speed, HighConversionGainSurvivesASpeedChange)
{
    Rig rig(102);
    CameraInitParam p = Param(kFullHd, 2);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    ASSERT_EQ(rig.cam->SetGain(20000), 0);
    EXPECT_EQ(rig.Reg(0x3009), 0x10u);
    ASSERT_EQ(rig.cam->SetFrameSpeed(1), 0);
    EXPECT_EQ(rig.Reg(0x3009), 0x11u);
}

// 5000 lines exceed the 1466-line frame, so VMAX is lengthened. SetFrameSpeed(2) then rewrites
// VMAX itself, so the next short exposure writes only the shutter, 1466 - 100 = 1366 = 0x556, top
// byte first.
TEST(Imx290Speed, SpeedEndsALongExposure)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    ASSERT_EQ(rig.cam->SetExposureLines(5000), 0);
    ASSERT_EQ(rig.cam->SetFrameSpeed(2), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
    // No frame-length restore: only the shutter.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), (Pairs{{0x3022, 0}, {0x3021, 0x05}, {0x3020, 0x56}}));
}

// ---------------------------------------------------------------------------
// Exposure

TEST(Imx290Exposure, LinesDecodedFromTheRegistersEqualTheClampedRequest)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);  // VMAX 1466
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    struct Row {
        uint32_t request;
        uint32_t lines;
        bool longFrame;
    };
    // With VMAX 1466, requests below it keep the frame and write the shutter as VMAX - lines. From
    // 1466 on, the frame becomes the line count and the shutter 0. Requests under 2 become 2, and
    // anything above 0x3FFFF stays at 0x3FFFF. The final 1465 checks that VMAX returns to 1466.
    const Row rows[] = {
        {0, 2, false},          {1, 2, false},          {2, 2, false},         {3, 3, false},
        {1000, 1000, false},    {1465, 1465, false},    {1466, 1466, true},    {1467, 1467, true},
        {100000, 100000, true}, {0x3FFFE, 0x3FFFE, true}, {0x3FFFF, 0x3FFFF, true}, {0x40000, 0x3FFFF, true},
        {300000, 0x3FFFF, true}, {0xFFFFFFFF, 0x3FFFF, true}, {1465, 1465, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.ExposureLines(), row.lines);
        if (row.longFrame) {
            EXPECT_EQ(rig.Shutter(), 0u);
            EXPECT_EQ(rig.Vmax(), row.lines);
        } else {
            EXPECT_EQ(rig.Vmax(), 1466u);
        }
        double us = 0;
        rig.cam->GetExposure(&us);
        // GetExposure is lines times the line time, so the tolerance grows with the line count.
        EXPECT_NEAR(us, row.lines * 30.555556, row.lines * 1e-6);
    }
}

TEST(Imx290Exposure, ShortExposureAfterLongRestoresTheFrameFirst)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    nbxtest::ClearSyslog();
    rig.dev->ClearLog();
    // A request of 0 is raised to 2 lines, and the debug line logs 2. For 300000 below, the log
    // shows the request itself rather than 0x3FFFF.
    ASSERT_EQ(rig.cam->SetExposureLines(0), 0);
    // Shutter VMAX - 2 = 1464, top byte first.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), (Pairs{{0x3022, 0}, {0x3021, 0x05}, {0x3020, 0xB8}}));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:2\n"));

    rig.dev->ClearLog();
    // 300000 is held at 0x3FFFF, written as FF, FF, 03 from 0x3018 upward, followed by shutter 0.
    ASSERT_EQ(rig.cam->SetExposureLines(300000), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()),
              (Pairs{{0x3018, 0xFF}, {0x3019, 0xFF}, {0x301A, 0x03}, {0x3020, 0}, {0x3021, 0}, {0x3022, 0}}));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:300000\n"));

    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
    // VMAX 1466 back, then shutter 1366.
    EXPECT_EQ(RegWrites(rig.dev->Calls()),
              (Pairs{{0x3018, 0xBA}, {0x3019, 0x05}, {0x301A, 0x00}, {0x3022, 0}, {0x3021, 0x05}, {0x3020, 0x56}}));
}

TEST(Imx290Exposure, MicrosecondsBecomeTheNearestLineCount)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);  // 30.5556 us per line
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint32_t lines;
    };
    // Nearest line at 30.555556 us: 1000 gives 32.7 so 33, 76.39 gives 2.50003 so 3, and 30 gives
    // 0.98, raised to 2. NaN and negatives give 2, very large values and infinity give 0x3FFFF,
    // and 44794 gives 1465.98 so 1466.
    const Row rows[] = {
        {1000.0, 33},   {1e6, 32727},   {76.39, 3},     {30.0, 2},       {0.0, 2},
        {-1e9, 2},      {nan, 2},       {1e9, 0x3FFFF}, {1e300, 0x3FFFF}, {inf, 0x3FFFF},
        {-inf, 2},      {44794.0, 1466},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(rig.cam->SetExposure(row.us), 0);
        EXPECT_EQ(rig.ExposureLines(), row.lines);
    }
    // Across the range the sensor's exposure is within half a line of the request.
    for (double us = 61.2; us < 8e6; us *= 1.37) {
        ASSERT_EQ(rig.cam->SetExposure(us), 0);
        EXPECT_NEAR(rig.ExposureLines() * 30.555556, us, 30.555556 / 2 + 1e-6) << us;
    }
}

TEST(Imx290Exposure, NoTimingYetAnswersAnError)
{
    for (SensorTypeE type : {SENSOR_IMX290C, SENSOR_IMX290C_VOQ}) {
        Rig rig(9, type);
        // Without Initialize there is no line time, so SetExposure answers
        // CAMERA_STATUS_NOT_INITED for both plain and edition types and touches nothing.
        EXPECT_EQ(rig.cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
        EXPECT_TRUE(rig.dev->Calls().empty());
    }
}

TEST(Imx290Exposure, EditionSwitchesToTheSlowClockAndStretchesTheLine)
{
    Rig rig(102, SENSOR_IMX290C_VOQ);
    CameraInitParam p = Param(kFullHd);  // HMAX 1100, VMAX 1125
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    nbxtest::ClearSyslog();
    rig.dev->ClearLog();

    // 150 s: 2 MHz input (125 ns per clock); 1,090,909 lines do not fit, so
    // HMAX = floor(150e9 ns / 262143 / 125 ns) = 4577 and the frame is full.
    ASSERT_EQ(rig.cam->SetExposure(150000000.0), 0);
    std::vector<DeviceCall> expected = {
        {"SetSensorClock", {6, 1, 1, 1, 5, 78, 6, 3}},
        {"WriteSensorReg", {0x301C, 0xE1}}, {"WriteSensorReg", {0x301D, 0x11}},
        {"WriteSensorReg", {0x3018, 0xFF}}, {"WriteSensorReg", {0x3019, 0xFF}}, {"WriteSensorReg", {0x301A, 0x03}},
        {"WriteSensorReg", {0x3020, 0x00}}, {"WriteSensorReg", {0x3021, 0x00}}, {"WriteSensorReg", {0x3022, 0x00}},
    };
    // CountedCalls shows the whole change: slow clock, HMAX, then the full frame and shutter 0,
    // with no standby around it.
    EXPECT_EQ(rig.dev->CountedCalls(), expected) << ToString(rig.dev->CountedCalls());
    // The log prints HMAX in hex: 11e1 is 4577.
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] m_dHMax:11e1\n"));
    double lineUs = 0, us = 0;
    rig.cam->GetLineTime(&lineUs);
    rig.cam->GetExposure(&us);
    // 4577 clocks of 125 ns is 572.125 us, and 262143 such lines give 149978563.875 us.
    EXPECT_NEAR(lineUs, 572.125, 1e-9);
    EXPECT_NEAR(us, 149978563.875, 1e-3);
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.uExposureLinesMax, 3495739u);  // 2000 s in lines

    // 1 ms: the normal clock of speed 2, standby around the change because
    // the previous exposure was longer than 5 s, HMAX 1100 back, 133 lines.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(1000.0), 0);
    expected = {
        {"SetSensorClock", {24, 1, 1, 1, 10, 17, 13, 6}},
        {"SetFpgaDataMode", {0x141}},
        {"WriteSensorReg", {0x3000, 1}},    {"WriteSensorReg", {0x3002, 1}},
        {"WriteSensorReg", {0x301C, 0x4C}}, {"WriteSensorReg", {0x301D, 0x04}},
        {"WriteSensorReg", {0x3018, 0x65}}, {"WriteSensorReg", {0x3019, 0x04}}, {"WriteSensorReg", {0x301A, 0x00}},
        {"WriteSensorReg", {0x3022, 0x00}}, {"WriteSensorReg", {0x3021, 0x03}}, {"WriteSensorReg", {0x3020, 0xE0}},
        {"WriteSensorReg", {0x3000, 0}},    {"WriteSensorReg", {0x3002, 0}},
        {"SetFpgaDataMode", {0xC1}},
    };
    // Shutter 0x3E0 = 992 in a frame of 0x465 = 1125 lines leaves 133 lines. At 7.491987 us per
    // line that is about 996.43 us.
    EXPECT_EQ(rig.dev->CountedCalls(), expected) << ToString(rig.dev->CountedCalls());
    rig.cam->GetExposure(&us);
    EXPECT_NEAR(us, 996.434304, 1e-5);
    rig.cam->GetSensorCfg(&cfg);
    // 266951869 is 2e9 us over the 7.491987 us line, the same 2000 s limit as on the slow clock.
    EXPECT_EQ(cfg.uExposureLinesMax, 266951869u);

    // The same exposure again changes nothing.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(1000.0), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());
}

TEST(Imx290Exposure, EditionKeepsTheClockOnTypesWithoutASlowOne)
{
    // Type 201 has no slow clock for the edition. A 200 s request makes no clock call, and the
    // lines stop at 0x3FFFF.
    Rig rig(201, SENSOR_IMX290M_VOQ);
    CameraInitParam p = Param(kFullHd, 2, CAMERA_MEDIA_TYPE_MONO8);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(200000000.0), 0);
    EXPECT_TRUE(rig.Named("SetSensorClock").empty());
    EXPECT_EQ(rig.ExposureLines(), 0x3FFFFu);
}

TEST(Imx290Exposure, FailedClockSwitchChangesNothing)
{
    Rig rig(9, SENSOR_IMX290C_VOQ);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    double lineBefore = 0, lineAfter = 0;
    rig.cam->GetLineTime(&lineBefore);
    rig.dev->ClearLog();
    // The clock call is the first counted call. Failing it makes SetExposure answer kFail with no
    // further call and leaves the line time unchanged.
    rig.dev->FailAt(1, kFail);
    EXPECT_EQ(rig.cam->SetExposure(2e8), kFail);
    EXPECT_EQ(rig.dev->CountedCalls().size(), 1u);
    rig.cam->GetLineTime(&lineAfter);
    EXPECT_EQ(lineAfter, lineBefore);
    // The next attempt tries the switch again.
    rig.dev->FailAt(0, 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(2e8), 0);
    EXPECT_EQ(rig.Named("SetSensorClock").at(0).args, (std::vector<int64_t>{1, 12, 128, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Gain and black level

TEST(Imx290Gain, CodesAndHighConversionGain)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    struct Row {
        uint32_t gain;
        uint32_t code;
        bool hcg;
        int stored;
    };
    // Up to 8000 the code is gain / 300 rounded down, so 299 gives 0 and 8000 gives 26. Above
    // 8000, bit 0x10 of 0x3009 is set and the code is (gain - 6000) / 300, so 8001 gives 6 and
    // 72000 gives 220. Higher requests are held at 72000, which GetGain also returns.
    const Row rows[] = {
        {0, 0, false, 0},          {299, 0, false, 299},      {300, 1, false, 300},
        {8000, 26, false, 8000},   {8001, 6, true, 8001},     {8300, 7, true, 8300},
        {20000, 46, true, 20000},  {72000, 220, true, 72000}, {100000, 220, true, 72000},
        {0xFFFFFFFF, 220, true, 72000}, {5000, 16, false, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
        EXPECT_EQ(rig.Reg(0x3014), row.code);
        EXPECT_EQ((rig.Reg(0x3009) & 0x10) != 0, row.hcg);
        EXPECT_EQ(rig.Reg(0x3009) & 0x03, 2u);  // frame-rate select untouched
        int g = -1;
        ASSERT_EQ(rig.cam->GetGain(&g), 0);
        EXPECT_EQ(g, row.stored);
    }
    // Over the range the register gain is within one 0.3 dB step below the request.
    for (uint32_t gain = 0; gain <= 72000; gain += 97) {
        ASSERT_EQ(rig.cam->SetGain(gain), 0);
        // Decodes the registers back to thousandths of a dB: code times 300, plus 6000 when the
        // high-gain bit is set.
        const uint32_t mdb = rig.Reg(0x3014) * 300 + ((rig.Reg(0x3009) & 0x10) ? 6000 : 0);
        EXPECT_LE(mdb, gain);
        EXPECT_GT(mdb + 300, gain);
    }
    EXPECT_EQ(rig.cam->GetGain(nullptr), 0);  // skipped like every null output
}

TEST(Imx290Gain, FailedWriteKeepsTheOldGain)
{
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        Rig rig(9);
        CameraInitParam p = Param(kFullHd, 1);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        ASSERT_EQ(rig.cam->SetGain(5000), 0);
        rig.dev->ClearLog();
        // n = 1 and n = 2 fail one of SetGain's first two counted calls. Either way, GetGain still
        // answers the earlier 5000.
        rig.dev->FailAt(n, kFail);
        EXPECT_EQ(rig.cam->SetGain(30000), kFail);
        int g = 0;
        rig.cam->GetGain(&g);
        EXPECT_EQ(g, 5000);
        // The HCG bit follows the gain that holds: a speed change writes it clear.
        rig.dev->FailAt(0, 0);
        ASSERT_EQ(rig.cam->SetFrameSpeed(1), 0);
        // 0x02 is frame-rate select 2 without bit 0x10, because the gain that holds, 5000, is
        // below the high-gain range.
        EXPECT_EQ(rig.Reg(0x3009), 0x02u);
    }
}

TEST(Imx290BlackLevel, OnlyTheEditionHasTheRegister)
{
    Rig edition(9, SENSOR_IMX290C_VOQ);
    // Sets the sensor bus on the fake directly, without Initialize, then clears that call from the
    // log.
    edition.dev->SetSensorBus(0x34, 0x12);
    edition.dev->ClearLog();
    EXPECT_EQ(edition.cam->SetBlackLevel(0x1F0), 0);
    // Only the low byte of 0x1F0 reaches 0x300A, and the stored level is that byte, 0xF0.
    EXPECT_EQ(RegWrites(edition.dev->Calls()), (Pairs{{0x300A, 0xF0}}));
    int level = 0;
    edition.cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 0xF0);
    edition.dev->FailAt(1, kFail);
    EXPECT_EQ(edition.cam->SetBlackLevel(3), kFail);

    // The plain type keeps the level in memory only and makes no device call.
    Rig plain(9, SENSOR_IMX290M);
    EXPECT_EQ(plain.cam->SetBlackLevel(20), 0);
    EXPECT_TRUE(plain.dev->Calls().empty());
    plain.cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 20);
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

TEST(Imx290Streaming, StartStopAndSoftTrigger)
{
    Rig rig(9);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(rig.cam->Initialize(&p), 0);
    // StartSensor leaves standby through 0x3000 and 0x3002 and then sets the data mode. Standby
    // does the reverse, setting the data mode first and sleeping 10 ms before the register writes.
    const std::vector<DeviceCall> start = {
        {"WriteSensorReg", {0x3000, 0}}, {"WriteSensorReg", {0x3002, 0}}, {"SetFpgaDataMode", {0xCC}}};
    const std::vector<DeviceCall> standby = {
        {"SetFpgaDataMode", {0x14C}}, {"Sleep", {10}}, {"WriteSensorReg", {0x3000, 1}}, {"WriteSensorReg", {0x3002, 1}}};

    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    EXPECT_EQ(rig.dev->Calls(), start) << ToString(rig.dev->Calls());

    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    std::vector<DeviceCall> expected = standby;
    expected.push_back({"SetFpgaCaptureEnable", {0}});
    EXPECT_EQ(rig.dev->Calls(), expected) << ToString(rig.dev->Calls());

    rig.dev->ClearLog();
    // SoftTrigger is standby, then the FPGA trigger, then a full start.
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    expected = standby;
    expected.push_back({"FpgaSoftTrigger", {}});
    expected.insert(expected.end(), start.begin(), start.end());
    EXPECT_EQ(rig.dev->Calls(), expected) << ToString(rig.dev->Calls());
}

TEST(Imx290Streaming, StopIgnoresFailuresAndStillDisablesCapture)
{
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        Rig rig(9);
        // Calls 1 to 3 are counted standby calls. Whichever one fails, StopSensor answers 0 and
        // the capture-disable call still ends the log.
        rig.dev->FailAt(n, kFail);
        EXPECT_EQ(rig.cam->StopSensor(), 0);
        EXPECT_EQ(rig.dev->CountedCalls().back().op, "SetFpgaCaptureEnable");
    }
}

TEST(Imx290Streaming, SoftTriggerAlwaysRestartsAndReportsTheFirstFailure)
{
    struct Row {
        int failAt;  // counted call: 1-3 standby, 4 trigger, 5-7 start
        size_t calls;
    };
    // Failing standby call 1 skips the rest of standby but still triggers and starts: 1 + 1 + 3 =
    // 5 calls. Failing the trigger, call 4, still runs all 7. Failing call 5 stops the start
    // there, and call 7 comes after all 7. Each case returns kFail.
    for (const Row& row : {Row{1, 5}, Row{4, 7}, Row{5, 5}, Row{7, 7}}) {
        SCOPED_TRACE(row.failAt);
        Rig rig(9);
        rig.dev->FailAt(row.failAt, kFail);
        EXPECT_EQ(rig.cam->SoftTrigger(), kFail);
        const auto calls = rig.dev->CountedCalls();
        EXPECT_EQ(calls.size(), row.calls) << ToString(calls);
        EXPECT_EQ(rig.Named("FpgaSoftTrigger").size(), 1u);
    }
}

TEST(Imx290Streaming, TriggerModes)
{
    Rig rig(102);
    // The fake's trigger bits and signal feed the values the driver writes. Mode 2 sends the
    // signal 2 where mode 1 sends 6, and mode 0 sets no timing. Mode 5 is accepted with no call.
    rig.dev->triggerModeBits = 0x40;
    rig.dev->triggerSignal = 2;
    struct Row {
        int mode;
        std::vector<DeviceCall> calls;
    };
    const Row rows[] = {
        {0, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 0, 1, 0}}}},
        {1, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 6, 1, 1}}, {"SetTriggerTiming", {10, 0xFFFF}}}},
        {2, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 2, 1, 1}}, {"SetTriggerTiming", {10, 0xFFFF}}}},
        {5, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        rig.dev->ClearLog();
        EXPECT_EQ(rig.cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(rig.dev->Calls(), row.calls) << ToString(rig.dev->Calls());
    }
}

// ---------------------------------------------------------------------------
// FPGA types the driver does not serve

TEST(Imx290Unsupported, AnswersMinusFourAndNeverAsserts)
{
    for (int fpga : {0, 7, 109, 303}) {
        for (SensorTypeE type : {SENSOR_IMX290C_VOQ, SENSOR_IMX290C, SENSOR_IMX290M_VOQ, SENSOR_IMX290M}) {
            SCOPED_TRACE(testing::Message() << fpga << " type " << type);
            Rig rig(fpga, type);
            CameraInitParam p = Param(kFullHd);
            // On each of these FPGA types, reset, Initialize, both frame speeds and the soft
            // trigger answer CAMERA_STATUS_UNSUPPORTED without a counted device call, while
            // SetTriggerMode answers 0.
            EXPECT_EQ(rig.cam->ResetSensor(), CAMERA_STATUS_UNSUPPORTED);
            EXPECT_EQ(rig.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
            EXPECT_EQ(rig.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
            EXPECT_EQ(rig.cam->SetFrameSpeed(9), CAMERA_STATUS_UNSUPPORTED);
            EXPECT_EQ(rig.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
            EXPECT_EQ(rig.cam->SetTriggerMode(1), 0);
            EXPECT_TRUE(rig.dev->CountedCalls().empty()) << ToString(rig.dev->Calls());
            // Start and stop do only their sensor-register part.
            EXPECT_EQ(rig.cam->StartSensor(), 0);
            EXPECT_EQ(rig.cam->StopSensor(), 0);
            const std::vector<DeviceCall> expected = {
                {"WriteSensorReg", {0x3000, 0}}, {"WriteSensorReg", {0x3002, 0}}, {"SetFpgaCaptureEnable", {0}}};
            EXPECT_EQ(rig.dev->CountedCalls(), expected) << ToString(rig.dev->Calls());
        }
    }
}

// ---------------------------------------------------------------------------
// Capability and image information

TEST(Imx290Capability, PerTypeAndFpgaType)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        uint64_t mask;
        int wbR, wbB;
        std::vector<uint32_t> media;
    };
    const uint32_t g8 = CAMERA_MEDIA_TYPE_BAYGR8, g16 = CAMERA_MEDIA_TYPE_BAYGR16;
    const uint32_t m8 = CAMERA_MEDIA_TYPE_MONO8, m16 = CAMERA_MEDIA_TYPE_MONO16;
    // Mono flag and white balance follow the sensor type, and 16-bit formats appear only on types
    // 9, 102 and 201. Mono sensors on 106 and 204 get mask 0x8000 and only the 8-bit Bayer format.
    const Row rows[] = {
        {SENSOR_IMX290C_VOQ, 9, 0, 0x8100, 231, 253, {g8, g16}},
        {SENSOR_IMX290C, 102, 0, 0x8110, 231, 253, {g8, g16}},
        {SENSOR_IMX290M_VOQ, 9, 1, 0x8100, 128, 128, {m8, m16}},
        {SENSOR_IMX290M, 201, 1, 0x8110, 128, 128, {m8, m16}},
        {SENSOR_IMX290M, 106, 1, 0x8000, 128, 128, {g8}},
        {SENSOR_IMX290M_VOQ, 204, 1, 0x8000, 128, 128, {g8}},
        {SENSOR_IMX290C, 204, 0, 0x8110, 231, 253, {g8}},
        {SENSOR_IMX290C, 0, 0, 0x8110, 231, 253, {g8}},
        {SENSOR_IMX290M, 0, 1, 0x8110, 128, 128, {m8}},
        // The edition types on FPGA type 0: the 8-bit format, no assertion.
        {SENSOR_IMX290C_VOQ, 0, 0, 0x8100, 231, 253, {g8}},
        {SENSOR_IMX290M_VOQ, 0, 1, 0x8100, 128, 128, {m8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " on " << row.fpga);
        Rig rig(row.fpga, row.type);
        SensorCapability cap;
        rig.cam->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.uCapFlagA, 1u);
        EXPECT_EQ(cap.uDefaultResolution, 15u);
        EXPECT_EQ(cap.uResolutionMask, row.mask);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.iWbGainG, 128);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
        EXPECT_EQ(cap.uDefaultAeTarget, 100u);
    }
}

TEST(Imx290Capability, LimitsAfterConstruction)
{
    Rig rig(9, SENSOR_IMX290M);
    SensorCfg cfg{};
    ASSERT_EQ(rig.cam->GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.uAeTargetMin, 60u);
    EXPECT_EQ(cfg.uAeTargetMax, 160u);
    EXPECT_EQ(cfg.iGainMax, 72000);
    EXPECT_EQ(cfg.uExposureLinesMin, 1u);
    // Before any Initialize the limits are the constructor's: 8640 exposure lines, a 200000 us
    // frame period and speed 2.
    EXPECT_EQ(cfg.uExposureLinesMax, 8640u);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 1920);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMin, 32);
    EXPECT_EQ(cfg.sResolutionRange.uDecimationMask, 7u);
    EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, 1u);
    // A null config pointer answers CAMERA_STATUS_BAD_ARGUMENT, unlike GetGain(nullptr), which
    // answers 0.
    EXPECT_EQ(rig.cam->GetSensorCfg(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    double framePeriod = 0;
    rig.cam->GetFramePeriod(&framePeriod);
    EXPECT_EQ(framePeriod, 200000.0);
    int speed = 0;
    rig.cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 2);
}

TEST(Imx290ImageInfo, GeometryAndBytesOfTheCurrentSetUp)
{
    struct Row {
        int fpga;
        uint32_t media;
        Window window;
        int width, height;
        uint32_t bytes;
    };
    const Row rows[] = {
        {9, CAMERA_MEDIA_TYPE_BAYGR8, kFullHd, 1920, 1080, 1920u * 1080u},
        {9, CAMERA_MEDIA_TYPE_BAYGR16, kFullHd, 1920, 1080, 1920u * 1080u * 2u},
        {102, CAMERA_MEDIA_TYPE_BAYGR8, {640, 480, 8, 8}, 640, 480, 640u * 480u},
        // A format outside the list falls back to the default, 8 bits.
        {102, CAMERA_MEDIA_TYPE_MONO12, {640, 480}, 640, 480, 640u * 480u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        Rig rig(row.fpga);
        CameraInitParam p = Param(row.window, 2, row.media);
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        // Gain and exposure are set after Initialize, and GetImageInfo must match the getters'
        // current values.
        ASSERT_EQ(rig.cam->SetGain(1234), 0);
        ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
        stImageInfo info{};
        ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
        EXPECT_EQ(info.iWidth, row.width);
        EXPECT_EQ(info.iHeight, row.height);
        EXPECT_EQ(info.uBytes, row.bytes);
        EXPECT_EQ(info.uMediaType, row.media == CAMERA_MEDIA_TYPE_MONO12 ? CAMERA_MEDIA_TYPE_BAYGR8 : row.media);
        EXPECT_EQ(info.iGain, 1234);
        double lineUs = 0, us = 0;
        rig.cam->GetLineTime(&lineUs);
        rig.cam->GetExposure(&us);
        EXPECT_EQ(info.dLineTimeUs, lineUs);
        EXPECT_EQ(info.dExposureUs, us);
    }
    Rig rig(9);
    EXPECT_EQ(rig.cam->GetImageInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Faults: the n-th device call fails

// Initialize stops at the failing call and returns its code, except for the
// results it does not look at: its frame-speed call, the channel-mask write
// and table waits.
TEST(Imx290Faults, InitializeStopsAtTheFailingCall)
{
    struct Row {
        int fpga;
        SensorTypeE type;
        Window window;
        uint32_t mask;
    };
    const Row rows[] = {
        {9, SENSOR_IMX290C, kFullHd, 1},       {102, SENSOR_IMX290C, {1280, 720}, 1},
        {5, SENSOR_IMX290M, {640, 360, 0, 0, 2}, 1}, {201, SENSOR_IMX290C_VOQ, {100, 100}, 1},
        {106, SENSOR_IMX290C, {800, 600}, 3},  {204, SENSOR_IMX290M, kFullHd, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Rig clean(row.fpga, row.type);
        CameraInitParam p = Param(row.window, 2, CAMERA_MEDIA_TYPE_BAYGR8, row.mask);
        ASSERT_EQ(clean.cam->Initialize(&p), 0);
        const std::vector<DeviceCall> all = clean.dev->Calls();
        // Which counted calls may fail without ending Initialize.
        std::vector<bool> ignored;
        // inSpeed is true between SpeedBegin and SpeedEnd, so the counted calls of Initialize's
        // frame-speed step are marked as ignored.
        bool inSpeed = false;
        for (const DeviceCall& c : all) {
            if (c.op == "SpeedBegin" || c.op == "SpeedEnd") {
                inSpeed = c.op == "SpeedBegin";
            } else if (c.op != "Sleep" && c.op != "Table") {
                // FPGA registers 40 and 37 are the channel-mask writes of types 106 and 204.
                const bool channelMask = c.op == "WriteFpgaReg" && (c.args[0] == 40 || c.args[0] == 37);
                ignored.push_back(inSpeed || channelMask || c.op == "Wait");
            }
        }
        const std::vector<DeviceCall> counted = clean.dev->CountedCalls();
        ASSERT_EQ(ignored.size(), counted.size());
        // Each counted call of a clean run is failed in a fresh rig. An ignored call must still
        // let the run reach the same last call; any other must end Initialize with kFail after
        // exactly n calls.
        for (size_t n = 1; n <= counted.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "call " << n << ": " << ToString(counted[n - 1]));
            Rig rig(row.fpga, row.type);
            rig.dev->FailAt(static_cast<int>(n), kFail);
            CameraInitParam q = Param(row.window, 2, CAMERA_MEDIA_TYPE_BAYGR8, row.mask);
            const int ret = rig.cam->Initialize(&q);
            if (ignored[n - 1]) {
                EXPECT_EQ(ret, 0);
                // Goes on to the end: the last shutter register.
                EXPECT_EQ(rig.dev->CountedCalls().back().op, counted.back().op);
                EXPECT_EQ(rig.dev->CountedCalls().back().args.at(0), counted.back().args.at(0));
            } else {
                EXPECT_EQ(ret, kFail);
                EXPECT_EQ(rig.dev->CountedCalls().size(), n);
            }
        }
    }
}

// Operations that look at every result: fail each call in turn.
TEST(Imx290Faults, OperationsStopAtTheFailingCall)
{
    struct Row {
        const char* what;
        SensorTypeE type;
        std::function<int(CIMX290&)> prepare;
        std::function<int(CIMX290&)> op;
    };
    const Row rows[] = {
        {"short exposure", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetExposureLines(100); }},
        {"long exposure", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetExposureLines(5000); }},
        {"restore after long", SENSOR_IMX290C, [](CIMX290& c) { return c.SetExposureLines(5000); },
         [](CIMX290& c) { return c.SetExposureLines(100); }},
        {"exposure in us", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetExposure(1e6); }},
        {"gain", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetGain(9000); }},
        {"frame speed", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetFrameSpeed(0); }},
        {"start", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.StartSensor(); }},
        {"reset", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.ResetSensor(); }},
        {"hardware trigger", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetTriggerMode(2); }},
        {"software trigger", SENSOR_IMX290C, nullptr, [](CIMX290& c) { return c.SetTriggerMode(1); }},
        {"edition slow clock", SENSOR_IMX290C_VOQ, nullptr, [](CIMX290& c) { return c.SetExposure(2e8); }},
        {"edition short", SENSOR_IMX290C_VOQ, nullptr, [](CIMX290& c) { return c.SetExposure(1000); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each attempt gets a fresh type 9 rig, initialized at Full HD, optionally prepared and
        // with its log cleared. It returns nullptr if any of that set-up fails.
        std::function<std::unique_ptr<Rig>()> make = [&]() -> std::unique_ptr<Rig> {
            auto rig = std::make_unique<Rig>(9, row.type);
            CameraInitParam p = Param(kFullHd);
            if (rig->cam->Initialize(&p) != 0 || (row.prepare && row.prepare(*rig->cam) != 0)) {
                return nullptr;
            }
            rig->dev->ClearLog();
            return rig;
        };
        nbxtest::ExpectStopsAtEachFailure<Rig>(make, [&](Rig& rig) { return row.op(*rig.cam); });
    }
}

// After a very long exposure the edition restarts the output even when the
// change fails.
TEST(Imx290Faults, EditionRestartsTheOutputAfterAFailure)
{
    Rig clean(102, SENSOR_IMX290C_VOQ);
    CameraInitParam p = Param(kFullHd);
    ASSERT_EQ(clean.cam->Initialize(&p), 0);
    ASSERT_EQ(clean.cam->SetExposure(1.5e8), 0);
    clean.dev->ClearLog();
    ASSERT_EQ(clean.cam->SetExposure(1000.0), 0);
    const size_t total = clean.dev->CountedCalls().size();  // clock, 3 standby, ..., 3 start
    // The last three calls are the restart itself, so failures are injected only before them.
    for (size_t n = 1; n <= total - 3; ++n) {
        SCOPED_TRACE(n);
        Rig rig(102, SENSOR_IMX290C_VOQ);
        CameraInitParam q = Param(kFullHd);
        ASSERT_EQ(rig.cam->Initialize(&q), 0);
        ASSERT_EQ(rig.cam->SetExposure(1.5e8), 0);
        rig.dev->ClearLog();
        rig.dev->FailAt(static_cast<int>(n), kFail);
        EXPECT_EQ(rig.cam->SetExposure(1000.0), kFail);
        const auto calls = rig.dev->CountedCalls();
        // From the fifth call on, inside the register changes, the driver still restarts output,
        // so its last three calls must be the start sequence.
        if (n <= 4) {
            // The clock switch or the standby failed: nothing more.
            EXPECT_EQ(calls.size(), n);
        } else {
            ASSERT_GE(calls.size(), 3u);
            const std::vector<DeviceCall> tail(calls.end() - 3, calls.end());
            const std::vector<DeviceCall> start = {
                {"WriteSensorReg", {0x3000, 0}}, {"WriteSensorReg", {0x3002, 0}}, {"SetFpgaDataMode", {0xC1}}};
            EXPECT_EQ(tail, start) << ToString(calls);
        }
    }
}

}  // namespace
