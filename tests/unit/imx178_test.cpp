// IMX178 driver through the recording fake device: bring-up, frame speeds,
// exposure, gain, window and mode registers, start, stop and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "IMX178.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Binds the shared sensor rig to CIMX178 at bus address 0x34; Field(start, n) reads n consecutive
// registers low byte first, as the VMAX writes below show (0xA5 then 0x0B gives 0x0BA5 = 2981).
struct Rig : nbxtest::SensorRig<CIMX178> {
    explicit Rig(int fpga, SensorTypeE type = SENSOR_IMX178C) : SensorRig(fpga, type, 0x34) {}
    uint32_t Vmax() { return Field(0x302C, 3); }
    uint32_t Hmax() { return Field(0x302F, 2); }
    uint32_t Shutter() { return Field(0x3034, 3); }
    uint32_t Gain() { return Field(0x301F, 2); }
    // Builds the init parameters from a window, speed and media type; speed 2 and 8-bit Bayer are
    // the defaults most tests use.
    int Init(const nbxtest::InitWindow& w, int speed = 2, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, speed, media);
        return cam->Initialize(&p);
    }
};

// This is the full 3072 x 2048 window, the one the bring-up calls and buffer sizes below are
// computed for.
const nbxtest::InitWindow kFull{3072, 2048};

TEST(Imx178BringUp, SequencePerFpgaTypeAndDepth)
{
    struct Row {
        int fpga;
        uint32_t media;
        std::vector<DeviceCall> reset;
        std::vector<int64_t> clock;
        int64_t dataMode;
        int64_t bpp;
        std::vector<int64_t> buffer;
        double lineUs;
    };
    // FPGA 104 resets the sensor by driving GPIO 28 low and then high; 201 and 203 read FPGA
    // register 15, then write 0 and 0x10000 to it.
    const std::vector<DeviceCall> gpio = {
        {"SetGpioDir", {28, 0}}, {"SetGpio", {28, 0}}, {"Sleep", {10}}, {"SetGpio", {28, 1}}, {"Sleep", {10}}};
    const std::vector<DeviceCall> reg15 = {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                                           {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    // 3072 x 2048 + 256 bytes: 7 MiB slots (18 of them); 16-bit: 13 MiB (9).
    const Row rows[] = {
        {104, CAMERA_MEDIA_TYPE_BAYGR8, gpio, {27, 1, 1, 1, 10, 13, 13, 6}, 0x41, 8, {0, 18 * 0x700000, 0x700000, 0},
         604 / 54.0},
        {104, CAMERA_MEDIA_TYPE_BAYGR12, gpio, {27, 1, 1, 1, 10, 26, 13, 6}, 0x60, 16, {0, 9 * 0xD00000, 0xD00000, 0},
         604 / 27.0},
        {201, CAMERA_MEDIA_TYPE_BAYGR8, reg15, {18, 1, 2, 2, 12, 12, 4, 27}, 0x41, 8, {0, 18 * 0x700000, 0x700000, 0},
         1224 / 54.0},
        {203, CAMERA_MEDIA_TYPE_BAYGR12, reg15, {18, 1, 1, 1, 12, 12, 4, 27}, 0x60, 16,
         {0, 9 * 0xD00000, 0xD00000, 0}, 1224 / 54.0},
    };
    // The expected line time is HMAX over the sensor clock: 604 / 54 = 11.19 us on 104 at 8 bits,
    // 604 / 27 at 12 bits, and 1224 / 54 on 201 and 203 at either depth.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fpga << " media " << row.media);
        Rig rig(row.fpga);
        ASSERT_EQ(rig.Init(kFull, 2, row.media), 0);
        std::vector<DeviceCall> expected = row.reset;
        const std::vector<DeviceCall> tail = {
            {"SetSensorBus", {0x34, 0x12}},
            {"Sleep", {20}},
            {"SetSensorClock", row.clock},
            {"Sleep", {20}},
            {"SetFpgaDataMode", {row.dataMode}},
            {"SetTriggerConfig", {0, 0, 1, 0}},
            {"Sleep", {10}},
            {"SetFpgaWindow", {1, 17, 3072, 2048, 3072, 2048, row.bpp}},
            {"SetFpgaBuffer", row.buffer},
            {"SetFpgaPixelFormat", {row.media}},
        };
        // Each row's reset prefix comes first, then the common tail from bus setup to pixel
        // format.
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
        double lineUs = 0;
        rig.cam->GetLineTime(&lineUs);
        EXPECT_NEAR(lineUs, row.lineUs, 1e-6);
        // Only the 12-bit media type changes registers 0x300D and 0x3059.
        const bool adc12 = row.media == CAMERA_MEDIA_TYPE_BAYGR12;
        EXPECT_EQ(rig.Reg(0x300D), adc12 ? 0x05u : 0x00u);
        EXPECT_EQ(rig.Reg(0x3059), adc12 ? 0x11u : 0x10u);
        // Gain 0 and 3574 lines of shutter close the bring-up.
        EXPECT_EQ(rig.Shutter(), 3574u);
        EXPECT_EQ(rig.Gain(), 0u);
    }
}

TEST(Imx178BringUp, TablesWindowAndModes)
{
    Rig rig(104);
    // The start 101, 51 is odd, so the window table holds 100 and 50; its size is 1920 + 4 by 1080
    // + 4.
    ASSERT_EQ(rig.Init({1920, 1080, 101, 51}), 0);
    const auto tables = nbxtest::Tables(rig.dev->Calls());
    // Locates the setup table by its first pair and its length of 93, then pins its fifth entry
    // and its last.
    const RegPairs setup = nbxtest::FindTable(tables, {0x3000, 0x07}, 93);
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup[4], (nbxtest::RegPair{0xFFFF, 50}));
    EXPECT_EQ(setup.back(), (nbxtest::RegPair{0x33B9, 0x00}));
    // 1920 x 1080 mode; window at the even start, 4 larger than the window.
    EXPECT_EQ(rig.Reg(0x300E), 0x01u);
    EXPECT_EQ(rig.Reg(0x3066), 0x03u);
    EXPECT_EQ(rig.Field(0x319C, 2), 100u);
    EXPECT_EQ(rig.Field(0x31A0, 2), 50u);
    EXPECT_EQ(rig.Field(0x319E, 2), 1924u);
    EXPECT_EQ(rig.Field(0x31A2, 2), 1084u);
    EXPECT_EQ(rig.Reg(0x31A4), 1u);

    // A 2592 x 1944 request selects the other mode values in 0x300E and 0x3066.
    Rig all(104);
    ASSERT_EQ(all.Init({2592, 1944}), 0);
    EXPECT_EQ(all.Reg(0x300E), 0x00u);
    EXPECT_EQ(all.Reg(0x3066), 0x06u);
}

TEST(Imx178Speed, FrameLengthPerFpgaTypeAndSpeed)
{
    struct Row {
        int fpga;
        uint32_t hmax;
        uint32_t vmax[3];
    };
    // Frame length is given for speeds 0, 1 and 2; on 104 each faster step halves it exactly,
    // while HMAX depends only on the FPGA type.
    const Row rows[] = {{104, 604, {11920, 5960, 2980}}, {201, 1224, {9619, 4809, 2405}}, {203, 1224, {9619, 4809, 2405}}};
    for (const Row& row : rows) {
        for (int speed = 0; speed < 3; ++speed) {
            SCOPED_TRACE(testing::Message() << row.fpga << " speed " << speed);
            Rig rig(row.fpga);
            ASSERT_EQ(rig.Init({640, 480}, speed), 0);  // any window: the frame follows the speed only
            EXPECT_EQ(rig.Hmax(), row.hmax);
            EXPECT_EQ(rig.Vmax(), row.vmax[speed]);
        }
    }
}

TEST(Imx178Exposure, LinesDecodedAndWorkedExamples)
{
    Rig rig(104);  // VMAX 2980 at speed 2
    ASSERT_EQ(rig.Init(kFull), 0);
    struct Row {
        uint32_t request, lines;
        bool longFrame;
    };
    // Exposure is VMAX minus shutter with a shutter of at least 8: up to 2972 lines fit the 2980
    // frame, and 2973 stretches it to 2981. The frame tops out at 0x1FFFF = 131071, so any request
    // above 131071 - 8 = 131063 (0x1FFF7) is clamped to it.
    const Row rows[] = {
        {2, 2, false},          {2972, 2972, false},    {2973, 2973, true},   {100000, 100000, true},
        {0x1FFF7, 0x1FFF7, true}, {0x1FFF8, 131063, true}, {200000, 131063, true}, {50, 50, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.Vmax() - rig.Shutter(), row.lines);
        // longFrame means VMAX has left its speed value of 2980.
        EXPECT_EQ(rig.Vmax() != 2980, row.longFrame);
    }
    rig.dev->ClearLog();
    // Stretching the frame writes VMAX before the shutter; going back to 2972 below writes the
    // shutter first, then VMAX 0x0BA4 = 2980.
    ASSERT_EQ(rig.cam->SetExposureLines(2973), 0);
    // Frame 2981 and shutter 8.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x302C, 0xA5}, {0x302D, 0x0B}, {0x302E, 0}, {0x3034, 8}, {0x3035, 0}, {0x3036, 0}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(2972), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x3034, 8}, {0x3035, 0}, {0x3036, 0}, {0x302C, 0xA4}, {0x302D, 0x0B}, {0x302E, 0}}));
    // 200000 lines: frame 0x1FFFF, shutter 8, 131063 lines reported.
    ASSERT_EQ(rig.cam->SetExposureLines(200000), 0);
    EXPECT_EQ(rig.Vmax(), 0x1FFFFu);
    double us = 0, lineUs = 0;
    rig.cam->GetExposure(&us);
    rig.cam->GetLineTime(&lineUs);
    // The reported exposure in microseconds is the clamped line count times the line time.
    EXPECT_NEAR(us, 131063 * lineUs, 1e-3);
}

TEST(Imx178Gain, CodesInTenthsOfADecibel)
{
    struct Row {
        uint32_t gain, stored, code;
    };
    // gain / 1000 is a linear factor, coded as 200 x its log10: 2000 gives 6.02 dB and code 60;
    // 50000 is stored as 30000, which is 29.54 dB and code 295; 500 and 0 keep their stored value
    // but get code 0.
    const Row rows[] = {{2000, 2000, 60}, {50000, 30000, 295}, {1000, 1000, 0}, {500, 500, 0}, {0, 0, 0}};
    Rig rig(201);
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

TEST(Imx178Streaming, StartStopTriggerAndBlackLevel)
{
    Rig rig(201);
    ASSERT_EQ(rig.Init(kFull), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // Start is exactly one FPGA data mode change and two sensor writes.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0xC1}},
                                                          {"WriteSensorReg", {0x3000, 0}},
                                                          {"WriteSensorReg", {0x3008, 0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Stop mirrors start with other values, then turns FPGA capture off last.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"SetFpgaDataMode", {0x141}},
                                                          {"WriteSensorReg", {0x3000, 7}},
                                                          {"WriteSensorReg", {0x3008, 1}},
                                                          {"SetFpgaCaptureEnable", {0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetTriggerMode(2), 0);
    // Trigger mode 2 sets the trigger timing to 10 and 50000.
    EXPECT_EQ(rig.Named("SetTriggerTiming").at(0).args, (std::vector<int64_t>{10, 50000}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetBlackLevel(300), 0);
    // 300 is 0x12C, and only its low byte, 0x2C = 44, is written, to 0x300A.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x300A, 44}}));
    Rig mono(201, SENSOR_IMX178M);
    // On the mono type the call succeeds without touching the device.
    EXPECT_EQ(mono.cam->SetBlackLevel(20), 0);
    EXPECT_TRUE(mono.dev->Calls().empty());

    // FPGA type 100 is not supported: setup calls report that, stop and soft trigger return 0, and
    // no call reaches the device.
    Rig other(100);
    CameraInitParam p = nbxtest::MakeInitParam(kFull);
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetFrameSpeed(0), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->StopSensor(), 0);
    EXPECT_EQ(other.cam->SoftTrigger(), 0);
    EXPECT_TRUE(other.dev->Calls().empty());
}

TEST(Imx178Capability, PerType)
{
    Rig color(201, SENSOR_IMX178C);
    SensorCapability cap;
    color.cam->GetCapability(cap);
    EXPECT_EQ(cap.bMono, 0);
    EXPECT_EQ(cap.uResolutionMask, 0x100850u);
    EXPECT_EQ(cap.uDefaultResolution, 20u);
    EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}));
    // Capability and sensor info come back without Initialize, and here with FPGA type 0.
    Rig mono(0, SENSOR_IMX178M);
    cap.Reset();
    mono.cam->GetCapability(cap);
    EXPECT_EQ(cap.bMono, 1);
    EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{CAMERA_MEDIA_TYPE_MONO8}));
    SensorInfo info{};
    ASSERT_EQ(mono.cam->GetSensorInfo(&info), 0);
    EXPECT_STREQ(info.szModel, "IMX178");
    EXPECT_EQ(info.uType, 21u);
}

TEST(Imx178Faults, EachOperationStopsAtTheFailingCall)
{
    // Not looked at in Initialize: the window table and the frame speed's.
    const std::vector<int64_t> ignoredRegs = {0x319C, 0x319D, 0x319E, 0x319F, 0x31A0, 0x31A1, 0x31A2,
                                              0x31A3, 0x31A4, 0x31A5, 0x302C, 0x302D, 0x302E, 0x302F, 0x3030};
    // The filter lambda leaves Wait calls and writes to the listed registers out of the check.
    nbxtest::ExpectStopsAtEachFailure<Rig>(
        [] { return std::make_unique<Rig>(104); }, [](Rig& r) { return r.Init(kFull); },
        [&](const DeviceCall& c) {
            return c.op == "Wait" || (c.op == "WriteSensorReg" &&
                                      std::find(ignoredRegs.begin(), ignoredRegs.end(), c.args[0]) != ignoredRegs.end());
        });
    struct Row {
        const char* what;
        std::function<int(CIMX178&)> op;
    };
    // On 201 at speed 2 VMAX is 2405, so 10 lines take the short path and 9000 the path that
    // stretches the frame.
    const Row rows[] = {
        {"short", [](CIMX178& c) { return c.SetExposureLines(10); }},
        {"long", [](CIMX178& c) { return c.SetExposureLines(9000); }},
        {"gain", [](CIMX178& c) { return c.SetGain(9000); }},
        {"speed", [](CIMX178& c) { return c.SetFrameSpeed(1); }},
        {"start", [](CIMX178& c) { return c.StartSensor(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            [] {
                // Each run starts from a freshly initialized rig with the log cleared, so only the
                // operation's own calls are counted.
                auto rig = std::make_unique<Rig>(201);
                rig->Init(kFull);
                rig->dev->ClearLog();
                return rig;
            },
            [&row](Rig& r) { return row.op(*r.cam); });
    }
}

}  // namespace
