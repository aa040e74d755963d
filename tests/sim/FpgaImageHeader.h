// Header of the placeholder FPGA configuration images.
//
// Every placeholder image starts with this fixed 48-byte header, followed by
// `payloadLength` bytes of payload. The firmware generator writes it and the
// simulated camera reads it, so the camera can judge a received image by its
// own content and never needs the library's image table.
//
// Layout (all integers little-endian):
//   0  u32 magic          kFpgaImageMagic
//   4  u32 headerSize     kFpgaImageHeaderSize
//   8  u32 fpgaType       FPGA type the design is for (1-9, 100-109, 300-306)
//  12  u32 stage          kFpgaImageStageFpga or kFpgaImageStageConfigFlash
//  16  u64 sensorSet      bit n set: sensor type code n is served
//  24  u32 version        what the running design answers in FPGA register 129
//  28  u32 payloadLength  bytes following the header
//  32  u32 payloadCrc32   CRC-32 (zlib's crc32) of the payload
//  36  u32 reserved[3]    zero
//
// Header-only, no dependencies: also used by the build-time generator.
#ifndef NBX_TESTS_SIM_FPGA_IMAGE_HEADER_H
#define NBX_TESTS_SIM_FPGA_IMAGE_HEADER_H

#include <cstddef>
#include <cstdint>

namespace nbxsim {

constexpr uint32_t kFpgaImageMagic = 0x47494658u;  // bytes "XFIG"
constexpr uint32_t kFpgaImageHeaderSize = 48;
constexpr uint32_t kFpgaImageStageFpga = 1;         // sent to the FPGA itself
constexpr uint32_t kFpgaImageStageConfigFlash = 2;  // type 7 second stage

struct FpgaImageHeader {
    uint32_t fpgaType = 0;
    uint32_t stage = kFpgaImageStageFpga;
    uint64_t sensorSet = 0;
    uint32_t version = 0;
    uint32_t payloadLength = 0;
    uint32_t payloadCrc32 = 0;
};

// Same polynomial and conditioning as zlib's crc32(); `crc` chains calls.
inline uint32_t FpgaImageCrc32(const uint8_t* data, size_t len, uint32_t crc = 0)
{
    static const uint32_t* table = [] {
        static uint32_t t[256];
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < len; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline void EncodeFpgaImageHeader(const FpgaImageHeader& h, uint8_t out[kFpgaImageHeaderSize])
{
    auto put32 = [out](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (size_t i = 0; i < kFpgaImageHeaderSize; ++i)
        out[i] = 0;
    put32(0, kFpgaImageMagic);
    put32(4, kFpgaImageHeaderSize);
    put32(8, h.fpgaType);
    put32(12, h.stage);
    put32(16, static_cast<uint32_t>(h.sensorSet));
    put32(20, static_cast<uint32_t>(h.sensorSet >> 32));
    put32(24, h.version);
    put32(28, h.payloadLength);
    put32(32, h.payloadCrc32);
}

// False when `len` is too short or the magic or header size is wrong.
inline bool DecodeFpgaImageHeader(const uint8_t* data, size_t len, FpgaImageHeader* h)
{
    if (data == nullptr || len < kFpgaImageHeaderSize)
        return false;
    auto get32 = [data](size_t off) {
        return static_cast<uint32_t>(data[off]) | static_cast<uint32_t>(data[off + 1]) << 8 |
               static_cast<uint32_t>(data[off + 2]) << 16 | static_cast<uint32_t>(data[off + 3]) << 24;
    };
    if (get32(0) != kFpgaImageMagic || get32(4) != kFpgaImageHeaderSize)
        return false;
    h->fpgaType = get32(8);
    h->stage = get32(12);
    h->sensorSet = static_cast<uint64_t>(get32(16)) | static_cast<uint64_t>(get32(20)) << 32;
    h->version = get32(24);
    h->payloadLength = get32(28);
    h->payloadCrc32 = get32(32);
    return true;
}

}  // namespace nbxsim

#endif
