/*
 * Drives the MT9J003 on top of the onsemi base. A board table keyed by FPGA type chooses the
 * reset, clock set, PLL, blanking, FPGA data path and the 8-bit-only capability. Initialize runs
 * in this order: common start, board clocks, channel selection, window, start-up table, PLL
 * through SetFrameSpeed, window registers, output image, then the first exposure and gain.
 * SetFrameSpeed derives line and frame time from the PLL clock and the line and frame lengths that
 * ApplyRoi set. SetGain turns a gain in thousandths into a register code and stores the gain that
 * code actually gives.
 */
#include "MT9J003.h"

#include <cassert>

#include "MediaType.h"

using namespace onsemi;

namespace {

constexpr uint16_t kRegGlobalGain = 0x305E;
constexpr uint16_t kRegReadMode = 0x3016;
constexpr uint16_t kRegTriggerCtl = 0x315E;
constexpr uint16_t kInitialGainCode = 0x1060;  // x1

constexpr RegVal kStartup[] = {{0x0103, 0x0001}, {kRegWaitMs, 20}, {0x301A, 0x0001}, {kRegWaitMs, 20},
                               {0x301A, 0x0010}, {0x3064, 0x0805}, {0x301E, 0x0000}, {0x301A, 0x90D8}};
// Each table is checked at compile time, so a malformed entry stops the build.
static_assert(IsValidTable(kStartup, 0xFFFF), "table");

constexpr RegVal kSensorSetup[] = {
    {0x3ECC, 0x0FE4}, {0x316C, 0x0429}, {0x3174, 0x8000}, {0x3E40, 0xDC05}, {0x3E42, 0x6E22}, {0x3E44, 0xDC22},
    {0x3E46, 0xFF00}, {0x3ED4, 0xF998}, {0x3ED6, 0x9789}, {0x3EDE, 0xE41A}, {0x3EE0, 0xA43F}, {0x3EE2, 0xA4BF},
    {0x3EEC, 0x1C21}, {0x31AE, 0x0301}, {0x3040, 0x0041}, {0x0400, 0x0000}, {0x0404, 0x0010},
};
static_assert(IsValidTable(kSensorSetup, 0xFFFF), "table");

// These two PLL registers are written on their own before SetFrameSpeed writes the full set of
// six.
constexpr RegVal kPllStart[] = {{0x0300, 4}, {0x0302, 2}};
static_assert(IsValidTable(kPllStart, 0xFFFF), "table");

// PLL registers 0x0300 to 0x030A in order, and the pixel clock they make.
struct J003Pll {
    uint16_t values[6];
    uint32_t clockHz;
};
// The six values follow the register order SetFrameSpeed writes, 0x0300 to 0x030A. clockHz sets
// the clock period; for example, 48 MHz gives about 20.83 ns per clock.
constexpr J003Pll kPll100 = {{2, 2, 1, 0x40, 8, 1}, 80000000};
constexpr J003Pll kPll1 = {{4, 2, 2, 0x48, 8, 2}, 48000000};
constexpr J003Pll kPllOther = {{4, 2, 3, 0x48, 8, 2}, 36000000};  // also boards without a record

// Boards with an FPGA clock it and run the trigger modes; the one without
// (type 0) has only its reset and the 8-bit format.
struct J003Board : SensorFpgaRecord {
    bool fpga;
    uint32_t vblank;
    uint32_t hblankOverWidth;  // horizontal blanking: the output width plus this
    SensorClockSet clock;
    const J003Pll* pll;
    bool eightBitOnly;
};

constexpr SensorClockSet kClock300 = {{12, 1, 11, 8, 23, 23, 23, 23}, 0};
constexpr SensorClockSet kClock200 = {{10, 1, 1, 1, 36, 6, 36, 36}, 0};
constexpr SensorClockSet kClock1 = {{26, 1, 2, 2, 13, 26, 13, 8}, 0};
// Looked up by the first value of each record, the FPGA type. The type 0 entry has no FPGA, so
// Initialize ignores its blanking and clock fields and uses 250 and width plus 300 instead.
constexpr J003Board kBoards[] = {
    {{100, ResetByGpio(28), 0, 10, 0}, true, 180, 20, {{25, 1, 2, 2, 13, 65, 14, 8}, 0}, &kPll100, false},
    {{1, ResetByGpio(23), 0, 20, 0}, true, 250, 300, kClock1, &kPll1, false},
    {{2, ResetByGpio(23), 0, 20, 0}, true, 250, 300, kClock1, &kPll1, false},
    {{3, ResetByGpio(23), 0, 20, 0}, true, 250, 300, kClock1, &kPll1, false},
    {{7, ResetByGpio(23), 0, 20, 0}, true, 250, 300, kClock1, &kPll1, false},
    {{300, ResetPair300(0), 0, 20, 0}, true, 250, 300, kClock300, &kPll1, true},
    {{301, ResetPair300(0), 0, 20, 0}, true, 250, 300, kClock300, &kPll1, true},
    {{302, ResetPair300(0), 0, 20, 0}, true, 250, 300, kClock300, &kPll1, true},
    {{305, ResetPair300(0), 0, 20, 0}, true, 250, 300, kClock300, &kPll1, true},
    {{200, kResetByFpgaReg, 0, 10, 0}, true, 180, 20, kClock200, &kPll100, false},
    {{201, kResetByFpgaReg, 0, 10, 0}, true, 180, 20, kClock200, &kPll100, false},
    {{203, kResetByFpgaReg, 0, 10, 0}, true, 180, 20, kClock200, &kPll100, false},
    {{0, ResetBoard0(0, 20), 0, 0, 0}, false, 0, 0, {}, &kPllOther, true},
};

// Returns null for an unlisted type. Callers then fall back to kPllOther, no FPGA, and no
// 8-bit-only restriction.
const J003Board* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

// The gain is in thousandths, so 1000 means x1. The division truncates. For example, 1000 gives 64
// + 0x1020 = 0x1060, and 3000 falls in the 2000 band to give 96 + 0x1800 = 0x1860.
uint32_t GainCode(uint32_t gain)
{
    const uint64_t g = gain;
    if (g >= 16000) {
        return static_cast<uint32_t>((g * 64 / 16000 + 0x1D80) & 0xFFFF);
    }
    if (g >= 8000) {
        return static_cast<uint32_t>(g * 64 / 8000 + 0x1C80);
    }
    if (g >= 4000) {
        return static_cast<uint32_t>(g * 64 / 4000 + 0x1C00);
    }
    if (g >= 2000) {
        return static_cast<uint32_t>(g * 64 / 2000 + 0x1800);
    }
    // Below 2000 the code is clamped to 0x1060..0x107F. So a gain of 0 gives 0x1060, and 1500
    // gives 0x1080, which is cut to 0x107F.
    const uint32_t code = static_cast<uint32_t>(g * 64 / 1000 + 0x1020);
    return code < 0x1060 ? 0x1060 : code > 0x107F ? 0x107F : code;
}

}  // namespace

// 0x0202 is also the register Initialize later writes the exposure line count to.
CMT9J003::CMT9J003(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, 0x0202)
{
    m_ReservedValue = 12;
    // These blanking defaults are replaced in Initialize from the board record or the fixed
    // fallback.
    m_VBlank = 50;
    m_HBlank = 500;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 8000, 1, 11000, 32, 3664, 32, 2748, 7, 0, 0});
    SetPixelFormat(type == SENSOR_MT9J003M ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

void CMT9J003::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_MT9J003C && m_SensorType != SENSOR_MT9J003M) {
        assert(false);  // the factory pairs only types 8 and 9 with this class
        return;
    }
    // Default "3664X2748"; presets 1 to 6, 10, 13 and 14.
    const J003Board* board = FindBoard(m_FpgaType);
    // With no board record the last argument is false, so the full format list is offered.
    FillCapability(cap, {m_SensorType == SENSOR_MT9J003M, 0, 14, 0x647E, 224, 128, 156},
                   board != nullptr && board->eightBitOnly);
}

int CMT9J003::Probe()
{
    // The chip must answer 0x2C01 at register 0x0000.
    return ProbeChipIds({{0x0000, 0x2C01}});
}

bool CMT9J003::IsTriggerFpga() const
{
    const J003Board* board = FindBoard(m_FpgaType);
    // Only boards listed with an FPGA answer true; type 0 and unlisted types answer false.
    return board != nullptr && board->fpga;
}

void CMT9J003::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_ColDecimation = m_Decimation;
    // The offsets move window coordinates into sensor addresses; for example, RoiX 100 gives
    // column start 212.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 112);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 8);
    // Skipping reads every second (decimation 1) or fourth (3) pixel pair.
    const uint16_t k = m_Decimation == 1 ? 3 : m_Decimation == 3 ? 7 : 1;
    m_XOddInc = k;
    m_YOddInc = k;
    m_ColEnd = static_cast<uint16_t>(m_ColStart + m_RoiWidth - k);
    m_RowEnd = static_cast<uint16_t>(m_RowStart + m_RoiHeight - k);
    // m_HBlank must be set first. For a width of 3664 on a board adding 300, HBlank is 3964, dHMax
    // is 3664 + 3964 + 100 = 7728, and VMax is 2748 + 250 = 2998.
    m_dHMax = m_OutWidth + m_HBlank + 100;
    m_VMax = m_OutHeight + m_VBlank;
}

int CMT9J003::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(FindBoard(m_FpgaType)), kBusAddress, kBusWidth, 0);
}

int CMT9J003::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    // The width is read from the request because m_OutWidth still holds the previous window until
    // ApplyRoi runs.
    const uint32_t width = static_cast<uint32_t>(param->sResolution.iOutWidth);
    const J003Board* board = FindBoard(m_FpgaType);
    if (board != nullptr && board->fpga) {
        m_VBlank = board->vblank;
        m_HBlank = width + board->hblankOverWidth;
        ret = SetSensorClock(board->clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WaitMs(board->clockPauseMs);
        ret = SetFpgaDataMode(m_DepthBits | 0x1C);
        if (ret == CAMERA_STATUS_OK) {
            ret = SetTriggerConfig(0, 0, 1, 0);
        }
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    } else {
        m_VBlank = 250;
        m_HBlank = width + 300;
    }
    // Only type 7 reads the channel mask, keeping sensors 0 and 1; every other board is forced to
    // one channel.
    if (m_FpgaType == 7) {
        ret = TakeSensorChannels(param, 0x3);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    } else {
        m_Channels = 1;
    }
    // Runs after the blanking is chosen and before SetFrameSpeed, which reads m_dHMax and m_VMax.
    ApplyRoi();

    WriteTable(kStartup);  // results of the set-up tables are not looked at
    // Its result is not looked at. A speed outside 0..2 returns before m_FrameSpeed and the timing
    // fields are touched.
    SetFrameSpeed(param->iFrameSpeed);
    WaitMs(10);
    WriteTable(CSensorRegTable()
                   .Add(kSensorSetup)
                   .Add(kRegRowStart, m_RowStart)
                   .Add(kRegColStart, m_ColStart)
                   .Add(kRegRowEnd, m_RowEnd)
                   .Add(kRegColEnd, m_ColEnd)
                   .Add(0x0382, m_XOddInc)
                   .Add(0x0386, m_YOddInc)
                   .Add(0x0342, static_cast<uint16_t>(m_dHMax))
                   .Add(0x0340, static_cast<uint16_t>(m_VMax))
                   .Add(0x034C, static_cast<uint16_t>(m_OutWidth))
                   .Add(0x034E, static_cast<uint16_t>(m_OutHeight)));
    if (m_FpgaType == 7) {
        // The narrowed mask goes to FPGA register 40.
        WriteFpgaReg(40, param->uSensorMask);
    }
    ret = SetupOutputImage(param, m_Channels);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    // The first exposure is the output width taken as a line count.
    m_ExposureLines = m_OutWidth;
    ret = WriteTable(CSensorRegTable()
                         .Add(0x3170, 0x0071)
                         .Add(0x3010, 0x009C)
                         .Add(0x3014, 0x03F2)
                         .Add(0x3018, 0x0000)
                         .Add(0x0202, static_cast<uint16_t>(m_ExposureLines))
                         .Add(0x30D4, 0xB080));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The cached code and the gain of 1000 match the x1 code written to the register.
    m_GainCode = kInitialGainCode;
    WriteUnchecked(kRegGlobalGain, kInitialGainCode);
    WaitMs(10);
    StoreExposureUs();
    m_Gain = 1000;
    return CAMERA_STATUS_OK;
}

int CMT9J003::UnInit()
{
    WriteUnchecked(kRegResetCtrl, 0x00D0);
    return CAMERA_STATUS_OK;
}

int CMT9J003::SetFrameSpeed(int speed)
{
    const J003Board* board = FindBoard(m_FpgaType);
    // With no board record the 36 MHz set is used.
    const J003Pll& pll = board != nullptr ? *board->pll : kPllOther;
    WriteTable(kPllStart);  // results not looked at
    WriteTable(CSensorRegTable()
                   .Add(0x0300, pll.values[0])
                   .Add(0x0302, pll.values[1])
                   .Add(0x0304, pll.values[2])
                   .Add(0x0306, pll.values[3])
                   .Add(0x0308, pll.values[4])
                   .Add(0x030A, pll.values[5]));
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Two sensors side by side keep the slower read-out at every speed.
    const bool fast = speed == 2 && !(m_FpgaType == 7 && m_Channels > 1);
    WriteUnchecked(kRegReadMode, fast ? 0x0121 : 0x0222);
    const unsigned factor = fast ? 1 : 2;
    m_FrameSpeed = speed;
    // Worked example: at 48 MHz with dHMax 7728 at the fast speed, the line is 3864 x 20.83 =
    // 80,500 ns. With VMax 2998 the frame is about 241.3 ms; the slow speed doubles both.
    m_NsPerClock = 1e9 / pll.clockHz;
    m_LineTimeNs = (m_dHMax >> 1) * m_NsPerClock * factor;
    m_FrameTimeNs = m_VMax * m_LineTimeNs;
    m_LineTimeUs = m_LineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CMT9J003::SetGain(uint32_t gain)
{
    // The gain is recomputed from the code, so GetGain reports the quantised value.
    const uint32_t code = GainCode(gain);
    m_GainCode = code;
    const uint32_t f = code & 0x7F;
    // Code 0x1060 lands in the first branch: f is 96, giving (96000 - 32000) >> 6 = 1000. Code
    // 0x1C40 lands in the 0xC00 branch: f is 64, giving 64 x 4000 >> 6 = 4000.
    if ((code & 0xC00) == 0) {
        m_Gain = (f * 1000 - 32000) >> 6;
    } else if ((code & 0xD00) == 0xD00) {
        m_Gain = f * 16000 >> 6;
    } else if ((code & 0xC80) == 0xC80) {
        m_Gain = f * 8000 >> 6;
    } else if ((code & 0xC00) == 0xC00) {
        m_Gain = f * 4000 >> 6;
    } else if ((code & 0xC00) == 0x800) {
        m_Gain = f * 2000 >> 6;
    }
    return WriteSensorReg(kRegGlobalGain, static_cast<uint16_t>(code));
}

int CMT9J003::StartSensor()
{
    // Only FPGA boards switch their data mode before streaming starts.
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x9C);
    }
    WriteUnchecked(kRegResetCtrl, 0x10DE);
    return CAMERA_STATUS_OK;
}

int CMT9J003::StopSensor()
{
    WriteUnchecked(kRegResetCtrl, 0x90D8);
    // The 100 ms pause comes after the sensor stops and before the FPGA data mode changes.
    WaitMs(100);
    if (IsTriggerFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x11C);
        SetFpgaCaptureEnable(0);
    }
    return CAMERA_STATUS_OK;
}

int CMT9J003::SetTriggerMode(int mode)
{
    // Modes outside 0..2 change nothing and still answer OK.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    if (IsTriggerFpga()) {
        // FPGA boards arm their trigger mode. Boards without an FPGA accept only mode 0; every
        // accepted mode then clears the sensor's trigger register.
        const int ret = ApplyFpgaTriggerMode(mode, 10, 50000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    } else if (mode != 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    WriteUnchecked(kRegTriggerCtl, 0);
    return CAMERA_STATUS_OK;
}

int CMT9J003::SoftTrigger()
{
    return IsTriggerFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_UNSUPPORTED;
}
