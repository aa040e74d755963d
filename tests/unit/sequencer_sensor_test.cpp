// What the PYTHON1300, EV76C560 and EV76C570 drivers share, one table row
// per driver and board: reset per board, chip probe, sequencer and FPGA
// words for trigger modes, start, stop and soft trigger, boards they do not
// serve, capability, limits, records, window and image information.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MediaType.h"
#include "SequencerRig.h"

using nbxtest::DeviceCall;
using nbxtest::FakeDevice;
using nbxtest::ToString;

namespace {

// Code the fake is told to return in the soft-trigger test, where the driver is still expected to
// answer 0.
constexpr int kFail = -13;

using Rig = nbxtest::SequencerRig;

// Single place where rigs are built from a sensor type and FPGA type number, used both by the row
// loops and by the factories handed to the failure helpers.
std::unique_ptr<Rig> MakeRig(SensorTypeE type, int fpga)
{
    return nbxtest::MakeSequencerRig(type, fpga);
}

// True only for the three M types; every C type counts as colour here.
bool IsMonoType(SensorTypeE type)
{
    return type == SENSOR_EV76C560M || type == SENSOR_EV76C570M || type == SENSOR_PYTHON1300M;
}
// The 8-bit format each type is expected to accept: Mono8 for mono types, Bayer GRBG8 for colour
// ones.
uint32_t Format8(SensorTypeE type)
{
    return IsMonoType(type) ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8;
}
// The 12-bit counterpart of Format8, picked the same way.
uint32_t Format12(SensorTypeE type)
{
    return IsMonoType(type) ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_BAYGR12;
}

// Full sensor at frame speed 2.
int Init(Rig& rig, uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
{
    SensorCfg cfg{};
    // The window is taken from the driver's own maximum width and height, so the helper gives a
    // full-sensor window for the 1280x1024 and 1600x1200 chips alike.
    rig.cam->GetSensorCfg(&cfg);
    CameraInitParam p = nbxtest::MakeInitParam({cfg.sResolutionRange.iWidthMax, cfg.sResolutionRange.iHeightMax}, 2,
                                              media);
    return rig.cam->Initialize(&p);
}

// Expected reset pulse: a negative pin means the line is FPGA register 15, read first, then
// written 0 and 0x10000 with Sleep(10) after each write; otherwise the GPIO pin gets its direction
// set, is driven 0 then 1, with Sleep(10) after each level.
std::vector<DeviceCall> ResetCalls(int pin)
{
    if (pin < 0) {
        return {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    }
    return {{"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
}

// ---------------------------------------------------------------------------
// Reset and probe

TEST(SequencerSensors, ResetPerBoardThenTheSensorBus)
{
    // pin follows the board: 100 uses 28, 305 uses 23, and 201 and 203 use register 15, marked by
    // -1.
    struct Row {
        SensorTypeE type;
        int fpga;
        int pin;  // -1: FPGA register 15
        int64_t bus, width;
    };
    const Row rows[] = {
        {SENSOR_PYTHON1300C, 100, 28, 0x00, 0x22}, {SENSOR_PYTHON1300M, 201, -1, 0x00, 0x22},
        {SENSOR_PYTHON1300C, 203, -1, 0x00, 0x22}, {SENSOR_EV76C560C, 100, 28, 0x86, 0x21},
        {SENSOR_EV76C560M, 201, -1, 0x86, 0x21},   {SENSOR_EV76C560C, 305, 23, 0x86, 0x21},
        {SENSOR_EV76C570M, 100, 28, 0x86, 0x21},   {SENSOR_EV76C570C, 203, -1, 0x86, 0x21},
        {SENSOR_EV76C570M, 305, 23, 0x86, 0x21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " on " << row.fpga);
        auto rig = MakeRig(row.type, row.fpga);
        ASSERT_EQ(rig->cam->ResetSensor(), 0);
        std::vector<DeviceCall> expected = ResetCalls(row.pin);
        // After the pulse each driver sets its own bus and width pair, then sleeps 20.
        expected.push_back({"SetSensorBus", {row.bus, row.width}});
        expected.push_back({"Sleep", {20}});
        EXPECT_EQ(rig->dev->Calls(), expected) << ToString(rig->dev->Calls());

        // The factory rebuilds a rig from the same type and board, so these runs do not start from
        // the rig whose log was just checked.
        nbxtest::ExpectStopsAtEachFailure<Rig>([&] { return MakeRig(row.type, row.fpga); },
                                               [](Rig& r) { return r.cam->ResetSensor(); });
    }
}

TEST(SequencerSensors, ProbeReadsTheChipIdentifiers)
{
    struct Row {
        // what labels the row, answers are register values preset in the fake, and reads are the
        // register addresses the probe must read, in order.
        const char* what;
        SensorTypeE type;
        std::vector<std::pair<uint16_t, uint16_t>> answers;
        int expected;
        std::vector<int64_t> reads;
    };
    const Row rows[] = {
        {"PYTHON1300", SENSOR_PYTHON1300C, {{0x0000, 0x50D0}, {0x0001, 0x0001}}, 0, {0x0000, 0x0001}},
        {"PYTHON1300 revision 2", SENSOR_PYTHON1300M, {{0x0000, 0x50D0}, {0x0001, 0x0002}}, -56, {0x0000, 0x0001}},
        {"PYTHON1300 other chip", SENSOR_PYTHON1300C, {{0x0000, 0x50D1}, {0x0001, 0x0001}}, -56, {0x0000, 0x0001}},
        {"EV76C560", SENSOR_EV76C560M, {{0x7F, 0x0800}}, 0, {0x7F}},
        {"EV76C570", SENSOR_EV76C570C, {{0x7F, 0x0900}}, 0, {0x7F}},
        {"EV76C570 reading the EV76C560", SENSOR_EV76C570M, {{0x7F, 0x0800}}, -56, {0x7F}},
        {"EV76C560 reading the EV76C570", SENSOR_EV76C560C, {{0x7F, 0x0900}}, -56, {0x7F}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto rig = MakeRig(row.type, 100);
        for (const auto& a : row.answers) {
            // Presets go into the registers of the rig's own bus, the one the probe reads.
            rig->dev->SensorRegs(rig->bus)[a.first] = a.second;
        }
        EXPECT_EQ(rig->probe(), row.expected);
        std::vector<int64_t> reads;
        // Only the addresses are compared, in call order, so an extra, missing or reordered read
        // fails the row.
        for (const DeviceCall& c : rig->Named("ReadSensorReg")) {
            reads.push_back(c.args[0]);
        }
        EXPECT_EQ(reads, row.reads);
        // A failing reset or read answers its code.
        if (row.expected == 0) {
            nbxtest::ExpectStopsAtEachFailure<Rig>(
                [&] {
                    auto r = MakeRig(row.type, 100);
                    for (const auto& a : row.answers) {
                        r->dev->SensorRegs(r->bus)[a.first] = a.second;
                    }
                    return r;
                },
                [](Rig& r) { return r.probe(); });
        }
    }
}

// ---------------------------------------------------------------------------
// Sequencer and FPGA words

struct Family {
    const char* what;
    SensorTypeE type;
    int fpga;
    // seqReg is the sequencer register; stopped, freeRunning and triggered are the words written
    // to it on stop, trigger mode 0 and trigger modes 1 and 2.
    uint16_t seqReg;
    uint16_t stopped, freeRunning, triggered;
    // First SetTriggerTiming argument: 10 in every row except EV76C570 on 203, which expects 50.
    int64_t timingLow;
    int64_t start8, start12;  // data-mode words after Initialize
    // In every row the 12-bit word is the 8-bit word plus 0x20, e.g. 0xD1 to 0xF1 on start and
    // 0x141 to 0x161 on stop.
    int64_t stop8, stop12;
};

// Four rows covering both driver families and four boards; the trigger, start/stop, stop-failure
// and soft-trigger tests all walk this table.
const Family kFamily[] = {
    {"PYTHON1300 on 201", SENSOR_PYTHON1300C, 201, 0x00C0, 0x080C, 0x080D, 0x081D, 10, 0xD1, 0xF1, 0x141, 0x161},
    {"PYTHON1300 on 100", SENSOR_PYTHON1300M, 100, 0x00C0, 0x080C, 0x080D, 0x081D, 10, 0xD1, 0xF1, 0x141, 0x161},
    {"EV76C560 on 305", SENSOR_EV76C560C, 305, 0x8B, 0x0005, 0x004E, 0x0144, 10, 0xDD, 0xFD, 0x14D, 0x16D},
    {"EV76C570 on 203", SENSOR_EV76C570M, 203, 0x8B, 0x0005, 0x004E, 0x0144, 50, 0xDD, 0xFD, 0x14D, 0x16D},
};

TEST(SequencerSensors, TriggerModesSetTheFpgaThenStartTheSequencer)
{
    for (const Family& f : kFamily) {
        SCOPED_TRACE(f.what);
        auto rig = MakeRig(f.type, f.fpga);
        // Fixed values in the fake for the trigger state, so the expected SetTriggerConfig words
        // below do not depend on its defaults.
        rig->dev->triggerModeBits = 0x40;
        rig->dev->triggerSignal = 2;
        struct Mode {
            int mode;
            std::vector<DeviceCall> calls;
        };
        // Modes 1 and 2 differ only in the second SetTriggerConfig value, 6 against 2, and both
        // set the timing before writing the triggered word; modes 3 and -1 must return 0 without
        // any device call.
        const Mode modes[] = {
            {0, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 0, 1, 0}}, {"WriteSensorReg", {f.seqReg, f.freeRunning}}}},
            {1, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 6, 1, 1}}, {"SetTriggerTiming", {f.timingLow, 50000}},
                 {"WriteSensorReg", {f.seqReg, f.triggered}}}},
            {2, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x148, 2, 1, 1}}, {"SetTriggerTiming", {f.timingLow, 50000}},
                 {"WriteSensorReg", {f.seqReg, f.triggered}}}},
            {3, {}},
            {-1, {}},
        };
        for (const Mode& m : modes) {
            SCOPED_TRACE(m.mode);
            // The log is cleared per mode so each mode's calls are compared alone, while the rig
            // keeps whatever state the previous mode left.
            rig->dev->ClearLog();
            EXPECT_EQ(rig->cam->SetTriggerMode(m.mode), 0);
            EXPECT_EQ(rig->dev->Calls(), m.calls) << ToString(rig->dev->Calls());
        }
        // A failing FPGA call comes back before the sequencer is touched.
        for (int mode = 0; mode <= 2; ++mode) {
            // Each of modes 0 to 2 is run against injected failures on fresh rigs, which lack the
            // trigger presets set above.
            nbxtest::ExpectStopsAtEachFailure<Rig>([&] { return MakeRig(f.type, f.fpga); },
                                                   [mode](Rig& r) { return r.cam->SetTriggerMode(mode); });
        }
    }
}

TEST(SequencerSensors, StartAndStopWordsFollowTheDepth)
{
    for (const Family& f : kFamily) {
        for (const bool twelve : {false, true}) {
            SCOPED_TRACE(testing::Message() << f.what << (twelve ? " 12-bit" : " 8-bit"));
            auto rig = MakeRig(f.type, f.fpga);
            // Initialize first, so StartSensor and StopSensor see the chosen depth.
            ASSERT_EQ(Init(*rig, twelve ? Format12(f.type) : Format8(f.type)), 0);
            rig->dev->ClearLog();
            ASSERT_EQ(rig->cam->StartSensor(), 0);
            // Start is expected to be a single data-mode write, with no sequencer or
            // capture-enable call.
            EXPECT_EQ(rig->dev->Calls(),
                      (std::vector<DeviceCall>{{"SetFpgaDataMode", {twelve ? f.start12 : f.start8}}}));

            rig->dev->ClearLog();
            ASSERT_EQ(rig->cam->StopSensor(), 0);
            const std::vector<DeviceCall> calls = rig->dev->CountedCalls();
            const std::vector<DeviceCall> head = {{"WriteSensorReg", {f.seqReg, f.stopped}},
                                                  {"SetFpgaDataMode", {twelve ? f.stop12 : f.stop8}},
                                                  {"SetFpgaCaptureEnable", {0}}};
            // Guards the begin() + 3 below, which would run past the end on a shorter log; later
            // calls, such as the PYTHON1300 power-down, are left unchecked.
            ASSERT_GE(calls.size(), head.size());
            EXPECT_EQ(std::vector<DeviceCall>(calls.begin(), calls.begin() + 3), head) << ToString(calls);
        }
    }
}

// Stop: the sequencer write and the data-mode word are checked, the
// capture enable (and the PYTHON1300's power-down after it) are not.
TEST(SequencerSensors, StopStopsAtTheSequencerOrTheFpgaWord)
{
    for (const Family& f : kFamily) {
        SCOPED_TRACE(f.what);
        // EXPECT rather than ASSERT because this lambda returns a value; clearing the log makes
        // failure positions count from StopSensor's first call.
        auto make = [&] {
            auto rig = MakeRig(f.type, f.fpga);
            EXPECT_EQ(Init(*rig), 0);
            rig->dev->ClearLog();
            return rig;
        };
        // The predicate singles out calls at index 2 and later, the capture enable and what
        // follows, which per the comment above do not decide the result.
        nbxtest::ExpectStopsAtEachFailureAt<Rig>(
            make, [](Rig& r) { return r.cam->StopSensor(); },
            [](const std::vector<DeviceCall>&, size_t i) { return i >= 2; });
    }
}

TEST(SequencerSensors, SoftTriggerIgnoresTheFpgaAnswer)
{
    for (const Family& f : kFamily) {
        SCOPED_TRACE(f.what);
        auto rig = MakeRig(f.type, f.fpga);
        // With a failure injected, SoftTrigger must still answer 0 and issue nothing but
        // FpgaSoftTrigger.
        rig->dev->FailAt(1, kFail);
        EXPECT_EQ(rig->cam->SoftTrigger(), 0);
        EXPECT_EQ(rig->dev->Calls(), (std::vector<DeviceCall>{{"FpgaSoftTrigger", {}}}));
    }
}

// ---------------------------------------------------------------------------
// Boards the drivers do not serve

TEST(SequencerSensors, OtherBoardsAnswerMinusFourAndDoOnlyTheRegisterPart)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint16_t seqReg, stopped, freeRunning;
    };
    // Board 305 is served for the EV76C560 but listed here for the PYTHON1300, so support depends
    // on the pair, not the board alone.
    const Row rows[] = {
        {SENSOR_PYTHON1300C, 0, 0x00C0, 0x080C, 0x080D},   {SENSOR_PYTHON1300M, 9, 0x00C0, 0x080C, 0x080D},
        {SENSOR_PYTHON1300C, 305, 0x00C0, 0x080C, 0x080D}, {SENSOR_PYTHON1300C, 202, 0x00C0, 0x080C, 0x080D},
        {SENSOR_EV76C560C, 0, 0x8B, 0x0005, 0x004E},        {SENSOR_EV76C560M, 102, 0x8B, 0x0005, 0x004E},
        {SENSOR_EV76C570C, 204, 0x8B, 0x0005, 0x004E},      {SENSOR_EV76C570M, 304, 0x8B, 0x0005, 0x004E},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " on " << row.fpga);
        auto rig = MakeRig(row.type, row.fpga);
        // The window size does not matter, as Initialize is expected to reject the board anyway.
        CameraInitParam p = nbxtest::MakeInitParam({640, 480});
        EXPECT_EQ(rig->cam->ResetSensor(), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig->cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig->cam->SetFrameSpeed(1), CAMERA_STATUS_UNSUPPORTED);
        EXPECT_EQ(rig->cam->SetFrameSpeed(7), CAMERA_STATUS_UNSUPPORTED);
        // Start and soft trigger answer 0 yet, together with the rejected calls above, leave no
        // counted device call.
        EXPECT_EQ(rig->cam->StartSensor(), 0);
        EXPECT_EQ(rig->cam->SoftTrigger(), 0);
        EXPECT_TRUE(rig->dev->CountedCalls().empty()) << ToString(rig->dev->Calls());

        // The trigger mode skips the FPGA configuration and writes only the free-running sequencer
        // word.
        EXPECT_EQ(rig->cam->SetTriggerMode(0), 0);
        EXPECT_EQ(rig->dev->CountedCalls(),
                  (std::vector<DeviceCall>{{"WriteSensorReg", {row.seqReg, row.freeRunning}}}));
        rig->dev->ClearLog();
        EXPECT_EQ(rig->cam->StopSensor(), 0);
        const auto calls = rig->dev->CountedCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], (DeviceCall{"WriteSensorReg", {row.seqReg, row.stopped}}));
        // Named searches the log cleared just before StopSensor, so neither FPGA call may appear
        // anywhere in the stop.
        EXPECT_TRUE(rig->Named("SetFpgaDataMode").empty());
        EXPECT_TRUE(rig->Named("SetFpgaCaptureEnable").empty());

        SensorCapability cap;
        rig->cam->GetCapability(cap);
        // Only one media type is offered on these boards; the capability rows for boards 9, 0 and
        // 106 show it is the 8-bit format.
        EXPECT_EQ(cap.vecMediaTypes.size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Capability, limits and records

TEST(SequencerSensors, CapabilityPerTypeAndBoard)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint8_t mono;
        uint32_t resolution;
        std::vector<uint32_t> media;
    };
    const uint32_t g8 = CAMERA_MEDIA_TYPE_BAYGR8, g12 = CAMERA_MEDIA_TYPE_BAYGR12;
    const uint32_t m8 = CAMERA_MEDIA_TYPE_MONO8, m12 = CAMERA_MEDIA_TYPE_MONO12;
    // 12-bit formats depend on the pair: PYTHON1300 has them on 100 and 203 but not 305 or 9,
    // EV76C560 on 201 and 305 but not 0, and EV76C570 not on 106.
    const Row rows[] = {
        {SENSOR_PYTHON1300C, 100, 0, 9, {g8, g12}},  {SENSOR_PYTHON1300M, 203, 1, 9, {m8, m12}},
        {SENSOR_PYTHON1300C, 305, 0, 9, {g8}},       {SENSOR_PYTHON1300M, 9, 1, 9, {m8}},
        {SENSOR_EV76C560C, 201, 0, 9, {g8, g12}},    {SENSOR_EV76C560M, 305, 1, 9, {m8, m12}},
        {SENSOR_EV76C560M, 0, 1, 9, {m8}},           {SENSOR_EV76C570C, 100, 0, 10, {g8, g12}},
        {SENSOR_EV76C570M, 203, 1, 10, {m8, m12}},   {SENSOR_EV76C570C, 106, 0, 10, {g8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " on " << row.fpga);
        auto rig = MakeRig(row.type, row.fpga);
        SensorCapability cap;
        rig->cam->GetCapability(cap);
        EXPECT_EQ(cap.bMono, row.mono);
        EXPECT_EQ(cap.uCapFlagA, 1u);
        EXPECT_EQ(cap.uDefaultResolution, row.resolution);
        // The mask holds a single bit at the default resolution index, e.g. 9 gives 0x200 and 10
        // gives 0x400.
        EXPECT_EQ(cap.uResolutionMask, uint64_t{1} << row.resolution);
        EXPECT_EQ(cap.iWbGainR, 128);
        EXPECT_EQ(cap.iWbGainG, 128);
        EXPECT_EQ(cap.iWbGainB, 128);
        EXPECT_EQ(cap.vecMediaTypes, row.media);
        // The constructor's format: Bayer GRBG8 asked for by both PYTHON1300
        // types, the mono one falling back to Mono8.
        stImageInfo info{};
        ASSERT_EQ(rig->cam->GetImageInfo(&info), 0);
        EXPECT_EQ(info.uMediaType, row.mono ? m8 : g8);
    }
}

TEST(SequencerSensors, LimitsAndRecordsAfterConstruction)
{
    struct Row {
        SensorTypeE type;
        const char* model;
        const char* sizeClass;
        int gainMax;
        uint32_t exposureMax;
        int widthMin, widthMax, heightMin, heightMax;
    };
    const Row rows[] = {
        {SENSOR_PYTHON1300M, "PYTHON1300", "CMOS_1.3M", 8000, 1000000, 4, 1280, 4, 1024},
        {SENSOR_EV76C560C, "EV76C560", "CMOS_1.3M10B", 30000, 65535, 32, 1280, 32, 1024},
        {SENSOR_EV76C570M, "EV76C570", "CMOS_2M10B", 30000, 9600, 32, 1600, 32, 1200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        // Limits and records are expected to be the same on any served board, so one board, 201,
        // is enough.
        auto rig = MakeRig(row.type, 201);
        SensorCfg cfg{};
        ASSERT_EQ(rig->cam->GetSensorCfg(&cfg), 0);
        EXPECT_EQ(cfg.uAeTargetMin, 60u);
        EXPECT_EQ(cfg.uAeTargetMax, 160u);
        EXPECT_EQ(cfg.iGainMin, 1000);
        EXPECT_EQ(cfg.iGainMax, row.gainMax);
        EXPECT_EQ(cfg.uExposureLinesMin, 1u);
        EXPECT_EQ(cfg.uExposureLinesMax, row.exposureMax);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMin, row.widthMin);
        EXPECT_EQ(cfg.sResolutionRange.iWidthMax, row.widthMax);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMin, row.heightMin);
        EXPECT_EQ(cfg.sResolutionRange.iHeightMax, row.heightMax);
        EXPECT_EQ(cfg.sResolutionRange.uDecimationMask, 7u);
        EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, 0u);
        EXPECT_EQ(cfg.sResolutionRange.uBinModeMask, 0u);
        int lo = 0, hi = 0;
        ASSERT_EQ(rig->cam->GetGainRange(&lo, &hi), 0);
        EXPECT_EQ(lo, 1000);
        EXPECT_EQ(hi, row.gainMax);
        // Null outputs are skipped and the call still answers 0.
        EXPECT_EQ(rig->cam->GetGainRange(nullptr, nullptr), 0);
        EXPECT_EQ(rig->cam->GetGain(nullptr), 0);  // skipped like every null output

        SensorInfo info{};
        ASSERT_EQ(rig->cam->GetSensorInfo(&info), 0);
        EXPECT_EQ(info.uType, row.type);
        EXPECT_STREQ(info.szModel, row.model);
        EXPECT_STREQ(info.szClass, row.sizeClass);
        // Unlike the getters above, these two reject a null output with BAD_ARGUMENT.
        EXPECT_EQ(rig->cam->GetSensorInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(rig->cam->GetSensorCfg(nullptr), CAMERA_STATUS_BAD_ARGUMENT);

        // lineUs and speed start at -1 so an output left unwritten cannot pass as 0 or 2.
        double periodUs = 0, lineUs = -1;
        int speed = -1;
        rig->cam->GetFramePeriod(&periodUs);
        rig->cam->GetLineTime(&lineUs);
        rig->cam->GetFrameSpeed(&speed);
        // After construction alone, speed 2 gives a 200000 us frame period and the line time is
        // still 0.
        EXPECT_EQ(periodUs, 200000.0);
        EXPECT_EQ(lineUs, 0.0);
        EXPECT_EQ(speed, 2);
        // Stored only: no register takes the black level.
        EXPECT_EQ(rig->cam->SetBlackLevel(0x1F3), 0);
        int level = 0;
        rig->cam->GetBlackLevel(&level);
        // Only the low byte is kept: 0x1F3 reads back as 0xF3.
        EXPECT_EQ(level, 0xF3);
        EXPECT_EQ(rig->cam->SetRoiOffset(8, 8), 0);
        EXPECT_EQ(rig->cam->SetFramePeriod(1000.0), 0);
        // CountedCalls covers everything since the rig was made, so this row as a whole, the
        // setters included, must leave no counted device call.
        EXPECT_TRUE(rig->dev->CountedCalls().empty());
    }
}

// ---------------------------------------------------------------------------
// Window and image information

TEST(SequencerSensors, WindowAndImageInformation)
{
    struct Row {
        SensorTypeE type;
        int fpga;
        uint32_t media;
        int x, y, w, h;
        int roiX, roiY;
        uint32_t bytes;
    };
    // Offsets come back rounded down to even: 101,51 to 100,50 and 33,7 to 32,6, while 2,4 stays;
    // 12-bit formats take two bytes per pixel, e.g. 320*240*2 = 153600.
    const Row rows[] = {
        {SENSOR_PYTHON1300C, 201, CAMERA_MEDIA_TYPE_BAYGR8, 101, 51, 640, 480, 100, 50, 640u * 480u},
        {SENSOR_PYTHON1300M, 100, CAMERA_MEDIA_TYPE_MONO12, 0, 0, 1280, 1024, 0, 0, 1280u * 1024u * 2u},
        {SENSOR_EV76C560C, 305, CAMERA_MEDIA_TYPE_BAYGR12, 33, 7, 320, 240, 32, 6, 320u * 240u * 2u},
        // A format outside the list falls back to the default, 8 bits.
        {SENSOR_EV76C570M, 203, CAMERA_MEDIA_TYPE_BAYGR16, 2, 4, 1600, 1200, 2, 4, 1600u * 1200u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto rig = MakeRig(row.type, row.fpga);
        // Frame speed 1 here, against 2 in Init.
        CameraInitParam p = nbxtest::MakeInitParam({row.w, row.h, row.x, row.y}, 1, row.media);
        ASSERT_EQ(rig->cam->Initialize(&p), 0);
        CameraInitParam back{};
        ASSERT_EQ(rig->cam->GetRoi(&back), 0);
        EXPECT_EQ(back.sResolution.iRoiX, row.roiX);
        EXPECT_EQ(back.sResolution.iRoiY, row.roiY);
        EXPECT_EQ(back.sResolution.iRoiWidth, row.w);
        // The height comes back in iOutHeight, not in a separate ROI height field.
        EXPECT_EQ(back.sResolution.iOutHeight, row.h);
        // GetRoi skips a null output and answers 0, whereas GetImageInfo rejects null below.
        EXPECT_EQ(rig->cam->GetRoi(nullptr), 0);

        // A gain other than the constructor's, so the image information is checked against a
        // changed value.
        ASSERT_EQ(rig->cam->SetGain(2000), 0);
        stImageInfo info{};
        ASSERT_EQ(rig->cam->GetImageInfo(&info), 0);
        EXPECT_EQ(info.iWidth, row.w);
        EXPECT_EQ(info.iHeight, row.h);
        EXPECT_EQ(info.uBytes, row.bytes);
        int gain = 0;
        double us = 0, lineUs = 0;
        rig->cam->GetGain(&gain);
        rig->cam->GetExposure(&us);
        rig->cam->GetLineTime(&lineUs);
        // The image information must agree with the separate gain, exposure and line-time getters.
        EXPECT_EQ(info.iGain, gain);
        EXPECT_EQ(info.dExposureUs, us);
        EXPECT_EQ(info.dLineTimeUs, lineUs);
        EXPECT_EQ(rig->cam->GetImageInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    }
}

}  // namespace
