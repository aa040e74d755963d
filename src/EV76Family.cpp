#include "EV76Family.h"

#include <algorithm>
#include <cmath>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint8_t kBusAddress = 0x86;
constexpr uint8_t kBusWidth = 0x21;  // 16-bit data, 8-bit register address

constexpr uint16_t kRegChipId = 0x7F;
constexpr uint16_t kRegClkDiv = 0x84;     // exposure clock divider; one unit = 8 x divider clocks
constexpr uint16_t kRegReadOut = 0x87;    // mono and colour read-out differ
constexpr uint16_t kRegPll = 0x88;        // the sensor's clock that the timing counts
constexpr uint16_t kRegPllCfg = 0x89;
constexpr uint16_t kRegSeqMode = 0x8B;    // 0x0005 standby, 0x004E free running, 0x0144 triggered
constexpr uint16_t kRegFrLength = 0x8C;   // frame length in lines
constexpr uint16_t kRegExposure = 0x8E;   // exposure in divider units
constexpr uint16_t kRegGain = 0x91;       // analog stage bits 8-10, range bits 6-7, fine gain bits 0-5
constexpr uint16_t kRegRoiY = 0x92;
constexpr uint16_t kRegRoiH = 0x93;
constexpr uint16_t kRegRoiX = 0x94;
constexpr uint16_t kRegRoiW = 0x95;
constexpr uint16_t kRegAnalogCfg = 0xC4;

constexpr uint16_t kReadOutMono = 0x3A01;
constexpr uint16_t kReadOutColour = 0x3E01;
constexpr uint16_t kPllCfg = 0x634B;
constexpr uint16_t kPll8 = 0xCF21;   // 57 MHz
constexpr uint16_t kPll12 = 0xCF42;  // 28.5 MHz for 12-bit samples
constexpr uint32_t kClock8Hz = 57000000;
constexpr uint32_t kClock12Hz = 28500000;
constexpr uint16_t kAnalogCfg = 0x5C00;

constexpr uint32_t kMaxUnits = 0xFFFF;       // exposure register
constexpr uint32_t kStretchedUnits = 60000;  // divider units once the divider is stretched
constexpr double kExposureMaxNs = 2e9;       // the exposure limit of the EV76C560: 2 s

// ---------------------------------------------------------------------------
// Model and boards

// The family's sequencer and bus; the sensor's first 6 rows and columns
// are not delivered.
SequencerModel MakeSequencerModel(const Ev76Model& m)
{
    return SequencerModel{kBusAddress, kBusWidth, m.monoType, 6, kRegSeqMode, 0x0005, 0x004E, 0x0144,
                          m.triggerTimingLow, 50000, 0x1C, 0xDC, 0x14C, m.resolution};
}

struct Ev76Board : SensorFpgaRecord {
    SensorClockSet clock;  // the sensor's own PLL (0x88) makes the clock the timing counts
};

constexpr Ev76Board kBoards[] = {
    {{100, ResetByGpio(28), 0, 10, 0}, {{24, 1, 2, 2, 10, 26, 13, 6}, 0}},
    {{201, kResetByFpgaReg, 0, 10, 0}, {{18, 1, 2, 2, 27, 16, 27, 27}, 0}},
    {{203, kResetByFpgaReg, 0, 10, 0}, {{18, 1, 2, 2, 27, 16, 27, 27}, 0}},
    {{305, ResetByGpio(23), 0, 10, 0}, {{12, 1, 11, 8, 23, 23, 23, 23}, 0}},
};

const Ev76Board* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

// Analog stages, the highest first: from the bound on (or above it) the
// gain takes the stage and the rest goes to the fine gain.
struct AnalogStage {
    double bound;
    uint16_t bits;  // bits 8-10 of the gain register
};
constexpr AnalogStage kAnalogStages[] = {{8, 6}, {6, 5}, {4, 4}, {3, 3}, {2, 2}, {1.5, 1}};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, board and probe

CEV76Family::CEV76Family(SensorTypeE type, imginf* dev, const Ev76Model& model)
    : CSequencerSensor(type, dev, MakeSequencerModel(model)), m_Ev76(model)
{
    m_ReservedValue = model.reservedValue;
    m_InputClock = 114000000;
    mSensorCfg = MakeSensorCfg(model.limits);
    SetPixelFormat(IsMono() ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

const SensorFpgaRecord* CEV76Family::Board() const
{
    return FindBoard(m_FpgaType);
}

const SensorClockSet* CEV76Family::BoardClock() const
{
    const Ev76Board* board = FindBoard(m_FpgaType);
    return board != nullptr ? &board->clock : nullptr;
}

int CEV76Family::Probe()
{
    return ProbeChipIds({{kRegChipId, m_Ev76.chipId}});
}

// ---------------------------------------------------------------------------
// Initialisation

int CEV76Family::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = BringUp(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    ret = StopSequencer();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    for (const RegTableRef& table : m_Ev76.setUp) {
        if (table.count != 0) {
            WriteTable(CSensorRegTable().Add(table));  // result not looked at
        }
    }

    // A line is 8 divider periods, so one exposure unit is one line.
    m_ClkDiv = m_FpgaType == 305 ? m_Ev76.clkDiv305 : m_Ev76.clkDiv;
    m_dHMax = 8u * m_ClkDiv;
    ret = WriteSensorReg(kRegClkDiv, static_cast<uint16_t>(m_ClkDiv | m_Ev76.dividerFlags));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_VMax = m_Ev76.vmax;
    ret = WriteSensorReg(kRegReadOut, IsMono() ? kReadOutMono : kReadOutColour);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegPllCfg, kPllCfg);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const bool twelveBit = m_DepthBits == kDepthBits12;
    m_InputClock = twelveBit ? kClock12Hz : kClock8Hz;
    ret = WriteSensorReg(kRegPll, twelveBit ? kPll12 : kPll8);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegAnalogCfg, kAnalogCfg);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    WriteWindow(m_StartX, m_StartY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight));
    ret = SetupImage(0, 0, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret == CAMERA_STATUS_OK) {
        SetGain(1000);
        SetExposure(1000.0);
    }
    return ret;
}

void CEV76Family::WriteWindow(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    WriteSensorReg(kRegRoiY, y);
    WriteSensorReg(kRegRoiH, h);
    WriteSensorReg(kRegRoiX, x);
    WriteSensorReg(kRegRoiW, w);
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

// The frame length is what the board's pixel rate allows for the window:
// frames per second from the rate, lines per frame from the line clock.
int CEV76Family::SetFrameSpeed(int speed)
{
    if (FindBoard(m_FpgaType) == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Before the window and line length exist there is nothing to divide by.
    const uint64_t pixels = static_cast<uint64_t>(m_OutWidth) * m_OutHeight;
    if (pixels == 0 || m_dHMax == 0) {
        return CAMERA_STATUS_NOT_INITED;
    }
    uint32_t rate = m_Ev76.rates[speed];
    if (m_FpgaType == 305) {
        rate = speed == 2 && m_DepthBits == kDepthBits12 ? m_Ev76.rate305Fast12 : m_Ev76.rates305[speed];
    }
    const uint64_t fps = rate / pixels;
    if (fps == 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;  // a window larger than the board's rate allows at all
    }
    m_FrameSpeed = speed;
    m_VMax = static_cast<uint32_t>((m_InputClock / m_dHMax) / fps);
    const int ret = WriteSensorReg(kRegFrLength, static_cast<uint16_t>(m_VMax));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    UpdateInputClockTiming();
    if (m_Ev76.exposureMaxIs2s && m_LineTimeNs > 0.0) {
        mSensorCfg.uExposureLinesMax = SaturateToU32(kExposureMaxNs / m_LineTimeNs);
    }
    return CAMERA_STATUS_OK;
}

// Up to 65535 lines with the divider of a line; longer exposures stretch
// the divider so that about 60000 units cover them (real division: the
// units stay within the 16-bit register).
int CEV76Family::SetExposureLines(uint32_t lines)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // The reported exposure changes once the divider is written.
    if (lines <= kMaxUnits) {
        const int ret = WriteSensorReg(kRegClkDiv, static_cast<uint16_t>(m_ClkDiv | m_Ev76.dividerFlags));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_ExposureLines = lines;
        m_ExposureUs = lines * m_LineTimeNs / 1000.0;
        return WriteSensorReg(kRegExposure, static_cast<uint16_t>(lines));
    }
    if (!(m_NsPerClock > 0.0) || m_ClkDiv == 0) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // The divider field lies below the lowest flag bit of register 0x84.
    const uint32_t flags = m_Ev76.dividerFlags;
    const uint32_t maxDivider = (flags & (~flags + 1u)) - 1u;
    const double stretch = lines / static_cast<double>(kStretchedUnits);
    const uint32_t divider = std::min(SaturateToU32(m_ClkDiv * stretch), maxDivider);
    const double unitNs = divider * 8.0 * m_NsPerClock;
    uint32_t units = 0;
    const int conv = ExposureUsToLines(std::trunc(lines * m_LineTimeNs) / 1000.0, unitNs, 0, &units);
    if (conv != CAMERA_STATUS_OK) {
        return conv;
    }
    units = std::min(units, kMaxUnits);
    const int ret = WriteSensorReg(kRegClkDiv, static_cast<uint16_t>(divider | flags));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_ExposureLines = units;
    m_ExposureUs = units * unitNs / 1000.0;
    return WriteSensorReg(kRegExposure, static_cast<uint16_t>(units));
}

// Gain x 1000: the analog stage, then a fine gain of (1 + m / 64) x 2^r on
// what is left.
int CEV76Family::SetGain(uint32_t gain)
{
    const double x = std::min<uint32_t>(gain, static_cast<uint32_t>(mSensorCfg.iGainMax)) / 1000.0;
    double analog = 1.0;
    uint16_t stageBits = 0;
    for (const AnalogStage& s : kAnalogStages) {
        if (m_Ev76.gainRowAtBound ? x >= s.bound : x > s.bound) {
            analog = s.bound;
            stageBits = s.bits;
            break;
        }
    }
    const double y = x / analog;
    const unsigned range = y >= 8.0 ? 3 : y >= 4.0 ? 2 : y >= 2.0 ? 1 : 0;
    const double fine = (y - (1u << range)) * (1u << (6 - range));
    const uint32_t m = fine > 0.0 ? static_cast<uint32_t>(std::trunc(fine)) & 0xFF : 0;
    const uint16_t value = static_cast<uint16_t>(stageBits << 8 | range << 6 | (m & 0x3F));
    const int ret = WriteSensorReg(kRegGain, value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_Gain = static_cast<uint32_t>(std::trunc((1.0 + m / 64.0) * (1u << range) * analog * 1000.0));
    return CAMERA_STATUS_OK;
}
