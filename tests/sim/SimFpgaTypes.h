// The FPGA designs a simulated USB camera can carry, one row per FPGA type:
// board identifier, how the design gets configured, its configuration pins,
// its clock hardware and which registers hold the frame, window, data mode
// and trigger word. Written from the board and register tables of the USB
// transport, on purpose without the library's headers.
#ifndef NBX_TESTS_SIM_SIM_FPGA_TYPES_H
#define NBX_TESTS_SIM_SIM_FPGA_TYPES_H

#include <cstddef>
#include <cstdint>

namespace nbxsim {

// How the sensor clock is set on the board.
enum class SimClockHw {
    None,        // fixed clock (8, 109, 306)
    Pll,         // Spartan-6 PLL behind registers 6-9 and 131
    ClockChip,   // clock chip at I2C 0x41 (300-302, 304, 305)
    FpgaRegs16,  // dividers in FPGA registers 16/17 (type 9)
    FpgaRegs6,   // dividers in FPGA registers 6/7 (type 108)
};

// Which registers describe the picture the FPGA stores.
enum class SimWindowRegs {
    Old,        // 25 y, 26 x, 27 window width, 28 window height
    XyEnd,      // 12 (x & 0xFF) << 8 | (y & 0xFF), 13 x + window width, 14 y + window height
    XySize,     // 3 the x/y word, 4 width, 5 height (304)
    XyEndSize,  // 3 the x/y word, 4 width + x, 5 height + y (306)
    None,       // frame bytes only (300-302, 305)
};

struct SimFpgaType {
    uint32_t type;
    uint32_t boardId;      // type 0: an identifier no type is listed for
    bool selfLoading;      // boots its own design (false: the host loads it)
    uint16_t bootVersion;  // version a self-loading design reports
    // Host-configured types: PROGRAM, DONE, INIT (-1 none) and the DONE pin
    // the host tests first; -1 on self-loading types.
    int programPin, donePin, initPin, firstDonePin;
    SimClockHw clock;
    SimWindowRegs window;
    uint16_t frameBytesHi, frameBytesLo;  // frame size, high word first
    uint16_t dataModeReg;                 // run bit 0x80, depth bits 0x30
    uint16_t triggerWordReg;
    // Frames per trigger: high and low register, 0 where there is none
    // (no register at all: one frame per trigger).
    uint16_t frameCountHi, frameCountLo;
    // The FPGA frames whenever the stream is on, sized by the profile:
    // nothing programs a frame size or run bit on these types.
    bool framesWithoutRegisters;
};

// Row of FPGA type `type`, or null for a type no USB board carries.
const SimFpgaType* FindFpgaType(uint32_t type);
// The type whose design a board loads: boards 2 and 101 carry the FPGA of
// board 1 and load its image.
uint32_t DesignFpgaType(uint32_t type);
// Every USB FPGA type, in table order.
const SimFpgaType* FpgaTypes(size_t* count);

}  // namespace nbxsim

#endif
