// PYTHON1300 driver through the recording fake device: bring-up per board,
// the power-up and upload tables, the window in kernels, frame length from
// the pixel count, exposure on the 1 us time base and its stretch, gain,
// power-down at stop, fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "MediaType.h"
#include "SequencerRig.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Negative code injected through FailAt; tests check whether it comes back unchanged or is
// swallowed.
constexpr int kFail = -13;

using Rig = nbxtest::SequencerRig;
using nbxtest::SingleWrites;
using Window = nbxtest::InitWindow;
// Full sensor window with both starts at zero; later rows use 1280 x 1024 = 1310720 pixels as the
// reference count.
const Window kFull{1280, 1024};

CameraInitParam Param(Window w, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
{
    return nbxtest::MakeInitParam(w, speed, media);
}

std::unique_ptr<Rig> MakeRig(int fpga, SensorTypeE type = SENSOR_PYTHON1300C)
{
    return nbxtest::MakeSequencerRig(type, fpga);
}

// Initializes, then clears the device log, so later assertions see only the calls made by the step
// under test. EXPECT rather than ASSERT lets a failed bring-up still return the rig.
std::unique_ptr<Rig> Ready(int fpga, Window w = kFull, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8,
                           SensorTypeE type = SENSOR_PYTHON1300C)
{
    auto rig = MakeRig(fpga, type);
    CameraInitParam p = Param(w, speed, media);
    EXPECT_EQ(rig->cam->Initialize(&p), 0);
    rig->dev->ClearLog();
    return rig;
}

// ---------------------------------------------------------------------------
// Bring-up

TEST(Python1300BringUp, SequencePerBoardAndDepth)
{
    struct Row {
        const char* what;
        int fpga;
        SensorTypeE type;
        uint32_t media;
        std::vector<DeviceCall> reset;
        std::vector<int64_t> clock;
        int64_t dataMode;
        int64_t bpp;
        std::vector<int64_t> buffer;
        uint16_t multTimer, frameLength;
    };
    // Reset on FPGA 100: GPIO 28 driven low and then high, 10 ms apart.
    const std::vector<DeviceCall> gpio28 = {
        {"SetGpioDir", {28, 0}}, {"SetGpio", {28, 0}}, {"Sleep", {10}}, {"SetGpio", {28, 1}}, {"Sleep", {10}}};
    // Reset on FPGA 201 and 203: register 15 is read, cleared, then set to 0x10000, with 10 ms
    // pauses.
    const std::vector<DeviceCall> fpgaReg = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                                             {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    // 1280 x 1024 + 256 bytes round up to 2 MiB (64 slots); 16-bit samples
    // (1280 x 1024 + 128) x 2 to 3 MiB (42 slots).
    const std::vector<int64_t> slots8 = {0, 0x8000000, 0x200000, 0};
    // 128 MiB (0x8000000) divided into 3 MiB slots gives 42 whole slots: 42 x 3 = 126 MiB, while
    // 43 would need 129 MiB. In the 8-bit case 64 x 2 MiB fills it exactly.
    const std::vector<int64_t> slots16 = {0, 42 * 0x300000, 0x300000, 0};
    // FPGA 100 runs the time base at 72 clocks against 36 on 201 and 203. 12-bit output doubles
    // the frame length: 4762 to 9524 and 11111 to 22222.
    const Row rows[] = {
        {"100 8-bit", 100, SENSOR_PYTHON1300C, CAMERA_MEDIA_TYPE_BAYGR8, gpio28, {36, 1, 2, 2, 12, 13, 13, 4}, 0x11, 8,
         slots8, 72, 4762},
        {"100 12-bit", 100, SENSOR_PYTHON1300C, CAMERA_MEDIA_TYPE_BAYGR12, gpio28, {36, 1, 1, 1, 12, 13, 13, 4}, 0x31,
         16, slots16, 72, 9524},
        {"201 8-bit", 201, SENSOR_PYTHON1300C, CAMERA_MEDIA_TYPE_BAYGR8, fpgaReg, {18, 1, 1, 1, 18, 12, 4, 27}, 0x11, 8,
         slots8, 36, 11111},
        {"203 mono 12-bit", 203, SENSOR_PYTHON1300M, CAMERA_MEDIA_TYPE_MONO12, fpgaReg, {18, 1, 1, 1, 18, 12, 4, 27},
         0x31, 16, slots16, 36, 22222},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto rig = MakeRig(row.fpga, row.type);
        CameraInitParam p = Param(kFull, 2, row.media);
        p.iBufferMode = 2;  // the buffer mode is always 0 on this sensor
        ASSERT_EQ(rig->cam->Initialize(&p), 0);

        std::vector<DeviceCall> expected = row.reset;
        expected.push_back({"SetSensorBus", {0x00, 0x22}});
        expected.push_back({"Sleep", {20}});
        expected.push_back({"SetSensorClock", row.clock});
        expected.push_back({"Sleep", {10}});
        expected.push_back({"SetFpgaDataMode", {row.dataMode}});
        expected.push_back({"SetTriggerConfig", {0, 0, 1, 0}});
        expected.push_back({"Sleep", {10}});
        expected.push_back({"SetFpgaWindow", {0, 0, 1280, 1024, 1280, 1024, row.bpp}});
        expected.push_back({"SetFpgaBuffer", row.buffer});
        expected.push_back({"SetFpgaPixelFormat", {row.media}});
        // Only the non-register calls are compared here, in exact order; register tables are
        // checked in the next test.
        const auto bones = nbxtest::Skeleton(rig->dev->Calls());
        EXPECT_EQ(bones, expected) << ToString(bones);

        // Time base of 1 us, frame period in it; gain x1 and 1000 us close the bring-up.
        EXPECT_EQ(rig->Reg(0x00C7), row.multTimer);
        EXPECT_EQ(rig->Reg(0x00C8), row.frameLength);
        EXPECT_EQ(rig->Reg(0x00C9), 1000u);
        // 0x01E1 in 0x00CC and 128 in 0x00CD are the x1 analog stage and x1 digital gain, as the
        // gain test decodes them.
        EXPECT_EQ(rig->Reg(0x00CC), 0x01E1u);
        EXPECT_EQ(rig->Reg(0x00CD), 128u);
        double lineUs = 0;
        uint32_t lineNs = 0;
        rig->cam->GetLineTime(&lineUs);
        rig->cam->GetLineTimeNs(&lineNs);
        EXPECT_DOUBLE_EQ(lineUs, 1.0);
        EXPECT_EQ(lineNs, 1000u);
        // With a 1 us time base, the frame length register reads directly as the frame period in
        // microseconds.
        EXPECT_DOUBLE_EQ(rig->FrameUs(), row.frameLength);
        EXPECT_DOUBLE_EQ(rig->ExposureUs(), 1000.0);
    }
}

TEST(Python1300BringUp, TablesAndRegistersInOrder)
{
    auto rig = MakeRig(201);
    CameraInitParam p = Param(kFull);
    ASSERT_EQ(rig->cam->Initialize(&p), 0);
    // Five register tables are written during bring-up; each is checked by count and by its first
    // and last pair only.
    const auto tables = nbxtest::Tables(rig->dev->Calls());
    ASSERT_EQ(tables.size(), 5u);
    struct Expect {
        size_t pairs;
        std::pair<int64_t, int64_t> first, last;
    };
    const Expect expect[] = {
        {8, {0x0002, 0x0000}, {0x0020, 0x7004}},  // clock set-up
        {4, {0x0009, 0x0000}, {0x0080, 0x0000}},  // clock enable
        {124, {0x0029, 0x085F}, {0x01DE, 0x0030}},  // registers and sequencer program
        {8, {0x000A, 0x0000}, {0x0070, 0x0007}},  // soft power-up
        {2, {0x00CC, 0x01E1}, {0x00CD, 128}},     // gain x1
    };
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(tables[i].size(), expect[i].pairs);
        EXPECT_EQ(tables[i].front(), expect[i].first);
        EXPECT_EQ(tables[i].back(), expect[i].last);
    }
    // The sequencer program starts at 0x0180 after 29 registers.
    EXPECT_EQ(tables[2][29], (std::pair<int64_t, int64_t>{0x0180, 0xC800}));
    // The gain register already sits inside the upload table at index 17, before the separate gain
    // table at the end.
    EXPECT_EQ(tables[2][17], (std::pair<int64_t, int64_t>{0x00CC, 0x01E1}));

    // Single writes: sequencer off before the upload, analog gain x1 before
    // the power-up, window, time base and frame length, then the exposure
    // while updates are held.
    const RegPairs singles = {
        {0x00C0, 0x080C}, {0x00CC, 0x01E1}, {0x0100, 0x9F00}, {0x0101, 0},    {0x0102, 1024}, {0x00C7, 36},
        {0x00C8, 11111},  {0x00CE, 0x0377}, {0x00C7, 36},     {0x00C9, 1000}, {0x00CE, 0x037F},
    };
    // 0x9F00 covers kernels 0 to 159, since 1280 / 8 = 160. The time base 36 is written twice:
    // once with the frame length and again inside the exposure hold.
    EXPECT_EQ(SingleWrites(rig->dev->Calls()), singles);
}

TEST(Python1300BringUp, WindowInKernelsOfEightColumns)
{
    struct Row {
        Window window;
        // The first kernel is x / 8 rounded down to an even number. The last kernel is (start +
        // width - 1) / 8.
        uint16_t roiX;     // 0x0100: first kernel | last kernel << 8
        // The start minus 8 x first kernel. For x = 15: the start is made even to 14, kernel 1
        // becomes 0, so fpgaX = 14 and the last kernel is 21 / 8 = 2.
        int64_t fpgaX;     // start inside the first kernel pair
        uint16_t y0, y1;   // 0x0101, 0x0102
    };
    const Row rows[] = {
        {{640, 480, 100, 51}, 0x5C0C, 4, 50, 530},  // kernels 12 to 92
        {{640, 480, 96, 0}, 0x5B0C, 0, 0, 480},
        {{640, 480, 101, 1}, 0x5C0C, 4, 0, 480},  // starts made even
        {{8, 4, 16, 2}, 0x0202, 0, 2, 6},
        {{8, 4, 15, 2}, 0x0200, 14, 2, 6},
        {{1280, 1024, 0, 0}, 0x9F00, 0, 0, 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.window.x << ", " << row.window.outW);
        auto rig = MakeRig(100);
        CameraInitParam p = Param(row.window);
        ASSERT_EQ(rig->cam->Initialize(&p), 0);
        EXPECT_EQ(rig->Reg(0x0100), row.roiX);
        EXPECT_EQ(rig->Reg(0x0101), row.y0);
        EXPECT_EQ(rig->Reg(0x0102), row.y1);
        const auto window = rig->Named("SetFpgaWindow");
        ASSERT_EQ(window.size(), 1u);
        EXPECT_EQ(window[0].args, (std::vector<int64_t>{row.fpgaX, 0, row.window.outW, row.window.outH,
                                                         row.window.outW, row.window.outH, 8}));
    }
}

// ---------------------------------------------------------------------------
// Frame speed

TEST(Python1300Speed, FrameLengthFromThePixelCount)
{
    struct Row {
        int fpga;
        uint32_t media;
        Window window;
        uint16_t multTimer;
        // Frame length per speed 0, 1, 2.
        uint16_t length[3];
    };
    const Row rows[] = {
        // 25 frames/s at speed 0; the full-frame product exceeds 32 bits.
        {201, CAMERA_MEDIA_TYPE_BAYGR8, kFull, 36, {40000, 20000, 11111}},
        {203, CAMERA_MEDIA_TYPE_BAYGR12, kFull, 36, {40000, 33333, 22222}},
        {100, CAMERA_MEDIA_TYPE_BAYGR8, kFull, 72, {20000, 10000, 4762}},
        {100, CAMERA_MEDIA_TYPE_BAYGR12, kFull, 72, {20000, 20000, 9524}},
        // A quarter of the pixels: a quarter of the period.
        {201, CAMERA_MEDIA_TYPE_BAYGR8, {640, 512}, 36, {10000, 5000, 2777}},
        // 307200 / 1310720 x 4762 = 1116.09
        {100, CAMERA_MEDIA_TYPE_BAYGR8, {640, 480}, 72, {4687, 2343, 1116}},
    };
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.fpga << " " << row.window.outW << " speed " << speed);
            auto rig = MakeRig(row.fpga);
            CameraInitParam p = Param(row.window, speed, row.media);
            ASSERT_EQ(rig->cam->Initialize(&p), 0);
            EXPECT_EQ(rig->Reg(0x00C7), row.multTimer);
            EXPECT_EQ(rig->Reg(0x00C8), row.length[speed]);
            EXPECT_DOUBLE_EQ(rig->FrameUs(), row.length[speed]);
            int reported = -1;
            rig->cam->GetFrameSpeed(&reported);
            EXPECT_EQ(reported, speed);
        }
    }
}

TEST(Python1300Speed, OutOfRangeChangesNothingAndWritesAreNotChecked)
{
    // Bring-up used speed 2, so 11111 must survive the rejected requests.
    auto rig = Ready(201);
    for (int speed : {3, -1}) {
        EXPECT_EQ(rig->cam->SetFrameSpeed(speed), CAMERA_STATUS_BAD_ARGUMENT);
    }
    EXPECT_TRUE(rig->dev->CountedCalls().empty());
    EXPECT_DOUBLE_EQ(rig->FrameUs(), 11111.0);

    // The time base and frame length are written whatever they answer.
    for (int n = 1; n <= 2; ++n) {
        auto r = Ready(201);
        // Failing either of the two writes still returns 0, and the stored period moves to the
        // speed 0 value of 40000.
        r->dev->FailAt(n, kFail);
        EXPECT_EQ(r->cam->SetFrameSpeed(0), 0);
        EXPECT_EQ(r->dev->CountedCalls().size(), 2u);
        EXPECT_DOUBLE_EQ(r->FrameUs(), 40000.0);
    }

    // Initialize goes on without its frame speed.
    auto bad = MakeRig(201);
    CameraInitParam p = Param(kFull, 3);
    // Speed 3 is rejected inside Initialize, yet bring-up still reaches its last call, the pixel
    // format.
    EXPECT_EQ(bad->cam->Initialize(&p), 0);
    EXPECT_EQ(bad->Named("SetFpgaPixelFormat").size(), 1u);
}

// ---------------------------------------------------------------------------
// Exposure

// Exposure as the sensor counts it: units of the time base (0x00C7 clocks
// of 36 MHz).
double DecodedUs(Rig& rig)
{
    // For example, 60000 units with a time base of 72 give 60000 x 72 / 36 = 120000 us.
    return rig.Reg(0x00C9) * (rig.Reg(0x00C7) / 36.0);
}

TEST(Python1300Exposure, UnitsAndTheStretchedTimeBase)
{
    struct Row {
        uint32_t units;
        uint16_t multTimer, exposure;
        double reportedUs;
    };
    // Up to 65535 units the exposure register holds the request directly. Above that it is fixed
    // at 60000 and the time base becomes 36 x units / 60000, rounded down, capped at 0xFFFF. The
    // reported value stays the request until that cap.
    const Row rows[] = {
        {0, 36, 0, 0.0},
        {1, 36, 1, 1.0},
        {1000, 36, 1000, 1000.0},
        {65535, 36, 65535, 65535.0},
        // 36 x 65536 / 60000 = 39.32
        {65536, 39, 60000, 65536.0},
        {120000, 72, 60000, 120000.0},
        {1000000, 600, 60000, 1000000.0},
        // The time base register holds at most 0xFFFF clocks: 60000 x 0xFFFF / 36 us.
        {109225000, 0xFFFF, 60000, 109225000.0},
        {0xFFFFFFFF, 0xFFFF, 60000, 109225000.0},
    };
    auto rig = Ready(201);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.units);
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->SetExposureLines(row.units), 0);
        // 0x0377 holds updates and 0x037F releases them, so the time base and exposure take effect
        // together.
        const RegPairs expected = {{0x00CE, 0x0377}, {0x00C7, row.multTimer}, {0x00C9, row.exposure}, {0x00CE, 0x037F}};
        EXPECT_EQ(nbxtest::RegWrites(rig->dev->Calls()), expected);
        EXPECT_DOUBLE_EQ(rig->ExposureUs(), row.reportedUs);
    }
}

TEST(Python1300Exposure, LogsTheRequestAndTheTimeBase)
{
    auto rig = Ready(201);
    nbxtest::ClearSyslog();
    ASSERT_EQ(rig->cam->SetExposureLines(120000), 0);
    // The log shows the request, then the values actually written after the stretch.
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] explines:120000\n"));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] mult_timer:72, m_expLines:60000\n"));
}

TEST(Python1300Exposure, MicrosecondsOverTheRange)
{
    auto rig = Ready(201);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint16_t exposure;
    };
    // Zero, negative and NaN all give the minimum of 1 unit. Other values round to nearest: 2.4
    // gives 2 and 2.6 gives 3.
    const Row rows[] = {{1000.0, 1000}, {0.0, 1}, {-5.0, 1}, {nan, 1}, {2.4, 2}, {2.6, 3}, {65535.4, 65535}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(rig->cam->SetExposure(row.us), 0);
        EXPECT_EQ(rig->Reg(0x00C9), row.exposure);
        EXPECT_EQ(rig->Reg(0x00C7), 36u);
    }
    // Within half a microsecond on the plain time base; beyond 65535 us
    // within one stretched unit (60000 units of 1/36 us steps).
    for (double us = 1.0; us <= 1e6; us *= 1.37) {
        SCOPED_TRACE(us);
        ASSERT_EQ(rig->cam->SetExposure(us), 0);
        const double tolerance = us <= 65535.0 ? 0.5 : 60000.0 / 36.0;
        EXPECT_NEAR(DecodedUs(*rig), us, tolerance);
        EXPECT_LE(DecodedUs(*rig), std::floor(us + 0.5));
    }

    // At 72 MHz (FPGA type 100) the time base is 72 clocks.
    auto fast = Ready(100);
    ASSERT_EQ(fast->cam->SetExposureLines(120000), 0);
    // The stretch scales the 72-clock base: 72 x 120000 / 60000 = 144.
    EXPECT_EQ(fast->Reg(0x00C7), 144u);
    EXPECT_EQ(fast->Reg(0x00C9), 60000u);
}

TEST(Python1300Exposure, NoTimingYetWritesNothing)
{
    auto rig = MakeRig(201);
    // Before Initialize there is no time base, so the call is refused before any device access.
    EXPECT_EQ(rig->cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(rig->dev->Calls().empty());
}

// The hold is always released; the time base's or the exposure's failure
// is answered.
TEST(Python1300Exposure, EveryWriteIsMadeAndAFailureAnswered)
{
    for (uint32_t units : {1000u, 120000u}) {
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message() << units << " fail at " << n);
            auto rig = Ready(201);
            rig->dev->FailAt(n, kFail);
            // A failure on the hold (call 1) or the release (call 4) is swallowed and 0 is
            // returned. A failure on the time base or exposure write is returned, yet all four
            // calls are still made.
            EXPECT_EQ(rig->cam->SetExposureLines(units), n == 2 || n == 3 ? kFail : 0);
            const auto calls = rig->dev->CountedCalls();
            ASSERT_EQ(calls.size(), 4u);
            EXPECT_EQ(calls.back(), (DeviceCall{"WriteSensorReg", {0x00CE, 0x037F}}));
        }
    }
}

// ---------------------------------------------------------------------------
// Gain

TEST(Python1300Gain, AnalogStageAndDigitalSteps)
{
    struct Row {
        uint32_t gain;
        uint16_t analog, digital;
        int stored;
    };
    // Requests above 1800 use the 1.8 stage. Digital = gain / stage / 1000 x 128, truncated: 8000
    // / 1800 x 128 = 568.9 gives 568, stored 568 / 128 x 1800 = 7987. Requests over 8000 clamp to
    // 8000.
    const Row rows[] = {
        {8000, 0x01E4, 568, 7987},   {1800, 0x01E1, 230, 1796},  {2000, 0x01E4, 142, 1996},
        {500, 0x01E1, 64, 500},      {1000, 0x01E1, 128, 1000},  {1801, 0x01E4, 128, 1800},
        {100000, 0x01E4, 568, 7987}, {0, 0x01E1, 0, 0},          {0xFFFFFFFF, 0x01E4, 568, 7987},
    };
    auto rig = Ready(100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        rig->dev->ClearLog();
        ASSERT_EQ(rig->cam->SetGain(row.gain), 0);
        const auto tables = nbxtest::Tables(rig->dev->Calls());
        ASSERT_EQ(tables.size(), 1u);  // one table of both registers
        EXPECT_EQ(tables[0], (RegPairs{{0x00CC, row.analog}, {0x00CD, row.digital}}));
        int stored = -1;
        ASSERT_EQ(rig->cam->GetGain(&stored), 0);
        EXPECT_EQ(stored, row.stored);
    }
    // Over the range the sensor's gain is at most one digital step below the request.
    for (uint32_t gain = 1000; gain <= 8000; gain += 37) {
        ASSERT_EQ(rig->cam->SetGain(gain), 0);
        const double stage = rig->Reg(0x00CC) == 0x01E4 ? 1.8 : 1.0;
        const double sensor = rig->Reg(0x00CD) / 128.0 * stage * 1000.0;
        // The result is never above the request, and less than one digital step (stage x 1000 /
        // 128) below it.
        EXPECT_LE(sensor, gain + 1e-9) << gain;
        EXPECT_GT(sensor, gain - stage * 1000.0 / 128.0) << gain;
    }
}

TEST(Python1300Gain, FailedWriteKeepsTheOldGain)
{
    auto make = [] { return Ready(201); };
    nbxtest::ExpectStopsAtEachFailure<Rig>(make, [](Rig& r) { return r.cam->SetGain(8000); });
    auto rig = Ready(201);
    // On this failure GetGain still reports 1000, the x1 value from bring-up, so the stored gain
    // changes only on success.
    rig->dev->FailAt(2, kFail);
    EXPECT_EQ(rig->cam->SetGain(8000), kFail);
    int stored = 0;
    rig->cam->GetGain(&stored);
    EXPECT_EQ(stored, 1000);
}

// ---------------------------------------------------------------------------
// Stop and faults

TEST(Python1300Stop, PowersTheSensorDown)
{
    auto rig = Ready(100);
    ASSERT_EQ(rig->cam->StopSensor(), 0);
    const auto tables = nbxtest::Tables(rig->dev->Calls());
    ASSERT_EQ(tables.size(), 3u);
    // The stop writes a nine-pair soft power-down, then clock disable, then clock off, in that
    // order.
    EXPECT_EQ(tables[0].size(), 9u);  // soft power-down, sequencer off first
    EXPECT_EQ(tables[0].front(), (std::pair<int64_t, int64_t>{0x00C0, 0x080C}));
    EXPECT_EQ(tables[0].back(), (std::pair<int64_t, int64_t>{0x0070, 0x0000}));
    EXPECT_EQ(tables[1], (RegPairs{{0x0009, 0x0000}, {0x0020, 0x7004}, {0x0022, 0x0000}}));  // clock disable
    EXPECT_EQ(tables[2], (RegPairs{{0x0008, 0x0099}, {0x0010, 0x0000}}));                   // clock off
}

// Steps before the sensor registers are checked; the power-up, upload,
// window and frame speed are not, nor the gain and exposure at the end.
TEST(Python1300Faults, InitializeStopsOnlyAtCheckedCalls)
{
    struct Row {
        int fpga;
        SensorTypeE type;
        uint32_t media;
    };
    for (const Row& row : {Row{100, SENSOR_PYTHON1300C, CAMERA_MEDIA_TYPE_BAYGR8},
                           Row{203, SENSOR_PYTHON1300M, CAMERA_MEDIA_TYPE_MONO12}}) {
        SCOPED_TRACE(row.fpga);
        auto make = [&] { return MakeRig(row.fpga, row.type); };
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            make,
            [&](Rig& r) {
                CameraInitParam p = Param({640, 480, 100, 50}, 1, row.media);
                return r.cam->Initialize(&p);
            },
            [](const DeviceCall& c) { return c.op == "WriteSensorReg"; });
    }
    auto rig = MakeRig(201);
    // A null parameter block is rejected before anything is written.
    EXPECT_EQ(rig->cam->Initialize(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

}  // namespace
