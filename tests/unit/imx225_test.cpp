// IMX225 driver through the recording fake device: bring-up per FPGA type
// and preset, frame speeds, exposure with the long-exposure clock of FPGA
// type 8, gain, window, start, stop and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "IMX225.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Checks the IMX225 driver by running it against a recording fake device and comparing what the
// fake logged. Rig builds the camera on a chosen FPGA type and reads multi-byte sensor registers
// back from the logged writes, so VMAX, HMAX and the shutter are seen as the sensor would hold
// them. Each test initializes first and usually clears the log. It then calls one operation and
// compares the call skeleton, the register writes or the decoded fields. The fault tests fail each
// device call in turn and expect the operation to stop at that call.
struct Rig : nbxtest::SensorRig<CIMX225> {
    // Every rig uses sensor type SENSOR_IMX225C and the value 0x34, which comes back as the first
    // argument of the SetSensorBus call that the bring-up expects.
    explicit Rig(int fpga) : SensorRig(fpga, SENSOR_IMX225C, 0x34) {}
    // Field joins consecutive registers low byte first. After SetExposureLines(1098), the writes
    // 0x3018=0x4D, 0x3019=0x04 and 0x301A=0 decode here as 0x044D, which is 1101.
    uint32_t Vmax() { return Field(0x3018, 3); }
    uint32_t Hmax() { return Field(0x301B, 2); }
    uint32_t Shutter() { return Field(0x3020, 3); }
    // SHS counts to VMAX - 1.
    uint32_t ExposureLines() { return Vmax() - 1 - Shutter(); }
    // MakeInitParam fills the window, speed and format, and the preset index is set afterwards.
    // The default 255 is used by most rows, and the result is Initialize's status unchanged.
    int Init(const nbxtest::InitWindow& w, int index = 255, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, speed, media);
        p.sResolution.iIndex = index;
        return cam->Initialize(&p);
    }
};

// The whole 1280 x 960 frame with no offset, which the bring-up expects to see twice in
// SetFpgaWindow, once in each size pair.
const nbxtest::InitWindow kFull{1280, 960};

// For each FPGA type, the full non-register skeleton of Initialize is rebuilt from its parts and
// compared in one piece. The test then checks the line time, gain, exposure and the first register
// table.
TEST(Imx225BringUp, SequencePerFpgaType)
{
    // Reset through FPGA register 15, used by type 201: read it, write 0, then write 0x10000, with
    // a 10 ms sleep after each write.
    const std::vector<DeviceCall> reg15 = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                                           {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    // GPIO reset: the pin is made an output, driven low, then driven high, with a 10 ms sleep
    // after each level.
    auto gpio = [](int pin) {
        return std::vector<DeviceCall>{
            {"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
    };
    struct Row {
        int fpga;
        std::vector<DeviceCall> reset;
        std::vector<int64_t> clock;  // empty: none
        int64_t dataMode;
        double lineUs;
    };
    // Line times are HMAX over the clock in MHz, so 1125 / 148.5 gives about 7.5758 us per line on
    // types 100 and 201.
    const Row rows[] = {
        {100, gpio(28), {27, 1, 1, 1, 10, 13, 13, 6}, 0x41, 1125 / 148.5},
        {201, reg15, {18, 1, 2, 2, 48, 12, 5, 27}, 0x45, 1125 / 148.5},
        // Type 8: a fixed 96 MHz clock, 12-bit read-out; HMAX 4500 halved at speed 2.
        {8, gpio(23), {}, 0x44, 2250 / 96.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        Rig rig(row.fpga);
        ASSERT_EQ(rig.Init(kFull), 0);
        // The expected order is reset, sensor bus, 20 ms, the clock if there is one, then the
        // shared tail from the data mode to the pixel format.
        std::vector<DeviceCall> expected = row.reset;
        expected.push_back({"SetSensorBus", {0x34, 0x12}});
        expected.push_back({"Sleep", {20}});
        // Type 8 has an empty clock row, so no SetSensorClock call is expected between the two 20
        // ms sleeps.
        if (!row.clock.empty()) {
            expected.push_back({"SetSensorClock", row.clock});
        }
        const std::vector<DeviceCall> tail = {
            {"Sleep", {20}},
            {"SetFpgaDataMode", {row.dataMode}},
            {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {10}},
            {"SetFpgaWindow", {5, 17, 1280, 960, 1280, 960, 8}},
            {"SetFpgaBuffer", {0, 0x8000000, 0x200000, 0}},
            {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
        };
        expected.insert(expected.end(), tail.begin(), tail.end());
        // On a mismatch the actual skeleton is printed, which shows where the sequence went
        // another way.
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        double lineUs = 0;
        rig.cam->GetLineTime(&lineUs);
        EXPECT_NEAR(lineUs, row.lineUs, 1e-6);
        // Gain 0 and 2000 lines close the bring-up.
        EXPECT_EQ(rig.Field(0x3014, 2), 0u);
        // ExposureLines is VMAX - 1 - SHS, so a value of 2000 means the shutter sits 2001 lines
        // below the frame length that was read back.
        EXPECT_EQ(rig.ExposureLines(), 2000u);
        const auto tables = nbxtest::Tables(rig.dev->Calls());
        // The setup table is found by its first pair and its length of 40 pairs. An empty result
        // means no table matched, so the assertion guards the indexing below.
        const RegPairs setup = nbxtest::FindTable(tables, {0x3000, 0x01}, 40);
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup[2], (nbxtest::RegPair{0xFFFF, 10}));
        EXPECT_EQ(setup.back(), (nbxtest::RegPair{0x329C, 0x0C}));
    }
    // Type 8 at the 1 MHz clock's limit: 2000 s of lines.
    Rig rig(8);
    ASSERT_EQ(rig.Init(kFull), 0);
    // The limits are read from the config after Initialize. 85333333 is 2e9 us divided by the
    // 23.4375 us line of type 8, truncated.
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.uExposureLinesMax, 85333333u);
}

// Each row fixes the FPGA type, preset, window, speed and format. It checks the window start sent
// to the FPGA, register 0x3007, HMAX, the frame length and the frame-rate select bits of 0x3009.
TEST(Imx225BringUp, PresetsAndSpeeds)
{
    struct Row {
        int fpga;
        int index;
        nbxtest::InitWindow w;
        int speed;
        uint32_t media;
        int64_t startX, startY;
        uint32_t mode3007, hmax, vmax, frSel;
    };
    const Row rows[] = {
        // Preset 4 on 100: the mode's 4500 x 750 give way to the board's fixed timing.
        {100, 4, {1280, 720}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 17, 11, 0x10, 1125, 1100, 0},
        {100, 1, {640, 480}, 0, CAMERA_MEDIA_TYPE_BAYGR8, 9, 13, 0x00, 4500, 1100, 2},
        {201, 255, kFull, 2, CAMERA_MEDIA_TYPE_BAYGR8, 5, 17, 0x40, 1125, 1320, 0},
        {201, 255, kFull, 1, CAMERA_MEDIA_TYPE_BAYGR16, 5, 17, 0x40, 2250, 2200, 1},
        // Type 8 scales the mode's own timing: 640 x 480 gives HMAX 9000, VMAX 550.
        {8, 1, {640, 480}, 0, CAMERA_MEDIA_TYPE_BAYGR8, 9, 13, 0x00, 9000, 1100, 2},
        {8, 1, {640, 480}, 2, CAMERA_MEDIA_TYPE_BAYGR8, 9, 13, 0x00, 4500, 550, 1},
        // A small window: VMAX and HMAX at their floors.
        {8, 255, {200, 100}, 1, CAMERA_MEDIA_TYPE_BAYGR8, 5, 17, 0x40, 2250, 348, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " preset " << row.index << " speed " << row.speed);
        Rig rig(row.fpga);
        ASSERT_EQ(rig.Init(row.w, row.index, row.speed, row.media), 0);
        const auto window = rig.Named("SetFpgaWindow");
        ASSERT_EQ(window.size(), 1u);
        // Only the first two SetFpgaWindow arguments, the start X and Y, vary with the preset. The
        // sizes are covered by the bring-up test.
        EXPECT_EQ(window[0].args[0], row.startX);
        EXPECT_EQ(window[0].args[1], row.startY);
        EXPECT_EQ(rig.Reg(0x3007), row.mode3007);
        EXPECT_EQ(rig.Hmax(), row.hmax);
        // The bring-up's 2000-line exposure may stretch the frame register:
        // VMAX from the frame period.
        double frameUs = 0, lineUs = 0;
        rig.cam->GetFramePeriod(&frameUs);
        rig.cam->GetLineTime(&lineUs);
        EXPECT_NEAR(frameUs / lineUs, row.vmax, 1e-6);
        // Only the low two bits of 0x3009 are compared. Bit 0x10, which the gain test shows as the
        // high-gain flag, is left out.
        EXPECT_EQ(rig.Reg(0x3009) & 0x03, row.frSel);
    }
}

// Line requests are turned into VMAX and shutter writes and then decoded back. The rows go through
// the short range, past the frame length, up to the register limit, and finally back to a short
// value.
TEST(Imx225Exposure, LinesDecodedAndWorkedExamples)
{
    Rig rig(100);  // VMAX 1100
    ASSERT_EQ(rig.Init(kFull), 0);
    struct Row {
        uint32_t request, lines;
    };
    // With VMAX 1100, up to 1097 lines fit in the frame (1100 - 1 - 2), and 1098 needs VMAX 1101.
    // From 131066 on, the frame is held at 0x1FFFF, which gives 131071 - 1 - 2 = 131068 lines;
    // 200000 gives the same.
    const Row rows[] = {{2, 2}, {1097, 1097}, {1098, 1098}, {50000, 50000}, {131065, 131065}, {131066, 131068},
                        {200000, 131068}, {10, 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.ExposureLines(), row.lines);
    }
    rig.dev->ClearLog();
    // Lengthening past the frame writes VMAX before the shutter: 0x044D is 1101, and 1101 - 1 - 2
    // gives 1098.
    ASSERT_EQ(rig.cam->SetExposureLines(1098), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3018, 0x4D}, {0x3019, 0x04}, {0x301A, 0}, {0x3020, 2}, {0x3021, 0}, {0x3022, 0}}));
    rig.dev->ClearLog();
    // Shortening back writes the shutter first and then restores VMAX to 0x044C (1100), the
    // reverse of the lengthening order.
    ASSERT_EQ(rig.cam->SetExposureLines(1097), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3020, 2}, {0x3021, 0}, {0x3022, 0}, {0x3018, 0x4C}, {0x3019, 0x04}, {0x301A, 0}}));
    // At the top of the range the shutter stays at 2 and VMAX at 0x1FFFF.
    ASSERT_EQ(rig.cam->SetExposureLines(200000), 0);
    EXPECT_EQ(rig.Vmax(), 0x1FFFFu);
    EXPECT_EQ(rig.Shutter(), 2u);
}

// On type 8, long exposures move the sensor to the 1 MHz clock. The line is stretched through HMAX
// when even the longest frame is too short. Short exposures return to the 96 MHz clock.
TEST(Imx225Exposure, LongExposureClockOnFpgaType8)
{
    Rig rig(8);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    // 30 s at 2250 us per line is 30e6 / 2250 = 13333.3, kept as 13333 lines.
    ASSERT_EQ(rig.cam->SetExposure(30e6), 0);
    // Held in standby while the sensor moves to the 1 MHz clock.
    const std::vector<DeviceCall> toSlow = {
        {"SetFpgaDataMode", {0x44}},     {"WriteSensorReg", {0x3000, 1}}, {"Sleep", {10}},
        {"WriteSensorReg", {0x3002, 1}}, {"SetFpgaDataMode", {0x10C4}},  {"WriteSensorReg", {0x3000, 0}},
        {"Sleep", {20}},                 {"WriteSensorReg", {0x3002, 0}},
    };
    // Skeleton leaves out sensor-register writes, so only the data-mode and sleep entries 0, 2, 4
    // and 6 of toSlow are compared. The register steps appear only in the listing above.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), (std::vector<DeviceCall>{toSlow[0], toSlow[2], toSlow[4], toSlow[6]}));
    // Register 0x305C holds 0x08 on the slow clock and 0x20 after the return to the fast one.
    EXPECT_EQ(rig.Reg(0x305C), 0x08u);
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    // On the slow clock a line is 2250 clocks at 1 MHz, which is 2250 us.
    EXPECT_DOUBLE_EQ(lineUs, 2250.0);
    EXPECT_EQ(rig.ExposureLines(), 13333u);

    // 1000 s: the line stretched to floor(1e9 / 131056 / 1000) = 7630 clocks.
    ASSERT_EQ(rig.cam->SetExposure(1e9), 0);
    EXPECT_EQ(rig.Hmax(), 7630u);
    // 1e9 us over 7630 us per line is 131061.6, written as 131062 lines.
    EXPECT_EQ(rig.ExposureLines(), 131062u);
    // Back below the stretch: HMAX restored.
    ASSERT_EQ(rig.cam->SetExposure(30e6), 0);
    // HMAX goes back to 2250 once the request fits with the unstretched line.
    EXPECT_EQ(rig.Hmax(), 2250u);
    EXPECT_EQ(rig.ExposureLines(), 13333u);

    rig.dev->ClearLog();
    // 1 s is short enough for the fast clock. The switch back shows as two data-mode changes with
    // 10 ms sleeps, followed by a 20 ms sleep.
    ASSERT_EQ(rig.cam->SetExposure(1e6), 0);
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()),
              (std::vector<DeviceCall>{{"SetFpgaDataMode", {0x1044}},
                                       {"Sleep", {10}},
                                       {"SetFpgaDataMode", {0xC4}},
                                       {"Sleep", {10}},
                                       {"Sleep", {20}}}));
    EXPECT_EQ(rig.Reg(0x305C), 0x20u);
    EXPECT_EQ(rig.ExposureLines(), 42667u);  // 1 s of 23.4375 us lines

    // The same lines again: nothing to write.
    rig.dev->ClearLog();
    // A request that gives the lines already set leads to no device call at all, not even a sleep.
    ASSERT_EQ(rig.cam->SetExposure(1e6), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());
}

TEST(Imx225Gain, HighConversionGainAboveSixDecibels)
{
    struct Row {
        uint32_t gain, code;
        bool hcg;
        int stored;
    };
    // Gain is in thousandths of a dB. Up to 6000 the code is gain / 100. Above that, bit 0x10 of
    // 0x3009 is set and the code counts from 6000, so 7000 gives 10. 99000 is held at 72000, which
    // gives code (72000 - 6000) / 100 = 660.
    const Row rows[] = {{6000, 60, false, 6000}, {7000, 10, true, 7000}, {0, 0, false, 0}, {99000, 660, true, 72000}};
    Rig rig(100);
    ASSERT_EQ(rig.Init(kFull), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
        EXPECT_EQ(rig.Field(0x3014, 2), row.code);
        EXPECT_EQ((rig.Reg(0x3009) & 0x10) != 0, row.hcg);
        EXPECT_EQ(rig.Reg(0x3009) & 0x03, 0u);  // speed 2 on type 100
        int gain = -1;
        rig.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.stored);
    }
}

TEST(Imx225Window, RegistersAndOffset)
{
    Rig rig(100);
    // The offsets 101, 51 are odd: bit 0 is cleared before the fixed margins are added.
    ASSERT_EQ(rig.Init({320, 240, 101, 51}), 0);
    // Start 100 + 24, 50 + 8; height raised to 304, width + 4 to 372.
    EXPECT_EQ(rig.Field(0x303C, 2), 124u);
    EXPECT_EQ(rig.Field(0x3038, 2), 58u);
    EXPECT_EQ(rig.Field(0x303A, 2), 304u);
    EXPECT_EQ(rig.Field(0x303E, 2), 372u);
    rig.dev->ClearLog();
    // A new offset rewrites the start and size registers after 0x3036. 11, 3 become 10, 2, so the
    // starts are 34 and 10, while the sizes stay 0x130 = 304 and 0x174 = 372.
    EXPECT_EQ(rig.cam->SetRoiOffset(11, 3), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3036, 0x10}, {0x3038, 10}, {0x3039, 0}, {0x303A, 0x30}, {0x303B, 1}, {0x303C, 34},
                        {0x303D, 0}, {0x303E, 0x74}, {0x303F, 1}}));
    // A failing write is not reported.
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->SetRoiOffset(40, 40), 0);
}

// StopSensor on type 8 changes the FPGA data mode first, then puts the sensor in standby through
// 0x3000 and 0x3002 with sleeps in between. StartSensor's first data-mode word is 0xC4.
TEST(Imx225Streaming, StartStopAndUnsupported)
{
    Rig rig(8);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0x144}},
                                                          {"Sleep", {10}},
                                                          {"WriteSensorReg", {0x3000, 1}},
                                                          {"Sleep", {20}},
                                                          {"WriteSensorReg", {0x3002, 1}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    EXPECT_EQ(rig.Named("SetFpgaDataMode").at(0).args[0], 0xC4);

    // FPGA type 9 is not served. Initialize and SetFrameSpeed answer CAMERA_STATUS_UNSUPPORTED,
    // SetTriggerMode answers 0, and none of them reaches the device.
    Rig other(9);
    CameraInitParam p = nbxtest::MakeInitParam(kFull);
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetFrameSpeed(2), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_TRUE(other.dev->Calls().empty());
    // Capability is still filled in for the unsupported type, listing only the 8-bit Bayer format.
    SensorCapability cap;
    other.cam->GetCapability(cap);
    EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{CAMERA_MEDIA_TYPE_BAYGR8}));
    EXPECT_EQ(cap.uResolutionMask, 50u);
    EXPECT_EQ(cap.iWbGainR, 213);
}

TEST(Imx225Faults, EachOperationStopsAtTheFailingCall)
{
    // Initialize does not look at its frame speed, window, gain and exposure.
    const std::vector<int64_t> ignoredRegs = {0x3009, 0x3018, 0x3019, 0x301A, 0x301B, 0x301C, 0x3036, 0x3038,
                                              0x3039, 0x303A, 0x303B, 0x303C, 0x303D, 0x303E, 0x303F, 0x3014,
                                              0x3015, 0x3020, 0x3021, 0x3022};
    for (int fpga : {100, 8}) {
        SCOPED_TRACE(fpga);
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            [fpga] { return std::make_unique<Rig>(fpga); }, [](Rig& r) { return r.Init(kFull); },
            [&](const DeviceCall& c) {
                return c.op == "Wait" ||
                       (c.op == "WriteSensorReg" &&
                        std::find(ignoredRegs.begin(), ignoredRegs.end(), c.args[0]) != ignoredRegs.end());
            });
    }
    struct Row {
        const char* what;
        std::function<int(CIMX225&)> op;
    };
    // Operations after a clean type 8 bring-up. The slow-clock switch and the stretched line add
    // their standby and HMAX calls to the set of calls that are failed one by one.
    const Row rows[] = {
        {"to slow clock", [](CIMX225& c) { return c.SetExposure(30e6); }},
        {"stretched", [](CIMX225& c) { return c.SetExposure(1e9); }},
        {"gain", [](CIMX225& c) { return c.SetGain(9000); }},
        {"speed", [](CIMX225& c) { return c.SetFrameSpeed(0); }},
        {"stop", [](CIMX225& c) { return c.StopSensor(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            [] {
                // Each failing call gets a freshly initialized rig with an empty log, so the call
                // count starts at the operation.
                auto rig = std::make_unique<Rig>(8);
                rig->Init(kFull);
                rig->dev->ClearLog();
                return rig;
            },
            [&row](Rig& r) { return row.op(*r.cam); });
    }
}

}  // namespace
