// Upgrade files, FPGA designs and MachXO2 JEDEC texts made by tests, written
// from the formats' descriptions (not with the library's reader): valid
// ones, and ones that lie about their sizes or break a rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../sim/FpgaImageHeader.h"

namespace nbxtest {

struct UpgradeElementParts {
    uint32_t type = 1;
    std::vector<uint8_t> payload;  // plain; stored scrambled with `key`
    uint32_t key[4] = {0x5A17C3E9, 0x0F0F1234, 0xDEADBEEF, 0x01020304};
    uint32_t magic = 0xBB7863DD;
    std::optional<uint32_t> size;  // stored payload size, when it should lie
};

struct UpgradeFileParts {
    uint32_t magic = 0xBB7863D1;
    uint32_t deviceId = 0;
    std::optional<uint32_t> totalBytes;    // default: the payloads' sum
    std::optional<uint32_t> elementCount;  // default: the elements given
    std::optional<uint32_t> cameraCount;   // default: the cameras given
    std::vector<std::pair<uint32_t, uint32_t>> cameras;  // sensor type, board identifier
    std::vector<UpgradeElementParts> elements;
};

inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

inline std::vector<uint8_t> BuildUpgradeFile(const UpgradeFileParts& f)
{
    uint32_t total = 0;
    for (const UpgradeElementParts& e : f.elements) {
        total += static_cast<uint32_t>(e.payload.size());
    }
    std::vector<uint8_t> out;
    AppendLe32(out, f.magic);
    AppendLe32(out, f.deviceId);
    AppendLe32(out, f.totalBytes.value_or(total));
    AppendLe32(out, f.elementCount.value_or(static_cast<uint32_t>(f.elements.size())));
    AppendLe32(out, f.cameraCount.value_or(static_cast<uint32_t>(f.cameras.size())));
    for (const auto& c : f.cameras) {
        AppendLe32(out, c.first);
        AppendLe32(out, c.second);
    }
    for (const UpgradeElementParts& e : f.elements) {
        AppendLe32(out, e.magic);
        AppendLe32(out, 0);
        AppendLe32(out, e.size.value_or(static_cast<uint32_t>(e.payload.size())));
        AppendLe32(out, e.type);
        for (uint32_t k : e.key) {
            AppendLe32(out, k);
        }
        // Whole little-endian words are XORed with key word (i mod 4); a
        // part word at the end is stored as it is.
        std::vector<uint8_t> stored = e.payload;
        for (size_t i = 0; i + 4 <= stored.size(); i += 4) {
            const uint32_t key = e.key[(i / 4) % 4];
            for (int b = 0; b < 4; ++b) {
                stored[i + b] = static_cast<uint8_t>(stored[i + b] ^ (key >> (8 * b)));
            }
        }
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

// Files that end before their element count, the commonest broken
// download: `parts` cut after its first element, and its first element
// alone where the count promises 0xFFFFFFFF.
inline std::vector<uint8_t> CutAfterFirstElement(const UpgradeFileParts& parts)
{
    const std::vector<uint8_t> whole = BuildUpgradeFile(parts);
    const size_t cut = 20 + 8 * parts.cameras.size() + 32 + parts.elements.front().payload.size();
    return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut));
}

inline std::vector<uint8_t> FirstElementPromisingMore(UpgradeFileParts parts)
{
    parts.elements.resize(1);
    parts.elementCount = 0xFFFFFFFF;
    return BuildUpgradeFile(parts);
}

// Deterministic bytes that differ from their neighbours and from 0xFF.
inline std::vector<uint8_t> PayloadBytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) % 251);
    }
    return out;
}

// An FPGA design image of `size` bytes (header and payload) for `fpgaType`,
// serving `sensor`, that the simulated FPGA accepts and that answers
// `version` once running.
inline std::vector<uint8_t> DesignImage(uint32_t size, uint32_t fpgaType, uint32_t version, uint32_t sensor)
{
    nbxsim::FpgaImageHeader h;
    h.fpgaType = fpgaType;
    h.sensorSet = 1ull << sensor;
    h.version = version;
    h.payloadLength = size - nbxsim::kFpgaImageHeaderSize;
    const std::vector<uint8_t> payload = PayloadBytes(h.payloadLength, 3);
    h.payloadCrc32 = nbxsim::FpgaImageCrc32(payload.data(), payload.size());
    std::vector<uint8_t> image(size);
    nbxsim::EncodeFpgaImageHeader(h, image.data());
    std::copy(payload.begin(), payload.end(), image.begin() + nbxsim::kFpgaImageHeaderSize);
    return image;
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A MachXO2 JEDEC text: STX, notes, the fuse rows, the fuse checksum, the
// feature row and its bits (written last fuse first, as the file stores
// them), ETX.
struct JedecParts {
    std::string deviceName = "LCMXO2-256HC-4SG32";  // empty: no device-name note
    std::vector<std::vector<uint8_t>> rows;          // 16 bytes each: configuration, then UFM
    std::vector<uint8_t> featureRow = std::vector<uint8_t>(8, 0);
    std::vector<uint8_t> featureBits = std::vector<uint8_t>(2, 0);
    bool withFeature = true;
    // The C field: the rows' sum by default, none when empty.
    std::optional<std::string> checksum;
    // The QF field: the rows' fuses by default, none when empty.
    std::optional<std::string> fuseCount;
    std::string lineEnd = "\r\n";
};

// JEDEC fuse checksum: the 16-bit sum of the fuse bytes, fuse 0 of each byte
// its least significant bit; rows hold their first fuse in bit 7.
inline uint16_t JedecChecksum(const std::vector<std::vector<uint8_t>>& rows)
{
    uint16_t sum = 0;
    for (const auto& row : rows) {
        for (uint8_t b : row) {
            for (int fuse = 0; fuse < 8; ++fuse) {
                if (b & (0x80 >> fuse)) {
                    sum = static_cast<uint16_t>(sum + (1 << fuse));
                }
            }
        }
    }
    return sum;
}

inline std::string FuseChars(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            s += (b >> bit) & 1 ? '1' : '0';
        }
    }
    return s;
}

// "QF" and the fuse count, with its line end; nothing when the count is empty.
inline std::string JedecFuseCount(const JedecParts& j)
{
    const std::string count = j.fuseCount.value_or(std::to_string(j.rows.size() * 128));
    return count.empty() ? "" : "QF" + count + "*" + j.lineEnd;
}

// "C" and the fuse checksum, with its line end; nothing when it is empty.
inline std::string JedecChecksumField(const JedecParts& j)
{
    char sum[8];
    std::snprintf(sum, sizeof(sum), "%04X", JedecChecksum(j.rows));
    const std::string checksum = j.checksum.value_or(sum);
    return checksum.empty() ? "" : "C" + checksum + "*" + j.lineEnd;
}

// The feature row, last fuse first, and on the next line its bits.
inline std::string JedecFeature(const JedecParts& j)
{
    if (!j.withFeature) {
        return "";
    }
    const std::string row = FuseChars(j.featureRow);
    const std::string bits = FuseChars(j.featureBits);
    return "E" + std::string(row.rbegin(), row.rend()) + j.lineEnd + std::string(bits.rbegin(), bits.rend()) + "*" +
           j.lineEnd;
}

inline std::string BuildJedec(const JedecParts& j)
{
    const std::string& nl = j.lineEnd;
    std::string t = "\x02" + nl + "NOTE Diamond generated file*" + nl;
    if (!j.deviceName.empty()) {
        t += "NOTE DEVICE NAME:\t" + j.deviceName + "*" + nl;
    }
    t += JedecFuseCount(j) + "G0*" + nl + "L000000" + nl;
    for (const auto& row : j.rows) {
        t += FuseChars(row) + nl;
    }
    t += "*" + nl + JedecChecksumField(j) + JedecFeature(j);
    t += "\x03" + std::string("0000") + nl;
    return t;
}

// The same content in the layout Lattice Diamond writes for a MachXO2 of
// `configRows` configuration rows: "STX*", its notes, the QP, QF, G and F
// fields, the configuration rows and the UFM rows as two blocks, each under
// its L field (the number of its first fuse) and with the notes that end and
// begin them, the user code (U field), the feature row and its bits each on
// a line of their own, the fuse checksum, and after ETX the transmission
// checksum: the 16-bit sum of the bytes from STX to ETX.
inline std::string BuildDiamondJedec(const JedecParts& j, size_t configRows)
{
    const std::string& nl = j.lineEnd;
    std::string t = "\x02*" + nl;
    for (const char* note : {"Diamond (64-bit) 3.12.1.454 JEDEC Compatible Fuse File.",
                             "Copyright (C), 1992-2010, Lattice Semiconductor Corporation.", "All Rights Reserved.",
                             "DATE CREATED:\tTue Mar 12 09:41:27 2024", "DESIGN NAME:\tbridge_impl1.ncd"}) {
        t += std::string("NOTE ") + note + "*" + nl;
    }
    t += "NOTE DEVICE NAME:\t" + j.deviceName + "*" + nl;
    t += "NOTE JEDEC FILE STATUS:\tFinal Version 1.95*" + nl + "NOTE PIN ASSIGNMENTS*" + nl +
         "NOTE PINS clk_in : 27 : in*" + nl + "NOTE PINS i2c_sda : 86 : inout*" + nl;
    t += "QP144*" + nl + JedecFuseCount(j) + "G0*" + nl + "F0*" + nl;
    const size_t split = std::min(configRows, j.rows.size());
    char field[16];
    std::snprintf(field, sizeof(field), "L%06zu", split * 128);
    auto block = [&](const std::string& field, size_t from, size_t to) {
        t += field + nl;
        for (size_t r = from; r < to; ++r) {
            t += FuseChars(j.rows[r]) + nl;
        }
        t += "*" + nl;
    };
    block("L000000", 0, split);
    t += "NOTE END CONFIG DATA*" + nl + "NOTE TAG DATA*" + nl;
    block(field, split, j.rows.size());
    t += "NOTE USER ELECTRONIC SIGNATURE DATA*" + nl + "UH00000000*" + nl;
    t += JedecFeature(j) + JedecChecksumField(j) + "\x03";
    uint16_t transmission = 0;
    for (char c : t) {
        transmission = static_cast<uint16_t>(transmission + static_cast<uint8_t>(c));
    }
    char sum[8];
    std::snprintf(sum, sizeof(sum), "%04X", transmission);
    return t + sum;
}

// Rows [from, to) one after the other.
inline std::vector<uint8_t> JoinRows(const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t to)
{
    std::vector<uint8_t> out;
    for (size_t r = from; r < to; ++r) {
        out.insert(out.end(), rows[r].begin(), rows[r].end());
    }
    return out;
}

// Every percentage an upgrade reports, in order.
struct ProgressLog {
    std::vector<int> percents;
    static void Record(int percent, void* user) { static_cast<ProgressLog*>(user)->percents.push_back(percent); }
};

inline std::vector<std::vector<uint8_t>> JedecRows(size_t n, uint8_t seed)
{
    std::vector<std::vector<uint8_t>> rows(n);
    for (size_t r = 0; r < n; ++r) {
        rows[r] = PayloadBytes(16, static_cast<uint8_t>(seed + r));
    }
    return rows;
}

}  // namespace nbxtest
