/*
 * Describes the IMX287 as a model of the IMX296 family: its register tables, the reset and clock
 * entry for FPGA types 100 and 201, its sizes and its frame timing. MakeModel starts from the
 * IMX296 design and overrides these fields at compile time. The constructor passes the resulting
 * constant model to CIMX296Family, whose code does the sensor work with it.
 */
#include "IMX287.h"

namespace {

constexpr RegVal kCommon[] = {
    {0x0200, 0x01}, {0x0C00, 0x80}, {0x020D, 0x28}, {0x1214, 0x1C}, {0x041A, 0x00}, {0x0426, 0x02},
    {0x0A32, 0xF5}, {0x0A33, 0x00}, {0x0F48, 0xA3}, {0x0F49, 0x00}, {0x0F4A, 0x85}, {0x0F4B, 0x00},
    {0x0958, 0xA3}, {0x0959, 0x00}, {0x095A, 0x85}, {0x095B, 0x00}, {0x0279, 0x08}, {0x0AA2, 0xF6},
    {0x0AA3, 0x00}, {0x02AF, 0x0D}, {0x12C1, 0xF6}, {0x12C7, 0x0F}, {0x12C8, 0x00}, {0x03C8, 0xF3},
    {0x03D0, 0xF4},
};

constexpr RegVal kDepth12[] = {
    {0x020C, 0x01}, {0x0216, 0x01},
};

constexpr RegVal kDepth8[] = {
    {0x020C, 0x02}, {0x120E, 0x58}, {0x1241, 0x2A}, {0x0216, 0x02}, {0x0365, 0x00}, {0x0369, 0x10},
    {0x036A, 0x02}, {0x0382, 0x01}, {0x12A2, 0x06},
};

constexpr RegVal kSecond[] = {
    {0x0289, 0xB0}, {0x028A, 0x0F}, {0x028B, 0xB0}, {0x028C, 0x0C}, {0x0412, 0x09}, {0x020E, 0x00},
    {0x0205, 0x21}, {0x021B, 0x01}, {0x021C, 0x30}, {0x0454, 0x3C}, {0x0455, 0x00},
};
// The count check pins the common table at 25 pairs, so adding or dropping a row in an edit fails
// to compile.
static_assert(IsValidTable(kCommon) && sizeof(kCommon) / sizeof(RegVal) == 25, "table");
static_assert(IsValidTable(kDepth12) && IsValidTable(kDepth8) && IsValidTable(kSecond), "table");

constexpr Imx296Board kBoards[] = {
    {100, ResetByGpio(28), {{27, 1, 1, 1, 10, 13, 13, 6}, 74250000}},
    {201, kResetByFpgaReg, {{18, 1, 1, 1, 24, 12, 6, 27}, 37125000}},
};

constexpr Imx296FamilyModel MakeModel()
{
    Imx296FamilyModel m = Imx296Design();
    m.colourType = SENSOR_IMX287C;
    m.monoType = SENSOR_IMX287M;
    m.reservedValue = 29;
    m.limits.exposureLinesMax = 4320;
    m.limits.widthMax = 720;
    m.limits.heightMax = 540;
    m.boards = BoardTable(kBoards);
    // The mode bits follow the sample depth, 2 for 8-bit and 0 for 12-bit, in step with the
    // kDepth8 and kDepth12 tables below.
    m.modeBits8 = 2;
    m.modeBits12 = 0;
    m.common[0] = TableRef(kCommon);
    m.depth12 = TableRef(kDepth12);
    m.depth8 = TableRef(kDepth8);
    m.second = TableRef(kSecond);
    m.full = {824, 586, 0, 0, 0};
    m.window = {444, 0, 42, 0, 0};
    m.triggerOffClearsLowLag = false;  // continuous mode leaves the low-lag trigger as it is
    m.defaultResolution = 29;  // "720X540"
    return m;
}

constexpr Imx296FamilyModel kModel = MakeModel();

}  // namespace

CIMX287::CIMX287(SensorTypeE type, imginf* dev) : CIMX296Family(type, dev, kModel) {}
