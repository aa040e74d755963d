#include "PYTHON1300.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint8_t kBusAddress = 0x00;
constexpr uint8_t kBusWidth = 0x22;  // 16-bit data, 16-bit register address

constexpr uint16_t kRegChipId = 0x0000;
constexpr uint16_t kRegChipRev = 0x0001;
constexpr uint16_t kRegRoiX = 0x0100;      // first kernel (8 columns) in bits 0-7, last in 8-15
constexpr uint16_t kRegRoiYStart = 0x0101;
constexpr uint16_t kRegRoiYEnd = 0x0102;
constexpr uint16_t kRegSeqConfig = 0x00C0;  // bit 0 sequencer on, bit 4 triggered
constexpr uint16_t kRegMultTimer = 0x00C7;  // time base in input-clock periods
constexpr uint16_t kRegFrLength = 0x00C8;   // frame period in time-base units
constexpr uint16_t kRegExposure = 0x00C9;   // exposure in time-base units
constexpr uint16_t kRegAnalogGain = 0x00CC;
constexpr uint16_t kRegDigitalGain = 0x00CD;  // x 1/128
constexpr uint16_t kRegSyncConfig = 0x00CE;   // 0x0377 holds exposure updates, 0x037F releases them

constexpr uint16_t kChipId = 0x50D0;
constexpr uint16_t kChipRev = 0x0001;

constexpr uint16_t kAnalogGainX1 = 0x01E1;
constexpr uint16_t kAnalogGainX18 = 0x01E4;  // x 1.8
constexpr double kAnalogStage = 1.8;

constexpr uint32_t kMaxUnits = 0xFFFF;          // exposure register
constexpr uint32_t kStretchedUnits = 60000;     // exposure units once the time base is stretched
constexpr uint32_t kFullFramePixels = 1310720;  // 1280 x 1024: the frame periods are for the full frame

// ---------------------------------------------------------------------------
// Tables (16-bit values; the upload holds the sequencer program from 0x0180)

constexpr RegVal kClockSetUp[] = {
    {0x0002, 0x0000}, {0x0008, 0x0000}, {0x0010, 0x0003}, {0x0011, 0x2113},
    {0x0014, 0x0000}, {0x001A, 0x2280}, {0x001B, 0x3D2D}, {0x0020, 0x7004},
};
static_assert(IsValidTable(kClockSetUp, 0xFFFF) && std::size(kClockSetUp) == 8, "table");

constexpr RegVal kClockEnable[] = {{0x0009, 0x0000}, {0x0020, 0x7006}, {0x0022, 0x0001}, {0x0080, 0x0000}};
static_assert(IsValidTable(kClockEnable, 0xFFFF) && std::size(kClockEnable) == 4, "table");

constexpr RegVal kUpload[] = {
    {0x0029, 0x085F}, {0x002A, 0x4110}, {0x002B, 0x0008}, {0x0041, 0x382B}, {0x0042, 0x53C8}, {0x0043, 0x0665},
    {0x0044, 0x0085}, {0x0046, 0x1111}, {0x0048, 0x0017}, {0x0080, 0x4714}, {0x0081, 0x8001}, {0x00AB, 0x1002},
    {0x00AF, 0x0080}, {0x00B0, 0x00E6}, {0x00B1, 0x0400}, {0x00C2, 0x02A4}, {0x00C5, 0x0306}, {0x00CC, 0x01E1},
    {0x00CF, 0x0000}, {0x00D3, 0x0E49}, {0x00D7, 0x111F}, {0x00D8, 0x7F00}, {0x00DB, 0x0020}, {0x00DC, 0x3A28},
    {0x00DD, 0x624D}, {0x00DE, 0x624D}, {0x00E0, 0x3E5E}, {0x00E3, 0x0000}, {0x00FA, 0x2081}, {0x0180, 0xC800},
    {0x0181, 0xFB1F}, {0x0182, 0xFB1F}, {0x0183, 0xFB12}, {0x0184, 0xF903}, {0x0185, 0xF802}, {0x0186, 0xF30F},
    {0x0187, 0xF30F}, {0x0188, 0xF30F}, {0x0189, 0xF30A}, {0x018A, 0xF101}, {0x018B, 0xF00A}, {0x018C, 0xF24B},
    {0x018D, 0xF226}, {0x018E, 0xF001}, {0x018F, 0xF402}, {0x0190, 0xF001}, {0x0191, 0xF402}, {0x0192, 0xF001},
    {0x0193, 0xF401}, {0x0194, 0xF007}, {0x0195, 0xF20F}, {0x0196, 0xF20F}, {0x0197, 0xF202}, {0x0198, 0xF006},
    {0x0199, 0xEC02}, {0x019A, 0xE801}, {0x019B, 0xEC02}, {0x019C, 0xE801}, {0x019D, 0xEC02}, {0x019E, 0xC801},
    {0x019F, 0xC800}, {0x01A0, 0xC800}, {0x01A1, 0xCC02}, {0x01A2, 0xC801}, {0x01A3, 0xCC02}, {0x01A4, 0xC801},
    {0x01A5, 0xCC02}, {0x01A6, 0xC805}, {0x01A7, 0xC800}, {0x01A8, 0x0030}, {0x01A9, 0x207C}, {0x01AA, 0x2071},
    {0x01AB, 0x0074}, {0x01AC, 0x107F}, {0x01AD, 0x1072}, {0x01AE, 0x1074}, {0x01AF, 0x0076}, {0x01B0, 0x0031},
    {0x01B1, 0x21BB}, {0x01B2, 0x20B1}, {0x01B3, 0x20B1}, {0x01B4, 0x00B1}, {0x01B5, 0x10BF}, {0x01B6, 0x10B2},
    {0x01B7, 0x10B4}, {0x01B8, 0x00B1}, {0x01B9, 0x0030}, {0x01BA, 0x0030}, {0x01BB, 0x217B}, {0x01BC, 0x2071},
    {0x01BD, 0x2071}, {0x01BE, 0x0074}, {0x01BF, 0x107F}, {0x01C0, 0x1072}, {0x01C1, 0x1074}, {0x01C2, 0x0076},
    {0x01C3, 0x0031}, {0x01C4, 0x20BB}, {0x01C5, 0x20B1}, {0x01C6, 0x20B1}, {0x01C7, 0x00B1}, {0x01C8, 0x10BF},
    {0x01C9, 0x10B2}, {0x01CA, 0x10B4}, {0x01CB, 0x00B1}, {0x01CC, 0x0030}, {0x01CD, 0x0030}, {0x01CE, 0x207C},
    {0x01CF, 0x2071}, {0x01D0, 0x0073}, {0x01D1, 0x017A}, {0x01D2, 0x0078}, {0x01D3, 0x1074}, {0x01D4, 0x0076},
    {0x01D5, 0x0031}, {0x01D6, 0x21BB}, {0x01D7, 0x20B1}, {0x01D8, 0x20B1}, {0x01D9, 0x00B1}, {0x01DA, 0x10BF},
    {0x01DB, 0x10B2}, {0x01DC, 0x10B4}, {0x01DD, 0x00B1}, {0x01DE, 0x0030},
};
static_assert(IsValidTable(kUpload, 0xFFFF) && std::size(kUpload) == 124, "table");

constexpr RegVal kSoftPowerUp[] = {
    {0x000A, 0x0000}, {0x0020, 0x7007}, {0x0028, 0x0003}, {0x002A, 0x4113},
    {0x0030, 0x0001}, {0x0040, 0x0001}, {0x0048, 0x0017}, {0x0070, 0x0007},
};
static_assert(IsValidTable(kSoftPowerUp, 0xFFFF) && std::size(kSoftPowerUp) == 8, "table");

constexpr RegVal kSoftPowerDown[] = {
    {0x00C0, 0x080C}, {0x000A, 0x0999}, {0x0020, 0x7006}, {0x0028, 0x0000}, {0x002A, 0x4110},
    {0x0030, 0x0000}, {0x0040, 0x0000}, {0x0048, 0x0010}, {0x0070, 0x0000},
};
static_assert(IsValidTable(kSoftPowerDown, 0xFFFF) && std::size(kSoftPowerDown) == 9, "table");

constexpr RegVal kClockDisable[] = {{0x0009, 0x0000}, {0x0020, 0x7004}, {0x0022, 0x0000}};
static_assert(IsValidTable(kClockDisable, 0xFFFF) && std::size(kClockDisable) == 3, "table");

constexpr RegVal kClockOff[] = {{0x0008, 0x0099}, {0x0010, 0x0000}};
static_assert(IsValidTable(kClockOff, 0xFFFF) && std::size(kClockOff) == 2, "table");

// ---------------------------------------------------------------------------
// Model and boards

constexpr SequencerModel kModel = {
    kBusAddress, kBusWidth, SENSOR_PYTHON1300M,
    0,                           // window start as requested
    kRegSeqConfig, 0x080C, 0x080D, 0x081D,
    10, 50000,                   // trigger timing
    0x10, 0xD0, 0x140,           // data mode: set-up, start, stop
    9,                           // "1280X1024"
};

// The full-frame period in microseconds per speed, 8-bit and 12-bit samples.
using FramePeriods = uint16_t[3][2];

struct PythonBoard : SensorFpgaRecord {
    SensorClockSet clock8;
    SensorClockSet clock12;
    FramePeriods periodUs;
};

constexpr PythonBoard kBoards[] = {
    {{100, ResetByGpio(28), 0, 10, 0},
     {{36, 1, 2, 2, 12, 13, 13, 4}, 72000000},
     {{36, 1, 1, 1, 12, 13, 13, 4}, 72000000},
     {{20000, 20000}, {10000, 20000}, {4762, 9524}}},
    {{201, kResetByFpgaReg, 0, 10, 0},
     {{18, 1, 1, 1, 18, 12, 4, 27}, 36000000},
     {{18, 1, 1, 1, 18, 12, 4, 27}, 36000000},
     {{40000, 40000}, {20000, 33333}, {11111, 22222}}},
    {{203, kResetByFpgaReg, 0, 10, 0},
     {{18, 1, 1, 1, 18, 12, 4, 27}, 36000000},
     {{18, 1, 1, 1, 18, 12, 4, 27}, 36000000},
     {{40000, 40000}, {20000, 33333}, {11111, 22222}}},
};

const PythonBoard* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, board and probe

CPYTHON1300::CPYTHON1300(SensorTypeE type, imginf* dev) : CSequencerSensor(type, dev, kModel)
{
    m_ReservedValue = 9;
    m_InputClock = 36000000;
    // AE target, gain (x 1000), exposure in microseconds, width, height,
    // decimation, sum-binning and bin-mode masks.
    mSensorCfg = MakeSensorCfg({60, 160, 1000, 8000, 1, 1000000, 4, 1280, 4, 1024, 7, 0, 0});
    // Both types ask for Bayer GRBG8; the mono type falls back to Mono8.
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

const SensorFpgaRecord* CPYTHON1300::Board() const
{
    return FindBoard(m_FpgaType);
}

const SensorClockSet* CPYTHON1300::BoardClock() const
{
    const PythonBoard* board = FindBoard(m_FpgaType);
    if (board == nullptr) {
        return nullptr;
    }
    return m_DepthBits == kDepthBits12 ? &board->clock12 : &board->clock8;
}

int CPYTHON1300::Probe()
{
    return ProbeChipIds({{kRegChipId, kChipId}, {kRegChipRev, kChipRev}});
}

// ---------------------------------------------------------------------------
// Initialisation

int CPYTHON1300::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = BringUp(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_InputClock = BoardClock()->inputHz;

    // Power-up and upload with the sequencer off. Not checked: a failure
    // here shows only in the image.
    WriteTable(kClockSetUp);
    WriteTable(kClockEnable);
    StopSequencer();
    WriteTable(kUpload);
    WriteSensorReg(kRegAnalogGain, kAnalogGainX1);
    WriteTable(kSoftPowerUp);
    WriteWindow();

    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    // The picture starts inside the first 16-column kernel pair; the buffer
    // mode is always 0 on this sensor.
    ret = SetupImage(static_cast<uint16_t>(m_StartX & 0xF), 0, static_cast<uint16_t>(m_OutWidth),
                     static_cast<uint16_t>(m_OutHeight), static_cast<uint16_t>(m_RoiWidth),
                     static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes, 0);
    if (ret == CAMERA_STATUS_OK) {
        SetGain(1000);
        SetExposure(1000.0);
    }
    return ret;
}

// Columns in kernels of 8: the start rounded down to an even kernel, the
// last kernel that holds the window's last column. Results not looked at.
void CPYTHON1300::WriteWindow()
{
    const uint32_t firstKernel = (m_StartX >> 4) * 2u;
    const uint32_t lastKernel = (m_StartX + m_OutWidth + 7u) / 8u - 1u;
    WriteSensorReg(kRegRoiX, static_cast<uint16_t>(firstKernel | lastKernel << 8));
    WriteSensorReg(kRegRoiYStart, m_StartY);
    WriteSensorReg(kRegRoiYEnd, static_cast<uint16_t>(m_StartY + m_OutHeight));
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

int CPYTHON1300::SetFrameSpeed(int speed)
{
    m_MultTimer = static_cast<uint16_t>(m_InputClock / 1000000u);  // 1 us time base
    const PythonBoard* board = FindBoard(m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The period scales with the window's pixels; the product exceeds 32 bits.
    const uint64_t periodUs = board->periodUs[speed][m_DepthBits == kDepthBits12 ? 1 : 0];
    const uint64_t length = static_cast<uint64_t>(m_OutWidth) * m_OutHeight * periodUs / kFullFramePixels;
    m_FrameLength = static_cast<uint16_t>(std::min<uint64_t>(length, 0xFFFF));
    m_FrameSpeed = speed;
    WriteSensorReg(kRegMultTimer, m_MultTimer);  // results not looked at
    WriteSensorReg(kRegFrLength, m_FrameLength);
    m_dHMax = m_MultTimer;
    m_VMax = m_FrameLength;
    UpdateInputClockTiming();
    return CAMERA_STATUS_OK;
}

// Up to 65535 units on the 1 us time base; longer exposures stretch the time
// base so that 60000 units cover them (the frame period register, left as it
// is, stretches with it).
int CPYTHON1300::SetExposureLines(uint32_t units)
{
    DebugLog("explines:%d\n", static_cast<int>(units));
    uint32_t exposure = units;
    uint32_t mult = m_InputClock / 1000000u;
    if (units > kMaxUnits) {
        // The time base is a 16-bit register: the longest exposure is 60000
        // units of 0xFFFF clocks. Integer arithmetic in 64 bits is the exact
        // truncation of clock x (units / 60000) / 10^6.
        constexpr uint64_t kPerUnitScale = uint64_t{kStretchedUnits} * 1000000u;
        const uint64_t maxUnits = uint64_t{0xFFFF} * kPerUnitScale / m_InputClock;
        exposure = static_cast<uint32_t>(std::min<uint64_t>(units, maxUnits));
        mult = static_cast<uint32_t>(uint64_t{m_InputClock} * exposure / kPerUnitScale);
    }
    m_ExposureLines = units > kMaxUnits ? kStretchedUnits : units;
    m_MultTimer = static_cast<uint16_t>(mult);
    m_ExposureUs = exposure * m_LineTimeNs / 1000.0;
    DebugLog("mult_timer:%d, m_expLines:%d\n", static_cast<int>(m_MultTimer), static_cast<int>(m_ExposureLines));

    // Time base and exposure change together while updates are held; the
    // hold is always released, and the first failure of the two is answered.
    WriteSensorReg(kRegSyncConfig, 0x0377);
    const int multRet = WriteSensorReg(kRegMultTimer, m_MultTimer);
    const int expRet = WriteSensorReg(kRegExposure, static_cast<uint16_t>(m_ExposureLines));
    WriteSensorReg(kRegSyncConfig, 0x037F);
    return multRet != CAMERA_STATUS_OK ? multRet : expRet;
}

// Gain x 1000: an analog stage of x1 or x1.8, the rest digital in 1/128.
int CPYTHON1300::SetGain(uint32_t gain)
{
    double x = std::min<uint32_t>(gain, static_cast<uint32_t>(mSensorCfg.iGainMax)) / 1000.0;
    uint16_t analog = kAnalogGainX1;
    double stage = 1.0;
    if (x > kAnalogStage) {
        analog = kAnalogGainX18;
        stage = kAnalogStage;
        x /= kAnalogStage;
    }
    const uint16_t digital = static_cast<uint16_t>(std::trunc(x * 128.0));
    const int ret = WriteTable(CSensorRegTable().Add(kRegAnalogGain, analog).Add(kRegDigitalGain, digital));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_Gain = static_cast<uint32_t>(std::trunc(digital / 128.0 * stage * 1000.0));
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Stop

// The sensor powers down after the stop; capture needs a new Initialize.
int CPYTHON1300::AfterStop()
{
    WriteTable(kSoftPowerDown);  // results not looked at
    WriteTable(kClockDisable);
    WriteTable(kClockOff);
    return CAMERA_STATUS_OK;
}
