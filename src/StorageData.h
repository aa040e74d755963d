// Camera-resident parameter storage: identity, names, property configuration,
// sensor type and user data, kept in the camera's EEPROM or SPI flash.
// Not thread-safe: used under the camera object's mutex and the transport's
// transfer mutex.
#pragma once

#include <cstdint>

#include "SensorTypes.h"

struct CameraProperty;
class CQNDevice;

class CStorageData {
public:
    explicit CStorageData(CQNDevice* dev) : m_pDevice(dev) {}
    virtual ~CStorageData() = default;
    CStorageData(const CStorageData&) = delete;
    CStorageData& operator=(const CStorageData&) = delete;

    virtual int FormatHeader() = 0;
    virtual int WriteSN(uint8_t* sn, int index) = 0;
    virtual int ReadSN(uint8_t* sn, int index) = 0;
    virtual int GetFriendlyName(char* name) = 0;
    virtual int SetFriendlyName(char* name) = 0;
    virtual int GetProductName(char* name) = 0;
    virtual int SetProductName(char* name) = 0;
    virtual int GetProductSeries(char* series) = 0;
    virtual int SetProductSeries(char* series) = 0;
    virtual int GetDeviceID(uint32_t* id) = 0;
    virtual int SetDeviceID(uint32_t id) = 0;
    virtual int GetDevicePortType(char* port) = 0;
    virtual int SetDevicePortType(char* port) = 0;
    virtual int GetDeviceMonoCfg(uint32_t* cfg) = 0;
    virtual int SetDeviceMonoCfg(uint32_t cfg) = 0;
    virtual int GetSensorType(SensorTypeE* type) = 0;
    virtual int SetSensorType(SensorTypeE type) = 0;
    virtual int GetDevProCfg(CameraProperty* prop) = 0;
    virtual int SetDevProCfg(const CameraProperty* prop) = 0;
    virtual int GetUserDataSize() = 0;
    virtual int SaveUserData(uint32_t offset, uint8_t* data, int length) = 0;
    virtual int LoadUserData(uint32_t offset, uint8_t* data, int length) = 0;
    virtual int Load() { return 0; }
    virtual int Save() { return 0; }

protected:
    CQNDevice* m_pDevice;  // not owned
};

// Makes the storage object that fits the device type; null when the device
// type is unknown or the storage cannot be read.
CStorageData* CreateStorageData(CQNDevice* dev, const char* hardwareVersion);
