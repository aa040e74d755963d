// AR0144 and AR0234 drivers through the recording fake device: the
// multi-sensor boards, gain codes, frame speeds with their clocks, read
// modes, triggers, probes and fault handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "AR0144.h"
#include "AR0234.h"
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

// Ties a SensorRig to one driver class; the third base argument is fixed at 0x20, which reappears
// as the first SetSensorBus argument in each bring-up expectation below.
template <class Driver>
struct Rig : nbxtest::SensorRig<Driver> {
    Rig(int fpga, SensorTypeE type) : nbxtest::SensorRig<Driver>(fpga, type, 0x20) {}
};
using Ar0144Rig = Rig<CAR0144>;
using Ar0234Rig = Rig<CAR0234>;

// Call sequence that opens bring-up on FPGA type 201: FPGA register 15 is read, cleared, then set
// to 0x10000, with a 10 ms sleep after each write. The AR0144 bring-up and the type-201 row of the
// AR0234 table both expect it.
const std::vector<DeviceCall> kFpgaRegReset = {{"ReadFpgaReg", {15}},
                                               {"WriteFpgaReg", {15, 0}},
                                               {"Sleep", {10}},
                                               {"WriteFpgaReg", {15, 0x10000}},
                                               {"Sleep", {10}}};

// ---------------------------------------------------------------------------
// AR0144

TEST(Ar0144BringUp, FourSensorsWhateverTheMask)
{
    Ar0144Rig rig(201, SENSOR_AR0144);
    // The second argument is the frame speed and the last the sensor mask; a mask of 0x1 still
    // comes back as 0xF, four sensors.
    ASSERT_EQ(rig.Init({1280, 800}, 2, CAMERA_MEDIA_TYPE_MONO8, 0x1), 0);
    EXPECT_EQ(rig.param.uSensorMask, 0xFu);

    // Skeleton of the whole bring-up after the reset: bus, clock, data mode and trigger set-up,
    // then an FPGA window four sensors wide (5120 = 4 x 1280) over one 1280 x 800 sensor window.
    std::vector<DeviceCall> expected = kFpgaRegReset;
    expected.insert(expected.end(), {{"SetSensorBus", {0x20, 0x22}},
                                     {"Sleep", {20}},
                                     {"SetSensorClock", {18, 1, 2, 2, 24, 12, 4, 27}},
                                     {"Sleep", {20}},
                                     {"SetFpgaDataMode", {0x04}},
                                     {"SetTriggerConfig", {0, 0, 1, 0}},
                                     {"Sleep", {1}},
                                     {"Sleep", {10}},
                                     {"SetFpgaWindow", {0, 0, 5120, 800, 1280, 800, 8}},
                                     {"SetFpgaBuffer", {0, 0x8000000, 0x400000, 0}},
                                     {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_MONO8}}});
    // Streaming the actual skeleton through ToString makes a mismatch readable in the failure
    // message.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));

    // RegWrites keeps the sensor register writes in call order, so the first eight are compared as
    // one sequence.
    const RegPairs regs = RegWrites(rig.dev->Calls());
    const RegPairs head = {{0x301A, 0x59}, {0x301A, 0x58}, {0x3F4C, 0x3F}, {0x3F4E, 0x18},
                           {0x3F50, 0x17DF}, {0x31AE, 0x202}, {0x31AC, 0xC0C}, {0x3354, 0x2C}};
    EXPECT_EQ(RegPairs(regs.begin(), regs.begin() + 8), head);
    // Four channels share the slower clock: 16.875 MHz, pre-divider 8, x30.
    const RegPairs speed = {{0x302C, 1}, {0x302A, 6}, {0x302E, 8}, {0x3030, 30}, {0x3036, 0xC}, {0x3038, 1}};
    // FindTable picks the six-pair table that opens with {0x302C, 1}, so the check does not depend
    // on where the clock table falls among the other writes.
    EXPECT_EQ(nbxtest::FindTable(Tables(rig.dev->Calls()), {0x302C, 1}, 6), speed);
    // The window table is found by its leading line length of 1488 and taken as thirteen pairs
    // from there.
    const RegPairs window = nbxtest::FindTable(Tables(rig.dev->Calls()), {0x300C, 1488}, 13);
    ASSERT_FALSE(window.empty());  // 1280 + 208 clocks
    // 827 is the 800-line height plus 27; the speed test below sees the same 27 in its 427-line
    // frame for 400 lines.
    EXPECT_EQ(window[1], RegPair(0x300A, 827));
    EXPECT_EQ(window[2], RegPair(0x3004, 4));
    // The column end is start plus width minus one: 4 + 1280 - 1 = 1283.
    EXPECT_EQ(window[4], RegPair(0x3008, 1283));
    EXPECT_EQ(window.back(), RegPair(0x311C, 0x33B));
    // Line time in microseconds: 1488 clocks x 59.26 ns per clock at 16.875 MHz, about 88.18 us.
    EXPECT_DOUBLE_EQ(rig.LineUs(), 1488 * (1e9 / 16875000) / 1000);

    stImageInfo info{};
    ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
    // The image is the four sensor images side by side, 4 x 1280 wide, and Mono8 takes one byte
    // per pixel, giving 5120 x 800 bytes.
    EXPECT_EQ(info.iWidth, 5120);
    EXPECT_EQ(info.uBytes, 5120u * 800);
    int gain = 0;
    rig.cam->GetGain(&gain);
    // Before any SetGain the stored gain reads 1000, the value that requests of 999 and 1000 are
    // stored as in the gain test.
    EXPECT_EQ(gain, 1000);

    // Only FPGA type 201 is served: no pulse elsewhere, then -4.
    Ar0144Rig other(100, SENSOR_AR0144);
    EXPECT_EQ(other.Init({1280, 800}), CAMERA_STATUS_UNSUPPORTED);
    // Of the counted calls only the bus selection is made before the refusal.
    EXPECT_EQ(other.dev->CountedCalls(), std::vector<DeviceCall>({{"SetSensorBus", {0x20, 0x22}}}));
    // Frame speed is refused on this board as well, not only Initialize.
    EXPECT_EQ(other.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
}

// Register 0x3060 holds a power-of-two coarse step in the bits above the low four and sixteenths
// in the low four: gain = 2^(code >> 4) x (1 + (code & 0xF) / 16), in thousandths. For 3000 the
// code 0x18 gives 2 x 1.5; 10000 gives 0x34, 8 x 1.25. The stored value is recomputed from the
// code, so 1999 becomes 0x0F = 1.9375, read back as 1937.
TEST(Ar0144Gain, CoarsePowerOfTwoAndSixteenths)
{
    struct Row {
        uint32_t request;
        int64_t reg;
        int stored;
    };
    // Above the range the fine part stays within its four bits.
    const Row rows[] = {{999, 0x00, 1000},   {1000, 0x00, 1000},  {3000, 0x18, 3000},   {10000, 0x34, 10000},
                        {1999, 0x0F, 1937},  {2000, 0x10, 2000},  {300000, 0x7F, 248000}};
    // Each row uses a fresh rig that was never initialised, so SetGain's single register write is
    // the whole log.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Ar0144Rig rig(201, SENSOR_AR0144);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3060, row.reg}}));
        int gain = 0;
        rig.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.stored);
    }
}

TEST(Ar0144Speed, ClockPerChannelCountAndSpeed)
{
    Ar0144Rig rig(201, SENSOR_AR0144);
    // Init with its remaining arguments left out; the AR0144 gets four channels whatever the mask.
    ASSERT_EQ(rig.Init({640, 400}), 0);
    // Clearing the log leaves only SetFrameSpeed's own calls to inspect.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    // At speed 0 the first clock word, 0x302C, goes from 1 to 4 and divides the four-channel
    // clock: 16.875 MHz / 4 = 4.21875 MHz, so a 1430-clock line lasts 1430 x 237.04 ns, about
    // 338.96 us.
    EXPECT_EQ(RegWrites(rig.dev->Calls()).front(), RegPair(0x302C, 4));
    EXPECT_DOUBLE_EQ(rig.LineUs(), 1430 * (1e9 / (16875000 / 4)) / 1000);  // 640 + 208 raised to 1430
    // The frame is 427 lines for the 400-line window.
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 427 * rig.LineUs());
    rig.dev->ClearLog();
    // A negative speed is refused before any device call, so the log stays empty.
    EXPECT_EQ(rig.cam->SetFrameSpeed(-1), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(rig.dev->Calls().empty());

    // One channel (before Initialize): the full 74.25 MHz with 4 x 66.
    Ar0144Rig single(201, SENSOR_AR0144);
    // Against the four-channel table, 0x302C and 0x3038 become 2 and the pre-divider and
    // multiplier become 4 and 66; these six writes are the whole log.
    ASSERT_EQ(single.cam->SetFrameSpeed(1), 0);
    const RegPairs expected = {{0x302C, 2}, {0x302A, 6}, {0x302E, 4}, {0x3030, 66}, {0x3036, 0xC}, {0x3038, 2}};
    EXPECT_EQ(RegWrites(single.dev->Calls()), expected);
}

TEST(Ar0144Trigger, StreamControlOnEveryBoardFpgaOnlyOn201)
{
    // ctl is the value expected in the single 0x301A write, fpgaCalls the expected FPGA-side
    // skeleton.
    struct Row {
        int fpga;
        int mode;
        std::vector<DeviceCall> fpgaCalls;
        int64_t ctl;
    };
    // On type 201 each mode first reads the trigger configuration, then writes it with 0x108
    // first; modes 1 and 2 add a timing call whose first value differs, 1 against 2000. Mode 0
    // writes 0x5C to 0x301A and both trigger modes 0x58 on either board, while type 100 makes no
    // FPGA call.
    const Row rows[] = {
        {201, 0, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 0, 1, 0}}}, 0x5C},
        {201, 1,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 6, 1, 1}}, {"SetTriggerTiming", {1, 50000}}},
         0x58},
        {201, 2,
         {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x108, 1, 1, 1}}, {"SetTriggerTiming", {2000, 50000}}},
         0x58},
        {100, 0, {}, 0x5C},
        {100, 2, {}, 0x58},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " mode " << row.mode);
        Ar0144Rig rig(row.fpga, SENSOR_AR0144);
        rig.dev->triggerSignal = 1;
        ASSERT_EQ(rig.cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), row.fpgaCalls);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x301A, row.ctl}}));
    }
}

TEST(Ar0144StartStop, DataModeWithLanesAndDepth)
{
    Ar0144Rig rig(201, SENSOR_AR0144);
    // Mono12 at 1280 x 800, which gives two bytes per pixel in the image size below.
    ASSERT_EQ(rig.Init({1280, 800}, 2, CAMERA_MEDIA_TYPE_MONO12), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Across start and stop the log is data mode 0xE4, a 0x58 write to 0x301A, data mode 0x164 and
    // capture disabled, in that order.
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0xE4}},
                                                         {"WriteSensorReg", {0x301A, 0x58}},
                                                         {"SetFpgaDataMode", {0x164}},
                                                         {"SetFpgaCaptureEnable", {0}}}));
    stImageInfo info{};
    rig.cam->GetImageInfo(&info);
    // 5120 x 800 pixels at two bytes each for Mono12.
    EXPECT_EQ(info.uBytes, 5120u * 800 * 2);
    // A failing stop word is returned and the capture stays as it is.
    rig.dev->ClearLog();
    // The second counted call fails with -13; StopSensor returns that code and the log holds two
    // counted calls.
    rig.dev->FailAt(2, -13);
    EXPECT_EQ(rig.cam->StopSensor(), -13);
    EXPECT_EQ(rig.dev->CountedCalls().size(), 2u);
}

// The class built for another type has an empty media list: the pixel
// format keeps the requested code instead of reading past the list.
TEST(Ar0144Capability, ForeignTypeHasNoMediaTypes)
{
    // The fake device is built directly here, without a rig, with FPGA type 201 set by hand.
    nbxtest::FakeDevice dev("SN");
    dev.fpgaType = 201;
    CAR0144 cam(SENSOR_AR0234M, &dev);
    SensorCapability cap;
    cam.GetCapability(cap);
    EXPECT_TRUE(cap.vecMediaTypes.empty());
    stImageInfo info{};
    ASSERT_EQ(cam.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);

    CAR0144 own(SENSOR_AR0144, &dev);
    own.GetCapability(cap);
    EXPECT_EQ(cap.bMono, 1);
    // 0x80000000 is bit 31 alone, and the default resolution index 31 names that bit.
    EXPECT_EQ(cap.uResolutionMask, 0x80000000u);
    EXPECT_EQ(cap.uDefaultResolution, 31u);
    // The colour format of the constructor falls back to Mono8.
    own.GetImageInfo(&info);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
}

// ---------------------------------------------------------------------------
// AR0234

TEST(Ar0234BringUp, BoardsClocksAndChannels)
{
    // Per board: the reset sequence expected first, the SetSensorClock arguments, the sleep after
    // the clock, the FPGA data mode and the channel count the mask should give.
    struct Row {
        int fpga;
        uint32_t mask;
        std::vector<DeviceCall> reset;
        std::vector<int64_t> clock;
        int64_t waitMs;
        int64_t dataMode;
        int channels;
    };
    // GPIO 28 set as output, held low for 10 ms, then raised with another 10 ms wait.
    const std::vector<DeviceCall> gpio28 = {
        {"SetGpioDir", {28, 0}}, {"SetGpio", {28, 0}}, {"Sleep", {10}}, {"SetGpio", {28, 1}}, {"Sleep", {10}}};
    // GPIOs 23 and 71 go low together and are raised together after 10 ms; then GPIO 65 is set as
    // output and left low.
    const std::vector<DeviceCall> pair65 = {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}},
                                            {"SetGpio", {71, 0}},    {"Sleep", {10}},       {"SetGpio", {23, 1}},
                                            {"SetGpio", {71, 1}},    {"Sleep", {10}},       {"SetGpioDir", {65, 0}},
                                            {"SetGpio", {65, 0}}};
    // Types 100 and 106 share the GPIO 28 reset and clock arguments, while type 305 has its own
    // reset, clock and data mode 0x0D. Mask 0x1B gives three channels and 0x30 (below) none, which
    // fits a count of the low four mask bits: 0x1B & 0xF = 0xB has three bits set.
    const Row rows[] = {
        {100, 1, gpio28, {27, 1, 1, 1, 8, 26, 13, 6}, 20, 0x45, 1},
        {106, 0x1B, gpio28, {27, 1, 1, 1, 8, 26, 13, 6}, 20, 0x45, 3},
        {201, 1, kFpgaRegReset, {18, 1, 1, 1, 24, 12, 4, 27}, 10, 0x45, 1},
        {305, 1, pair65, {12, 1, 11, 7, 23, 23, 23, 23}, 10, 0x0D, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Ar0234Rig rig(row.fpga, SENSOR_AR0234M);
        ASSERT_EQ(rig.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8, row.mask), 0);
        std::vector<DeviceCall> expected = row.reset;
        expected.insert(expected.end(), {{"SetSensorBus", {0x20, 0x22}},
                                         {"Sleep", {10}},
                                         {"SetSensorClock", row.clock},
                                         {"Sleep", {row.waitMs}},
                                         {"SetFpgaDataMode", {row.dataMode}},
                                         {"SetTriggerConfig", {0, 0, 1, 0}}});
        if (row.fpga == 106) {
            // Only type 106 writes FPGA register 40, with 0xB, the low four bits of its 0x1B mask.
            expected.push_back({"WriteFpgaReg", {40, 0xB}});
        }
        expected.push_back({"Sleep", {20}});
        // The FPGA window is one 640 x 480 sensor window repeated across the channels.
        expected.push_back({"SetFpgaWindow", {0, 0, 640 * row.channels, 480, 640, 480, 8}});
        const auto skeleton = nbxtest::Skeleton(rig.dev->Calls());
        // More calls follow the window, so only the leading part of the skeleton is compared.
        ASSERT_GE(skeleton.size(), expected.size());
        EXPECT_EQ(std::vector<DeviceCall>(skeleton.begin(), skeleton.begin() + expected.size()), expected)
            << ToString(skeleton);
        stImageInfo info{};
        rig.cam->GetImageInfo(&info);
        EXPECT_EQ(info.iWidth, 640 * row.channels);

        const auto tables = Tables(rig.dev->Calls());
        const RegPairs window = nbxtest::FindTable(tables, {0x3002, 8}, 10);
        ASSERT_FALSE(window.empty());
        // Window table from {0x3002, 8}: the column end is 8 + 640 - 1 = 647.
        EXPECT_EQ(window[3], RegPair(0x3008, 8 + 640 - 1));
        EXPECT_EQ(window[7], RegPair(0x300A, 480 + 22));  // speed 2 keeps the frame length
        // A 32-pair table opening with {0x31DE, 0x410} is written on every board in the table.
        EXPECT_EQ(nbxtest::FindTable(tables, {0x31DE, 0x410}, 32).size(), 32u);
        // 0x3786 on the boards with lanes only.
        const RegPairs regs = RegWrites(rig.dev->Calls());
        // Type 305 is the board without lanes: it alone writes the three-pair table from {0x3088,
        // 0x81C6} and never writes 0x3786.
        const bool lanes = row.fpga != 305;
        EXPECT_EQ(std::count(regs.begin(), regs.end(), RegPair(0x3786, 6)), lanes ? 1 : 0);
        EXPECT_EQ(nbxtest::FindTable(tables, {0x3088, 0x81C6}, 3).empty(), lanes);
        // Initial exposure of 10 ms and gain x1.
        EXPECT_EQ(regs.back(), RegPair(0x305E, 128));
    }
    Ar0234Rig none(106, SENSOR_AR0234C);
    // With no channel left in the mask Initialize fails, and the stored mask is cleared to 0.
    EXPECT_EQ(none.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 0x30), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(none.param.uSensorMask, 0u);
    Ar0234Rig unserved(9, SENSOR_AR0234C);
    // Type 9 is refused before any device call.
    EXPECT_EQ(unserved.Init({640, 480}), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_TRUE(unserved.dev->Calls().empty());
}

TEST(Ar0234Speed, TablesClocksAndFrameLength)
{
    // 1920 x 1200 on FPGA type 201 at speed 0: 4 x (1200 + 22) lines of
    // 2448 clocks at 41.4 MHz, a quarter each.
    Ar0234Rig rig(201, SENSOR_AR0234C);
    ASSERT_EQ(rig.Init({1920, 1200}, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    // Per line: 2448 clocks x 24.15 ns at 41.4 MHz = 59130 ns, a quarter of it about 14.78 us.
    const double lineNs = 2448 * (1e9 / 41400000) * 0.25;
    EXPECT_DOUBLE_EQ(rig.LineUs(), lineNs / 1000);
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 4888 * lineNs / 1000);
    const RegPairs window = nbxtest::FindTable(Tables(rig.dev->Calls()), {0x3002, 8}, 10);
    ASSERT_FALSE(window.empty());
    // 4888 = 4 x 1222 is the value written to 0x300A.
    EXPECT_EQ(window[7], RegPair(0x300A, 4888));
    // A repeated speed scales the window's frame length, not the last one.
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 4888 * lineNs / 1000);
    ASSERT_EQ(rig.cam->SetFrameSpeed(1), 0);
    EXPECT_DOUBLE_EQ(rig.FrameUs(), 2444 * lineNs / 1000);

    // multiplier is the expected 0x3030 value, pixelHz the clock from which the line time is
    // computed.
    struct Row {
        int fpga;
        uint32_t media;
        int width;
        uint32_t mask;
        int64_t multiplier;
        double pixelHz;
    };
    // On type 305 each row's clock is 1.6 MHz per multiplier step: 57 gives 91.2 MHz, 28 gives
    // 44.8 MHz and 0x12 = 18 gives 28.8 MHz. The 2560-wide row drops to 28 and Mono12 to 18; types
    // 106 and 100 write 0xE8, or 0x64 with mask 3.
    const Row rows[] = {
        {305, CAMERA_MEDIA_TYPE_MONO8, 1280, 1, 57, 91200000},  {305, CAMERA_MEDIA_TYPE_MONO8, 2560, 1, 28, 44800000},
        {305, CAMERA_MEDIA_TYPE_MONO8, 640, 1, 57, 91200000},   {305, CAMERA_MEDIA_TYPE_MONO12, 1920, 1, 0x12, 28800000},
        {106, CAMERA_MEDIA_TYPE_MONO8, 1920, 1, 0xE8, 69600000}, {106, CAMERA_MEDIA_TYPE_MONO8, 1920, 3, 0x64, 22500000},
        {100, CAMERA_MEDIA_TYPE_MONO8, 1920, 1, 0xE8, 69600000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " " << row.width << " mask " << row.mask);
        Ar0234Rig r(row.fpga, SENSOR_AR0234M);
        ASSERT_EQ(r.Init({row.width, 600}, 2, row.media, row.mask), 0);
        const RegPairs regs = RegWrites(r.dev->Calls());
        EXPECT_NE(std::find(regs.begin(), regs.end(), RegPair(0x3030, row.multiplier)), regs.end());
        // The line is width + 528 clocks, at least 2448: 1920 and 640 both give 2448, 2560 gives
        // 3088, which at 44.8 MHz is 3088 x 22.32 ns, about 68.93 us.
        const uint32_t line = std::max<uint32_t>(row.width + 528, 2448);
        // Type 305 uses the whole line time, the other boards a quarter of it.
        const double factor = row.fpga == 305 ? 1.0 : 0.25;
        EXPECT_DOUBLE_EQ(r.LineUs(), line * (1e9 / row.pixelHz) * factor / 1000);
    }
    Ar0234Rig bad(201, SENSOR_AR0234M);
    ASSERT_EQ(bad.Init({640, 480}), 0);
    bad.dev->ClearLog();
    EXPECT_EQ(bad.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    // Fifteen counted calls are made before speed 3 is rejected, and GetFrameSpeed still reports 2
    // afterwards.
    EXPECT_EQ(bad.dev->CountedCalls().size(), 15u);  // the clock table is written first
    int speed = -1;
    bad.cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 2);
}

// Code = request x 128 / 1000, truncated, with requests above 16000 held at 16000: 20000 gives
// 2048, 1500 gives 192, 1001 gives 128. The stored gain is recomputed from the code, so 1001 reads
// back 1000 and 20000 reads 16000; 0 stays 0, with no lower bound.
TEST(Ar0234Gain, CodeInHundredTwentyEighths)
{
    struct Row {
        uint32_t request;
        int64_t code;
        int stored;
    };
    const Row rows[] = {{20000, 2048, 16000}, {1001, 128, 1000}, {1000, 128, 1000}, {1500, 192, 1500}, {0, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Ar0234Rig rig(201, SENSOR_AR0234C);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x305E, row.code}}));
        int gain = 0;
        rig.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.stored);
    }
}

TEST(Ar0234Window, ReadModesAndOffset)
{
    struct Row {
        uint32_t decimation;
        uint32_t binMode;
        RegPairs modes;
    };
    // Decimation n and bin mode n both write 2n + 1 to 0x30A2 and 0x30A6, 1 giving 3 and 3 giving
    // 7; bin mode sets 0x3040 to 0x3000 where decimation writes 0. With neither, no such table is
    // written.
    const Row rows[] = {
        {0, 0, {}},
        {1, 0, {{0x3040, 0}, {0x30A2, 3}, {0x30A6, 3}}},
        {3, 0, {{0x3040, 0}, {0x30A2, 7}, {0x30A6, 7}}},
        {0, 1, {{0x3040, 0x3000}, {0x30A2, 3}, {0x30A6, 3}}},
        {0, 3, {{0x3040, 0x3000}, {0x30A2, 7}, {0x30A6, 7}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.decimation << " " << row.binMode);
        Ar0234Rig rig(201, SENSOR_AR0234M);
        // The 960 x 600 output comes from a 1920 x 1200 window on the sensor; the fifth value is
        // the decimation.
        CameraInitParam p = MakeInitParam({960, 600, 0, 0, row.decimation, 1920, 1200}, 2, CAMERA_MEDIA_TYPE_MONO8);
        p.sResolution.uBinMode = row.binMode;
        ASSERT_EQ(rig.cam->Initialize(&p), 0);
        const auto tables = Tables(rig.dev->Calls());
        const RegPairs window = nbxtest::FindTable(tables, {0x3002, 8}, 10);
        ASSERT_FALSE(window.empty());
        // The window end follows the window size on the sensor.
        EXPECT_EQ(window[2], RegPair(0x3006, 8 + 1200 - 1));
        EXPECT_EQ(window[3], RegPair(0x3008, 8 + 1920 - 1));
        RegPairs modes;
        // Mode tables are picked out by their size of three and their first register, 0x3040.
        for (const RegPairs& t : tables) {
            if (t.size() == 3 && t[0].first == 0x3040) {
                modes.insert(modes.end(), t.begin(), t.end());
            }
        }
        EXPECT_EQ(modes, row.modes);
        CameraInitParam back{};
        // GetRoi hands the requested bin mode back.
        rig.cam->GetRoi(&back);
        EXPECT_EQ(back.sResolution.uBinMode, row.binMode);
    }
    Ar0234Rig rig(201, SENSOR_AR0234M);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    rig.dev->ClearLog();
    rig.dev->FailAt(1, -13);
    // Offset (11, 20) on a 640 x 480 window: the row start is 8 + 20 = 28, and each end is start
    // plus size minus one, 18 + 639 and 28 + 479.
    ASSERT_EQ(rig.cam->SetRoiOffset(11, 20), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()),
              RegPairs({{0x3004, 18}, {0x3002, 28}, {0x3008, 18 + 639}, {0x3006, 28 + 479}}));
}

TEST(Ar0234Trigger, ValuesPerBoardAndNothingElsewhere)
{
    struct Row {
        int fpga;
        int mode;
        int64_t ctl;
    };
    // On types 201, 106 and 100 the 0x301A word is 0x205C for mode 0 and 0x2158 for either trigger
    // mode; type 305 uses 0x30DC and 0x31D8.
    const Row rows[] = {{201, 0, 0x205C}, {106, 1, 0x2158}, {100, 2, 0x2158},
                        {305, 0, 0x30DC}, {305, 1, 0x31D8}, {305, 2, 0x31D8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " mode " << row.mode);
        Ar0234Rig rig(row.fpga, SENSOR_AR0234M);
        ASSERT_EQ(rig.cam->SetTriggerMode(row.mode), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x301A, row.ctl}}));
        // Modes 1 and 2 each send one timing call of {2000, 50000}, unlike the AR0144 whose mode 1
        // sends {1, 50000}; mode 0 sends none.
        const auto timing = rig.Named("SetTriggerTiming");
        if (row.mode == 0) {
            EXPECT_TRUE(timing.empty());
        } else {
            ASSERT_EQ(timing.size(), 1u);
            EXPECT_EQ(timing[0].args, std::vector<int64_t>({2000, 50000}));
        }
    }
    Ar0234Rig other(9, SENSOR_AR0234M);
    // On type 9 all four calls return 0, and the whole log is one 0x301A write of 0x2058.
    EXPECT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(other.cam->SoftTrigger(), 0);
    EXPECT_EQ(other.cam->StartSensor(), 0);
    EXPECT_EQ(other.cam->StopSensor(), 0);
    EXPECT_EQ(other.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x301A, 0x2058}}}));
}

TEST(Ar0234StartStop, WordsPerBoard)
{
    Ar0234Rig lanes(201, SENSOR_AR0234M);
    // Mono12 on type 201: across start and stop the log is data mode 0xE5, 0x2058 to 0x301A, data
    // mode 0x165 and capture disabled.
    ASSERT_EQ(lanes.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO12), 0);
    lanes.dev->ClearLog();
    ASSERT_EQ(lanes.cam->StartSensor(), 0);
    ASSERT_EQ(lanes.cam->StopSensor(), 0);
    EXPECT_EQ(lanes.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0xE5}},
                                                           {"WriteSensorReg", {0x301A, 0x2058}},
                                                           {"SetFpgaDataMode", {0x165}},
                                                           {"SetFpgaCaptureEnable", {0}}}));
    Ar0234Rig parallel(305, SENSOR_AR0234M);
    ASSERT_EQ(parallel.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
    parallel.dev->ClearLog();
    ASSERT_EQ(parallel.cam->StartSensor(), 0);
    ASSERT_EQ(parallel.cam->StopSensor(), 0);
    // Type 305 makes three calls across start and stop: 0x8D and 0x4D are its 0x0D bring-up data
    // mode with 0x80 or 0x40 added, and there is no capture-enable call.
    EXPECT_EQ(parallel.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0x8D}},
                                                              {"WriteSensorReg", {0x301A, 0x2058}},
                                                              {"SetFpgaDataMode", {0x4D}}}));
}

TEST(Ar0234Probe, ChipIdentifierAndTheMipiBoard)
{
    Ar0234Rig mipi(106, SENSOR_AR0234C);
    // Type 106 passes the probe without touching the device.
    EXPECT_EQ(mipi.cam->Probe(), 0);
    EXPECT_TRUE(mipi.dev->Calls().empty());

    struct Row {
        uint16_t id;
        int result;
    };
    // Only the exact identifier is accepted; the next value up fails with CAMERA_STATUS_NO_HANDLE.
    for (const Row& row : {Row{0x0A56, 0}, Row{0x0A57, CAMERA_STATUS_NO_HANDLE}}) {
        SCOPED_TRACE(row.id);
        Ar0234Rig rig(201, SENSOR_AR0234C);
        rig.Preset({{0x3000, row.id}});
        EXPECT_EQ(rig.cam->Probe(), row.result);
        EXPECT_EQ(nbxtest::Sleeps(rig.dev->Calls()).back(), 10);  // after the read
    }
    // The AR0144 driver reads the same register and accepts its own value while refusing the
    // AR0234's.
    Ar0144Rig ar0144(201, SENSOR_AR0144);
    ar0144.Preset({{0x3000, 0x0356}});
    EXPECT_EQ(ar0144.cam->Probe(), 0);
    ar0144.Preset({{0x3000, 0x0A56}});
    EXPECT_EQ(ar0144.cam->Probe(), CAMERA_STATUS_NO_HANDLE);
}

TEST(Ar0234Capability, PerTypeAndBoard)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        int wbB;
        std::vector<uint32_t> media;
        uint32_t sumMask;
    };
    // bMono and the blue white-balance gain follow the type, 1 and 128 for M, 0 and 193 for C; the
    // media list gains a 12-bit entry on type 201 for M and 305 for C; the sum-mode mask is 5 for
    // M and 0 for C.
    const Row rows[] = {
        {SENSOR_AR0234M, 106, 1, 128, {CAMERA_MEDIA_TYPE_MONO8}, 5},
        {SENSOR_AR0234M, 201, 1, 128, {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}, 5},
        {SENSOR_AR0234C, 0, 0, 193, {CAMERA_MEDIA_TYPE_BAYGR8}, 0},
        {SENSOR_AR0234C, 305, 0, 193, {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " " << row.fpga);
        Ar0234Rig rig(row.fpga, row.type);
        SensorCapability cap;
        rig.cam->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.iWbGainB, row.wbB);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
        // 0x200200000 sets bits 21 and 33 and no others.
        EXPECT_EQ(cap.uResolutionMask, 0x200200000ull);
        SensorCfg cfg{};
        rig.cam->GetSensorCfg(&cfg);
        EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, row.sumMask);
        EXPECT_EQ(cfg.sResolutionRange.uBinModeMask, 5u);
        EXPECT_EQ(cfg.uExposureLinesMax, 9600u);
    }
}

// ---------------------------------------------------------------------------
// Faults

TEST(Ar0144Faults, InitializeAndOperationsStopAtTheFailingCall)
{
    // Table waits and the 0x31AE, 0x31AC and 0x3354 writes from the head of the bring-up are
    // exempt from the stop-at-failure check.
    auto ignoredInit = [](const DeviceCall& c) {
        return nbxtest::IsTableWait(c) || (c.op == "WriteSensorReg" && (c.args[0] == 0x31AE || c.args[0] == 0x31AC ||
                                                             c.args[0] == 0x3354));
    };
    // Init is run on a rig with nothing done yet.
    std::function<std::unique_ptr<Ar0144Rig>()> fresh = [] { return std::make_unique<Ar0144Rig>(201, SENSOR_AR0144); };
    nbxtest::ExpectStopsAtEachFailure<Ar0144Rig>(fresh, [](Ar0144Rig& r) { return r.Init({1280, 800}); }, ignoredInit);

    // Operations start from a finished bring-up whose log is cleared, so only their own calls are
    // failed in turn.
    std::function<std::unique_ptr<Ar0144Rig>()> ready = [] {
        auto rig = std::make_unique<Ar0144Rig>(201, SENSOR_AR0144);
        rig->Init({1280, 800});
        rig->dev->ClearLog();
        return rig;
    };
    // Each trigger mode has its own call sequence, so each is checked on its own.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        nbxtest::ExpectStopsAtEachFailure<Ar0144Rig>(ready, [mode](Ar0144Rig& r) { return r.cam->SetTriggerMode(mode); });
    }
    nbxtest::ExpectStopsAtEachFailure<Ar0144Rig>(ready, [](Ar0144Rig& r) { return r.cam->SetFrameSpeed(0); });
    nbxtest::ExpectStopsAtEachFailure<Ar0144Rig>(ready, [](Ar0144Rig& r) { return r.cam->SetExposure(5000.0); });
    nbxtest::ExpectStopsAtEachFailure<Ar0144Rig>(ready, [](Ar0144Rig& r) { return r.cam->ResetSensor(); });
}

TEST(Ar0234Faults, InitializeAndOperationsStopAtTheFailingCall)
{
    for (int fpga : {106, 201, 305}) {
        SCOPED_TRACE(fpga);
        // Counts the 0x3012 writes the predicate sees: the first is held to the check, later ones
        // are exempt.
        int exposureWrites = 0;
        auto ignoredInit = [&exposureWrites](const DeviceCall& c) {
            // Table waits and FPGA register writes are exempt, except writes to FPGA register 15
            // from the reset sequence.
            if (nbxtest::IsTableWait(c) || c.op == "WriteFpgaReg") {  // the channel mask is not looked at
                return !(c.op == "WriteFpgaReg" && (c.args[0] == 15));
            }
            if (c.op != "WriteSensorReg") {
                return false;
            }
            const int64_t reg = c.args[0];
            // The frame speed's clock table, the closing exposure and gain.
            static const int64_t kClockRegs[] = {0x31AE, 0x3030, 0x302E, 0x302C, 0x302A, 0x3038, 0x3036,
                                                 0x31B0, 0x31B2, 0x31B4, 0x31B6, 0x31B8, 0x31BA, 0x31BC,
                                                 0x31D0, 0x30B0};
            // 0x30B0 is exempt only when written with 0x28.
            if (reg == 0x30B0) {
                return c.args[1] == 0x28;  // the computed clock table's; the mono set-up writes 0xA8
            }
            if (std::find(std::begin(kClockRegs), std::end(kClockRegs), reg) != std::end(kClockRegs)) {
                return true;
            }
            if (reg == 0x3012) {
                return ++exposureWrites > 1;
            }
            // Of the remaining sensor writes only the gain register 0x305E is exempt.
            return reg == 0x305E;
        };
        std::function<std::unique_ptr<Ar0234Rig>()> fresh = [fpga] {
            return std::make_unique<Ar0234Rig>(fpga, SENSOR_AR0234M);
        };
        nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(
            fresh, [](Ar0234Rig& r) { return r.Init({640, 480}, 2, CAMERA_MEDIA_TYPE_MONO8, 1); }, ignoredInit);
    }
    // Type 305 after Init with default arguments, log cleared.
    std::function<std::unique_ptr<Ar0234Rig>()> ready = [] {
        auto rig = std::make_unique<Ar0234Rig>(305, SENSOR_AR0234M);
        rig->Init({640, 480});
        rig->dev->ClearLog();
        return rig;
    };
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) { return r.cam->SetTriggerMode(2); });
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) { return r.cam->SetFrameSpeed(1); });
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) { return r.cam->SetGain(3000); });
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) { return r.cam->ResetSensor(); });
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) { return r.cam->StopSensor(); });
    nbxtest::ExpectStopsAtEachFailure<Ar0234Rig>(ready, [](Ar0234Rig& r) {
        // The identifier is preset so that the probe succeeds unless a failure is injected.
        r.Preset({{0x3000, 0x0A56}});
        return r.cam->Probe();
    });
}

}  // namespace
