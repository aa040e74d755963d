/*
 * Supplies the IMX464's constants and register writes to the shared IMX585-family driver. The
 * family's Initialize calls WriteModeTables, which sends the setup tables in a fixed order, stops
 * at the first failed write, and leaves m_ModeHMax and m_ModeVMax for the family to copy into the
 * line and frame lengths. WriteWindow rounds a requested window onto the sensor's column and line
 * grids and writes it as one held group. SetRoiOffset reads the held size back and rewrites only
 * the start. StartColumn and StartLine turn pixel offsets into start register values.
 */
#include "IMX464.h"

#include <algorithm>

namespace {

constexpr uint16_t kRegHcg = 0x3019;

// Brace-initialised in the declaration order of Imx585FamilyModel, so a field added or moved there
// shifts every value after it. The family reads from it the accepted types, the limits given to
// MakeSensorCfg, the register fields and the capability values.
const Imx585FamilyModel kModel = {
    {SENSOR_IMX464C, SENSOR_IMX464C_VOQ},
    SENSOR_IMX464C_VOQ,
    34,
    // AE target, gain (milli-dB), exposure lines, width, height, decimation,
    // sum-binning and bin-mode masks.
    {60, 160, 0, 65000, 2, 12304, 32, 2712, 32, 1538, 7, 7, 0},
    3,
    RegField(0x3058, 17, true),
    RegField(0x30E8, 11),
    kRegHcg,
    8300,  // on above 8.3 dB
    8300,
    RegField(0x3302, 16),
    34,            // "2712X1538"
    0x400000000,
    199,
    234,
};

constexpr RegVal kStandbyWait[] = {{0x3000, 0x01}, {kRegWaitMs, 10}};
// IsValidTable runs inside static_assert, so a bad table stops the build. The row counts on the
// longer tables catch a row lost or doubled in an edit.
static_assert(IsValidTable(kStandbyWait), "table");

constexpr RegVal kSetup[] = {
    {0x30BE, 0x5E}, {0x30BF, 0x06}, {0x3202, 0x02}, {0x3288, 0x22}, {0x328A, 0x02}, {0x328C, 0xA2},
    {0x328E, 0x22}, {0x3415, 0x27}, {0x3418, 0x27}, {0x3428, 0xFE}, {0x3429, 0x06}, {0x349E, 0x6A},
    {0x349F, 0x00}, {0x34A2, 0x9A}, {0x34A4, 0x8A}, {0x34A6, 0x8E}, {0x34AA, 0xD8}, {0x35BC, 0x00},
    {0x35BE, 0xFF}, {0x35CC, 0x1B}, {0x35CD, 0x00}, {0x35CE, 0x2A}, {0x35CF, 0x00}, {0x35DC, 0x07},
    {0x35DE, 0x1A}, {0x35DF, 0x00}, {0x35E4, 0x2B}, {0x35E5, 0x00}, {0x35E6, 0x07}, {0x35E7, 0x01},
    {0x3648, 0x01}, {0x3678, 0x01}, {0x367C, 0x69}, {0x367D, 0x00}, {0x367E, 0x69}, {0x367F, 0x00},
    {0x3680, 0x69}, {0x3681, 0x00}, {0x3682, 0x69}, {0x3683, 0x00}, {0x3718, 0x1C}, {0x371D, 0x05},
    {0x375D, 0x11}, {0x375E, 0x43}, {0x375F, 0x76}, {0x3760, 0x07}, {0x3768, 0x1B}, {0x3769, 0x1B},
    {0x376A, 0x1A}, {0x376B, 0x19}, {0x376C, 0x17}, {0x376D, 0x0F}, {0x376E, 0x0B}, {0x376F, 0x0B},
    {0x3770, 0x0B}, {0x3776, 0x89}, {0x3777, 0x00}, {0x3778, 0xCA}, {0x3779, 0x00}, {0x377A, 0x45},
    {0x377B, 0x01}, {0x377C, 0x56}, {0x377D, 0x02}, {0x377E, 0xFE}, {0x377F, 0x03}, {0x3780, 0xFE},
    {0x3781, 0x05}, {0x3782, 0xFE}, {0x3783, 0x06}, {0x3784, 0x7F}, {0x3785, 0x07}, {0x3788, 0x1F},
    {0x378A, 0xCA}, {0x378B, 0x00}, {0x378C, 0x45}, {0x378D, 0x01}, {0x378E, 0x56}, {0x378F, 0x02},
    {0x3790, 0xFE}, {0x3791, 0x03}, {0x3792, 0xFE}, {0x3793, 0x05}, {0x3794, 0xFE}, {0x3795, 0x06},
    {0x3796, 0x7F}, {0x3797, 0x07}, {0x3798, 0xBF}, {0x3799, 0x07}, {0x37B0, 0x37}, {0x3280, 0x00},
    {0x3A00, 0x11},
};
static_assert(IsValidTable(kSetup) && sizeof(kSetup) / sizeof(RegVal) == 91, "table");

constexpr RegVal kTiming[] = {{0x300C, 0x5B}, {0x300D, 0x40}, {0x314C, 0x80}, {0x314D, 0x00},
                              {0x315A, 0x02}, {0x3168, 0x68}, {0x316A, 0x7E}, {0x319E, 0x01}};
constexpr RegVal kGainInit[] = {{0x304E, 0x00}, {0x304F, 0x00}};
static_assert(IsValidTable(kTiming) && IsValidTable(kGainInit), "table");

constexpr RegVal kSetupTail[] = {
    {0x3078, 0x01}, {0x3079, 0x00}, {0x307A, 0x00}, {0x307B, 0x00}, {0x3080, 0x01}, {0x3081, 0x00},
    {0x3082, 0x00}, {0x3083, 0x00}, {0x30A4, 0x00}, {0x30A5, 0x00}, {0x30A6, 0x00}, {0x30A7, 0x00},
    {0x30AD, 0x02}, {0x30B6, 0x00}, {0x30B7, 0x00}, {0x30D8, 0x44}, {0x30D9, 0x06}, {0x3110, 0x02},
    {0x3111, 0x00}, {0x3114, 0x02}, {0x3115, 0x00},
};
static_assert(IsValidTable(kSetupTail) && sizeof(kSetupTail) / sizeof(RegVal) == 21, "table");

constexpr RegVal kLaneTiming[] = {
    {0x3A01, 0x03}, {0x3A18, 0x8F}, {0x3A19, 0x00}, {0x3A1A, 0x4F}, {0x3A1B, 0x00}, {0x3A1C, 0x47},
    {0x3A1D, 0x00}, {0x3A1E, 0x37}, {0x3A1F, 0x01}, {0x3A20, 0x4F}, {0x3A21, 0x00}, {0x3A22, 0x87},
    {0x3A23, 0x00}, {0x3A24, 0x4F}, {0x3A25, 0x00}, {0x3A26, 0x7F}, {0x3A27, 0x00}, {0x3A28, 0x3F},
    {0x3A29, 0x00},
};
static_assert(IsValidTable(kLaneTiming) && sizeof(kLaneTiming) / sizeof(RegVal) == 19, "table");

constexpr RegVal kBlackInit[] = {{0x3302, 0x00}, {0x3303, 0x00}};
constexpr RegVal kAdc12[] = {{0x3050, 0x01}, {0x319D, 0x01}};
constexpr RegVal kAdc10[] = {{0x3050, 0x00}, {0x319D, 0x00}};
constexpr RegVal kOutput[] = {{0x31A0, 0x2A}, {0x31A1, 0x0F}};
static_assert(IsValidTable(kBlackInit) && IsValidTable(kAdc12) && IsValidTable(kAdc10) && IsValidTable(kOutput),
              "table");

constexpr uint32_t kLastColumn = 2748;  // start + width must stay below it
constexpr uint32_t kMaxFrameEnd = 1604;

// Horizontal start on the 12-column grid, 36 columns in.
uint32_t StartColumn(uint32_t x, uint32_t width)
{
    // Rounds x down to a multiple of 12 and adds 36. If the window would then end at column 2749
    // or beyond, the start is pulled back to 2748 - width. This is done in int64_t because that
    // difference can fall below 36. Example: x 100 with width 312 gives 132, and 132 + 312 stays
    // under the limit.
    int64_t o = static_cast<int64_t>(x / 12 * 12 + 36);
    if (o + width >= kLastColumn + 1) {
        o = static_cast<int64_t>(kLastColumn) - width;
    }
    // floor((o - 36) / 12) on the grid, below the first column too.
    int64_t cells = o - 36;
    // Integer division truncates towards zero, so negatives are rounded down by hand. Example:
    // width 2736 at x 0 clamps o to 12, so cells is -24, giving -((24 + 11) / 12) = -2, and the
    // result is 12.
    cells = cells >= 0 ? cells / 12 : -((-cells + 11) / 12);
    return static_cast<uint32_t>(cells * 12 + 36);
}

uint32_t StartLine(uint32_t y)
{
    // Example: y 51 gives 108, and y 52 gives 112, the first line the window writers treat as low.
    return y / 4 * 4 + 60;
}

}  // namespace

CIMX464::CIMX464(SensorTypeE type, imginf* dev) : CIMX585Family(type, dev, kModel) {}

// m_OutHeight must already hold the output height; the family's Initialize runs ApplyRoi before
// calling this.
int CIMX464::WriteModeTables()
{
    int ret = WriteTable(kStandbyWait);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kTiming);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegHcg, 0x00);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kGainInit);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kSetupTail);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kBlackInit);
    }
    if (ret == CAMERA_STATUS_OK) {
        // m_TenBit is 0 only when Initialize saw a 16-bit depth, which selects kAdc12.
        ret = m_TenBit == 0 ? WriteTable(kAdc12) : WriteTable(kAdc10);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Initialize copies these into m_dHMax and m_VMax, and SetFrameSpeed scales from them. For
    // 1538 output rows the frame is 1594 lines.
    m_ModeHMax = m_TenBit == 0 ? 324 : 162;
    m_ModeVMax = m_OutHeight + 56;
    ret = WriteTable(kOutput);
    return ret != CAMERA_STATUS_OK ? ret : WriteTable(kLaneTiming);
}

int CIMX464::WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Width is w + 2 rounded up to a multiple of 24, at least 312: w 1000 gives 1008. Height is
    // clamped to 372..1538 and rounded up to even: h 1001 gives 1002.
    const uint32_t width = w + 2 <= 311 ? 312 : (w + 2 + 23) / 24 * 24;
    const uint32_t height = h < 372 ? 372 : h > 1538 ? 1538 : (h + 1) & ~1u;
    const uint32_t line = StartLine(y);
    const bool low = line > 108;
    CSensorRegTable t;
    t.Add(kRegRegHold, 0x01)
        .Add(0x3018, 0x04)
        .Add(RegField(0x302C, 12), StartColumn(x, width))
        .Add(RegField(0x302E, 12), width)
        .Add(RegField(0x3074, 13), line)
        .Add(RegField(0x3076, 16), height)
        .Add(RegField(0x3056, 16), height)
        .Add(0x30C6, low ? 18 : 0)
        .Add(0x30C7, 0x00)
        .Add(0x30CE, low ? 100 : 0)
        .Add(0x30CF, 0x00)
        .Add(RegField(0x30D8, 16), std::min(height + line + 6, kMaxFrameEnd))
        .Add(kRegRegHold, 0x00);
    return WriteTable(t);
}

// The size comes from the sensor rather than from m_OutWidth, so the start is clamped against the
// width last written. The size fields themselves are left as they are.
int CIMX464::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    uint16_t widthLow = 0, widthHigh = 0, heightLow = 0, heightHigh = 0;
    int ret = ReadSensorReg(0x302E, &widthLow);
    if (ret == CAMERA_STATUS_OK) {
        ret = ReadSensorReg(0x302F, &widthHigh);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = ReadSensorReg(0x3076, &heightLow);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = ReadSensorReg(0x3077, &heightHigh);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The width field is 12 bits, so only the low nibble of 0x302F counts: 0xF0 and 0x03 give
    // 1008.
    const uint32_t width = (widthLow & 0xFFu) | (widthHigh & 0x0Fu) << 8;
    const uint32_t height = (heightLow & 0xFFu) | (heightHigh & 0xFFu) << 8;
    const uint32_t line = StartLine(m_RoiY);
    const bool low = line > 108;
    CSensorRegTable t;
    t.Add(kRegRegHold, 0x01)
        .Add(0x3018, 0x04)
        .Add(RegField(0x302C, 12), StartColumn(m_RoiX, width))
        .Add(RegField(0x3074, 13), line)
        .Add(0x30C6, low ? 18 : 0)
        .Add(0x30C7, 0x00)
        .Add(0x30CE, low ? 100 : 0)
        .Add(0x30CF, 0x00)
        .Add(RegField(0x30D8, 16), std::min(height + line, kMaxFrameEnd))
        .Add(kRegRegHold, 0x00);
    return WriteTable(t);
}
