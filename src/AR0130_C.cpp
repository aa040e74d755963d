/*
 * Runs an AR0130 through the CAR0134 code with its own twin record and board table, overriding the
 * initialisation order, gain, start, stop and trigger steps. Initialize resets and releases the
 * sensor, loads the sequencer, writes the window and readout registers, sets speed and output
 * image, then writes the starting exposure, and it stops at the first failing step. Gain reuses
 * CAR0134::StepGain but writes the column bits and 0x3EE4 directly. Start and stop switch the FPGA
 * data mode only for trigger-FPGA boards and for FPGA type 303.
 */
#include "AR0130_C.h"

using namespace onsemi;

namespace {

constexpr uint16_t kStreamOn = 0x10D8;  // 0x301A: parallel interface, standby released
// GPIO 65 goes low before the sensor pair's pulse.
constexpr SensorReset kPair300 = ResetPair300(0, SensorResetLine::BeforePulse);

// The sequencer program and analogue set-up.
constexpr RegVal kSequencer[] = {
    {0x3088, 0x8000}, {0x3086, 0x0225}, {0x3086, 0x5050}, {0x3086, 0x2D26}, {0x3086, 0x0828}, {0x3086, 0x0D17},
    {0x3086, 0x0926}, {0x3086, 0x0028}, {0x3086, 0x0526}, {0x3086, 0xA728}, {0x3086, 0x0725}, {0x3086, 0x8080},
    {0x3086, 0x2917}, {0x3086, 0x0525}, {0x3086, 0x0040}, {0x3086, 0x2702}, {0x3086, 0x1616}, {0x3086, 0x2706},
    {0x3086, 0x1736}, {0x3086, 0x26A6}, {0x3086, 0x1703}, {0x3086, 0x26A4}, {0x3086, 0x171F}, {0x3086, 0x2805},
    {0x3086, 0x2620}, {0x3086, 0x2804}, {0x3086, 0x2520}, {0x3086, 0x2027}, {0x3086, 0x0017}, {0x3086, 0x1E25},
    {0x3086, 0x0020}, {0x3086, 0x2117}, {0x3086, 0x1028}, {0x3086, 0x051B}, {0x3086, 0x1703}, {0x3086, 0x2706},
    {0x3086, 0x1703}, {0x3086, 0x1747}, {0x3086, 0x2660}, {0x3086, 0x17AE}, {0x3086, 0x2500}, {0x3086, 0x9027},
    {0x3086, 0x0026}, {0x3086, 0x1828}, {0x3086, 0x002E}, {0x3086, 0x2A28}, {0x3086, 0x081E}, {0x3086, 0x0831},
    {0x3086, 0x1440}, {0x3086, 0x4014}, {0x3086, 0x2020}, {0x3086, 0x1410}, {0x3086, 0x1034}, {0x3086, 0x1400},
    {0x3086, 0x1014}, {0x3086, 0x0020}, {0x3086, 0x1400}, {0x3086, 0x4013}, {0x3086, 0x1802}, {0x3086, 0x1470},
    {0x3086, 0x7004}, {0x3086, 0x1470}, {0x3086, 0x7003}, {0x3086, 0x1470}, {0x3086, 0x7017}, {0x3086, 0x2002},
    {0x3086, 0x1400}, {0x3086, 0x2002}, {0x3086, 0x1400}, {0x3086, 0x5004}, {0x3086, 0x1400}, {0x3086, 0x2004},
    {0x3086, 0x1400}, {0x3086, 0x5022}, {0x3086, 0x0314}, {0x3086, 0x0020}, {0x3086, 0x0314}, {0x3086, 0x0050},
    {0x3086, 0x2C2C}, {0x3086, 0x2C2C}, {0x309E, 0x0000}, {0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470},
    {0x30E6, 0xC4CC}, {0x30E8, 0x8050}, {kRegWaitMs, 10}, {0x3082, 0x0029}, {0x301E, 0x00C8}, {0x3EDA, 0x0F03},
    {0x3EDE, 0xC005}, {0x3ED8, 0x09EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x047D}, {0x3EDC, 0x0070}, {0x3044, 0x0404},
    {0x3EE6, 0x8303}, {0x3EE4, 0xD208}, {0x3ED6, 0x00BD}, {0x30B0, 0x1300}, {0x30D4, 0xE007}, {0x301A, 0x10D8},
};
// The count check makes a dropped or doubled entry a compile error, since the words after 0x3088
// go to 0x3086 one after another in this exact order.
static_assert(IsValidTable(kSequencer, 0xFFFF) && sizeof(kSequencer) / sizeof(RegVal) == 102, "table");

constexpr RegVal kReadoutSetup[] = {{0x3032, 0x0000}, {0x3064, 0x1802}, {0x3028, 0x0000}};
static_assert(IsValidTable(kReadoutSetup, 0xFFFF), "table");

// Exposure 100 lines, gain x1.
constexpr RegVal kInitialExposure[] = {{0x3012, 0x0064}, {0x305E, 0x0020}, {0x30B0, 0x0000}, {0x3EE4, 0xD208}};
static_assert(IsValidTable(kInitialExposure, 0xFFFF), "table");

// 200-series boards take the data mode without the sample depth; type 303
// reads two bytes a pixel without an FPGA trigger.
constexpr Ar013xBoard kBoards[] = {
    {{100, ResetByGpio(28), 0, 20, 0}, &kAr013xClock100, 10, 0x0C, true, true, false, kAr013xPll74},
    {{1, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 20, 0x0C, true, true, true, kAr013xPll54},
    {{2, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 20, 0x0C, true, true, true, kAr013xPll54},
    {{3, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 20, 0x0C, true, true, true, kAr013xPll54},
    {{9, ResetByGpio(23), 0, 20, 0}, nullptr, 20, 0x0C, true, true, true, kAr013xPll54},
    {{300, kPair300, 0, 20, 0}, nullptr, 20, 0x0C, true, true, true, kAr013xPll54},
    {{301, kPair300, 0, 20, 0}, nullptr, 20, 0x0C, true, true, true, kAr013xPll54},
    {{302, kPair300, 0, 20, 0}, nullptr, 20, 0x0C, true, true, true, kAr013xPll54},
    {{305, kPair300, 0, 20, 0}, nullptr, 20, 0x0C, true, true, true, kAr013xPll54},
    {{303, kPair300, 0, 20, 0}, nullptr, 200, 0x00, false, false, false, kAr013xPll48},
    {{200, kResetByFpgaReg, 0, 20, 0}, &kAr013xClock200, 10, 0x0C, false, true, true, kAr013xPll74},
    {{201, kResetByFpgaReg, 0, 20, 0}, &kAr013xClock200, 10, 0x0C, false, true, true, kAr013xPll74},
    {{203, kResetByFpgaReg, 0, 20, 0}, &kAr013xClock200, 10, 0x0C, false, true, true, kAr013xPll74},
    {{0, ResetBoard0(0, 10), 0, 0, 0}, nullptr, 0, -1, false, false, false, kAr013xPll48},
};

// CAR0134 reads this record through m_Twin. Its boolean is true where the AR0134's is false, and
// it lists SENSOR_AR0130 twice, so IsOwnType accepts only that type.
constexpr Ar013xTwin kAr0130Twin = {
    0x2402, 50, 500, 0x10D8, 0x1300, 1, 0, 20, true, BoardTable(kBoards), {SENSOR_AR0130, SENSOR_AR0130},
};

}  // namespace

CAR0130C::CAR0130C(SensorTypeE type, imginf* dev) : CAR0134(type, dev, kAr0130Twin)
{
    // Only FPGA type 303 gets the doubled image, matching its board row that reads two bytes a
    // pixel.
    m_DoubleWidth = m_FpgaType == 303;
}

int CAR0130C::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    ret = SetUpBoard();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    SetRoi(param);
    ApplyRoi();
    // Writes 0x0001 to kRegResetCtrl and waits 50 ms before writing kStreamOn; each of these steps
    // returns its error at once.
    ret = WriteSensorReg(kRegResetCtrl, 0x0001);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(50);
    ret = WriteSensorReg(kRegResetCtrl, kStreamOn);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    // The sequencer is loaded between two kStreamOn writes, with 10 ms pauses around it.
    ret = WriteTable(kSequencer);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteSensorReg(kRegResetCtrl, kStreamOn);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    CSensorRegTable window;
    // The window table starts with these fixed registers, and AddWindowRegs appends the window
    // entries to them.
    window.Add(0x3058, 0x0020).Add(0x305A, 0x0020).Add(0x30BA, 0x0000).Add(0x3012, 0x02A0).Add(0x3032, 0x0000);
    ret = WriteTable(AddWindowRegs(window));
    // From here, each step runs only while all earlier ones succeeded, and the first error is
    // returned after the chain.
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(0x3032, 0x0000);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kReadoutSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetFrameSpeed(param->iFrameSpeed);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kInitialExposure);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The cached values match kInitialExposure just written: 0x3012 = 0x0064 = 100 lines, and gain
    // 1000.
    m_ExposureLines = 100;
    WaitMs(10);
    m_Gain = 1000;
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

int CAR0130C::SetGain(uint32_t gain)
{
    // Same steps as CAR0134::SetGain, so 5000 gives column bits 0x20 with fine set. Here 0x30B0
    // gets the column bits alone, not merged into m_DigitalTest, and 0x3EE4 carries the fine
    // choice.
    const GainStep step = StepGain(gain);
    m_Gain = step.gain;
    return WriteTable(CSensorRegTable().Add(0x30B0, step.columnBits).Add(0x3EE4, step.fine ? 0xD308 : 0xD208));
}

int CAR0130C::StartSensor()
{
    // A trigger-FPGA board gets data mode m_DepthBits | 0x8C, and type 303, which has no FPGA
    // trigger, gets 0x84; other boards are left alone.
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x8C);
    } else if (m_FpgaType == 303) {
        SetFpgaDataMode(0x84);
    }
    return CAMERA_STATUS_OK;
}

int CAR0130C::StopSensor()
{
    // Unchecked: the FPGA steps below run even when the standby write fails, unlike in
    // CAR0134::StopSensor.
    WriteUnchecked(kRegResetCtrl, kResetCtrlStandby);
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x10C);
        SetFpgaCaptureEnable(0);
    } else if (m_FpgaType == 303) {
        SetFpgaDataMode(0);
    }
    return CAMERA_STATUS_OK;
}

int CAR0130C::SetTriggerMode(int mode)
{
    // One stream-control value for each trigger mode 0 to 2; the trigger bit of 0x30B0 is not
    // touched here, unlike in CAR0134::SetTriggerMode.
    static constexpr uint16_t kStreamCtl[3] = {0x1D94, 0x0D90, 0x1D90};
    if (mode < 0 || mode > 2) {
        // Out-of-range modes change nothing and still answer OK.
        return CAMERA_STATUS_OK;
    }
    const int ret = ApplyTriggerFpga(mode);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return WriteSensorReg(kRegResetCtrl, kStreamCtl[mode]);
}
