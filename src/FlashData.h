// Camera-resident storage in SPI flash (USB 3.0 cameras; the GigE classes
// derive from it with other addresses). Both blocks are cached from Load on;
// setters change the caches and mark them dirty, Save writes dirty blocks
// back. Not thread-safe (see CStorageData).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CameraStatus.h"
#include "StorageData.h"

// Where a flash class keeps its blocks, and its few differences.
struct FlashLayout {
    uint32_t mainAddress;
    uint32_t paramAddress;
    uint32_t userAddress;
    uint32_t userSize;
    size_t serial0MaxChars;  // characters of serial number 0 a getter copies
    const char* paramErrorLog;
};

class CFlashData : public CStorageData {
public:
    static constexpr size_t kMainBlockSize = 872;
    static constexpr size_t kMainPageSize = 1024;
    static constexpr size_t kParamBlockSize = 108;
    static constexpr size_t kParamPageSize = 256;
    static constexpr uint32_t kMainMagic = 0x55AA0002;
    static constexpr uint32_t kParamMagic = 0x55AA0001;
    static constexpr uint32_t kSectorSize = 4096;  // what one erase command clears

    explicit CFlashData(CQNDevice* dev);

    int FormatHeader() override { return 0; }
    int WriteSN(uint8_t* sn, int index) override;
    int ReadSN(uint8_t* sn, int index) override;
    int GetFriendlyName(char* name) override;
    int SetFriendlyName(char* name) override;
    int GetProductName(char* name) override;
    int SetProductName(char* name) override;
    int GetProductSeries(char* series) override;
    int SetProductSeries(char* series) override;
    int GetDeviceID(uint32_t* id) override;
    int SetDeviceID(uint32_t id) override;
    int GetDevicePortType(char* port) override;
    int SetDevicePortType(char* port) override;
    int GetDeviceMonoCfg(uint32_t* cfg) override;
    int SetDeviceMonoCfg(uint32_t cfg) override;
    int GetSensorType(SensorTypeE* type) override;
    int SetSensorType(SensorTypeE type) override;
    int GetDevProCfg(CameraProperty* prop) override;
    int SetDevProCfg(const CameraProperty* prop) override;
    int GetUserDataSize() override { return static_cast<int>(m_layout.userSize); }
    int SaveUserData(uint32_t offset, uint8_t* data, int length) override;
    int LoadUserData(uint32_t offset, uint8_t* data, int length) override;
    int Load() override;
    int Save() override;

    virtual int ReadMainBlock(uint32_t address, uint8_t* block);
    virtual int WriteMainBlock(uint32_t address);
    virtual int ReadParamBlock(uint32_t address, uint8_t* block);
    virtual int WriteParamBlock(uint32_t address);

    // Both cached blocks carry their magic.
    bool IsValid() const;

protected:
    CFlashData(CQNDevice* dev, const FlashLayout& layout);

    int ReadBlock(uint32_t address, uint8_t* block, size_t blockSize, size_t pageSize, uint32_t magic);
    int WriteBlock(uint32_t address, uint8_t* block, size_t blockSize, size_t pageSize, uint32_t magic);
    // Writes a dirty block and reads it back, up to 3 times; 0 when it matches.
    virtual int SaveMainBlock();
    int SaveParamBlock();
    // Writes the cached block and reads it back three times; with compare it
    // stops at the first read-back equal to the cache, and answers a
    // transfer error when none was.
    int SaveBlock(int (CFlashData::*write)(uint32_t), int (CFlashData::*read)(uint32_t, uint8_t*), uint32_t address,
                  const uint8_t* cached, size_t blockSize, bool compare);

    const FlashLayout& m_layout;
    uint8_t m_mainBlock[kMainBlockSize] = {};
    uint8_t m_paramBlock[kParamBlockSize] = {};
    bool m_mainDirty = false;
    bool m_paramDirty = false;
};
