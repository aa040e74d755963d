// IMX335 driver through the recording fake device: bring-up per FPGA type,
// frame speeds, exposure, gain, window registers, trigger and faults.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "IMX335.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Error code the fake device is told to return from a chosen call in the soft-trigger check.
constexpr int kFail = -13;

// Binds the sensor rig to CIMX335 at sensor bus address 0x34, the address SetSensorBus receives at
// bring-up. The accessors read multi-register fields. The writes in WorkedExamples show these
// fields are stored low byte first, e.g. VMAX 0x20001 as 0x3030=0x01, 0x3031=0x00, 0x3032=0x02.
struct Rig : nbxtest::SensorRig<CIMX335> {
    explicit Rig(int fpga, SensorTypeE type = SENSOR_IMX335C) : SensorRig(fpga, type, 0x34) {}
    uint32_t Vmax() { return Field(0x3030, 3); }
    uint32_t Hmax() { return Field(0x3034, 2); }
    uint32_t Shutter() { return Field(0x3058, 3); }
    uint32_t Gain() { return Field(0x30E8, 2); }
    // Index 255 is what almost every test uses. SequencePerFpgaType passes 32 for the preset its
    // table labels "1296x972 skip".
    int Init(const nbxtest::InitWindow& w, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8, int index = 255)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, speed, media);
        p.sResolution.iIndex = index;
        return cam->Initialize(&p);
    }
};

// Full 2592 x 1944 window with the offsets left at their defaults; Registers expects 0x302C to
// read 48 for it.
const nbxtest::InitWindow kFull{2592, 1944};

// Expected reset part of Initialize for each FPGA type. Type 201 reads FPGA register 15, writes 0
// to it and then 0x10000. Type 306 drives GPIO 23 and 71 low and then both high. Every other type
// pulses one pin, 28 for type 100 and 23 otherwise. Each step ends with Sleep(10).
std::vector<DeviceCall> ResetCalls(int fpga)
{
    switch (fpga) {
    case 201:
        return {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    case 306:
        return {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}}, {"SetGpio", {71, 0}},
                {"Sleep", {10}},         {"SetGpio", {23, 1}}, {"SetGpio", {71, 1}},    {"Sleep", {10}}};
    default: {
        const int pin = fpga == 100 ? 28 : 23;
        return {{"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
    }
    }
}

// For each row, checks the whole logged Initialize sequence after the reset. It then checks the
// line time, the gain and shutter that close bring-up, and the data mode that StartSensor writes.
TEST(Imx335BringUp, SequencePerFpgaType)
{
    // startMode is dataMode with 0x80 added, e.g. 0x41 to 0xC1. Preset 32 adds 0x1000 as well:
    // 0x44 to 0x10C4. lineUs for type 100 is 418 / 74.25, about 5.63 us.
    struct Row {
        int fpga;
        int index;
        std::vector<int64_t> clock;
        int64_t dataMode, startMode;
        double lineUs;  // HMAX / input clock at speed 2
    };
    // 2592 x 1944 at 8 bits: 5 MiB slots, 25 of them.
    const Row rows[] = {
        {100, 255, {27, 1, 1, 1, 10, 13, 13, 6}, 0x41, 0xC1, 418 / 74.25},
        {201, 255, {18, 1, 2, 2, 48, 12, 5, 27}, 0x45, 0xC5, 418 / 37.125},
        {306, 255, {1, 8, 128, 0, 0, 0, 0, 0}, 0x44, 0xC4, 550 / 18.5625},
        {9, 255, {1, 8, 128, 0, 0, 0, 0, 0}, 0x44, 0xC4, 550 / 18.5625},
        // "1296x972 skip": the faster clock and the reduced read-out bit.
        {9, 32, {5, 16, 64, 0, 0, 0, 0, 0}, 0x44, 0x10C4, 550 / 46.40625},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " preset " << row.index);
        Rig rig(row.fpga);
        // ASSERT stops this row, since the checks that follow read logs of a finished bring-up.
        ASSERT_EQ(rig.Init(kFull, 2, CAMERA_MEDIA_TYPE_BAYGR8, row.index), 0);
        std::vector<DeviceCall> expected = ResetCalls(row.fpga);
        // Tail shared by every FPGA type. The buffer is 25 slots of 0x500000 bytes, the 5,038,848
        // bytes of an 8-bit full frame rounded up to 5 MiB. The window's last argument is 8 here,
        // and 16 for the 12-bit format in TablesAndBitDepth.
        const std::vector<DeviceCall> tail = {
            {"SetSensorBus", {0x34, 0x12}},
            {"Sleep", {20}},
            {"SetSensorClock", row.clock},
            {"Sleep", {20}},
            {"SetFpgaDataMode", {row.dataMode}},
            {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {10}},
            {"SetFpgaWindow", {12, 8, 2592, 1944, 2592, 1944, 8}},
            {"SetFpgaBuffer", {0, 25 * 0x500000, 0x500000, 0}},
            {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
        };
        expected.insert(expected.end(), tail.begin(), tail.end());
        // The skeleton form of the log is compared and is printed through ToString on a mismatch.
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        double lineUs = 0;
        rig.cam->GetLineTime(&lineUs);
        EXPECT_NEAR(lineUs, row.lineUs, 1e-6);
        // Gain 0 and 3574 lines of shutter close the bring-up.
        EXPECT_EQ(rig.Gain(), 0u);
        // 3574 is the shutter register value, not an exposure; the exposure in lines is VMAX minus
        // this value.
        EXPECT_EQ(rig.Shutter(), 3574u);
        // Clearing the log makes Named see only the calls made by StartSensor.
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->StartSensor(), 0);
        EXPECT_EQ(rig.Named("SetFpgaDataMode").at(0).args[0], row.startMode);
    }
}

TEST(Imx335BringUp, TablesAndBitDepth)
{
    Rig rig(100);
    ASSERT_EQ(rig.Init(kFull, 2, CAMERA_MEDIA_TYPE_BAYGR12), 0);
    const auto tables = nbxtest::Tables(rig.dev->Calls());
    // FindTable gives an empty list when no logged table matches, so the ASSERT keeps the index
    // accesses below from running on nothing.
    const RegPairs setup = nbxtest::FindTable(tables, {0x3000, 0x01}, 92);
    ASSERT_FALSE(setup.empty());
    // The third entry of this table is the pair 0xFFFF, 10 rather than a sensor register. The last
    // entry is 0x3A01, 0x03.
    EXPECT_EQ(setup[2], (nbxtest::RegPair{0xFFFF, 10}));
    EXPECT_EQ(setup.back(), (nbxtest::RegPair{0x3A01, 0x03}));
    EXPECT_FALSE(nbxtest::FindTable(tables, {0x3078, 0x01}, 32).empty());
    // 12-bit read-out of the Mono12/Bayer12 formats, and the 74.25 MHz timing.
    EXPECT_EQ(rig.Reg(0x3050), 0x01u);
    EXPECT_EQ(rig.Reg(0x341C), 0x47u);
    EXPECT_EQ(rig.Reg(0x300C), 0x42u);
    // On type 100, 12-bit formats give data mode 0x60 and window depth 16, against 0x41 and 8 for
    // the 8-bit format in SequencePerFpgaType.
    EXPECT_EQ(rig.Named("SetFpgaDataMode").at(0).args[0], 0x60);
    EXPECT_EQ(rig.Named("SetFpgaWindow").at(0).args[6], 16);

    // Type 306 is given the default 8-bit format yet sets 0x3050 to 1 as well, with 0x300C at 0x3B
    // instead of 0x42.
    Rig slow(306);
    ASSERT_EQ(slow.Init(kFull), 0);
    EXPECT_EQ(slow.Reg(0x3050), 0x01u);  // 12-bit on 306 whatever the format
    EXPECT_EQ(slow.Reg(0x300C), 0x3Bu);
}

// Type 100 keeps VMAX 4500 at every speed. Types 201 and 306 multiply their base (4024 and 4500)
// by 3, 2 and 1 for speeds 0, 1 and 2, and double it for 12 bits. Type 9 keeps the 4500 base at 12
// bits, with HMAX 1200.
TEST(Imx335Speed, FrameLengthPerFpgaTypeSpeedAndDepth)
{
    struct Row {
        int fpga;
        uint32_t media;
        uint32_t hmax[3];
        uint32_t vmax[3];
    };
    // Full window: 201 scales 4024 lines, 306 and 9 4500 lines.
    const Row rows[] = {
        {100, CAMERA_MEDIA_TYPE_BAYGR8, {418, 418, 418}, {4500, 4500, 4500}},
        {201, CAMERA_MEDIA_TYPE_BAYGR8, {418, 418, 418}, {12072, 8048, 4024}},
        {201, CAMERA_MEDIA_TYPE_BAYGR12, {418, 418, 418}, {24144, 16096, 8048}},
        {306, CAMERA_MEDIA_TYPE_BAYGR8, {550, 550, 550}, {13500, 9000, 4500}},
        {306, CAMERA_MEDIA_TYPE_BAYGR12, {550, 550, 550}, {27000, 18000, 9000}},
        {9, CAMERA_MEDIA_TYPE_BAYGR12, {1200, 1200, 1200}, {13500, 9000, 4500}},
    };
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.fpga << " speed " << speed);
            // A fresh rig per speed, so each Initialize starts from the defaults and not from the
            // previous speed.
            Rig rig(row.fpga);
            ASSERT_EQ(rig.Init(kFull, speed, row.media), 0);
            EXPECT_EQ(rig.Hmax(), row.hmax[speed]);
            EXPECT_EQ(rig.Vmax(), row.vmax[speed]);
            int reported = -1;
            rig.cam->GetFrameSpeed(&reported);
            EXPECT_EQ(reported, speed);
        }
    }
    Rig rig(100);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    // Speed 3 is out of range and is rejected before any device call is made.
    EXPECT_EQ(rig.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(rig.dev->Calls().empty());
}

TEST(Imx335Exposure, LinesDecodedFromTheRegistersEqualTheClampedRequest)
{
    // With VMAX 4500 the frame stays put up to 4491 lines, leaving a shutter of 9. From 4492 on,
    // VMAX becomes lines + 9. Requests above 0x1FFF8 (131064) are clamped to it. Zero lines are
    // accepted here, unlike in the microsecond form.
    Rig rig(100);  // VMAX 4500
    ASSERT_EQ(rig.Init(kFull), 0);
    struct Row {
        uint32_t request, lines;
        bool longFrame;
    };
    const Row rows[] = {
        {0, 0, false},           {2, 2, false},           {4491, 4491, false},    {4492, 4492, true},
        {4500, 4500, true},      {100000, 100000, true},  {0x1FFF8, 0x1FFF8, true}, {200000, 0x1FFF8, true},
        {0xFFFFFFFF, 0x1FFF8, true}, {100, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.Vmax() - rig.Shutter(), row.lines);
        // longFrame means the request pushed VMAX off its bring-up value of 4500.
        EXPECT_EQ(rig.Vmax() != 4500, row.longFrame);
        double us = 0, lineUs = 0;
        rig.cam->GetExposure(&us);
        rig.cam->GetLineTime(&lineUs);
        // The reported exposure in microseconds must equal lines times line time, within a
        // relative tolerance.
        EXPECT_NEAR(us, row.lines * lineUs, 1e-6 * us + 1e-9);
    }
}

TEST(Imx335Exposure, WorkedExamples)
{
    Rig rig(100);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    // 200000 is clamped to 131064. The frame becomes 131064 + 9 = 131073 = 0x20001 and the shutter
    // 9, each written as three bytes.
    ASSERT_EQ(rig.cam->SetExposureLines(200000), 0);
    // Frame 131064 + 9 = 0x20001, shutter 9.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3030, 0x01}, {0x3031, 0x00}, {0x3032, 0x02}, {0x3058, 9}, {0x3059, 0}, {0x305A, 0}}));
    rig.dev->ClearLog();
    // Coming back from a long frame, the shutter is written before VMAX returns to 4500 (0x1194,
    // written as 0x94 and 0x11).
    ASSERT_EQ(rig.cam->SetExposureLines(4490), 0);
    // Shutter 10, then the frame back to 4500. (4491 is not above VMAX - 9
    // and is still a short exposure, with the shutter at 9.)
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3058, 10}, {0x3059, 0}, {0x305A, 0}, {0x3030, 0x94}, {0x3031, 0x11}, {0x3032, 0}}));
    // The microsecond form rounds to the nearest line, at least 2.
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    // 1000.4 line times round down to 1000 lines.
    ASSERT_EQ(rig.cam->SetExposure(1000 * lineUs + 0.4 * lineUs), 0);
    EXPECT_EQ(rig.Vmax() - rig.Shutter(), 1000u);
    // A negative time is clamped to the 2-line minimum of the microsecond form.
    ASSERT_EQ(rig.cam->SetExposure(-5), 0);
    EXPECT_EQ(rig.Vmax() - rig.Shutter(), 2u);

    // Without Initialize there is no line time, so SetExposure returns NOT_INITED and writes
    // nothing.
    Rig early(100);  // no timing yet: nothing is written
    EXPECT_EQ(early.cam->SetExposure(1000), CAMERA_STATUS_NOT_INITED);
    EXPECT_TRUE(early.dev->Calls().empty());
}

// Gain is in thousandths and codes step by about 0.3 dB. 2000 is 6.02 dB and gives 20, 4000 is
// 12.04 dB and gives 40, and the 30000 cap is 29.54 dB and gives 98. Values above 30000 are stored
// as 30000. Values at or below 1000 give code 0 but are stored as given.
TEST(Imx335Gain, CodesInThirdsOfADecibel)
{
    struct Row {
        uint32_t gain, stored, code;
    };
    const Row rows[] = {
        {2000, 2000, 20}, {40000, 30000, 98}, {30000, 30000, 98}, {1000, 1000, 0}, {500, 500, 0}, {0, 0, 0},
        {4000, 4000, 40},  // 12.04 dB
    };
    Rig rig(100);
    ASSERT_EQ(rig.Init(kFull), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
        EXPECT_EQ(rig.Gain(), row.code);
        int gain = -1;
        rig.cam->GetGain(&gain);
        EXPECT_EQ(gain, static_cast<int>(row.stored));
    }
}

TEST(Imx335Window, Registers)
{
    struct Row {
        nbxtest::InitWindow w;
        uint32_t width, height, lines, top, frameEnd, c6;
    };
    // Height comes out as 2h + 40 (1944 gives 3928, 372 gives 784), with 784 also for h = 100.
    // Frame end is height + top + 208, capped at 4172. Top is 176 + 2y for y = 100 and 176 for y =
    // 2. Only y = 100 sets 0x30C6, to 18.
    const Row rows[] = {
        // Top 2 x 88 = 176; frame end 3928 + 176 + 208 capped at 4172.
        {kFull, 2616, 3928, 0x7AC, 176, 4172, 0},
        {{600, 372, 0, 100}, 648, 784, 0x188, 376, 1368, 18},
        {{100, 100, 40, 2}, 360, 784, 0x188, 176, 1168, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        Rig rig(100);
        ASSERT_EQ(rig.Init(row.w), 0);
        // The start register is the requested x plus 48, e.g. 40 gives 88.
        EXPECT_EQ(rig.Field(0x302C, 2), static_cast<uint32_t>(row.w.x + 48));
        EXPECT_EQ(rig.Field(0x302E, 2), row.width);
        EXPECT_EQ(rig.Field(0x3076, 2), row.height);
        EXPECT_EQ(rig.Field(0x3056, 2), row.lines);
        EXPECT_EQ(rig.Field(0x3074, 2), row.top);
        EXPECT_EQ(rig.Field(0x30D8, 2), row.frameEnd);
        EXPECT_EQ(rig.Reg(0x30C6), row.c6);
        CameraInitParam roi{};
        rig.cam->GetRoi(&roi);
        // GetRoi reports x rounded down to even.
        EXPECT_EQ(roi.sResolution.iRoiX, row.w.x & ~1);
    }
}

TEST(Imx335Streaming, StartStopTriggerAndBlackLevel)
{
    Rig rig(201);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // Start writes data mode 0xC5 (0x45 plus 0x80), then clears 0x3000 and, after Sleep(20),
    // 0x3002.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0xC5}},
                                                          {"WriteSensorReg", {0x3000, 0}},
                                                          {"Sleep", {20}},
                                                          {"WriteSensorReg", {0x3002, 0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Stop writes data mode 0x145 (0x45 plus 0x100), sets both sensor registers back to 1 and then
    // disables capture.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0x145}},
                                                          {"WriteSensorReg", {0x3000, 1}},
                                                          {"WriteSensorReg", {0x3002, 1}},
                                                          {"SetFpgaCaptureEnable", {0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
    // Trigger mode 1 reads the current trigger configuration before writing the new one and the
    // timing.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"GetTriggerConfig", {}},
                                                          {"SetTriggerConfig", {0x108, 6, 1, 1}},
                                                          {"SetTriggerTiming", {10, 50000}}}));
    // The soft trigger's result is not looked at.
    rig.dev->ClearLog();
    // A failure is injected with FailAt, yet SoftTrigger still returns 0 after issuing the FPGA
    // soft trigger once. FailAt(0, 0) is then used before the black-level checks.
    rig.dev->FailAt(1, kFail);
    EXPECT_EQ(rig.cam->SoftTrigger(), 0);
    EXPECT_EQ(rig.Named("FpgaSoftTrigger").size(), 1u);
    rig.dev->FailAt(0, 0);

    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetBlackLevel(0x1234), 0);
    // 0x1234 comes out as 0x34 in 0x3302 and 0 in 0x3303.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x3302, 0x34}, {0x3303, 0}}));
    // The mono type writes no black-level registers, but still stores the level for GetBlackLevel.
    Rig mono(201, SENSOR_IMX335M);
    EXPECT_EQ(mono.cam->SetBlackLevel(20), 0);
    EXPECT_TRUE(mono.dev->Calls().empty());
    int level = 0;
    mono.cam->GetBlackLevel(&level);
    EXPECT_EQ(level, 20);
}

// On FPGA type 102, reset, Initialize and frame speed report UNSUPPORTED. Trigger, soft trigger
// and stop return 0 without touching the device, and start leaves only Sleep(20).
TEST(Imx335Unsupported, OnlyTheRegisterPart)
{
    Rig rig(102);
    CameraInitParam p = nbxtest::MakeInitParam(kFull);
    EXPECT_EQ(rig.cam->ResetSensor(), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(rig.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(rig.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(rig.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(rig.cam->SoftTrigger(), 0);
    EXPECT_EQ(rig.cam->StopSensor(), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());
    EXPECT_EQ(rig.cam->StartSensor(), 0);
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), (std::vector<DeviceCall>{{"Sleep", {20}}}));
}

TEST(Imx335Capability, PerTypeAndFpgaType)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        uint64_t mask;
        int wbR;
        std::vector<uint32_t> media;
    };
    // Type 9 adds bit 32 to the resolution mask. 0x800 is bit 11, matching the default resolution
    // 11. Mono on FPGA type 0 lists only MONO8.
    const Row rows[] = {
        {SENSOR_IMX335C, 9, 0, 0x100000800, 220, {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}},
        {SENSOR_IMX335M, 201, 1, 0x800, 128, {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}},
        {SENSOR_IMX335M, 0, 1, 0x800, 128, {CAMERA_MEDIA_TYPE_MONO8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Rig rig(row.fpga, row.type);
        SensorCapability cap;
        rig.cam->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.uDefaultResolution, 11u);
        EXPECT_EQ(cap.uResolutionMask, row.mask);
        EXPECT_EQ(cap.iWbGainR, row.wbR);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
        // The mono type asked for Bayer and fell back to its default.
        stImageInfo info{};
        rig.cam->GetImageInfo(&info);
        EXPECT_EQ(info.uMediaType, row.media[0]);
    }
    SensorInfo info{};
    Rig rig(100, SENSOR_IMX335M);
    ASSERT_EQ(rig.cam->GetSensorInfo(&info), 0);
    EXPECT_STREQ(info.szModel, "IMX335");
    EXPECT_EQ(info.uType, 41u);
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.iGainMin, 1000);
    EXPECT_EQ(cfg.uExposureLinesMax, 15552u);
}

// Calls whose results Initialize does not look at: the clock of FPGA types
// 306 and 9, the frame speed's and the window's tables, and table waits.
bool IgnoredInInit(const DeviceCall& c, int fpga)
{
    // Registers written by the frame-speed and window steps during Initialize, whose write results
    // are not checked there.
    static const std::vector<int64_t> kSpeedAndWindow = {0x3018, 0x302C, 0x302D, 0x302E, 0x302F, 0x3030,
                                                         0x3031, 0x3032, 0x3034, 0x3035, 0x3056, 0x3057,
                                                         0x3074, 0x3075, 0x3076, 0x3077, 0x30C6, 0x30C7,
                                                         0x30CE, 0x30CF, 0x30D8, 0x30D9};
    if (c.op == "Wait") {
        return true;
    }
    // The sensor clock result is ignored only on types 306 and 9; on 100 and 201 a failing clock
    // call must stop Initialize.
    if (c.op == "SetSensorClock") {
        return fpga == 306 || fpga == 9;
    }
    return c.op == "WriteSensorReg" &&
           std::find(kSpeedAndWindow.begin(), kSpeedAndWindow.end(), c.args[0]) != kSpeedAndWindow.end();
}

TEST(Imx335Faults, EachOperationStopsAtTheFailingCall)
{
    // For each FPGA type, Initialize must stop at and return whichever call fails, apart from the
    // calls IgnoredInInit names.
    for (int fpga : {100, 201, 306}) {
        SCOPED_TRACE(fpga);
        // A fresh rig is built for each injected failure, so no attempt sees state left by the
        // previous one.
        std::function<std::unique_ptr<Rig>()> fresh = [fpga] { return std::make_unique<Rig>(fpga); };
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            fresh, [](Rig& r) { return r.Init(kFull); }, [fpga](const DeviceCall& c) { return IgnoredInInit(c, fpga); });
    }
    struct Row {
        const char* what;
        std::function<int(CIMX335&)> prepare, op;
        std::function<bool(const DeviceCall&)> ignored;
    };
    // prepare runs before the log is cleared, so its calls are never failed. "restore" first makes
    // a long frame so the 10-line request has to bring VMAX back. "stop" ignores
    // SetFpgaCaptureEnable's result.
    const Row rows[] = {
        {"short exposure", nullptr, [](CIMX335& c) { return c.SetExposureLines(100); }, nullptr},
        {"long exposure", nullptr, [](CIMX335& c) { return c.SetExposureLines(5000); }, nullptr},
        {"restore", [](CIMX335& c) { return c.SetExposureLines(5000); }, [](CIMX335& c) { return c.SetExposureLines(10); },
         nullptr},
        {"gain", nullptr, [](CIMX335& c) { return c.SetGain(5000); }, nullptr},
        {"speed", nullptr, [](CIMX335& c) { return c.SetFrameSpeed(0); }, nullptr},
        {"black level", nullptr, [](CIMX335& c) { return c.SetBlackLevel(7); }, nullptr},
        {"start", nullptr, [](CIMX335& c) { return c.StartSensor(); }, nullptr},
        {"stop", nullptr, [](CIMX335& c) { return c.StopSensor(); },
         [](const DeviceCall& c) { return c.op == "SetFpgaCaptureEnable"; }},
        {"trigger", nullptr, [](CIMX335& c) { return c.SetTriggerMode(2); }, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row runs on type 201. A rig whose Initialize or prepare fails comes back as
        // nullptr instead of a half-set-up rig.
        std::function<std::unique_ptr<Rig>()> make = [&row]() -> std::unique_ptr<Rig> {
            auto rig = std::make_unique<Rig>(201);
            if (rig->Init(kFull) != 0 || (row.prepare && row.prepare(*rig->cam) != 0)) {
                return nullptr;
            }
            // After the log is cleared, failures are injected only into the calls made by the
            // operation under test.
            rig->dev->ClearLog();
            return rig;
        };
        nbxtest::ExpectStopsAtEachFailure<Rig>(make, [&row](Rig& r) { return row.op(*r.cam); }, row.ignored);
    }
}

}  // namespace
