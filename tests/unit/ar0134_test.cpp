// AR0134 and AR0130 drivers through the recording fake device: bring-up per
// board, window arithmetic, stepped gain, exposure, frame speed, trigger
// modes, probe and fault handling.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "AR0130_C.h"
#include "AR0134.h"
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

// Both drivers get the same third argument 0x20, the value that appears first in each expected
// SetSensorBus call.
template <class Driver>
struct Rig : nbxtest::SensorRig<Driver> {
    Rig(int fpga, SensorTypeE type) : nbxtest::SensorRig<Driver>(fpga, type, 0x20) {}
};
using Ar0134Rig = Rig<CAR0134>;
using Ar0130Rig = Rig<CAR0130C>;

// Expected reset pulse on one pin: direction set with 0, low, 10 ms, high, then 10 ms more before
// the sensor bus is set up.
std::vector<DeviceCall> GpioPulse(int pin)
{
    return {{"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
}

// ---------------------------------------------------------------------------
// Bring-up

TEST(Ar0134BringUp, BoardOneWindowOfThousandBySevenHundred)
{
    // Board 1 with a colour AR0134 at 1000 x 700 and the rig's default speed and format, which the
    // checks below show to be speed 2 and 8-bit GR Bayer.
    Ar0134Rig rig(1, SENSOR_AR0134C);
    ASSERT_EQ(rig.Init({1000, 700}), 0);

    std::vector<DeviceCall> expected = GpioPulse(23);
    expected.insert(expected.end(), {{"SetSensorBus", {0x20, 0x22}},
                                     {"Sleep", {10}},
                                     {"SetSensorClock", {26, 1, 2, 2, 13, 13, 13, 11}},
                                     {"Sleep", {20}},
                                     {"SetFpgaDataMode", {0x0C}},
                                     {"SetTriggerConfig", {0, 0, 1, 0}},
                                     {"Sleep", {10}},
                                     {"SetFpgaWindow", {0, 0, 1000, 700, 1000, 700, 8}},
                                     {"SetFpgaBuffer", {0, 0x8000000, 0x100000, 0}},
                                     {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}}});
    // The call skeleton is compared here and the register tables separately below; on a mismatch
    // the message prints the actual skeleton.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));

    const auto tables = Tables(rig.dev->Calls());
    // The first table written is three pairs: two 0x301A writes around a 0xFFFF entry.
    const RegPairs standby = {{0x301A, 0x0001}, {0xFFFF, 10}, {0x301A, 0x00D8}};
    EXPECT_EQ(tables.at(0), standby);
    // The sequencer load is found by its first pair and must be 134 pairs long; only its second
    // and last pairs are pinned here.
    const RegPairs sequencer = nbxtest::FindTable(tables, {0x3088, 0x8000}, 134);
    ASSERT_FALSE(sequencer.empty());
    EXPECT_EQ(sequencer[1], RegPair(0x3086, 0x3227));
    EXPECT_EQ(sequencer.back(), RegPair(0x3086, 0x2C00));
    // 1000 + 10 clocks is below the floor of 1430; 700 + 10 + 12 lines.
    const RegPairs window = {{0x3058, 0x20}, {0x305A, 0x20}, {0x300C, 1430}, {0x300A, 722},
                             {0x3004, 0},    {0x3002, 2},    {0x3008, 999},  {0x3006, 701},
                             {0x30A2, 1},    {0x30A6, 1},    {0x3040, 0}};
    // Columns run 0 to 999 and rows 2 to 701, so each row start sits 2 above the window's top.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x3058, 0x20}, 11), window);
    // Speed 2 on board 1: PLL 4 x 36, divider 1, 54 MHz.
    const RegPairs speed = {{0x301A, 0xD8}, {0x31D0, 1}, {0x302C, 1},    {0x302A, 8},
                            {0x302E, 4},    {0x3030, 36}, {0x30B0, 0x80}, {0x301A, 0xD8}};
    EXPECT_EQ(nbxtest::FindTable(tables, {0x301A, 0xD8}, 8), speed);
    const RegPairs exposure = {{0x3012, 100}, {0x305E, 0x20}};
    // Bring-up ends with the default exposure of 100 lines and the base gain word, so this pair is
    // the last table.
    EXPECT_EQ(tables.back(), exposure);

    double lineUs = 0, expUs = 0;
    int gain = 0;
    rig.cam->GetLineTime(&lineUs);
    rig.cam->GetExposure(&expUs);
    rig.cam->GetGain(&gain);
    // Line time is line length over pixel clock: 1430 / 54 MHz is about 26.48 us.
    EXPECT_DOUBLE_EQ(lineUs, 1430 * 1e9 / 54000000 / 1000);
    EXPECT_DOUBLE_EQ(expUs, 100 * 1430 * (1e9 / 54000000) / 1000);
    EXPECT_EQ(gain, 1000);
    double frameUs = 0;
    rig.cam->GetFramePeriod(&frameUs);
    // The frame period is 722 such lines, about 19.1 ms.
    EXPECT_DOUBLE_EQ(frameUs, 722 * 1430 * (1e9 / 54000000) / 1000);
}

// Reset wiring, clock and the pause after it per board; the trigger line of
// boards without a clock.
TEST(Ar0134BringUp, ResetAndClockPerBoard)
{
    // reset is the call list expected before SetSensorBus; clock is empty for boards that get the
    // GPIO 67 set-up instead.
    struct Row {
        int fpga;
        std::vector<DeviceCall> reset;
        std::vector<DeviceCall> clock;  // up to the trigger configuration
    };
    const std::vector<DeviceCall> fpgaReg = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                                             {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    const std::vector<DeviceCall> pair = {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}},
                                          {"SetGpio", {71, 0}},    {"Sleep", {10}},       {"SetGpio", {23, 1}},
                                          {"SetGpio", {71, 1}},    {"Sleep", {10}}};
    std::vector<DeviceCall> pair65 = pair;
    pair65.insert(pair65.end(), {{"SetGpioDir", {65, 0}}, {"SetGpio", {65, 0}}});
    const std::vector<DeviceCall> board0 = {{"SetGpioDir", {66, 0}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {66, 0}},
                                            {"SetGpio", {65, 0}},    {"Sleep", {100}},        {"SetGpio", {66, 1}},
                                            {"Sleep", {10}}};
    // Board 301 pulses 23 and 71 together and then sets 65 low; board 203 pulses bit 16 of FPGA
    // register 15; board 0 pulses 66 with a 100 ms low phase; board 9 has neither reset nor clock.
    const Row rows[] = {
        {100, GpioPulse(28), {{"SetSensorClock", {24, 1, 2, 2, 13, 13, 13, 8}}, {"Sleep", {20}}}},
        {301, pair65, {{"SetSensorClock", {12, 1, 11, 8, 11, 23, 23, 23}}, {"Sleep", {20}}}},
        {203, fpgaReg, {{"SetSensorClock", {24, 1, 3, 3, 18, 16, 36, 36}}, {"Sleep", {10}}}},
        {0, board0, {}},
        {9, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Ar0134Rig rig(row.fpga, SENSOR_AR0134M);
        ASSERT_EQ(rig.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
        std::vector<DeviceCall> expected = row.reset;
        expected.push_back({"SetSensorBus", {0x20, 0x22}});
        expected.push_back({"Sleep", {10}});
        // Boards without a clock entry set GPIO 67 low where the others configure the clock, data
        // mode and trigger.
        if (row.clock.empty()) {
            expected.insert(expected.end(), {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}});
        } else {
            expected.insert(expected.end(), row.clock.begin(), row.clock.end());
            expected.insert(expected.end(), {{"SetFpgaDataMode", {0x0C}}, {"SetTriggerConfig", {0, 0, 1, 0}}});
        }
        std::vector<DeviceCall> skeleton = nbxtest::Skeleton(rig.dev->Calls());
        // Only the prefix up to the trigger set-up is compared, so later bring-up calls may differ
        // per board.
        skeleton.resize(std::min(skeleton.size(), expected.size()));
        EXPECT_EQ(skeleton, expected) << ToString(skeleton);
    }
}

TEST(Ar0130BringUp, BlankingClockAndDataModePerBoard)
{
    struct Row {
        int fpga;
        int64_t lineLength;  // 1280 wide
        std::vector<DeviceCall> setup;
        // The values expected at positions 4 and 5 of the speed table, 0x302E and 0x3030.
        int64_t speedPll[2];
    };
    const Row rows[] = {
        {100, 1430, {{"SetSensorClock", {24, 1, 2, 2, 13, 13, 13, 8}}, {"Sleep", {20}}, {"SetFpgaDataMode", {0x2C}},
                     {"SetTriggerConfig", {0, 0, 1, 0}}}, {8, 99}},
        {9, 1430, {{"SetFpgaDataMode", {0x2C}}, {"SetTriggerConfig", {0, 0, 1, 0}}}, {4, 36}},
        {303, 1480, {{"SetFpgaDataMode", {0}}}, {4, 32}},
        {201, 1430, {{"SetSensorClock", {24, 1, 3, 3, 18, 16, 36, 36}}, {"Sleep", {20}}, {"SetFpgaDataMode", {0x0C}},
                     {"SetTriggerConfig", {0, 0, 1, 0}}}, {8, 99}},
        {7, 1680, {{"SetGpioDir", {67, 0}}, {"SetGpio", {67, 0}}}, {4, 32}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Ar0130Rig rig(row.fpga, SENSOR_AR0130);
        ASSERT_EQ(rig.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_BAYGR12), 0);
        const auto skeleton = nbxtest::Skeleton(rig.dev->Calls());
        // The board's set-up calls must appear as one contiguous run somewhere in the bring-up.
        auto at = std::search(skeleton.begin(), skeleton.end(), row.setup.begin(), row.setup.end());
        EXPECT_NE(at, skeleton.end()) << ToString(skeleton);
        const auto tables = Tables(rig.dev->Calls());
        const RegPairs window = nbxtest::FindTable(tables, {0x3058, 0x20}, 11);
        ASSERT_FALSE(window.empty());
        EXPECT_EQ(window[5], RegPair(0x300C, row.lineLength));
        // A frame length of 960 + 10 + 12 = 982 lines on every board.
        EXPECT_EQ(window[6], RegPair(0x300A, 960 + 10 + 12));
        // The AR0130 speed table starts with 0x301A = 0x10D8, where the AR0134 one starts with
        // 0xD8.
        const RegPairs speed = nbxtest::FindTable(tables, {0x301A, 0x10D8}, 8);
        ASSERT_FALSE(speed.empty());
        EXPECT_EQ(speed[4], RegPair(0x302E, row.speedPll[0]));
        EXPECT_EQ(speed[5], RegPair(0x3030, row.speedPll[1]));
        EXPECT_EQ(speed[6], RegPair(0x30B0, 0x1300));
        // The AR0130 sequencer has 102 pairs, against 134 for the AR0134.
        EXPECT_EQ(nbxtest::FindTable(tables, {0x3088, 0x8000}, 102).size(), 102u);
        stImageInfo info{};
        ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
        // Type 303 delivers two bytes per pixel side by side.
        EXPECT_EQ(info.iWidth, row.fpga == 303 ? 2560 : 1280);
        // Both cases come to 2,457,600 bytes: 2560 x 960 single bytes on 303, and 1280 x 960
        // pixels of two bytes elsewhere.
        EXPECT_EQ(info.uBytes, row.fpga == 303 ? 2560u * 960 : 1280u * 960 * 2);
        uint32_t factor = 0;
        ASSERT_EQ(rig.cam->GetImageWidthFactor(&factor), 0);
        EXPECT_EQ(factor, row.fpga == 303 ? 2u : 1u);
    }
}

// ---------------------------------------------------------------------------
// Gain, exposure, window, frame speed

TEST(Ar0134Gain, StepsDownToTheNextOfEight)
{
    struct Row {
        uint32_t request;
        int applied;
        int64_t column;
        bool fine;
    };
    // Each column 0x00, 0x10, 0x20, 0x30 starts at 1000, 2000, 4000, 8000 and has one fine step at
    // 1.25 times that base: 2499 drops to 2000 with the fine bit clear, 2500 stays 2500 with it
    // set, 9999 drops to 8000 and 20000 ends at 10000.
    const Row rows[] = {
        {0, 1000, 0x00, false},     {1249, 1000, 0x00, false}, {1250, 1250, 0x00, true}, {2499, 2000, 0x10, false},
        {2500, 2500, 0x10, true},   {4999, 4000, 0x20, false}, {5000, 5000, 0x20, true}, {8000, 8000, 0x30, false},
        {9999, 8000, 0x30, false},  {20000, 10000, 0x30, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Ar0134Rig a(1, SENSOR_AR0134C);
        ASSERT_EQ(a.cam->SetGain(row.request), 0);
        int gain = 0;
        a.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.applied);
        // The AR0134 ORs 0x80 into the column word and writes 0x28 or 0x20 for the fine step; the
        // AR0130 writes the bare column and 0xD308 or 0xD208 to 0x3EE4.
        const RegPairs expected134 = {{0x30B0, 0x80 | row.column}, {0x305E, row.fine ? 0x28 : 0x20}};
        // Even without Init, a gain change makes exactly these two register writes.
        EXPECT_EQ(RegWrites(a.dev->Calls()), expected134);

        Ar0130Rig b(1, SENSOR_AR0130);
        ASSERT_EQ(b.cam->SetGain(row.request), 0);
        b.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.applied);
        const RegPairs expected130 = {{0x30B0, row.column}, {0x3EE4, row.fine ? 0xD308 : 0xD208}};
        EXPECT_EQ(RegWrites(b.dev->Calls()), expected130);
    }
}

TEST(Ar0134Exposure, LinesFromMicrosecondsAndTheLowSixteenBits)
{
    Ar0134Rig rig(1, SENSOR_AR0134C);
    ASSERT_EQ(rig.Init({1280, 960}), 0);
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    struct Row {
        double us;
        int64_t reg;
    };
    // Zero and negative times still write one line; 0.49 line also gives 1, 10.5 lines give 11 and
    // 500.2 lines give 500.
    const Row rows[] = {{0.0, 1}, {-5.0, 1}, {lineUs * 0.49, 1}, {lineUs * 10.5, 11}, {lineUs * 500.2, 500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetExposure(row.us), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3012, row.reg}}));
        double us = 0;
        rig.cam->GetExposure(&us);
        // The read-back is the written line count times the line time, not the requested
        // microseconds.
        EXPECT_NEAR(us, row.reg * lineUs, 1e-9);
    }
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(70000), 0);
    // 70000 does not fit in 16 bits: the register gets 70000 - 65536 = 4464, while GetExposure
    // still reports all 70000 lines.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3012, 4464}}));
    double us = 0;
    rig.cam->GetExposure(&us);
    EXPECT_NEAR(us, 70000 * lineUs, 1e-6);

    // Before any timing the conversion has no line time: nothing is written.
    Ar0134Rig fresh(1, SENSOR_AR0134C);
    EXPECT_EQ(fresh.cam->SetExposure(1000.0), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(fresh.dev->Calls().empty());
}

TEST(Ar0134Window, RoiOffsetMovesTheStartsEven)
{
    Ar0134Rig rig(1, SENSOR_AR0134C);
    ASSERT_EQ(rig.Init({640, 480, 100, 50}), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetRoiOffset(3, 5), 0);
    // Odd offsets go down to even: x 3 gives columns 2 to 2 + 640 - 1 = 641, and y 5 gives 4,
    // written as rows 6 to 485 with the same +2 as bring-up; the frame length is 480 + 22 = 502.
    const RegPairs expected = {{0x300C, 1430}, {0x300A, 502}, {0x3004, 2},
                               {0x3002, 6},    {0x3008, 641}, {0x3006, 485}};
    EXPECT_EQ(RegWrites(rig.dev->Calls()), expected);
    CameraInitParam p{};
    rig.cam->GetRoi(&p);
    EXPECT_EQ(p.sResolution.iRoiX, 2);
    EXPECT_EQ(p.sResolution.iRoiY, 4);
    EXPECT_EQ(p.sResolution.uDecimation, 0u);
    // The offset writes are not looked at.
    Ar0134Rig failing(1, SENSOR_AR0134C);
    ASSERT_EQ(failing.Init({640, 480}), 0);
    failing.dev->ClearLog();
    failing.dev->FailAt(1, -13);
    // Although one call fails, all six writes are still made and 0 is returned.
    EXPECT_EQ(failing.cam->SetRoiOffset(0, 0), 0);
    EXPECT_EQ(failing.dev->CountedCalls().size(), 6u);
}

TEST(Ar0134Speed, DividerAndPixelClockPerBoard)
{
    struct Row {
        int fpga;
        SensorTypeE type;
        int speed;
        int64_t divider;
        double pixelHz;
    };
    // On both drivers, speeds 0, 1 and 2 select dividers 4, 2 and 1.
    const Row rows[] = {
        {201, SENSOR_AR0134C, 0, 4, 18562500},  {201, SENSOR_AR0134C, 1, 2, 37125000},
        {1, SENSOR_AR0134C, 2, 1, 54000000},    {7, SENSOR_AR0134C, 0, 4, 12000000},
        {201, SENSOR_AR0130, 0, 4, 12000000},   {1, SENSOR_AR0130, 1, 2, 24000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " " << row.type << " " << row.speed);
        std::unique_ptr<SensorInf> cam;
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = row.fpga;
        if (row.type == SENSOR_AR0130) {
            cam = std::make_unique<CAR0130C>(row.type, &dev);
        } else {
            cam = std::make_unique<CAR0134>(row.type, &dev);
        }
        // Only the window is set, without Initialize, before the speed changes.
        CameraInitParam p = MakeInitParam({1280, 960});
        cam->SetRoi(&p);
        ASSERT_EQ(cam->SetFrameSpeed(row.speed), 0);
        // The third register write of the speed table is the 0x302C divider.
        EXPECT_EQ(RegWrites(dev.Calls()).at(2), RegPair(0x302C, row.divider));
        int speed = -1;
        cam->GetFrameSpeed(&speed);
        EXPECT_EQ(speed, row.speed);
    }
    Ar0134Rig rig(201, SENSOR_AR0134C);
    ASSERT_EQ(rig.Init({1280, 960}), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    // Speed 0 on board 201: 1430 / 18.5625 MHz is about 77.0 us a line.
    EXPECT_DOUBLE_EQ(lineUs, 1430 * (1e9 / 18562500) / 1000);
    rig.dev->ClearLog();
    // Speed 3 is rejected before any device call, and the stored speed stays 0.
    EXPECT_EQ(rig.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(rig.dev->Calls().empty());
    int speed = -1;
    rig.cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 0);
}

// ---------------------------------------------------------------------------
// Trigger, start, stop

TEST(Ar0134Trigger, ModesOnTriggerBoardsAndTheGpioLine)
{
    struct Row {
        SensorTypeE type;
        int mode;
        std::vector<DeviceCall> fpga;
        RegPairs regs;
    };
    // Continuous mode reads the trigger configuration and writes 0x108, 0, 1, 0 without any timing
    // call.
    const std::vector<DeviceCall> continuous = {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 0, 1, 0}}};
    // Modes 1 and 2 differ in the second trigger word, 6 against 1; on the AR0134 both add 0x400
    // to 0x30B0 and clear bit 2 of 0x301A, so 0x1D94 becomes 0x1D90, while the AR0130 in mode 1
    // writes 0x0D90 and a timing of 1 instead of 2000.
    const Row rows[] = {
        {SENSOR_AR0134C, 0, continuous, {{0x30B0, 0x80}, {0x301A, 0x1D94}}},
        {SENSOR_AR0134C, 1,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 6, 1, 1}}, {"SetTriggerTiming", {2000, 50000}}},
         {{0x30B0, 0x480}, {0x301A, 0x1D90}}},
        {SENSOR_AR0134C, 2,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 1, 1, 1}}, {"SetTriggerTiming", {2000, 50000}}},
         {{0x30B0, 0x480}, {0x301A, 0x1D90}}},
        {SENSOR_AR0130, 0, continuous, {{0x301A, 0x1D94}}},
        {SENSOR_AR0130, 1,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 6, 1, 1}}, {"SetTriggerTiming", {1, 50000}}},
         {{0x301A, 0x0D90}}},
        {SENSOR_AR0130, 2,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 1, 1, 1}}, {"SetTriggerTiming", {2000, 50000}}},
         {{0x301A, 0x1D90}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " mode " << row.mode);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = 201;
        dev.triggerSignal = 1;
        std::unique_ptr<SensorInf> cam;
        if (row.type == SENSOR_AR0130) {
            cam = std::make_unique<CAR0130C>(row.type, &dev);
        } else {
            cam = std::make_unique<CAR0134>(row.type, &dev);
        }
        ASSERT_EQ(cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(nbxtest::Skeleton(dev.Calls()), row.fpga) << ToString(dev.Calls());
        EXPECT_EQ(RegWrites(dev.Calls()), row.regs);
        dev.ClearLog();
        // An unknown mode 5 returns 0 but makes no call at all.
        EXPECT_EQ(cam->SetTriggerMode(5), 0);
        EXPECT_TRUE(dev.Calls().empty());
    }
    // Boards without an FPGA trigger pulse GPIO 67 (the AR0134 with 1 ms between).
    Ar0134Rig a(7, SENSOR_AR0134C);
    ASSERT_EQ(a.cam->SoftTrigger(), 0);
    EXPECT_EQ(a.dev->Calls(), std::vector<DeviceCall>({{"SetGpio", {67, 1}}, {"Sleep", {1}}, {"SetGpio", {67, 0}}}));
    Ar0130Rig b(100, SENSOR_AR0130);  // no FPGA trigger for the AR0130 on this board
    ASSERT_EQ(b.cam->SoftTrigger(), 0);
    EXPECT_EQ(b.dev->Calls(), std::vector<DeviceCall>({{"SetGpio", {67, 1}}, {"SetGpio", {67, 0}}}));
    Ar0134Rig c(100, SENSOR_AR0134C);
    ASSERT_EQ(c.cam->SoftTrigger(), 0);
    EXPECT_EQ(c.dev->Calls(), std::vector<DeviceCall>({{"FpgaSoftTrigger", {}}}));
}

TEST(Ar0134StartStop, DataModeWordsAndStandby)
{
    Ar0134Rig a(1, SENSOR_AR0134C);
    ASSERT_EQ(a.Init({1280, 960}, 2, CAMERA_MEDIA_TYPE_BAYGR12), 0);
    a.dev->ClearLog();
    ASSERT_EQ(a.cam->StartSensor(), 0);
    ASSERT_EQ(a.cam->StopSensor(), 0);
    ASSERT_EQ(a.cam->UnInit(), 0);
    // Start is the single data-mode write 0xAC; stop writes standby 0x301A = 0x58 first, then data
    // mode 0x12C and capture off; UnInit repeats the standby write.
    EXPECT_EQ(a.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0xAC}},
                                                       {"WriteSensorReg", {0x301A, 0x58}},
                                                       {"SetFpgaDataMode", {0x12C}},
                                                       {"SetFpgaCaptureEnable", {0}},
                                                       {"WriteSensorReg", {0x301A, 0x58}}}));
    // The AR0134 returns a failing standby write; the AR0130 goes on.
    a.dev->ClearLog();
    a.dev->FailAt(1, -13);
    // Stop returns at its first call, the standby write, so no call after it is made.
    EXPECT_EQ(a.cam->StopSensor(), -13);
    EXPECT_EQ(a.dev->CountedCalls().size(), 1u);
    Ar0130Rig b(303, SENSOR_AR0130);
    b.dev->FailAt(2, -13);
    ASSERT_EQ(b.cam->StartSensor(), 0);
    ASSERT_EQ(b.cam->StopSensor(), 0);
    // On the AR0130 the standby write fails, yet StopSensor returns 0 and still writes data mode
    // 0.
    EXPECT_EQ(b.dev->CountedCalls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0x84}},
                                                              {"WriteSensorReg", {0x301A, 0x58}},
                                                              {"SetFpgaDataMode", {0}}}));
}

// ---------------------------------------------------------------------------
// Probe and capability

TEST(Ar0134Probe, ChipIdentifierDecides)
{
    struct Row {
        SensorTypeE type;
        uint16_t id;
        bool found;
    };
    // Register 0x3000 holds the id the probe reads: 0x2406 is accepted for the AR0134M and 0x2402
    // for the AR0130, while 0x2407 for the AR0134C and 0x2406 for the AR0130 are not.
    const Row rows[] = {{SENSOR_AR0134M, 0x2406, true},
                        {SENSOR_AR0134C, 0x2407, false},
                        {SENSOR_AR0130, 0x2402, true},
                        {SENSOR_AR0130, 0x2406, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = 1;
        dev.SensorRegs(0x20)[0x3000] = row.id;
        std::unique_ptr<SensorInf> s(CreateSensor(row.type, &dev));
        EXPECT_EQ(s != nullptr, row.found);
        // Without probing, an object is created whatever the id.
        std::unique_ptr<SensorInf> noProbe(CreateSensorNoProbe(row.type, &dev));
        EXPECT_NE(noProbe, nullptr);
    }
    Ar0134Rig rig(1, SENSOR_AR0134C);
    rig.dev->FailAt(5, -13);  // the bus set-up after the reset pulse
    EXPECT_EQ(rig.cam->Probe(), -13);
}

TEST(Ar0134Capability, MediaTypesAndRecordsPerType)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        int wbR;
        std::vector<uint32_t> media;
    };
    // The mono type reports white-balance red 128 and 8- and 12-bit mono; the colour types report
    // 177, and the AR0134C on board 0 lists only 8-bit Bayer while the AR0130 on board 201 adds
    // 12-bit.
    const Row rows[] = {
        {SENSOR_AR0134M, 1, 1, 128, {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}},
        {SENSOR_AR0134C, 0, 0, 177, {CAMERA_MEDIA_TYPE_BAYGR8}},
        {SENSOR_AR0130, 201, 0, 177, {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = row.fpga;
        std::unique_ptr<SensorInf> s(CreateSensorNoProbe(row.type, &dev));
        ASSERT_NE(s, nullptr);
        SensorCapability cap;
        s->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono);
        // The resolution mask, default index, gain and exposure limits and full size are the same
        // for all three rows.
        EXPECT_EQ(cap.uDefaultResolution, 5u);
        EXPECT_EQ(cap.uResolutionMask, 0x213Fu);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
        SensorCfg cfg{};
        ASSERT_EQ(s->GetSensorCfg(&cfg), 0);
        EXPECT_EQ(cfg.iGainMax, 10000);
        EXPECT_EQ(cfg.uExposureLinesMax, 7680u);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 1280);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 960);
        stImageInfo info{};
        EXPECT_EQ(s->GetImageInfo(&info), 0);
        // With no window set, the image info reports the first media type of the list.
        EXPECT_EQ(info.uMediaType, row.media.front());
        EXPECT_EQ(s->GetImageInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    }
}

// ---------------------------------------------------------------------------
// Faults

TEST(Ar0134Faults, OperationsStopAtTheFailingCall)
{
    struct Row {
        const char* what;
        int fpga;
        SensorTypeE type;
        // op takes CAR0134&, so the AR0130 rows pass a CAR0130C through the same signature.
        std::function<int(CAR0134&)> op;
    };
    const Row rows[] = {
        {"gain", 1, SENSOR_AR0134C, [](CAR0134& c) { return c.SetGain(5000); }},
        {"gain 0130", 1, SENSOR_AR0130, [](CAR0134& c) { return c.SetGain(5000); }},
        {"exposure", 1, SENSOR_AR0134C, [](CAR0134& c) { return c.SetExposure(3000.0); }},
        {"speed", 201, SENSOR_AR0134C, [](CAR0134& c) { return c.SetFrameSpeed(1); }},
        {"reset pair", 305, SENSOR_AR0134C, [](CAR0134& c) { return c.ResetSensor(); }},
        {"reset pair 0130", 303, SENSOR_AR0130, [](CAR0134& c) { return c.ResetSensor(); }},
        {"reset board 0", 0, SENSOR_AR0134C, [](CAR0134& c) { return c.ResetSensor(); }},
        {"software trigger", 201, SENSOR_AR0134C, [](CAR0134& c) { return c.SetTriggerMode(1); }},
        {"continuous 0130", 201, SENSOR_AR0130, [](CAR0134& c) { return c.SetTriggerMode(0); }},
        {"gpio trigger", 7, SENSOR_AR0134C, [](CAR0134& c) { return c.SoftTrigger(); }},
        {"init 0130", 1, SENSOR_AR0130,
         [](CAR0134& c) {
             CameraInitParam p = MakeInitParam({1280, 960});
             return c.Initialize(&p);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.type == SENSOR_AR0130) {
            // Each run gets a fresh rig that is initialized and has its log cleared, so only the
            // calls made by op are seen and failed.
            std::function<std::unique_ptr<Ar0130Rig>()> make130 = [&]() {
                auto rig = std::make_unique<Ar0130Rig>(row.fpga, row.type);
                rig->Init({1280, 960});
                rig->dev->ClearLog();
                return rig;
            };
            // IsTableWait is passed as the calls whose failure op may go past.
            nbxtest::ExpectStopsAtEachFailure<Ar0130Rig>(make130, [&](Ar0130Rig& r) { return row.op(*r.cam); },
                                                         nbxtest::IsTableWait);
        } else {
            std::function<std::unique_ptr<Ar0134Rig>()> make134 = [&]() {
                auto rig = std::make_unique<Ar0134Rig>(row.fpga, row.type);
                rig->Init({1280, 960});
                rig->dev->ClearLog();
                return rig;
            };
            nbxtest::ExpectStopsAtEachFailure<Ar0134Rig>(make134, [&](Ar0134Rig& r) { return row.op(*r.cam); },
                                                         nbxtest::IsTableWait);
        }
    }
}

// Initialize does not look at the sequencer load nor at its own frame speed;
// every other failure ends it.
TEST(Ar0134Faults, InitializeIgnoresOnlySequencerAndSpeed)
{
    // The same check runs on board 1 and board 201, which take different clock and speed set-ups.
    for (int fpga : {1, 201}) {
        SCOPED_TRACE(fpga);
        int speedWrites = 0;
        int streamWrites = 0;
        // Returns true for calls that may fail without ending Init: table waits, every sequencer
        // write to 0x3086 or 0x3088, the speed-table registers, and all but the first 0x301A =
        // 0xD8.
        auto ignored = [&](const DeviceCall& c) {
            if (nbxtest::IsTableWait(c)) {
                return true;
            }
            if (c.op != "WriteSensorReg") {
                return false;
            }
            const int64_t reg = c.args[0];
            if (reg == 0x3086 || reg == 0x3088) {
                return true;
            }
            // 0x301A = 0x00D8: once in the standby table, twice in the speed table.
            if (reg == 0x301A && c.args[1] == 0xD8) {
                // The first such write belongs to the standby table, whose failure must still end
                // Init.
                return ++streamWrites > 1;
            }
            if (reg == 0x31D0 || reg == 0x302C || reg == 0x302A || reg == 0x302E || reg == 0x3030 ||
                (reg == 0x30B0 && ++speedWrites > 0)) {
                return true;
            }
            return false;
        };
        // No Init in the factory: Init itself is the operation under test, run on a fresh rig each
        // time.
        std::function<std::unique_ptr<Ar0134Rig>()> make = [&]() {
            return std::make_unique<Ar0134Rig>(fpga, SENSOR_AR0134C);
        };
        nbxtest::ExpectStopsAtEachFailure<Ar0134Rig>(
            make, [](Ar0134Rig& r) { return r.Init({1280, 960}); }, ignored);
    }
}

}  // namespace
