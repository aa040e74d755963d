// MachXO2 JEDEC text: any bytes are parsed; a text that parses names a
// device of the table, holds every configuration row of that device, and
// whole UFM rows within the buffer.
#include <cstdint>
#include <cstdlib>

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
    return 0;
}
