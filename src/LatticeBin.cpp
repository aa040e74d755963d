/*
 * Parses a Lattice JEDEC text into CLatticeBin's byte buffers. init clears every field, requires a
 * first line that starts with STX, then alternates ReadLine and ParseLine until the ETX line, and
 * lets Complete judge the result before m_ready is set. ParseLine dispatches on a line's first
 * character. Fuse rows fill the configuration buffer until the current device's configRows is
 * reached and the UFM buffer after that. The helpers check each field's exact length and
 * characters and pack fuse characters into bytes.
 */
#include "LatticeBin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr size_t kMaxLine = 1024;
constexpr size_t kFuseRowChars = 128;
constexpr size_t kFeatureRowChars = 64;
constexpr size_t kFeatureBitChars = 16;

constexpr MachXO2Device kDevices[] = {
    {"MachXO2-256", 575},    {"MachXO2-640", 1152},   {"MachXO2-640U", 2175},
    {"MachXO2-1200", 2175},  {"MachXO2-1200U", 3200}, {"MachXO2-2000", 3200},
    {"MachXO2-2000U", 5760}, {"MachXO2-4000", 5760},  {"MachXO2-7000", 9216},
};

// Device-name patterns in the order they are tried.
struct NamePattern {
    const char* text;
    int device;
};
// Each pattern is searched as a substring of the text after "DEVICE NAME:", and the first match in
// this order sets the device index into kDevices.
constexpr NamePattern kNamePatterns[] = {
    {"LCMXO2-256", 0},  {"LCMXO2-640", 1},  {"LCMXO2-1200", 3},
    {"LCMXO2-2000", 5}, {"LCMXO2-4000", 7}, {"LCMXO2-7000", 8},
};

constexpr char kNoteTag[] = "NOTE";
constexpr char kDeviceNameTag[] = "DEVICE NAME:";

bool Contains(const char* text, size_t len, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    return std::search(text, text + len, pattern, pattern + n) != text + len;
}

bool IsFuse(char c)
{
    return c == '0' || c == '1';
}

// What may follow a field's value on its line: its closing '*' and blanks.
bool IsFieldEnd(const char* at, const char* end)
{
    if (at < end && *at == '*') {
        ++at;
    }
    return std::all_of(at, end, [](char c) { return c == ' ' || c == '\t'; });
}

// `count` fuse characters at the start of a line, then the field's end.
bool IsFuseField(const char* line, size_t len, size_t count)
{
    return len >= count && std::all_of(line, line + count, IsFuse) && IsFieldEnd(line + count, line + len);
}

// "C" and four hex digits, then the field's end.
bool ParseChecksum(const char* line, size_t len, uint16_t* sum)
{
    constexpr size_t kDigits = 4;
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (len < 1 + kDigits || !std::all_of(line + 1, line + 1 + kDigits, isHex) ||
        !IsFieldEnd(line + 1 + kDigits, line + len)) {
        return false;
    }
    char digits[kDigits + 1] = {};
    std::memcpy(digits, line + 1, kDigits);
    *sum = static_cast<uint16_t>(std::strtoul(digits, nullptr, 16));
    return true;
}

// "QF" and the decimal fuse count, then the field's end.
bool ParseFuseCount(const char* line, size_t len, uint64_t* count)
{
    constexpr size_t kTagLen = 2;
    constexpr size_t kMaxDigits = 12;  // far beyond what the buffers hold, far below 2^64
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* digits = line + kTagLen;
    const char* end = std::find_if_not(digits, line + len, isDigit);
    if (end == digits || static_cast<size_t>(end - digits) > kMaxDigits || !IsFieldEnd(end, line + len)) {
        return false;
    }
    *count = 0;
    for (const char* c = digits; c < end; ++c) {
        *count = *count * 10 + static_cast<uint64_t>(*c - '0');
    }
    return true;
}

// Mirrors the bit order, so bit 0 becomes bit 7: 0x01 gives 0x80 and 0x06 gives 0x60.
uint8_t ReverseBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>(r << 1 | (b >> i & 1));
    }
    return r;
}

// Fuse characters to bytes, most significant bit first; reversed reads the
// characters from the last one.
void FusesToBytes(const char* fuses, size_t count, bool reversed, uint8_t* out)
{
    std::memset(out, 0, count / 8);
    for (size_t i = 0; i < count; ++i) {
        const char c = reversed ? fuses[count - 1 - i] : fuses[i];
        if (c == '1') {
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | 0x80 >> (i % 8));
        }
    }
}

}  // namespace

// An index out of range falls back to kDefaultDevice instead of failing.
const MachXO2Device& CLatticeBin::Device(int index)
{
    return kDevices[index >= 0 && index < static_cast<int>(std::size(kDevices)) ? index : kDefaultDevice];
}

int CLatticeBin::ReadLine(const char** line, size_t* len)
{
    if (m_remaining == 0) {
        return -1;
    }
    // Skipping CR and LF first means CRLF pairs and blank lines never come back as empty lines, so
    // ParseLine always gets at least one character.
    while (m_remaining > 0 && (*m_text == '\r' || *m_text == '\n')) {
        ++m_text;
        --m_remaining;
    }
    if (m_remaining == 0) {
        return 0;
    }
    const char* start = m_text;
    while (m_remaining > 0 && *m_text != '\r' && *m_text != '\n') {
        ++m_text;
        --m_remaining;
    }
    *line = start;
    *len = std::min<size_t>(static_cast<size_t>(m_text - start), kMaxLine);
    return 1;
}

int CLatticeBin::ParseLine(const char* line, size_t len, bool* end)
{
    switch (line[0]) {
    case '0':
    case '1': {
        if (!IsFuseField(line, len, kFuseRowChars)) {
            return -1;
        }
        // m_rows counts configuration and UFM rows together. On MachXO2-1200 (2175 rows), rows 1
        // to 2175 go to configuration and row 2176 onward to UFM. The device is looked up per row,
        // so a device note after some rows moves the split for the rows that follow.
        ++m_rows;
        std::vector<uint8_t>& target = m_rows <= Device(m_device).configRows ? m_config : m_ufm;
        const uint32_t limit = &target == &m_config ? kMaxConfigRows : kMaxUfmRows;
        // The limit is checked before the buffer grows, so a buffer never holds more than its
        // maximum row count.
        if (target.size() / kRowBytes >= limit) {
            return -1;
        }
        const size_t at = target.size();
        target.resize(at + kRowBytes);
        FusesToBytes(line, kFuseRowChars, false, &target[at]);
        return 0;
    }
    case 'E': {
        if (!IsFuseField(line + 1, len - 1, kFeatureRowChars)) {
            return -1;
        }
        FusesToBytes(line + 1, kFeatureRowChars, true, m_featureRow);
        const char* bits = nullptr;
        size_t bitsLen = 0;
        // The feature bits must be on the very next non-empty line; reading it here keeps the main
        // loop from seeing it as a field of its own.
        if (ReadLine(&bits, &bitsLen) <= 0 || !IsFuseField(bits, bitsLen, kFeatureBitChars)) {
            return -1;
        }
        FusesToBytes(bits, kFeatureBitChars, true, m_featureBits);
        m_hasFeature = true;
        return 0;
    }
    case 'C':
        if (!ParseChecksum(line, len, &m_checksum)) {
            return -1;
        }
        m_hasChecksum = true;
        return 0;
    case 'Q': {
        if (len < 2 || line[1] != 'F') {
            return 0;  // QP (pins), QV (vectors): nothing we program
        }
        uint64_t count = 0;
        // A repeated QF line must repeat the same count.
        if (!ParseFuseCount(line, len, &count) || (m_hasFuseCount && count != m_fuseCount)) {
            return -1;
        }
        m_fuseCount = count;
        m_hasFuseCount = true;
        return 0;
    }
    // Whatever follows the ETX is never read.
    case kEtx:
        *end = true;
        return 0;
    default:
        break;
    }
    const size_t tagLen = std::strlen(kNoteTag);
    const size_t nameAt = tagLen + 1;  // "NOTE", one separator, "DEVICE NAME:"
    // restAt is 17: four tag characters, any one separator, then the twelve characters of "DEVICE
    // NAME:".
    const size_t restAt = nameAt + std::strlen(kDeviceNameTag);
    if (len >= restAt && std::memcmp(line, kNoteTag, tagLen) == 0 &&
        std::memcmp(line + nameAt, kDeviceNameTag, std::strlen(kDeviceNameTag)) == 0) {
        // A device note that matches no pattern resets the device to the default.
        m_device = kDefaultDevice;
        for (const NamePattern& p : kNamePatterns) {
            if (Contains(line + restAt, len - restAt, p.text)) {
                m_device = p.device;
                break;
            }
        }
    }
    return 0;  // G, L, U, D, '*' and anything else carry nothing we program
}

bool CLatticeBin::Complete() const
{
    // The sum wraps modulo 2^16. Each byte is bit-reversed because the bytes are stored
    // first-fuse-as-MSB, while the checksum takes the first fuse as the LSB.
    uint16_t sum = 0;
    for (const std::vector<uint8_t>* rows : {&m_config, &m_ufm}) {
        for (uint8_t b : *rows) {
            sum = static_cast<uint16_t>(sum + ReverseBits(b));
        }
    }
    // A row missing anywhere would shift the UFM into the configuration
    // area: the rows must hold the fuses the text announces.
    return m_config.size() == Device(m_device).configRows * kRowBytes && m_hasFeature &&
           (!m_hasChecksum || sum == m_checksum) && (!m_hasFuseCount || m_fuseCount == uint64_t{m_rows} * kRowFuses);
}

// Every field is reset first, so a second init starts clean and m_ready stays 0 after any failure.
// A null text or a length of 0 or less leaves nothing to read, and the first ReadLine then fails.
int CLatticeBin::init(const char* text, int length)
{
    m_text = text;
    m_remaining = text != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    m_device = kDefaultDevice;
    m_rows = 0;
    m_config.clear();
    m_ufm.clear();
    std::memset(m_featureRow, 0, sizeof(m_featureRow));
    std::memset(m_featureBits, 0, sizeof(m_featureBits));
    m_hasFeature = false;
    m_hasChecksum = false;
    m_checksum = 0;
    m_hasFuseCount = false;
    m_fuseCount = 0;
    m_ready = 0;

    const char* line = nullptr;
    size_t len = 0;
    // Only the first character of the STX line is checked; the rest of that line is ignored.
    if (ReadLine(&line, &len) <= 0 || line[0] != kStx) {
        return -1;
    }
    bool end = false;
    while (!end) {
        if (ReadLine(&line, &len) <= 0 || ParseLine(line, len, &end) != 0) {
            return -1;  // the text ends before its ETX, or a field is broken
        }
    }
    if (!Complete()) {
        return -1;
    }
    m_ready = 1;
    return 0;
}
