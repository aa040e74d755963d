/*
 * Drives the IMX290, in colour and mono and in plain and edition types, at bus address 0x34 on
 * parallel and MIPI FPGA boards. Static tables hold register sets, board records, input clocks and
 * per-speed frame rules, and lookups pick them by FPGA type, bit depth and channel count.
 * Initialize resets the sensor, sets the clock and FPGA data mode, and writes the standby,
 * black-level and common tables. The MIPI or parallel path then picks a read-out mode, applies the
 * frame speed and configures the FPGA image. Exposure and gain come afterwards, and the edition
 * types stretch the line or slow the clock for very long exposures.
 */
#include "IMX290.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint8_t kBusAddress = 0x34;

constexpr uint16_t kRegAdBit = 0x3005;    // 1: 12-bit A/D, 0: 10-bit
constexpr uint16_t kRegWinMode = 0x3007;  // 0x00 full HD, 0x10 720p, 0x40 window cropping
constexpr uint16_t kRegFrSel = 0x3009;    // frame-rate select in bits 0-1, HCG in bit 4
constexpr uint16_t kRegBlkLevel = 0x300A;
constexpr uint16_t kRegGain = 0x3014;  // 0.3 dB steps
constexpr uint16_t kRegOutCtrl = 0x3046;
constexpr uint16_t kRegInckSel2 = 0x305D;

// This is the full 20-bit frame-length field, written by SetFrameSpeed and by SetExposureLines
// when it grows the frame to cover a long exposure.
constexpr SensorReg kRegVmax = RegField(0x3018, 20);
// The frame length as it is restored after a long exposure: bits 0-16 only.
constexpr SensorReg kRegVmaxRestore = RegField(0x3018, 17);
constexpr SensorReg kRegHmax = RegField(0x301C, 16);
// Shutter (SHS1): top byte first when it follows the exposure.
constexpr SensorReg kRegShs1 = RegField(0x3020, 17, true);
// The same shutter field in plain byte order is used only to zero SHS1 when the frame has grown to
// the exposure.
constexpr SensorReg kRegShs1Zero = RegField(0x3020, 17);
constexpr SensorReg kRegWinPosH = RegField(0x3040, 11);
constexpr SensorReg kRegWinSizeH = RegField(0x3042, 11);
constexpr SensorReg kRegWinPosV = RegField(0x303C, 11);
constexpr SensorReg kRegWinSizeV = RegField(0x303E, 11);
constexpr SensorReg kRegYOutSize = RegField(0x3418, 16);  // MIPI output lines
constexpr SensorReg kRegXOutSize = RegField(0x3472, 16);  // MIPI output columns

constexpr uint8_t kFrSelHcg = 0x10;  // high conversion gain: +6 dB
// SetExposureLines never writes a shutter or frame length above this value.
constexpr uint32_t kMaxShutterLines = 0x3FFFF;      // 18-bit frame length
// This equals kMaxShutterLines, so an edition exposure needing this many lines or more lengthens
// the line (HMAX) instead of adding lines.
constexpr uint32_t kStretchLines = 262143;          // beyond: the line is stretched
constexpr double kSlowClockAboveUs = 1e8;           // 100 s
constexpr uint32_t kStandbyAboveUs = 5000000;       // restart the output after 5 s exposures
constexpr double kEditionMaxExposureUs = 2e9;       // 2000 s

// ---------------------------------------------------------------------------
// Tables

constexpr RegVal kStandbyInit[] = {
    {0x3000, 0x01}, {0x3002, 0x01}, {kRegWaitMs, 50}, {0x3055, 0x00},
    {0x3005, 0x01}, {0x3007, 0x00}, {0x3009, 0x00},
};
static_assert(IsValidTable(kStandbyInit), "table");

// Zeroes the black-level pair at start; SetBlackLevel later rewrites 0x300A on the edition types
// only.
constexpr RegVal kBlackLevelInit[] = {{0x300A, 0x00}, {0x300B, 0x00}};
static_assert(IsValidTable(kBlackLevelInit), "table");

constexpr RegVal kCommonInit[] = {
    {0x3070, 0x02}, {0x3071, 0x11}, {0x309B, 0x10}, {0x309C, 0x22}, {0x30A2, 0x02}, {0x30A6, 0x20},
    {0x30A8, 0x20}, {0x30AA, 0x20}, {0x30AC, 0x20}, {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E},
    {0x311E, 0x08}, {0x3128, 0x05}, {0x3129, 0x00}, {0x313D, 0x83}, {0x3150, 0x03}, {0x315E, 0x1A},
    {0x3164, 0x1A}, {0x317C, 0x00}, {0x317E, 0x00}, {0x31EC, 0x0E}, {0x32B8, 0x50}, {0x32B9, 0x10},
    {0x32BA, 0x00}, {0x32BB, 0x04}, {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04},
    {0x332C, 0xD3}, {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11},
    {0x3360, 0x1E}, {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04},
    {0x3480, 0x49},
};
// The count check pins the common table at 43 pairs, so an edited row that goes missing stops the
// build.
static_assert(IsValidTable(kCommonInit) && sizeof(kCommonInit) / sizeof(RegVal) == 43, "table");

// MIPI read-out (FPGA types 106 and 204).
constexpr RegVal kMipiInit[] = {
    {0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3013, 0x00}, {0x3016, 0x09}, {0x304B, 0x0A},
    {0x315E, 0x1A}, {0x3164, 0x1A}, {0x305C, 0x18}, {0x305D, 0x03}, {0x305E, 0x20}, {0x305F, 0x10},
    {0x3407, 0x03}, {0x3414, 0x0A}, {0x3443, 0x03}, {0x3444, 0x20}, {0x3445, 0x25}, {0x3480, 0x49},
};
static_assert(IsValidTable(kMipiInit) && sizeof(kMipiInit) / sizeof(RegVal) == 18, "table");

// Uses the same output-size registers that the crop mode writes through kRegYOutSize and
// kRegXOutSize.
constexpr RegVal kMipiFullHd[] = {{0x3007, 0x00}, {0x3418, 0x49}, {0x3419, 0x04}, {0x3472, 0x9C}, {0x3473, 0x07}};
static_assert(IsValidTable(kMipiFullHd), "table");

// InitMipi writes kMipiAdc12 when m_TenBit is 0 and kMipiAdc10 otherwise.
constexpr RegVal kMipiAdc12[] = {{0x3005, 0x01}, {0x3046, 0x01}, {0x3129, 0x00}, {0x317C, 0x00},
                                 {0x31EC, 0x0E}, {0x3441, 0x0C}, {0x3442, 0x0C}};
constexpr RegVal kMipiAdc10[] = {{0x3005, 0x00}, {0x3046, 0x00}, {0x3129, 0x1D}, {0x317C, 0x12},
                                 {0x31EC, 0x37}, {0x3441, 0x0A}, {0x3442, 0x0A}};
static_assert(IsValidTable(kMipiAdc12) && IsValidTable(kMipiAdc10), "table");

// MIPI lane timing per frame speed (the odd registers hold the high bytes).
constexpr RegVal kMipiTimingT1[] = {
    {0x3405, 0x20}, {0x3446, 0x47}, {0x3447, 0x00}, {0x3448, 0x1F}, {0x3449, 0x00}, {0x344A, 0x17},
    {0x344B, 0x00}, {0x344C, 0x0F}, {0x344D, 0x00}, {0x344E, 0x17}, {0x344F, 0x00}, {0x3450, 0x47},
    {0x3451, 0x00}, {0x3452, 0x0F}, {0x3453, 0x00}, {0x3454, 0x0F}, {0x3455, 0x00},
};
constexpr RegVal kMipiTimingT2[] = {
    {0x3405, 0x10}, {0x3446, 0x57}, {0x3447, 0x00}, {0x3448, 0x37}, {0x3449, 0x00}, {0x344A, 0x1F},
    {0x344B, 0x00}, {0x344C, 0x1F}, {0x344D, 0x00}, {0x344E, 0x1F}, {0x344F, 0x00}, {0x3450, 0x77},
    {0x3451, 0x00}, {0x3452, 0x1F}, {0x3453, 0x00}, {0x3454, 0x17}, {0x3455, 0x00},
};
constexpr RegVal kMipiTimingT3[] = {
    {0x3405, 0x00}, {0x3446, 0x77}, {0x3447, 0x00}, {0x3448, 0x67}, {0x3449, 0x00}, {0x344A, 0x47},
    {0x344B, 0x00}, {0x344C, 0x37}, {0x344D, 0x00}, {0x344E, 0x3F}, {0x344F, 0x00}, {0x3450, 0xFF},
    {0x3451, 0x00}, {0x3452, 0x3F}, {0x3453, 0x00}, {0x3454, 0x37}, {0x3455, 0x00},
};
// All three lane-timing tables cover the same 17 registers, so each speed change overwrites the
// whole earlier set.
static_assert(IsValidTable(kMipiTimingT1) && IsValidTable(kMipiTimingT2) && IsValidTable(kMipiTimingT3), "table");
static_assert(std::size(kMipiTimingT1) == 17 && std::size(kMipiTimingT2) == 17 && std::size(kMipiTimingT3) == 17,
              "table");

// Parallel read-out (every other FPGA type).
constexpr RegVal kParallelInit[] = {
    {0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3016, 0x09}, {0x3046, 0xE1},
    {0x304B, 0x0A}, {0x315E, 0x1A}, {0x3164, 0x1A}, {0x305C, 0x18}, {0x305D, 0x00},
};
constexpr RegVal kParallelInck[] = {{0x305E, 0x20}, {0x305F, 0x10}};
static_assert(IsValidTable(kParallelInit) && IsValidTable(kParallelInck), "table");

// 720p: frame 750 lines of 1650 clocks as the mode's own timing.
constexpr RegVal k720pMode[] = {{0x3007, 0x10}, {0x3009, 0x00}, {0x3018, 0xEE},
                                {0x3019, 0x02}, {0x301C, 0x72}, {0x301D, 0x06}};
// The group G tables differ from kOut12 and kOut10 only in the 0x3046 byte.
constexpr RegVal k720pOutG12[] = {{0x3005, 0x01}, {0x3046, 0xE1}, {0x305D, 0x00}};
constexpr RegVal k720pOutG10[] = {{0x3005, 0x00}, {0x3046, 0xE0}, {0x305D, 0x00}};
constexpr RegVal k720pAdc[] = {{0x305C, 0x20}, {0x3129, 0x1D}, {0x317C, 0x12}, {0x31EC, 0x37}};
static_assert(IsValidTable(k720pMode) && IsValidTable(k720pOutG12) && IsValidTable(k720pOutG10) &&
                  IsValidTable(k720pAdc),
              "table");

// 640 x 360 by skipping: full-HD frame of 1125 lines of 2200 clocks.
constexpr RegVal kSkipMode[] = {{0x3007, 0x00}, {0x3009, 0x00}, {0x3018, 0x65},
                                {0x3019, 0x04}, {0x301C, 0x98}, {0x301D, 0x08}};
constexpr RegVal kSkipOutG12[] = {{0x3005, 0x01}, {0x3046, 0xF1}, {0x305D, 0x00}};
constexpr RegVal kSkipOutG10[] = {{0x3005, 0x00}, {0x3046, 0xF0}, {0x305D, 0x00}};
static_assert(IsValidTable(kSkipMode) && IsValidTable(kSkipOutG12) && IsValidTable(kSkipOutG10), "table");

// Output set-up outside group G, for the 720p and skip modes.
constexpr RegVal kOut12[] = {{0x3005, 0x01}, {0x3046, 0x01}, {0x305D, 0x00}};
constexpr RegVal kOut10[] = {{0x3005, 0x00}, {0x3046, 0x00}, {0x305D, 0x00}};
// A/D set-up of the skip, full and crop modes.
constexpr RegVal kAdc12Tail[] = {{0x305C, 0x18}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
static_assert(IsValidTable(kOut12) && IsValidTable(kOut10) && IsValidTable(kAdc12Tail), "table");

// ---------------------------------------------------------------------------
// Models and FPGA types

struct Imx290Model {
    SensorTypeE type;
    bool mono;
    bool edition;  // black-level register, exposures up to 2000 s
    uint64_t resolutionMask;
};

// Only the plain types carry bit 0x10 in the mask, which matches InitParallel entering the 720p
// and skip modes for the plain types only.
constexpr Imx290Model kModels[] = {
    {SENSOR_IMX290C_VOQ, false, true, 0x8100},  // "320X240 crop", "1920X1080"
    {SENSOR_IMX290C, false, false, 0x8110},     // and "1280X720"
    {SENSOR_IMX290M_VOQ, true, true, 0x8100},
    {SENSOR_IMX290M, true, false, 0x8110},
};

const Imx290Model* FindModel(SensorTypeE type)
{
    // Linear search that returns a pointer into the static table, so the result never dangles.
    for (const Imx290Model& m : kModels) {
        if (m.type == type) {
            return &m;
        }
    }
    return nullptr;
}

// Each set pairs a clock programming with the input rate it gives; that rate becomes m_InputClock,
// and the line clock is four times it.
constexpr SensorClockSet kClock102Slow = {{24, 1, 2, 2, 13, 17, 13, 8}, 36705882};
constexpr SensorClockSet kClock102Fast = {{24, 1, 1, 1, 10, 17, 13, 6}, 36705882};
constexpr SensorClockSet kClock106OneChannel = {{24, 1, 1, 1, 10, 22, 13, 6}, 28363636};
constexpr SensorClockSet kClock108 = {{7, 5, 32, 0, 0, 0, 0, 0}, 36400000};
constexpr SensorClockSet kClock4 = {{26, 1, 2, 2, 13, 17, 13, 8}, 36705882};
constexpr SensorClockSet kClock304 = {{13, 1, 12, 7, 16, 13, 13, 13}, 36705882};
constexpr SensorClockSet kClock304Depth16 = {{13, 1, 12, 7, 33, 13, 13, 13}, 18352941};
constexpr SensorClockSet kClock9 = {{3, 4, 16, 0, 0, 0, 0, 0}, 36000000};
constexpr SensorClockSet kClock9Depth16 = {{3, 8, 48, 0, 0, 0, 0, 0}, 18000000};
constexpr SensorClockSet kClock201 = {{18, 1, 2, 2, 18, 16, 4, 27}, 36000000};
constexpr SensorClockSet kClock200 = {{18, 1, 2, 2, 18, 16, 36, 36}, 36000000};
constexpr SensorClockSet kClock204 = {{18, 1, 1, 1, 40, 16, 6, 27}, 16200000};

// Slow input clocks of the very long exposures (types 13 and 36).
constexpr SensorClockSet kSlowClock102 = {{6, 1, 1, 1, 5, 78, 6, 3}, 2000000};
constexpr SensorClockSet kSlowClock108 = {{1, 6, 128, 0, 0, 0, 0, 0}, 4333333};
constexpr SensorClockSet kSlowClock4 = {{6, 1, 1, 1, 6, 72, 6, 12}, 2000000};
constexpr SensorClockSet kSlowClock304 = {{5, 1, 5, 3, 71, 12, 12, 12}, 4000000};
constexpr SensorClockSet kSlowClock9 = {{1, 12, 128, 0, 0, 0, 0, 0}, 4000000};

// The boards: several sensors side by side over MIPI (mipi), the parallel
// boards with their own output set-up (group G), the FPGA register of the
// sensor-channel mask (mipi).
struct Imx290Board : SensorFpgaRecord {
    bool mipi;
    bool groupG;
    uint8_t channelReg;
};

// FindBoard looks a type up here, and any type not listed is refused or skipped wherever
// IsSupportedFpga is checked. Types 106 and 204 are the only MIPI boards, and their channel-mask
// registers are 40 and 37.
constexpr Imx290Board kBoards[] = {
    {{4, ResetByGpio(23), 12, 0, 20}, false, false, 0},
    {{5, ResetByGpio(23), 0, 0, 20}, false, true, 0},
    {{9, ResetByGpio(23), 12, 0, 0}, false, false, 0},
    {{102, ResetByGpio(28), 0, 0, 20}, false, true, 0},
    {{105, ResetByGpio(28), 0, 0, 20}, false, true, 0},
    {{106, ResetByGpio(28), 4, 0, 20}, true, false, 40},
    {{108, ResetByGpio(29), 0, 0, 20}, false, true, 0},
    {{200, kResetByFpgaReg, 12, 10, 20}, false, false, 0},
    {{201, kResetByFpgaReg, 0, 10, 20}, false, true, 0},
    {{202, kResetByFpgaReg, 12, 10, 20}, false, false, 0},
    {{204, kResetByFpgaReg, 4, 10, 20}, true, false, 37},
    {{304, ResetByGpio(23), 12, 0, 0}, false, false, 0},
};

const Imx290Board* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

// The input clock Initialize programs; set null: no clock call.
struct ClockChoice {
    const SensorClockSet* set;
    // Initialize stores this in m_InputClock even when set is null, so the line clock of type 106
    // above speed 2 still comes from 36705882 Hz.
    uint32_t inputHz;
};

// Chooses the clock by FPGA type. Every board type listed in kBoards has a case, and the default
// gives null with 0 Hz. On types 102 and 105, speeds 0 and 1 take the slower programming, yet both
// sets report the same input rate.
ClockChoice NormalClock(int fpga, int speed, uint16_t depthBits, unsigned channels)
{
    switch (fpga) {
    case 102:
    case 105:
        return {(speed == 0 || speed == 1) ? &kClock102Slow : &kClock102Fast, kClock102Fast.inputHz};
    case 108:
        return {&kClock108, kClock108.inputHz};
    case 106:
        if (speed > 2) {
            // No clock call; the board keeps the clock of the normal set.
            return {nullptr, kClock102Fast.inputHz};
        }
        // For example, a single MIPI channel at speed 2 gets the 28363636 Hz set, while two or
        // more channels at speed 2 keep the fast 102 set.
        if (speed == 2 && channels == 1) {
            return {&kClock106OneChannel, kClock106OneChannel.inputHz};
        }
        return {&kClock102Fast, kClock102Fast.inputHz};
    case 4:
    case 5:
        return {&kClock4, kClock4.inputHz};
    case 304: {
        // At 16-bit depth the rate is halved, 18352941 Hz against 36705882 Hz; type 9 does the
        // same with 18000000 against 36000000.
        const SensorClockSet* set = depthBits == kDepthBits16 ? &kClock304Depth16 : &kClock304;
        return {set, set->inputHz};
    }
    case 9: {
        const SensorClockSet* set = depthBits == kDepthBits16 ? &kClock9Depth16 : &kClock9;
        return {set, set->inputHz};
    }
    case 201:
        return {&kClock201, kClock201.inputHz};
    case 200:
    case 202:
        return {&kClock200, kClock200.inputHz};
    case 204:
        return {&kClock204, kClock204.inputHz};
    default:
        return {nullptr, 0};
    }
}

// Null: the FPGA type keeps its clock for long exposures.
const SensorClockSet* SlowClock(int fpga)
{
    // Only types 102, 105, 108, 4, 304 and 9 have a slow set. On the other types SwitchClock
    // leaves the clock alone and only flips m_SlowClock and recomputes the timing.
    switch (fpga) {
    case 102:
    case 105:
        return &kSlowClock102;
    case 108:
        return &kSlowClock108;
    case 4:
        return &kSlowClock4;
    case 304:
        return &kSlowClock304;
    case 9:
        return &kSlowClock9;
    default:
        return nullptr;
    }
}

// Frame speeds per board; the MIPI boards bring their lane timing.
constexpr RegTableRef kT1 = TableRef(kMipiTimingT1);
constexpr RegTableRef kT2 = TableRef(kMipiTimingT2);
constexpr RegTableRef kT3 = TableRef(kMipiTimingT3);
// Each SpeedRules holds three rules indexed by frame speed 0 to 2. SetFrameSpeed passes
// rules[speed] with the mode's HMAX and VMAX to ApplySpeedRule, and when the rule's table is not
// empty it writes that lane timing first.
constexpr SpeedRules kSpeedParallel8 = {
    {2, 0, VmaxRule::Keep, 0, 1000, {}},
    {1, 1, VmaxRule::Keep, 0, 1000, {}},
    {0, 2, VmaxRule::Keep, 0, 1000, {}},
};
constexpr SpeedRules kSpeedParallel16 = {
    {2, 0, VmaxRule::Scale, 20, 1000, {}},
    {2, 0, VmaxRule::Keep, 0, 1000, {}},
    {1, 1, VmaxRule::Keep, 0, 2000, {}},
};
// At 16-bit depth on type 201, speeds 1 and 2 carry the same rule.
constexpr SpeedRules kSpeed201Depth16 = {
    {2, 0, VmaxRule::Scale, 30, 0, {}},
    {2, 0, VmaxRule::Keep, 0, 0, {}},
    {2, 0, VmaxRule::Keep, 0, 0, {}},
};
constexpr SpeedRules kSpeed201 = {
    {2, 0, VmaxRule::Scale, 30, 1000, {}},
    {2, 0, VmaxRule::Keep, 0, 1000, {}},
    {1, 1, VmaxRule::Scale60of114, 0, 1000, {}},
};
constexpr SpeedRules kSpeedMipi1 = {
    {2, 0, VmaxRule::Keep, 0, 1000, kT1},
    {1, 1, VmaxRule::Keep, 0, 1000, kT2},
    {0, 2, VmaxRule::Keep, 0, 1000, kT3},
};
constexpr SpeedRules kSpeedMipi2 = {
    {2, 0, VmaxRule::Scale, 30, 1000, kT1},
    {2, 0, VmaxRule::Keep, 0, 1000, kT1},
    {1, 1, VmaxRule::Keep, 0, 1000, kT2},
};
// With four MIPI channels, all three speeds use the T1 lane timing.
constexpr SpeedRules kSpeedMipi4 = {
    {2, 0, VmaxRule::Scale, 20, 0, kT1},
    {2, 0, VmaxRule::Scale, 40, 0, kT1},
    {2, 0, VmaxRule::Even, 0, 1000, kT1},
};
constexpr SpeedRules kSpeed200 = {
    {2, 0, VmaxRule::Scale, 20, 0, {}},
    {2, 0, VmaxRule::Scale, 40, 0, {}},
    {2, 0, VmaxRule::Even, 0, 1000, {}},
};
constexpr SpeedRules kSpeedSlowParallel = {
    {2, 0, VmaxRule::Scale, 10, 0, {}},
    {2, 0, VmaxRule::Scale, 20, 0, {}},
    {2, 0, VmaxRule::Scale, 46, 0, {}},
};

// A null result makes SetFrameSpeed return CAMERA_STATUS_UNSUPPORTED. MIPI types choose by channel
// count: 0 or 1 channel gets kSpeedMipi1, 2 gets kSpeedMipi2 and more gets kSpeedMipi4.
const SpeedRule* SpeedRulesFor(int fpga, uint16_t depthBits, unsigned channels)
{
    switch (fpga) {
    case 102:
    case 105:
    case 108:
        return depthBits == kDepthBits16 ? kSpeedParallel16 : kSpeedParallel8;
    case 201:
        return depthBits == kDepthBits16 ? kSpeed201Depth16 : kSpeed201;
    case 106:
    case 204:
        return channels <= 1 ? kSpeedMipi1 : channels == 2 ? kSpeedMipi2 : kSpeedMipi4;
    case 200:
    case 202:
        return kSpeed200;
    case 4:
    case 5:
    case 9:
    case 304:
        return kSpeedSlowParallel;
    default:
        return nullptr;
    }
}

bool IsSize(uint32_t w, uint32_t h, uint32_t width, uint32_t height)
{
    return w == width && h == height;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and capability

CIMX290::CIMX290(SensorTypeE type, imginf* dev) : CSonySensor(type, dev)
{
    // These are defaults until Initialize sets m_LineClock from the chosen input clock and the
    // speed from the request.
    m_ReservedValue = 15;
    m_LineClock = 146824000;
    m_FrameSpeed = 2;
    // AE target, gain (milli-dB), exposure lines, width, height, decimation,
    // sum-binning and bin-mode masks.
    mSensorCfg = MakeSensorCfg({60, 160, 0, 72000, 1, 8640, 32, 1920, 32, 1080, 7, 1, 0});
    // An unknown type falls back to the colour Bayer format here instead of failing; GetCapability
    // asserts on such a type.
    const Imx290Model* model = FindModel(type);
    SetPixelFormat(model != nullptr && model->mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

bool CIMX290::IsSupportedFpga() const
{
    // Many entry points test this, so on an FPGA type not in kBoards they do nothing or report
    // unsupported.
    return FindBoard(m_FpgaType) != nullptr;
}

bool CIMX290::IsMipiFpga() const
{
    const Imx290Board* f = FindBoard(m_FpgaType);
    return f != nullptr && f->mipi;
}

bool CIMX290::IsEdition() const
{
    const Imx290Model* model = FindModel(m_SensorType);
    return model != nullptr && model->edition;
}

void CIMX290::GetCapability(SensorCapability& cap)
{
    const Imx290Model* model = FindModel(m_SensorType);
    if (model == nullptr) {
        assert(false);  // the factory pairs only the IMX290 types with this class
        return;
    }
    cap.bMono = model->mono ? 1 : 0;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = 15;  // "1920X1080"
    cap.uResolutionMask = model->resolutionMask;
    // Mono sensors on a MIPI board offer only the single mask bit 0x8000, whatever the model's
    // mask holds.
    if (model->mono && IsMipiFpga()) {
        cap.uResolutionMask = 0x8000;
    }
    if (model->mono) {
        cap.iWbGainR = cap.iWbGainG = cap.iWbGainB = 128;
    } else {
        cap.iWbGainR = 231;
        cap.iWbGainG = 128;
        cap.iWbGainB = 253;
    }
    const uint32_t format8 = model->mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8;
    const uint32_t format16 = model->mono ? CAMERA_MEDIA_TYPE_MONO16 : CAMERA_MEDIA_TYPE_BAYGR16;
    if (m_FpgaType == 0) {
        // No FPGA type: the 8-bit format only (the edition types too, which
        // Initialize then refuses with -4).
        cap.vecMediaTypes = {format8};
    } else if (IsMipiFpga()) {
        // MIPI boards list only the colour 8-bit format, for mono types as well.
        cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8};
    } else {
        cap.vecMediaTypes = {format8, format16};
    }
}

// ---------------------------------------------------------------------------
// Reset and initialisation

int CIMX290::ResetSensor()
{
    // This is the first step of Initialize: a reset by the board's GPIO line or FPGA register,
    // then selection of bus address 0x34.
    const Imx290Board* board = FindBoard(m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

int CIMX290::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const Imx290Board* fpga = FindBoard(m_FpgaType);
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (fpga == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;  // ResetSensor refuses it already
    }
    SetPixelFormat(param->uMediaType);
    // Clearing m_SavedHMax drops any line stretch left by an earlier edition exposure, because the
    // mode timing is about to be written afresh.
    m_SavedHMax = 0;
    // m_TenBit is 0 (12-bit A/D) for 16-bit output and on types 9 and 304, and 1 otherwise. For
    // example, 8-bit output on type 102 gives 1, so the 10-bit A/D and output tables are written.
    m_TenBit = (m_DepthBits == kDepthBits16 || m_FpgaType == 9 || m_FpgaType == 304) ? 0 : 1;

    if (fpga->mipi) {
        // A MIPI board claims sensor channels from mask 0xF, then param->uSensorMask is written to
        // the board's channel register.
        ret = TakeSensorChannels(param, 0xF);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WriteFpgaReg(fpga->channelReg, param->uSensorMask);  // result not looked at
    }

    const ClockChoice clock = NormalClock(m_FpgaType, param->iFrameSpeed, m_DepthBits, m_Channels);
    if (clock.set != nullptr) {
        ret = SetSensorClock(*clock.set);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    m_InputClock = clock.inputHz;
    // A new initialisation always starts on the normal clock, so the edition's slow-clock flag is
    // cleared.
    m_SlowClock = 0;
    if (fpga->clockPauseMs != 0) {
        WaitMs(fpga->clockPauseMs);
    }
    if (fpga->settleMs != 0) {
        WaitMs(fpga->settleMs);
    }
    // The board record supplies the starting lane bits; InitParallel replaces them in the 720p and
    // skip modes and on boards outside group G.
    m_LaneBits = fpga->laneBits;
    ret = SetDataMode(kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    // These run before the tables because the mode choice in InitMipi and InitParallel reads
    // m_OutWidth, m_OutHeight and the ROI fields.
    SetRoi(param);
    ApplyRoi();
    // The writes go in order: standby set-up, black level, common registers, then the read-out
    // path. The first failing write stops the chain, and its status is returned.
    ret = WriteTable(kStandbyInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kBlackLevelInit);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kCommonInit);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = fpga->mipi ? InitMipi(param) : InitParallel(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetGain(0);
    }
    if (ret == CAMERA_STATUS_OK) {
        // The sensor starts at gain 0 and the minimum exposure of 2 lines.
        ret = SetExposureLines(2);
    }
    return ret;
}

// Pads each output dimension by 8 and rounds down to a multiple of 4; for example, 320 x 240
// becomes 328 x 248.
void CIMX290::CropModeSize(uint32_t* w, uint32_t* h)
{
    *w = (m_OutWidth + 8) & ~3u;
    *h = (m_OutHeight + 8) & ~3u;
}

int CIMX290::InitMipi(CameraInitParam* param)
{
    int ret = WriteTable(kMipiInit);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The line clock is four times the input; for example, 36705882 Hz gives 146823528.
    m_LineClock = 4 * m_InputClock;
    m_StartY = 0;
    m_StartX = 1;
    // Only an exact 1920 x 1080 output uses the full-HD window, and every other size is cropped.
    if (IsSize(m_OutWidth, m_OutHeight, 1920, 1080)) {
        ret = WriteTable(kMipiFullHd);
        m_Mode = Mode::Full;
        m_ModeHMax = 4400;
        m_ModeVMax = 1125;
    } else {
        m_Mode = Mode::Crop;
        uint32_t w, h;
        CropModeSize(&w, &h);
        // The crop timing grows with the padded size but has floors. For example, 320 x 240 pads
        // to 328 x 248, so HMAX is max(608 x 2, 2000) = 2000 and VMAX is max(303, 563) = 563.
        m_ModeHMax = std::max((w + 280) * 2, 2000u);
        m_ModeVMax = std::max(h + 55, 563u);
        // The window registers get at least 368 x 304, and the MIPI output gets 28 columns more
        // than the window width.
        const uint32_t regW = std::max(w, 368u);
        const uint32_t regH = std::max(h, 304u);
        ret = WriteSensorReg(kRegWinMode, 0x40);
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(CSensorRegTable().Add(kRegYOutSize, regH).Add(kRegXOutSize, regW + 28));
        }
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteWindow(m_RoiX, m_RoiY, static_cast<uint16_t>(regW), static_cast<uint16_t>(regH));
        }
    }
    // The mode timing becomes the current timing even when a write above failed; the failure is
    // returned just after.
    m_dHMax = m_ModeHMax;
    m_VMax = m_ModeVMax;
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(m_TenBit == 0 ? kMipiAdc12 : kMipiAdc10);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The MIPI path never bins, so it clears the binning bits.
    m_BinBits = 0;
    SetFrameSpeed(param->iFrameSpeed);  // its failure leaves the mode's timing; Initialize goes on
    WaitMs(10);
    // The FPGA image is the output width times the channel count, because the MIPI boards place
    // the channels side by side.
    return SetupImage(m_StartX, m_StartY, static_cast<uint16_t>(m_OutWidth * m_Channels),
                      static_cast<uint16_t>(m_OutHeight), static_cast<uint16_t>(m_RoiWidth),
                      static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                      static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
}

int CIMX290::InitParallel(CameraInitParam* param)
{
    // Initialize calls this only after its board lookup succeeded, so fpga is used without a null
    // check.
    const Imx290Board* fpga = FindBoard(m_FpgaType);
    const bool groupG = fpga->groupG;
    const bool adc12 = m_TenBit == 0;
    // The 720p and skip modes are open only to the plain IMX290C and IMX290M types, so the edition
    // types always take the full or crop path.
    const bool plainType = m_SensorType == SENSOR_IMX290C || m_SensorType == SENSOR_IMX290M;

    int ret = WriteTable(kParallelInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kParallelInck);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_LineClock = 4 * m_InputClock;
    WaitMs(50);

    if (plainType && IsSize(m_OutWidth, m_OutHeight, 1280, 720)) {
        m_Mode = Mode::P720;
        ret = WriteTable(k720pMode);
        if (ret == CAMERA_STATUS_OK) {
            if (groupG) {
                ret = adc12 ? WriteTable(k720pOutG12) : WriteTable(k720pOutG10);
            } else {
                ret = adc12 ? WriteTable(kOut12) : WriteTable(kOut10);
            }
        }
        m_LaneBits = groupG ? 4 : 12;
        // The start offsets are added to the ROI position; for example, an ROI at (0, 0) on a
        // group G board starts the image at x 13, y 13.
        m_StartY = static_cast<uint16_t>(m_RoiY + (groupG ? 13 : 14));
        m_StartX = static_cast<uint16_t>(m_RoiX + 13);
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(k720pAdc);
        }
        m_ModeHMax = 6600;
        m_ModeVMax = 750;
    } else if (plainType && IsSize(m_OutWidth, m_OutHeight, 640, 360) && m_Decimation == 2) {
        m_Mode = Mode::Skip;
        m_StartY = groupG ? 13 : 28;
        m_StartX = 13;
        m_ModeHMax = 4400;
        m_ModeVMax = 1125;
        ret = WriteTable(kSkipMode);
        if (ret == CAMERA_STATUS_OK) {
            if (groupG) {
                ret = adc12 ? WriteTable(kSkipOutG12) : WriteTable(kSkipOutG10);
            } else {
                ret = adc12 ? WriteTable(kOut12) : WriteTable(kOut10);
            }
        }
        // The skip mode's lane bits are 0 on group G boards, unlike the 4 of the 720p mode.
        m_LaneBits = groupG ? 0 : 12;
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(kAdc12Tail);
        }
    } else {
        if (IsSize(m_OutWidth, m_OutHeight, 1920, 1080)) {
            m_Mode = Mode::Full;
            ret = WriteSensorReg(kRegWinMode, 0x00);
            m_StartY = groupG ? 13 : 28;
            m_StartX = 13;
            m_ModeHMax = 4400;
            m_ModeVMax = 1125;
        } else {
            m_Mode = Mode::Crop;
            ret = WriteSensorReg(kRegWinMode, 0x40);
            m_StartY = groupG ? 13 : 12;
            m_StartX = groupG ? 3 : 1;
            uint32_t w, h;
            CropModeSize(&w, &h);
            m_ModeHMax = std::max((w + 280) * 2, 2000u);
            m_ModeVMax = std::max(h + 55, 563u);
            if (ret == CAMERA_STATUS_OK) {
                ret = WriteWindow(m_RoiX, m_RoiY, static_cast<uint16_t>(std::max(w, 368u)),
                                  static_cast<uint16_t>(std::max(h, 304u)));
            }
        }
        // Output bit depth.
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteSensorReg(kRegAdBit, adc12 ? 1 : 0);
        }
        if (ret == CAMERA_STATUS_OK) {
            // These are the same output-control bytes as the fixed tables: 0xF1 or 0xF0 on group G
            // boards and 0x01 or 0x00 elsewhere, with 0x305D cleared.
            const uint16_t outCtrl = groupG ? (adc12 ? 0xF1 : 0xF0) : (adc12 ? 0x01 : 0x00);
            ret = WriteTable(CSensorRegTable().Add(kRegOutCtrl, outCtrl).Add(kRegInckSel2, 0x00));
        }
        // Group G boards keep the board record's lane bits in the full and crop modes.
        if (!groupG) {
            m_LaneBits = 12;
        }
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(kAdc12Tail);
        }
    }
    m_dHMax = m_ModeHMax;
    m_VMax = m_ModeVMax;
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    ret = SetupImage(m_StartX, m_StartY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The binning bits are set only after SetupImage succeeds, and only decimation 2 sets
    // kDataModeBin2.
    m_BinBits = m_Decimation == 2 ? kDataModeBin2 : 0;
    return CAMERA_STATUS_OK;
}

int CIMX290::WriteWindow(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    CSensorRegTable t;
    // The four window fields sit between setting and clearing the hold register, so the sensor
    // takes position and size as one update.
    t.Add(kRegRegHold, 0x01)
        .Add(kRegWinPosH, x)
        .Add(kRegWinSizeH, w)
        .Add(kRegWinPosV, y)
        .Add(kRegWinSizeV, h)
        .Add(kRegRegHold, 0x00);
    return WriteTable(t);
}

int CIMX290::SetRoiOffset(int x, int y)
{
    // ApplyRoi derives the window position from the stored request. Only the crop mode moves the
    // sensor window, with the same 368 x 304 floors as at initialisation; the fixed modes return
    // OK after storing the offset.
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    if (m_Mode != Mode::Crop) {
        return CAMERA_STATUS_OK;
    }
    uint32_t w, h;
    CropModeSize(&w, &h);
    return WriteWindow(m_RoiX, m_RoiY, static_cast<uint16_t>(std::max(w, 368u)),
                       static_cast<uint16_t>(std::max(h, 304u)));
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

void CIMX290::RecomputeTiming()
{
    UpdateTiming();
    // Edition types raise the exposure-line limit so that it covers 2000 s; for example, 20 us
    // lines allow 100000000 lines.
    if (IsEdition() && m_LineTimeUs > 0.0) {
        mSensorCfg.uExposureLinesMax = SaturateToU32(kEditionMaxExposureUs / m_LineTimeUs);
    }
}

int CIMX290::WriteHMax()
{
    return WriteTable(CSensorRegTable().Add(kRegHmax, m_dHMax));
}

int CIMX290::SetFrameSpeed(int speed)
{
    const SpeedRule* rules = SpeedRulesFor(m_FpgaType, m_DepthBits, m_Channels);
    if (rules == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // A speed outside 0 to 2 is refused before any register changes.
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const SpeedRule& rule = rules[speed];
    // HMAX and VMAX are always derived from the mode's values and not the current ones, so
    // repeated speed changes do not build on each other.
    const SpeedTiming timing = ApplySpeedRule(rule, m_ModeHMax, m_ModeVMax);
    const uint32_t hmax = timing.hmax;
    const uint32_t vmax = timing.vmax;
    int ret;
    if (rule.table.count != 0) {
        ret = WriteTable(CSensorRegTable().Add(rule.table));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    m_FrameSpeed = speed;
    // SwitchClock later passes m_SpeedMode to NormalClock to return to the normal clock.
    m_SpeedMode = speed;
    // The frame-rate select bits change; the HCG bit stays with the gain.
    m_FrSel = static_cast<uint8_t>((m_FrSel & ~0x03u) | rule.frSel);
    ret = WriteSensorReg(kRegFrSel, m_FrSel);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The speed's frame length replaces any grown frame, so the long-exposure flag is cleared and
    // the next SetExposureLines works against the new m_VMax.
    m_LongExposure = 0;
    m_dHMax = hmax;
    m_VMax = vmax;
    ret = WriteTable(CSensorRegTable().Add(kRegVmax, vmax).Add(kRegHmax, hmax));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Recomputing from the new HMAX also refreshes the edition types' exposure-line limit.
    RecomputeTiming();
    return CAMERA_STATUS_OK;
}

int CIMX290::SetExposureLines(uint32_t lines)
{
    // Fewer than 2 lines are raised to 2, and anything above 0x3FFFE is held at 0x3FFFF (262143).
    uint32_t n = lines < 2 ? 2 : lines;
    DebugLog("explines:%d\n", static_cast<int>(n));
    if (n > kMaxShutterLines - 1) {
        n = kMaxShutterLines;
    }
    m_ExposureLines = n;
    // The line time is in ns and the result in us; for example, 100 lines of 20000 ns give 2000
    // us.
    m_ExposureUs = n * m_LineTimeNs / 1000.0;
    int ret;
    // An exposure shorter than the frame counts back from the frame end, so SHS1 = VMAX - lines;
    // for example, VMAX 1125 and 100 lines give 1025. A frame grown by an earlier long exposure is
    // restored first.
    if (n < m_VMax) {
        if (m_LongExposure) {
            ret = WriteTable(CSensorRegTable().Add(kRegVmaxRestore, m_VMax));
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
            m_LongExposure = 0;
        }
        return WriteTable(CSensorRegTable().Add(kRegShs1, m_VMax - n));
    }
    // At least a frame: the frame grows to the exposure, shutter at 0.
    ret = WriteTable(CSensorRegTable().Add(kRegVmax, n).Add(kRegShs1Zero, 0));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The flag tells the next shorter exposure to restore VMAX before it writes the shutter.
    m_LongExposure = 1;
    return CAMERA_STATUS_OK;
}

int CIMX290::SetExposure(double us)
{
    // Plain types convert microseconds to lines at the current line time; edition types go through
    // the clock and line-stretch path.
    if (IsEdition()) {
        return SetExposureEdition(us);
    }
    uint32_t lines = 0;
    int ret = ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetExposureLines(lines);
}

int CIMX290::SwitchClock(bool slow)
{
    // Slow means the board's slow set, and normal means the set NormalClock picks for m_SpeedMode.
    // Boards without a slow set keep their clock, yet the flag, line clock and timing are updated
    // either way. For example, type 102 going slow runs at 2000000 Hz, so the line clock becomes
    // 8000000.
    const SensorClockSet* slowSet = SlowClock(m_FpgaType);
    if (slowSet != nullptr) {
        const ClockChoice normal = NormalClock(m_FpgaType, m_SpeedMode, m_DepthBits, m_Channels);
        const SensorClockSet* set = slow ? slowSet : normal.set;
        if (set != nullptr) {
            int ret = SetSensorClock(*set);
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
            m_InputClock = set->inputHz;
        }
    }
    m_SlowClock = slow ? 1 : 0;
    m_LineClock = 4 * m_InputClock;
    RecomputeTiming();
    return CAMERA_STATUS_OK;
}

// The edition reaches 2000 s: above 100 s on a slow input clock, and beyond
// the 18-bit frame length by stretching the line.
int CIMX290::SetExposureEdition(double us)
{
    // The line time must be known first; before the timing is set, the call is refused.
    if (!(m_LineTimeNs > 0.0)) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // For example, 150 s (1.5e8 us) wants the slow clock and 50 s does not. The clock changes only
    // when this differs from the current state, and the lines are then converted at the new line
    // time.
    const bool wantSlow = us > kSlowClockAboveUs;
    bool switched = false;
    if (wantSlow != (m_SlowClock != 0)) {
        int ret = SwitchClock(wantSlow);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        switched = true;
    }
    uint32_t lines = 0;
    int ret = ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // On the same clock with an unchanged line count there is nothing to write.
    if (!switched && lines == m_ExposureLines) {
        return CAMERA_STATUS_OK;
    }

    // The sensor goes into standby around the change only when the previous exposure was above 5
    // s. m_LastExposureUs changes only after a successful write.
    const bool restart = m_LastExposureUs > kStandbyAboveUs;
    if (restart) {
        ret = EnterStandby();
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    // The lambda saves the unstretched HMAX once. It then sets HMAX so that 262143 lines cover the
    // exposure: floor(us x 1000 / 262143 / ns per clock), capped at 0xFFFF, and it converts the
    // lines again at the longer line time. For example, 1000 s at 250 ns per clock gives 15258.
    auto stretch = [&]() -> int {
        if (m_SavedHMax == 0) {
            m_SavedHMax = m_dHMax;
        }
        const double clocks = std::floor((us * 1000.0 / kStretchLines) / m_NsPerClock);
        const uint32_t hmax = std::min<uint32_t>(SaturateToU32(clocks), 0xFFFF);
        DebugLog("m_dHMax:%x\n", hmax);
        int r = WriteTable(CSensorRegTable().Add(kRegHmax, hmax));
        if (r != CAMERA_STATUS_OK) {
            return r;
        }
        m_dHMax = hmax;
        RecomputeTiming();
        return ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
    };
    // At 262143 lines or more the line is stretched. Otherwise a stretch already in place is
    // undone with the saved HMAX, the lines are converted again, and the line is stretched anew
    // only if the count then exceeds 262143.
    if (lines >= kStretchLines) {
        ret = stretch();
    } else if (m_SavedHMax != 0) {
        ret = WriteTable(CSensorRegTable().Add(kRegHmax, m_SavedHMax));
        if (ret == CAMERA_STATUS_OK) {
            m_dHMax = m_SavedHMax;
            m_SavedHMax = 0;
            RecomputeTiming();
            ret = ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
        }
        if (ret == CAMERA_STATUS_OK && lines > kStretchLines) {
            ret = stretch();
        }
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetExposureLines(lines);
        m_LastExposureUs = SaturateToU32(us);
    }
    if (restart) {
        StartSensor();  // the output runs again even when the exposure failed
    }
    return ret;
}

// Gain in milli-dB: 0.3 dB steps, with high conversion gain (+6 dB) above
// 8 dB. Integer arithmetic: code = milli-dB / 300.
int CIMX290::SetGain(uint32_t gain)
{
    // The gain is clamped to 72000 milli-dB. For example, 7500 gives code 25 with HCG off, while
    // 12000 gives (12000 - 6000) / 300 = 20 with HCG supplying the other 6 dB.
    const uint32_t g = std::min<uint32_t>(gain, 72000);
    uint32_t code;
    uint8_t frSel;
    if (g <= 8000) {
        code = g / 300;
        frSel = static_cast<uint8_t>(m_FrSel & ~kFrSelHcg);
    } else {
        code = (g - 6000) / 300;
        frSel = static_cast<uint8_t>(m_FrSel | kFrSelHcg);
    }
    // The gain code is written first and FRSEL second; m_FrSel and m_Gain change only when both
    // writes succeed.
    int ret = WriteSensorReg(kRegGain, static_cast<uint16_t>(code));
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegFrSel, frSel);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_FrSel = frSel;
    m_Gain = g;
    return CAMERA_STATUS_OK;
}

int CIMX290::SetBlackLevel(int level)
{
    // Only the low 8 bits are kept (for example, -1 stores 255); the value is stored on every type
    // but written to the sensor only on edition types.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    if (!IsEdition()) {
        return CAMERA_STATUS_OK;
    }
    return WriteSensorReg(kRegBlkLevel, static_cast<uint16_t>(m_BlackLevel));
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

int CIMX290::StartSensor()
{
    // The sensor leaves standby first. The FPGA data mode starts only on a listed board, and an
    // unlisted board returns the standby result.
    const int ret = WriteStandby(false);
    if (ret != CAMERA_STATUS_OK || !IsSupportedFpga()) {
        return ret;
    }
    return SetDataMode(kDataModeStart);
}

int CIMX290::EnterStandby()
{
    // Unlisted boards skip the base standby and report OK.
    return IsSupportedFpga() ? CSonySensor::EnterStandby() : CAMERA_STATUS_OK;
}

int CIMX290::StopSensor()
{
    // Standby and the capture disable both run whatever their results are, and the call always
    // reports OK.
    EnterStandby();
    SetFpgaCaptureEnable(0);
    return CAMERA_STATUS_OK;
}

int CIMX290::SetTriggerMode(int mode)
{
    // Unlisted boards accept any trigger mode and do nothing.
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    return ApplyFpgaTriggerMode(mode, 10, 0xFFFF);
}

int CIMX290::SoftTrigger()
{
    // Unlike SetTriggerMode, this reports CAMERA_STATUS_UNSUPPORTED on an unlisted board.
    return IsSupportedFpga() ? SoftTriggerInStandby() : CAMERA_STATUS_UNSUPPORTED;
}
