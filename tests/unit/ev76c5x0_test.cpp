// EV76C560 and EV76C570 drivers through the recording fake device: bring-up
// per board and depth, set-up tables and registers in order, frame length
// from the pixel-rate budget, exposure with the plain and the stretched
// divider, gain stages, fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "MediaType.h"
#include "SequencerRig.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Status the fake device returns at an injected failure; the tests that inject it expect this
// exact value back from the driver call.
constexpr int kFail = -13;

using Window = nbxtest::InitWindow;

using Rig = nbxtest::SequencerRig;

bool Is570(SensorTypeE type)
{
    // Both the colour and the mono EV76C570 count here; every other type is treated as an EV76C560
    // by these tests.
    return type == SENSOR_EV76C570C || type == SENSOR_EV76C570M;
}

// Takes the board first and the sensor type second, the reverse of the factory it forwards to.
std::unique_ptr<Rig> MakeRig(int fpga, SensorTypeE type)
{
    return nbxtest::MakeSequencerRig(type, fpga);
}

Window FullOf(SensorTypeE type)
{
    // Full sensor sizes, so a test using them reads out the whole array.
    return Is570(type) ? Window{1600, 1200} : Window{1280, 1024};
}

// Initialized with a clean log.
std::unique_ptr<Rig> Ready(int fpga, SensorTypeE type, Window w, int speed = 2,
                           uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
{
    // EXPECT rather than ASSERT, so a failed Initialize still hands back the rig and the later
    // checks report their own failures.
    auto rig = MakeRig(fpga, type);
    CameraInitParam p = nbxtest::MakeInitParam(w, speed, media);
    EXPECT_EQ(rig->cam->Initialize(&p), 0);
    // Clearing the log leaves only the calls made by the operation under test for the assertions
    // that follow.
    rig->dev->ClearLog();
    return rig;
}

using nbxtest::SingleWrites;

// ---------------------------------------------------------------------------
// Bring-up

TEST(Ev76BringUp, SequencePerBoardAndDepth)
{
    // One bring-up case: clock, data mode, window depth and buffer are the per-board or per-depth
    // values; dataMode is 0x1D for 8-bit and 0x3D for 12-bit samples, and bpp is 8 or 16.
    struct Row {
        const char* what;
        int fpga;
        SensorTypeE type;
        uint32_t media;
        int bufferMode;
        int resetPin;  // -1: FPGA register 15
        std::vector<int64_t> clock;
        int64_t dataMode;
        int64_t bpp;
        std::vector<int64_t> buffer;
    };
    // In each buffer row the second value is the number of whole slots that fit in 128 MiB
    // (0x8000000) times the slot size. For 3 MiB slots that is 128 / 3 = 42 slots.
    const Row rows[] = {
        // 1280 x 1024 + 256 bytes: 2 MiB slots; 12-bit (w x h + 128) x 2: 3 MiB.
        {"560 on 100", 100, SENSOR_EV76C560C, CAMERA_MEDIA_TYPE_BAYGR8, 0, 28, {24, 1, 2, 2, 10, 26, 13, 6}, 0x1D, 8,
         {0, 0x8000000, 0x200000, 0}},
        {"560 on 201, 12-bit", 201, SENSOR_EV76C560M, CAMERA_MEDIA_TYPE_MONO12, 1, -1,
         {18, 1, 2, 2, 27, 16, 27, 27}, 0x3D, 16, {0, 42 * 0x300000, 0x300000, 1}},
        {"560 on 305", 305, SENSOR_EV76C560C, CAMERA_MEDIA_TYPE_BAYGR8, 2, 23, {12, 1, 11, 8, 23, 23, 23, 23}, 0x1D, 8,
         {0, 0x8000000, 0x200000, 2}},
        // 1600 x 1200: 2 MiB slots, 12-bit 4 MiB.
        {"570 on 203", 203, SENSOR_EV76C570C, CAMERA_MEDIA_TYPE_BAYGR8, 5, -1, {18, 1, 2, 2, 27, 16, 27, 27}, 0x1D, 8,
         {0, 0x8000000, 0x200000, 0}},
        {"570 on 305, 12-bit", 305, SENSOR_EV76C570M, CAMERA_MEDIA_TYPE_MONO12, 0, 23,
         {12, 1, 11, 8, 23, 23, 23, 23}, 0x3D, 16, {0, 0x8000000, 0x400000, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto rig = MakeRig(row.fpga, row.type);
        const Window full = FullOf(row.type);
        CameraInitParam p = nbxtest::MakeInitParam(full, 2, row.media);
        p.iBufferMode = row.bufferMode;
        ASSERT_EQ(rig->cam->Initialize(&p), 0);

        std::vector<DeviceCall> expected;
        // Boards without a reset GPIO pulse FPGA register 15 instead. It is read first, driven to
        // 0 and then to 0x10000, with 10 ms between.
        if (row.resetPin < 0) {
            expected = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                        {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
        } else {
            // GPIO reset: make the pin an output, hold it low for 10 ms, release it high and wait
            // another 10 ms.
            expected = {{"SetGpioDir", {row.resetPin, 0}}, {"SetGpio", {row.resetPin, 0}}, {"Sleep", {10}},
                        {"SetGpio", {row.resetPin, 1}}, {"Sleep", {10}}};
        }
        // Identical across rows apart from the clock values, data mode, window depth, buffer and
        // pixel format.
        const std::vector<DeviceCall> rest = {
            {"SetSensorBus", {0x86, 0x21}},
            {"Sleep", {20}},
            {"SetSensorClock", row.clock},
            {"Sleep", {10}},
            {"SetFpgaDataMode", {row.dataMode}},
            {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {10}},  // after standby
            {"Sleep", {10}},  // after the frame speed
            {"SetFpgaWindow", {0, 0, full.outW, full.outH, full.outW, full.outH, row.bpp}},
            {"SetFpgaBuffer", row.buffer},
            {"SetFpgaPixelFormat", {row.media}},
        };
        expected.insert(expected.end(), rest.begin(), rest.end());
        // Only the calls Skeleton keeps are compared here; the sensor register writes are checked
        // in RegistersInOrder.
        const auto bones = nbxtest::Skeleton(rig->dev->Calls());
        EXPECT_EQ(bones, expected) << ToString(bones);
    }
}

TEST(Ev76BringUp, RegistersInOrder)
{
    struct Row {
        const char* what;
        int fpga;
        SensorTypeE type;
        Window window;
        std::vector<size_t> tables;  // set-up tables' pair counts
        RegPairs singles;
    };
    // Each row lists its expected table sizes and single writes. In the 570 row the window given
    // as (101, 51) yields row start 50 + 6 = 56 in 0x92 and column start 100 + 6 = 106 in 0x94.
    // Divider 0x84 is written twice: once before the tables and again just before the exposure.
    const Row rows[] = {
        // Divider 0x70 (a line of 896 clocks of 57 MHz), frame 1060 lines at
        // 60 frames/s, window start + 6, gain x1, 1000 us = 64 lines.
        {"560 colour on 201", 201, SENSOR_EV76C560C, {1280, 1024}, {22},
         {{0x8B, 0x0005}, {0x84, 0x8070}, {0x87, 0x3E01}, {0x89, 0x634B}, {0x88, 0xCF21}, {0xC4, 0x5C00},
          {0x8C, 1060}, {0x92, 6}, {0x93, 1024}, {0x94, 6}, {0x95, 1280}, {0x91, 0x0000}, {0x84, 0x8070},
          {0x8E, 64}}},
        // Divider 0xE8 with bit 11 (1856 clocks), 22 frames/s: 1395 lines;
        // 1000 us = 31 lines. Window start (100, 50) + 6.
        {"570 mono on 305", 305, SENSOR_EV76C570M, {1600, 1200, 101, 51}, {39, 3},
         {{0x8B, 0x0005}, {0x84, 0x88E8}, {0x87, 0x3A01}, {0x89, 0x634B}, {0x88, 0xCF21}, {0xC4, 0x5C00},
          {0x8C, 1395}, {0x92, 56}, {0x93, 1200}, {0x94, 106}, {0x95, 1600}, {0x91, 0x0000}, {0x84, 0x88E8},
          {0x8E, 31}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto rig = MakeRig(row.fpga, row.type);
        CameraInitParam p = nbxtest::MakeInitParam(row.window, 2,
                                                  Is570(row.type) ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
        ASSERT_EQ(rig->cam->Initialize(&p), 0);
        // Single register writes and set-up table bursts are separated so that each can be
        // compared in order on its own.
        EXPECT_EQ(SingleWrites(rig->dev->Calls()), row.singles);
        const auto tables = nbxtest::Tables(rig->dev->Calls());
        std::vector<size_t> counts;
        for (const auto& t : tables) {
            counts.push_back(t.size());
        }
        EXPECT_EQ(counts, row.tables);
        // The standby write comes first: the tables follow it.
        ASSERT_FALSE(tables.empty());
        if (Is570(row.type)) {
            // The EV76C570's first table opens with register 0x87, which is why the fault test
            // treats the value 0x0A06 as a table write.
            EXPECT_EQ(tables[0].front(), (std::pair<int64_t, int64_t>{0x0087, 0x0A06}));
            EXPECT_EQ(tables[0].back(), (std::pair<int64_t, int64_t>{0x00FB, 0x0101}));
            EXPECT_EQ(tables[1], (RegPairs{{0x00C1, 0x9922}, {0x00C6, 0x4300}, {0x00ED, 0x516E}}));
        } else {
            EXPECT_EQ(tables[0].front(), (std::pair<int64_t, int64_t>{0x00B9, 0x0880}));
            EXPECT_EQ(tables[0][10], (std::pair<int64_t, int64_t>{0x00D0, 0x5057}));
            EXPECT_EQ(tables[0].back(), (std::pair<int64_t, int64_t>{0x00FA, 0x0004}));
        }
    }
}

// ---------------------------------------------------------------------------
// Frame speed

TEST(Ev76Speed, FrameLengthFromThePixelRate)
{
    struct Row {
        const char* what;
        int fpga;
        SensorTypeE type;
        uint32_t media;
        Window window;
        uint32_t vmax[3];
        double lineUs;
        uint32_t exposureMax;  // the EV76C560's lines of 2 s
    };
    const uint32_t g8 = CAMERA_MEDIA_TYPE_BAYGR8, g12 = CAMERA_MEDIA_TYPE_BAYGR12;
    // Worked example for the 560 rows: 57 MHz / 896 gives 63616 lines/s. Dividing by 60, 30 and 15
    // frames/s gives 1060, 2120 and 4241 lines. The exposure limit of 2 s is 2 × 63616 = 127232
    // lines.
    const Row rows[] = {
        // (57 MHz / 896) / (budget / pixels): 15, 30 and 60 frames/s.
        {"560 on 100", 100, SENSOR_EV76C560C, g8, {1280, 1024}, {4241, 2120, 1060}, 15.719298, 127232},
        // 28.5 MHz for 12-bit samples: half the lines.
        {"560 on 201, 12-bit", 201, SENSOR_EV76C560C, g12, {1280, 1024}, {2120, 1060, 530}, 31.438596, 63616},
        // 305: 8, 15 and 34 frames/s; 15 at speed 2 with 12-bit samples.
        {"560 on 305", 305, SENSOR_EV76C560C, g8, {1280, 1024}, {7952, 4241, 1871}, 15.719298, 127232},
        {"560 on 305, 12-bit", 305, SENSOR_EV76C560C, g12, {1280, 1024}, {3976, 2120, 2120}, 31.438596, 63616},
        // A 640 x 480 window at 256 frames/s.
        {"560 small window", 201, SENSOR_EV76C560C, g8, {640, 480}, {994, 497, 248}, 15.719298, 127232},
        // (57 MHz / 928) / 12, 25 and 50 frames/s; the limit stays 9600 lines.
        {"570 on 201", 201, SENSOR_EV76C570C, g8, {1600, 1200}, {5118, 2456, 1228}, 16.280702, 9600},
        {"570 on 305", 305, SENSOR_EV76C570C, g8, {1600, 1200}, {6142, 3071, 1395}, 32.561404, 9600},
        {"570 on 203, 12-bit", 203, SENSOR_EV76C570C, g12, {1600, 1200}, {2559, 1228, 614}, 32.561404, 9600},
    };
    for (const Row& row : rows) {
        // A fresh rig for each speed, so every frame length comes from Initialize itself and not
        // from a change of speed.
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.what << " speed " << speed);
            auto rig = MakeRig(row.fpga, row.type);
            CameraInitParam p = nbxtest::MakeInitParam(row.window, speed, row.media);
            ASSERT_EQ(rig->cam->Initialize(&p), 0);
            EXPECT_EQ(rig->Reg(0x8C), row.vmax[speed]);
            EXPECT_NEAR(rig->LineUs(), row.lineUs, 1e-6);
            // The tolerance grows with the line count, since the per-line error adds up over the
            // frame.
            EXPECT_NEAR(rig->FrameUs(), row.vmax[speed] * row.lineUs, row.vmax[speed] * 1e-6);
            SensorCfg cfg{};
            rig->cam->GetSensorCfg(&cfg);
            EXPECT_EQ(cfg.uExposureLinesMax, row.exposureMax);
            int reported = -1;
            rig->cam->GetFrameSpeed(&reported);
            EXPECT_EQ(reported, speed);
        }
    }
}

TEST(Ev76Speed, ErrorsChangeNothing)
{
    auto rig = Ready(201, SENSOR_EV76C560C, {1280, 1024});
    // Out-of-range speeds are rejected before any device call, and the reported speed stays at 2.
    for (int speed : {3, -1}) {
        EXPECT_EQ(rig->cam->SetFrameSpeed(speed), CAMERA_STATUS_BAD_ARGUMENT);
    }
    EXPECT_TRUE(rig->dev->CountedCalls().empty());
    int reported = -1;
    rig->cam->GetFrameSpeed(&reported);
    EXPECT_EQ(reported, 2);

    // A failing frame-length write keeps the timing.
    rig->dev->FailAt(1, kFail);
    EXPECT_EQ(rig->cam->SetFrameSpeed(0), kFail);
    EXPECT_NEAR(rig->FrameUs(), 1060 * 15.719298, 1e-3);

    // Nothing to divide by before the window exists: no write, no crash.
    auto fresh = MakeRig(201, SENSOR_EV76C570C);
    EXPECT_EQ(fresh->cam->SetFrameSpeed(1), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(fresh->dev->Calls().empty());

    // A window beyond the board's pixel rate (16.7 Mpixels against 10.5
    // Mpixels/s on 305 at speed 0) gives no frame length; Initialize goes on.
    auto huge = MakeRig(305, SENSOR_EV76C560C);
    // 4096 × 4096 is about 16.7 Mpixels, more than one frame of the 305 budget at any speed, so no
    // 0x8C write is made.
    CameraInitParam p = nbxtest::MakeInitParam({4096, 4096}, 0);
    EXPECT_EQ(huge->cam->Initialize(&p), 0);
    for (const DeviceCall& c : huge->Named("WriteSensorReg")) {
        EXPECT_NE(c.args[0], 0x8C);
    }
    // With no frame length that fits, a later speed change is refused as well.
    EXPECT_EQ(huge->cam->SetFrameSpeed(0), CAMERA_STATUS_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Exposure

// Exposure in ns as the sensor counts it: register 0x8E units of 8 divider
// periods of the 57 MHz clock.
double DecodedNs(Rig& rig, uint16_t dividerMask)
{
    // The mask strips the flag bits from register 0x84: bit 15 on both sensors and bit 11 on the
    // EV76C570. Example: 1000 units × 8 × 112 at 57 MHz gives 15719298 ns.
    return rig.Reg(0x8E) * 8.0 * (rig.Reg(0x84) & dividerMask) * (1e9 / 57000000.0);
}

TEST(Ev76Exposure, PlainAndStretchedDivider)
{
    struct Row {
        SensorTypeE type;
        uint32_t lines;
        uint16_t divider;  // register 0x84
        uint16_t units;    // register 0x8E
        double us;
    };
    // Up to 65535 lines the divider stays at 0x70 and the units equal the lines. Beyond that the
    // divider is scaled so the units stay below 65536. For 120000 lines: 112 × 120000 / 60000 =
    // 224 (0xE0), giving 60000 units. For 127232 lines: 237.5 becomes 237 (0xED), giving 60127
    // units.
    const Row rows[] = {
        {SENSOR_EV76C560C, 1000, 0x8070, 1000, 15719.298},
        {SENSOR_EV76C560C, 0, 0x8070, 0, 0.0},
        {SENSOR_EV76C560C, 65535, 0x8070, 65535, 1030164.2105},
        // Divider 0x70 x 65536 / 60000 = 122.3: 60164 units of 17.12 us.
        {SENSOR_EV76C560C, 65536, 0x807A, 60164, 1030176.5614},
        {SENSOR_EV76C560C, 120000, 0x80E0, 60000, 1886315.7895},
        {SENSOR_EV76C560C, 127232, 0x80ED, 60127, 2000013.8947},
        // The longest the registers hold: divider 0x7FFF, 65535 units.
        {SENSOR_EV76C560C, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 301387416.8421},
        {SENSOR_EV76C570M, 1000, 0x8874, 1000, 16280.702},
        {SENSOR_EV76C570M, 65536, 0x887E, 60335, 1066976.8421},
        {SENSOR_EV76C570M, 120000, 0x88E8, 60000, 1953684.2105},
        // Bit 11 is a flag on the EV76C570: the divider stays below it.
        {SENSOR_EV76C570M, 0xFFFFFFFF, 0x8FFF, 0xFFFF, 18828090.5263},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " lines " << row.lines);
        auto rig = Ready(201, row.type, FullOf(row.type), 2,
                         Is570(row.type) ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
        ASSERT_EQ(rig->cam->SetExposureLines(row.lines), 0);
        // The divider is written before the exposure units, and nothing else is written.
        EXPECT_EQ(nbxtest::RegWrites(rig->dev->Calls()), (RegPairs{{0x84, row.divider}, {0x8E, row.units}}));
        EXPECT_NEAR(rig->ExposureUs(), row.us, 1e-3);
    }
}

TEST(Ev76Exposure, DecodedExposureFollowsTheRequestOverTheRange)
{
    for (SensorTypeE type : {SENSOR_EV76C560C, SENSOR_EV76C570C}) {
        SCOPED_TRACE(type);
        auto rig = Ready(201, type, FullOf(type));
        const uint16_t mask = Is570(type) ? 0x07FF : 0x7FFF;
        const double lineUs = rig->LineUs();
        // Steps by 1.29 from 10 us up to 4 s. This crosses the point near 1.03 s where the divider
        // starts to stretch.
        for (double us = 10.0; us < 4e6; us *= 1.29) {
            SCOPED_TRACE(us);
            ASSERT_EQ(rig->cam->SetExposure(us), 0);
            // The lines expected from SetExposure: the nearest whole line, and never fewer than
            // one.
            const double lines = std::max(1.0, std::floor(us / lineUs + 0.5));
            const double unitNs = 8.0 * (rig->Reg(0x84) & mask) * (1e9 / 57000000.0);
            // Within half a unit of the lines asked for; the reported exposure is the registers'.
            EXPECT_NEAR(DecodedNs(*rig, mask), lines * lineUs * 1000.0, unitNs / 2 + 1.0);
            EXPECT_NEAR(rig->ExposureUs() * 1000.0, DecodedNs(*rig, mask), 1e-3);
        }
    }
}

TEST(Ev76Exposure, MicrosecondsBecomeLines)
{
    auto rig = Ready(201, SENSOR_EV76C560C, {1280, 1024});  // 15.719298 us per line
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint16_t units;
    };
    // Worked examples at 15.719298 us per line: 1000 us is 63.6 lines, written as 64 units. 23.6
    // us is 1.50 lines, rounded up to 2. Zero, negative, NaN, 7 us and 8 us all end at one line.
    // 1e6 us is 63616 lines, still within plain units.
    const Row rows[] = {{1000.0, 64}, {0.0, 1}, {-3.0, 1}, {nan, 1}, {7.0, 1}, {8.0, 1}, {23.6, 2}, {1e6, 63616}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(rig->cam->SetExposure(row.us), 0);
        EXPECT_EQ(rig->Reg(0x8E), row.units);
        // Every value here stays within 65535 lines, so the divider keeps its plain 0x70.
        EXPECT_EQ(rig->Reg(0x84), 0x8070u);
    }
    nbxtest::ClearSyslog();
    ASSERT_EQ(rig->cam->SetExposureLines(120000), 0);
    // SetExposureLines logs the requested line count.
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:120000\n"));

    // An uninitialized driver refuses both exposure calls without touching the device.
    auto fresh = MakeRig(201, SENSOR_EV76C560C);
    EXPECT_EQ(fresh->cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
    EXPECT_EQ(fresh->cam->SetExposureLines(120000), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(fresh->dev->Calls().empty());
}

TEST(Ev76Exposure, FailedDividerWriteKeepsTheReportedExposure)
{
    for (SensorTypeE type : {SENSOR_EV76C560C, SENSOR_EV76C570C}) {
        // 500 lines keeps the plain divider and 120000 lines stretches it; both paths write the
        // divider first.
        for (uint32_t lines : {500u, 120000u}) {
            SCOPED_TRACE(testing::Message() << type << " " << lines);
            auto rig = Ready(201, type, FullOf(type));
            const double before = rig->ExposureUs();
            rig->dev->FailAt(1, kFail);
            EXPECT_EQ(rig->cam->SetExposureLines(lines), kFail);
            // Only the failing divider write is made: the units write is skipped, and the reported
            // exposure stays as before.
            EXPECT_EQ(rig->dev->CountedCalls().size(), 1u);
            EXPECT_EQ(rig->ExposureUs(), before);
        }
    }
}

// ---------------------------------------------------------------------------
// Gain

TEST(Ev76Gain, AnalogStagesAndFineGain)
{
    struct Row {
        uint32_t gain;
        uint16_t reg560;
        int stored560;
        uint16_t reg570;  // stages from their bound on
        int stored570;
    };
    // Worked example for 2000: the EV76C560 picks analog 1.5 with fine 21, and (1 + 21/64) × 1.5 =
    // 1.992, stored as 1992. The EV76C570 uses analog stage 2 exactly, giving register 0x0200. 500
    // is raised to 1000 and 100000 is cut to 30000.
    const Row rows[] = {
        {30000, 0x0678, 30000, 0x0678, 30000},  // analog 8, range 1, fine 56
        {2000, 0x0115, 1992, 0x0200, 2000},
        {500, 0x0000, 1000, 0x0000, 1000},
        {1000, 0x0000, 1000, 0x0000, 1000},
        {1500, 0x0020, 1500, 0x0100, 1500},
        {3000, 0x0220, 3000, 0x0300, 3000},
        {8000, 0x0515, 7968, 0x0600, 8000},
        {16000, 0x0640, 16000, 0x0640, 16000},
        {100000, 0x0678, 30000, 0x0678, 30000},
    };
    auto r560 = Ready(100, SENSOR_EV76C560M, {1280, 1024}, 2, CAMERA_MEDIA_TYPE_MONO8);
    auto r570 = Ready(100, SENSOR_EV76C570C, {1600, 1200});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(r560->cam->SetGain(row.gain), 0);
        ASSERT_EQ(r570->cam->SetGain(row.gain), 0);
        EXPECT_EQ(r560->Reg(0x91), row.reg560);
        EXPECT_EQ(r570->Reg(0x91), row.reg570);
        EXPECT_EQ(r560->Gain(), row.stored560);
        EXPECT_EQ(r570->Gain(), row.stored570);
    }
    // Over the range the register's gain is at most one fine step below the request.
    const double analog[] = {1, 1.5, 2, 3, 4, 6, 8};
    for (Rig* rig : {r560.get(), r570.get()}) {
        for (uint32_t gain = 1000; gain <= 30000; gain += 53) {
            ASSERT_EQ(rig->cam->SetGain(gain), 0);
            const uint16_t reg = rig->Reg(0x91);
            const double a = analog[(reg >> 8) & 7];
            const double range = 1 << ((reg >> 6) & 3);
            const double sensor = (1.0 + (reg & 0x3F) / 64.0) * range * a * 1000.0;
            // The decoded gain never exceeds the request and falls short of it by less than one
            // fine step at the stage chosen.
            EXPECT_LE(sensor, gain + 1e-6) << gain;
            EXPECT_GT(sensor, gain - range * a * 1000.0 / 64.0) << gain;
            // The stored gain is the decoded register value truncated to an integer.
            EXPECT_EQ(rig->Gain(), static_cast<int>(sensor + 1e-6)) << gain;
        }
    }
}

TEST(Ev76Gain, FailedWriteKeepsTheOldGain)
{
    auto rig = Ready(201, SENSOR_EV76C570C, {1600, 1200});
    rig->dev->FailAt(1, kFail);
    // Ready leaves the gain at 1000; a failed 0x91 write must keep that value and not the request.
    EXPECT_EQ(rig->cam->SetGain(30000), kFail);
    EXPECT_EQ(rig->Gain(), 1000);
}

// ---------------------------------------------------------------------------
// Faults

// Checked before SetupImage: the standby write and the divider, read-out,
// PLL and analog registers. Not looked at: the set-up tables, frame
// length, window, and the gain and exposure after SetupImage.
TEST(Ev76Faults, InitializeStopsOnlyAtCheckedCalls)
{
    struct Row {
        int fpga;
        SensorTypeE type;
        uint32_t media;
    };
    for (const Row& row : {Row{100, SENSOR_EV76C560C, CAMERA_MEDIA_TYPE_BAYGR8},
                           Row{305, SENSOR_EV76C570M, CAMERA_MEDIA_TYPE_MONO12},
                           Row{201, SENSOR_EV76C570C, CAMERA_MEDIA_TYPE_BAYGR8}}) {
        SCOPED_TRACE(row.fpga);
        // Registers whose write failures Initialize must stop at. The calls the predicate marks
        // true are the ones the comment above lists as not looked at.
        const std::set<int64_t> checked = {0x8B, 0x84, 0x87, 0x89, 0x88, 0xC4};
        nbxtest::ExpectStopsAtEachFailureAt<Rig>(
            [&] { return MakeRig(row.fpga, row.type); },
            [&](Rig& r) {
                CameraInitParam p = nbxtest::MakeInitParam({640, 480, 10, 20}, 1, row.media);
                return r.cam->Initialize(&p);
            },
            [&](const std::vector<DeviceCall>& calls, size_t i) {
                // Every call after the pixel format is set belongs to the not-looked-at part.
                if (i > nbxtest::IndexOf(calls, "SetFpgaPixelFormat")) {
                    return true;
                }
                const DeviceCall& c = calls[i];
                // The EV76C570's first set-up table writes 0x87 too.
                return c.op == "WriteSensorReg" && (checked.count(c.args[0]) == 0 || c.args[1] == 0x0A06);
            });
    }
}

TEST(Ev76Faults, OperationsStopAtTheFailingCall)
{
    struct Row {
        const char* what;
        SensorTypeE type;
        // Each operation runs through the SensorInf interface on a rig that is already
        // initialized.
        std::function<int(SensorInf&)> op;
    };
    const Row rows[] = {
        {"short exposure", SENSOR_EV76C560C, [](SensorInf& c) { return c.SetExposureLines(100); }},
        {"long exposure", SENSOR_EV76C560C, [](SensorInf& c) { return c.SetExposureLines(100000); }},
        {"exposure in us", SENSOR_EV76C570C, [](SensorInf& c) { return c.SetExposure(20000.0); }},
        {"gain", SENSOR_EV76C570C, [](SensorInf& c) { return c.SetGain(9000); }},
        {"frame speed", SENSOR_EV76C560C, [](SensorInf& c) { return c.SetFrameSpeed(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Board 203 for every case; the helper fails each call of the operation in turn.
        nbxtest::ExpectStopsAtEachFailure<Rig>([&] { return Ready(203, row.type, FullOf(row.type)); },
                                               [&](Rig& r) { return row.op(*r.cam); });
    }
    auto rig = MakeRig(201, SENSOR_EV76C560C);
    // A null parameter block is refused as a bad argument.
    EXPECT_EQ(rig->cam->Initialize(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

}  // namespace
