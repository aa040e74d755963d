/*
 * Builds the words that reconfigure a Spartan-6 PLL through its DRP. The s6_pll_* helpers turn a
 * divider, phase and duty into a 23-bit counter word in 10-bit fixed point. S6PllMakeSettings
 * gathers the counter words of the feedback, input and six output dividers, with the lock and
 * filter entries picked by the feedback divider. For each port word 0-22 the caller reads the word
 * at S6PllPortAddress, and S6PllPortWord keeps the bits under its mask and scatters the settings'
 * bits into the rest through kPortWords.
 */
#include "S6Pll.h"

#include <cassert>

namespace {

// 1024 stands for 1.0, so a 50 % duty becomes 512 and one degree of phase becomes 1024.
constexpr int kFracBits = 10;

// Lock settings by feedback divider 1-64.
constexpr uint64_t kLockLookup[kS6PllMaxDivide] = {
    0x49FE8FA401, 0x49FE8FA401, 0x6AFE8FA401, 0x943E8FA401, 0xB53E8FA401, 0xD63E8FA401,  // 1-6
    0xFF7E8FA401, 0xFF7E8FA401, 0xFF7E8FA401, 0xFF7E8FA401,                              // 7-10
    0xFF784FA401, 0xFF739FA401, 0xFF6EEFA401, 0xFF6BCFA401, 0xFF68AFA401, 0xFF671FA401,  // 11-16
    0xFF63FFA401, 0xFF626FA401, 0xFF60DFA401, 0xFF5F4FA401, 0xFF5DBFA401, 0xFF5C2FA401,  // 17-22
    0xFF5A9FA401, 0xFF590FA401, 0xFF590FA401, 0xFF577FA401, 0xFF55EFA401, 0xFF55EFA401,  // 23-28
    0xFF545FA401, 0xFF545FA401, 0xFF52CFA401, 0xFF52CFA401, 0xFF52CFA401,                // 29-33
    0xFF513FA401, 0xFF513FA401, 0xFF513FA401,                                            // 34-36
    0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401,  // 37-42
    0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401,  // 43-48
    0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401,  // 49-54
    0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401,  // 55-60
    0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401, 0xFF4FAFA401,                              // 61-64
};

// Loop-filter settings (bandwidth "optimized") by feedback divider 1-64.
constexpr uint32_t kFilterLookup[kS6PllMaxDivide] = {
    0xBCB71, 0xFD7B1, 0xBD871, 0xFF9B1, 0xBFAB1, 0xDFB31, 0x3FF31, 0x5FF31,  // 1-8
    0x9FCB1, 0xEF8B1, 0xEFD31, 0x1FD31, 0x1FD31, 0x6F931, 0x6F931, 0xAF931,  // 9-16
    0xAF931, 0xAFD31, 0xAFD31, 0xAFD31, 0xAFD31, 0xCF631, 0xCF631, 0xCFA31,  // 17-24
    0xCFA31, 0xCFE31, 0xCFE31, 0xCFE31, 0xCFE31, 0xCFE31, 0x2FA31, 0x2FA31,  // 25-32
    0xCFE31, 0xCFE31, 0x2F532, 0x2F532, 0x4FD32, 0x2F132, 0x2F132, 0x2F132,  // 33-40
    0x8D132, 0x8D132, 0x8D132, 0x4D632, 0x2DE32, 0x8CE32, 0x8CE32, 0x8CE32,  // 41-48
    0x8CE32, 0x8CE32, 0x8CE32, 0x8CE32, 0x8CE32, 0x8CE32, 0x8CE32, 0x8CE32,  // 49-56
    0x4CE32, 0x4CE32, 0x4CE32, 0x4CE32, 0x4CE32, 0x4CE32, 0x4CE32, 0x4CE32,  // 57-64
};

// An initialiser with fewer than 64 values leaves the last entry zero, so a table short of an
// entry stops the build here.
static_assert(kLockLookup[kS6PllMaxDivide - 1] != 0 && kFilterLookup[kS6PllMaxDivide - 1] != 0,
              "one entry per divider");

// Sources of DRP bits.
enum Src : uint8_t { O0, O1, O2, O3, O4, O5, FB, DIV, F, L };

// One bit copy: bit srcBit of the source value goes to bit `bit` of the DRP word.
struct BitMap {
    uint8_t bit;  // DRP word bit
    Src src;
    uint8_t srcBit;
};

// One DRP word: the bits of the read-back word that keep selects, plus the first count entries of
// bits; a bit in neither comes out zero.
struct PortWord {
    uint16_t address;
    uint16_t keep;
    BitMap bits[16];
    uint8_t count;
};

#define B(bit, src, srcBit) BitMap{bit, src, srcBit}

// Where the counter, filter and lock bits go. Output 1's edge bit is written
// twice (0x06 bit 2, 0x07 bit 4); output 0's edge, filter bits 4-5 and the
// input divider's phase bits have no place.
constexpr PortWord kPortWords[kS6PllPortWords] = {
    {0x05, 0x50FF, {B(15, O0, 19), B(13, O0, 18), B(11, O0, 16), B(10, O0, 17), B(9, O0, 15), B(8, O0, 14)}, 6},
    {0x06, 0x010B, {B(15, O1, 4), B(14, O1, 5), B(13, O1, 3), B(12, O1, 12), B(11, O1, 1), B(10, O1, 2),
                    B(9, O1, 19), B(7, O1, 17), B(6, O1, 16), B(5, O1, 14), B(4, O1, 15), B(2, O1, 13)}, 12},
    {0x07, 0xE02C, {B(12, O1, 11), B(11, O1, 9), B(10, O1, 10), B(9, O1, 8), B(8, O1, 7), B(7, O1, 6),
                    B(6, O1, 20), B(4, O1, 13), B(1, O1, 21), B(0, O1, 22)}, 10},
    {0x08, 0x4001, {B(15, O2, 22), B(13, O2, 5), B(12, O2, 21), B(11, O2, 12), B(10, O2, 4), B(9, O2, 3),
                    B(8, O2, 2), B(7, O2, 0), B(6, O2, 19), B(5, O2, 17), B(4, O2, 18), B(3, O2, 15),
                    B(2, O2, 16), B(1, O2, 14)}, 14},
    {0x09, 0x0D03, {B(15, O3, 14), B(14, O3, 15), B(13, O0, 21), B(12, O0, 22), B(9, O2, 10), B(7, O2, 9),
                    B(6, O2, 8), B(5, O2, 6), B(4, O2, 7), B(3, O2, 13), B(2, O2, 20)}, 11},
    {0x0A, 0xB001, {B(14, O3, 13), B(11, O3, 21), B(10, O3, 22), B(9, O3, 5), B(8, O3, 4), B(7, O3, 12),
                    B(6, O3, 2), B(5, O3, 0), B(4, O3, 1), B(3, O3, 18), B(2, O3, 19), B(1, O3, 17)}, 12},
    {0x0B, 0x0110, {B(15, O0, 5), B(14, O4, 19), B(13, O4, 14), B(12, O4, 17), B(11, O4, 15), B(10, O4, 16),
                    B(9, O0, 4), B(7, O3, 11), B(6, O3, 10), B(5, O3, 9), B(3, O3, 7), B(2, O3, 8),
                    B(1, O3, 20), B(0, O3, 6)}, 14},
    {0x0C, 0x0B00, {B(15, O4, 7), B(14, O4, 8), B(13, O4, 20), B(12, O4, 6), B(10, O4, 13), B(7, O4, 22),
                    B(6, O4, 21), B(5, O4, 4), B(4, O4, 5), B(3, O4, 3), B(2, O4, 12), B(1, O4, 1),
                    B(0, O4, 2)}, 13},
    {0x0D, 0x0008, {B(15, O5, 2), B(14, O5, 3), B(13, O5, 0), B(12, O5, 1), B(11, O5, 18), B(10, O5, 19),
                    B(9, O5, 17), B(8, O5, 16), B(7, O5, 15), B(6, O0, 3), B(5, O0, 0), B(4, O0, 2),
                    B(2, O4, 11), B(1, O4, 9), B(0, O4, 10)}, 15},
    {0x0E, 0x00D0, {B(15, O5, 10), B(14, O5, 11), B(13, O5, 8), B(12, O5, 9), B(11, O5, 6), B(10, O5, 7),
                    B(9, O5, 20), B(8, O5, 13), B(5, O5, 22), B(3, O5, 5), B(2, O5, 21), B(1, O5, 12),
                    B(0, O5, 4)}, 13},
    {0x0F, 0x0003, {B(15, FB, 4), B(14, FB, 5), B(13, FB, 3), B(12, FB, 12), B(11, FB, 1), B(10, FB, 2),
                    B(9, FB, 0), B(8, FB, 19), B(7, FB, 18), B(6, FB, 17), B(5, FB, 15), B(4, FB, 16),
                    B(3, O0, 12), B(2, O0, 1)}, 14},
    {0x10, 0x800C, {B(14, O0, 9), B(13, O0, 11), B(12, O0, 10), B(11, FB, 10), B(10, FB, 11), B(9, FB, 9),
                    B(8, FB, 8), B(7, FB, 7), B(6, FB, 6), B(5, FB, 13), B(4, FB, 20), B(1, FB, 21),
                    B(0, FB, 22)}, 13},
    {0x11, 0xFC00, {B(9, O3, 3), B(8, O3, 16), B(7, O2, 11), B(6, O2, 1), B(5, O1, 18), B(4, O1, 0),
                    B(3, O0, 6), B(2, O0, 20), B(1, O0, 8), B(0, O0, 7)}, 10},
    {0x12, 0xF0FF, {B(11, O5, 14), B(10, FB, 14), B(9, O4, 0), B(8, O4, 18)}, 4},
    {0x13, 0x5120, {B(15, DIV, 11), B(13, DIV, 10), B(11, DIV, 7), B(10, DIV, 8), B(9, DIV, 0), B(7, DIV, 5),
                    B(6, DIV, 2), B(4, DIV, 13)}, 8},
    {0x14, 0x2FFF, {B(15, L, 1), B(14, L, 2), B(12, L, 0)}, 3},
    {0x15, 0xBFF4, {B(14, DIV, 12), B(3, L, 38), B(1, L, 32), B(0, L, 39)}, 4},
    {0x16, 0x0A55, {B(15, L, 15), B(14, L, 13), B(13, L, 27), B(12, L, 16), B(10, L, 10), B(8, DIV, 9),
                    B(7, DIV, 1), B(5, DIV, 6), B(3, DIV, 3), B(1, DIV, 4)}, 10},
    {0x17, 0xFFD0, {B(5, L, 17), B(3, L, 8), B(2, L, 9), B(1, L, 23), B(0, L, 22)}, 5},
    {0x18, 0x1039, {B(15, F, 6), B(14, F, 7), B(13, F, 0), B(11, F, 2), B(10, F, 1), B(9, F, 3), B(8, F, 9),
                    B(7, F, 8), B(6, L, 26), B(2, L, 19), B(1, L, 18)}, 11},
    {0x19, 0x0000, {B(15, L, 24), B(14, L, 25), B(13, L, 21), B(12, L, 14), B(11, L, 11), B(10, L, 12),
                    B(9, L, 20), B(8, L, 6), B(7, L, 35), B(6, L, 36), B(5, L, 37), B(4, L, 3), B(3, L, 33),
                    B(2, L, 31), B(1, L, 34), B(0, L, 30)}, 16},
    {0x1A, 0xFFFC, {B(1, L, 28), B(0, L, 29)}, 2},
    {0x1D, 0x2FFF, {B(15, L, 7), B(14, L, 4), B(12, L, 5)}, 3},
};

#undef B

// For O0-O5 the enum's distance from O0 is the output index, so O3 reads outputs[3].
uint64_t SourceValue(const S6PllSettings& s, Src src)
{
    switch (src) {
    case FB:
        return s.feedback;
    case DIV:
        return s.divider;
    case F:
        return s.filter;
    case L:
        return s.lock;
    default:
        return s.outputs[src - O0];
    }
}

bool ValidDivide(int divide)
{
    return divide >= 1 && divide <= kS6PllMaxDivide;
}

}  // namespace

uint64_t s6_pll_lock_lookup(int divide, uint16_t out[3])
{
    // Without assertions an out-of-range divider returns 0 and leaves `out` unwritten.
    assert(ValidDivide(divide) && "divide <= sizeof(lookup)/sizeof(lookup[0])");
    if (!ValidDivide(divide)) {
        return 0;
    }
    const uint64_t entry = kLockLookup[divide - 1];
    if (out != nullptr) {
        out[0] = static_cast<uint16_t>((entry >> 32) & 0xFF);
        out[1] = static_cast<uint16_t>((entry >> 16) & 0xFFFF);
        out[2] = static_cast<uint16_t>(entry & 0xFFFF);
    }
    return entry;
}

uint16_t s6_pll_filter_lookup(int divide, bool high)
{
    assert(ValidDivide(divide) && "divide <= sizeof(lookup)/sizeof(lookup[0])");
    if (!ValidDivide(divide)) {
        return 0;
    }
    const uint32_t entry = kFilterLookup[divide - 1];
    // The 20-bit entry holds the high half in bits 10-19 and the low half in bits 0-9.
    return static_cast<uint16_t>(high ? (entry >> 10) & 0x3FF : entry & 0x3FF);
}

int64_t s6_round_fraction(int64_t value, int precision)
{
    // Tests the bit just below the kept precision and adds one unit of it; lower bits stay, as
    // callers read only bits above them. Precision 1 tests bit 8 (0.25) and adds 512 (0.5);
    // precision 3 tests bit 6 and adds 128.
    if (value & (int64_t{1} << (kFracBits - precision - 1))) {
        return value + (int64_t{1} << (kFracBits - precision));
    }
    return value;
}

uint32_t s6_pll_divider_bits(int divide, int duty)
{
    if (divide == 1) {
        return 0x1041;  // no-count, high time 1, low time 1
    }
    // Duty comes in thousandths of a percent: 50000 * 1024 / 100000 = 512.
    const int64_t dutyFix = static_cast<int64_t>(duty) * 1024 / 100000;
    // High time rounded to half a cycle. Divide 3 at 50 %: 3 * 512 = 1536, bit 8 clear so
    // unchanged; whole 1 gives high 1, low 2, and bit 9 gives edge 1, so the word is 0x2042.
    // Divide 2 gives 1024: high 1, low 1, edge 0, word 0x41.
    const int64_t high = s6_round_fraction(divide * dutyFix, 1);
    const int64_t whole = high >> kFracBits;
    uint32_t highTime;
    uint32_t lowTime;
    uint32_t edge;
    // A duty rounding below one cycle still gets a high time of 1, and one rounding to the whole
    // period keeps a low time of 1.
    if (whole == 0) {
        highTime = 1, lowTime = static_cast<uint32_t>(divide - 1), edge = 0;
    } else if (whole == divide) {
        highTime = static_cast<uint32_t>(divide - 1), lowTime = 1, edge = 1;
    } else {
        highTime = static_cast<uint32_t>(whole);
        lowTime = static_cast<uint32_t>(divide - whole);
        edge = static_cast<uint32_t>((high >> 9) & 1);
    }
    return edge << 13 | (highTime & 0x3F) << 6 | (lowTime & 0x3F);
}

uint32_t s6_pll_phase_bits(int divide, int phase)
{
    // A negative phase has 360 degrees (360000 * 1024 = 368640000) added, giving the same angle
    // taken positively; 180000 gives 184320.
    const int64_t p = phase >= 0 ? static_cast<int64_t>(phase) * 1024 / 1000
                                 : (static_cast<int64_t>(phase) * 1024 + 368640000) / 1000;
    // The phase as a count of the cycles the divider counts, rounded to eighths: divide 2 at 180
    // degrees gives 2 * 184320 / 360 = 1024, unchanged by rounding.
    const int64_t c = s6_round_fraction(divide * p / 360, 3);
    // Whole cycles (bits 10 and up) become the delay time in bits 0-5 and the eighths (bits 7-9)
    // the multiplexer in bits 6-8; shifted by 14 they land in bits 14-19 and 20-22. The 1024 above
    // gives delay 1, multiplexer 0.
    return static_cast<uint32_t>(((c >> 7) & 7) << 6 | ((c >> 10) & 0x3F));
}

uint32_t s6_pll_counter_word(int divide, int phase, int duty)
{
    return (s6_pll_phase_bits(divide, phase) << 14 | s6_pll_divider_bits(divide, duty)) & 0x7FFFFF;
}

S6PllSettings S6PllMakeSettings(const uint8_t d[8])
{
    constexpr int kDuty = 50000;         // 50 %
    constexpr int kOutput1Phase = 180000;  // 180 degrees
    S6PllSettings s = {};
    // Only d[0] is range-checked, by the lookups below; the counter words take any divider.
    s.feedback = s6_pll_counter_word(d[0], 0, kDuty);
    s.divider = s6_pll_counter_word(d[1], 0, kDuty);
    for (int i = 0; i < 6; ++i) {
        s.outputs[i] = s6_pll_counter_word(d[2 + i], i == 1 ? kOutput1Phase : 0, kDuty);
    }
    // Lock and filter both follow the feedback divider; outside 1-64 the assertion trips, or
    // without assertions both are 0.
    s.filter = s6_pll_filter_lookup(d[0], true);
    s.lock = s6_pll_lock_lookup(d[0]);
    return s;
}

uint16_t S6PllPortAddress(size_t index)
{
    return index < kS6PllPortWords ? kPortWords[index].address : 0;
}

uint16_t S6PllKeepMask(size_t index)
{
    return index < kS6PllPortWords ? kPortWords[index].keep : 0;
}

uint16_t S6PllPortWord(size_t index, uint16_t current, const S6PllSettings& settings)
{
    if (index >= kS6PllPortWords) {
        return current;
    }
    const PortWord& w = kPortWords[index];
    // Starting from the kept bits clears the rest. Word 0x14, keep 0x2FFF: bits 0-11 and 13 come
    // from current, lock bits 1, 2 and 0 go to bits 15, 14 and 12.
    uint32_t word = current & w.keep;
    for (uint8_t i = 0; i < w.count; ++i) {
        const BitMap& m = w.bits[i];
        // The 64-bit source lets the 40-bit lock entry supply bits up to 39.
        word |= static_cast<uint32_t>((SourceValue(settings, m.src) >> m.srcBit) & 1) << m.bit;
    }
    return static_cast<uint16_t>(word);
}
