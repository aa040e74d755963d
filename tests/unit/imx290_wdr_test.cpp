// IMX290 WDR companion processor through the recording fake device:
// bring-up, shutter codes, WDR and the auto-exposure target.
#include <gtest/gtest.h>

#include <vector>

#include "FakeDevice.h"
#include "IMX290_WDR.h"
#include "MediaType.h"
#include "SensorRig.h"

using nbxtest::DeviceCall;
using nbxtest::RegPairs;
using nbxtest::ToString;

namespace {

// Fixes the FPGA board (201 unless given), the WDR sensor type and sensor bus address 0x00. Init
// builds a 1920 x 1080 init parameter with the given frame speed and returns Initialize's status
// unchanged, so tests can check both success and injected failure codes.
struct Rig : nbxtest::SensorRig<CIMX290_WDR> {
    explicit Rig(int fpga = 201) : SensorRig(fpga, SENSOR_IMX290C_WDR, 0x00) {}
    int Init(int speed = 2)
    {
        CameraInitParam p = nbxtest::MakeInitParam({1920, 1080}, speed);
        return cam->Initialize(&p);
    }
};

// The expected skeleton lists no sensor register writes; RegWrites checks those apart: 22 of them,
// by their first, ninth and last pairs. The first clears 0x8168, the register the WDR test sets to
// 3 for on and 0 for off, so bring-up leaves WDR off.
TEST(Imx290WdrBringUp, Sequence)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    const std::vector<DeviceCall> expected = {
        {"ReadFpgaReg", {15}},
        {"WriteFpgaReg", {15, 0}},
        {"Sleep", {10}},
        {"WriteFpgaReg", {15, 0x10000}},
        {"Sleep", {10}},
        {"SetSensorBus", {0x00, 0x12}},
        {"Sleep", {20}},
        {"SetSensorClock", {18, 1, 2, 2, 12, 12, 5, 27}},
        {"Sleep", {10}},
        {"Sleep", {20}},
        {"SetFpgaDataMode", {0x40}},
        {"SetTriggerConfig", {0, 0, 1, 0}},
        {"Sleep", {1000}},
        {"Sleep", {10}},
        {"SetFpgaWindow", {0, 0, 1920, 1080, 1920, 1080, 8}},
        {"SetFpgaBuffer", {0, 0x8000000, 0x200000, 0}},
        {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
    };
    EXPECT_EQ(nbxtest::Skeleton(rig.dev->Calls()), expected) << ToString(nbxtest::Skeleton(rig.dev->Calls()));
    const RegPairs writes = nbxtest::RegWrites(rig.dev->Calls());
    ASSERT_EQ(writes.size(), 22u);
    EXPECT_EQ(writes.front(), (nbxtest::RegPair{0x8168, 0}));
    EXPECT_EQ(writes[8], (nbxtest::RegPair{0x8197, 1}));
    EXPECT_EQ(writes.back(), (nbxtest::RegPair{0x8076, 100}));
    double lineUs = 0;
    rig.cam->GetLineTime(&lineUs);
    // A line lasts exactly 20 us, the figure the exposure test uses to turn lines into
    // microseconds.
    EXPECT_EQ(lineUs, 20.0);
}

// Each counted call of a clean bring-up is failed in turn with -13 on a fresh rig. A failing
// sensor register write is passed over, and Initialize still returns 0. Any other failure is
// returned as is, and a call count equal to n shows that nothing ran after it.
TEST(Imx290WdrBringUp, ProcessorWritesAreNotLookedAt)
{
    Rig clean;
    ASSERT_EQ(clean.Init(), 0);
    const auto calls = clean.dev->CountedCalls();
    for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE(ToString(calls[n - 1]));
        Rig rig;
        rig.dev->FailAt(static_cast<int>(n), -13);
        const int ret = rig.Init();
        if (calls[n - 1].op == "WriteSensorReg") {
            EXPECT_EQ(ret, 0);
        } else {
            EXPECT_EQ(ret, -13);
            EXPECT_EQ(rig.dev->CountedCalls().size(), n);
        }
    }
}

// Each row sets an exposure in lines and expects the pair 0x803D = 0, then 0x803C = code. The
// codes fall in steps as the time grows: 1 to 4 lines all give 73. From 2000 lines they jump to
// 75, and from 4000 lines to 76. The read-back is lines × 20 us with no upper limit, so 100000
// lines reads 2,000,000 us.
TEST(Imx290WdrExposure, ShutterCodeByExposureTime)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    struct Row {
        uint32_t lines;  // of 20 us
        uint16_t code;
    };
    const Row rows[] = {
        {0, 74},     {1, 73},       {4, 73},       {5, 72},       {10, 71},      {25, 70},      {50, 69},
        {150, 68},   {250, 67},     {500, 66},     {1000, 65},    {2000, 75},    {3999, 75},    {4000, 76},
        {100000, 76},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        rig.dev->ClearLog();
        ASSERT_EQ(rig.cam->SetExposureLines(row.lines), 0);
        EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x803D, 0}, {0x803C, row.code}}));
        double us = 0;
        rig.cam->GetExposure(&us);
        EXPECT_EQ(us, row.lines * 20.0);
    }
    // The microsecond form: at least one line.
    ASSERT_EQ(rig.cam->SetExposure(0), 0);
    // 73 rather than 74: the code of 1 line, not of 0 lines.
    EXPECT_EQ(rig.Reg(0x803C), 73u);

    // With WDR on the processor chooses: nothing is written.
    ASSERT_EQ(rig.cam->SetWdr(1), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetExposureLines(100), 0);
    // While WDR is on no shutter code goes out, yet the lines are kept, as the read-back shows:
    // 100 × 20 us = 2000 us.
    EXPECT_TRUE(rig.dev->Calls().empty());
    double us = 0;
    rig.cam->GetExposure(&us);
    EXPECT_EQ(us, 2000.0);
}

// In WDR mode 0x808E is the target plus 16 in both writes: 48 gives 64, and 40 gives 56. Without
// WDR the target is a single write to 0x803F.
TEST(Imx290WdrControls, WdrAndTargetPerMode)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetWdr(1), 0);
    // WDR on: the stored target (48) goes to the WDR registers.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x8168, 3}, {0x8090, 48}, {0x808E, 64}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetAeTarget(40), 0);
    // A target change in WDR mode goes out as one table, with a 0xFFFF pair between the two target
    // registers.
    EXPECT_EQ(nbxtest::Tables(rig.dev->Calls()),
              (std::vector<RegPairs>{{{0x8090, 40}, {0xFFFF, 100}, {0x808E, 56}}}));
    int on = 0;
    rig.cam->GetWdr(&on);
    EXPECT_EQ(on, 1);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetWdr(0), 0);
    // Leaving WDR sets 0x8168 back to 0 and carries the target last set in WDR mode, 40, over to
    // 0x803F.
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x8168, 0}, {0x803F, 40}}));
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetAeTarget(41), 0);
    EXPECT_EQ(nbxtest::RegWrites(rig.dev->Calls()), (RegPairs{{0x803F, 41}}));

    // Gain and black level are only kept; any speed is taken.
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->SetGain(50000), 0);
    ASSERT_EQ(rig.cam->SetBlackLevel(0x1FF), 0);
    ASSERT_EQ(rig.cam->SetFrameSpeed(7), 0);
    EXPECT_TRUE(rig.dev->Calls().empty());
    int gain = 0, level = 0, speed = 0;
    rig.cam->GetGain(&gain);
    rig.cam->GetBlackLevel(&level);
    rig.cam->GetFrameSpeed(&speed);
    // Values are limited when read back: gain 50000 reads 30000 and black level 0x1FF reads 0xFF.
    // Frame speed 7 is kept as given.
    EXPECT_EQ(gain, 30000);
    EXPECT_EQ(level, 0xFF);
    EXPECT_EQ(speed, 7);
}

// On board 201, start and stop each set only the FPGA data mode. The soft trigger pauses 10 ms
// before triggering.
TEST(Imx290WdrStreaming, StartStopTriggerAndOtherBoards)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    rig.dev->ClearLog();
    ASSERT_EQ(rig.cam->StartSensor(), 0);
    ASSERT_EQ(rig.cam->StopSensor(), 0);
    ASSERT_EQ(rig.cam->SoftTrigger(), 0);
    EXPECT_EQ(rig.dev->Calls(), (std::vector<DeviceCall>{
                                    {"SetFpgaDataMode", {0xC4}},
                                    {"SetFpgaDataMode", {0x140}},
                                    {"Sleep", {10}},
                                    {"FpgaSoftTrigger", {}},
                                }));
    rig.dev->ClearLog();
    // With the first call failing, StopSensor returns -13 before any pause.
    rig.dev->FailAt(1, -13);
    EXPECT_EQ(rig.cam->StopSensor(), -13);
    EXPECT_TRUE(nbxtest::Sleeps(rig.dev->Calls()).empty());

    // On board 109, Initialize and SoftTrigger report unsupported. Start, stop and trigger mode
    // return 0 without touching the device.
    Rig other(109);
    CameraInitParam p = nbxtest::MakeInitParam({1920, 1080});
    EXPECT_EQ(other.cam->Initialize(&p), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->SoftTrigger(), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(other.cam->StartSensor(), 0);
    EXPECT_EQ(other.cam->StopSensor(), 0);
    EXPECT_EQ(other.cam->SetTriggerMode(1), 0);
    EXPECT_TRUE(other.dev->Calls().empty());

    // The capability comes from the board-201 rig. WDR and the in-sensor AE target are offered,
    // with a target range of 1 to 100 and a default of 39.
    SensorCapability cap;
    rig.cam->GetCapability(cap);
    EXPECT_EQ(cap.bWdr, 1);
    EXPECT_EQ(cap.bAeTargetInSensor, 1);
    EXPECT_EQ(cap.uDefaultAeTarget, 39u);
    EXPECT_EQ(cap.uResolutionMask, 0x8000u);
    SensorCfg cfg{};
    rig.cam->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.uAeTargetMin, 1u);
    EXPECT_EQ(cfg.uAeTargetMax, 100u);
    EXPECT_EQ(cfg.iGainMin, 1000);
}

}  // namespace
