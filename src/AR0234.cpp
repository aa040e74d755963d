/*
 * Drives the AR0234 mono and colour sensors on four boards: 100, 106 and 201 send data over lanes,
 * and 305 sends it in parallel. The board table supplies the reset, the clock and its pause, the
 * lane bits and the FPGA data-mode word. Initialize runs ApplyRoi before SetFrameSpeed, because
 * SetFrameSpeed reads the line length and the window frame length that ApplyRoi leaves.
 * SetFrameSpeed picks a PLL table by board, channel count and depth, then derives line and frame
 * times from the pixel clock. Start, stop and trigger each branch between the lane boards and
 * board 305.
 */
#include "AR0234.h"

#include <algorithm>
#include <cassert>

#include "MediaType.h"

using namespace onsemi;

namespace {

constexpr uint16_t kRegGlobalGain = 0x305E;  // gain x 128
constexpr uint16_t kRegPllMultiplier = 0x3030;
constexpr uint16_t kRegDigitalTest = 0x30B0;
constexpr uint16_t kRegReadMode = 0x3040;
constexpr uint16_t kRegXOddInc = 0x30A2;
constexpr uint16_t kRegYOddInc = 0x30A6;
constexpr uint16_t kChipId = 0x0A56;
constexpr uint32_t kMinLineLength = 2448;  // the line time never falls below this many clocks

// ---------------------------------------------------------------------------
// Tables

constexpr RegVal kAnalogSetup[] = {
    {0x31DE, 0x0410}, {0x3ED6, 0x1435}, {0x3ED8, 0x9865}, {0x3EDA, 0x7698}, {0x3EDC, 0x99FF}, {0x3EE2, 0xBB88},
    {0x3EE4, 0x8836}, {0x3EF0, 0x1CF0}, {0x3EF2, 0x0000}, {0x3EF8, 0x6166}, {0x3EFA, 0x3333}, {0x3EFC, 0x6634},
    {0x3276, 0x05DC}, {0x3F00, 0x9D05}, {0x3ED2, 0xFA86}, {0x3EEE, 0xA4FE}, {0x30BA, 0x7602}, {0x3180, 0xC24F},
    {0x3ECC, 0x6E42}, {0x3ECC, 0x0E42}, {0x3EEC, 0x0C0C}, {0x3EE8, 0xAAE4}, {0x3EE6, 0x3363}, {0x3EE6, 0x3363},
    {0x3EE8, 0xAAE4}, {0x3EE8, 0xAAE4}, {0x3102, 0x5000}, {0x3060, 0x000D}, {0x3ED0, 0xFF44}, {0x3ED2, 0xAA86},
    {0x3ED4, 0x031F}, {0x3EEE, 0xA4AA},
};
constexpr RegVal kStartup[] = {
    {0x301A, 0x00D9}, {kRegWaitMs, 100}, {0x3F4C, 0x121F}, {0x3F4E, 0x121F}, {0x3F50, 0x0B81}, {0x31E0, 0x0003},
    {0x31E0, 0x0003}, {0x31AC, 0x0A0A},
};
constexpr RegVal kReadoutSetup[] = {
    {0x3044, 0x0410}, {0x3094, 0x03D4}, {0x3096, 0x0480}, {0x30BA, 0x7602}, {0x30FE, 0x002A},
};
// Used as it stands on board 201, and with the multiplier replaced by 0x00E8 on boards 100 and 106
// with one channel. kPllT2 serves those boards with several channels, and kPllT3 serves 12-bit
// depth on other boards.
constexpr RegVal kPllT1[] = {
    {0x31AE, 0x0204}, {0x3030, 0x008A}, {0x302E, 0x0009}, {0x302C, 0x0002}, {0x302A, 0x0005}, {0x3038, 0x0002},
    {0x3036, 0x000A}, {0x31B0, 0x0069}, {0x31B2, 0x004E}, {0x31B4, 0x4207}, {0x31B6, 0x21D2}, {0x31B8, 0x704A},
    {0x31BA, 0x0289}, {0x31BC, 0x8B87}, {0x31D0, 0x0000},
};
constexpr RegVal kPllT2[] = {
    {0x31AE, 0x0204}, {0x3030, 0x0064}, {0x302E, 0x0006}, {0x302C, 0x0004}, {0x302A, 0x0005}, {0x3038, 0x0004},
    {0x3036, 0x000A}, {0x31B0, 0x002F}, {0x31B2, 0x002C}, {0x31B4, 0x1144}, {0x31B6, 0x00C7}, {0x31B8, 0x3047},
    {0x31BA, 0x0103}, {0x31BC, 0x8583}, {0x31D0, 0x0000},
};
constexpr RegVal kPllT3[] = {
    {0x3030, 0x0012}, {0x302E, 0x0003}, {0x302C, 0x0001}, {0x302A, 0x0005}, {0x3038, 0x0001}, {0x3036, 0x000A},
    {0x30B0, 0x0028}, {0x31AE, 0x0200}, {0x31D0, 0x0000},
};
static_assert(IsValidTable(kAnalogSetup, 0xFFFF) && sizeof(kAnalogSetup) / sizeof(RegVal) == 32, "table");
static_assert(IsValidTable(kStartup, 0xFFFF) && IsValidTable(kReadoutSetup, 0xFFFF), "table");
static_assert(IsValidTable(kPllT1, 0xFFFF) && IsValidTable(kPllT2, 0xFFFF) && IsValidTable(kPllT3, 0xFFFF), "table");

// FPGA type 305 only.
constexpr RegVal kSequencerPatch[] = {{0x3088, 0x81C6}, {0x3086, 0x3D02}, {0x3028, 0x0000}};
static_assert(IsValidTable(kSequencerPatch, 0xFFFF), "table");

constexpr RegVal kInitialGain[] = {{0x3060, 0x000D}};
static_assert(IsValidTable(kInitialGain, 0xFFFF), "table");

// ---------------------------------------------------------------------------
// Boards

// The lane boards (lane bits set) start and stop the read-out with the
// lanes; 305 is parallel.
struct Ar0234Board : SensorFpgaRecord {
    SensorClockSet clock;
    uint16_t dataMode;  // with m_TenBit and m_DepthBits
};

// Board 305 has no lane bits, so IsLaneFpga is false for it and it gets its own start, stop and
// trigger values.
constexpr Ar0234Board kBoards[] = {
    {{100, ResetByGpio(28), 4, 20, 0}, {{27, 1, 1, 1, 8, 26, 13, 6}, 0}, 0x44},
    {{106, ResetByGpio(28), 4, 20, 0}, {{27, 1, 1, 1, 8, 26, 13, 6}, 0}, 0x44},
    {{201, kResetByFpgaReg, 4, 10, 0}, {{18, 1, 1, 1, 24, 12, 4, 27}, 0}, 0x44},
    {{305, ResetPair300(0), 0, 10, 0}, {{12, 1, 11, 7, 23, 23, 23, 23}, 0}, 0x0C},
};

}  // namespace

CAR0234::CAR0234(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, kRegCoarseIntegration)
{
    m_ReservedValue = 21;
    m_VBlank = 22;
    m_HBlank = 528;
    // Only SENSOR_AR0234M counts as mono and gets MONO8; any other type gets Bayer GR8.
    const bool mono = type == SENSOR_AR0234M;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 10000, 1, 9600, 32, 1920, 32, 1200, 1, mono ? 5u : 0u, 5});
    SetPixelFormat(mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

bool CAR0234::IsServedFpga() const
{
    return FindFpgaEntry(kBoards, m_FpgaType) != nullptr;
}

bool CAR0234::IsLaneFpga() const
{
    const Ar0234Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    return board != nullptr && board->laneBits != 0;
}

void CAR0234::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_AR0234M && m_SensorType != SENSOR_AR0234C) {
        assert(false);  // the factory pairs only types 19 and 20 with this class
        return;
    }
    // Default "1920X1200", also preset 33 "960x600 binning".
    FillCapability(cap, {m_SensorType == SENSOR_AR0234M, 1, 21, 0x200200000ull, 161, 128, 193},
                   m_FpgaType == 0 || m_FpgaType == 106);
}

int CAR0234::Probe()
{
    if (m_FpgaType == 106) {
        return CAMERA_STATUS_OK;  // the sensors sit behind the board's MIPI bridge
    }
    // A failed reset or ID read returns its error. Otherwise the 10 ms pause follows the read
    // whatever ID came back, and a wrong ID gives NO_HANDLE.
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    uint16_t id = 0;
    ret = ReadSensorReg(kRegChipId, &id);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    return id == kChipId ? CAMERA_STATUS_OK : CAMERA_STATUS_NO_HANDLE;
}

// ---------------------------------------------------------------------------
// Window

int CAR0234::SetRoi(CameraInitParam* param)
{
    if (param != nullptr) {
        // The bin mode is kept beside the base request so Initialize can pick the binning read
        // mode; a null param leaves the old value.
        m_ReqBinMode = param->sResolution.uBinMode;
    }
    return CLineTimedSensor::SetRoi(param);
}

int CAR0234::GetRoi(CameraInitParam* param)
{
    if (param != nullptr) {
        param->sResolution.uBinMode = m_ReqBinMode;
    }
    return CLineTimedSensor::GetRoi(param);
}

void CAR0234::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    // Both starts sit 8 past the request. A 1920 x 1200 window gives a line of 1920 + 528 = 2448
    // clocks and a frame of 1200 + 22 = 1222 lines. The frame length is also kept as
    // m_WindowFrameLength, because SetFrameSpeed overwrites m_VMax with a multiple of it.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 8);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 8);
    m_Decimation = 0;
    m_dHMax = m_OutWidth + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
    m_WindowFrameLength = m_VMax;
}

int CAR0234::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    // The writes are unchecked and the call always reports OK. Ends are inclusive: a start of 8
    // with width 1920 gives a column end of 1927.
    WriteUnchecked(kRegColStart, m_ColStart);
    WriteUnchecked(kRegRowStart, m_RowStart);
    WriteUnchecked(kRegColEnd, static_cast<uint16_t>(m_ColStart + m_OutWidth - 1));
    WriteUnchecked(kRegRowEnd, static_cast<uint16_t>(m_RowStart + m_OutHeight - 1));
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Reset and initialisation

int CAR0234::ResetSensor()
{
    const Ar0234Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress, kBusWidth, 10);
}

int CAR0234::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // m_TenBit is set even if the board is then refused; it is or-ed into every later data mode.
    m_TenBit = 1;
    const Ar0234Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    m_VBlank = 22;
    m_HBlank = 528;
    ret = SetSensorClock(board->clock);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(board->clockPauseMs);
    m_LaneBits = board->laneBits;
    ret = SetFpgaDataMode(m_TenBit | m_DepthBits | board->dataMode);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Only board 106 takes several channels, and its mask goes to FPGA register 40. Board 100 is
    // fixed at one channel, so SetFrameSpeed always gives it the single-channel PLL.
    if (m_FpgaType == 106) {
        ret = TakeSensorChannels(param, 0xF);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WriteFpgaReg(40, param->uSensorMask);  // result not looked at
    } else {
        m_Channels = 1;
    }

    SetRoi(param);
    ApplyRoi();
    ret = WriteTable(kStartup);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegDigitalTest, m_SensorType == SENSOR_AR0234M ? 0x00A8 : 0x0028);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    if (m_FpgaType == 305) {
        ret = WriteTable(kSequencerPatch);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    // SetFrameSpeed writes the PLL before it checks speed. A speed outside 0 to 2 therefore still
    // sets the clock, but leaves m_VMax at ApplyRoi's value for the window write below.
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    // The frame length is m_VMax as SetFrameSpeed left it, for example 1222 × 4 = 4888 at speed 0.
    ret = WriteTable(CSensorRegTable()
                         .Add(kRegRowStart, m_RowStart)
                         .Add(kRegColStart, m_ColStart)
                         .Add(kRegRowEnd, static_cast<uint16_t>(m_RowStart + m_RoiHeight - 1))
                         .Add(kRegColEnd, static_cast<uint16_t>(m_ColStart + m_RoiWidth - 1))
                         .Add(0x3064, 0x1802)
                         .Add(kRegXOddInc, 0x0001)
                         .Add(kRegYOddInc, 0x0001)
                         .Add(kRegFrameLength, static_cast<uint16_t>(m_VMax))
                         .Add(kRegLineLength, 0x0264)
                         .Add(kRegCoarseIntegration, 0x02DC));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Skipping (decimation) and binning read modes; results not looked at.
    const uint32_t decimation = m_ReqDecimation;
    // Skipping 1 sets odd increments of 3, and skipping 3 sets 7; binning uses the same increments
    // with read mode 0x3000. Binning is written last, so when both are asked its values stay. Any
    // other value keeps the increments of 1 just written.
    if (decimation == 1 || decimation == 3) {
        const uint16_t inc = decimation == 1 ? 0x0003 : 0x0007;
        WriteTable(CSensorRegTable().Add(kRegReadMode, 0x0000).Add(kRegXOddInc, inc).Add(kRegYOddInc, inc));
    }
    if (m_ReqBinMode == 1 || m_ReqBinMode == 3) {
        const uint16_t inc = m_ReqBinMode == 1 ? 0x0003 : 0x0007;
        WriteTable(CSensorRegTable().Add(kRegReadMode, 0x3000).Add(kRegXOddInc, inc).Add(kRegYOddInc, inc));
    }
    // Only lane boards get 0x3786; on board 305, ret still holds the window write's success.
    if (IsLaneFpga()) {
        ret = WriteSensorReg(0x3786, 0x0006);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kReadoutSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kAnalogSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kInitialGain);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param, m_Channels);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Gain 1000 becomes global-gain code 128.
    SetExposure(10000.0);  // results not looked at
    SetGain(1000);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Timing, gain

int CAR0234::SetFrameSpeed(int speed)
{
    CSensorRegTable table;
    uint32_t pixelClock;
    if (m_FpgaType == 201) {
        table.Add(kPllT1);
        pixelClock = 41400000;
    } else if ((m_FpgaType == 106 || m_FpgaType == 100) && m_Channels <= 1) {
        for (const RegVal& rv : kPllT1) {
            table.Add(rv.reg, rv.reg == kRegPllMultiplier ? 0x00E8 : rv.val);
        }
        pixelClock = 69600000;
    } else if (m_FpgaType == 106 || m_FpgaType == 100) {
        table.Add(kPllT2);
        pixelClock = 22500000;
    } else if (m_DepthBits == kDepthBits12) {
        table.Add(kPllT3);
        pixelClock = 28800000;
    } else {
        // The clock follows the window width so that a line fits the read-out.
        const uint16_t m = static_cast<uint16_t>(72960 / std::max<uint32_t>(m_RoiWidth, 1280));
        table.Add(kRegPllMultiplier, m)
            .Add(0x302E, 0x0003)
            .Add(0x302C, 0x0001)
            .Add(0x302A, 0x0005)
            .Add(0x3038, 0x0001)
            .Add(0x3036, 0x000A)
            .Add(kRegDigitalTest, 0x0028)
            .Add(0x31AE, 0x0200)
            .Add(0x31D0, 0x0000);
        pixelClock = m * 24000000u / 3 / 5;
    }
    int ret = WriteTable(table);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Scaled from the window step's frame length, so a repeated call does
    // not scale twice.
    static constexpr uint32_t kFrameScale[3] = {4, 2, 1};
    // Speed 0 quadruples the window frame length, 1 doubles it and 2 keeps it, so 1222 lines
    // become 4888, 2444 or 1222.
    m_VMax = m_WindowFrameLength * kFrameScale[speed];
    m_FrameSpeed = speed;
    m_NsPerClock = 1e9 / pixelClock;
    // A line is at least 2448 clocks. On board 201 at 41.4 MHz a clock lasts about 24.15 ns, so a
    // line takes about 59130 ns. Every board but 305 then takes a quarter of that, about 14783 ns,
    // and 1222 lines make a frame of about 18.06 ms.
    const double line = std::max(m_dHMax, kMinLineLength) * m_NsPerClock;
    m_LineTimeNs = m_FpgaType == 305 ? line : line * 0.25;
    m_FrameTimeNs = m_VMax * m_LineTimeNs;
    m_LineTimeUs = m_LineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CAR0234::SetGain(uint32_t gain)
{
    // Gain is capped at 16000 and coded in truncated 128ths. A request of 1010 gives code 129 and
    // a stored gain of 1007, while 1500 gives code 192 and stays 1500.
    const uint32_t g = std::min<uint32_t>(gain, 16000);
    const uint32_t code = g * 128 / 1000;
    m_Gain = code * 1000 / 128;
    return WriteSensorReg(kRegGlobalGain, static_cast<uint16_t>(code));
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

int CAR0234::StartSensor()
{
    if (IsLaneFpga()) {
        return SetFpgaDataMode(m_TenBit | m_DepthBits | m_LaneBits | kDataModeStart);
    }
    if (m_FpgaType == 305) {
        return SetFpgaDataMode(m_TenBit | m_DepthBits | 0x8C);
    }
    return CAMERA_STATUS_OK;
}

int CAR0234::StopSensor()
{
    // This sensor write comes first on every board; if it fails, the FPGA data mode is left
    // unchanged.
    int ret = WriteSensorReg(kRegResetCtrl, 0x2058);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsLaneFpga()) {
        ret = SetFpgaDataMode(m_TenBit | m_DepthBits | m_LaneBits | kDataModeStop);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // The capture enable is cleared only after the stop data mode is accepted.
        SetFpgaCaptureEnable(0);
        return CAMERA_STATUS_OK;
    }
    if (m_FpgaType == 305) {
        return SetFpgaDataMode(m_TenBit | m_DepthBits | 0x4C);
    }
    return CAMERA_STATUS_OK;
}

int CAR0234::SetTriggerMode(int mode)
{
    // Modes 1 and 2 share one value, and board 305 reads from the parallel table. Modes outside 0
    // to 2 and unserved boards return success with no write, and an FPGA failure skips the sensor
    // write.
    static constexpr uint16_t kLaneCtl[3] = {0x205C, 0x2158, 0x2158};
    static constexpr uint16_t kParallelCtl[3] = {0x30DC, 0x31D8, 0x31D8};
    if (mode < 0 || mode > 2 || !IsServedFpga()) {
        return CAMERA_STATUS_OK;
    }
    const int ret = ApplyFpgaTriggerMode(mode, 2000, 50000);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return WriteSensorReg(kRegResetCtrl, m_FpgaType == 305 ? kParallelCtl[mode] : kLaneCtl[mode]);
}

int CAR0234::SoftTrigger()
{
    return IsServedFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_OK;
}
