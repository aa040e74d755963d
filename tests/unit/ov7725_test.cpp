// OV5640 placeholder, OV7725 and SC130GS drivers through the recording fake
// device: window registers, fixed timing, stepped gains, exposure in eighths
// (saturating at the registers' top), triggers and fault handling.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "MediaType.h"
#include "OV5640.h"
#include "OV7725.h"
#include "SC130GS.h"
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

// Runs the OV5640, OV7725 and SC130GS drivers against the recording fake device in
// nbxtest::SensorRig and checks the logged calls and the values read back. Rig adds LineNs for the
// line time in nanoseconds, and each derived rig fixes the sensor type and bus address: 0 for the
// OV5640, 0x42 for the OV7725 and 0x60 for the SC130GS. Tests build a fresh rig, mostly Init it,
// and call ClearLog before an operation so that Calls, RegWrites and Tables see only that
// operation. FailAt makes a chosen counted call fail, and ExpectStopsAtEachFailure takes a rig
// factory, an operation and an optional filter of calls to skip.
template <class Driver>
struct Rig : nbxtest::SensorRig<Driver> {
    Rig(int fpga, SensorTypeE type, uint8_t bus) : nbxtest::SensorRig<Driver>(fpga, type, bus) {}
    // For the OV7725 at speed 2 the line is 32.144 us, so LineNs gives 32144.
    double LineNs() { return this->LineUs() * 1000; }
};
struct Ov5640Rig : Rig<COV5640> {
    // The OV5640 makes no device calls, so its bus address never appears in the log.
    explicit Ov5640Rig(int fpga) : Rig(fpga, SENSOR_OV5640, 0) {}
};
struct Ov7725Rig : Rig<COV7725> {
    explicit Ov7725Rig(int fpga) : Rig(fpga, SENSOR_OV7725, 0x42) {}
};
struct Sc130Rig : Rig<CSC130GS> {
    // Defaults to the colour type; the mono type changes the media list and the white-balance
    // gains.
    Sc130Rig(int fpga, SensorTypeE type = SENSOR_SC130GSC) : Rig(fpga, type, 0x60) {}
};

// ---------------------------------------------------------------------------
// OV5640

TEST(Ov5640, ArithmeticWithoutTouchingTheDevice)
{
    Ov5640Rig rig(201);
    // Init asks for 640 x 480 at (10, 20) and speed 1, but the output stays at 1280 x 720.
    ASSERT_EQ(rig.Init({640, 480, 10, 20}, 1), 0);
    ASSERT_EQ(rig.cam->ResetSensor(), 0);
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // No trigger to set up: software trigger is refused (the camera control
    // then runs the stream one frame a trigger), free run accepted.
    ASSERT_EQ(rig.cam->SetTriggerMode(1), CAMERA_STATUS_UNSUPPORTED);
    ASSERT_EQ(rig.cam->SetTriggerMode(0), 0);
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    // Gain, exposure and black level are stored without any device call.
    ASSERT_EQ(rig.cam->SetGain(9500), 0);
    ASSERT_EQ(rig.cam->SetExposure(31.6 * 10.4), 0);
    ASSERT_EQ(rig.cam->SetBlackLevel(0x123), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    ASSERT_EQ(rig.cam->UnInit(), 0);
    EXPECT_TRUE(rig.dev->Calls().empty()) << ToString(rig.dev->Calls());

    // 1280 + 300 clocks of 20 ns, 720 + 10 lines, whatever was asked.
    EXPECT_DOUBLE_EQ(rig.LineNs(), 31600.0);
    double frameUs = 0;
    rig.cam->GetFramePeriod(&frameUs);
    // The frame period is 730 lines x 31.6 us.
    EXPECT_DOUBLE_EQ(frameUs, 730 * 31.6);
    // An exposure of about 10.4 lines is kept as 10 whole lines, 316 us.
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 10 * 31.6);
    // A gain of 9500 is stored as 9000, and the black level keeps only its low eight bits, 0x23.
    EXPECT_EQ(rig.Gain(), 9000);
    int level = 0;
    rig.cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 0x23);
    int speed = -1;
    rig.cam->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 1);
    stImageInfo info{};
    ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
    EXPECT_EQ(info.iWidth, 1280);
    EXPECT_EQ(info.iHeight, 720);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
    CameraInitParam p{};
    rig.cam->GetRoi(&p);
    EXPECT_EQ(p.sResolution.iOutWidth, 1280);
    EXPECT_EQ(p.sResolution.iOutHeight, 720);
    // GetRoi reports the fixed output size but keeps the ROI width that was asked for, 640.
    EXPECT_EQ(p.sResolution.iRoiWidth, 640);
    // Exposure lines alone leave the microseconds as they were.
    ASSERT_EQ(rig.cam->SetExposureLines(50), 0);
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 10 * 31.6);
    // Before Initialize GetRoi reports the fixed output too.
    Ov5640Rig fresh(201);
    fresh.cam->GetRoi(&p);
    EXPECT_EQ(p.sResolution.iOutWidth, 1280);
    // Before Init, SetExposure is refused with CAMERA_STATUS_NOT_INITED.
    EXPECT_EQ(fresh.cam->SetExposure(100.0), CAMERA_STATUS_NOT_INITED);
}

// ---------------------------------------------------------------------------
// OV7725

TEST(Ov7725BringUp, WindowRegistersAndSequence)
{
    Ov7725Rig rig(303);
    ASSERT_EQ(rig.Init({640, 480}), 0);
    // Board 303 pulses GPIOs 23 and 71 together and sets GPIO 65 low, then sets the bus at 0x42
    // and data mode 0, with no clock call.
    const std::vector<DeviceCall> expected = {
        {"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}},  {"SetGpioDir", {71, 0}}, {"SetGpio", {71, 0}},
        {"Sleep", {10}},         {"SetGpio", {23, 1}},  {"SetGpio", {71, 1}},    {"Sleep", {10}},
        {"SetGpioDir", {65, 0}}, {"SetGpio", {65, 0}},  {"SetSensorBus", {0x42, 0x11}}, {"SetFpgaDataMode", {0}}};
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
    const auto tables = Tables(rig.dev->Calls());
    // Three tables: the 63-pair set-up, the speed table, and the closing exposure.
    ASSERT_EQ(tables.size(), 3u);
    ASSERT_EQ(tables[0].size(), 63u);
    // 640 + 18 clocks, 480 + 8 lines, start (136, 15).
    const RegPairs window(tables[0].begin(), tables[0].begin() + 14);
    // Each position and size splits into high and low bits: 0x17 = 136 >> 2 = 34, 0x18 = 658 >> 2
    // = 164, 0x19 = 15 >> 1 = 7, 0x1A = 488 >> 1 = 244. 0x32 gathers the low bits, 15 & 1 at bit 6
    // and 658 & 3 = 2 at bits 0-1, giving 0x42. 0x29 and 0x2C are 640 >> 2 and 480 >> 1, with
    // their low bits in 0x2A.
    EXPECT_EQ(window, RegPairs({{0x12, 0x80}, {0xFFFF, 10}, {0x12, 0x03}, {0x15, 0x02}, {0x0C, 0x00}, {0x3D, 0x03},
                                {0x17, 34}, {0x18, 164}, {0x19, 7}, {0x1A, 244}, {0x32, 0x42}, {0x29, 160},
                                {0x2C, 240}, {0x2A, 0}}));
    EXPECT_EQ(tables[0][14], RegPair(0x42, 0x7F));
    EXPECT_EQ(tables[0].back(), RegPair(0x8D, 0x20));
    // The speed-2 table is 0x11 = 0, 0x22 = 0xFF, 0x23 = 1, the same registers the speed test
    // checks.
    EXPECT_EQ(tables[1], RegPairs({{0x11, 0x00}, {0x22, 0xFF}, {0x23, 0x01}}));
    // The closing exposure is 10 lines: 0x08 holds the high part, 0, and 0x10 holds 10. At 32.144
    // us a line that is 321.44 us.
    EXPECT_EQ(tables[2], RegPairs({{0x08, 0}, {0x10, 10}}));
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 10 * 32.144);

    stImageInfo info{};
    ASSERT_EQ(rig.cam->GetImageInfo(&info), 0);
    // The reported width is doubled to 1280 with height 480, and uBytes counts 2 x 640 x 480 =
    // 614400.
    EXPECT_EQ(info.iWidth, 1280);
    EXPECT_EQ(info.iHeight, 480);
    EXPECT_EQ(info.uBytes, 2u * 640 * 480);
    // Two bytes a pixel, one sensor: two image columns per pixel.
    uint32_t factor = 0;
    ASSERT_EQ(rig.cam->GetImageWidthFactor(&factor), 0);
    EXPECT_EQ(factor, 2u);

    // Elsewhere no reset pulse; odd sizes spread their low bits.
    Ov7725Rig odd(1);
    ASSERT_EQ(odd.Init({321, 241, 3, 5}), 0);
    // 0x32 packs 19 & 1 at bit 6, 138 & 3 at bits 4-5, 249 & 1 at bit 2 and 339 & 3 at bits 0-1.
    // 0x2A packs 241 & 1 at bit 2 and 321 & 3 at bits 0-1.
    const RegPairs t = Tables(odd.dev->Calls()).at(0);
    // start (2 + 136, 4 + 15), line 339, frame 249.
    EXPECT_EQ(RegPairs(t.begin() + 6, t.begin() + 14),
              RegPairs({{0x17, 138 >> 2}, {0x18, 339 >> 2}, {0x19, 19 >> 1}, {0x1A, 249 >> 1},
                        {0x32, (1 << 6) | (2 << 4) | (1 << 2) | 3}, {0x29, 321 >> 2}, {0x2C, 241 >> 1},
                        {0x2A, (1 << 2) | 1}}));
    // On board 1 the bus set-up is the first call.
    EXPECT_EQ(nbxtest::Skeleton(odd.dev->Calls()).front(), DeviceCall({"SetSensorBus", {0x42, 0x11}}));
}

TEST(Ov7725Speed, FixedTimingPerSpeed)
{
    struct Row {
        int speed;
        RegPairs regs;
        double lineUs, frameUs;
    };
    // Speed 7 gets the same values as speed 1. The line goes 130.144, 65.072, 32.144 us as 0x11
    // goes 3, 1, 0, and each frame is 510 lines (130.144 x 510 = 66373.44).
    const Row rows[] = {
        {0, {{0x11, 3}, {0x22, 0x3F}, {0x23, 7}}, 130.144, 66373.44},
        {1, {{0x11, 1}, {0x22, 0x7F}, {0x23, 3}}, 65.072, 33186.72},
        {7, {{0x11, 1}, {0x22, 0x7F}, {0x23, 3}}, 65.072, 33186.72},
        {2, {{0x11, 0}, {0x22, 0xFF}, {0x23, 1}}, 32.144, 16393.44},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.speed);
        Ov7725Rig rig(1);
        // Without Init, SetFrameSpeed writes only these three registers.
        ASSERT_EQ(rig.cam->SetFrameSpeed(row.speed), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), row.regs);
        EXPECT_DOUBLE_EQ(rig.LineNs() / 1000, row.lineUs);
        double frameUs = 0;
        rig.cam->GetFramePeriod(&frameUs);
        EXPECT_DOUBLE_EQ(frameUs, row.frameUs);
        int speed = -1;
        rig.cam->GetFrameSpeed(&speed);
        // GetFrameSpeed returns the speed asked for, even 7.
        EXPECT_EQ(speed, row.speed);
    }
    // A failing table keeps the timing.
    Ov7725Rig rig(1);
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->SetFrameSpeed(2), -13);
    // The first write failing returns -13, and the line time stays at speed 0's 130.144 us.
    EXPECT_DOUBLE_EQ(rig.LineNs(), 130144.0);
}

TEST(Ov7725Gain, StepsAndChannelGains)
{
    struct Row {
        uint32_t request;
        int64_t code, channel;
        int stored;
    };
    // Below 1000 the stage code stays 0 and the channel registers take the gain (500 gives 64, 0
    // gives 0). From 1000 up the channels stay at 0x80 and the code steps. 40000 is held at 0xFF
    // and stored as 32000.
    const Row rows[] = {{500, 0, 64, 500},          {0, 0, 0, 0},                {1000, 0, 0x80, 1000},
                        {1500, 8, 0x80, 1500},      {3000, 0x18, 0x80, 3000},    {6000, 0x38, 0x80, 6000},
                        {12000, 0x78, 0x80, 12000}, {32000, 0xF0, 0x80, 32000},  {24000, 0xF8, 0x80, 24000},
                        {40000, 0xFF, 0x80, 32000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Ov7725Rig rig(1);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()),
                  RegPairs({{0x00, row.code}, {0x01, row.channel}, {0x02, row.channel}, {0x03, row.channel}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
    Ov7725Rig rig(1);
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->SetGain(2000), 0);  // the gain write is not looked at
}

TEST(Ov7725Exposure, TwoRegistersAfterSuccess)
{
    Ov7725Rig rig(1);
    ASSERT_EQ(rig.cam->SetFrameSpeed(2), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(300), 0);
    // 300 lines split as 0x08 = 300 >> 8 = 1 and 0x10 = 300 & 0xFF = 44.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x08, 1}, {0x10, 44}}));
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 300 * 32.144);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(32.144 * 2.6), 0);
    // 2.6 lines is written as 3 lines, which the failing case below reads back.
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x08, 0}, {0x10, 3}}));
    // A failing write keeps the microseconds.
    rig.dev->ClearLog();
    rig.dev->FailAt(2, -13);
    // The second write fails and its error comes back.
    EXPECT_EQ(rig.cam->SetExposureLines(100), -13);
    EXPECT_DOUBLE_EQ(rig.ExposureUs(), 3 * 32.144);
}

TEST(Ov7725, StartStopProbeAndCapability)
{
    Ov7725Rig rig(1);
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->StopSensor(), 0);  // the register write is not looked at
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"SetFpgaDataMode", {0x84}},
                                                         {"WriteSensorReg", {0x12, 0x80}},
                                                         {"SetFpgaDataMode", {0x04}}}));
    EXPECT_EQ(rig.cam->SetRoiOffset(5, 7), 0);
    CameraInitParam p{};
    rig.cam->GetRoi(&p);
    EXPECT_EQ(p.sResolution.iRoiX, 4);
    // The ROI offsets 5 and 7 are stored as 4 and 6.
    EXPECT_EQ(p.sResolution.iRoiY, 6);

    // CreateSensor reads id register 0x0A on bus 0x42 of a fake on board 1; 0x77 yields a sensor
    // and 0x76 gives null.
    for (uint16_t id : {uint16_t{0x77}, uint16_t{0x76}}) {
        nbxtest::FakeDevice dev("SN");
        dev.fpgaType = 1;
        dev.SensorRegs(0x42)[0x0A] = id;
        std::unique_ptr<SensorInf> s(CreateSensor(SENSOR_OV7725, &dev));
        EXPECT_EQ(s != nullptr, id == 0x77);
    }
    SensorCapability cap;
    rig.cam->GetCapability(cap);
    // Capability: default resolution 1, mask 0x2 and BayGR8 only. The config has a gain range of 0
    // to 32000 and an AE target minimum of 60.
    EXPECT_EQ(cap.uDefaultResolution, 1u);
    EXPECT_EQ(cap.uResolutionMask, 0x2u);
    EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>({CAMERA_MEDIA_TYPE_BAYGR8}));
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.iGainMin, 0);
    EXPECT_EQ(cfg.iGainMax, 32000);
    EXPECT_EQ(cfg.uAeTargetMin, 60u);
}

// ---------------------------------------------------------------------------
// SC130GS

TEST(Sc130gsBringUp, ClockWindowAndTimingPerBoard)
{
    struct Row {
        int fpga;
        std::vector<DeviceCall> reset;
        std::vector<int64_t> clock;
        int64_t clockWait;
        uint32_t media;
        uint32_t lineLength, frameLength;
        double pixelHz;
    };
    // Board 201 resets through FPGA register 15, while boards 100 and 9 pulse GPIO 28 or 23.
    const std::vector<DeviceCall> fpgaReg = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                                             {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    auto gpio = [](int pin) {
        return std::vector<DeviceCall>{
            {"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
    };
    // At 12 bits, board 9 doubles the line length to 11200 clocks. Its pixel clock is 201.47904
    // MHz, against 47.88 MHz on boards 100 and 201.
    const Row rows[] = {
        {100, gpio(28), {24, 1, 2, 2, 13, 13, 13, 8}, 20, CAMERA_MEDIA_TYPE_BAYGR8, 1500, 1064, 47880000},
        {201, fpgaReg, {24, 1, 3, 3, 18, 16, 36, 36}, 10, CAMERA_MEDIA_TYPE_BAYGR8, 1500, 1064, 47880000},
        {9, gpio(23), {9, 16, 32, 0, 0, 0, 0, 0}, 10, CAMERA_MEDIA_TYPE_BAYGR8, 5600, 1052, 201479040},
        {9, gpio(23), {9, 16, 32, 0, 0, 0, 0, 0}, 10, CAMERA_MEDIA_TYPE_BAYGR12, 11200, 1052, 201479040},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " " << row.media);
        Sc130Rig rig(row.fpga);
        ASSERT_EQ(rig.Init({1280, 1024, 10, 20}, 2, row.media), 0);
        std::vector<DeviceCall> expected = row.reset;
        // Twelve-bit output adds 0x20 to data mode 0x0D.
        const int64_t depth = row.media == CAMERA_MEDIA_TYPE_BAYGR12 ? 0x20 : 0;
        expected.insert(expected.end(), {{"SetSensorBus", {0x60, 0x12}},
                                         {"Sleep", {10}},
                                         {"SetSensorClock", row.clock},
                                         {"Sleep", {row.clockWait}},
                                         {"SetFpgaDataMode", {depth | 0x0D}},
                                         {"SetTriggerConfig", {0, 0, 1, 0}}});
        auto skeleton = nbxtest::Skeleton(rig.dev->Calls());
        // Only the front of the skeleton is compared, cut to the expected length.
        skeleton.resize(expected.size());
        EXPECT_EQ(skeleton, expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        const auto tables = Tables(rig.dev->Calls());
        EXPECT_EQ(tables.at(0), RegPairs({{0x0100, 0}, {0xFFFF, 10}}));
        ASSERT_EQ(tables.at(1).size(), 84u);
        EXPECT_EQ(tables[1].front(), RegPair(0x3000, 0));
        EXPECT_EQ(tables[1].back(), RegPair(0x5B03, 1));
        // Start (10 + 12, 20 + 4), 1280 x 1024 split over two registers each.
        EXPECT_EQ(tables.at(2), RegPairs({{0x3211, 22}, {0x3210, 0}, {0x3209, 0}, {0x3208, 5}, {0x3213, 24},
                                          {0x3212, 0}, {0x320B, 0}, {0x320A, 4}}));
        // 0x320D holds the low byte of half the line length: 750 = 0x2EE, 2800 = 0xAF0, 5600 =
        // 0x15E0.
        EXPECT_EQ(tables.at(3).at(2), RegPair(0x320D, row.lineLength == 11200 ? 0xE0 : row.fpga == 9 ? 0xF0 : 0xEE));
        // The line time is the line length in pixel clocks: 1500 x 20.886 ns, about 31.33 us on
        // boards 100 and 201.
        EXPECT_DOUBLE_EQ(rig.LineNs(), row.lineLength * (1e9 / row.pixelHz));
        double frameUs = 0;
        rig.cam->GetFramePeriod(&frameUs);
        // The frame is 1064 lines, or 1052 on board 9. The first exposure is 100 lines and the
        // gain starts at 1000.
        EXPECT_DOUBLE_EQ(frameUs, row.frameLength * rig.LineNs() / 1000);
        EXPECT_DOUBLE_EQ(rig.ExposureUs(), 100 * rig.LineNs() / 1000);
        EXPECT_EQ(rig.Gain(), 1000);
    }
    Sc130Rig other(1);
    // Board 1 is refused right after the bus set-up.
    EXPECT_EQ(other.Init({1280, 1024}), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.dev->CountedCalls(), std::vector<DeviceCall>({{"SetSensorBus", {0x60, 0x12}}}));
}

TEST(Sc130gsSpeed, FrameLengthPerSpeedAndBoard)
{
    struct Row {
        int fpga;
        int speed;
        RegPairs regs;
        uint32_t frame;
    };
    // 0x320E and 0x320F hold half the frame's lines (0x063C = 1596 for 3192), and 0x320C and
    // 0x320D hold half the line length. On board 9, speed 0 is three times speed 2: 3156 = 3 x
    // 1052.
    const Row rows[] = {
        {100, 0, {{0x320F, 0x3C}, {0x320E, 6}, {0x320D, 0xEE}, {0x320C, 2}}, 3192},
        {201, 1, {{0x320F, 0x28}, {0x320E, 4}, {0x320D, 0xEE}, {0x320C, 2}}, 2128},
        {9, 0, {{0x320F, 0x2A}, {0x320E, 6}, {0x320D, 0xF0}, {0x320C, 0x0A}}, 3156},
        {9, 2, {{0x320F, 0x0E}, {0x320E, 2}, {0x320D, 0xF0}, {0x320C, 0x0A}}, 1052},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " speed " << row.speed);
        Sc130Rig rig(row.fpga);
        ASSERT_EQ(rig.cam->SetFrameSpeed(row.speed), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), row.regs);
        double frameUs = 0;
        rig.cam->GetFramePeriod(&frameUs);
        EXPECT_DOUBLE_EQ(frameUs, row.frame * rig.LineNs() / 1000);
        int speed = -1;
        rig.cam->GetFrameSpeed(&speed);
        EXPECT_EQ(speed, 2);  // not changed by this driver
    }
    // Board 100 at speed 0: 1500 clocks at 47.88 MHz, 3192 lines (about 100 ms).
    Sc130Rig rig(100);
    ASSERT_EQ(rig.cam->SetFrameSpeed(0), 0);
    double frameUs = 0;
    rig.cam->GetFramePeriod(&frameUs);
    EXPECT_NEAR(frameUs, 100000, 100);
    // Speed 3 is refused. On board 1, speed 0 is refused too, with no device call.
    EXPECT_EQ(rig.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    Sc130Rig other(1);
    EXPECT_EQ(other.cam->SetFrameSpeed(0), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(other.dev->Calls().empty());
}

TEST(Sc130gsGain, CoarseAndFineStages)
{
    struct Row {
        uint32_t request;
        int64_t coarse, fine;
        int stored;
    };
    // The coarse codes go 0x03, 0x07, 0x0F, 0x1F. Stored gains come back from the codes, so 2000
    // reads 1950 and 5000 reads 4920. Both 10000 and 20000 give 0x1F with fine 45 and read 9900.
    const Row rows[] = {{1000, 0x03, 32, 1000}, {10000, 0x1F, 45, 9900}, {20000, 0x1F, 45, 9900},
                        {500, 0x03, 16, 500},   {2000, 0x07, 32, 1950},  {5000, 0x0F, 41, 4920}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Sc130Rig rig(100);
        ASSERT_EQ(rig.cam->SetGain(row.request), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3E08, row.coarse}, {0x3E09, row.fine}}));
        EXPECT_EQ(rig.Gain(), row.stored);
    }
    Sc130Rig rig(100);
    ASSERT_EQ(rig.cam->SetGain(1000), 0);
    rig.dev->FailAt(2, -13);
    EXPECT_EQ(rig.cam->SetGain(5000), -13);
    // The failing fine write returns -13, and the stored gain stays at the earlier 1000.
    EXPECT_EQ(rig.Gain(), 1000);
}

TEST(Sc130gsExposure, EighthsOfALineSaturatingAtTheRegisters)
{
    Sc130Rig rig(100);
    ASSERT_EQ(rig.Init({1280, 1024}), 0);
    const double line = rig.LineNs();
    struct Row {
        const char* what;
        std::function<int(CSC130GS&)> op;
        uint32_t eighths;
    };
    // Eighths of a line split over 0x3E01 (high byte) and 0x3E02 (low byte). 100 lines is 800 and
    // 10.3 lines is 82 (10.3 x 8 = 82.4). Anything below one eighth, or negative, is held at 1;
    // 8192 lines (65536 eighths) or more is held at 0xFFFF.
    const Row rows[] = {
        {"100 lines", [](CSC130GS& c) { return c.SetExposureLines(100); }, 800},
        {"top of the range", [](CSC130GS& c) { return c.SetExposureLines(8192); }, 0xFFFF},
        {"far beyond", [](CSC130GS& c) { return c.SetExposureLines(0xFFFFFFFF); }, 0xFFFF},
        {"us, once in eighths", [line](CSC130GS& c) { return c.SetExposure(line * 10.3 / 1000); }, 82},
        {"us below an eighth", [line](CSC130GS& c) { return c.SetExposure(line * 0.1 / 1000); }, 1},
        {"us negative", [](CSC130GS& c) { return c.SetExposure(-3.0); }, 1},
        {"us huge", [](CSC130GS& c) { return c.SetExposure(1e12); }, 0xFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rig.dev->ClearLog();
        ASSERT_EQ(row.op(*rig.cam), 0);
        EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3E01, row.eighths >> 8}, {0x3E02, row.eighths & 0xFF}}));
        // The exposure read back is eighths x line / 8, so 800 eighths is 100 lines.
        EXPECT_DOUBLE_EQ(rig.ExposureUs(), row.eighths * line / 8000);
    }
}

TEST(Sc130gsTrigger, ModesStartStopAndSoftTrigger)
{
    Sc130Rig rig(201);
    rig.dev->triggerSignal = 1;
    // On board 201, mode 1 writes the trigger configuration, timing 200 and 50000, and 0x3234 =
    // 0xB0. Mode 0 writes 0x3234 = 0x30.
    ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"GetTriggerConfig", {}},
                                                         {"SetTriggerConfig", {0x108, 6, 1, 1}},
                                                         {"SetTriggerTiming", {200, 50000}},
                                                         {"WriteSensorReg", {0x3234, 0xB0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetTriggerMode(0), 0);
    EXPECT_EQ(RegWrites(rig.dev->Calls()), RegPairs({{0x3234, 0x30}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    // Start and stop each write 0x0100 = 1 before data mode 0x8D or 0x10D. SoftTrigger calls
    // FpgaSoftTrigger.
    EXPECT_EQ(rig.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x0100, 1}},
                                                         {"SetFpgaDataMode", {0x8D}},
                                                         {"WriteSensorReg", {0x0100, 1}},
                                                         {"SetFpgaDataMode", {0x10D}},
                                                         {"FpgaSoftTrigger", {}}}));
    Sc130Rig other(1);
    ASSERT_EQ(other.cam->SetTriggerMode(2), 0);
    ASSERT_EQ(other.cam->SoftTrigger(), 0);
    // On board 1, mode 2 writes only 0x3234 = 0xB0, and SoftTrigger makes no call.
    EXPECT_EQ(other.dev->Calls(), std::vector<DeviceCall>({{"WriteSensorReg", {0x3234, 0xB0}}}));
}

TEST(Sc130gsCapability, PerTypeAndBoard)
{
    Sc130Rig colour(0, SENSOR_SC130GSC);
    SensorCapability cap;
    colour.cam->GetCapability(cap);
    EXPECT_EQ(cap.bMono, 0);
    EXPECT_EQ(cap.iWbGainR, 163);
    EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>({CAMERA_MEDIA_TYPE_BAYGR8}));
    Sc130Rig mono(100, SENSOR_SC130GSM);
    cap.Reset();
    mono.cam->GetCapability(cap);
    EXPECT_EQ(cap.bMono, 1);
    EXPECT_EQ(cap.iWbGainR, 128);
    // The mono type on board 100 has resolution mask 0x200 and lists Mono8 and Mono12.
    EXPECT_EQ(cap.uResolutionMask, 0x200u);
    EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>({CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}));
    // The colour format of the constructor falls back to Mono8.
    stImageInfo info{};
    mono.cam->GetImageInfo(&info);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
    // Always present: the factory builds it without touching the device.
    std::unique_ptr<SensorInf> s(CreateSensor(SENSOR_SC130GSM, mono.dev.get()));
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(mono.dev->Calls().empty());
}

// ---------------------------------------------------------------------------
// Faults

TEST(Ov7725Faults, InitializeAndOperationsStopAtTheFailingCall)
{
    // The closing exposure is not looked at.
    auto ignored = [](const DeviceCall& c) {
        return nbxtest::IsTableWait(c) || (c.op == "WriteSensorReg" && (c.args[0] == 0x08 || c.args[0] == 0x10));
    };
    // Init on board 303 is checked first; exposure and reset are then checked on a rig that has
    // already been initialised.
    std::function<std::unique_ptr<Ov7725Rig>()> fresh = [] { return std::make_unique<Ov7725Rig>(303); };
    nbxtest::ExpectStopsAtEachFailure<Ov7725Rig>(fresh, [](Ov7725Rig& r) { return r.Init({640, 480}); }, ignored);
    std::function<std::unique_ptr<Ov7725Rig>()> ready = [] {
        auto rig = std::make_unique<Ov7725Rig>(303);
        rig->Init({640, 480});
        rig->dev->ClearLog();
        return rig;
    };
    nbxtest::ExpectStopsAtEachFailure<Ov7725Rig>(ready, [](Ov7725Rig& r) { return r.cam->SetExposure(500.0); });
    nbxtest::ExpectStopsAtEachFailure<Ov7725Rig>(ready, [](Ov7725Rig& r) { return r.cam->ResetSensor(); });
}

TEST(Sc130gsFaults, InitializeAndOperationsStopAtTheFailingCall)
{
    for (int fpga : {100, 9}) {
        SCOPED_TRACE(fpga);
        // Board 9's clock, the window registers and the frame speed are not
        // looked at.
        auto ignored = [](const DeviceCall& c) {
            // Board 9's clock call is told apart by its first argument, 9.
            if (nbxtest::IsTableWait(c) || (c.op == "SetSensorClock" && c.args[0] == 9)) {
                return true;
            }
            // The range 0x3208 to 0x3213 covers the window pairs and also 0x320C to 0x320F, which
            // the frame speed writes.
            return c.op == "WriteSensorReg" && c.args[0] >= 0x3208 && c.args[0] <= 0x3213;
        };
        std::function<std::unique_ptr<Sc130Rig>()> fresh = [fpga] { return std::make_unique<Sc130Rig>(fpga); };
        nbxtest::ExpectStopsAtEachFailure<Sc130Rig>(fresh, [](Sc130Rig& r) { return r.Init({1280, 1024}); }, ignored);
    }
    // The ready rig uses board 201, initialised at 1280 x 1024 with the log cleared.
    std::function<std::unique_ptr<Sc130Rig>()> ready = [] {
        auto rig = std::make_unique<Sc130Rig>(201);
        rig->Init({1280, 1024});
        rig->dev->ClearLog();
        return rig;
    };
    const std::function<int(Sc130Rig&)> ops[] = {
        [](Sc130Rig& r) { return r.cam->SetExposure(2000.0); }, [](Sc130Rig& r) { return r.cam->SetFrameSpeed(0); },
        [](Sc130Rig& r) { return r.cam->SetTriggerMode(2); },   [](Sc130Rig& r) { return r.cam->ResetSensor(); },
    };
    for (const auto& op : ops) {
        nbxtest::ExpectStopsAtEachFailure<Sc130Rig>(ready, op);
    }
    // StopSensor's data-mode call is left out of the failure check.
    nbxtest::ExpectStopsAtEachFailure<Sc130Rig>(
        ready, [](Sc130Rig& r) { return r.cam->StopSensor(); },
        [](const DeviceCall& c) { return c.op == "SetFpgaDataMode"; });
}

}  // namespace
