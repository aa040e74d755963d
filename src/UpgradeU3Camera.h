// Firmware upgrade of USB 3.0 cameras: controller firmware and FPGA data in
// the camera's SPI flash. Element type 1 goes to flash address 0, type 2 to
// 0x20000; other types are skipped. Each region is erased in 4 KiB sectors,
// then written in 1 KiB pages, each read back and compared.
//
// Single-thread: one object per upgrade call.
#pragma once

#include "Upgrade.h"

class CUpgradeU3Camera : public CUpgrade {
public:
    explicit CUpgradeU3Camera(CQNDevice* dev);

    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;

protected:
    bool HandlesElement(uint32_t type) const override;
    // Element 1 must end below the identity blocks at 0x10000, element 2
    // within the flash.
    int CheckElement(uint32_t type, uint32_t size) const override;
    // Element 2 is the FPGA design.
    int CheckPayload(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) override;
    int WriteElement(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) override;
};
