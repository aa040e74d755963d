// Writes or checks a parameter-set file with fixed contents, so that a file
// written by one build (32-bit ARM, 64-bit ARM, x86-64) can be read back by
// another:  paramset_exchange write FILE | check FILE
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CameraParamBlock.h"
#include "CameraParameterBuilder.h"
#include "CameraStatus.h"

namespace {

// Fills block and luts with the same values in every build, so that write and check agree without
// sharing anything but this function.
void FixedContents(tCameraParamBlock* block, tLutTables* luts)
{
    // Zeroing first leaves every byte not set below, padding included, at zero in the expected
    // copy, which the byte-wise memcmp in check compares as well.
    std::memset(block, 0, sizeof(*block));
    // The defaults come first; the fields below then overwrite some of them.
    CameraParameterBuilder::DefaultParameters(block);
    block->uDeviceId = 0x1234;
    ResolutionDesc& custom = block->sCustomResolution;
    custom.iIndex = 255;
    std::snprintf(custom.szDescription, sizeof(custom.szDescription), "%s", "exchange");
    custom.iRoiX = 16;
    custom.iRoiY = 8;
    custom.iRoiWidth = custom.iOutWidth = 1280;
    custom.iRoiHeight = custom.iOutHeight = 720;
    tCameraSettings& s = block->sSettings;
    s.dExposureUs = 12345.5;
    s.iAnalogGain = 250;
    s.dAeExposureMinUs = 100.25;
    s.dAeExposureMaxUs = 250000.75;
    s.aiWbGain[0] = 150;
    s.aiWbGain[2] = 200;
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 get 300; the others get -18 - i, e.g. i = 1 gives -19 and i = 7 gives
        // -25, so each off-diagonal entry is negative and distinct.
        s.aiColorMatrix[i] = (i % 4 == 0) ? 300 : -18 - i;
    }
    s.iResolutionIndex = 255;
    s.iMirrorH = 1;
    s.iBlackLevel = 12;
    s.bHotPixel = 1;
    for (int table = 0; table < kLutCount; ++table) {
        for (int i = 0; i < kLutLength; ++i) {
            // Values are masked to 12 bits; table 0 starts 0, 7, 14 and table 1 starts at 131, so
            // swapped or shifted tables show up as a difference.
            luts->auLut[table][i] = static_cast<uint16_t>((i * 7 + table * 131) & 0xFFF);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means bad usage; 1 means a failed write, load or comparison; 0 means success.
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check FILE\n", argv[0]);
        return 2;
    }
    auto expected = std::make_unique<tCameraParamBlock>();
    auto expectedLuts = std::make_unique<tLutTables>();
    FixedContents(expected.get(), expectedLuts.get());
    CameraParameterBuilder builder;
    if (std::strcmp(argv[1], "write") == 0) {
        return builder.SaveParameterFile(argv[2], expected.get(), expectedLuts.get()) == CAMERA_STATUS_OK ? 0 : 1;
    }
    // The writer stamps magic and version into the block it saves.
    expected->uMagic = kParamFileMagic;
    expected->uVersion = kParamFileVersion;
    auto block = std::make_unique<tCameraParamBlock>();
    auto luts = std::make_unique<tLutTables>();
    // A file that does not load is reported apart from one that loads with other contents.
    if (builder.LoadParameterFile(argv[2], block.get(), luts.get()) != CAMERA_STATUS_OK) {
        std::fprintf(stderr, "%s: not a valid parameter set\n", argv[2]);
        return 1;
    }
    // Raw bytes are compared, so field sizes, order and padding must match between the builds too.
    if (std::memcmp(block.get(), expected.get(), sizeof(*block)) != 0 ||
        std::memcmp(luts.get(), expectedLuts.get(), sizeof(*luts)) != 0) {
        std::fprintf(stderr, "%s: contents differ\n", argv[2]);
        return 1;
    }
    return 0;
}
