/*
 * The IMX206 as a model of the IMX183 family: it fills the shared model with three presets and
 * supplies the three hooks the family calls, the data-mode bits, the input clock and the register
 * set-up. WriteSensorSetup runs a fixed order: frame and ADC set-up, the shared shutter and gain
 * reset, a mode table chosen by m_ModeBits and the preset, the picture start, black level zero,
 * then the crop, the halved HMAX with the frame count at 0, and last the release from standby.
 */
#include "IMX206.h"

#include <algorithm>

namespace {

// The iIndex values of the three presets; MakeModel's resolution mask sets bits 16, 17 and 18, one
// per preset.
constexpr int32_t kPresetBinnedCrop = 16;  // "2304X1296 binning crop"
constexpr int32_t kPresetBinned = 17;      // "2304X1728 binning"
constexpr int32_t kPresetFull = 18;        // "4608X3456"

// ---------------------------------------------------------------------------
// Registers and tables

constexpr uint16_t kRegAdcCtrl = 0x05A2;
constexpr SensorReg kRegCropV = RegField(0x006F, 12);      // first line / 2
constexpr SensorReg kRegCropVEnd = RegField(0x0071, 11);   // lines cut at the bottom / 2
constexpr SensorReg kRegCropH = RegField(0x00F8, 13);      // first column, a multiple of 8
constexpr SensorReg kRegCropHEnd = RegField(0x00FA, 13);   // column after the last
constexpr uint16_t kRegCropHOn = 0x00FC;
constexpr SensorReg kRegHalfHmax = RegField(0x007C, 16);

constexpr RegVal kFrameInit[] = {{0x000D, 0x00}, {0x000E, 0x00}, {0x0008, 0x00}};
static_assert(IsValidTable(kFrameInit), "table");

// kModeFull12 is written only when m_ModeBits is 0; both binned presets share kModeBinned with
// different HMAX and VMAX, and every other case takes kModeOther.
constexpr RegVal kModeFull12[] = {{0x0004, 0x00}, {0x0005, 0x03}, {0x0006, 0x30},
                                  {0x0007, 0x00}, {0x0008, 0x00}, {0x001A, 0x00}};
constexpr RegVal kModeBinned[] = {{0x0004, 0x10}, {0x0005, 0x11}, {0x0006, 0x20},
                                  {0x0007, 0x09}, {0x0008, 0x00}, {0x001A, 0x00}};
constexpr RegVal kModeOther[] = {{0x0004, 0x00}, {0x0005, 0x01}, {0x0006, 0x20},
                                 {0x0007, 0x00}, {0x0008, 0x00}, {0x001A, 0x00}};
static_assert(IsValidTable(kModeFull12) && IsValidTable(kModeBinned) && IsValidTable(kModeOther), "table");

// The binned-crop preset writes this fixed crop; the plain binned preset writes kCropOff, which
// clears every crop register including the enable at 0x00FC, so neither goes through WriteWindow.
constexpr RegVal kCropBinned[] = {{0x006F, 0x6C}, {0x0070, 0x00}, {0x0071, 0xD8}, {0x0072, 0x00}, {0x00F8, 0x00},
                                  {0x00F9, 0x00}, {0x00FA, 0x00}, {0x00FB, 0x00}, {0x00FC, 0x00}};
constexpr RegVal kCropOff[] = {{0x006F, 0x00}, {0x0070, 0x00}, {0x0071, 0x00}, {0x0072, 0x00}, {0x00F8, 0x00},
                               {0x00F9, 0x00}, {0x00FA, 0x00}, {0x00FB, 0x00}, {0x00FC, 0x00}};
static_assert(IsValidTable(kCropBinned) && IsValidTable(kCropOff), "table");

// Vertical crop: the sensor's 3500 lines less the window, halved; windows
// shorter than 1748 lines keep the bottom crop of 875.
constexpr uint32_t kSensorLines = 3500;
// Compared with the window height plus 2, so a height of 1748 or more takes the computed bottom
// crop.
constexpr uint32_t kCropMinLines = 1750;
constexpr uint32_t kCropShortBottom = 0x036B;
// Horizontal crop: starts on a multiple of 8 columns, at least 240 wide.
constexpr uint32_t kCropMinWidth = 240;

// ---------------------------------------------------------------------------
// Boards and clocks

constexpr SensorFpgaRecord kBoards[] = {
    {6, ResetByGpio(23), 4, 0, 10},
    {103, ResetByGpio(28), 4, 0, 10},
    {200, kResetByFpgaReg, 4, 0, 10},
    {201, kResetByFpgaReg, 4, 0, 10},
    {203, kResetByFpgaReg, 4, 0, 10},
};

// By frame speed 0, 1, 2.
constexpr SensorClockSet kClock6[3] = {
    {{26, 1, 2, 2, 13, 104, 13, 10}, 6000000},
    {{26, 1, 2, 2, 13, 46, 13, 10}, 13565217},
    {{26, 1, 2, 2, 13, 34, 13, 10}, 18352941},
};
// The last field is the input clock in Hz: FPGA type 103 runs 24, 48 or 72 MHz for speeds 0, 1 and
// 2.
constexpr SensorClockSet kClock103[3] = {
    {{24, 1, 2, 2, 13, 26, 13, 6}, 24000000},
    {{24, 1, 2, 2, 13, 13, 13, 3}, 48000000},
    {{36, 1, 2, 2, 12, 13, 13, 4}, 72000000},
};
// Taken by InputClock for every FPGA type but 6 and 103.
constexpr SensorClockSet kClockGige[3] = {
    {{18, 1, 2, 2, 54, 12, 16, 27}, 12000000},
    {{18, 1, 2, 2, 27, 12, 8, 27}, 24000000},
    {{18, 1, 1, 1, 14, 12, 4, 27}, 46285714},
};

constexpr Imx183FamilyModel MakeModel()
{
    Imx183FamilyModel m = Imx183Design();
    m.colourType = SENSOR_IMX206;
    m.monoType = SENSOR_NONE;
    m.reservedValue = 18;
    m.limits.exposureLinesMax = 27648;
    m.limits.widthMax = 4608;
    m.limits.heightMax = 3456;
    m.boards = BoardTable(kBoards);
    // Two lines more than the design's 7.
    m.nextFrameShutterMax = 9;
    m.logLinesInHex = true;
    m.speedScalesVmax = false;  // the speed is the input clock
    m.twelveBitOnEveryFpga = true;
    m.defaultResolution = kPresetFull;
    // Bits 16 to 18, the three presets above; the default is the full one.
    m.resolutionMask = (uint64_t{1} << 16) | (uint64_t{1} << 17) | (uint64_t{1} << 18);
    m.wbR = 171;
    m.wbB = 194;
    return m;
}

// The family keeps a reference to its model, so the model has static storage here rather than
// living in the constructor.
constexpr Imx183FamilyModel kModel = MakeModel();

}  // namespace

CIMX206::CIMX206(SensorTypeE type, imginf* dev) : CIMX183Family(type, dev, kModel) {}

uint16_t CIMX206::ModeBits() const
{
    // Only 12-bit at the full preset gives 0; 8-bit, and 12-bit at either binned preset, give 1.
    return (Is12Bit() && m_PresetId == kPresetFull) ? 0 : 1;
}

// The frame speed is the input clock; another speed keeps the clock.
const SensorClockSet* CIMX206::InputClock(int speed) const
{
    // A speed outside 0 to 2 gives null, which the header defines as no clock call, so the clock
    // stays as it was.
    if (speed < 0 || speed > 2) {
        return nullptr;
    }
    switch (m_FpgaType) {
    case 6:
        return &kClock6[speed];
    case 103:
        return &kClock103[speed];
    default:
        return &kClockGige[speed];
    }
}

int CIMX206::WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    CSensorRegTable t;
    t.Add(kRegCropV, y / 2);
    const int32_t lines = static_cast<int32_t>(h) + 2;
    if (lines >= static_cast<int32_t>(kCropMinLines)) {
        t.Add(kRegCropVEnd, static_cast<uint32_t>((static_cast<int32_t>(kSensorLines) - lines) / 2));
    } else {
        t.Add(kRegCropVEnd, kCropShortBottom);
    }
    // A start off the 8-column grid is rounded down and the width grows by 8 to keep the right
    // edge covered: x 13, w 1000 becomes x 8, w 1008, end 1016.
    if (x % 8 != 0) {
        w += 8;
        x &= ~7u;
    }
    // Then the width is at least 240 and rounded up to a multiple of 8, so the end column stays on
    // the grid too.
    w = std::max(w, kCropMinWidth);
    w = (w + 7) & ~7u;
    t.Add(kRegCropH, x).Add(kRegCropHEnd, x + w).Add(kRegCropHOn, 0x01);
    return WriteTable(t);
}

int CIMX206::WriteSensorSetup()
{
    // Each step runs only while the previous one returned OK; the first failure is returned.
    int ret = WriteTable(kFrameInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegAdcCtrl, 0x10);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteShutterAndGainInit();
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The mode table's result is not looked at.
    if (m_ModeBits == 0) {
        // Each row passes its HMAX and VMAX to WriteMode; the full 12-bit row is 3360 by 3728.
        WriteMode(CSensorRegTable(kModeFull12), 3360, 3728);
    } else if (m_PresetId == kPresetBinnedCrop) {
        WriteMode(CSensorRegTable(kModeBinned), 880, 1365);
    } else if (m_PresetId == kPresetBinned) {
        WriteMode(CSensorRegTable(kModeBinned), 1320, 1820);
    } else {
        WriteMode(CSensorRegTable(kModeOther), 1680, 3575);
    }
    // The binned presets start the picture at half the column and line offsets of the others, 49
    // and 8 against 97 and 16.
    const bool binned = m_PresetId == kPresetBinnedCrop || m_PresetId == kPresetBinned;
    m_StartX = binned ? 49 : 97;
    m_StartY = binned ? 8 : 16;

    ret = WriteSensorReg(kRegBlkLevel, 0x00);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (m_PresetId == kPresetBinnedCrop) {
        ret = WriteTable(kCropBinned);
    } else if (m_PresetId == kPresetBinned) {
        ret = WriteTable(kCropOff);
    } else {
        // The width passed is two columns wider than the output.
        WriteWindow(m_RoiX, m_RoiY, m_OutWidth + 2, m_OutHeight);  // result not looked at
    }
    if (ret == CAMERA_STATUS_OK) {
        // HMAX halved by integer division and the frame count at 0, in one table write.
        ret = WriteTable(CSensorRegTable().Add(kRegHalfHmax, m_dHMax / 2).Add(kRegSvr, 0));
    }
    // Drive-mode value 0x01; the IMX226 passes 0x11.
    return ret == CAMERA_STATUS_OK ? ReleaseStandby(0x01) : ret;
}
