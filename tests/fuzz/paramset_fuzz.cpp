// Parameter-set files: any bytes are loaded; a file that loads is saved and
// loaded again and must give the same settings and tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CameraParameterBuilder.h"

namespace {

std::string TempPath(const char* tag)
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/nbx-fuzz-paramset-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        return std::string(made);
    }();
    return dir + "/" + tag;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = TempPath("in.bin");
    const std::string out = TempPath("out.bin");
    if (!WriteFile(in, data, size)) {
        return 0;
    }
    CameraParameterBuilder builder;
    auto block = std::make_unique<tCameraParamBlock>();
    auto luts = std::make_unique<tLutTables>();
    std::memset(block.get(), 0, sizeof(*block));
    std::memset(luts.get(), 0, sizeof(*luts));
    if (builder.LoadParameterFile(in.c_str(), block.get(), luts.get()) != 0) {
        return 0;
    }
    if (builder.SaveParameterFile(out.c_str(), block.get(), luts.get()) != 0) {
        std::abort();  // a loaded set must be writable
    }
    auto again = std::make_unique<tCameraParamBlock>();
    auto lutsAgain = std::make_unique<tLutTables>();
    std::memset(again.get(), 0, sizeof(*again));
    std::memset(lutsAgain.get(), 0, sizeof(*lutsAgain));
    if (builder.LoadParameterFile(out.c_str(), again.get(), lutsAgain.get()) != 0 ||
        std::memcmp(block.get(), again.get(), sizeof(*block)) != 0 ||
        std::memcmp(luts.get(), lutsAgain.get(), sizeof(*luts)) != 0) {
        std::abort();  // what was saved must load back unchanged
    }
    return 0;
}
