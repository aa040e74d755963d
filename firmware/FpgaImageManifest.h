// The embedded FPGA configuration images: which FPGA types and sensor types
// each serves, its stage, its decompressed length and the FPGA version the
// design reports once running. Plain constexpr data with no dependencies: the
// library and the build-time image tool both read it.
#ifndef NBX_FIRMWARE_FPGA_IMAGE_MANIFEST_H
#define NBX_FIRMWARE_FPGA_IMAGE_MANIFEST_H

#include <cstddef>
#include <cstdint>

namespace nbxfw {

constexpr uint32_t kStageFpga = 1;         // sent to the FPGA (or through the bridge)
constexpr uint32_t kStageConfigFlash = 2;  // type 7: written to the configuration flash

// Bit n: sensor type code n (1-58).
constexpr uint64_t SensorBit(int code)
{
    return uint64_t{1} << code;
}
constexpr uint64_t SensorRange(int first, int last)
{
    return first > last ? 0 : SensorBit(first) | SensorRange(first + 1, last);
}
constexpr uint64_t kAnySensor = SensorRange(1, 58);

// Header of a design image that names itself (the placeholder images carry
// it; a bare bitstream does not), little-endian words: magic "XFIG", header
// size, FPGA type, stage, sensor set (two words), version, payload length,
// CRC-32 of the payload, three zero words.
constexpr uint32_t kImageMagic = 0x47494658;
constexpr uint32_t kImageHeaderSize = 48;
constexpr size_t kImageFpgaTypeAt = 8;
constexpr size_t kImageVersionAt = 24;

struct FpgaImageInfo {
    const char* name;        // file name in an image directory
    uint16_t fpgaTypes[3];   // 0 ends the list
    uint64_t sensorSet;
    uint32_t stage;
    uint32_t decompressedLength;
    uint16_t version;
};

inline constexpr FpgaImageInfo kFpgaImages[] = {
    {"fpga_t1_t2_t101.zlib", {1, 2, 101}, kAnySensor, kStageFpga, 440344, 0x1207},
    {"fpga_t3.zlib", {3}, kAnySensor, kStageFpga, 443682, 0x1207},
    {"fpga_t4.zlib", {4}, kAnySensor, kStageFpga, 441862, 0x1408},
    {"fpga_t5.zlib", {5}, kAnySensor, kStageFpga, 445294, 0x1504},
    {"fpga_t6.zlib", {6}, kAnySensor, kStageFpga, 444774, 0x1305},
    {"fpga_t7_stage1.zlib", {7}, kAnySensor, kStageFpga, 129412, 0x120A},
    {"fpga_t7_stage2.zlib", {7}, kAnySensor, kStageConfigFlash, 447854, 0x120A},
    {"fpga_t100_s22_23.zlib", {100}, SensorRange(22, 23), kStageFpga, 431262, 0x1301},
    {"fpga_t100_s24_27.zlib", {100}, SensorRange(24, 27), kStageFpga, 442780, 0x1305},
    {"fpga_t100_s28_29.zlib", {100}, SensorRange(28, 29), kStageFpga, 445282, 0x1305},
    {"fpga_t100_s30_31.zlib", {100}, SensorRange(30, 31), kStageFpga, 445796, 0x1305},
    {"fpga_t100_s32_35.zlib", {100}, SensorRange(32, 35), kStageFpga, 443488, 0x1305},
    {"fpga_t100_other.zlib", {100}, kAnySensor & ~SensorRange(22, 35), kStageFpga, 405008, 0x1306},
    {"fpga_t102.zlib", {102}, kAnySensor, kStageFpga, 427024, 0x1302},
    {"fpga_t103.zlib", {103}, kAnySensor, kStageFpga, 444842, 0x1305},
    {"fpga_t104.zlib", {104}, kAnySensor, kStageFpga, 445844, 0x1301},
    {"fpga_t105.zlib", {105}, kAnySensor, kStageFpga, 444292, 0x1305},
    {"fpga_t106_s14_37.zlib", {106}, SensorBit(14) | SensorBit(37), kStageFpga, 451998, 0x1300},
    {"fpga_t106_other.zlib", {106}, kAnySensor & ~(SensorBit(14) | SensorBit(37)), kStageFpga, 451838, 0x1300},
    {"fpga_t107_s38.zlib", {107}, SensorBit(38), kStageFpga, 301189, 0x1204},
    {"fpga_t107_s39.zlib", {107}, SensorBit(39), kStageFpga, 286184, 0x1204},
    {"fpga_t109_s56.zlib", {109}, SensorBit(56), kStageFpga, 1016361, 0x1306},
    {"fpga_t109_s58.zlib", {109}, SensorBit(58), kStageFpga, 1016361, 0x1306},
    {"fpga_t108_bridge.zlib", {108}, kAnySensor, kStageFpga, 577174, 0x1305},
};
constexpr size_t kFpgaImageCount = sizeof(kFpgaImages) / sizeof(kFpgaImages[0]);

}  // namespace nbxfw

#endif
