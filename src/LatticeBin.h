// A MachXO2 configuration in Lattice JEDEC text: configuration rows, user
// flash (UFM) rows, the feature row and the feature bits.
//
// The text starts with STX (0x02) and ends with ETX (0x03); lines end at CR
// or LF. A line of '0' and '1' is a fuse row of 128 fuses, read as 16 bytes,
// most significant bit first: the first rows (as many as the device has
// configuration rows) are configuration, the rest UFM. "NOTE DEVICE NAME:"
// selects the device (MachXO2-1200 when there is none; it must come before
// the fuse rows). A line "E" + 64 fuses is the feature row and the line after
// it holds the 16 feature bits, both written last fuse first. A line "C" and
// four hex digits is the fuse checksum: the 16-bit sum of the fuse rows'
// bytes, each taken with its first fuse as the least significant bit. A line
// "QF" and a decimal number is the count of fuses, configuration and UFM
// rows together.
//
// A text is taken only whole: every configuration row of its device, no
// row, feature row or bit line of another length or with other characters,
// the feature row and bits, the ETX, and a checksum and a fuse count (where
// there are) that match. Anything less would program a device that cannot
// start.
//
// Not thread-safe; parse once, then read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MachXO2Device {
    const char* name;
    uint32_t configRows;
};

class CLatticeBin {
public:
    static constexpr uint32_t kRowBytes = 16;
    static constexpr uint32_t kRowFuses = kRowBytes * 8;
    static constexpr uint32_t kMaxConfigRows = 0x80000 / kRowBytes;
    static constexpr uint32_t kMaxUfmRows = 0x8000 / kRowBytes;
    static constexpr int kDefaultDevice = 3;  // MachXO2-1200

    CLatticeBin() = default;
    virtual ~CLatticeBin() = default;

    // Parses `length` bytes of text (no terminator needed). 0, or -1 for a
    // text that is not whole (above) or holds more rows than the buffers.
    int init(const char* text, int length);
    // 1 once a text was parsed completely.
    int get() const { return m_ready; }

    int DeviceIndex() const { return m_device; }
    static const MachXO2Device& Device(int index);
    const std::vector<uint8_t>& ConfigData() const { return m_config; }
    const std::vector<uint8_t>& UfmData() const { return m_ufm; }
    uint32_t ConfigBytes() const { return static_cast<uint32_t>(m_config.size()); }
    uint32_t UfmBytes() const { return static_cast<uint32_t>(m_ufm.size()); }
    const uint8_t* FeatureRow() const { return m_featureRow; }    // 8 bytes
    const uint8_t* FeatureBits() const { return m_featureBits; }  // 2 bytes

private:
    // The next non-empty line (at most 1024 characters; the rest of a longer
    // line is dropped): 1, 0 when only line ends were left, -1 at the end.
    int ReadLine(const char** line, size_t* len);
    int ParseLine(const char* line, size_t len, bool* end);
    // Whether the text held all a device needs.
    bool Complete() const;

    const char* m_text = nullptr;
    size_t m_remaining = 0;
    int m_device = kDefaultDevice;
    uint32_t m_rows = 0;
    std::vector<uint8_t> m_config;
    std::vector<uint8_t> m_ufm;
    uint8_t m_featureRow[8] = {};
    uint8_t m_featureBits[2] = {};
    bool m_hasFeature = false;
    bool m_hasChecksum = false;
    uint16_t m_checksum = 0;
    bool m_hasFuseCount = false;
    uint64_t m_fuseCount = 0;
    int m_ready = 0;
};
