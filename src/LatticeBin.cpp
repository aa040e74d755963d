#include "LatticeBin.h"

#include <algorithm>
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

const MachXO2Device& CLatticeBin::Device(int index)
{
    return kDevices[index >= 0 && index < static_cast<int>(std::size(kDevices)) ? index : kDefaultDevice];
}

int CLatticeBin::ReadLine(const char** line, size_t* len)
{
    if (m_remaining == 0) {
        return -1;
    }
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
        if (len < kFuseRowChars) {
            return -1;
        }
        ++m_rows;
        std::vector<uint8_t>& target = m_rows <= Device(m_device).configRows ? m_config : m_ufm;
        const uint32_t limit = &target == &m_config ? kMaxConfigRows : kMaxUfmRows;
        if (target.size() / kRowBytes >= limit) {
            return -1;
        }
        const size_t at = target.size();
        target.resize(at + kRowBytes);
        FusesToBytes(line, kFuseRowChars, false, &target[at]);
        return 0;
    }
    case 'E': {
        if (len < 1 + kFeatureRowChars) {
            return -1;
        }
        FusesToBytes(line + 1, kFeatureRowChars, true, m_featureRow);
        const char* bits = nullptr;
        size_t bitsLen = 0;
        if (ReadLine(&bits, &bitsLen) <= 0 || bitsLen < kFeatureBitChars) {
            return -1;
        }
        FusesToBytes(bits, kFeatureBitChars, true, m_featureBits);
        return 0;
    }
    case kEtx:
        *end = true;
        return 0;
    default:
        break;
    }
    const size_t tagLen = std::strlen(kNoteTag);
    const size_t nameAt = tagLen + 1;  // "NOTE", one separator, "DEVICE NAME:"
    const size_t restAt = nameAt + std::strlen(kDeviceNameTag);
    if (len >= restAt && std::memcmp(line, kNoteTag, tagLen) == 0 &&
        std::memcmp(line + nameAt, kDeviceNameTag, std::strlen(kDeviceNameTag)) == 0) {
        m_device = kDefaultDevice;
        for (const NamePattern& p : kNamePatterns) {
            if (Contains(line + restAt, len - restAt, p.text)) {
                m_device = p.device;
                break;
            }
        }
    }
    return 0;  // G, L, U, D, C, '*' and anything else carry nothing we program
}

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
    m_ready = 0;

    const char* line = nullptr;
    size_t len = 0;
    if (ReadLine(&line, &len) <= 0 || line[0] != kStx) {
        return -1;
    }
    bool end = false;
    while (!end && ReadLine(&line, &len) > 0) {
        if (ParseLine(line, len, &end) != 0) {
            return -1;
        }
    }
    m_ready = 1;
    return 0;
}
