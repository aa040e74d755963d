// Builders of the simulated camera's non-volatile memory: the 712-byte
// property block, the SPI-flash blocks of USB 3.0 cameras and the EEPROM
// layouts of USB 2.0 cameras. Written from the storage layouts, on purpose
// without the library's headers, so that the simulator judges the library
// instead of repeating it.
#ifndef NBX_TESTS_SIM_SIM_STORAGE_H
#define NBX_TESTS_SIM_SIM_STORAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace nbxsim {

constexpr size_t kPropertySize = 712;
constexpr size_t kFlashSize = 16u << 20;
constexpr size_t kFlashSectorSize = 4096;
constexpr uint32_t kFlashMainBlockAddr = 0x10000;
constexpr uint32_t kFlashParamBlockAddr = 0x11000;
constexpr uint32_t kFlashUserDataAddr = 0x15000;
constexpr size_t kMainBlockSize = 872;
constexpr size_t kParamBlockSize = 108;
constexpr uint32_t kMainBlockMagic = 0x55AA0002;
constexpr uint32_t kParamBlockMagic = 0x55AA0001;

constexpr size_t kEepromSize = 32u << 10;
constexpr uint32_t kEepromBase = 0x3800;
constexpr uint32_t kEepromLayout1Magic = 0xEEAA0001;

// Fields of the property block that the profiles vary; the rest get the
// values of a camera that opens and streams.
struct PropertyOptions {
    uint32_t boardId = 0xAA0C0001;
    int32_t valid = 1;              // offset 468: anything but 1 = not programmed
    uint32_t formatCode = 0x100A;   // offset 464
    int32_t decodingCount = 1;      // offset 208
    int32_t userDataSize = 4096;    // offset 184
    uint32_t outputMediaType = 0x02180015;  // offset 380
};

// What a camera keeps about itself, independent of where it keeps it.
struct Identity {
    std::string serial = "NBXSIM0001";  // serial number 0
    std::string serial1;                // serial numbers 1 and 2
    std::string serial2;
    std::string friendlyName;           // empty: host falls back to product name
    std::string productSeries = "Kivra";
    std::string productName = "Kivra-C1";
    std::string portType = "USB3.0";
    uint32_t monoConfig = 0;
    uint32_t deviceId = 0x02900000;     // upper 16 bits shown to the caller
    uint32_t sensorType = 14;
    PropertyOptions property;
};

// Damage to build into storage for failure tests.
struct StorageFaults {
    bool badMainMagic = false;
    bool badMainChecksum = false;
    bool badParamMagic = false;
    bool badParamChecksum = false;
};

std::vector<uint8_t> BuildCameraProperty(const PropertyOptions& options);

// 8-bit sum of bytes [0, len) excluding `checkOffset`, and the check byte
// that makes the whole sum 0xFF.
uint8_t CheckByteFor(const uint8_t* block, size_t len, size_t checkOffset);

std::vector<uint8_t> BuildMainBlock(const Identity& id, const StorageFaults& faults = {});
std::vector<uint8_t> BuildParamBlock(const Identity& id, const StorageFaults& faults = {});

// Whole SPI flash (kFlashSize bytes, erased = 0xFF) with the main block page
// at 0x10000 and the parameter page at 0x11000.
std::vector<uint8_t> BuildFlashImage(const Identity& id, const StorageFaults& faults = {});

// Whole 32 KiB EEPROM (erased = 0xFF) with the identity at 0x3800 in layout
// 0 or 1. Layout 0 has no sensor-type field: the device ID's low 16 bits
// carry it, so the builder puts `sensorType` there.
std::vector<uint8_t> BuildEepromImage(const Identity& id, int layout);

}  // namespace nbxsim

#endif
