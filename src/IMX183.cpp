/*
 * Supplies the IMX183-specific pieces that CIMX183Family calls. A compile-time model holds the
 * sensor types, size limits, resolution presets and white balance. ModeBits and InputClock choose
 * by preset and FPGA type. WriteSensorSetup is the register sequence that the family's Initialize
 * runs after the clock and FPGA setup. It also sets the mode's HMAX, VMAX and start offsets, which
 * SetFrameSpeed and SetupImage use afterwards.
 */
#include "IMX183.h"

namespace {

constexpr int32_t kPresetFull = 22;    // "5472X3648"
constexpr int32_t kPresetBinned = 27;  // "2736X1824(2 binning)"

// ---------------------------------------------------------------------------
// Tables

constexpr RegVal kFrameInit[] = {{0x000D, 0x00}, {0x000E, 0x00}, {0x000F, 0x00}, {0x0010, 0x00}, {0x0008, 0x00}};
static_assert(IsValidTable(kFrameInit), "table");

constexpr RegVal kCommon[] = {
    {0x0058, 0x37}, {0x005A, 0x2B}, {0x0312, 0x11}, {0x0355, 0x00}, {0x0381, 0x00}, {0x052E, 0x02},
    {0x0530, 0x0B}, {0x0531, 0x0B}, {0x0532, 0x0B}, {0x0533, 0x0B}, {0x0534, 0x0B}, {0x0535, 0x0B},
    {0x053F, 0x1D}, {0x0541, 0x1D}, {0x0545, 0x00}, {0x0549, 0x02}, {0x054B, 0x00}, {0x0555, 0x02},
    {0x0563, 0x05}, {0x05A4, 0x00}, {0x05A5, 0x07}, {0x05AA, 0x00}, {0x05D1, 0x16}, {0x05D2, 0x15},
    {0x05D3, 0x14}, {0x065C, 0x01}, {0x065E, 0x01},
};
// The entry count is pinned at 27 so that a changed table fails to compile.
static_assert(IsValidTable(kCommon) && sizeof(kCommon) / sizeof(RegVal) == 27, "table");

// Chosen in WriteSensorSetup by preset, each with its own HMAX and VMAX.
constexpr RegVal kModeFull[] = {{0x0004, 0x00}, {0x0005, 0x03}, {0x0006, 0x10},
                                {0x0007, 0x00}, {0x0008, 0x00}, {0x001A, 0x00}};
constexpr RegVal kModeBinned[] = {{0x0004, 0x19}, {0x0005, 0x11}, {0x0006, 0x50},
                                  {0x0007, 0x00}, {0x0008, 0x00}, {0x001A, 0x00}};
constexpr RegVal kModeWindow[] = {{0x0004, 0x54}, {0x0005, 0x41}, {0x0006, 0x00},
                                  {0x0007, 0x00}, {0x0008, 0x00}, {0x001A, 0x00}};
static_assert(IsValidTable(kModeFull) && IsValidTable(kModeBinned) && IsValidTable(kModeWindow), "table");

// Vertical crop off.
constexpr RegVal kCropOff[] = {{0x006F, 0x00}, {0x0070, 0x00}, {0x0071, 0x00}, {0x0072, 0x00}};
static_assert(IsValidTable(kCropOff), "table");

// ---------------------------------------------------------------------------
// Clocks

constexpr SensorClockSet kClockFull12 = {{50, 1, 2, 2, 13, 36, 13, 10}, 36111111};
constexpr SensorClockSet kClockFull8 = {{50, 1, 2, 2, 13, 18, 13, 10}, 72222222};
constexpr SensorClockSet kClockOther12 = {{50, 1, 2, 2, 13, 44, 13, 10}, 29545454};
constexpr SensorClockSet kClockOther8 = {{50, 1, 2, 2, 13, 22, 13, 10}, 59090909};
// Used on any FPGA type other than 100, whatever the preset or bit depth.
constexpr SensorClockSet kClockGige = {{18, 1, 1, 1, 30, 12, 4, 27}, 21600000};

// Starts from Imx183Design and overrides only what differs. Mask bits 22 and 27 are kPresetFull
// and kPresetBinned. doubleVmax12OnGige makes the family's SetFrameSpeed double VMAX for 12-bit
// readout on FPGA types 201 and 203.
constexpr Imx183FamilyModel MakeModel()
{
    Imx183FamilyModel m = Imx183Design();
    m.colourType = SENSOR_IMX183C;
    m.monoType = SENSOR_IMX183M;
    m.reservedValue = 22;
    m.limits.exposureLinesMax = 29184;
    m.limits.widthMax = 5472;
    m.limits.heightMax = 3648;
    m.doubleVmax12OnGige = true;
    m.defaultResolution = kPresetFull;
    m.resolutionMask = (uint64_t{1} << 22) | (uint64_t{1} << 26) | (uint64_t{1} << 27);
    m.wbR = 273;
    m.wbB = 222;
    return m;
}

constexpr Imx183FamilyModel kModel = MakeModel();

}  // namespace

CIMX183::CIMX183(SensorTypeE type, imginf* dev) : CIMX183Family(type, dev, kModel) {}

// Initialize stores this in m_ModeBits: 0 for the full and binned presets, 1 for the windowed one.
uint16_t CIMX183::ModeBits() const
{
    return (m_PresetId == kPresetFull || m_PresetId == kPresetBinned) ? 0 : 1;
}

// The speed is ignored. On FPGA 100 only the full preset has its own clocks, and every other
// preset shares the 'other' pair.
const SensorClockSet* CIMX183::InputClock(int) const
{
    if (m_FpgaType != 100) {
        return &kClockGige;
    }
    if (m_PresetId == kPresetFull) {
        return Is12Bit() ? &kClockFull12 : &kClockFull8;
    }
    return Is12Bit() ? &kClockOther12 : &kClockOther8;
}

// Must run after Initialize has set m_PresetId through SetRoi. WriteMode records the mode's VMAX,
// which SetFrameSpeed later scales, and each branch sets the start offsets that SetupImage
// receives.
int CIMX183::WriteSensorSetup()
{
    int ret = WriteTable(kFrameInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteShutterAndGainInit();
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kCommon);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The mode table's result is not looked at.
    if (m_PresetId == kPresetFull) {
        WriteMode(CSensorRegTable(kModeFull), 900, 4000);
        m_StartX = 97;
        m_StartY = 18;
    } else if (m_PresetId == kPresetBinned) {
        WriteMode(CSensorRegTable(kModeBinned), 362, 3713);
        m_StartX = 49;
        m_StartY = 10;
    } else {
        WriteMode(CSensorRegTable(kModeWindow), 580, 2200);
        m_StartX = 97;
        m_StartY = 18;
    }
    // Black level is forced to 0 here. The family's SetBlackLevel only stores its value.
    ret = WriteSensorReg(kRegBlkLevel, 0x00);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kCropOff);
    }
    // Standby is released with drive mode 1 only after every table has been written.
    return ret == CAMERA_STATUS_OK ? ReleaseStandby(0x01) : ret;
}
