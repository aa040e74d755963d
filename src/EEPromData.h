// Camera-resident storage in the EEPROM of USB 2.0 cameras, at 0x3800. The
// two layouts differ only in field offsets and in how the sensor type is
// kept; CEEPromData does the work from a layout table. Only the property
// configuration is cached. Not thread-safe (see CStorageData).
#pragma once

#include <cstdint>

#include "DeviceTypes.h"
#include "CameraStatus.h"
#include "StorageData.h"

// Field offsets from the base address.
struct EEPromLayout {
    uint16_t serial[3];
    uint16_t friendlyName;
    uint16_t productSeries;
    uint16_t productName;
    uint16_t portType;
    uint16_t monoCfg;
    uint16_t deviceId;
    uint16_t property;
};

class CEEPromData : public CStorageData {
public:
    static constexpr uint16_t kBaseAddress = 0x3800;
    static constexpr uint16_t kUserDataOffset = 1024;
    static constexpr int kUserDataSize = 0x4000;

    CEEPromData(CQNDevice* dev, const EEPromLayout& layout);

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
    int GetDevProCfg(CameraProperty* prop) override;
    int SetDevProCfg(const CameraProperty* prop) override;
    int GetUserDataSize() override { return kUserDataSize; }
    int SaveUserData(uint32_t offset, uint8_t* data, int length) override;
    int LoadUserData(uint32_t offset, uint8_t* data, int length) override;

protected:
    int Read(uint16_t offset, void* data, uint16_t length);
    int Write(uint16_t offset, const void* data, uint16_t length);
    int ReadWord(uint16_t offset, uint32_t* value);
    int WriteWord(uint16_t offset, uint32_t value);
    int ReadText(uint16_t offset, char* text);
    int WriteText(uint16_t offset, const char* text);

    const uint16_t m_baseAddress = kBaseAddress;

private:
    int UserDataPieces(uint32_t offset, uint8_t* data, int length, bool write);

    const EEPromLayout& m_layout;
    bool m_propertyCached = false;
    CameraProperty m_property = {};
};
