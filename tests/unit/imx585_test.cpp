// IMX585 and IMX464 drivers through the recording fake device: bring-up on
// FPGA types 109 and 201, FPGA sync timing, exposure, gain, windows, frame
// speeds, the software-trigger read-out stop and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "FakeDevice.h"
#include "IMX464.h"
#include "IMX585.h"
#include "MediaType.h"
#include "SensorRig.h"
#include "FrameBucket.h"
#include "TimerMng.h"
#include "WorkTimeout.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Rig for the IMX585 family. The 0x34 it passes is the bus address seen in SetSensorBus.
template <class Driver>
struct RigOf : nbxtest::SensorRig<Driver> {
    RigOf(int fpga, SensorTypeE type) : nbxtest::SensorRig<Driver>(fpga, type, 0x34) {}
    // Speed is the frame speed, 0 to 2; the frame speed test shows how it scales VMAX.
    int Init(const nbxtest::InitWindow& w, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, speed, media);
        return this->cam->Initialize(&p);
    }
    // FPGA frame length: of the sync call, or of the direct registers 35/37.
    uint32_t FpgaFrame()
    {
        const auto sync = this->Named("SetFpgaSyncTiming");
        if (!sync.empty()) {
            return static_cast<uint32_t>(sync.back().args[0]);
        }
        // The registers hold the frame minus one: 2219 in register 35 reads as 2220.
        return (this->dev->FpgaRegs()[35] | this->dev->FpgaRegs()[37] << 16) + 1;
    }
};
using Rig585 = RigOf<CIMX585>;
using Rig464 = RigOf<CIMX464>;

// Full windows of the two sensors, used wherever the window itself is not under test.
const nbxtest::InitWindow kFull585{3856, 2180};
const nbxtest::InitWindow kFull464{2712, 1538};

TEST(Imx585BringUp, SequencePerFpgaType)
{
    {
        Rig585 rig(109, SENSOR_IMX585C);
        ASSERT_EQ(rig.Init(kFull585), 0);
        // 10-bit line of 226 clocks of 24 MHz; frame 2180 + 40 lines; 9 MiB slots.
        const std::vector<DeviceCall> expected = {
            {"SetGpioDir", {29, 0}},       {"SetGpio", {29, 0}},
            {"Sleep", {10}},               {"SetGpio", {29, 1}},
            {"Sleep", {10}},               {"SetSensorBus", {0x34, 0x12}},
            {"Sleep", {20}},               {"Sleep", {20}},
            {"SetFpgaDataMode", {0x45}},   {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {50}},               {"Sleep", {10}},
            {"WriteFpgaReg", {40, 2220}},  {"WriteFpgaReg", {35, 2219}},
            {"WriteFpgaReg", {36, 207}},   {"WriteFpgaReg", {37, 0}},
            {"SetFpgaWindow", {1, 0, 3856, 2180, 3856, 2180, 8}},
            {"SetFpgaBuffer", {0, 14 * 0x900000, 0x900000, 0}},
            {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
        };
        // Frame 2220 = 2180 + 40 goes to register 40, and as 2220 - 1 = 2219 to register 35. The
        // line of 226 clocks goes to register 36 as 226 - 19 = 207.
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        double lineUs = 0;
        rig.cam->GetLineTime(&lineUs);
        // 226 / 24 = 9.4167 us per line.
        EXPECT_NEAR(lineUs, 226 / 24.0, 1e-9);
        const auto tables = nbxtest::Tables(rig.dev->Calls());
        EXPECT_EQ(nbxtest::FindTable(tables, {0x3000, 0x01}, 2)[1], (nbxtest::RegPair{0xFFFF, 10}));
        // Checked for being non-empty first, so that back() is not called on an empty result.
        const RegPairs setup = nbxtest::FindTable(tables, {0x3460, 0x21}, 227);
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup.back(), (nbxtest::RegPair{0x5226, 0x82}));
        // Gain 0 and an exposure of 2000 lines: shutter 220.
        EXPECT_EQ(rig.Field(0x3050, 3), 220u);
    }
    {
        Rig585 rig(201, SENSOR_IMX585C);
        // 16-bit media on type 201, which changes the data mode, the window depth and the buffer
        // slots.
        ASSERT_EQ(rig.Init(kFull585, 2, CAMERA_MEDIA_TYPE_BAYGR16), 0);
        // On type 201 the reset goes through FPGA register 15: read, then 0, then 0x10000. A
        // sensor clock call follows. The frame goes through SetFpgaSyncTiming instead of registers
        // 35-37, and there are 7 slots of 0x1100000 bytes for the 16-bit pixels.
        const std::vector<DeviceCall> expected = {
            {"ReadFpgaReg", {15}},          {"WriteFpgaReg", {15, 0}},
            {"Sleep", {10}},                {"WriteFpgaReg", {15, 0x10000}},
            {"Sleep", {10}},                {"SetSensorBus", {0x34, 0x12}},
            {"Sleep", {20}},                {"SetSensorClock", {18, 1, 2, 2, 18, 16, 4, 27}},
            {"Sleep", {10}},                {"Sleep", {20}},
            {"SetFpgaDataMode", {0x74}},    {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {50}},                {"Sleep", {10}},
            {"WriteFpgaReg", {40, 2220}},   {"SetFpgaSyncTiming", {2220, 454, 18}},
            {"SetFpgaWindow", {1, 0, 3856, 2180, 3856, 2180, 16}},
            {"SetFpgaBuffer", {0, 7 * 0x1100000, 0x1100000, 0}},
            {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR16}},
        };
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        EXPECT_EQ(rig.Reg(0x3022), 0x02u);  // 12-bit read-out
    }
    {
        Rig464 rig(109, SENSOR_IMX464C);
        ASSERT_EQ(rig.Init(kFull464), 0);
        // HMAX 162 (10-bit), VMAX 1538 + 56.
        EXPECT_EQ(rig.dev->FpgaRegs()[36], 143u);
        // VMAX 1538 + 56 = 1594.
        EXPECT_EQ(rig.dev->FpgaRegs()[40], 1594u);
        const auto tables = nbxtest::Tables(rig.dev->Calls());
        EXPECT_FALSE(nbxtest::FindTable(tables, {0x30BE, 0x5E}, 91).empty());
        EXPECT_FALSE(nbxtest::FindTable(tables, {0x3078, 0x01}, 21).empty());
        EXPECT_EQ(nbxtest::FindTable(tables, {0x3A01, 0x03}, 19).back(), (nbxtest::RegPair{0x3A29, 0x00}));
    }
}

TEST(Imx585Timing, NarrowTenBitWindowsKeepTheLineLengthOfAThousandColumns)
{
    struct Row {
        int width;
        uint32_t hmax;
    };
    // 1024 x 226 / 3856 = 60 clocks; wider windows scale.
    const Row rows[] = {{200, 60}, {1023, 60}, {1024, 60}, {1920, 112}, {3856, 226}};
    // HMAX is width x 226 / 3856, truncated and raised to 60. For example, 1920 gives 112.5, so
    // 112; 1023 gives 59.96, which is raised to 60.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        // A new rig per row, since only Initialize writes the line timing.
        Rig585 rig(109, SENSOR_IMX585C);
        ASSERT_EQ(rig.Init({row.width, 1080}), 0);
        // Register 36 holds HMAX minus 19, as in the bring-up.
        EXPECT_EQ(rig.dev->FpgaRegs()[36], row.hmax - 19);
    }
}

TEST(Imx585Timing, FrameSpeedScalesTheFrame)
{
    struct Row {
        int fpga;
        uint32_t vmax[3];
    };
    // On 109, speed 0 gives three times the 2220-line frame and speed 1 twice it. On 201, speed 1
    // gives 1.5 times, 3330.
    const Row rows[] = {{109, {6660, 4440, 2220}}, {201, {6660, 3330, 2220}}};
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.fpga << " speed " << speed);
            Rig585 rig(row.fpga, SENSOR_IMX585C);
            ASSERT_EQ(rig.Init(kFull585, speed), 0);
            EXPECT_EQ(rig.dev->FpgaRegs()[40], row.vmax[speed]);
            double frameUs = 0, lineUs = 0;
            rig.cam->GetFramePeriod(&frameUs);
            rig.cam->GetLineTime(&lineUs);
            // The frame period divided by the line time gives VMAX back, so GetFramePeriod reports
            // exactly VMAX lines.
            EXPECT_NEAR(frameUs / lineUs, row.vmax[speed], 1e-6);
        }
    }
    Rig585 rig(109, SENSOR_IMX585C);
    ASSERT_EQ(rig.Init(kFull585), 0);
    rig.dev->ClearLog();
    // Only speeds 0-2 are valid; 3 is rejected.
    EXPECT_EQ(rig.cam->SetFrameSpeed(3), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(rig.cam->SetFrameSpeed(0), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());  // the next Initialize writes it
}

TEST(Imx585Exposure, LinesDecodedFromSensorAndFpga)
{
    Rig585 rig(109, SENSOR_IMX585C);  // VMAX 2220, K = 8
    ASSERT_EQ(rig.Init(kFull585), 0);
    struct Row {
        uint32_t request, lines;
        bool longFrame;  // the frame is the exposure plus 8, the shutter 8
    };
    // Requests below 2 become 2. While lines + 8 < 2220, the frame stays 2220 and the shutter is
    // 2220 - lines, so 2211 gives 9. From 2212 the frame is lines + 8 with shutter 8; at 2212 that
    // equals 2220.
    const Row rows[] = {{0, 2, false},        {1, 2, false},         {2211, 2211, false}, {2212, 2212, true},
                        {2215, 2215, true},   {17440, 17440, true},  {100, 100, false},   {5000000, 5000000, true},
                        {3, 3, false}};
    // One rig for all rows, so each row starts from the previous row's frame.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        // The exposure is the FPGA frame minus the 3-byte shutter field.
        EXPECT_EQ(rig.FpgaFrame() - rig.Field(0x3050, 3), row.lines);
        EXPECT_EQ(rig.FpgaFrame(), row.longFrame ? row.lines + 8 : 2220u);
    }
    // Worked examples: 1 line is stored as 2, shutter 2218; 2215 lines make
    // a frame of 2223 with shutter 8, stored as 2223 lines.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(1), 0);
    // 0x08AA = 2218 = 2220 - 2. The shutter is written high byte first, between 0x3001 = 1 and
    // 0x3001 = 0.
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
              (std::vector<RegPairs>{{{0x3001, 1}, {0x3052, 0}, {0x3051, 0x08}, {0x3050, 0xAA}, {0x3001, 0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(2215), 0);
    // Here the shutter 8 is written low byte first.
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
              (std::vector<RegPairs>{{{0x3001, 1}, {0x3050, 8}, {0x3051, 0}, {0x3052, 0}, {0x3001, 0}}}));
    EXPECT_EQ(rig.FpgaFrame(), 2223u);
    double us = 0, lineUs = 0;
    rig.cam->GetExposure(&us);
    rig.cam->GetLineTime(&lineUs);
    // The reported exposure counts the whole 2223-line frame, not the 2215 lines requested.
    EXPECT_NEAR(us, 2223 * lineUs, 1e-6);
    // Back to a short exposure: the frame first.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(10), 0);
    // Only the three direct frame writes, which bring the frame back to 2219 + 1 = 2220.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()),
              (std::vector<DeviceCall>{{"WriteFpgaReg", {35, 2219}}, {"WriteFpgaReg", {36, 207}}, {"WriteFpgaReg", {37, 0}}}));

    // After an exposure above 2 s the FPGA's exposure control is pulsed.
    ASSERT_EQ(rig.cam->SetExposure(3e6), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(1000), 0);
    const auto fpga = rig.Named("WriteFpgaReg");
    ASSERT_GE(fpga.size(), 2u);
    // The last two FPGA writes put register 39 at 8 and then at 0.
    EXPECT_EQ(fpga[fpga.size() - 2].args, (std::vector<int64_t>{39, 8}));
    EXPECT_EQ(fpga.back().args, (std::vector<int64_t>{39, 0}));
}

TEST(Imx585Exposure, SixteenBitFrameRegisterCapsTheFrame)
{
    Rig585 rig(201, SENSOR_IMX585C_VOQ);
    ASSERT_EQ(rig.Init(kFull585), 0);
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    // 2000 s would be far beyond 65535 lines of 2.28 us: the maximum follows the register.
    EXPECT_EQ(cfg.uExposureLinesMax, 65535u - 8u);
    // 65527 + 8 = 65535 exactly fills the 16-bit register.
    ASSERT_EQ(rig.cam->SetExposureLines(65527), 0);
    EXPECT_EQ(rig.FpgaFrame(), 65535u);
    // Clamped to the maximum instead of making a frame of 100008.
    ASSERT_EQ(rig.cam->SetExposureLines(100000), 0);
    EXPECT_EQ(rig.FpgaFrame(), 65535u);  // never wrapped to a short frame
    double us = 0, lineUs = 0;
    rig.cam->GetExposure(&us);
    rig.cam->GetLineTime(&lineUs);
    // The reported exposure is the full 65535-line frame.
    EXPECT_NEAR(us, 65535 * lineUs, 1e-6);

    // The direct registers of FPGA type 109 take longer frames.
    Rig585 direct(109, SENSOR_IMX585C_VOQ);
    ASSERT_EQ(direct.Init(kFull585), 0);
    direct.cam->GetSensorCfg(&cfg);
    // 2e9 us / 9.4167 us = 212389380.5, truncated.
    EXPECT_EQ(cfg.uExposureLinesMax, static_cast<uint32_t>(2e9 / (226 / 24.0)));
    ASSERT_EQ(direct.cam->SetExposureLines(100000), 0);
    // The direct registers hold 100000 + 8 without a cap.
    EXPECT_EQ(direct.FpgaFrame(), 100008u);
}

TEST(Imx585Gain, ConversionGainSwitchPerClass)
{
    struct Row {
        bool is585;
        uint32_t gain;
        uint16_t hcg;
        uint32_t code;
    };
    // The IMX585 switches its conversion gain flag at 25200: 25199 gives 0 and code 83, while
    // 25200 gives 1 and code 34. The IMX464 switches between 8300 and 8301, where the code
    // restarts at 0.
    const Row rows[] = {
        {true, 25200, 1, 34}, {true, 25199, 0, 83}, {true, 0, 0, 0}, {true, 90000, 1, 166},
        {false, 8300, 0, 27}, {false, 8301, 1, 0},  {false, 65000, 1, 189},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.is585 ? "585 " : "464 ") << row.gain);
        if (row.is585) {
            // Not initialized: the gain call writes only its own table.
            Rig585 rig(109, SENSOR_IMX585C);
            rig.dev->ClearLog();
            ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
            // The code is written low byte first, after the conversion gain flag, between 0x3001 =
            // 1 and 0x3001 = 0.
            EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
                      (std::vector<RegPairs>{{{0x3001, 1}, {0x3030, row.hcg}, {0x306C, row.code & 0xFF},
                                              {0x306D, row.code >> 8}, {0x3001, 0}}}));
        } else {
            Rig464 rig(109, SENSOR_IMX464C);
            ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
            EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
                      (std::vector<RegPairs>{{{0x3001, 1}, {0x3019, row.hcg}, {0x30E8, row.code & 0xFF},
                                              {0x30E9, row.code >> 8}, {0x3001, 0}}}));
        }
    }
}

TEST(Imx585Window, Registers585)
{
    Rig585 rig(109, SENSOR_IMX585C);
    ASSERT_EQ(rig.Init({100, 3000, 1, 1}), 0);
    // A width of 100 is raised to 1024.
    EXPECT_EQ(rig.Field(0x303E, 2), 1024u);
    EXPECT_EQ(rig.Field(0x3046, 2), 3004u);
    EXPECT_EQ(rig.Field(0x303C, 2), 2u);
    EXPECT_EQ(rig.Field(0x3044, 2), 4u);
    Rig585 big(109, SENSOR_IMX585C);
    ASSERT_EQ(big.Init({1000, 500, 301, 257}), 0);
    // The starts 301 and 257 become 300 and 256.
    EXPECT_EQ(big.Field(0x303E, 2), 1024u);  // 1008, raised
    EXPECT_EQ(big.Field(0x3046, 2), 956u);
    EXPECT_EQ(big.Field(0x303C, 2), 300u);
    EXPECT_EQ(big.Field(0x3044, 2), 256u);
    // The offset moves only the start; the stored window stays.
    big.dev->ClearLog();
    // Offsets 11 and 9 become 10 and 8, each written low byte then high byte. The width and height
    // registers are not touched.
    ASSERT_EQ(big.cam->SetRoiOffset(11, 9), 0);
    EXPECT_EQ(nbxtest::RegWrites(big.dev->Calls()),
              (RegPairs{{0x3001, 1}, {0x303C, 10}, {0x303D, 0}, {0x3044, 8}, {0x3045, 0}, {0x3001, 0}}));
    CameraInitParam roi{};
    big.cam->GetRoi(&roi);
    // GetRoi keeps the x of the stored window, not the offset just written.
    EXPECT_EQ(roi.sResolution.iRoiX, 300);
}

TEST(Imx585Window, Registers464)
{
    struct Row {
        nbxtest::InitWindow w;
        uint32_t width, height, column, line, frameEnd, c6;
    };
    // Widths round up: 2712 to 2736 and 1000 to 1008. At full width, an offset of 400 keeps column
    // 12. In the last row, width 1400 at 2000 is moved left to 1332, since 1332 + 1416 = 2748.
    const Row rows[] = {
        {{2712, 1538, 0, 0}, 2736, 1538, 12, 60, 1604, 0},
        {{2712, 1538, 400, 0}, 2736, 1538, 12, 60, 1604, 0},
        {{1000, 300, 100, 100}, 1008, 372, 132, 160, 538, 18},
        {{200, 801, 2000, 3}, 312, 802, 2028, 60, 868, 0},
        // Too far right: moved left so that start + width stays below 2749.
        {{1400, 801, 2000, 3}, 1416, 802, 1332, 60, 868, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        // A new rig per row, because the window registers are written by Initialize.
        Rig464 rig(109, SENSOR_IMX464C);
        ASSERT_EQ(rig.Init(row.w), 0);
        EXPECT_EQ(rig.Field(0x302E, 2), row.width);
        EXPECT_EQ(rig.Field(0x3076, 2), row.height);
        // The height goes into both 0x3076 and 0x3056.
        EXPECT_EQ(rig.Field(0x3056, 2), row.height);
        EXPECT_EQ(rig.Field(0x302C, 2), row.column);
        EXPECT_EQ(rig.Field(0x3074, 2), row.line);
        EXPECT_EQ(rig.Field(0x30D8, 2), row.frameEnd);
        EXPECT_EQ(rig.Reg(0x30C6), row.c6);
        // 0x30CE is 100 exactly where 0x30C6 is nonzero, here only for the 1000 x 300 window at
        // 100, 100.
        EXPECT_EQ(rig.Reg(0x30CE), row.c6 ? 100u : 0u);
    }
    // The offset reads the size back from the sensor.
    Rig464 rig(109, SENSOR_IMX464C);
    ASSERT_EQ(rig.Init({1000, 400}), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetRoiOffset(101, 201), 0);
    // The four reads get the window size back from the sensor, not from the stored window.
    EXPECT_EQ(rig.Named("ReadSensorReg").size(), 4u);
    // Column 101 gives 132, the same as offset 100 in the rows. 0x30D8/0x30D9 carry 0x0294 = 660.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3001, 1}, {0x3018, 4}, {0x302C, 132}, {0x302D, 0}, {0x3074, 0x04}, {0x3075, 1},
                        {0x30C6, 18}, {0x30C7, 0}, {0x30CE, 100}, {0x30CF, 0}, {0x30D8, 0x94}, {0x30D9, 2},
                        {0x3001, 0}}));
}

TEST(Imx585Streaming, StartStopAndBlackLevel)
{
    Rig585 rig(201, SENSOR_IMX585C_VOQ);
    ASSERT_EQ(rig.Init(kFull585), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // The start writes 0x3000 = 0, waits 20 ms and sets data mode 0xC5. The stop sets data mode
    // 0x145, waits 10 ms, writes 0x3000 = 1 and pulses 0x3004 with 4 and then 0.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"WriteSensorReg", {0x3000, 0}},
                                                          {"Sleep", {20}},
                                                          {"SetFpgaDataMode", {0xC5}},
                                                          {"SetFpgaDataMode", {0x145}},
                                                          {"Sleep", {10}},
                                                          {"WriteSensorReg", {0x3000, 1}},
                                                          {"WriteSensorReg", {0x3004, 4}},
                                                          {"WriteSensorReg", {0x3004, 0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetBlackLevel(0x150), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x3001, 1}, {0x30DC, 0x50}, {0x30DD, 0}, {0x3001, 0}}));
    Rig585 plain(201, SENSOR_IMX585C);
    // The plain IMX585C accepts the call but writes nothing.
    EXPECT_EQ(plain.cam->SetBlackLevel(3), 0);
    EXPECT_TRUE(plain.dev->Calls().empty());

    // Unsupported boards: -4 for the bring-up and the trigger; the mode is kept.
    Rig585 other(9, SENSOR_IMX585C);
    // FPGA type 9 is not a supported board.
    CameraInitParam p = nbxtest::MakeInitParam(kFull585);
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
    // The trigger mode is accepted with no device call.
    EXPECT_EQ(other.cam->SetTriggerMode(2), 0);
    EXPECT_TRUE(other.dev->Calls().empty());
}

// A driver whose read-out stop the test runs itself, as the stop timer's
// thread would at its next tick, while it holds that timer's lock so that
// the real tick cannot come first; and one whose timer service has no timer.
class StopProbe : public nbxtest::RecordingSensor<CIMX585> {
public:
    using RecordingSensor::RecordingSensor;
    // Runs the stop timer's handler on the calling thread with the driver's own timer, as that
    // timer's tick would. Callers hold the timer's lock while doing so.
    void RunDueStop() { OnStopTimer(m_StopTimer); }
    // Exposes the timer so that a test can lock it through CTimerMng.
    CTimer* StopTimer() const { return m_StopTimer; }
    // When set, CreateStopTimer returns null.
    bool noTimer = false;

protected:
    CTimer* CreateStopTimer() override { return noTimer ? nullptr : RecordingSensor::CreateStopTimer(); }
};

TEST(Imx585Trigger, SoftwareTriggerStopsAfterTheFramesPerTrigger)
{
    nbxtest::SensorRig<CIMX585, StopProbe> rig(109, SENSOR_IMX585C, 0x34);
    // On FPGA type 109 the stop is written through the direct device calls counted below.
    ASSERT_EQ(rig.Init(kFull585), 0);
    ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
    rig.dev->ClearLog();
    // In software-trigger mode the read-out waits for the trigger.
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // In software-trigger mode, StartSensor makes no device call.
    EXPECT_TRUE(rig.dev->Calls().empty());
    // Three frames per trigger, so only the third frame makes a stop due.
    rig.cam->SetFramesPerTrigger(3);
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    EXPECT_EQ(rig.Named("FpgaSoftTrigger").size(), 1u);
    // The trigger also starts the read-out with the same data mode 0xC5 that StartSensor uses.
    EXPECT_EQ(rig.Named("SetFpgaDataMode").back().args[0], 0xC5);
    rig.dev->ClearLog();
    CFrameBufferShared frame;
    rig.cam->OnFrame(frame);
    rig.cam->OnFrame(frame);
    // 50 ms gives a timer tick time to run, so the empty log shows that nothing was due.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(rig.dev->Calls().empty());
    // The third frame: no device call in the completion thread (the stop
    // timer's lock keeps the stop out until it is looked at), the stop
    // follows on the timer's thread.
    CTimer* timer = rig.cam->StopTimer();
    // While the timer is locked its tick cannot run, so the third frame's stop can only wait.
    CTimerMng::GetInstance()->Lock(timer);
    rig.cam->OnFrame(frame);
    EXPECT_TRUE(rig.dev->Calls().empty());
    CTimerMng::GetInstance()->Unlock(timer);
    const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    // Polls until the four stop calls arrive or the work timeout passes.
    while (rig.dev->CountedCalls().size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A further 30 ms so that any surplus calls would appear before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The same read-out stop that StopSensor ends with.
    EXPECT_EQ(rig.dev->CountedCalls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0x145}},
                                                                 {"WriteSensorReg", {0x3000, 1}},
                                                                 {"WriteSensorReg", {0x3004, 4}},
                                                                 {"WriteSensorReg", {0x3004, 0}}}));
    // A new trigger after the frames: counts again from 0.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    // One frame of three after a new trigger, so no stop is due.
    rig.cam->OnFrame(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.Named("SetFpgaDataMode").size(), 1u);  // the start only

    // Continuous mode: frames are not counted and the sensor starts at once.
    ASSERT_EQ(rig.cam->SetTriggerMode(0), 0);
    rig.dev->ClearLog();
    for (int i = 0; i < 5; ++i) {
        rig.cam->OnFrame(frame);
    }
    // In continuous mode, StartSensor starts the read-out at once.
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.Named("SetFpgaDataMode").size(), 1u);
    // UnInit succeeds with the stop timer still created.
    EXPECT_EQ(rig.cam->UnInit(), 0);
}

TEST(Imx585Trigger, PendingStopEndsWithAModeChangeStartOrStop)
{
    // The read-out stop a due stop writes when nothing cancels it.
    const std::vector<DeviceCall> stop = {{"SetFpgaDataMode", {0x145}},
                                          {"WriteSensorReg", {0x3000, 1}},
                                          {"WriteSensorReg", {0x3004, 4}},
                                          {"WriteSensorReg", {0x3004, 0}}};
    struct Case {
        const char* what;
        std::function<int(StopProbe&)> op;
        std::vector<DeviceCall> fromTheStop;  // what the stop due at the next tick writes
    };
    // Only "nothing in between" writes the stop. A change to continuous mode, a start or a stop,
    // made after the frame, leaves the due stop nothing to write.
    const Case cases[] = {
        {"nothing in between", [](StopProbe&) { return 0; }, stop},
        {"continuous mode", [](StopProbe& c) { return c.SetTriggerMode(0); }, {}},
        {"start", [](StopProbe& c) { return c.StartSensor(); }, {}},
        {"stop", [](StopProbe& c) { return c.StopSensor(); }, {}},
    };
    CFrameBufferShared frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nbxtest::SensorRig<CIMX585, StopProbe> rig(109, SENSOR_IMX585C, 0x34);
        ASSERT_EQ(rig.Init({3856, 2180}), 0);
        ASSERT_EQ(rig.cam->SetTriggerMode(1), 0);
        ASSERT_EQ(rig.cam->SoftTrigger(), 0);
        CTimer* timer = rig.cam->StopTimer();
        // Locked before the frame, so the stop stays due until RunDueStop runs.
        CTimerMng::GetInstance()->Lock(timer);
        rig.cam->OnFrame(frame);  // the trigger's only frame: a stop is due
        EXPECT_EQ(c.op(*rig.cam), 0);
        // Cleared so the log holds only the due stop's writes.
        rig.dev->ClearLog();
        // Runs the due stop as the tick would, while the lock is still held.
        rig.cam->RunDueStop();
        CTimerMng::GetInstance()->Unlock(timer);
        EXPECT_EQ(rig.dev->CountedCalls(), c.fromTheStop) << ToString(rig.dev->CountedCalls());
        EXPECT_EQ(rig.cam->UnInit(), 0);
    }
}

TEST(Imx585Trigger, SoftwareTriggerModeFailsWithoutATimer)
{
    nbxtest::SensorRig<CIMX585, StopProbe> rig(109, SENSOR_IMX585C, 0x34);
    ASSERT_EQ(rig.Init({3856, 2180}), 0);
    rig.cam->noTimer = true;
    rig.dev->ClearLog();
    // The mode change fails when no stop timer can be created.
    EXPECT_EQ(rig.cam->SetTriggerMode(1), CAMERA_STATUS_ERROR);
    EXPECT_TRUE(rig.dev->Calls().empty());  // the FPGA keeps its mode
    // Still continuous: the start starts the read-out.
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // Still continuous, so the start sets the data mode once.
    EXPECT_EQ(rig.Named("SetFpgaDataMode").size(), 1u);
    rig.cam->noTimer = false;
    // With a timer available again, the same mode change succeeds.
    EXPECT_EQ(rig.cam->SetTriggerMode(1), 0);
    EXPECT_EQ(rig.cam->UnInit(), 0);
}

// The sweep of the rig, with one difference: on FPGA type 109 the sync
// registers 35-37 and both writes of the exposure-control pulse are all
// written whatever one of them answers, and the operation reports the OR.
template <class Rig>
void Sweep(const std::function<std::unique_ptr<Rig>()>& make, const std::function<int(Rig&)>& op,
           const std::function<bool(size_t, const DeviceCall&)>& ignored = nullptr)
{
    // A clean run first. Its counted calls are the list of calls each later run fails one at a
    // time.
    std::unique_ptr<Rig> clean = make();
    ASSERT_TRUE(clean);
    ASSERT_EQ(op(*clean), 0);
    const auto calls = clean->dev->CountedCalls();
    // n starts at 1 because FailAt counts calls from 1.
    for (size_t n = 1; n <= calls.size(); ++n) {
        const DeviceCall& c = calls[n - 1];
        SCOPED_TRACE(testing::Message() << "call " << n << ": " << ToString(c));
        std::unique_ptr<Rig> rig = make();
        // The n-th counted call fails with -13 on a fresh rig.
        rig->dev->FailAt(static_cast<int>(n), -13);
        const int ret = op(*rig);
        // On type 109, writes to FPGA registers 35-37 and 39 form a group: all of them are made,
        // and the OR of their results is reported.
        const bool grouped = clean->dev->fpgaType == 109 && c.op == "WriteFpgaReg" &&
                             (c.args[0] == 35 || c.args[0] == 36 || c.args[0] == 37 || c.args[0] == 39);
        // An ignored call's failure is swallowed, so the operation returns 0.
        if (ignored && ignored(n - 1, c)) {
            EXPECT_EQ(ret, 0);
        } else if (grouped) {
            EXPECT_EQ(ret, -13);
            const auto made = rig->dev->CountedCalls();
            ASSERT_GE(made.size(), n);
            // After a failure inside the group, only the group's remaining FPGA writes may follow.
            for (size_t k = n; k < made.size(); ++k) {
                EXPECT_EQ(made[k].op, "WriteFpgaReg");  // the rest of the group only
            }
        } else {
            EXPECT_EQ(ret, -13);
            // Any other failure stops the operation right there, so exactly n calls are made.
            EXPECT_EQ(rig->dev->CountedCalls().size(), n);
        }
    }
}

TEST(Imx585Faults, EachOperationStopsAtTheFailingCall)
{
    // Initialize does not look at its window table (framed by its own 0x3001
    // writes, 0x3018 first) nor at table waits.
    for (int fpga : {109, 201}) {
        SCOPED_TRACE(fpga);
        Rig585 clean(fpga, SENSOR_IMX585C);
        ASSERT_EQ(clean.Init(kFull585), 0);
        const auto calls = clean.dev->Calls();
        std::vector<bool> ignored;
        bool inWindow = false;
        // One flag per call that is neither a Table note nor a pause, in the order the sweep
        // counts them.
        for (size_t i = 0; i < calls.size(); ++i) {
            const DeviceCall& c = calls[i];
            if (c.op == "Table") {
                // A Table note whose second following entry writes 0x3018 opens the window table;
                // the first entry is a 0x3001 write. The flag holds until the next Table note.
                inWindow = i + 2 < calls.size() && calls[i + 2].op == "WriteSensorReg" && calls[i + 2].args[0] == 0x3018;
            } else if (c.op != "Sleep") {
                ignored.push_back(c.op == "Wait" || (inWindow && c.op == "WriteSensorReg"));
            }
        }
        Sweep<Rig585>([fpga] { return std::make_unique<Rig585>(fpga, SENSOR_IMX585C); },
                      [](Rig585& r) { return r.Init(kFull585); },
                      [&](size_t index, const DeviceCall&) { return ignored.at(index); });
    }
    struct Row {
        const char* what;
        // prepare runs before the log is cleared, so its calls are not swept.
        std::function<int(CIMX585Family&)> prepare, op;
    };
    const Row rows[] = {
        {"short", nullptr, [](CIMX585Family& c) { return c.SetExposureLines(10); }},
        {"long", nullptr, [](CIMX585Family& c) { return c.SetExposureLines(9000); }},
        {"restore and pulse", [](CIMX585Family& c) { return c.SetExposure(3e6); },
         [](CIMX585Family& c) { return c.SetExposureLines(10); }},
        {"gain", nullptr, [](CIMX585Family& c) { return c.SetGain(30000); }},
        {"black level", nullptr, [](CIMX585Family& c) { return c.SetBlackLevel(30); }},
        {"trigger", nullptr, [](CIMX585Family& c) { return c.SetTriggerMode(2); }},
        {"stop", nullptr, [](CIMX585Family& c) { return c.StopSensor(); }},
        {"soft trigger", nullptr, [](CIMX585Family& c) { return c.SoftTrigger(); }},
        {"offset", nullptr, [](CIMX585Family& c) { return c.SetRoiOffset(30, 30); }},
    };
    for (int fpga : {109, 201}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << " on " << fpga);
            // The operations are swept on the IMX464 VOQ, on both boards.
            Sweep<Rig464>(
                [&row, fpga]() -> std::unique_ptr<Rig464> {
                    auto rig = std::make_unique<Rig464>(fpga, SENSOR_IMX464C_VOQ);
                    // Returns null when Init or prepare fails, so the ASSERT_TRUE on the clean run
                    // stops the sweep.
                    if (rig->Init(kFull464) != 0 || (row.prepare && row.prepare(*rig->cam) != 0)) {
                        return nullptr;
                    }
                    // Cleared so that the failure count starts at the operation's first call.
                    rig->dev->ClearLog();
                    return rig;
                },
                [&row](Rig464& r) { return row.op(*r.cam); });
        }
    }
}

}  // namespace
