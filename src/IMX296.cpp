/*
 * Describes the IMX296 to the shared family driver as one constant model record: two set-up
 * tables, the board list with reset wiring and sensor clock per FPGA type, size limits, output
 * timing and the family's flags. MakeModel builds the record at compile time. The constructor
 * hands kModel to CIMX296Family, which keeps a reference to it, so the record has to outlive every
 * driver object.
 */
#include "IMX296.h"

namespace {

constexpr RegVal kCommon[] = {
    {0x0200, 0x01}, {0x0C00, 0x80}, {0x0205, 0xF0}, {0x070B, 0x7F}, {0x120E, 0x58}, {0x0210, 0x5E},
    {0x1214, 0x1C}, {0x0716, 0x77}, {0x041A, 0x00}, {0x0426, 0x02}, {0x0A32, 0xF5}, {0x0A33, 0x00},
    {0x0741, 0x72}, {0x1241, 0x2A}, {0x0F48, 0xA3}, {0x0F49, 0x00}, {0x0F4A, 0x85}, {0x0F4B, 0x00},
    {0x0456, 0x01}, {0x0958, 0xA3}, {0x0959, 0x00}, {0x095A, 0x85}, {0x095B, 0x00}, {0x0365, 0x00},
    {0x0369, 0x10}, {0x036A, 0x02}, {0x1374, 0x00}, {0x0279, 0x08}, {0x0290, 0x04}, {0x0294, 0x04},
    {0x0298, 0x04}, {0x029E, 0x04}, {0x02A0, 0x04}, {0x02A1, 0x3C}, {0x0AA2, 0xF6}, {0x0AA3, 0x00},
    {0x12A2, 0x06}, {0x02A4, 0x5F}, {0x02A8, 0x91}, {0x02AC, 0x28}, {0x02AF, 0x09}, {0x12C1, 0xF6},
    {0x12C7, 0x0F}, {0x12C8, 0x00}, {0x03C8, 0xF3}, {0x03D0, 0xF4}, {0x02DF, 0x00},
};

constexpr RegVal kSecond[] = {
    {0x0289, 0xB0}, {0x028A, 0x0F}, {0x028B, 0xB0}, {0x028C, 0x0C}, {0x138C, 0xA8}, {0x1314, 0x45},
    {0x0412, 0x09}, {0x020E, 0x00}, {0x0454, 0x3C}, {0x0455, 0x00},
};
// The pinned counts make an entry that is added or lost fail the build instead of quietly writing
// a shorter set-up.
static_assert(IsValidTable(kCommon) && sizeof(kCommon) / sizeof(RegVal) == 47, "table");
static_assert(IsValidTable(kSecond) && sizeof(kSecond) / sizeof(RegVal) == 10, "table");

constexpr Imx296Board kBoards[] = {
    {100, ResetByGpio(28), {{27, 1, 1, 1, 10, 13, 13, 6}, 74250000}},
    {201, kResetByFpgaReg, {{18, 1, 2, 2, 24, 12, 6, 27}, 37125000}},
};

constexpr Imx296FamilyModel MakeModel()
{
    Imx296FamilyModel m{};
    m.colourType = SENSOR_IMX296C;
    m.monoType = SENSOR_IMX296M;
    m.reservedValue = 30;
    // AE target, gain (x 1000), exposure lines, width, height, decimation,
    // sum-binning and bin-mode masks.
    m.limits = {60, 160, 1000, 30000, 1, 8640, 32, 1440, 32, 1080, 3, 0, 0};
    m.boards = kBoards;
    m.boardCount = sizeof(kBoards) / sizeof(kBoards[0]);
    m.modeBits8 = 1;
    m.modeBits12 = 1;
    m.common[0] = TableRef(kCommon);
    m.second = TableRef(kSecond);
    // Full output runs with HMAX 1100 and VMAX 1118. A window keeps HMAX 1100 and takes its height
    // plus 30 as VMAX, so 540 lines give 570.
    m.full = {1100, 1118, 0, 0, 0};
    m.window = {1100, 0, 30, 0, 0};
    m.startPauseMs = 10;
    m.triggerOffClearsLowLag = true;
    m.bayerDefaultForMono = true;
    m.defaultResolution = 30;  // "1440X1080"
    m.wbR = 184;
    m.wbG = 128;
    m.wbB = 262;
    return m;
}

constexpr Imx296FamilyModel kModel = MakeModel();

}  // namespace

CIMX296::CIMX296(SensorTypeE type, imginf* dev) : CIMX296Family(type, dev, kModel) {}
