// IMX294 driver through the recording fake device: bring-up, exposure with
// the FPGA frame and the shutter tables, gain bands, and the long-exposure
// state machine stepped through a fake timer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "FakeTimerSensor.h"
#include "IMX294.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

using Sensor = nbxtest::FakeTimerSensor<CIMX294>;

// Wraps the IMX294 in the fake-timer sensor so tests can drive the long-exposure machine tick by
// tick. The board is 107 unless given, and the sensor bus address is 0x34. Init defaults to the
// full 4144 x 2822 window, 8-bit Bayer and frame speed 2, and sets the reopen flag only when
// asked.
struct Rig : nbxtest::SensorRig<CIMX294, Sensor> {
    explicit Rig(int fpga = 107) : SensorRig(fpga, SENSOR_IMX294C, 0x34) {}
    int Init(const nbxtest::InitWindow& w = {4144, 2822}, bool reopen = false,
             uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, 2, media);
        p.bReopen = reopen ? 1 : 0;
        return cam->Initialize(&p);
    }
    // The shutter is the 2-byte field starting at 0x302C, written low byte first as in
    // ComputedShutter.
    uint32_t Shutter() { return Field(0x302C, 2); }
    // When SetFpgaSyncTiming was sent (board 201 here), its first argument is the frame length.
    // Otherwise FPGA registers 35 (low 16 bits) and 37 (high) hold the frame length less one: 1445
    // and 0 give 1446.
    uint32_t FpgaFrame()
    {
        const auto sync = Named("SetFpgaSyncTiming");
        if (!sync.empty()) {
            return static_cast<uint32_t>(sync.back().args[0]);
        }
        return (dev->FpgaRegs()[35] | dev->FpgaRegs()[37] << 16) + 1;
    }
};

// The fixed shutter table of long exposures, bracketed by 0x302B = 1 and 0 as the gain and
// black-level writes are. It sets shutter 0x19 = 25, and its later registers take other fixed
// values than in the computed table.
const RegPairs kLongShutter = {{0x302B, 1}, {0x302C, 0x19}, {0x302D, 0},    {0x332C, 0xFE}, {0x332D, 0xFF},
                               {0x334A, 0xFE}, {0x334B, 0xFF}, {0x35B6, 0xFE}, {0x35B7, 0xFF}, {0x35B8, 0xF9},
                               {0x35B9, 0xFF}, {0x36BC, 0xFE}, {0x36BD, 0xFF}, {0x302B, 0}};

// The table for a computed shutter s: s is split into low and high byte at 0x302C and 0x302D (1346
// gives 0x42 and 0x05), and the other registers are the same each time.
RegPairs ComputedShutter(uint32_t s)
{
    return {{0x302B, 1},    {0x302C, s & 0xFF}, {0x302D, s >> 8}, {0x332C, 0xFF}, {0x332D, 0},
            {0x334A, 0xFF}, {0x334B, 0},        {0x35B6, 0xFF},   {0x35B7, 0},    {0x35B8, 0xFA},
            {0x35B9, 0},    {0x36BC, 0xFF},     {0x36BD, 0},      {0x302B, 0}};
}

TEST(Imx294BringUp, SequenceAndReopen)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // VMAX 2822 / 2 + 35 = 1446, HMAX 874 (8-bit); 12 MiB slots.
    const std::vector<DeviceCall> expected = {
        {"SetGpioDir", {45, 0}},      {"SetGpio", {45, 0}},
        {"Sleep", {10}},              {"SetGpio", {45, 1}},
        {"Sleep", {10}},              {"SetSensorBus", {0x34, 0x12}},
        {"Sleep", {20}},              {"Sleep", {10}},
        {"SetFpgaDataMode", {0x40}},  {"SetTriggerConfig", {0, 0, 1, 0}},
        {"Sleep", {20}},              {"Sleep", {150}},
        {"WriteFpgaReg", {35, 1445}}, {"WriteFpgaReg", {36, 855}},
        {"WriteFpgaReg", {37, 0}},    {"Sleep", {150}},
        {"WriteFpgaReg", {35, 1445}}, {"WriteFpgaReg", {36, 855}},
        {"WriteFpgaReg", {37, 0}},    {"SetFpgaWindow", {49, 0, 4144, 2822, 4144, 2822, 8}},
        {"SetFpgaBuffer", {0, 10 * 0xC00000, 0xC00000, 0}},
        {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
    };
    // FPGA register 35 gets VMAX less one (1445), and register 36 gets HMAX less 19 (874 - 19 =
    // 855). Both are written twice, around the second 150 ms pause. The buffer is 10 slots of
    // 0xC00000 bytes.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
    // Tables are found by their first pair and size. The 174-pair table ends with 0x3146 = 0, and
    // the 13-pair table ends with 0x3AC4 = 1. The 30-pair mode table has 0x3005 = 0x0B as its
    // third pair.
    const auto tables = nbxtest::Tables(rig.dev->Calls());
    EXPECT_EQ(nbxtest::FindTable(tables, {0x3000, 0x12}, 174).back(), (nbxtest::RegPair{0x3146, 0x00}));
    EXPECT_EQ(nbxtest::FindTable(tables, {0x3111, 0x00}, 13).back(), (nbxtest::RegPair{0x3AC4, 0x01}));
    const RegPairs mode = nbxtest::FindTable(tables, {0x302B, 0x01}, 30);
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ(mode[2], (nbxtest::RegPair{0x3005, 0x0B}));
    // The bring-up's exposure of 1 line is 4: shutter 1442.
    EXPECT_EQ(rig.Shutter(), 1442u);
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    // A line is HMAX 874 over 24, about 36.42 us.
    EXPECT_NEAR(lineUs, 874 / 24.0, 1e-9);
    // Window: column 48 on the 12-grid, width 4144 + 48 + 8, no lines skipped.
    EXPECT_EQ(rig.Field(0x3036, 2), 48u);
    EXPECT_EQ(rig.Field(0x3038, 2), 4200u);
    EXPECT_EQ(rig.Field(0x30DE, 2), 0u);
    EXPECT_EQ(rig.Field(0x3130, 2), 2884u);
    EXPECT_EQ(rig.Field(0x3132, 2), 2868u);

    // 16-bit output widens HMAX to 1100 (FPGA register 36 = 1100 - 19) and uses data mode 0x73
    // instead of 0x40. The width field grows by 8, to 4208.
    Rig deep;
    ASSERT_EQ(deep.Init({4144, 2822}, false, CAMERA_MEDIA_TYPE_BAYGR16), 0);
    EXPECT_EQ(deep.dev->FpgaRegs()[36], 1100u - 19u);
    EXPECT_EQ(deep.Named("SetFpgaDataMode").at(0).args[0], 0x73);
    EXPECT_EQ(deep.Field(0x3038, 2), 4208u);

    // A reopen skips the GPIO reset pulse. Board 201 gets the frame through SetFpgaSyncTiming
    // (1446, 874, 18) instead of FPGA registers 35 to 37.
    Rig again;
    ASSERT_EQ(again.Init({4144, 2822}, true), 0);
    EXPECT_TRUE(again.Named("SetGpio").empty());
    Rig gige(201);
    ASSERT_EQ(gige.Init(), 0);
    EXPECT_EQ(gige.Named("SetFpgaSyncTiming").back().args, (std::vector<int64_t>{1446, 874, 18}));
    SensorCfg cfg{};
    gige.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.uExposureLinesMax, 65510u);  // the 16-bit frame register, less the margin
}

TEST(Imx294Exposure, FrameAndShutter)
{
    Rig rig;  // VMAX 1446
    ASSERT_EQ(rig.Init(), 0);
    struct Row {
        uint32_t request, frame, shutter;
    };
    // The exposure is at least 4 lines. The frame is the larger of VMAX 1446 and exposure + 25,
    // and the shutter is frame minus exposure. For example, 1422 lines need 1447, so the frame
    // grows while the shutter stays 25. A request of 2 lines becomes 4, giving 1446 - 4 = 1442.
    const Row rows[] = {{2, 1446, 1442}, {1421, 1446, 25}, {1422, 1447, 25}, {20000, 20025, 25}, {100, 1446, 1346}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.FpgaFrame(), row.frame);
        EXPECT_EQ(rig.Shutter(), row.shutter);
    }
    // From 2 s to 3 s: the fixed table alone, the machine started again.
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // With the sensor streaming, 2 s starts the machine's timer.
    ASSERT_EQ(rig.cam->SetExposure(2e6), 0);
    EXPECT_TRUE(rig.cam->HasTimer());
    rig.dev->ClearLog();
    // Going to 3 s keeps the machine running: only kLongShutter is written, and the state is 0.
    ASSERT_EQ(rig.cam->SetExposure(3e6), 0);
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()), (std::vector<RegPairs>{kLongShutter}));
    EXPECT_FALSE(rig.cam->Parked());
    EXPECT_EQ(rig.cam->State(), 0u);
    // From 3 s to 1 s: the fixed table, then the computed one, and the
    // machine parked; the next change writes the computed table alone.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposure(1e6), 0);
    // 1e6 / 36.4167 = 27459.95, which rounds to 27460 lines. The frame is therefore 27485, and the
    // shutter 25.
    const uint32_t lines = static_cast<uint32_t>(1e6 / (874 / 24.0) + 0.5);
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()), (std::vector<RegPairs>{kLongShutter, ComputedShutter(25)}));
    EXPECT_TRUE(rig.cam->Parked());
    EXPECT_EQ(rig.FpgaFrame(), lines + 25);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()), (std::vector<RegPairs>{ComputedShutter(1346)}));
}

// Gain is set without Initialize. From 12000 up, 0x3092 is 1 and the code starts again from 0.
// Above 39000 a digital step of 1 is added, and above 45000 a step of 2. 60000 is limited to step
// 3 and stored as 57000. Gain 0 writes zeros and reads back 0.
TEST(Imx294Gain, Bands)
{
    struct Row {
        uint32_t gain;
        uint16_t hcg, code, digital;
        int stored;
    };
    const Row rows[] = {
        {12000, 1, 0, 0, 12000},  {11999, 0, 1534, 0, 11999}, {6000, 0, 1022, 0, 6000},
        {60000, 1, 1957, 3, 57000}, {39000, 1, 1957, 0, 39000}, {39001, 1, 1865, 1, 39001},
        {45001, 1, 1865, 2, 45001}, {0, 0, 0, 0, 0},
    };
    Rig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
        EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
                  (std::vector<RegPairs>{{{0x302B, 1}, {0x3092, row.hcg}, {0x300A, row.code & 0xFF},
                                          {0x300B, row.code >> 8}, {0x3012, row.digital}, {0x302B, 0}}}));
        int gain = -1;
        rig.cam->GetGain(&gain);
        EXPECT_EQ(gain, row.stored);
    }
}

// The machine's steps: an event, the calls it makes (timer notes and the
// machine's registers) and the state, period and timer after it. 2 s of
// exposure: 54920 lines of 36.42 us, 2000.002 ms: periods of 2000 ms.
TEST(Imx294LongExposure, StateMachineTable)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // The gate as the machine writes it. Closing sets 0x3111 = 0 and steps FPGA register 39
    // through 1, 9 and 1 around a 15 ms pause. Opening sets 0x3111 = 1 and register 39 = 7.
    const std::vector<DeviceCall> gateClose = {{"WriteSensorReg", {0x3111, 0}}, {"WriteFpgaReg", {39, 1}},
                                               {"Sleep", {15}}, {"WriteFpgaReg", {39, 9}}, {"WriteFpgaReg", {39, 1}}};
    const std::vector<DeviceCall> gateOpen = {{"WriteSensorReg", {0x3111, 1}}, {"WriteFpgaReg", {39, 7}}};
    // The idle sequence: of a parked machine's next tick, or of the end.
    const std::vector<DeviceCall> idleCalls = {{"WriteSensorReg", {0x3111, 0}}, {"WriteFpgaReg", {39, 1}},
                                               {"Sleep", {15}}, {"WriteFpgaReg", {39, 8}}, {"WriteFpgaReg", {39, 0}}};
    // Appends more to a copy of calls, to build the expected step sequences.
    auto with = [](std::vector<DeviceCall> calls, std::vector<DeviceCall> more) {
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    // A parked tick writes the idle sequence and sets the period to the largest int, so the timer
    // does not fire again soon. Ending destroys the timer first, then writes the idle sequence.
    const std::vector<DeviceCall> idle = with(idleCalls, {{"Period", {0x7FFFFFFF}}});
    const std::vector<DeviceCall> end = with({{"DestroyTimer", {}}}, idleCalls);
    auto tick = [&] { rig.cam->Tick(); };
    struct Row {
        const char* event;
        std::function<void()> run;
        std::vector<DeviceCall> calls;
        uint32_t state;
        int period;
        bool timer = true;  // the machine's timer exists afterwards
    };
    // (The wake-up table of a start or a soft trigger begins with 0x3000 = 1.)
    const DeviceCall wake = {"WriteSensorReg", {0x3000, 1}};
    // Period -1 appears where no timer has been made yet. In software trigger mode, a close after
    // an open leads to state 3. A tick that finds a frame opens the gate, wakes the sensor and
    // waits at the largest period until SoftTrigger restarts with 10 ms.
    const Row rows[] = {
        // Set while the sensor is stopped, a long exposure waits for the start.
        {"2 s, stopped", [&] { rig.cam->SetExposure(2e6); }, {}, 1, -1, false},
        {"start", [&] { rig.cam->StartSensor(); }, {wake, {"CreateTimer", {100}}}, 0, 100},
        {"tick: start", tick, with(gateClose, {{"Period", {100}}}), 2, 100},
        {"tick: open", tick, with(gateOpen, {{"Period", {2000}}}), 1, 2000},
        {"tick: close", tick, with(gateClose, {{"Period", {100}}}), 2, 100},
        {"software trigger mode", [&] { rig.cam->SetTriggerMode(1); }, {}, 2, 100},
        {"tick: open", tick, with(gateOpen, {{"Period", {2000}}}), 1, 2000},
        {"tick: close", tick, with(gateClose, {{"Period", {100}}}), 3, 100},
        {"tick: no frame, open again", tick, with(gateOpen, {{"Period", {2000}}}), 1, 2000},
        {"tick: close", tick, with(gateClose, {{"Period", {100}}}), 3, 100},
        {"a frame", [&] { rig.cam->FrameArrived(); }, {}, 3, 100},
        {"tick: frame seen, sleep", tick,
         with(gateOpen, {{"WriteSensorReg", {0x3000, 1}}, {"Period", {0x7FFFFFFF}}}), 3, 0x7FFFFFFF},
        {"soft trigger restarts", [&] { rig.cam->SoftTrigger(); }, {wake, {"Lock", {}}, {"Period", {10}}}, 0, 10},
        {"tick: start", tick, with(gateClose, {{"Period", {100}}}), 2, 100},
        // A short exposure parks; the idle sequence comes from the timer.
        {"1 s", [&] { rig.cam->SetExposure(1e6); }, {{"Period", {0}}}, 2, 0},
        {"tick: idle", tick, idle, 2, 0x7FFFFFFF},
        {"soft trigger of a parked machine", [&] { rig.cam->SoftTrigger(); }, {wake}, 2, 0x7FFFFFFF},
        {"2 s again", [&] { rig.cam->SetExposure(2e6); }, {{"Lock", {}}, {"Period", {100}}}, 0, 100},
        // The sensor stops (the stream closes): the machine ends, its idle
        // sequence written before the stop returns; a long exposure set
        // meanwhile waits for the start, which starts a new timer.
        {"stop", [&] { rig.cam->StopSensor(); }, end, 0, 100, false},
        {"3 s, stopped", [&] { rig.cam->SetExposure(3e6); }, {}, 0, 100, false},
        {"soft trigger, stopped", [&] { rig.cam->SoftTrigger(); }, {wake}, 0, 100, false},
        {"stop again", [&] { rig.cam->StopSensor(); }, {}, 0, 100, false},
        {"start", [&] { rig.cam->StartSensor(); }, {wake, {"CreateTimer", {100}}}, 0, 100},
        // Parked and stopped before the tick: the stop writes the idle sequence.
        {"1 s, parked", [&] { rig.cam->SetExposure(1e6); }, {{"Period", {0}}}, 0, 0},
        {"stop before the idle tick", [&] { rig.cam->StopSensor(); }, end, 0, 0, false},
        {"2 s, stopped", [&] { rig.cam->SetExposure(2e6); }, {}, 0, 0, false},
        {"start", [&] { rig.cam->StartSensor(); }, {wake, {"CreateTimer", {100}}}, 0, 100},
        // Parked and idle already: ending writes nothing more.
        {"1 s, parked", [&] { rig.cam->SetExposure(1e6); }, {{"Period", {0}}}, 0, 0},
        {"tick: idle", tick, idle, 0, 0x7FFFFFFF},
        {"uninit", [&] { rig.cam->UnInit(); }, {{"DestroyTimer", {}}}, 0, 0x7FFFFFFF, false},
    };
    // Clearing here keeps the bring-up's calls out of the first row.
    rig.dev->ClearLog();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        row.run();
        std::vector<DeviceCall> got;
        // Only timer notes and the machine's own writes are kept: 0x3111, the wake value 0x3000 =
        // 1, FPGA register 39 and the 15 ms pause. The rest of the wake table and other writes are
        // dropped, so each row lists the machine's behaviour alone.
        for (const DeviceCall& c : rig.dev->Calls()) {
            const bool timer = c.op == "CreateTimer" || c.op == "Period" || c.op == "Lock" || c.op == "DestroyTimer";
            const bool machine = (c.op == "WriteSensorReg" && (c.args[0] == 0x3111 || (c.args[0] == 0x3000 && c.args[1] == 1))) ||
                                 (c.op == "WriteFpgaReg" && c.args[0] == 39) || (c.op == "Sleep" && c.args[0] == 15);
            if (timer || machine) {
                got.push_back(c);
            }
        }
        EXPECT_EQ(got, row.calls) << ToString(got);
        EXPECT_EQ(rig.cam->State(), row.state);
        EXPECT_EQ(rig.cam->Period(), row.period);
        EXPECT_EQ(rig.cam->HasTimer(), row.timer);
        rig.dev->ClearLog();
    }
}

TEST(Imx294Streaming, StartStopTriggerAndUnsupported)
{
    Rig rig(201);
    ASSERT_EQ(rig.Init(), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    // On board 201, start writes one wake table, whose sixth and tenth pairs are 0xFFFF entries
    // with 20 and 15, and sets data mode 0xC0.
    const auto wake = nbxtest::Tables(rig.dev->Calls());
    ASSERT_EQ(wake.size(), 1u);
    EXPECT_EQ(wake[0][5], (nbxtest::RegPair{0xFFFF, 20}));
    EXPECT_EQ(wake[0][9], (nbxtest::RegPair{0xFFFF, 15}));
    EXPECT_EQ(rig.Named("SetFpgaDataMode").at(0).args[0], 0xC0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    // Stop writes 0x3000 = 0x1B, sets data mode 0x140 and disables capture, in that order.
    EXPECT_EQ(rig.dev->CountedCalls(), (std::vector<DeviceCall>{{"WriteSensorReg", {0x3000, 0x1B}},
                                                                 {"SetFpgaDataMode", {0x140}},
                                                                 {"SetFpgaCaptureEnable", {0}}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetBlackLevel(0x123), 0);
    // The black level keeps only its low byte: 0x123 writes 0x23 to 0x3042, inside the 0x302B =
    // 1/0 bracket.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x302B, 1}, {0x3042, 0x23}, {0x302B, 0}}));

    // Board 9 is unsupported for bring-up, frame speed and the soft trigger. SetTriggerMode still
    // returns 0 with no device calls. Its capability lists 8-bit Bayer only, with a single
    // resolution bit.
    Rig other(9);
    CameraInitParam p = nbxtest::MakeInitParam({4144, 2822});
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetFrameSpeed(0), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_TRUE(other.dev->Calls().empty());
    SensorCapability cap;
    other.cam->GetCapability(cap);
    EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{CAMERA_MEDIA_TYPE_BAYGR8}));
    EXPECT_EQ(cap.uResolutionMask, 0x10000000u);
}

TEST(Imx294Faults, EachOperationStopsAtTheFailingCall)
{
    // Initialize does not look at its frame speed, gain, exposure and window
    // (all after the mode table), nor at the sync registers of 107.
    for (int fpga : {107, 201}) {
        SCOPED_TRACE(fpga);
        Rig clean(fpga);
        ASSERT_EQ(clean.Init(), 0);
        // Not looked at: what follows the mode table (30 pairs) up to the
        // second 150 ms pause.
        std::vector<bool> ignored;
        // The mask has one entry per call other than Table and Sleep, in log order. The predicate
        // below reads it with a running index, so the mask lines up only if calls are asked about
        // in that order.
        int modePairs = -1;  // -1: before the mode table
        int pauses150 = 0;
        for (const DeviceCall& c : clean.dev->Calls()) {
            // A 30-pair Table starts the mode table. The next 30 calls are its writes, and they
            // count modePairs down.
            if (c.op == "Table") {
                modePairs = modePairs < 0 && c.args[0] == 30 ? 30 : modePairs;
                continue;
            }
            if (c.op == "Sleep") {
                pauses150 += c.args[0] == 150 ? 1 : 0;
                continue;
            }
            const bool inMode = modePairs > 0;
            if (inMode) {
                --modePairs;
            }
            // Unlooked calls come after the mode table's last write and before the second 150 ms
            // pause. inMode keeps that last write itself out.
            const bool unlooked = modePairs == 0 && !inMode && pauses150 < 2;
            // On board 107, FPGA registers 35 to 37 carry the sync values, whose failures bring-up
            // does not look at.
            const bool sync = fpga == 107 && c.op == "WriteFpgaReg" && c.args[0] >= 35 && c.args[0] <= 37;
            ignored.push_back(c.op == "Wait" || sync || unlooked);
        }
        size_t index = 0;
        nbxtest::ExpectStopsAtEachFailure<Rig>([fpga] { return std::make_unique<Rig>(fpga); },
                                               [](Rig& r) { return r.Init(); },
                                               [&](const DeviceCall&) { return ignored.at(index++); });
    }
    // Each operation runs on an initialized board-201 rig, after an optional prepare step such as
    // setting a 2 s exposure. A rig whose setup fails is returned as null. The log is cleared, so
    // only the operation's own calls are failed.
    struct Row {
        const char* what;
        std::function<int(CIMX294&)> prepare, op;
    };
    const Row rows[] = {
        {"short", nullptr, [](CIMX294& c) { return c.SetExposureLines(100); }},
        {"back from long", [](CIMX294& c) { return c.SetExposure(2e6); }, [](CIMX294& c) { return c.SetExposureLines(100); }},
        {"gain", nullptr, [](CIMX294& c) { return c.SetGain(40000); }},
        {"start", nullptr, [](CIMX294& c) { return c.StartSensor(); }},
        {"stop", nullptr, [](CIMX294& c) { return c.StopSensor(); }},
        {"soft trigger", nullptr, [](CIMX294& c) { return c.SoftTrigger(); }},
        {"trigger", nullptr, [](CIMX294& c) { return c.SetTriggerMode(1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            [&row]() -> std::unique_ptr<Rig> {
                auto rig = std::make_unique<Rig>(201);
                if (rig->Init() != 0 || (row.prepare && row.prepare(*rig->cam) != 0)) {
                    return nullptr;
                }
                rig->dev->ClearLog();
                return rig;
            },
            [&row](Rig& r) { return row.op(*r.cam); }, [](const DeviceCall& c) { return c.op == "Wait"; });
    }
}

}  // namespace
