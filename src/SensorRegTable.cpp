/*
 * Builds a flat word list of (register, value) pairs for WriteSensorRegs. Every Add overload ends
 * in the two-word Add, so m_words always holds an even count, and Wait is one more pair whose
 * register is kRegWaitMs.
 */
#include "SensorRegTable.h"

CSensorRegTable& CSensorRegTable::Add(uint16_t reg, uint16_t val)
{
    m_words.push_back(reg);
    m_words.push_back(val);
    return *this;
}

CSensorRegTable& CSensorRegTable::Add(const SensorReg& field, uint32_t value)
{
    const unsigned bytes = (field.bits + 7u) / 8u;
    const uint32_t mask = field.bits >= 32 ? 0xFFFFFFFFu : ((1u << field.bits) - 1u);
    value &= mask;
    for (unsigned i = 0; i < bytes; ++i) {
        // Example: a 12-bit field holding 0x1234 is masked to 0x234 and split into two bytes. It
        // writes 0x34 to addr, then 0x02 to addr+1; highFirst reverses the order.
        const unsigned byte = field.highFirst ? bytes - 1 - i : i;
        Add(static_cast<uint16_t>(field.addr + byte), static_cast<uint16_t>((value >> (8 * byte)) & 0xFFu));
    }
    return *this;
}

CSensorRegTable& CSensorRegTable::Add(const RegVal* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        Add(table[i].reg, table[i].val);
    }
    return *this;
}

CSensorRegTable& CSensorRegTable::Wait(uint16_t ms)
{
    return Add(kRegWaitMs, ms);
}
