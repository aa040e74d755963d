// Firmware upgrade of GigE cameras: elements of types 1, 2 and 3 go to their
// areas of the camera's SPI flash through the command channel's flash
// commands. Each area is erased in 4 KiB sectors and written in 512-byte
// blocks, each read back and compared; after an element of type 1 or 2 was
// written completely its word in the marker block is set to kImageMark.
// Cameras with 4 MiB flash (FPGA types 203 and 204) keep the same areas
// higher up (CUpgradeGigeCameraFlash4M).
//
// Single-thread: one object per upgrade call, in the caller's thread; each
// flash command holds the camera's command lock only for its own exchange.
#pragma once

#include "Upgrade.h"

// Flash areas of one camera kind (byte addresses). Each element area ends
// where the next begins; the last one ends at the end of the flash.
struct GigeUpgradeLayout {
    uint32_t marker;  // two little-endian words at the start of its sector
    uint32_t start[3];
    uint64_t end[3];
};

class CUpgradeGigeCamera : public CUpgrade {
public:
    static constexpr uint32_t kImageMark = 0x20190719;

    explicit CUpgradeGigeCamera(CQNDevice* dev);

    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;

    const GigeUpgradeLayout& Layout() const { return m_layout; }

protected:
    CUpgradeGigeCamera(CQNDevice* dev, const GigeUpgradeLayout& layout);

    bool HandlesElement(uint32_t type) const override;
    // An element longer than its area is refused before anything is erased.
    int CheckElement(uint32_t type, uint32_t size) const override;
    int WriteElement(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) override;

private:
    // Sets marker word `word` (0 or 1), keeping the other.
    int Mark(int word);

    const GigeUpgradeLayout& m_layout;
};

class CUpgradeGigeCameraFlash4M : public CUpgradeGigeCamera {
public:
    explicit CUpgradeGigeCameraFlash4M(CQNDevice* dev);
};
