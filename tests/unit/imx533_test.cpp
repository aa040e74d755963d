// IMX533 driver through the recording fake device: bring-up, exposure with
// the FPGA frame, gain stages, black level, window, and the long-exposure
// state machine stepped through a fake timer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "FakeTimerSensor.h"
#include "IMX533.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

using Sensor = nbxtest::FakeTimerSensor<CIMX533>;

// Rig over the fake-timer sensor, FPGA type 107 by default. The 0x81 it passes shows up in the
// bring-up log as the first argument of SetSensorBus.
struct Rig : nbxtest::SensorRig<CIMX533, Sensor> {
    explicit Rig(int fpga = 107) : SensorRig(fpga, SENSOR_IMX533C, 0x81) {}
    // Builds the init parameters for window w with frame speed 2 and the given media type. Reopen
    // only sets bReopen, which on type 107 leaves out the reset pulse and the bus selection.
    int Init(const nbxtest::InitWindow& w = {3008, 3008}, bool reopen = false,
             uint32_t media = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        CameraInitParam p = nbxtest::MakeInitParam(w, 2, media);
        p.bReopen = reopen ? 1 : 0;
        return cam->Initialize(&p);
    }
    // Shutter from the fake's sensor register image: low byte in 0x0016, high byte in 0x0017.
    uint32_t Shs() { return Reg(0x0016) | Reg(0x0017) << 8; }
    // Frame length the FPGA was last given. On type 201 it is the first argument of the last
    // SetFpgaSyncTiming; on 107 there is no such call and it comes from the direct registers.
    uint32_t FpgaFrame()
    {
        const auto sync = Named("SetFpgaSyncTiming");
        if (!sync.empty()) {
            return static_cast<uint32_t>(sync.back().args[0]);
        }
        // Register 35 holds the low part and 37 the high part of the frame minus one. The bring-up
        // writes 3048 and 0, which gives 3049.
        return (dev->FpgaRegs()[35] | dev->FpgaRegs()[37] << 16) + 1;
    }
    // The log without the sensor's bus address selection and the pauses.
    std::vector<DeviceCall> Since()
    {
        std::vector<DeviceCall> out;
        for (const DeviceCall& c : dev->Calls()) {
            if (c.op != "Table") {
                out.push_back(c);
            }
        }
        dev->ClearLog();
        return out;
    }
};

TEST(Imx533BringUp, SequenceAndReopen)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // A GPIO 45 reset pulse comes first. The frame is written through FPGA registers 35-37: 3049 -
    // 1 = 3048, and the line of 1188 clocks goes to register 36 as 1188 - 19 = 1169. Then come the
    // window, 14 buffer slots of 0x900000 bytes and the pixel format.
    const std::vector<DeviceCall> expected = {
        {"SetGpioDir", {45, 0}},       {"SetGpio", {45, 0}},
        {"Sleep", {10}},               {"SetGpio", {45, 1}},
        {"Sleep", {10}},               {"SetSensorBus", {0x81, 0x12}},
        {"Sleep", {20}},               {"Sleep", {10}},
        {"SetFpgaDataMode", {0x43}},   {"SetTriggerConfig", {0, 0, 1, 0}},
        {"Sleep", {140}},              {"Sleep", {20}},
        {"Sleep", {10}},               {"Sleep", {5}},
        {"WriteFpgaReg", {35, 3048}},  {"WriteFpgaReg", {36, 1169}},
        {"WriteFpgaReg", {37, 0}},     {"SetFpgaWindow", {1, 18, 3008, 3008, 3008, 3008, 8}},
        {"SetFpgaBuffer", {0, 14 * 0x900000, 0x900000, 0}},
        {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
    };
    // On a mismatch the actual skeleton is printed, so a changed sequence can be read off
    // directly.
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
    const auto tables = nbxtest::Tables(rig.dev->Calls());
    // Only the last pair of each bring-up table is pinned. Three tables end with 0x00AE = 0x01,
    // and the one that starts at 0x0016 ends with 0x01C6 = 0x12.
    EXPECT_EQ(nbxtest::FindTable(tables, {0x019E, 0x01}, 23).back(), (nbxtest::RegPair{0x00AE, 0x01}));
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0040, 0x0A}, 25).back(), (nbxtest::RegPair{0x00AE, 0x01}));
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0001, 0x40}, 74).back(), (nbxtest::RegPair{0x00AE, 0x01}));
    EXPECT_EQ(nbxtest::FindTable(tables, {0x0016, 0xF1}, 11).back(), (nbxtest::RegPair{0x01C6, 0x12}));
    // Line time 1188 clocks of 72 MHz = 16.5 us; the maximum is 2000 s of lines.
    uint32_t ns = 0;
    rig.cam->GetLineTimeNs(&ns);
    EXPECT_EQ(ns, 16500u);
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    // 2000 s is 2e9 us; 2e9 / 16.5 = 121212121.2, truncated to 121212121 lines.
    EXPECT_EQ(cfg.uExposureLinesMax, 121212121u);

    // A reopening on 107 keeps the sensor: no reset pulse, no bus selection.
    Rig again;
    ASSERT_EQ(again.Init({3008, 3008}, true), 0);
    EXPECT_TRUE(again.Named("SetGpio").empty());
    EXPECT_TRUE(again.Named("SetSensorBus").empty());
    // On 201 it resets always and the sync goes through SetFpgaSyncTiming.
    Rig gige(201);
    ASSERT_EQ(gige.Init({3008, 3008}, true), 0);
    // A single FPGA register read shows the reset still runs on a reopening.
    EXPECT_EQ(gige.Named("ReadFpgaReg").size(), 1u);
    // Frame 3049 and the line of 1188 clocks, the same values type 107 writes through its direct
    // registers.
    EXPECT_EQ(gige.Named("SetFpgaSyncTiming").at(0).args, (std::vector<int64_t>{3049, 1188, 18}));
    gige.cam->GetSensorCfg(&cfg);
    // 65535 - 4, the same four-line margin between lines and frame that the exposure rows show.
    EXPECT_EQ(cfg.uExposureLinesMax, 65531u);  // the 16-bit frame register
}

TEST(Imx533Exposure, ShutterAndFrame)
{
    Rig rig;  // VMAX 3049
    ASSERT_EQ(rig.Init(), 0);
    struct Row {
        uint32_t request;
        uint32_t frame, shs;
    };
    // The rows fit frame = max(3049, lines + 4) and shs = (frame - lines) / 2 rounded down, with
    // lines raised to at least 2. For example, 1 gives (3049 - 2) / 2 = 1523, 1000 gives (3049 -
    // 1000) / 2 = 1024, and 3046 gives frame 3050 and shs 2.
    const Row rows[] = {
        {1, 3049, 1523}, {0, 3049, 1523}, {2, 3049, 1523}, {3045, 3049, 2}, {3046, 3050, 2},
        {100000, 100004, 2}, {1000, 3049, 1024},
    };
    // One rig for all rows, so each row starts from the previous one. The 1000-line row after
    // 100000 checks that the frame falls back to 3049.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        ASSERT_EQ(rig.cam->SetExposureLines(row.request), 0);
        EXPECT_EQ(rig.FpgaFrame(), row.frame);
        EXPECT_EQ(rig.Shs(), row.shs);
    }
    // 1,500,015 us starts the machine, 1,499,998.5 us does not.
    Rig below;
    ASSERT_EQ(below.Init(), 0);
    // Started first, because a long exposure set while stopped creates no timer and only waits for
    // the start.
    ASSERT_EQ(below.cam->StartSensor(), 0);
    ASSERT_EQ(below.cam->SetExposureLines(90909), 0);
    EXPECT_FALSE(below.cam->HasTimer());
    ASSERT_EQ(below.cam->SetExposureLines(90910), 0);
    EXPECT_TRUE(below.cam->HasTimer());
    // 100 ms is the machine's period between steps, as in the state machine table.
    EXPECT_EQ(below.cam->Period(), 100);

    // 201: the frame never outgrows the 16-bit register.
    Rig gige(201);
    ASSERT_EQ(gige.Init(), 0);
    ASSERT_EQ(gige.cam->SetExposureLines(100000), 0);
    // Capped at 65535 instead of 100000 + 4 = 100004.
    EXPECT_EQ(gige.FpgaFrame(), 65535u);
    double us = 0;
    gige.cam->GetExposure(&us);
    // The reported exposure is the capped frame minus four, 65531 lines, times 16.5 us.
    EXPECT_DOUBLE_EQ(us, 65531 * 16.5);
}

TEST(Imx533Gain, Stages)
{
    struct Row {
        uint32_t gain;
        uint32_t code;
        uint16_t digital, r2d, r4d, r1c3, r1c5;
        int stored;
    };
    // 5999 and 6000 straddle the first change of the 0x002D-0x01C6 set. The analog code restarts
    // at 0 by 10000. The digital register 0x003E is nonzero from 46001, and 70000 is stored as
    // 60000.
    const Row rows[] = {
        {10000, 0, 0, 5, 12, 33, 43, 10000},    {30000, 3686, 0, 5, 12, 33, 43, 30000},
        {46001, 3966, 16, 5, 12, 33, 43, 46001}, {70000, 3992, 48, 5, 12, 33, 43, 60000},
        {0, 0, 0, 0, 8, 18, 18, 0},              {6000, 2043, 0, 4, 10, 18, 18, 6000},
        {5999, 2042, 0, 0, 8, 18, 18, 5999},     {52001, 3966, 32, 5, 12, 33, 43, 52001},
    };
    // Never initialized: SetGain writes its table without a bring-up.
    Rig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        // Cleared each row, so Tables sees only this row's gain write.
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetGain(row.gain), 0);
        // Each gain is one table of nine pairs: the code's high byte in 0x0031 and low byte in
        // 0x0030. 0x01C3 and 0x01C4 take the same value, and so do 0x01C5 and 0x01C6.
        EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
                  (std::vector<RegPairs>{{{0x0031, row.code >> 8}, {0x0030, row.code & 0xFF}, {0x003E, row.digital},
                                          {0x002D, row.r2d}, {0x004D, row.r4d}, {0x01C3, row.r1c3},
                                          {0x01C4, row.r1c3}, {0x01C5, row.r1c5}, {0x01C6, row.r1c5}}}));
        int gain = -1;
        rig.cam->GetGain(&gain);
        // Reads back the stored value, which is clamped; it is not the request.
        EXPECT_EQ(gain, row.stored);
    }
}

TEST(Imx533Controls, BlackLevelWindowAndCapability)
{
    Rig rig;
    // A 1000 x 800 window at offset 10, 10, so the offset change below has room to move.
    ASSERT_EQ(rig.Init({1000, 800, 10, 10}), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetBlackLevel(60), 0);
    // 60 is written as 0x0258 = 600 into both register pairs.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x0040, 0x58}, {0x0041, 0x02}, {0x0042, 0x58}, {0x0043, 0x02}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetRoiOffset(101, 51), 0);
    // 0x018C/0x018D carry 0x03E8 = 1000, the window width, written again along with the start.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()),
              (RegPairs{{0x0005, 1}, {0x00A5, 1}, {0x00A6, 0x06}, {0x00A7, 0}, {0x0006, 65}, {0x0007, 0},
                        {0x0187, 2}, {0x018C, 0xE8}, {0x018D, 0x03}, {0x0008, 0x22}, {0x0009, 0x03}}));
    CameraInitParam roi{};
    rig.cam->GetRoi(&roi);
    EXPECT_EQ(roi.sResolution.iRoiX, 100);
    // Odd offsets are rounded down to even: 101 gives 100 and 51 gives 50.
    EXPECT_EQ(roi.sResolution.iRoiY, 50);
    // The offset reports its write.
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->SetRoiOffset(0, 0), -13);

    SensorCapability cap;
    rig.cam->GetCapability(cap);
    // Exactly bit 25 and no other.
    EXPECT_EQ(cap.uResolutionMask, 1ull << 25);
    EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR16}));

    // FPGA type 9 is not a supported board for this driver.
    Rig other(9);
    CameraInitParam p = nbxtest::MakeInitParam({3008, 3008});
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SetFrameSpeed(0), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
    // The trigger mode is accepted with no device call at all, unlike the operations above.
    EXPECT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_TRUE(other.dev->Calls().empty());
    EXPECT_EQ(other.cam->StopSensor(), 0);
    // Stop writes register 0x0000 = 1 even on an unsupported rig that was never initialized.
    EXPECT_EQ(nbxtest::RegWrites(other.dev->Calls()), (RegPairs{{0x0000, 1}}));
}

// The machine's steps: a row is an event, the device calls it makes (timer
// notes included) and the state, period and timer after it. 2 s of exposure
// are 121212 lines of 16.5 us, 1999998 us: periods of 1999 ms.
TEST(Imx533LongExposure, StateMachineTable)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // Close sequence. The start sequence below has the same five calls with the 0x019E write and
    // the first FPGA register 39 write swapped.
    const std::vector<DeviceCall> close = {{"WriteFpgaReg", {39, 1}}, {"WriteSensorReg", {0x019E, 0}}, {"Sleep", {15}},
                                           {"WriteFpgaReg", {39, 9}}, {"WriteFpgaReg", {39, 1}}};
    const std::vector<DeviceCall> open = {{"WriteSensorReg", {0x019E, 4}}, {"WriteFpgaReg", {39, 7}}};
    const std::vector<DeviceCall> start = {{"WriteSensorReg", {0x019E, 0}}, {"WriteFpgaReg", {39, 1}}, {"Sleep", {15}},
                                           {"WriteFpgaReg", {39, 9}}, {"WriteFpgaReg", {39, 1}}};
    // The idle writes put 0x019E at 1 and end with register 39 going from 8 to 0.
    const std::vector<DeviceCall> idleCalls = {{"WriteSensorReg", {0x019E, 1}}, {"WriteFpgaReg", {39, 1}},
                                               {"Sleep", {15}}, {"WriteFpgaReg", {39, 8}}, {"WriteFpgaReg", {39, 0}}};
    // Takes the call list by value and returns it with one timer note appended.
    auto with = [](std::vector<DeviceCall> calls, DeviceCall last) {
        calls.push_back(last);
        return calls;
    };
    // An idle tick writes the idle sequence and then sets the period to 0x7FFFFFFF, the largest
    // int.
    const std::vector<DeviceCall> idle = with(idleCalls, {"Period", {0x7FFFFFFF}});
    // The machine's end destroys the timer before the idle writes and adds no period note.
    std::vector<DeviceCall> end = {{"DestroyTimer", {}}};
    end.insert(end.end(), idleCalls.begin(), idleCalls.end());
    struct Row {
        const char* event;
        std::function<void()> run;
        std::vector<DeviceCall> calls;  // timer notes and FPGA/sensor calls, sync and shutter left out
        uint32_t state;
        int period;
        bool timer = true;  // the machine's timer exists afterwards
    };
    // Each tick runs one step of the machine through the fake timer.
    auto tick = [&] { rig.cam->Tick(); };
    // The rows run in order on one rig, and each starts from the state the previous one left.
    // State 2 follows the start step and a close in continuous mode; state 3 follows a close in
    // trigger mode. From either, the next tick opens the exposure, sets state 1 and a 1999 ms
    // period. The other steps wait 100 ms.
    const Row rows[] = {
        // Set while the sensor is stopped, a long exposure waits for the start.
        {"2 s, stopped", [&] { rig.cam->SetExposure(2e6); }, {}, 1, -1, false},
        {"start", [&] { rig.cam->StartSensor(); }, {{"CreateTimer", {100}}}, 0, 100},
        {"tick: start", tick, with(start, {"Period", {100}}), 2, 100},
        {"tick: open", tick, with(open, {"Period", {1999}}), 1, 1999},
        {"tick: close", tick, with(close, {"Period", {100}}), 2, 100},
        {"trigger mode 1", [&] { rig.cam->SetTriggerMode(1); }, {}, 2, 100},
        {"tick: open", tick, with(open, {"Period", {1999}}), 1, 1999},
        {"tick: close, trigger mode", tick, with(close, {"Period", {100}}), 3, 100},
        {"tick: open again", tick, with(open, {"Period", {1999}}), 1, 1999},
        // A shorter exposure parks the machine; its own call waits for nothing.
        {"1000 lines", [&] { rig.cam->SetExposureLines(1000); }, {{"Period", {0}}}, 1, 0},
        {"tick: idle", tick, idle, 1, 0x7FFFFFFF},
        {"2 s again", [&] { rig.cam->SetExposure(2e6); }, {{"Lock", {}}, {"Period", {100}}}, 0, 100},
        // The stream stops: the machine ends, its idle sequence written
        // before the stop returns; the start starts a new timer for the
        // stored long exposure.
        {"stop", [&] { rig.cam->StopSensor(); }, end, 0, 100, false},
        {"3 s, stopped", [&] { rig.cam->SetExposure(3e6); }, {}, 0, 100, false},
        {"stop again", [&] { rig.cam->StopSensor(); }, {}, 0, 100, false},
        {"start", [&] { rig.cam->StartSensor(); }, {{"CreateTimer", {100}}}, 0, 100},
        // Parked and stopped before the tick: the stop writes the idle sequence.
        {"1000 lines, parked", [&] { rig.cam->SetExposureLines(1000); }, {{"Period", {0}}}, 0, 0},
        {"stop before the idle tick", [&] { rig.cam->StopSensor(); }, end, 0, 0, false},
        {"2 s, stopped", [&] { rig.cam->SetExposure(2e6); }, {}, 0, 0, false},
        {"start", [&] { rig.cam->StartSensor(); }, {{"CreateTimer", {100}}}, 0, 100},
        // Parked and idle already: ending writes nothing more.
        {"1000 lines, parked", [&] { rig.cam->SetExposureLines(1000); }, {{"Period", {0}}}, 0, 0},
        {"tick: idle", tick, idle, 0, 0x7FFFFFFF},
        {"uninit", [&] { rig.cam->UnInit(); }, {{"DestroyTimer", {}}}, 0, 0x7FFFFFFF, false},
    };
    // Cleared so the first row sees only its own calls.
    rig.dev->ClearLog();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        row.run();
        std::vector<DeviceCall> got;
        for (const DeviceCall& c : rig.dev->Calls()) {
            // Timer notes are kept whatever their arguments are.
            const bool timer = c.op == "CreateTimer" || c.op == "Period" || c.op == "Lock" || c.op == "DestroyTimer";
            // The machine's own writes: 0x019E, FPGA register 39 and the 15 ms pauses. This keeps
            // the sync and shutter writes out of the comparison.
            const bool machine = (c.op == "WriteSensorReg" && c.args[0] == 0x019E) ||
                                 (c.op == "WriteFpgaReg" && c.args[0] == 39) || (c.op == "Sleep" && c.args[0] == 15);
            if (timer || machine) {
                got.push_back(c);
            }
        }
        EXPECT_EQ(got, row.calls) << ToString(got);
        EXPECT_EQ(rig.cam->State(), row.state);
        EXPECT_EQ(rig.cam->Period(), row.period);
        EXPECT_EQ(rig.cam->HasTimer(), row.timer);
        // Cleared after each row, so the next row's log holds only its own calls.
        rig.dev->ClearLog();
    }
}

TEST(Imx533LongExposure, ParkedMachineEndsWithTheIdleSequence)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    // Started before the exposure so that the timer exists; otherwise the exposure would only
    // wait.
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->SetExposure(2e6), 0);
    rig.cam->Tick();  // start
    rig.cam->Tick();  // open
    // Parked with the exposure open: the next tick closes it the idle way.
    rig.dev->ClearLog();
    // Ten lines is far below the threshold, so the machine parks while the exposure is open.
    ASSERT_EQ(rig.cam->SetExposureLines(10), 0);
    EXPECT_TRUE(rig.cam->Parked());
    rig.cam->Tick();
    // 0x019E = 1 is the idle sequence's value, not the close sequence's 0.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()).back(), (nbxtest::RegPair{0x019E, 1}));
    // The period is at its maximum, the same as after an idle tick.
    EXPECT_EQ(rig.cam->Period(), 0x7FFFFFFF);
    // A soft trigger forwards the FPGA trigger only.
    rig.dev->ClearLog();
    EXPECT_EQ(rig.cam->SoftTrigger(), 0);
    // No machine write, because the parked machine does not react to the trigger.
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{{"FpgaSoftTrigger", {}}}));
}

TEST(Imx533Faults, EachOperationStopsAtTheFailingCall)
{
    // Initialize does not look at its window table (eleven pairs from
    // 0x0005); the sync registers of 107 answer 0 whatever they meet.
    for (int fpga : {107, 201}) {
        SCOPED_TRACE(fpga);
        Rig clean(fpga);
        ASSERT_EQ(clean.Init(), 0);
        // One entry for every call that is neither a Table note nor a pause. This matches the
        // calls the sweep fails one by one.
        std::vector<bool> ignored;
        bool inWindow = false;
        const auto calls = clean.dev->Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            const DeviceCall& c = calls[i];
            if (c.op == "Table") {
                // A Table note of 11 pairs whose next call starts at 0x0005 opens the window
                // table. Any other Table note closes it, so the flag covers only that table's
                // writes.
                inWindow = c.args[0] == 11 && i + 1 < calls.size() && calls[i + 1].args.at(0) == 0x0005;
            } else if (c.op != "Sleep") {
                // FPGA registers 35-37 carry the sync.
                const bool sync = c.op == "WriteFpgaReg" && c.args[0] >= 35 && c.args[0] <= 37;
                ignored.push_back(c.op == "Wait" || sync || (inWindow && c.op == "WriteSensorReg"));
            }
        }
        size_t index = 0;
        // The predicate ignores its argument and advances index. It relies on being asked exactly
        // once per call, in log order.
        nbxtest::ExpectStopsAtEachFailure<Rig>([fpga] { return std::make_unique<Rig>(fpga); },
                                               [](Rig& r) { return r.Init(); },
                                               [&](const DeviceCall&) { return ignored.at(index++); });
    }
    struct Row {
        const char* what;
        std::function<int(CIMX533&)> op;
    };
    const Row rows[] = {
        {"exposure", [](CIMX533& c) { return c.SetExposureLines(5000); }},
        {"gain", [](CIMX533& c) { return c.SetGain(20000); }},
        {"black level", [](CIMX533& c) { return c.SetBlackLevel(9); }},
        {"start", [](CIMX533& c) { return c.StartSensor(); }},
        {"stop", [](CIMX533& c) { return c.StopSensor(); }},
        {"trigger", [](CIMX533& c) { return c.SetTriggerMode(2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        nbxtest::ExpectStopsAtEachFailure<Rig>(
            [] {
                // Each sweep run gets a fresh rig on type 201, initialized, with the log cleared.
                // Failure counts then start at the operation's first call.
                auto rig = std::make_unique<Rig>(201);
                rig->Init();
                rig->dev->ClearLog();
                return rig;
            },
            [&row](Rig& r) { return row.op(*r.cam); });
    }
}

}  // namespace
