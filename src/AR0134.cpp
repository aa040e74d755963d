/*
 * Drives the AR0134 and, through the Ar013xTwin record passed to the protected constructor, its
 * AR0130 twin. m_Twin supplies the chip id, blanking, speed-time register values, reset and
 * trigger timing, and the board table. Initialize runs BeginInitialize, SetUpBoard and the window
 * calculation of ApplyRoi, then the standby, sequencer, window, output image, readout, speed and
 * exposure writes in that order. m_DigitalTest holds the value meant for kRegDigitalTest; SetGain
 * and SetTriggerMode each edit only their own bits of it, and SetFrameSpeed writes it back unless
 * the twin gives a nonzero value of its own.
 */
#include "AR0134.h"

#include <cassert>

#include "MediaType.h"

using namespace onsemi;

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint16_t kRegDigitalTest = 0x30B0;  // column gain bits 4-5, trigger input bit 0x400
constexpr uint16_t kRegDigitalGain = 0x305E;  // 0x0020: x1, 0x0028: x1.25
constexpr uint16_t kRegVtSysClkDiv = 0x302C;
constexpr uint16_t kRegVtPixClkDiv = 0x302A;
constexpr uint16_t kRegPrePllDiv = 0x302E;
constexpr uint16_t kRegPllMultiplier = 0x3030;

constexpr uint16_t kTriggerBit = 0x400;
constexpr uint16_t kColumnGainMask = 0x30;
constexpr uint16_t kStreamContinuous = 0x1D94;
constexpr uint16_t kStreamTriggered = 0x1D90;

// ---------------------------------------------------------------------------
// Tables

constexpr RegVal kStandby[] = {{0x301A, 0x0001}, {kRegWaitMs, 10}, {0x301A, 0x00D8}};
// Writes 0x301A twice with a 10 ms wait between, through the kRegWaitMs entry. IsValidTable runs
// at compile time, so a bad table stops the build.
static_assert(IsValidTable(kStandby, 0xFFFF), "table");

// The sequencer program (0x3088 selects its start, 0x3086 takes the words).
constexpr RegVal kSequencer[] = {
    {0x3088, 0x8000}, {0x3086, 0x3227}, {0x3086, 0x0101}, {0x3086, 0x0F25}, {0x3086, 0x0808}, {0x3086, 0x0227},
    {0x3086, 0x0101}, {0x3086, 0x0837}, {0x3086, 0x2700}, {0x3086, 0x0138}, {0x3086, 0x2701}, {0x3086, 0x013A},
    {0x3086, 0x2700}, {0x3086, 0x0125}, {0x3086, 0x0020}, {0x3086, 0x3C25}, {0x3086, 0x0040}, {0x3086, 0x3427},
    {0x3086, 0x003F}, {0x3086, 0x2500}, {0x3086, 0x2037}, {0x3086, 0x2540}, {0x3086, 0x4036}, {0x3086, 0x2500},
    {0x3086, 0x4031}, {0x3086, 0x2540}, {0x3086, 0x403D}, {0x3086, 0x6425}, {0x3086, 0x2020}, {0x3086, 0x3D64},
    {0x3086, 0x2510}, {0x3086, 0x1037}, {0x3086, 0x2520}, {0x3086, 0x2010}, {0x3086, 0x2510}, {0x3086, 0x100F},
    {0x3086, 0x2708}, {0x3086, 0x0802}, {0x3086, 0x2540}, {0x3086, 0x402D}, {0x3086, 0x2608}, {0x3086, 0x280D},
    {0x3086, 0x1709}, {0x3086, 0x2600}, {0x3086, 0x2805}, {0x3086, 0x26A7}, {0x3086, 0x2807}, {0x3086, 0x2580},
    {0x3086, 0x8029}, {0x3086, 0x1705}, {0x3086, 0x2500}, {0x3086, 0x4027}, {0x3086, 0x2222}, {0x3086, 0x1616},
    {0x3086, 0x2726}, {0x3086, 0x2617}, {0x3086, 0x3626}, {0x3086, 0xA617}, {0x3086, 0x0326}, {0x3086, 0xA417},
    {0x3086, 0x1F28}, {0x3086, 0x0526}, {0x3086, 0x2028}, {0x3086, 0x0425}, {0x3086, 0x2020}, {0x3086, 0x2700},
    {0x3086, 0x2625}, {0x3086, 0x0000}, {0x3086, 0x171E}, {0x3086, 0x2500}, {0x3086, 0x0425}, {0x3086, 0x0020},
    {0x3086, 0x2117}, {0x3086, 0x121B}, {0x3086, 0x1703}, {0x3086, 0x2726}, {0x3086, 0x2617}, {0x3086, 0x2828},
    {0x3086, 0x0517}, {0x3086, 0x1A26}, {0x3086, 0x6017}, {0x3086, 0xAE25}, {0x3086, 0x0080}, {0x3086, 0x2700},
    {0x3086, 0x2626}, {0x3086, 0x1828}, {0x3086, 0x002E}, {0x3086, 0x2A28}, {0x3086, 0x081E}, {0x3086, 0x4127},
    {0x3086, 0x1010}, {0x3086, 0x0214}, {0x3086, 0x6060}, {0x3086, 0x0A14}, {0x3086, 0x6060}, {0x3086, 0x0B14},
    {0x3086, 0x6060}, {0x3086, 0x0C14}, {0x3086, 0x6060}, {0x3086, 0x0D14}, {0x3086, 0x6060}, {0x3086, 0x0217},
    {0x3086, 0x3C14}, {0x3086, 0x0060}, {0x3086, 0x0A14}, {0x3086, 0x0060}, {0x3086, 0x0B14}, {0x3086, 0x0060},
    {0x3086, 0x0C14}, {0x3086, 0x0060}, {0x3086, 0x0D14}, {0x3086, 0x0060}, {0x3086, 0x0811}, {0x3086, 0x2500},
    {0x3086, 0x1027}, {0x3086, 0x0010}, {0x3086, 0x2F6F}, {0x3086, 0x0F3E}, {0x3086, 0x2500}, {0x3086, 0x0827},
    {0x3086, 0x0008}, {0x3086, 0x3066}, {0x3086, 0x3225}, {0x3086, 0x0008}, {0x3086, 0x2700}, {0x3086, 0x0830},
    {0x3086, 0x6631}, {0x3086, 0x3D64}, {0x3086, 0x2508}, {0x3086, 0x083D}, {0x3086, 0xFF3D}, {0x3086, 0x2A27},
    {0x3086, 0x083F}, {0x3086, 0x2C00},
};
// The count pins the sequencer at 134 entries, so an added or lost entry fails to compile.
static_assert(IsValidTable(kSequencer, 0xFFFF) && sizeof(kSequencer) / sizeof(RegVal) == 134, "table");

constexpr RegVal kReadoutSetup[] = {{0x3032, 0x0020}, {0x3064, 0x1802}, {0x3028, 0x0000}, {0x3046, 0x0100}};
static_assert(IsValidTable(kReadoutSetup, 0xFFFF), "table");

// Exposure 100 lines, digital gain x1.
constexpr RegVal kInitialExposure[] = {{0x3012, 0x0064}, {0x305E, 0x0020}};
static_assert(IsValidTable(kInitialExposure, 0xFFFF), "table");

// ---------------------------------------------------------------------------
// Boards

constexpr SensorClockSet kClock300 = {{12, 1, 11, 8, 11, 23, 23, 23}, 0};

// Rows 300 to 305 use kClock300 and ResetPair300(0). The 200-series rows have 10 where the others
// have 20 in their first group. The last row, type 0, has no clock and all three flags false.
constexpr Ar013xBoard kBoards[] = {
    {{100, ResetByGpio(28), 0, 20, 0}, &kAr013xClock100, 10, 0x0C, true, true, true, kAr013xPll74},
    {{1, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 10, 0x0C, true, true, true, kAr013xPll54},
    {{2, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 10, 0x0C, true, true, true, kAr013xPll54},
    {{3, ResetByGpio(23), 0, 20, 0}, &kAr013xClock1, 10, 0x0C, true, true, true, kAr013xPll54},
    {{300, ResetPair300(0), 0, 20, 0}, &kClock300, 10, 0x0C, true, true, true, kAr013xPll54},
    {{301, ResetPair300(0), 0, 20, 0}, &kClock300, 10, 0x0C, true, true, true, kAr013xPll54},
    {{302, ResetPair300(0), 0, 20, 0}, &kClock300, 10, 0x0C, true, true, true, kAr013xPll54},
    {{305, ResetPair300(0), 0, 20, 0}, &kClock300, 10, 0x0C, true, true, true, kAr013xPll54},
    {{200, kResetByFpgaReg, 0, 10, 0}, &kAr013xClock200, 10, 0x0C, true, true, true, kAr013xPll74},
    {{201, kResetByFpgaReg, 0, 10, 0}, &kAr013xClock200, 10, 0x0C, true, true, true, kAr013xPll74},
    {{203, kResetByFpgaReg, 0, 10, 0}, &kAr013xClock200, 10, 0x0C, true, true, true, kAr013xPll74},
    {{0, ResetBoard0(0, 10), 0, 0, 0}, nullptr, 0, -1, false, false, false, kAr013xPll48},
};

// Twin record for this class: both SENSOR_AR0134M and SENSOR_AR0134C belong to it, and its false
// boolean makes SetFrameSpeed take the pixel clock from the board's PLL.
constexpr Ar013xTwin kAr0134Twin = {
    0x2406, 10, 400, 0x00D8, 0, 2000, 1, 10, false, BoardTable(kBoards), {SENSOR_AR0134M, SENSOR_AR0134C},
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and capability

CAR0134::CAR0134(SensorTypeE type, imginf* dev) : CAR0134(type, dev, kAr0134Twin) {}

CAR0134::CAR0134(SensorTypeE type, imginf* dev, const Ar013xTwin& twin)
    : COnsemiSensor(type, dev, kRegCoarseIntegration), m_Twin(twin)
{
    m_ReservedValue = 5;
    m_VBlank = twin.vblank;
    m_HBlank = twin.hblank;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 10000, 1, 7680, 32, 1280, 32, 960, 1, 0, 0});
    // SENSOR_AR0134M is monochrome; every other type, including the AR0130 twin, starts as
    // CAMERA_MEDIA_TYPE_BAYGR8.
    SetPixelFormat(type == SENSOR_AR0134M ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

bool CAR0134::IsOwnType() const
{
    return m_SensorType == m_Twin.ownTypes[0] || m_SensorType == m_Twin.ownTypes[1];
}

void CAR0134::GetCapability(SensorCapability& cap)
{
    if (!IsOwnType()) {
        assert(false);  // the factory pairs only the class's own types with it
        return;
    }
    // Default "1280X960"; presets 0 to 5, 8 and 13.
    FillCapability(cap, {m_SensorType == SENSOR_AR0134M, 1, 5, 0x213F, 177, 128, 177}, m_FpgaType == 0);
}

int CAR0134::Probe()
{
    // Expects m_Twin.chipId in kRegChipId, so each twin probes for its own part.
    return ProbeChipIds({{kRegChipId, m_Twin.chipId}});
}

bool CAR0134::IsTriggerFpga() const
{
    const Ar013xBoard* board = Board();
    return board != nullptr && board->fpgaTrigger;
}

// ---------------------------------------------------------------------------
// Window

// The sensor window is the output size: the requested window size and
// decimation are kept for GetRoi only.
void CAR0134::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_ColStart = m_RoiX;
    // The sensor rows start two after the ROI's y, and the decimation is always 0.
    m_RowStart = static_cast<uint16_t>(m_RoiY + 2);
    m_Decimation = 0;
    // Line length is width plus horizontal blanking, at least 1430: 1280 + 400 gives 1680, while
    // 640 + 400 = 1040 is raised to 1430. Frame length adds vertical blanking and 12 lines, so 960
    // + 10 + 12 = 982.
    m_dHMax = m_OutWidth + m_HBlank;
    if (m_dHMax < 1430) {
        m_dHMax = 1430;
    }
    m_VMax = m_OutHeight + m_VBlank + 12;
}

int CAR0134::SetRoiOffset(int x, int y)
{
    // Only the offset changes. ApplyRoi recomputes the start and timing values from it, and the
    // window write's result is ignored, so this always answers OK.
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    WriteWindowUnchecked();
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Reset and initialisation

int CAR0134::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(Board()), kBusAddress, kBusWidth, m_Twin.resetWaitMs);
}

// Boards without a clock of their own or an FPGA trigger drive the trigger
// line from GPIO 67.
int CAR0134::SetUpBoard()
{
    const Ar013xBoard* board = Board();
    // Vertical blanking is 10 on every board, replacing the twin's value set in the constructor.
    // Horizontal blanking comes from the board row, or is 400 when there is none.
    m_VBlank = 10;
    if (board == nullptr || board->hblank == 0) {
        m_HBlank = 400;
        return DriveGpio(67, 0);
    }
    m_HBlank = board->hblank;
    int ret = CAMERA_STATUS_OK;
    if (board->clock != nullptr) {
        ret = SetSensorClock(*board->clock);
        if (ret == CAMERA_STATUS_OK) {
            // The pause after a clock change uses the board's own time and is skipped when the
            // clock write fails.
            WaitMs(board->clockPauseMs);
        }
    }
    if (ret == CAMERA_STATUS_OK && board->dataMode >= 0) {
        // On a board that takes the depth, data mode 0x0C becomes 0x0C | m_DepthBits; a negative
        // data mode writes nothing.
        ret = SetFpgaDataMode(static_cast<uint16_t>(board->dataMode | (board->dataModeDepth ? m_DepthBits : 0)));
    }
    if (ret == CAMERA_STATUS_OK && board->triggerConfig) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    return ret;
}

int CAR0134::Initialize(CameraInitParam* param)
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
    ret = WriteTable(kStandby);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    WriteTable(kSequencer);  // result not looked at
    CSensorRegTable window;
    window.Add(0x3058, 0x0020).Add(0x305A, 0x0020);
    // One WriteTable writes these fixed registers, then AddWindowRegs' entries, then three more,
    // in that order.
    ret = WriteTable(AddWindowRegs(window)
                         .Add(0x30A2, 0x0001)
                         .Add(0x30A6, 0x0001)
                         .Add(0x3040, 0x0000));
    // Output image comes before readout set-up here, the reverse of the AR0130's order. Any
    // failure returns before the speed and exposure steps.
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kReadoutSetup);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    // The cached exposure and gain are set whether or not this write succeeds, and its result is
    // the one answered.
    ret = WriteTable(kInitialExposure);
    m_ExposureLines = 100;
    m_Gain = 1000;
    StoreExposureUs();
    return ret;
}

int CAR0134::UnInit()
{
    WriteUnchecked(kRegResetCtrl, kResetCtrlStandby);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

int CAR0134::SetFrameSpeed(int speed)
{
    // Indexed by speed: 0 divides by 4, 1 by 2 and 2 by 1, so a higher speed gives a faster clock.
    static constexpr uint16_t kDividers[3] = {4, 2, 1};
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const Ar013xBoard* board = Board();
    const Ar013xPll pll = board != nullptr ? board->pll : kAr013xPll48;
    const uint16_t divider = kDividers[speed];
    m_FrameSpeed = speed;
    // With speed 1 the divider is 2, so a fixed-clock twin reports 24 MHz and the AR0134 reports
    // the PLL base divided by 2. m_FrameSpeed is stored before the write, so it changes even when
    // the write fails.
    const uint32_t pixelClock = m_Twin.fixedPixelClocks ? 48000000u / divider : pll.baseHz / divider;
    // kRegResetCtrl gets the twin's speed value before and after the clock registers. 0x30B0 gets
    // the twin's fixed value when it is nonzero, otherwise the cached m_DigitalTest with its gain
    // and trigger bits.
    const int ret = WriteTable(CSensorRegTable()
                                   .Add(kRegResetCtrl, m_Twin.speedCtl)
                                   .Add(0x31D0, 0x0001)
                                   .Add(kRegVtSysClkDiv, divider)
                                   .Add(kRegVtPixClkDiv, 0x0008)
                                   .Add(kRegPrePllDiv, pll.preDiv)
                                   .Add(kRegPllMultiplier, pll.multiplier)
                                   .Add(kRegDigitalTest, m_Twin.speedTest != 0 ? m_Twin.speedTest : m_DigitalTest)
                                   .Add(kRegResetCtrl, m_Twin.speedCtl));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetPixelClock(pixelClock);
    return CAMERA_STATUS_OK;
}

CAR0134::GainStep CAR0134::StepGain(uint32_t gain)
{
    // Ordered from high to low, and the first step not above the request wins, so requests between
    // steps round down: 4500 gives 4000, 9999 gives 8000, and anything under 1250 gives 1000. Each
    // fine step is 1.25 times the step below it.
    static constexpr GainStep kSteps[] = {
        {10000, 0x30, true}, {8000, 0x30, false}, {5000, 0x20, true}, {4000, 0x20, false},
        {2500, 0x10, true},  {2000, 0x10, false}, {1250, 0x00, true},
    };
    for (const GainStep& s : kSteps) {
        if (gain >= s.gain) {
            return s;
        }
    }
    return GainStep{1000, 0x00, false};
}

int CAR0134::SetGain(uint32_t gain)
{
    const GainStep step = StepGain(gain);
    // Only bits 4-5 change, so the trigger bit is kept: with m_DigitalTest 0x0400 and gain 2500,
    // it becomes 0x0410 and the digital gain register gets 0x0028.
    m_DigitalTest = static_cast<uint16_t>((m_DigitalTest & ~kColumnGainMask) | step.columnBits);
    // m_Gain holds the stepped value, not the request.
    m_Gain = step.gain;
    return WriteTable(
        CSensorRegTable().Add(kRegDigitalTest, m_DigitalTest).Add(kRegDigitalGain, step.fine ? 0x0028 : 0x0020));
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

int CAR0134::StartSensor()
{
    // Streaming itself starts with the trigger mode the camera applies next.
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x8C);
    }
    return CAMERA_STATUS_OK;
}

int CAR0134::StopSensor()
{
    // A failed standby write returns before the FPGA is switched.
    const int ret = WriteSensorReg(kRegResetCtrl, kResetCtrlStandby);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x10C);
        SetFpgaCaptureEnable(0);
    }
    return CAMERA_STATUS_OK;
}

int CAR0134::ApplyTriggerFpga(int mode)
{
    if (!IsTriggerFpga()) {
        return CAMERA_STATUS_OK;
    }
    // Does nothing and answers OK on boards without an FPGA trigger. Mode 1 uses the twin's timing
    // value and the other modes use 2000, with 50000 in every mode.
    return ApplyFpgaTriggerMode(mode, mode == 1 ? m_Twin.swTriggerTimingLow : 2000, 50000);
}

int CAR0134::SetTriggerMode(int mode)
{
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    const int ret = ApplyTriggerFpga(mode);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Mode 0 clears the trigger bit and streams continuously; modes 1 and 2 set it and use the
    // triggered stream value.
    if (mode == 0) {
        m_DigitalTest &= static_cast<uint16_t>(~kTriggerBit);
        return WriteTable(
            CSensorRegTable().Add(kRegDigitalTest, m_DigitalTest).Add(kRegResetCtrl, kStreamContinuous));
    }
    m_DigitalTest |= kTriggerBit;
    if (mode == 1) {
        return WriteTable(CSensorRegTable().Add(kRegDigitalTest, m_DigitalTest).Add(kRegResetCtrl, kStreamTriggered));
    }
    WriteUnchecked(kRegDigitalTest, m_DigitalTest);  // the result is the stream control's
    return WriteSensorReg(kRegResetCtrl, kStreamTriggered);
}

int CAR0134::SoftTrigger()
{
    // Uses the FPGA's own trigger when the board has one, otherwise a pulse on the trigger line
    // with the twin's wait time.
    if (IsTriggerFpga()) {
        return FpgaSoftTrigger();
    }
    return PulseTriggerLine(m_Twin.triggerLineWaitMs);
}
