// Register tables for sensor drivers.
//
// A table is a list of (register, value) pairs that the device writes in
// order with WriteSensorRegs; register kRegWaitMs is no write but a wait of
// value milliseconds. Fixed tables are constexpr RegVal arrays; short tables
// of computed values are built with CSensorRegTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RegVal {
    uint16_t reg;
    uint16_t val;
};

constexpr uint16_t kRegWaitMs = 0xFFFF;
// Longest wait a fixed table may hold; longer pauses belong in code.
constexpr uint16_t kMaxTableWaitMs = 1000;

// Not empty, waits short, values within the bus's data width (0xFF for
// sensors with 8-bit registers).
template <size_t N>
constexpr bool IsValidTable(const RegVal (&table)[N], uint16_t maxValue = 0xFF)
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i].reg == kRegWaitMs) {
            if (table[i].val > kMaxTableWaitMs) {
                return false;
            }
        } else if (table[i].val > maxValue) {
            return false;
        }
    }
    return N > 0;
}

// A fixed table by reference, for records that choose between tables.
struct RegTableRef {
    const RegVal* pairs;
    size_t count;
};

template <size_t N>
constexpr RegTableRef TableRef(const RegVal (&table)[N])
{
    return RegTableRef{table, N};
}

// A quantity spread over consecutive 8-bit registers, low byte at addr: bits
// is its width (the top register gets only the remaining bits). highFirst
// writes the top register first, for sensors that latch on the low byte.
struct SensorReg {
    uint16_t addr;
    uint8_t bits;
    bool highFirst;
};

constexpr SensorReg Reg8(uint16_t addr) { return SensorReg{addr, 8, false}; }
constexpr SensorReg RegField(uint16_t addr, uint8_t bits, bool highFirst = false)
{
    return SensorReg{addr, bits, highFirst};
}

// A table built at run time; the words go to WriteSensorRegs in one call.
class CSensorRegTable {
public:
    CSensorRegTable() = default;
    template <size_t N>
    explicit CSensorRegTable(const RegVal (&table)[N])
    {
        Add(table, N);
    }

    CSensorRegTable& Add(uint16_t reg, uint16_t val);
    // One pair per 8-bit register of the field, value split low byte first.
    CSensorRegTable& Add(const SensorReg& field, uint32_t value);
    CSensorRegTable& Add(const RegVal* table, size_t count);
    CSensorRegTable& Add(const RegTableRef& table) { return Add(table.pairs, table.count); }
    template <size_t N>
    CSensorRegTable& Add(const RegVal (&table)[N])
    {
        return Add(table, N);
    }
    CSensorRegTable& Wait(uint16_t ms);

    const uint16_t* Words() const { return m_words.data(); }
    size_t WordCount() const { return m_words.size(); }
    size_t PairCount() const { return m_words.size() / 2; }
    bool Empty() const { return m_words.empty(); }

private:
    std::vector<uint16_t> m_words;
};
