// MachXO2 JEDEC text: any bytes are parsed; a text that parses names a
// device of the table, holds every configuration row of that device, whole
// UFM rows within the buffer, and as many fuses as each of its QF fields
// says.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LatticeBin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const int length = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    CLatticeBin bin;
    const int ret = bin.init(text, length);
    if ((ret == 0) != (bin.get() == 1)) {
        std::abort();
    }
    if (ret != 0) {
        return 0;
    }
    if (bin.DeviceIndex() < 0 || bin.DeviceIndex() > 8 ||
        bin.ConfigBytes() != CLatticeBin::Device(bin.DeviceIndex()).configRows * CLatticeBin::kRowBytes ||
        bin.UfmBytes() % CLatticeBin::kRowBytes != 0 ||
        bin.UfmBytes() > CLatticeBin::kMaxUfmRows * CLatticeBin::kRowBytes) {
        std::abort();
    }
    // Lines end at CR or LF; the text ends at the line that starts with ETX.
    const uint64_t fuses = uint64_t{bin.ConfigBytes() + bin.UfmBytes()} * 8;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        if (end > at && text[at] == 0x03) {
            break;
        }
        if (end - at > 2 && text[at] == 'Q' && text[at + 1] == 'F' &&
            std::strtoull(std::string(text + at + 2, end - at - 2).c_str(), nullptr, 10) != fuses) {
            std::abort();
        }
        at = end + 1;
    }
    return 0;
}
