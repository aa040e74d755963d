// MT9M001, MT9T001 and MT9V024 drivers through the recording fake device:
// bring-up per board, gain codes, exposure, frame speeds, the MT9T001's
// frame period, triggers, probes and fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "MT9M001.h"
#include "MT9T001.h"
#include "MT9V024.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::InitWindow;
using nbxtest::MakeInitParam;
using nbxtest::RegPair;
using nbxtest::RegPairs;
using nbxtest::RegWrites;
using nbxtest::Tables;
using nbxtest::ToString;

namespace {

// Nanoseconds per pixel clock at 48, 24 and 12 MHz (1000 / 48, 1000 / 24, 1000 / 12). Expected
// line lengths below are a clock count multiplied by one of these.
constexpr double kNs48 = 20.833333333333332;
constexpr double kNs24 = 41.666666666666664;
constexpr double kNs12 = 83.33333333333333;

// Wraps the shared sensor rig for one driver. LineNs converts the rig's line time from
// microseconds to nanoseconds, so expectations can be written as clock counts times kNs48 and the
// like.
template <class Driver>
struct Rig : nbxtest::SensorRig<Driver> {
    Rig(int fpga, SensorTypeE type, uint8_t bus) : nbxtest::SensorRig<Driver>(fpga, type, bus) {}
    double LineNs() { return this->LineUs() * 1000; }
};
// Each rig fixes the bus byte its driver is expected to use: 0xBA for the MT9M001 and MT9T001, and
// 0xB8 for the MT9V024. The same byte must reappear in the SetSensorBus call checked in
// ResetWiringPerBoard.
struct M001Rig : Rig<CMT9M001> {
    M001Rig(int fpga, SensorTypeE type = SENSOR_MT9M001) : Rig(fpga, type, 0xBA) {}
};
struct T001Rig : Rig<CMT9T001> {
    explicit T001Rig(int fpga) : Rig(fpga, SENSOR_MT9T001, 0xBA) {}
};
// Defaults to SENSOR_MT9V024C. Tests that need SENSOR_MT9V024M pass it explicitly.
struct V024Rig : Rig<CMT9V024> {
    V024Rig(int fpga, SensorTypeE type = SENSOR_MT9V024C) : Rig(fpga, type, 0xB8) {}
};

// Reset expected on boards that drive only GPIO 23: a direction call, drive low, pause 10, drive
// high, pause 10.
const std::vector<DeviceCall> kGpio23 = {
    {"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"Sleep", {10}}, {"SetGpio", {23, 1}}, {"Sleep", {10}}};

// ---------------------------------------------------------------------------
// Bring-up

TEST(Mt9BringUp, ResetWiringPerBoard)
{
    // Boards with two reset lines lower 23 and 71 together and raise both after a single pause.
    // The MT9M001 and the other two drivers differ only in whether the GPIO 65 steps come before
    // or after the final pause.
    const std::vector<DeviceCall> pairLow = {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}},
                                             {"SetGpio", {71, 0}},    {"Sleep", {10}},       {"SetGpio", {23, 1}},
                                             {"SetGpio", {71, 1}}};
    std::vector<DeviceCall> m001Pair = pairLow;  // GPIO 65 before the closing pause
    m001Pair.insert(m001Pair.end(), {{"SetGpioDir", {65, 0}}, {"SetGpio", {65, 0}}, {"Sleep", {10}}});
    std::vector<DeviceCall> otherPair = pairLow;  // and after it
    otherPair.insert(otherPair.end(), {{"Sleep", {10}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {65, 0}}});
    const std::vector<DeviceCall> board0 = {{"SetGpioDir", {66, 0}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {66, 0}},
                                            {"SetGpio", {65, 0}},    {"Sleep", {100}},        {"SetGpio", {66, 1}}};
    struct Row {
        int fpga;
        std::vector<DeviceCall> m001, others;
    };
    // Board 108 matches none of the wirings, so its whole expected reset is the bus set-up
    // appended by the lambda below.
    const Row rows[] = {{2, kGpio23, kGpio23}, {302, m001Pair, otherPair}, {0, board0, board0}, {108, {}, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        M001Rig m(row.fpga);
        T001Rig t(row.fpga);
        V024Rig v(row.fpga);
        // All three resets must succeed on every board listed, including the one that touches no
        // GPIO.
        ASSERT_EQ(m.cam->ResetSensor(), 0);
        ASSERT_EQ(t.cam->ResetSensor(), 0);
        ASSERT_EQ(v.cam->ResetSensor(), 0);
        // Every reset ends by selecting the driver's own bus with 0x21 and then pausing 20. The
        // rows therefore hold only the board-specific part, and this lambda appends the common
        // tail.
        auto with = [](std::vector<DeviceCall> calls, int bus) {
            calls.push_back({"SetSensorBus", {bus, 0x21}});
            calls.push_back({"Sleep", {20}});
            return calls;
        };
        // ToString prints the whole log on failure, so a misplaced or missing GPIO step can be
        // seen directly.
        EXPECT_EQ(m.dev->Calls(), with(row.m001, 0xBA)) << ToString(m.dev->Calls());
        EXPECT_EQ(t.dev->Calls(), with(row.others, 0xBA));
        EXPECT_EQ(v.dev->Calls(), with(row.others, 0xB8));
    }
}

TEST(Mt9BringUp, ClockBlankingAndDataModePerBoard)
{
    struct Row {
        const char* what;
        // Runs Init for one row and reports the skeleton of the device log and the register writes
        // through the two out-parameters.
        std::function<int(const InitWindow&, int, std::vector<DeviceCall>*, RegPairs*)> init;
        int fpga;
        int speed;
        std::vector<DeviceCall> setup;  // after the reset and bus set-up
        RegPair hblank, vblank;
    };
    // Turns a rig factory into an init function. Each call builds a fresh rig, so no log carries
    // over between rows.
    auto run = [](auto rig) {
        return [rig](const InitWindow& w, int speed, std::vector<DeviceCall>* skeleton, RegPairs* regs) mutable {
            auto r = rig();
            const int ret = r->Init(w, speed);
            *skeleton = nbxtest::Skeleton(r->dev->Calls());
            *regs = RegWrites(r->dev->Calls());
            return ret;
        };
    };
    auto m001 = run([] { return std::make_unique<M001Rig>(201); });
    auto m001On1 = run([] { return std::make_unique<M001Rig>(1); });
    auto m001Other = run([] { return std::make_unique<M001Rig>(108); });
    auto t001 = run([] { return std::make_unique<T001Rig>(201); });
    auto t001On300 = run([] { return std::make_unique<T001Rig>(300); });
    auto t001Other = run([] { return std::make_unique<T001Rig>(108); });
    auto v024 = run([] { return std::make_unique<V024Rig>(1); });
    auto v024Other = run([] { return std::make_unique<V024Rig>(108); });
    // Boards 201 and 1 program their own sensor clock and data mode 0x0D. Board 300 sets only data
    // mode 0x0C. Board 108 drives GPIO 67 low instead. The MT9M001 on board 1 at speed 1 uses a
    // different clock set-up than on board 201 at speed 0.
    const Row rows[] = {
        {"m001 201 speed 0", m001, 201, 0,
         {{"SetSensorClock", {24, 1, 3, 3, 72, 16, 36, 36}}, {"Sleep", {10}}, {"SetFpgaDataMode", {0x0D}},
          {"SetTriggerConfig", {0, 0, 1, 0}}},
         {0x05, 10}, {0x06, 10}},
        {"m001 1 speed 1", m001On1, 1, 1,
         {{"SetSensorClock", {26, 1, 2, 2, 13, 26, 13, 13}}, {"Sleep", {10}}, {"SetFpgaDataMode", {0x0D}},
          {"SetTriggerConfig", {0, 0, 1, 0}}},
         {0x05, 10}, {0x06, 10}},
        {"m001 other board", m001Other, 108, 2, {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}}, {0x05, 280}, {0x06, 60}},
        {"t001 201", t001, 201, 2,
         {{"SetSensorClock", {12, 1, 1, 1, 9, 9, 36, 36}}, {"Sleep", {10}}, {"SetFpgaDataMode", {0x0D}},
          {"SetTriggerConfig", {0, 0, 1, 0}}},
         {0x05, 10}, {0x06, 2}},
        {"t001 300", t001On300, 300, 2, {{"SetFpgaDataMode", {0x0C}}, {"SetTriggerConfig", {0, 0, 1, 0}}}, {0x05, 10},
         {0x06, 2}},
        {"t001 other board", t001Other, 108, 2, {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}}, {0x05, 255},
         {0x06, 10}},
        {"v024 1", v024, 1, 2,
         {{"SetSensorClock", {26, 1, 2, 2, 13, 13, 13, 13}}, {"Sleep", {20}}, {"SetFpgaDataMode", {0x0D}},
          {"SetTriggerConfig", {0, 0, 1, 0}}},
         {0x05, 94}, {0x06, 45}},
        {"v024 other board", v024Other, 108, 2, {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}}, {0x05, 330},
         {0x06, 55}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<DeviceCall> skeleton;
        RegPairs regs;
        ASSERT_EQ(row.init({640, 480}, row.speed, &skeleton, &regs), 0);
        // std::search requires the whole setup run to appear contiguously and in order. A missing,
        // extra or reordered step leaves it at end().
        auto at = std::search(skeleton.begin(), skeleton.end(), row.setup.begin(), row.setup.end());
        EXPECT_NE(at, skeleton.end()) << ToString(skeleton);
        // The last blanking written is the board's.
        RegPair lastH{}, lastV{};
        // Init can write 0x05 and 0x06 more than once, so the scan keeps overwriting and ends with
        // the final value of each.
        for (const RegPair& r : regs) {
            if (r.first == 0x05) {
                lastH = r;
            } else if (r.first == 0x06) {
                lastV = r;
            }
        }
        // For the MT9M001 on board 108 only the setup run is compared. That row's blanking values
        // are not checked.
        if (std::string(row.what) != "m001 other board") {
            EXPECT_EQ(lastH, row.hblank);
            EXPECT_EQ(lastV, row.vblank);
        }
    }
}

TEST(Mt9m001BringUp, TablesWindowAndTiming)
{
    M001Rig rig(201);
    // Speed 2, MONO8, a 640 x 480 window and a 1280 x 960 extent. The extent is written minus one
    // into 0x03 and 0x04, as 959 and 1279.
    ASSERT_EQ(rig.Init({640, 480, 100, 40, 1, 1280, 960}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
    const auto tables = Tables(rig.dev->Calls());
    EXPECT_EQ(tables.at(0), RegPairs({{0x0D, 1}, {0xFFFF, 10}, {0x0D, 0}, {0xFFFF, 20}}));
    EXPECT_EQ(tables.at(1), RegPairs({{0x62, 0x8498}, {0x07, 0}, {0xFFFF, 100}, {0x1E, 0x8000}, {0x20, 0x1104},
                                      {0x0C, 0}, {0x09, 50}}));
    EXPECT_EQ(tables.at(2), RegPairs({{0x01, 56}, {0x02, 124}, {0x03, 959}, {0x04, 1279}, {0x05, 10}, {0x06, 10}}));
    const RegPairs regs = RegWrites(rig.dev->Calls());
    // Both registers are written after the tables. 0x20 takes 0x111C here, whereas the second
    // table wrote 0x1104.
    EXPECT_EQ(regs[regs.size() - 2], RegPair(0x20, 0x111C));  // decimation 1
    // Init ends by writing 0x10 to 0x35 directly. SetGain(1000) would write 8 there instead, yet
    // Gain() below still reads 1000.
    EXPECT_EQ(regs.back(), RegPair(0x35, 0x10));
    // Speed 2 on a board with its own clock: 48 MHz, 640 + 10 + 225 clocks.
    EXPECT_DOUBLE_EQ(rig.LineNs(), 875 * kNs48);
    // The frame is 490 lines: the 480 rows plus the vertical blanking of 10 written to 0x06.
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 490 * 875 * kNs48 / 1000);
    double us = 0;
    rig.cam->GetExposure(&us);
    // After Init the read-back is the plain 50 lines from 0x09 times the line time. Compare
    // RegistersAndTheShutterOverhead, where after SetExposureLines 180 clocks are subtracted.
    EXPECT_DOUBLE_EQ(us, 50 * 875 * kNs48 / 1000);
    EXPECT_EQ(rig.Gain(), 1000);
    auto sleeps = nbxtest::Sleeps(rig.dev->Calls());
    // The last pause in the whole bring-up log must be 10.
    EXPECT_EQ(sleeps.back(), 10);
}

TEST(Mt9m001Speed, BlankingOnBoardZeroClockElsewhere)
{
    struct Row {
        int fpga;
        int speed;
        RegPairs regs;
        double lineNs;
    };
    // On board 0 the clock stays at 48 MHz and the speed chooses the horizontal blanking written
    // to 0x05: 1840, 350 or 1000 clocks, so a line is 640 + 225 + blanking. On board 201 nothing
    // is written, and the speed chooses the pixel clock instead: 0 gives 12 MHz, 1 gives 24 MHz
    // and 9 falls to 48 MHz. The line stays at 875 clocks.
    const Row rows[] = {
        {0, 0, {{0x05, 1840}, {0x06, 10}}, (640 + 225 + 1840) * kNs48},
        {0, 2, {{0x05, 350}, {0x06, 10}}, (640 + 225 + 350) * kNs48},
        {0, 7, {{0x05, 1000}, {0x06, 10}}, (640 + 225 + 1000) * kNs48},
        {201, 0, {}, (640 + 10 + 225) * kNs12},
        {201, 1, {}, (640 + 10 + 225) * kNs24},
        {201, 9, {}, (640 + 10 + 225) * kNs48},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " speed " << row.speed);
        M001Rig rig(row.fpga);
        ASSERT_EQ(rig.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
        // Drops the Init traffic so RegWrites sees only what SetFrameSpeed wrote. This is why
        // board 201 expects an empty list.
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetFrameSpeed(row.speed), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), row.regs);
        EXPECT_DOUBLE_EQ(rig.LineNs(), row.lineNs);
        // Starts at -1 so that a getter which left the value untouched would also fail the check.
        int speed = -1;
        rig.cam->GetFrameSpeed(&speed);
        EXPECT_EQ(speed, 2);  // this driver keeps its speed member
    }
}

// ---------------------------------------------------------------------------
// Gain and exposure

TEST(Mt9Gain, CodesAndGainFromTheCode)
{
    // request is the gain passed in, code is the value expected in 0x35, and stored is what Gain()
    // reports afterwards.
    struct Row {
        uint32_t request;
        int64_t code;
        int stored;
    };
    // Below 4250 the MT9M001 code times 125 gives the stored gain: 1000 gives 8, and 4249
    // truncates to 33, which reads back 33 x 125 = 4125. At 4250 the code jumps to 81. A request
    // of 9500 is stored as 9000 with code 0x160.
    const Row m001[] = {{1000, 8, 1000}, {4249, 33, 4125}, {4250, 81, 4250}, {8000, 96, 8000}, {9500, 0x160, 9000}};
    for (const Row& row : m001) {
        SCOPED_TRACE(row.request);
        // Each row uses a fresh rig without Init, so the log holds only the single gain write.
        M001Rig rig(201);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x35, row.code}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
    // For the MT9T001, 9500 reads back as 9000 while 5000 and 32000 keep their value, so the steps
    // depend on the range of the request.
    const Row t001[] = {{1000, 8, 1000}, {9500, 0x61, 9000}, {32000, 0x78, 32000}, {5000, 84, 5000}};
    for (const Row& row : t001) {
        SCOPED_TRACE(row.request);
        T001Rig rig(201);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x35, row.code}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
    // The MT9V024 code is the request times 16 / 1000, truncated. 3999 gives 63, read back as 63 x
    // 62.5 = 3937. Anything above 4000 clamps to code 64 and gain 4000.
    const Row v024[] = {{1000, 16, 1000}, {3999, 63, 3937}, {4000, 64, 4000}, {5000, 64, 4000}};
    for (const Row& row : v024) {
        SCOPED_TRACE(row.request);
        V024Rig rig(201);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x35, row.code}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
}

TEST(Mt9Exposure, RegistersAndTheShutterOverhead)
{
    M001Rig m(201);
    ASSERT_EQ(m.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
    // Line time after Init at speed 2 on board 201: 875 clocks at 48 MHz, as in
    // TablesWindowAndTiming.
    const double line = 875 * kNs48;
    m.dev->ClearLog();
    ASSERT_EQ(m.cam->SetExposureLines(100), 0);
    EXPECT_EQ(RegWrites(m.dev->Calls()), RegPairs({{0x09, 100}}));
    double us = 0;
    m.cam->GetExposure(&us);
    // After SetExposureLines the read-back is the 100 lines minus a fixed 180 clocks at 48 MHz.
    EXPECT_DOUBLE_EQ(us, (100 * line - 180 * kNs48) / 1000);
    // The overhead is added before rounding: 99.9 lines of light need 100.
    m.dev->ClearLog();
    // The target is 99.9 lines minus the overhead. Adding the 180 clocks back gives 99.9 lines,
    // which becomes 100 in 0x09.
    ASSERT_EQ(m.cam->SetExposure((99.9 * line - 180 * kNs48) / 1000), 0);
    EXPECT_EQ(RegWrites(m.dev->Calls()), RegPairs({{0x09, 100}}));
    m.cam->GetExposure(&us);
    // After SetExposure the read-back is the whole 100 lines, without the 180-clock subtraction
    // seen after SetExposureLines.
    EXPECT_DOUBLE_EQ(us, 100 * line / 1000);
    m.dev->ClearLog();
    // A negative time is accepted and still writes one line, never zero.
    ASSERT_EQ(m.cam->SetExposure(-1.0), 0);
    EXPECT_EQ(RegWrites(m.dev->Calls()), RegPairs({{0x09, 1}}));

    T001Rig t(201);
    ASSERT_EQ(t.Init({640, 480}), 0);
    t.dev->ClearLog();
    // Line counts wider than 16 bits are split: the bits above 16 (here 1) go to 0x08, and the low
    // 16 bits (0x2345) go to 0x09.
    ASSERT_EQ(t.cam->SetExposureLines(0x12345), 0);
    EXPECT_EQ(RegWrites(t.dev->Calls()), RegPairs({{0x08, 1}, {0x09, 0x2345}}));

    V024Rig v(1);
    ASSERT_EQ(v.Init({752, 480}), 0);
    v.dev->ClearLog();
    // 7.6 lines of time give 8 lines. The MT9V024 writes its shutter to 0x0B, not 0x09.
    ASSERT_EQ(v.cam->SetExposure(v.LineNs() * 7.6 / 1000), 0);
    EXPECT_EQ(RegWrites(v.dev->Calls()), RegPairs({{0x0B, 8}}));
}

// ---------------------------------------------------------------------------
// MT9T001 frame period

TEST(Mt9t001Period, RangeAndClampedTargets)
{
    T001Rig rig(201);
    int minUs = 0, maxUs = 0;
    // The range is known before Init: at least 83333 us and at most 2e9 us.
    ASSERT_EQ(rig.cam->GetFramePeriodRange(&minUs, &maxUs), 0);
    EXPECT_EQ(minUs, 83333);
    EXPECT_EQ(maxUs, 2000000000);
    EXPECT_EQ(rig.cam->SetFramePeriod(100000), CAMERA_STATUS_NOT_INITED);  // no timing yet
    // The refused call must not reach the device at all.
    EXPECT_TRUE(rig.dev->Calls().empty());

    ASSERT_EQ(rig.Init({640, 480}), 0);
    // 50 ms is raised to 83.333 ms: 3926 lines of 640 + 10 + 369 clocks at
    // 48 MHz need more than 2047 blanking lines, so the divider goes to 1:
    // trunc(83333000 / (1019 x 41.67 ns)) = 1962 lines.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetFramePeriod(50000), 0);
    // Divider 1 goes to 0x0A, the horizontal blanking of 10 is rewritten to 0x05, and 0x06 gets
    // 1962 - 480 = 1482 lines of vertical blanking.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x0A, 1}, {0x05, 10}, {0x06, 1482}}));
    // 1962 lines of 1019 clocks at 24 MHz, the rate halved by divider 1.
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 1962 * 1019 * kNs24 / 1000);
    // Beyond 2000 s the target is 2000 s.
    T001Rig top(201);
    T001Rig above(201);
    ASSERT_EQ(top.Init({640, 480}), 0);
    ASSERT_EQ(above.Init({640, 480}), 0);
    ASSERT_EQ(top.cam->SetFramePeriod(2e9), 0);
    ASSERT_EQ(above.cam->SetFramePeriod(3e9), 0);
    EXPECT_DOUBLE_EQ(top.FrameUs(), above.FrameUs());
    EXPECT_EQ(RegWrites(top.dev->Calls()), RegWrites(above.dev->Calls()));
}

TEST(Mt9t001Period, DividerSwitchesWhenBlankingRunsOut)
{
    T001Rig rig(201);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    rig.dev->ClearLog();
    // 100 ms at 48 MHz would need 4231 blanking lines: divider 1, 24 MHz,
    // 1019 clocks of 41.67 ns, trunc(1e8 / 42458.33) = 2355 lines.
    ASSERT_EQ(rig.cam->SetFramePeriod(100000), 0);
    // 0x06 gets 2355 - 480 = 1875 lines.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x0A, 1}, {0x05, 10}, {0x06, 1875}}));
    EXPECT_DOUBLE_EQ(rig.LineNs(), 1019 * kNs24);
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 2355 * 1019 * kNs24 / 1000);
    // A shorter period that blanking alone reaches keeps the divider:
    // 83333000 / 42458.33 + 0.5 gives 1963 lines.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetFramePeriod(83333), 0);
    // 1963 minus the 480 rows. This is one line more than the 1482 in RangeAndClampedTargets,
    // where the same target needed a divider change first.
    const int64_t vb = 1483;
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x0A, 1}, {0x05, 10}, {0x06, vb}}));
    // Blanking of 2 lines or less at divider 1 halves the divider.
    T001Rig half(201);
    ASSERT_EQ(half.Init({2048, 1536}), 0);
    ASSERT_EQ(half.cam->SetFramePeriod(200000), 0);  // 48 MHz cannot: divider 1
    // Each period call ends with three writes: divider, horizontal blanking, vertical blanking.
    // The divider is third from the end.
    ASSERT_EQ(RegWrites(half.dev->Calls()).at(RegWrites(half.dev->Calls()).size() - 3), RegPair(0x0A, 1));
    half.dev->ClearLog();
    ASSERT_EQ(half.cam->SetFramePeriod(83333), 0);
    // 2427 clocks of 41.67 ns: 824 lines, fewer than 1536: back to divider 0,
    // trunc(83333000 / (2427 x 20.83)) - 1536 = 112 lines.
    EXPECT_EQ(RegWrites(half.dev->Calls()), RegPairs({{0x0A, 0}, {0x05, 10}, {0x06, 112}}));
    // The next frame speed resets divider and lengths.
    rig.dev->ClearLog();
    // Speed 0 writes divider 2 but keeps the vertical blanking of 1483 from the last period. The
    // line becomes 1019 clocks at 12 MHz.
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x0A, 2}, {0x05, 10}, {0x06, vb}}));
    EXPECT_DOUBLE_EQ(rig.LineNs(), 1019 * kNs12);
    // The whole speed change makes exactly one pause, of 10.
    EXPECT_EQ(nbxtest::Sleeps(rig.dev->Calls()), std::vector<int64_t>({10}));
}

TEST(Mt9t001Period, ShortTargetStretchesTheLineAtDividerZero)
{
    // On a board without its own clock: blanking 10 lines, 255 clocks; a
    // 2048 x 1536 frame of 2672-clock lines is longer than 83.333 ms.
    T001Rig rig(108);
    ASSERT_EQ(rig.Init({2048, 1536}), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetFramePeriod(83333), 0);
    // f = 1497 lines, 39 short of the output: blanking 3, the line
    // stretched by 42 lines over 1539: ((42 x 2672 x 20) / 1539) / 20 -
    // 2417 is below 21.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x0A, 0}, {0x05, 21}, {0x06, 3}}));
    // 2048 + 21 + 369 = 2438 clocks of 20 ns each on this board.
    EXPECT_DOUBLE_EQ(rig.LineNs(), 20.0 * (2048 + 21 + 369));
    // 1539 lines: the 1536 rows plus the vertical blanking of 3.
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 1539 * 20.0 * 2438 / 1000);
}

TEST(Mt9t001Period, LongestPeriodStretchesTheLineAtTheTopDivider)
{
    T001Rig rig(201);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    // 2000 s doubles the divider step by step; each call moves one step.
    int64_t divider = 0;
    // Six calls climb the divider from 0 through 1, 2, 4, 8 and 16 to 32. The last two calls stay
    // there, so eight calls leave it settled.
    for (int i = 0; i < 8; ++i) {
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetFramePeriod(3e9), 0);
        const RegPairs regs = RegWrites(rig.dev->Calls());
        // Every call writes exactly three registers, in the order 0x0A, 0x05, 0x06.
        ASSERT_EQ(regs.size(), 3u);
        divider = regs[0].second;
        // Horizontal blanking stays between 21 and 2047 at every step, while the vertical blanking
        // sits at its 2047 ceiling.
        EXPECT_LE(regs[1].second, 2047);
        EXPECT_GE(regs[1].second, 21);
        EXPECT_EQ(regs[2].second, 2047);
    }
    // 1, 2, 4, ..., 32, then no larger divider: the line is stretched.
    EXPECT_EQ(divider, 32);
    // Once the divider can grow no further, the horizontal blanking is also pushed to 2047.
    EXPECT_EQ(RegWrites(rig.dev->Calls())[1], RegPair(0x05, 2047));
}

// ---------------------------------------------------------------------------
// Start, stop, trigger

TEST(Mt9StartStop, OutputControlAndDataModes)
{
    struct Row {
        const char* what;
        // Builds the driver directly on a FakeDevice, without a rig, so no reset or bus set-up
        // calls appear in the log.
        std::function<std::unique_ptr<SensorInf>(nbxtest::FakeDevice*)> make;
        int fpga;
        std::vector<DeviceCall> start, stop;
    };
    auto m001 = [](nbxtest::FakeDevice* d) { return std::make_unique<CMT9M001>(SENSOR_MT9M001, d); };
    auto v024 = [](nbxtest::FakeDevice* d) { return std::make_unique<CMT9V024>(SENSOR_MT9V024M, d); };
    // Starting adds 0x80 to the board's data mode (0x0D becomes 0x8D) and stopping adds 0x100
    // (0x10D). Only boards 1 and 203 also disable capture on stop. Board 108 only toggles 0x07.
    // The MT9V024 start writes no sensor register at all.
    const Row rows[] = {
        {"m001 on 1", m001, 1, {{"WriteSensorReg", {0x07, 2}}, {"SetFpgaDataMode", {0x8D}}},
         {{"WriteSensorReg", {0x07, 0}}, {"SetFpgaDataMode", {0x10D}}, {"SetFpgaCaptureEnable", {0}}}},
        {"m001 on 301", m001, 301, {{"WriteSensorReg", {0x07, 2}}, {"SetFpgaDataMode", {0x8C}}},
         {{"WriteSensorReg", {0x07, 0}}, {"SetFpgaDataMode", {0x10C}}}},
        {"m001 elsewhere", m001, 108, {{"WriteSensorReg", {0x07, 2}}}, {{"WriteSensorReg", {0x07, 0}}}},
        {"v024 on 203", v024, 203, {{"SetFpgaDataMode", {0x9D}}},
         {{"WriteSensorReg", {0x07, 0x190}}, {"SetFpgaDataMode", {0x10D}}, {"SetFpgaCaptureEnable", {0}}}},
        {"v024 on 302", v024, 302, {{"SetFpgaDataMode", {0x9C}}},
         {{"WriteSensorReg", {0x07, 0x190}}, {"SetFpgaDataMode", {0x10C}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = row.fpga;
        auto cam = row.make(&dev);
        ASSERT_EQ(cam->StartSensor(), 0);
        EXPECT_EQ(dev.Calls(), row.start);
        dev.ClearLog();
        ASSERT_EQ(cam->StopSensor(), 0);
        EXPECT_EQ(dev.Calls(), row.stop);
    }
    // The MT9M001 returns a failing output-control write; the MT9T001 goes on.
    M001Rig m(1);
    // Makes counted call number 1 fail with -13.
    m.dev->FailAt(1, -13);
    EXPECT_EQ(m.cam->StartSensor(), -13);
    // The MT9M001 stops after its first call, the output-control write.
    EXPECT_EQ(m.dev->CountedCalls().size(), 1u);
    T001Rig t(1);
    t.dev->FailAt(1, -13);
    EXPECT_EQ(t.cam->StartSensor(), 0);
    // The MT9T001 ignores the failed write and goes on to a second call.
    EXPECT_EQ(t.dev->CountedCalls().size(), 2u);
    t.dev->ClearLog();
    t.dev->FailAt(1, -13);
    EXPECT_EQ(t.cam->StopSensor(), 0);
    // StopSensor and UnInit both still report success with a failure armed.
    EXPECT_EQ(t.cam->UnInit(), 0);
}

TEST(Mt9Trigger, ConfigurationTimingAndRegister)
{
    struct Row {
        const char* what;
        std::function<std::unique_ptr<SensorInf>(nbxtest::FakeDevice*)> make;
        int mode;
        std::vector<DeviceCall> calls;
    };
    auto m001 = [](nbxtest::FakeDevice* d) { return std::make_unique<CMT9M001>(SENSOR_MT9M001, d); };
    auto t001 = [](nbxtest::FakeDevice* d) { return std::make_unique<CMT9T001>(SENSOR_MT9T001, d); };
    auto v024 = [](nbxtest::FakeDevice* d) { return std::make_unique<CMT9V024>(SENSOR_MT9V024M, d); };
    // Every mode change starts by reading the current trigger configuration.
    const DeviceCall get{"GetTriggerConfig", {}};
    // Modes 1 and 2 add a SetTriggerTiming call, and mode 0 omits it. The triggered MT9M001 writes
    // 0x8700 to 0x1E against 0x8600 for mode 0. The MT9V024 sets 0x198 against 0x188 in 0x07.
    const Row rows[] = {
        {"m001 0", m001, 0, {get, {"SetTriggerConfig", {0x108, 0, 1, 0}}, {"WriteSensorReg", {0x1E, 0x8600}}}},
        {"m001 1", m001, 1,
         {get, {"SetTriggerConfig", {0x108, 6, 0, 1}}, {"SetTriggerTiming", {10, 50000}},
          {"WriteSensorReg", {0x1E, 0x8700}}}},
        {"m001 2", m001, 2,
         {get, {"SetTriggerConfig", {0x108, 1, 0, 1}}, {"SetTriggerTiming", {10, 50000}},
          {"WriteSensorReg", {0x1E, 0x8700}}}},
        {"t001 1", t001, 1,
         {get, {"SetTriggerConfig", {0x108, 6, 1, 1}}, {"SetTriggerTiming", {1000, 50000}},
          {"WriteSensorReg", {0x1E, 0xC740}}}},
        {"t001 0", t001, 0, {get, {"SetTriggerConfig", {0x108, 0, 1, 0}}, {"WriteSensorReg", {0x1E, 0xC640}}}},
        {"v024 2", v024, 2,
         {get, {"SetTriggerConfig", {0x108, 1, 1, 1}}, {"SetTriggerTiming", {10, 50000}},
          {"WriteSensorReg", {0x07, 0x198}}}},
        {"v024 0", v024, 0, {get, {"SetTriggerConfig", {0x108, 0, 1, 0}}, {"WriteSensorReg", {0x07, 0x188}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = 201;
        dev.triggerSignal = 1;
        auto cam = row.make(&dev);
        ASSERT_EQ(cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(dev.Calls(), row.calls);
        dev.ClearLog();
        // Mode 3 returns success and touches the device not at all.
        EXPECT_EQ(cam->SetTriggerMode(3), 0);
        EXPECT_TRUE(dev.Calls().empty());
    }
    // Mode 0 of the MT9M001 does not look at its register write.
    M001Rig m(108);
    m.dev->FailAt(1, -13);
    // With the failure armed on call 1, mode 0 still returns 0.
    EXPECT_EQ(m.cam->SetTriggerMode(0), 0);
    m.dev->ClearLog();
    m.dev->FailAt(1, -13);
    // Mode 1 hands the same failure back to the caller.
    EXPECT_EQ(m.cam->SetTriggerMode(1), -13);
}

TEST(Mt9Trigger, SoftTriggerByBoard)
{
    M001Rig m(108);
    ASSERT_EQ(m.cam->SoftTrigger(), 0);
    // On board 108 the MT9M001 triggers through sensor register 0x0B.
    EXPECT_EQ(m.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x0B, 1}}}));
    V024Rig v(108);
    ASSERT_EQ(v.cam->SoftTrigger(), 0);
    // The MT9V024 pulses GPIO 67 high then low.
    EXPECT_EQ(v.dev->Calls(), std::vector<DeviceCall>({{"SetGpio", {67, 1}}, {"SetGpio", {67, 0}}}));
    T001Rig t(305);
    ASSERT_EQ(t.cam->SoftTrigger(), 0);
    // The MT9T001 on board 305 asks the FPGA.
    EXPECT_EQ(t.dev->Calls(), std::vector<DeviceCall>({{"FpgaSoftTrigger", {}}}));
}

TEST(Mt9Misc, BlackLevelUnInitAndSpeedOfTheMt9v024)
{
    M001Rig m(1);
    T001Rig t(1);
    V024Rig v(1);
    EXPECT_EQ(m.cam->SetBlackLevel(0x1F3), 0);
    EXPECT_EQ(t.cam->SetBlackLevel(0x1F3), 0);
    EXPECT_EQ(v.cam->SetBlackLevel(0x1F3), 0);
    // 0x1F3 is masked to its low byte: the MT9M001 and MT9V024 write 0xF3 to 0x4B.
    EXPECT_EQ(RegWrites(m.dev->Calls()), RegPairs({{0x4B, 0xF3}}));
    // The MT9T001 shifts the masked byte left by four and writes 0xF30 to 0x49. It still reports
    // 0xF3.
    EXPECT_EQ(RegWrites(t.dev->Calls()), RegPairs({{0x49, 0xF30}}));
    EXPECT_EQ(RegWrites(v.dev->Calls()), RegPairs({{0x4B, 0xF3}}));
    int level = 0;
    t.cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 0xF3);
    v.dev->ClearLog();
    EXPECT_EQ(v.cam->UnInit(), 0);
    // UnInit of the MT9V024 writes the same 0x190 to 0x07 as StopSensor does.
    EXPECT_EQ(RegWrites(v.dev->Calls()), RegPairs({{0x07, 0x190}}));

    // The MT9V024 ignores the speed: its pixel clock is the board's.
    V024Rig rig(1);
    ASSERT_EQ(rig.Init({752, 480}), 0);
    const double line = rig.LineNs();
    // 752 columns plus the horizontal blanking of 94 that board 1 gets in
    // ClockBlankingAndDataModePerBoard.
    EXPECT_DOUBLE_EQ(line, (752 + 94) * kNs48);
    EXPECT_EQ(rig.cam->SetFrameSpeed(7), 0);
    EXPECT_DOUBLE_EQ(rig.LineNs(), line);
    V024Rig slow(108);
    ASSERT_EQ(slow.Init({752, 480}), 0);
    // Board 108 gives a horizontal blanking of 330 and a 24 MHz clock.
    EXPECT_DOUBLE_EQ(slow.LineNs(), (752 + 330) * kNs24);
}

TEST(Mt9v024BringUp, InitTableAndWindow)
{
    V024Rig rig(0, SENSOR_MT9V024M);
    ASSERT_EQ(rig.Init({640, 480, 10, 20, 0, 640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
    const auto tables = Tables(rig.dev->Calls());
    // Locates the init table that begins with 0x0C = 3.
    const RegPairs init = nbxtest::FindTable(tables, {0x0C, 3}, 151);
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init[1], RegPair(0xFFFF, 10));
    EXPECT_EQ(init[69], RegPair(0x80, 0x4F4));
    EXPECT_EQ(init[93], RegPair(0x98, 0x4F4));
    // The init table ends by writing 0 back to 0x0C.
    EXPECT_EQ(init.back(), RegPair(0x0C, 0));
    EXPECT_EQ(nbxtest::FindTable(tables, {0x01, 25}, 2), RegPairs({{0x01, 25}, {0x02, 11}}));
    const RegPairs regs = RegWrites(rig.dev->Calls());
    // Board 0 without decimation 1 sets the row-noise bit.
    EXPECT_NE(std::find(regs.begin(), regs.end(), RegPair(0x72, 0x10)), regs.end());
    // Unlike the MT9M001, the MT9V024 writes the height and width to 0x03 and 0x04 as they are,
    // not minus one.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0D, 0}, 5),
              RegPairs({{0x0D, 0}, {0x03, 480}, {0x04, 640}, {0x05, 330}, {0x06, 55}}));
    // Exposure 400 in 0x0B, followed by gain code 16, which is the code for 1000 in the gain
    // table.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0B, 400}, 2), RegPairs({{0x0B, 400}, {0x35, 16}}));
    // Init ends with 0x188 in 0x07, the same value that trigger mode 0 writes.
    EXPECT_EQ(regs.back(), RegPair(0x07, 0x188));
}

// ---------------------------------------------------------------------------
// Probe, capability

TEST(Mt9Probe, ChipIdentifiers)
{
    struct Row {
        SensorTypeE type;
        uint16_t id;
        bool found;
    };
    // The MT9M001 and MT9M001B each reject the other's identifier, and SENSOR_MT9V024M rejects
    // 0x1621.
    const Row rows[] = {
        {SENSOR_MT9M001, 0x8431, true},  {SENSOR_MT9M001, 0x8421, false}, {SENSOR_MT9M001B, 0x8421, true},
        {SENSOR_MT9M001B, 0x8431, false}, {SENSOR_MT9T001, 0x1621, true}, {SENSOR_MT9V024C, 0x1324, true},
        {SENSOR_MT9V024M, 0x1621, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " " << row.id);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = 1;
        // The identifier is planted at register 0x00 on the bus the driver type uses.
        dev.SensorRegs(row.type == SENSOR_MT9V024C || row.type == SENSOR_MT9V024M ? 0xB8 : 0xBA)[0x00] = row.id;
        std::unique_ptr<SensorInf> s(CreateSensor(row.type, &dev));
        // CreateSensor returns null whenever the identifier does not match the requested type.
        EXPECT_EQ(s != nullptr, row.found);
    }
}

TEST(Mt9Capability, PerTypeAndBoard)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        uint32_t defaultRes;
        uint64_t mask;
        int wbR, wbB;
        std::vector<uint32_t> media;
    };
    // Only the SENSOR_MT9V024C row on board 0 has unequal white-balance gains, 175 and 202. Every
    // other row uses the same value for R and B.
    const Row rows[] = {
        {SENSOR_MT9M001, 0, 1, 9, 0x333F, 128, 128, {CAMERA_MEDIA_TYPE_MONO8}},
        {SENSOR_MT9M001B, 1, 0, 9, 0x333F, 128, 128, {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}},
        {SENSOR_MT9T001, 1, 0, 7, 0x27FF, 161, 161, {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}},
        {SENSOR_MT9V024C, 0, 0, 12, 0x1103, 175, 202, {CAMERA_MEDIA_TYPE_BAYGR8}},
        {SENSOR_MT9V024M, 1, 1, 12, 0x1103, 128, 128, {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const SensorCapability cap = nbxtest::CapabilityOf(row.type, row.fpga);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.uDefaultResolution, row.defaultRes);
        EXPECT_EQ(cap.uResolutionMask, row.mask);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
    }
    // Type 12 has no info record of its own.
    nbxtest::FakeDevice dev("SN");
    // Built without Init or a rig. GetSensorInfo must still succeed and leave uType at 0 and
    // szModel empty.
    CMT9M001 b(SENSOR_MT9M001B, &dev);
    SensorInfo info{};
    ASSERT_EQ(b.GetSensorInfo(&info), 0);
    EXPECT_EQ(info.uType, 0u);
    EXPECT_STREQ(info.szModel, "");
}

// ---------------------------------------------------------------------------
// Faults

TEST(Mt9Faults, InitializeStopsAtTheFailingCall)
{
    std::function<std::unique_ptr<M001Rig>()> m = [] { return std::make_unique<M001Rig>(201); };
    // The last argument picks the calls whose failure the driver is not expected to stop on. Table
    // waits are passed for every driver.
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(
        m, [](M001Rig& r) { return r.Init({640, 480, 0, 0, 1, 1280, 960}, 2, CAMERA_MEDIA_TYPE_MONO8); }, nbxtest::IsTableWait);
    std::function<std::unique_ptr<M001Rig>()> m0 = [] { return std::make_unique<M001Rig>(0); };
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(
        m0, [](M001Rig& r) { return r.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8); }, nbxtest::IsTableWait);

    // The MT9T001's speed writes the divider and blanking without looking.
    int blanking = 0;
    // Ignores table waits, every divider write, and the first two writes to 0x05 or 0x06. The
    // counter lives outside the lambda, so it counts across every call the predicate is asked
    // about.
    auto t001Ignored = [&blanking](const DeviceCall& c) {
        if (nbxtest::IsTableWait(c)) {
            return true;
        }
        if (c.op == "WriteSensorReg" && c.args[0] == 0x0A) {
            return true;
        }
        if (c.op == "WriteSensorReg" && (c.args[0] == 0x05 || c.args[0] == 0x06)) {
            return ++blanking <= 2;
        }
        return false;
    };
    std::function<std::unique_ptr<T001Rig>()> t = [] { return std::make_unique<T001Rig>(201); };
    nbxtest::ExpectStopsAtEachFailure<T001Rig>(t, [](T001Rig& r) { return r.Init({640, 480}); }, t001Ignored);

    std::function<std::unique_ptr<V024Rig>()> v = [] { return std::make_unique<V024Rig>(1); };
    nbxtest::ExpectStopsAtEachFailure<V024Rig>(v, [](V024Rig& r) { return r.Init({752, 480}); }, nbxtest::IsTableWait);
    std::function<std::unique_ptr<V024Rig>()> v0 = [] { return std::make_unique<V024Rig>(0); };
    nbxtest::ExpectStopsAtEachFailure<V024Rig>(v0, [](V024Rig& r) { return r.Init({752, 480}); }, nbxtest::IsTableWait);

    // A failing frame speed inside the MT9T001's Initialize becomes -4.
    T001Rig bad(201);
    // Speed 3 makes the MT9T001's Init return CAMERA_STATUS_UNSUPPORTED.
    EXPECT_EQ(bad.Init({640, 480}, 3), CAMERA_STATUS_UNSUPPORTED);
}

TEST(Mt9Faults, OperationsStopAtTheFailingCall)
{
    // Each factory runs Init and clears the log, so only the operation under test is replayed and
    // failed call by call.
    std::function<std::unique_ptr<M001Rig>()> m = [] {
        auto rig = std::make_unique<M001Rig>(0);
        rig->Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8);
        rig->dev->ClearLog();
        return rig;
    };
    // On board 0 the speed change writes blanking registers, as BlankingOnBoardZeroClockElsewhere
    // shows, so there are calls to fail.
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(m, [](M001Rig& r) { return r.cam->SetFrameSpeed(0); });
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(m, [](M001Rig& r) { return r.cam->SetGain(9000); });
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(m, [](M001Rig& r) { return r.cam->SetExposure(2000.0); });
    nbxtest::ExpectStopsAtEachFailure<M001Rig>(m, [](M001Rig& r) { return r.cam->ResetSensor(); });

    std::function<std::unique_ptr<T001Rig>()> t = [] {
        auto rig = std::make_unique<T001Rig>(201);
        rig->Init({640, 480});
        rig->dev->ClearLog();
        return rig;
    };
    nbxtest::ExpectStopsAtEachFailure<T001Rig>(t, [](T001Rig& r) { return r.cam->SetExposureLines(500); });
    nbxtest::ExpectStopsAtEachFailure<T001Rig>(t, [](T001Rig& r) { return r.cam->SetTriggerMode(1); });
    // The divider write is not looked at; the blanking table is.
    nbxtest::ExpectStopsAtEachFailure<T001Rig>(
        t, [](T001Rig& r) { return r.cam->SetFramePeriod(200000); },
        [](const DeviceCall& c) { return c.op == "WriteSensorReg" && c.args[0] == 0x0A; });

    std::function<std::unique_ptr<V024Rig>()> v = [] {
        auto rig = std::make_unique<V024Rig>(305);
        rig->Init({752, 480});
        rig->dev->ClearLog();
        return rig;
    };
    nbxtest::ExpectStopsAtEachFailure<V024Rig>(v, [](V024Rig& r) { return r.cam->SetTriggerMode(2); });
    nbxtest::ExpectStopsAtEachFailure<V024Rig>(v, [](V024Rig& r) { return r.cam->ResetSensor(); });
    nbxtest::ExpectStopsAtEachFailure<V024Rig>(v, [](V024Rig& r) {
        // Preset puts the MT9V024 identifier in 0x00, so Probe would pass if no call failed.
        r.Preset({{0x00, 0x1324}});
        return r.cam->Probe();
    });
}

}  // namespace
