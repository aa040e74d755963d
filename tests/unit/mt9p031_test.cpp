// MT9P031 and MT9J003 drivers through the recording fake device: line time
// from the window, the shutter-delay term, gain codes, the MT9J003's two
// sensors side by side, resets, triggers, probes and fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "MT9J003.h"
#include "MT9P031.h"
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

// Runs the MT9P031 and MT9J003 drivers against the recording fake device in nbxtest::SensorRig and
// checks the calls they log and the values they report back. Rig adds LineNs, which turns the
// rig's line time into nanoseconds so expected values can be built as clock counts times a pixel
// period. P031Rig and J003Rig fix the default sensor type and the bus address each driver is built
// with. Tests build a fresh rig, usually Init it, and call ClearLog before an operation so that
// Calls, RegWrites and Tables see only that operation's traffic. FailAt makes a chosen counted
// call return an error, and ExpectStopsAtEachFailure takes a rig factory, an operation and an
// optional filter of calls to skip.
template <class Driver>
struct Rig : nbxtest::SensorRig<Driver> {
    Rig(int fpga, SensorTypeE type, uint8_t bus) : nbxtest::SensorRig<Driver>(fpga, type, bus) {}
    // LineUs is in microseconds. Scaling by 1000 lets rows compare against clocks times a period
    // in ns: 2 x 1597 x (1e9 / 96e6) = 33270.8 ns.
    double LineNs() { return this->LineUs() * 1000; }
};
struct P031Rig : Rig<CMT9P031> {
    // Bus address 0x90 is the first argument of every SetSensorBus call the MT9P031 expectations
    // below contain.
    P031Rig(int fpga, SensorTypeE type = SENSOR_MT9P031C) : Rig(fpga, type, 0x90) {}
};
struct J003Rig : Rig<CMT9J003> {
    // Bus address 0x20 reappears as SetSensorBus {0x20, 0x22} at the end of each MT9J003 reset.
    J003Rig(int fpga, SensorTypeE type = SENSOR_MT9J003C) : Rig(fpga, type, 0x20) {}
};

// ---------------------------------------------------------------------------
// MT9P031

TEST(Mt9p031Timing, LineTimeFromWindowDecimationAndPad)
{
    // One board per row: the speed given to Init, the window, the pixel clock in Hz, the expected
    // clocks per line, and the two values expected in registers 0x11 and 0x12 after 0x10 = 0x51.
    struct Row {
        int fpga;
        int speed;
        InitWindow window;
        double pixelHz;
        uint32_t clocks;
        int64_t pll[2];
    };
    // The last two rows use the same width rule: 640 wide gives ceil(640 / 2) + 300 + 1 = 621
    // clocks. Only the pixel clock and the PLL values change from board to board.
    const Row rows[] = {
        // 2592 wide, no decimation, 96 MHz: ceil(2592 / 2) + 300 + 1 = 1597 clocks.
        {201, 2, {2592, 1944}, 96000000, 1597, {0x1801, 2}},
        // 1001 wide with decimation 1: q = ceil(1001 / 4) = 251; the row time
        // 346 x 2 + 140 = 832 is longer.
        {1, 1, {500, 400, 0, 0, 1, 1001, 800}, 24000000, 832, {0x1401, 9}},
        {108, 0, {640, 480}, 15000000, 621, {0x1401, 15}},
        {100, 0, {2592, 1944}, 24000000, 1597, {0x1801, 11}},
    };
    for (const Row& row : rows) {
        // The trace carries board and speed, so a failing row can be told apart.
        SCOPED_TRACE(testing::Message() << row.fpga << " speed " << row.speed);
        P031Rig rig(row.fpga);
        ASSERT_EQ(rig.Init(row.window, row.speed), 0);
        // The line time is twice the clock count times the pixel period. For the first row, 2 x
        // 1597 x 10.4167 ns is about 33.27 us.
        EXPECT_DOUBLE_EQ(rig.LineNs(), 2 * (1e9 / row.pixelHz) * row.clocks);
        // FindTable locates the table that starts with 0x10 = 0x51 and takes three pairs, so the
        // PLL writes are checked in order.
        const RegPairs pll = nbxtest::FindTable(Tables(rig.dev->Calls()), {0x10, 0x51}, 3);
        EXPECT_EQ(pll, RegPairs({{0x10, 0x51}, {0x11, row.pll[0]}, {0x12, row.pll[1]}}));
        double frameUs = 0;
        rig.cam->GetFramePeriod(&frameUs);
        // Boards 100 and 108 add ten blank lines and the others two. A 1944-row window on board
        // 201 therefore gives a 1946-line frame.
        const int vblank = row.fpga == 100 || row.fpga == 108 ? 10 : 2;
        EXPECT_DOUBLE_EQ(frameUs, (row.window.outH + vblank) * rig.LineNs() / 1000);
    }
    P031Rig rig(201);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    rig.dev->ClearLog();
    // Speed 3 is out of range and is refused before any device call; the log, cleared just before,
    // stays empty.
    EXPECT_EQ(rig.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(rig.dev->Calls().empty());
}

TEST(Mt9p031BringUp, SequenceOnBoard201)
{
    // Skeleton gives the call sequence the expected list is matched against, while Tables returns
    // the register tables, which are checked separately below.
    P031Rig rig(201, SENSOR_MT9P031M);
    ASSERT_EQ(rig.Init({1280, 960, 100, 50}, 2, CAMERA_MEDIA_TYPE_MONO12), 0);
    // Board 201 resets through FPGA register 15: read, write 0, sleep, write 0x10000, sleep. It
    // then sets the bus, the sensor clock and data mode 0x6C, and finishes with window, buffer and
    // pixel format calls at the 1280 x 960 output.
    const std::vector<DeviceCall> expected = {
        {"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}}, {"WriteFpgaReg", {15, 0x10000}},
        {"Sleep", {10}}, {"SetSensorBus", {0x90, 0x21}}, {"Sleep", {20}},
        {"SetSensorClock", {18, 1, 2, 2, 27, 12, 27, 27}}, {"Sleep", {10}}, {"SetFpgaDataMode", {0x6C}},
        {"SetTriggerConfig", {0, 0, 1, 0}}, {"Sleep", {10}}, {"Sleep", {10}}, {"Sleep", {10}}, {"Sleep", {10}},
        {"SetFpgaWindow", {0, 0, 1280, 960, 1280, 960, 16}}, {"SetFpgaBuffer", {0, 0x7E00000, 0x300000, 0}},
        {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_MONO12}}, {"Sleep", {10}}};
    // On failure the whole skeleton is printed, so the sequence can be compared by eye.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
    const auto tables = Tables(rig.dev->Calls());
    EXPECT_EQ(tables.at(0), RegPairs({{0x07, 0x1F80}, {0x0D, 1}}));
    // Across the first two tables, 0x0D is set to 1 and then cleared, and 0x07 moves from 0x1F80
    // to 0x1F83.
    EXPECT_EQ(tables.at(1), RegPairs({{0x0D, 0}, {0xFFFF, 100}, {0x07, 0x1F83}}));
    // 0x01 and 0x02 take the start row and column, and 0x03 and 0x04 take the height and width
    // less one (959, 1279). 0x05 = 300 and 0x06 = 2 match the 300 in the line formula and the two
    // blank lines of board 201.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x01, 102}, 8),
              RegPairs({{0x01, 102}, {0x02, 112}, {0x22, 0}, {0x23, 0}, {0x03, 959}, {0x04, 1279}, {0x05, 300},
                        {0x06, 2}}));
    // The analog table is found by its first pair, within 30 pairs, and it must end by writing
    // 0x0B = 1.
    const RegPairs analog = nbxtest::FindTable(tables, {0x29, 0x481}, 30);
    ASSERT_FALSE(analog.empty());
    EXPECT_EQ(analog.back(), RegPair(0x0B, 1));
    // The table opening with 0x0C = 0 ends on the gain register 0x35 at code 8, which Gain reports
    // as 1000.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0C, 0}, 11).back(), RegPair(0x35, 8));
    // Exposure of 100 lines without the shutter term, gain 1000 from code 8.
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 100 * rig.LineNs() / 1000);
    EXPECT_EQ(rig.Gain(), 1000);

    // Boards without a clock of their own drive the trigger line instead.
    P031Rig other(108);
    ASSERT_EQ(other.Init({640, 480}), 0);
    // std::search looks for the tail as one contiguous run anywhere in the skeleton. GPIO 67 gets
    // direction 0 and level 0, and the data mode is 0x4C instead of board 201's 0x6C.
    const auto skeleton = nbxtest::Skeleton(other.dev->Calls());
    const std::vector<DeviceCall> tail = {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}, {"Sleep", {10}},
                                          {"SetFpgaDataMode", {0x4C}}, {"SetTriggerConfig", {0, 0, 1, 0}}};
    EXPECT_NE(std::search(skeleton.begin(), skeleton.end(), tail.begin(), tail.end()), skeleton.end())
        << ToString(skeleton);
}

TEST(Mt9p031Exposure, ShutterDelayTerm)
{
    P031Rig rig(201);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    // clock is the 96 MHz pixel period, about 10.42 ns; the shutter term takes 426 of these off
    // each exposure.
    const double line = rig.LineNs();
    const double clock = 1e9 / 96000000;
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(line * 0.4 / 1000), 0);  // under half a line
    // Less than half a line still becomes one line. The count is split with its high 16 bits in
    // 0x08 and its low 16 bits in 0x09.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x08, 0}, {0x09, 1}}));
    // The reported exposure is the whole line count minus 426 clocks, here one line less 426 x
    // 10.42 ns.
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), (line - 426 * clock) / 1000);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(70000), 0);
    // 70000 does not fit in 16 bits: 70000 = 1 x 65536 + 4464, so 0x08 = 1 and 0x09 = 4464.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x08, 1}, {0x09, 70000 - 65536}}));
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), (70000 * line - 426 * clock) / 1000);
}

TEST(Mt9p031Gain, SharesTheMt9m001CodeAndBlackLevel)
{
    struct Row {
        uint32_t request;
        int64_t code;
        int stored;
    };
    // 4249 stays on code 33 and reads back 4125, while 4250 moves to code 81 and reads back
    // exactly 4250. 9500 uses code 0x160 and reads back 9000.
    const Row rows[] = {{4249, 33, 4125}, {4250, 81, 4250}, {9500, 0x160, 9000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        P031Rig rig(201);
        // Without Init, SetGain writes only register 0x35.
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x35, row.code}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
    P031Rig rig(201);
    // The first counted call fails, yet SetBlackLevel still returns 0.
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->SetBlackLevel(0x1AB), 0);
    int level = 0;
    rig.cam->GetBlackLevel(&level);
    // Only the low eight bits of 0x1AB are kept, so the level reads back as 0xAB.
    EXPECT_EQ(level, 0xAB);
}

TEST(Mt9p031Reset, WiringPerBoard)
{
    // The plain pulse on GPIO 23: direction 0, low, sleep 10, high, sleep 10.
    const std::vector<DeviceCall> gpio23 = {
        {"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"Sleep", {10}}, {"SetGpio", {23, 1}}, {"Sleep", {10}}};
    std::vector<DeviceCall> on305 = gpio23;
    // Board 305 adds GPIO 65 at level 1 after the pulse.
    on305.insert(on305.end(), {{"SetGpioDir", {65, 0}}, {"SetGpio", {65, 1}}});
    // Board 301 pulses GPIOs 23 and 71 together, sharing each sleep, then sets GPIO 65 to 1.
    const std::vector<DeviceCall> on301 = {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}},
                                           {"SetGpio", {71, 0}},    {"Sleep", {10}},       {"SetGpio", {23, 1}},
                                           {"SetGpio", {71, 1}},    {"Sleep", {10}},       {"SetGpioDir", {65, 0}},
                                           {"SetGpio", {65, 1}}};
    // Board 0 uses GPIOs 66 and 65, with one sleep of 100 between setting 66 low and raising it.
    const std::vector<DeviceCall> board0 = {{"SetGpioDir", {66, 0}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {66, 0}},
                                            {"SetGpio", {65, 1}},    {"Sleep", {100}},        {"SetGpio", {66, 1}}};
    struct Row {
        int fpga;
        std::vector<DeviceCall> p031, j003;
    };
    // The MT9J003 puts GPIO 65 at 0 where the MT9P031 puts it at 1, and on board 0 it also adds a
    // closing sleep of 20.
    std::vector<DeviceCall> j301 = on301;
    j301.back() = {"SetGpio", {65, 0}};
    std::vector<DeviceCall> j0 = board0;
    j0[3] = {"SetGpio", {65, 0}};
    j0.push_back({"Sleep", {20}});
    // Board 7 pulses GPIO 23 for the MT9J003 only. Board 108 has no GPIO calls for either driver.
    const Row rows[] = {{305, on305, j301}, {301, on301, j301}, {0, board0, j0}, {7, {}, gpio23}, {108, {}, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        P031Rig p(row.fpga);
        J003Rig j(row.fpga);
        ASSERT_EQ(p.cam->ResetSensor(), 0);
        ASSERT_EQ(j.cam->ResetSensor(), 0);
        std::vector<DeviceCall> pExpected = row.p031;
        // Every MT9P031 reset ends with the bus set-up and a sleep of 20, and every MT9J003 reset
        // ends with the bus set-up alone, even on boards with no GPIO work.
        pExpected.insert(pExpected.end(), {{"SetSensorBus", {0x90, 0x21}}, {"Sleep", {20}}});
        std::vector<DeviceCall> jExpected = row.j003;
        jExpected.push_back({"SetSensorBus", {0x20, 0x22}});
        EXPECT_EQ(p.dev->Calls(), pExpected) << ToString(p.dev->Calls());
        EXPECT_EQ(j.dev->Calls(), jExpected) << ToString(j.dev->Calls());
    }
}

TEST(Mt9p031Trigger, ModesStartStopAndSoftTrigger)
{
    P031Rig rig(201);
    // With the fake's trigger signal set, mode 2 first reads the trigger configuration back and
    // only then writes it and the timing.
    rig.dev->triggerSignal = 1;
    ASSERT_EQ(rig.cam->SetTriggerMode(2), 0);
    // Mode 2 ends by writing 0x1E = 0x4312 and sleeping 300. Mode 0, below, writes 0x1E = 0x4012
    // and then 0x0B = 1.
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"GetTriggerConfig", {}},
                                                         {"SetTriggerConfig", {0x108, 1, 1, 1}},
                                                         {"SetTriggerTiming", {100, 50000}},
                                                         {"WriteSensorReg", {0x1E, 0x4312}},
                                                         {"Sleep", {300}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetTriggerMode(0), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x1E, 0x4012}, {0x0B, 1}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Start sets data mode 0xCC and 0x07 = 0x1F82. Stop writes 0x07 = 0x1F80, sets data mode 0x14C
    // and turns capture off.
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0xCC}},
                                                         {"WriteSensorReg", {0x07, 0x1F82}},
                                                         {"WriteSensorReg", {0x07, 0x1F80}},
                                                         {"SetFpgaDataMode", {0x14C}},
                                                         {"SetFpgaCaptureEnable", {0}}}));
    P031Rig other(108);
    ASSERT_EQ(other.cam->SoftTrigger(), 0);
    // On board 108 SoftTrigger pulses 0x0B: it writes 4, sleeps 1, then writes 0.
    EXPECT_EQ(other.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x0B, 4}},
                                                           {"Sleep", {1}},
                                                           {"WriteSensorReg", {0x0B, 0}}}));
    other.dev->ClearLog();
    // On board 108 mode 1 makes no FPGA trigger calls; only the sensor register write and the
    // sleep remain.
    ASSERT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(other.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x1E, 0x4312}}, {"Sleep", {300}}}));
}

TEST(Mt9p031Probe, FailingResetStillReads)
{
    P031Rig rig(201);
    // The reset fails before the bus set-up: the read goes to the bus as it was.
    rig.dev->SensorRegs(0)[0x00] = 0x1801;
    rig.dev->FailAt(1, -13);
    // Id 0x1801 is accepted despite the failed reset, and the last counted call is the read of
    // register 0.
    EXPECT_EQ(rig.cam->Probe(), 0);
    EXPECT_EQ(rig.dev->CountedCalls().back(), DeviceCall({"ReadSensorReg", {0}}));
    P031Rig other(201);
    // Id 0x1802 is not accepted and gives CAMERA_STATUS_NO_HANDLE.
    other.Preset({{0x00, 0x1802}});
    EXPECT_EQ(other.cam->Probe(), CAMERA_STATUS_NO_HANDLE);
    P031Rig failing(108);
    failing.dev->FailAt(2, -13);  // the read
    // The failing read's error comes straight back from Probe.
    EXPECT_EQ(failing.cam->Probe(), -13);
}

// ---------------------------------------------------------------------------
// MT9J003

TEST(Mt9j003BringUp, BlankingFollowsTheOutputWidth)
{
    // One board per row: output width, horizontal blanking, the line length expected in 0x0342,
    // the pixel clock in Hz, and the SetSensorClock arguments, which are empty where no clock call
    // is expected.
    struct Row {
        int fpga;
        int width;
        int64_t hblank, lineLength;
        double pixelHz;
        std::vector<int64_t> clock;
    };
    // On each row the line length is width + hblank + 100; for example 3664 + 3964 + 100 = 7728.
    const Row rows[] = {
        {1, 3664, 3964, 7728, 48000000, {26, 1, 2, 2, 13, 26, 13, 8}},
        {100, 1280, 1300, 2680, 80000000, {25, 1, 2, 2, 13, 65, 14, 8}},
        {201, 640, 660, 1400, 80000000, {10, 1, 1, 1, 36, 6, 36, 36}},
        {108, 640, 940, 1680, 36000000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        J003Rig rig(row.fpga);
        ASSERT_EQ(rig.Init({row.width, 480}, 2), 0);
        // The set-up table opens with 0x3ECC = 0xFE4 and runs 27 pairs. Pairs 23 to 25 hold line
        // length, frame length and output width.
        const RegPairs setup = nbxtest::FindTable(Tables(rig.dev->Calls()), {0x3ECC, 0xFE4}, 27);
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup[23], RegPair(0x0342, row.lineLength));
        // Boards 100 and 201 use 180 blank lines and the others 250, so 0x0340 is 660 or 730 for
        // 480 rows.
        const int vblank = row.fpga == 100 || row.fpga == 201 ? 180 : 250;
        EXPECT_EQ(setup[24], RegPair(0x0340, 480 + vblank));
        EXPECT_EQ(setup[25], RegPair(0x034C, row.width));
        // Speed 2 on one sensor: factor 1, half the line length in clocks.
        EXPECT_DOUBLE_EQ(rig.LineNs(), (row.lineLength >> 1) * (1e9 / row.pixelHz));
        // Board 108 makes no SetSensorClock call; the other boards make exactly one.
        const auto clocks = rig.Named("SetSensorClock");
        if (row.clock.empty()) {
            EXPECT_TRUE(clocks.empty());
        } else {
            ASSERT_EQ(clocks.size(), 1u);
            EXPECT_EQ(clocks[0].args, row.clock);
        }
        // The first exposure is the output width in lines.
        EXPECT_EQ(rig.Reg(0x0202), static_cast<uint32_t>(row.width));
        EXPECT_DOUBLE_EQ(rig.ExposureUs(), row.width * rig.LineNs() / 1000);
        // The starting gain code 0x1060 reads back as 1000.
        EXPECT_EQ(rig.Reg(0x305E), 0x1060u);
        EXPECT_EQ(rig.Gain(), 1000);
    }
}

TEST(Mt9j003BringUp, TwoSensorsOnBoard7)
{
    J003Rig rig(7);
    // The last argument of Init is the sensor mask. From 0xF only the two lowest bits remain, so
    // uSensorMask is 3.
    ASSERT_EQ(rig.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0xF), 0);
    EXPECT_EQ(rig.param.uSensorMask, 3u);
    // The mask is written to FPGA register 40. The FPGA window is 2560 wide, twice the 1280 output
    // of each sensor.
    EXPECT_EQ(rig.Named("WriteFpgaReg"), std::vector<DeviceCall>({{"WriteFpgaReg", {40, 3}}}));
    EXPECT_EQ(rig.Named("SetFpgaWindow"),
              std::vector<DeviceCall>({{"SetFpgaWindow", {0, 0, 2560, 960, 1280, 960, 8}}}));
    stImageInfo info{};
    ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
    EXPECT_EQ(info.iWidth, 2560);
    // Image info reports the doubled width, and 2560 x 960 bytes at one byte per pixel.
    EXPECT_EQ(info.uBytes, 2560u * 960);
    // Speed 2 keeps the slower read-out with two sensors.
    EXPECT_EQ(rig.Reg(0x3016), 0x0222u);
    // With two sensors the line time doubles: (1280 + 1580 + 100) >> 1 = 1480 clocks at 48 MHz,
    // times 2.
    EXPECT_DOUBLE_EQ(rig.LineNs(), ((1280 + 1580 + 100) >> 1) * (1e9 / 48000000) * 2);

    J003Rig one(7);
    ASSERT_EQ(one.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0x2), 0);
    // Mask 0x2 selects one sensor, so 0x3016 becomes 0x0121 and the reported width stays 1280.
    EXPECT_EQ(one.Reg(0x3016), 0x0121u);
    one.cam->GetImageInfo(&info);
    EXPECT_EQ(info.iWidth, 1280);

    // Neither of the two lowest bits: -6 after reset, clock and trigger set-up.
    J003Rig none(7);
    EXPECT_EQ(none.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0xC), CAMERA_STATUS_BAD_ARGUMENT);
    // The trigger set-up is the last counted call before the refusal.
    EXPECT_EQ(none.dev->CountedCalls().back(), DeviceCall({"SetTriggerConfig", {0, 0, 1, 0}}));
}

TEST(Mt9j003Window, OddIncrementsByDecimation)
{
    struct Row {
        uint32_t decimation;
        int64_t k;
    };
    // Decimation 0 and 2 give increment 1, 1 gives 3, and 3 gives 7.
    for (const Row& row : {Row{0, 1}, Row{1, 3}, Row{2, 1}, Row{3, 7}}) {
        SCOPED_TRACE(row.decimation);
        J003Rig rig(1);
        ASSERT_EQ(rig.Init({916, 687, 10, 20, row.decimation, 3664, 2748}), 0);
        const RegPairs setup = nbxtest::FindTable(Tables(rig.dev->Calls()), {0x3ECC, 0xFE4}, 27);
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup[17], RegPair(0x3002, 28));
        EXPECT_EQ(setup[18], RegPair(0x3004, 122));
        // Starts 28 and 122 stay fixed. Each end is start + size - k; for k = 3 the row end is 28
        // + 2748 - 3 = 2773.
        EXPECT_EQ(setup[19], RegPair(0x3006, 28 + 2748 - row.k));
        EXPECT_EQ(setup[20], RegPair(0x3008, 122 + 3664 - row.k));
        // 0x0382 and 0x0386 both carry the same odd increment.
        EXPECT_EQ(setup[21], RegPair(0x0382, row.k));
        EXPECT_EQ(setup[22], RegPair(0x0386, row.k));
    }
}

TEST(Mt9j003Gain, BandsAndTheFlatTopOfTheLowest)
{
    struct Row {
        uint32_t request;
        int64_t code;
        int stored;
    };
    // The lowest band tops out: 1500 and 1999 both use 0x107F and read back 1484, and 500 is
    // raised to 0x1060 (1000). From 2000 up to 16000 each doubling has its own code and reads back
    // exactly, and 3000 gives 0x1860.
    const Row rows[] = {{1000, 0x1060, 1000}, {1999, 0x107F, 1484}, {1500, 0x107F, 1484}, {500, 0x1060, 1000},
                        {2000, 0x1840, 2000}, {4000, 0x1C40, 4000}, {8000, 0x1CC0, 8000}, {16000, 0x1DC0, 16000},
                        {3000, 0x1860, 3000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        J003Rig rig(1);
        // Without Init, SetGain writes only 0x305E.
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x305E, row.code}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
}

TEST(Mt9j003Speed, PllTablesAndFactor)
{
    J003Rig rig(305);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    rig.dev->ClearLog();
    // Speed 0 on board 305 writes the PLL registers 0x300 to 0x30A, with 0x300 and 0x302 written
    // twice, then read-out register 0x3016 = 0x222.
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()),
              RegPairs({{0x300, 4}, {0x302, 2}, {0x300, 4}, {0x302, 2}, {0x304, 2}, {0x306, 0x48}, {0x308, 8},
                        {0x30A, 2}, {0x3016, 0x222}}));
    // 640 + 940 + 100 = 1680, halved to 840 clocks at 48 MHz, then doubled by this speed's factor
    // of 2.
    EXPECT_DOUBLE_EQ(rig.LineNs(), ((640 + 940 + 100) >> 1) * (1e9 / 48000000) * 2);
    rig.dev->ClearLog();
    EXPECT_EQ(rig.cam->SetFrameSpeed(5), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(rig.dev->CountedCalls().size(), 8u);  // the clock tables are written first
    // After the refused speed 5, GetFrameSpeed still reports the earlier speed 0.
    int speed = -1;
    rig.cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 0);
}

TEST(Mt9j003Trigger, ModesStartStopAndUnsupportedBoards)
{
    J003Rig rig(7);
    // On board 7 mode 1 writes the trigger configuration, timing 10 and 50000, and 0x315E = 0.
    ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"GetTriggerConfig", {}},
                                                         {"SetTriggerConfig", {0x108, 6, 1, 1}},
                                                         {"SetTriggerTiming", {10, 50000}},
                                                         {"WriteSensorReg", {0x315E, 0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Start sets data mode 0x9C and 0x301A = 0x10DE. Stop writes 0x301A = 0x90D8, sleeps 100, sets
    // data mode 0x11C and turns capture off.
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0x9C}},
                                                         {"WriteSensorReg", {0x301A, 0x10DE}},
                                                         {"WriteSensorReg", {0x301A, 0x90D8}},
                                                         {"Sleep", {100}},
                                                         {"SetFpgaDataMode", {0x11C}},
                                                         {"SetFpgaCaptureEnable", {0}}}));
    J003Rig other(108);
    // Board 108 refuses modes 1 and 2 and SoftTrigger without any device call, but accepts mode 0,
    // which writes 0x315E = 0.
    EXPECT_EQ(other.cam->SetTriggerMode(1), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetTriggerMode(2), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_TRUE(other.dev->Calls().empty());
    EXPECT_EQ(other.cam->SetTriggerMode(0), 0);
    EXPECT_EQ(RegWrites(other.dev->Calls()), RegPairs({{0x315E, 0}}));
    // Start, stop and the sensor register of the trigger modes go on past failures.
    J003Rig failing(1);
    failing.dev->FailAt(1, -13);
    // With its first call failing, StartSensor still returns 0 and makes both of its counted
    // calls.
    EXPECT_EQ(failing.cam->StartSensor(), 0);
    EXPECT_EQ(failing.dev->CountedCalls().size(), 2u);
}

TEST(Mt9p031Capability, PerTypeAndBoard)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        uint32_t defaultRes;
        uint64_t mask;
        int wbR, wbB;
        size_t mediaCount;
    };
    // Colour types list one media type, BayGR8 first; mono types list two, Mono8 first. Mono
    // white-balance gains are 128 for both channels.
    const Row rows[] = {
        {SENSOR_MT9P031C, 0, 0, 11, 0x2FFF, 186, 200, 1},   {SENSOR_MT9P031M, 305, 1, 11, 0x2FFF, 128, 128, 2},
        {SENSOR_MT9J003C, 305, 0, 14, 0x647E, 224, 156, 1}, {SENSOR_MT9J003M, 7, 1, 14, 0x647E, 128, 128, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // CapabilityOf returns the capability for the given type on the given board.
        const SensorCapability cap = nbxtest::CapabilityOf(row.type, row.fpga);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.uDefaultResolution, row.defaultRes);
        EXPECT_EQ(cap.uResolutionMask, row.mask);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes.size(), row.mediaCount);
        EXPECT_EQ(cap.vecMediaTypes.front(), row.mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
    }
    J003Rig j(1);
    // Id 0x2C01 in register 0 is accepted by the MT9J003 probe.
    j.Preset({{0x0000, 0x2C01}});
    EXPECT_EQ(j.cam->Probe(), 0);
    j.dev->ClearLog();
    j.dev->FailAt(2, -13);  // the reset pulse's level
    // The failure returns -13, and Probe stops after two counted calls.
    EXPECT_EQ(j.cam->Probe(), -13);
    EXPECT_EQ(j.dev->CountedCalls().size(), 2u);
}

// ---------------------------------------------------------------------------
// Faults

TEST(Mt9p031Faults, InitializeAndOperationsStopAtTheFailingCall)
{
    // Init is checked on three boards, each with its own wiring; IsTableWait picks out the calls
    // that are skipped.
    for (int fpga : {201, 1, 108}) {
        SCOPED_TRACE(fpga);
        std::function<std::unique_ptr<P031Rig>()> fresh = [fpga] { return std::make_unique<P031Rig>(fpga); };
        nbxtest::ExpectStopsAtEachFailure<P031Rig>(fresh, [](P031Rig& r) { return r.Init({640, 480}); }, nbxtest::IsTableWait);
    }
    // ready builds a rig that is past Init with an empty log, so each operation's calls are
    // counted from the first.
    std::function<std::unique_ptr<P031Rig>()> ready = [] {
        auto rig = std::make_unique<P031Rig>(201);
        rig->Init({640, 480});
        rig->dev->ClearLog();
        return rig;
    };
    const std::function<int(P031Rig&)> ops[] = {
        [](P031Rig& r) { return r.cam->SetFrameSpeed(1); },   [](P031Rig& r) { return r.cam->SetExposure(5000); },
        [](P031Rig& r) { return r.cam->SetTriggerMode(0); },  [](P031Rig& r) { return r.cam->SetTriggerMode(1); },
        [](P031Rig& r) { return r.cam->StartSensor(); },      [](P031Rig& r) { return r.cam->ResetSensor(); },
    };
    for (const auto& op : ops) {
        nbxtest::ExpectStopsAtEachFailure<P031Rig>(ready, op);
    }
    // Stop does not look at the capture switch.
    nbxtest::ExpectStopsAtEachFailure<P031Rig>(
        ready, [](P031Rig& r) { return r.cam->StopSensor(); },
        [](const DeviceCall& c) { return c.op == "SetFpgaCaptureEnable"; });
}

// The MT9J003 looks only at its reset, clock, data mode, trigger set-up,
// channel mask, SetupImage and the first exposure table.
TEST(Mt9j003Faults, InitializeLooksAtItsOwnSteps)
{
    for (int fpga : {7, 201}) {
        SCOPED_TRACE(fpga);
        auto ignored = [](const DeviceCall& c) {
            // Wait entries and the mask write to FPGA register 40 are skipped.
            if (c.op == "Wait" || (c.op == "WriteFpgaReg" && c.args[0] == 40)) {
                return true;
            }
            if (c.op != "WriteSensorReg") {
                return false;
            }
            // The exposure table's registers are looked at; the rest of the
            // register traffic (set-up, clocks, speed, gain) is not.
            const int64_t reg = c.args[0];
            return !(reg == 0x3170 || reg == 0x3010 || reg == 0x3014 || reg == 0x3018 || reg == 0x0202 ||
                     reg == 0x30D4);
        };
        std::function<std::unique_ptr<J003Rig>()> fresh = [fpga] { return std::make_unique<J003Rig>(fpga); };
        nbxtest::ExpectStopsAtEachFailure<J003Rig>(
            fresh, [](J003Rig& r) { return r.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 3); }, ignored);
    }
    // The ready rig for operations uses board 1, initialised at 640 x 480 with the log cleared.
    std::function<std::unique_ptr<J003Rig>()> ready = [] {
        auto rig = std::make_unique<J003Rig>(1);
        rig->Init({640, 480});
        rig->dev->ClearLog();
        return rig;
    };
    nbxtest::ExpectStopsAtEachFailure<J003Rig>(ready, [](J003Rig& r) { return r.cam->SetGain(5000); });
    nbxtest::ExpectStopsAtEachFailure<J003Rig>(ready, [](J003Rig& r) { return r.cam->SetExposureLines(400); });
    // Every sensor write of mode 2 is skipped, so only its FPGA trigger calls have to stop at a
    // failure.
    nbxtest::ExpectStopsAtEachFailure<J003Rig>(
        ready, [](J003Rig& r) { return r.cam->SetTriggerMode(2); },
        [](const DeviceCall& c) { return c.op == "WriteSensorReg"; });
}

}  // namespace
