// Xilinx Spartan-6 PLL settings for its dynamic reconfiguration port (DRP):
// lock and loop-filter lookups by feedback divider, counter words, and the
// placement of their bits in the 23 DRP words.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kS6PllMaxDivide = 64;
constexpr size_t kS6PllPortWords = 23;

// 40-bit lock setting; when `out` is given it receives bits 32-39, 16-31 and
// 0-15. `divide` is 1-64 (callers check it).
uint64_t s6_pll_lock_lookup(int divide, uint16_t out[3] = nullptr);
// 10-bit loop-filter setting: the high half (bits 10-19) or the low half.
uint16_t s6_pll_filter_lookup(int divide, bool high);

// Counter words: bits 0-5 low time, 6-11 high time, 12 no-count, 13 edge,
// 14-19 delay time, 20-22 phase multiplexer. Fixed point, 10 fraction bits.
int64_t s6_round_fraction(int64_t value, int precision);
uint32_t s6_pll_divider_bits(int divide, int duty);   // duty in 1/1000 %
uint32_t s6_pll_phase_bits(int divide, int phase);    // phase in 1/1000 degree
uint32_t s6_pll_counter_word(int divide, int phase, int duty);

// Everything the DRP words are built from.
struct S6PllSettings {
    uint32_t feedback;     // counter word of the feedback divider
    uint32_t divider;      // counter word of the input divider
    uint32_t outputs[6];   // counter words of outputs 0-5
    uint16_t filter;       // 10-bit filter word
    uint64_t lock;         // 40-bit lock entry
};

// Settings for feedback a0, input divider a1 and output dividers a2-a7
// (output 1 at 180 degrees, 50 % duty everywhere). a0 must be 1-64.
S6PllSettings S6PllMakeSettings(const uint8_t dividers[8]);

// DRP address and keep mask of port word `index` (0-22).
uint16_t S6PllPortAddress(size_t index);
uint16_t S6PllKeepMask(size_t index);
// The word to write: the kept bits of `current` with the settings' bits.
uint16_t S6PllPortWord(size_t index, uint16_t current, const S6PllSettings& settings);
