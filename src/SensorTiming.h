// Line and frame timing of a sensor and the one conversion from microseconds
// to exposure lines that every driver uses.
#pragma once

#include <cstdint>

// Timing of a line-clocked sensor: a line is hmax clocks of the line clock,
// a frame vmax lines.
struct LineTiming {
    double nsPerClock;
    double lineTimeNs;
    double frameTimeNs;
    double lineTimeUs;
};

// All zero for a line clock of 0 (not yet set up), so that nothing divides
// by it later.
LineTiming ComputeLineTiming(uint32_t lineClockHz, uint32_t hmax, uint32_t vmax);

// v truncated to an unsigned 32-bit value: NaN and negatives give 0, values
// beyond the type its largest value.
uint32_t SaturateToU32(double v);

enum class LineRounding : uint8_t {
    Nearest,   // floor(x + 0.5)
    Truncate,  // floor(x)
};

// Exposure lines for us microseconds: floor(us x 1000 / lineTimeNs + 0.5)
// (or without the half with Truncate), at least minLines and at most
// UINT32_MAX (NaN and negative requests give minLines). A line time that is
// not positive (timing not set up) answers CAMERA_STATUS_NOT_INITED and
// leaves *lines alone.
int ExposureUsToLines(double us, double lineTimeNs, uint32_t minLines, uint32_t* lines,
                      LineRounding rounding = LineRounding::Nearest);
