/*
 * The IMX226 as a colour and mono model of the IMX183 family with a single 4000 x 3000 preset. Its
 * hooks pick the read-out mode and input clock from the sample depth and board alone, and
 * WriteSensorSetup writes the frame, shutter and gain, common and mode tables before the standby
 * release. SetExposureLines keeps exposures that fit the frame in the sensor's shutter; longer
 * ones grow the FPGA's frame instead, shortened by a frame-count stage, and m_LongExposure records
 * this so a later short exposure gives the FPGA back its VMAX.
 */
#include "IMX226.h"

#include <algorithm>

#include "DebugLog.h"

namespace {

// ---------------------------------------------------------------------------
// Registers and tables

constexpr uint16_t kRegModeHead = 0x0004;
constexpr uint16_t kRegReadMode = 0x0005;  // 0x07: 12-bit read-out, 0x01: 8-bit
constexpr uint16_t kReadMode12 = 0x07;
constexpr uint16_t kReadMode8 = 0x01;

constexpr RegVal kFrameInit[] = {{0x000D, 0x00}, {0x000E, 0x00}, {0x000F, 0x00}, {0x0010, 0x00}};
static_assert(IsValidTable(kFrameInit), "table");

constexpr RegVal kCommon[] = {
    {0x004D, 0x10}, {0x0054, 0x04}, {0x0057, 0x24}, {0x0210, 0x0A}, {0x0211, 0x00}, {0x0212, 0x31},
    {0x0213, 0x01}, {0x021C, 0x64}, {0x021D, 0x00}, {0x021E, 0xEF}, {0x021F, 0x00}, {0x0222, 0x30},
    {0x0223, 0x01}, {0x0313, 0x10}, {0x0366, 0x01}, {0x0371, 0x01}, {0x0528, 0x0F}, {0x0529, 0x0F},
    {0x052C, 0x1F}, {0x052D, 0x01}, {0x052E, 0x04}, {0x0534, 0x10}, {0x057A, 0x0B}, {0x057B, 0x00},
    {0x057D, 0x0A}, {0x057E, 0x00}, {0x0582, 0x07}, {0x0617, 0x10}, {0x0650, 0x00}, {0x065C, 0x07},
    {0x0700, 0x19}, {0x0701, 0x19},
};
static_assert(IsValidTable(kCommon) && sizeof(kCommon) / sizeof(RegVal) == 32, "table");

// The mode table after its first two pairs (0x0004 and the read-out mode).
constexpr RegVal kModeTail[] = {
    {0x0006, 0x00}, {0x0007, 0x00}, {0x001A, 0x00}, {0x0026, 0x74}, {0x0027, 0x74}, {0x0028, 0x74},
    {0x007E, 0x20}, {0x007F, 0x01}, {0x0080, 0x00}, {0x0081, 0x00}, {0x0082, 0x00}, {0x0083, 0x00},
    {0x0084, 0x00}, {0x0085, 0x00}, {0x0086, 0x00}, {0x0087, 0x00}, {0x0095, 0x00}, {0x0096, 0x00},
    {0x0097, 0x00}, {0x0098, 0x00}, {0x0099, 0x00}, {0x009A, 0x00}, {0x009B, 0x00}, {0x009C, 0x00},
    {0x00B6, 0x47}, {0x00B7, 0x00}, {0x00B8, 0x00}, {0x00B9, 0x00}, {0x00BA, 0x00}, {0x00BB, 0x00},
    {0x00BC, 0x00}, {0x00BD, 0x00}, {0x00BE, 0x00}, {0x00BF, 0x00}, {0x00C0, 0x00}, {0x00C1, 0x00},
    {0x00C2, 0x00}, {0x00C3, 0x00}, {0x00C4, 0x00}, {0x00C5, 0x00}, {0x00C6, 0x00}, {0x00C7, 0x00},
    {0x00C8, 0x00}, {0x00C9, 0x00}, {0x00CA, 0x00}, {0x00CB, 0x00}, {0x00CC, 0x00}, {0x00CE, 0x0E},
};
static_assert(IsValidTable(kModeTail) && sizeof(kModeTail) / sizeof(RegVal) == 48, "table");

// The mode row's HMAX and VMAX, given to WriteMode.
constexpr uint32_t kModeHMax = 780;
constexpr uint32_t kModeVMax = 3080;

// Picture start in the sensor's output, from the even window start.
constexpr uint16_t kPictureOffsetX = 133;
constexpr uint16_t kPictureOffsetY = 58;

// The FPGA's frame holds 14 bits; longer exposures read out at 1/2 or 1/4.
constexpr uint32_t kMaxFrameLines = 16383;
// 4 x 16383 is 65532, less the 8-line margin.
constexpr uint32_t kLongestExposure = 65524;  // 4 x 16383 less the margin
constexpr uint32_t kShutterMargin = 8;
// Sync width passed with each SetFpgaSyncTiming call.
constexpr uint8_t kSyncWidth = 18;

// ---------------------------------------------------------------------------
// Clocks

constexpr SensorClockSet kClockUsb8 = {{24, 1, 1, 1, 8, 9, 13, 6}, 69333333};
// 12-bit halves the 8-bit clock on each board: 69.33 to 34.67 MHz on type 100, 24 to 12 MHz
// elsewhere.
constexpr SensorClockSet kClockUsb12 = {{24, 1, 1, 1, 10, 18, 13, 6}, 34666666};
constexpr SensorClockSet kClockGige8 = {{18, 1, 2, 2, 27, 12, 5, 27}, 24000000};
constexpr SensorClockSet kClockGige12 = {{18, 1, 2, 2, 54, 12, 5, 27}, 12000000};

constexpr Imx183FamilyModel MakeModel()
{
    // Keeps the design's next-frame limit of 7 and its VMAX speed scaling.
    Imx183FamilyModel m = Imx183Design();
    m.colourType = SENSOR_IMX226C;
    m.monoType = SENSOR_IMX226M;
    m.reservedValue = 24;
    m.limits.exposureLinesMax = 24000;
    m.limits.widthMax = 4000;
    m.limits.heightMax = 3000;
    m.defaultResolution = 24;  // "4000X3000"
    m.resolutionMask = uint64_t{1} << 24;
    m.wbR = 261;
    m.wbB = 225;
    return m;
}

// Static storage, as the family keeps only a reference to its model.
constexpr Imx183FamilyModel kModel = MakeModel();

}  // namespace

CIMX226::CIMX226(SensorTypeE type, imginf* dev) : CIMX183Family(type, dev, kModel) {}

void CIMX226::ApplyRoi()
{
    CIMX183Family::ApplyRoi();
    // The base's window comes first, then the picture start is the ROI offset plus the fixed
    // offsets.
    m_StartX = static_cast<uint16_t>(m_RoiX + kPictureOffsetX);
    m_StartY = static_cast<uint16_t>(m_RoiY + kPictureOffsetY);
}

uint16_t CIMX226::ModeBits() const
{
    // 12-bit gives 0, and WriteSensorSetup writes read mode 0x07 when m_ModeBits is 0.
    return Is12Bit() ? 0 : 1;
}

// The frame speed plays no part; type 100 takes the USB clocks, every other board the GigE ones.
const SensorClockSet* CIMX226::InputClock(int) const
{
    if (m_FpgaType == 100) {
        return Is12Bit() ? &kClockUsb12 : &kClockUsb8;
    }
    return Is12Bit() ? &kClockGige12 : &kClockGige8;
}

int CIMX226::WriteSensorSetup()
{
    int ret = WriteTable(kFrameInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteShutterAndGainInit();
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kCommon);
    }
    if (ret == CAMERA_STATUS_OK) {
        CSensorRegTable mode;
        // Head, read mode by depth, then the 48 fixed pairs: 50 writes in all.
        mode.Add(kRegModeHead, 0x00).Add(kRegReadMode, m_ModeBits == 0 ? kReadMode12 : kReadMode8).Add(kModeTail);
        ret = WriteMode(mode, kModeHMax, kModeVMax);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegBlkLevel, 0x00);
    }
    // Drive-mode value 0x11; the IMX206 passes 0x01.
    return ret == CAMERA_STATUS_OK ? ReleaseStandby(0x11) : ret;
}

int CIMX226::SetExposureLines(uint32_t lines)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // At least 4 lines; the members hold the clamped count.
    const uint32_t n = std::max(lines, 4u);
    SetExposureMembers(n);
    // Widened to 64 bits so a count near the top of uint32 cannot wrap.
    const uint64_t frame = uint64_t{n} + kShutterMargin;
    int ret;
    if (frame <= m_VMax) {
        // Inside the frame the shutter is VMAX less the lines: VMAX 3080 and 1000 lines give 2080.
        // Nothing more is written unless a long exposure was active.
        ret = WriteTable(CSensorRegTable().Add(kRegShr, m_VMax - n));
        if (ret != CAMERA_STATUS_OK || !m_LongExposure) {
            return ret;
        }
        ret = SetFpgaSyncTiming(m_VMax, m_dHMax, kSyncWidth);  // the FPGA's frame back
        if (ret == CAMERA_STATUS_OK) {
            // Cleared only after the FPGA accepts its frame back.
            m_LongExposure = 0;
        }
        return ret;
    }
    // Longer than the frame: the FPGA's frame grows to the exposure, read
    // out at half or a quarter of the line rate once it passes 14 bits.
    uint64_t lengthLines = frame;
    // Worked: 20000 lines give 20008, halved to 10004 at stage 2; 50000 give 50008, quartered to
    // 12502 at stage 3; 70000 quartered is 17502, still too long, so the exposure is pinned at
    // 65524 and the frame at 16383. A frame between VMAX and 16383 keeps stage 0.
    uint16_t stage = 0;
    if (lengthLines > kMaxFrameLines) {
        lengthLines = frame / 2;
        stage = 2;
    }
    if (lengthLines > kMaxFrameLines) {
        lengthLines = frame / 4;
        stage = 3;
    }
    if (lengthLines > kMaxFrameLines) {
        SetExposureMembers(kLongestExposure);
        lengthLines = kMaxFrameLines;
    }
    ret = SetFpgaSyncTiming(static_cast<uint32_t>(lengthLines), m_dHMax, kSyncWidth);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The shutter sits at the margin and the stage goes to the frame-count register.
    ret = WriteTable(CSensorRegTable().Add(kRegShr, kShutterMargin).Add(kRegSvr, stage));
    if (ret == CAMERA_STATUS_OK) {
        m_LongExposure = 1;
    }
    return ret;
}

int CIMX226::SetBlackLevel(int level)
{
    // Low byte only, so the level runs 0 to 255.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return WriteSensorReg(kRegBlkLevel, static_cast<uint16_t>(m_BlackLevel));
}
