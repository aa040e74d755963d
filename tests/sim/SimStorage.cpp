/*
 * Builds the byte images the simulated camera keeps in non-volatile memory: the property block,
 * the main and parameter blocks with a magic word and check byte, and whole flash and EEPROM
 * images that place them at fixed addresses. Small helpers write little-endian words, doubles,
 * 32-byte texts and byte runs at fixed offsets into pre-sized vectors, unchecked, so each offset
 * must leave room. Block builders write every field first, the check byte last, then any requested
 * damage.
 */
#include "SimStorage.h"

#include <cstring>

namespace nbxsim {
namespace {

// Little-endian whatever the host: byte i gets bits 8i to 8i+7, so 0x55AA0002 lands as 02 00 AA
// 55.
void Put32(std::vector<uint8_t>& buf, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        buf[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutDouble(std::vector<uint8_t>& buf, size_t off, double v)
{
    static_assert(sizeof(double) == 8, "IEEE double expected");
    std::memcpy(&buf[off], &v, 8);  // little-endian hosts only, like the camera
}

// Texts live in 32-byte NUL-padded fields; the last byte stays NUL.
void PutText(std::vector<uint8_t>& buf, size_t off, const std::string& text)
{
    std::memset(&buf[off], 0, 32);
    // A longer text keeps only its first 31 characters.
    std::memcpy(&buf[off], text.data(), text.size() < 31 ? text.size() : 31);
}

// Copies all of `src`; BuildMainBlock's 712 property bytes at 152 end at 864, just where its check
// byte sits.
void PutBytes(std::vector<uint8_t>& buf, size_t off, const std::vector<uint8_t>& src)
{
    std::memcpy(&buf[off], src.data(), src.size());
}

}  // namespace

std::vector<uint8_t> BuildCameraProperty(const PropertyOptions& o)
{
    std::vector<uint8_t> p(kPropertySize, 0);
    Put32(p, 24, 0);        // saturation range
    Put32(p, 28, 255);
    Put32(p, 40, 0);        // contrast range
    Put32(p, 44, 100);
    Put32(p, 48, 0);        // sharpness range
    Put32(p, 52, 100);
    Put32(p, 60, 1);        // one-push WB, auto WB, auto exposure
    Put32(p, 64, 1);
    Put32(p, 68, 1);
    Put32(p, 112, 3);       // trigger modes 0-2
    Put32(p, 116, 7);
    // Judging by the pairs here, a count is followed by a mask with that many low bits set: 5
    // formats and 0x1F, 3 modes and 7.
    Put32(p, 144, 5);       // MONO, RGB8, BGR8, RGBA8, BGRA8
    Put32(p, 148, 0x1F);
    Put32(p, 152, 3);       // frame speeds 0-2
    Put32(p, 156, 7);
    Put32(p, 168, 2);       // output pins
    Put32(p, 172, 1);       // trigger inputs
    Put32(p, 32, 0);        // gamma range
    Put32(p, 36, 1000);
    Put32(p, 176, 3);       // third option list
    Put32(p, 180, 7);
    Put32(p, 508, 0);       // gamma-contrast range
    Put32(p, 512, 200);
    // Signed sizes are stored as their 32-bit two's-complement bits.
    Put32(p, 184, static_cast<uint32_t>(o.userDataSize));
    Put32(p, 208, static_cast<uint32_t>(o.decodingCount));
    Put32(p, 212, 1);
    // Default settings area.
    PutDouble(p, 232, 10000.0);  // exposure, microseconds
    PutDouble(p, 256, -1.0);     // AE exposure range
    PutDouble(p, 264, -1.0);
    // static_cast<uint32_t>(-1) stores 0xFFFFFFFF in each of these fields.
    Put32(p, 276, static_cast<uint32_t>(-1));  // AE gain maximum
    Put32(p, 284, 1);            // mains 50 Hz
    Put32(p, 296, static_cast<uint32_t>(-1));  // AE window
    Put32(p, 300, static_cast<uint32_t>(-1));
    Put32(p, 304, 0);            // WB mode
    Put32(p, 308, 128);          // WB gains
    Put32(p, 312, 128);
    Put32(p, 316, 128);
    Put32(p, 328, static_cast<uint32_t>(-1));  // WB window
    Put32(p, 332, static_cast<uint32_t>(-1));
    // i % 4 == 0 picks i = 0, 4 and 8, the diagonal of the 3 x 3 matrix, so those entries are 256
    // (1.0) and the other six 0.
    for (int i = 0; i < 9; ++i) {  // colour matrix, 1/256: identity
        Put32(p, 336 + 4 * i, i % 4 == 0 ? 256 : 0);
    }
    Put32(p, 380, o.outputMediaType);
    Put32(p, 384, 1);            // frame speed
    Put32(p, 392, 128);          // saturation
    Put32(p, 396, 50);           // contrast
    Put32(p, 404, 100);          // gamma 1.0
    Put32(p, 408, 100);          // gamma contrast
    Put32(p, 412, 0);            // preset table
    Put32(p, 464, o.formatCode);
    Put32(p, 468, static_cast<uint32_t>(o.valid));
    Put32(p, 516, o.boardId);
    return p;
}

// Example: if the other bytes sum to 0x1234, `sum` keeps 0x34 and the check byte is 0xCB; 0x34 +
// 0xCB = 0xFF.
uint8_t CheckByteFor(const uint8_t* block, size_t len, size_t checkOffset)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i)
        if (i != checkOffset)
            sum = static_cast<uint8_t>(sum + block[i]);
    return static_cast<uint8_t>(0xFF - sum);
}

std::vector<uint8_t> BuildMainBlock(const Identity& id, const StorageFaults& faults)
{
    std::vector<uint8_t> b(kMainBlockSize, 0);
    Put32(b, 0, faults.badMainMagic ? 0x55AA0003 : kMainBlockMagic);
    PutText(b, 8, id.serial);
    PutText(b, 40, id.productSeries);
    PutText(b, 72, id.productName);
    PutText(b, 104, id.portType);
    Put32(b, 136, id.monoConfig);
    Put32(b, 140, id.deviceId);
    Put32(b, 144, id.sensorType);
    PutBytes(b, 152, BuildCameraProperty(id.property));
    // Computed after every other field so the sum covers the final contents; byte 864 is left out
    // by its own offset.
    b[864] = CheckByteFor(b.data(), kMainBlockSize, 864);
    // Adding 1 turns the total sum from 0xFF into 0x00 (mod 256).
    if (faults.badMainChecksum)
        b[864] = static_cast<uint8_t>(b[864] + 1);
    return b;
}

std::vector<uint8_t> BuildParamBlock(const Identity& id, const StorageFaults& faults)
{
    std::vector<uint8_t> b(kParamBlockSize, 0);
    Put32(b, 0, faults.badParamMagic ? 0x55AA0009 : kParamBlockMagic);
    PutText(b, 8, id.serial1);
    PutText(b, 40, id.serial2);
    // An empty friendly name stores the product name in its place.
    PutText(b, 72, id.friendlyName.empty() ? id.productName : id.friendlyName);
    b[104] = CheckByteFor(b.data(), kParamBlockSize, 104);
    // XOR with a non-zero value always changes the byte, so the total sum no longer comes to 0xFF.
    if (faults.badParamChecksum)
        b[104] = static_cast<uint8_t>(b[104] ^ 0x5A);
    return b;
}

std::vector<uint8_t> BuildFlashImage(const Identity& id, const StorageFaults& faults)
{
    // Unused flash reads as erased 0xFF; after the 872-byte main block the rest of its 1024-byte
    // page is zero, after the 108-byte parameter block the rest of its 256-byte page.
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    // The host writes whole pages: block first, zeros after it.
    std::memset(&flash[kFlashMainBlockAddr], 0, 1024);
    PutBytes(flash, kFlashMainBlockAddr, BuildMainBlock(id, faults));
    std::memset(&flash[kFlashParamBlockAddr], 0, 256);
    PutBytes(flash, kFlashParamBlockAddr, BuildParamBlock(id, faults));
    return flash;
}

std::vector<uint8_t> BuildEepromImage(const Identity& id, int layout)
{
    std::vector<uint8_t> e(kEepromSize, 0xFF);
    const size_t b = kEepromBase;
    const std::string friendly = id.friendlyName.empty() ? id.productName : id.friendlyName;
    // Any layout value other than 1 gets the layout-0 arrangement below.
    if (layout == 1) {
        std::memset(&e[b], 0, 1024);
        Put32(e, b + 0, kEepromLayout1Magic);
        Put32(e, b + 4, 1);
        PutText(e, b + 8, id.serial);
        PutText(e, b + 40, id.serial1);
        PutText(e, b + 72, id.serial2);
        PutText(e, b + 104, friendly);
        PutText(e, b + 136, id.productSeries);
        PutText(e, b + 168, id.productName);
        PutText(e, b + 200, id.portType);
        Put32(e, b + 232, id.monoConfig);
        Put32(e, b + 236, id.deviceId);
        Put32(e, b + 240, id.sensorType);
        PutBytes(e, b + 248, BuildCameraProperty(id.property));
    } else {
        std::memset(&e[b], 0, 1024);
        PutText(e, b + 0, id.serial);
        PutText(e, b + 32, id.serial1);
        PutText(e, b + 64, id.serial2);
        PutText(e, b + 96, friendly);
        PutText(e, b + 128, id.productSeries);
        PutText(e, b + 160, id.productName);
        PutBytes(e, b + 192, BuildCameraProperty(id.property));
        // Property bytes end at 192 + 712 = 904; monoConfig, the 32-byte port text at 988 and the
        // word at 1020 end the zeroed kilobyte at exactly 1024.
        Put32(e, b + 984, id.monoConfig);
        PutText(e, b + 988, id.portType);
        // Example: device ID 0x02900000 with sensor type 14 stores 0x0290000E.
        Put32(e, b + 1020, (id.deviceId & 0xFFFF0000u) | (id.sensorType & 0xFFFF));
    }
    return e;
}

}  // namespace nbxsim
