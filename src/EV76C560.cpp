/*
 * Gives the EV76C560 the model record that the EV76 family code reads: one set-up table of 22
 * register writes plus the numbers for limits, dividers, frame length and pixel rates. The
 * constructor only passes this record on.
 */
#include "EV76C560.h"

#include <iterator>

namespace {

constexpr RegVal kSetUp[] = {
    {0x00B9, 0x0880}, {0x00C1, 0x9E37}, {0x00C6, 0x0300}, {0x00C7, 0x0013}, {0x00C8, 0x7D55}, {0x00CA, 0x8EAF},
    {0x00CC, 0x3C57}, {0x00CD, 0x016F}, {0x00CE, 0x798D}, {0x00CF, 0x5557}, {0x00D0, 0x5057}, {0x00D1, 0x0207},
    {0x00D2, 0x017B}, {0x00D3, 0x0540}, {0x00D5, 0x053C}, {0x00D6, 0x3F59}, {0x00D7, 0x4042}, {0x00D8, 0x053C},
    {0x00DA, 0x0758}, {0x00DB, 0x0542}, {0x00DE, 0x5A5C}, {0x00FA, 0x0004},
};
// IsValidTable checks the table against 0xFFFF, and the size check pins the count at 22, so an
// edited table fails to compile until the count matches.
static_assert(IsValidTable(kSetUp, 0xFFFF) && std::size(kSetUp) == 22, "table");

constexpr Ev76Model kModel = {
    SENSOR_EV76C560M,
    0x0800,
    9,   // "1280X1024"
    10,  // trigger timing
    9,
    // AE target, gain (x 1000), exposure lines, width, height, decimation,
    // sum-binning and bin-mode masks.
    {60, 160, 1000, 30000, 1, 65535, 32, 1280, 32, 1024, 7, 0, 0},
    {TableRef(kSetUp), {}},
    0x70, 0x70, 0x8000,
    1033,
    {19660800, 39321600, 78643200},
    {10485760, 19660800, 44564480},
    19660800,
    false,
    true,
};

}  // namespace

CEV76C560::CEV76C560(SensorTypeE type, imginf* dev) : CEV76Family(type, dev, kModel) {}
