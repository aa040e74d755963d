/*
 * Holds one table row per USB FPGA type, with lookup by type number and the mapping from a board
 * to the design it loads. The macros below expand to runs of positional fields in SimFpgaType, so
 * the column order in each row must follow the struct's field order.
 */
#include "SimFpgaTypes.h"

#include <iterator>

namespace nbxsim {
namespace {

constexpr SimClockHw kPll = SimClockHw::Pll;
constexpr SimClockHw kChip = SimClockHw::ClockChip;
constexpr SimWindowRegs kOld = SimWindowRegs::Old;
constexpr SimWindowRegs kNone = SimWindowRegs::None;

// Host-configured pin sets: PROGRAM, DONE, INIT, first DONE test.
#define PINS_64 64, 65, 67, 65
#define PINS_64_FIRST27 64, 65, 67, 27
#define PINS_25 25, 27, 23, 27
#define NO_PINS -1, -1, -1, -1
// Register sets of the two big families: frame bytes, data mode, trigger
// word, frames per trigger.
#define OLD_REGS kOld, 33, 34, 19, 16, 10, 11
// Expands to frame bytes 1/2, data mode 0, trigger word 10, no high frame-count register and low
// frame-count register 3.
#define NEW_REGS 1, 2, 0, 10, 0, 3

// PINS_64, for example, fills programPin 64, donePin 65, initPin 67 and firstDonePin 65. Rows that
// take OLD_REGS also set the window layout to Old through that macro. Types 0 and 303 have 0, 0
// for frame count, meaning one frame per trigger, and set framesWithoutRegisters.
const SimFpgaType kTypes[] = {
    // type, board id, self-loading, boot version, pins, clock, registers, frames without registers
    {0, 0xAA220010, false, 0, NO_PINS, kPll, kOld, 33, 34, 19, 16, 0, 0, true},
    {1, 0xAA000001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {2, 0xAA010001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {3, 0xAA010002, false, 0, PINS_64, kPll, OLD_REGS, false},
    {4, 0xAA020001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {5, 0xAA030002, false, 0, PINS_64, kPll, OLD_REGS, false},
    {6, 0xAA030001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {7, 0xAA090001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {8, 0xAA0B0001, true, 0x2201, NO_PINS, SimClockHw::None, SimWindowRegs::XyEnd, 1, 2, 0, 10, 0, 0, false},
    {9, 0xAA0C0001, true, 0x2201, NO_PINS, SimClockHw::FpgaRegs16, SimWindowRegs::XyEnd, NEW_REGS, false},
    {100, 0xAA210001, false, 0, PINS_25, kPll, OLD_REGS, false},
    {101, 0xAA220003, false, 0, PINS_25, kPll, OLD_REGS, false},
    {102, 0xAA220002, false, 0, PINS_64, kPll, OLD_REGS, false},
    {103, 0xAA220001, false, 0, PINS_64, kPll, OLD_REGS, false},
    {104, 0xAA220004, false, 0, PINS_64, kPll, OLD_REGS, false},
    {105, 0xAA220005, false, 0, PINS_64, kPll, OLD_REGS, false},
    {106, 0xAA220006, false, 0, PINS_64_FIRST27, kPll, OLD_REGS, false},
    {107, 0xAA220007, false, 0, PINS_25, kPll, OLD_REGS, false},
    {108, 0xAA220008, true, 0x1305, NO_PINS, SimClockHw::FpgaRegs6, OLD_REGS, false},
    {109, 0xAA220009, false, 0, 25, 27, -1, 27, SimClockHw::None, OLD_REGS, false},
    {300, 0xAA040001, true, 0x2201, NO_PINS, kChip, kNone, NEW_REGS, false},
    {301, 0xAA050001, true, 0x2201, NO_PINS, kChip, kNone, NEW_REGS, false},
    {302, 0xAA060001, true, 0x2201, NO_PINS, kChip, kNone, NEW_REGS, false},
    // 303 keeps the old window registers, but nothing sets a frame size there.
    {303, 0xAA070001, true, 0x2201, NO_PINS, kPll, kOld, 33, 34, 0, 16, 0, 0, true},
    {304, 0xAA080001, true, 0x2201, NO_PINS, kChip, SimWindowRegs::XySize, 1, 2, 0, 6, 0, 0, false},
    {305, 0xAA040002, true, 0x2201, NO_PINS, kChip, kNone, NEW_REGS, false},
    {306, 0xAA0A0001, true, 0x2201, NO_PINS, SimClockHw::None, SimWindowRegs::XyEndSize, 1, 2, 0, 6, 0, 0,
     false},
};

#undef PINS_64
#undef PINS_64_FIRST27
#undef PINS_25
#undef NO_PINS
#undef OLD_REGS
#undef NEW_REGS

}  // namespace

// A linear search over the table; it returns the row's address, which stays valid for the life of
// the program, or null for any number not listed.
const SimFpgaType* FindFpgaType(uint32_t type)
{
    for (const SimFpgaType& t : kTypes) {
        if (t.type == type)
            return &t;
    }
    return nullptr;
}

// The count comes from the array's size, so adding a row needs no other change.
const SimFpgaType* FpgaTypes(size_t* count)
{
    *count = std::size(kTypes);
    return kTypes;
}

uint32_t DesignFpgaType(uint32_t type)
{
    // Type 2 gives 1 and type 101 gives 1; every other number comes back unchanged, including
    // numbers not in the table.
    return type == 2 || type == 101 ? 1 : type;
}

}  // namespace nbxsim
