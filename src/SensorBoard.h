// What a sensor driver knows of the board it runs on, by FPGA type: how the
// sensor's reset line is wired, the sensor clock the board makes, the lane
// bits of the FPGA's data-mode word and the pauses the board needs. Drivers
// keep one constexpr table of records per FPGA type they know and look it up
// with FindFpgaEntry; a board without a record has no reset line, and most
// drivers do not serve it.
#pragma once

#include <cstddef>
#include <cstdint>

// Eight bytes for the device's sensor-clock set-up and the input clock in Hz
// that they give the sensor.
struct SensorClockSet {
    uint8_t bytes[8];
    uint32_t inputHz;
};

enum class SensorResetWiring : uint8_t {
    None,      // no reset line on this board
    Gpio,      // one GPIO pin driven low, then high
    GpioPair,  // two GPIO pins driven low together, then high together
    FpgaReg,   // bit 0x10000 of FPGA register 15 (GigE boards)
    GpioHeld,  // boards without an FPGA: one pin low for 100 ms while a second is held at a level
};

// When a board drives a further line with the reset pulse (GPIO 65 beside
// the sensor pair of the 300-series boards): before the pulse, after it, or
// once the reset line is high but before its closing pause.
enum class SensorResetLine : uint8_t {
    None,
    BeforePulse,
    AfterPulse,
    BeforePause,
};

struct SensorReset {
    SensorResetWiring wiring;
    uint8_t pin;   // Gpio, GpioPair, GpioHeld
    uint8_t pin2;  // GpioPair; GpioHeld: the line held during the pulse
    SensorResetLine lineWhen = SensorResetLine::None;
    uint8_t line = 0;       // the further line, driven as an output
    uint8_t level = 0;      // of the further line, or of the held one
    uint8_t endWaitMs = 0;  // GpioHeld: the pause after the pin rises (0: none)
};

constexpr SensorReset ResetByGpio(uint8_t pin)
{
    return SensorReset{SensorResetWiring::Gpio, pin, 0};
}
constexpr SensorReset ResetByGpioPair(uint8_t pin, uint8_t pin2)
{
    return SensorReset{SensorResetWiring::GpioPair, pin, pin2};
}
constexpr SensorReset kResetByFpgaReg{SensorResetWiring::FpgaReg, 0, 0};
constexpr SensorReset kNoReset{SensorResetWiring::None, 0, 0};
// pin low and heldPin at level for 100 ms, then pin high and endWaitMs.
constexpr SensorReset ResetByGpioHeld(uint8_t pin, uint8_t heldPin, uint8_t level, uint8_t endWaitMs)
{
    return SensorReset{SensorResetWiring::GpioHeld, pin, heldPin, SensorResetLine::None, 0, level, endWaitMs};
}
// A pulse with a further line driven to level at when.
constexpr SensorReset WithResetLine(SensorReset pulse, SensorResetLine when, uint8_t line, uint8_t level)
{
    pulse.lineWhen = when;
    pulse.line = line;
    pulse.level = level;
    return pulse;
}

// The board record most drivers need; a driver with more per-board facts
// derives its record from this one.
struct SensorFpgaRecord {
    int fpgaType;
    SensorReset reset;
    uint16_t laneBits;      // data-path bits of the FPGA data-mode word
    uint16_t clockPauseMs;  // the board's own pause after its clock set-up
    uint16_t settleMs;      // the sensor's pause after the clock, 0 on boards that need none
};

// A board table by reference, for model records that name their table; the
// count comes from the array.
template <class Entry>
struct BoardTableRef {
    const Entry* entries;
    size_t count;
};

template <class Entry, size_t N>
constexpr BoardTableRef<Entry> BoardTable(const Entry (&table)[N])
{
    return BoardTableRef<Entry>{table, N};
}

// The reset of a board's record; none on a board without one.
constexpr SensorReset ResetOf(const SensorFpgaRecord* board)
{
    return board != nullptr ? board->reset : kNoReset;
}

// The entry of table for fpgaType (any record with an int fpgaType), or null.
template <class Entry>
constexpr const Entry* FindFpgaEntry(const BoardTableRef<Entry>& table, int fpgaType)
{
    for (size_t i = 0; i < table.count; ++i) {
        if (table.entries[i].fpgaType == fpgaType) {
            return &table.entries[i];
        }
    }
    return nullptr;
}

template <class Entry, size_t N>
constexpr const Entry* FindFpgaEntry(const Entry (&table)[N], int fpgaType)
{
    return FindFpgaEntry(BoardTable(table), fpgaType);
}

// The FPGA's data-mode word: a driver's mode bits (base 0x40 on most boards,
// the sample depth of m_DepthBits, lane, 10-bit and binning bits) or-ed with
// the phase: set-up (0x40 alone), read-out running (start, 0xC0) or stopping
// (stop, 0x140).
constexpr uint16_t kDataModeBase = 0x40;
constexpr uint16_t kDataModeStart = 0xC0;
constexpr uint16_t kDataModeStop = 0x140;
constexpr uint16_t kDataModeTenBit = 0x01;   // 10-bit read-out instead of 12-bit
constexpr uint16_t kDataModeBin2 = 0x2000;   // 2 x 2 binned read-out
constexpr uint16_t kDepthBits12 = 0x20;      // m_DepthBits of 12-bit media types
constexpr uint16_t kDepthBits16 = 0x30;      // m_DepthBits of 16-bit media types
// The FPGA's frame store every driver hands to SetupImage.
constexpr uint32_t kFpgaDdrBytes = 0x8000000;
