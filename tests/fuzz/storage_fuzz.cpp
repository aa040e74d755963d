// Camera-resident storage from arbitrary bytes: a USB 2.0 camera's EEPROM
// (layout 0, or layout 1 by its magic) or a USB 3.0 camera's SPI-flash main
// and parameter blocks (at the GigE camera's addresses too), read as the
// transport's open reads them (storage
// object, serial number, property configuration with its fix-ups, device
// information), then every getter and the capability built from the
// property. Texts must come back terminated; nothing may read or write
// outside its records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceTypes.h"
#include "FakeUsbCamera.h"
#include "FlashData.h"
#include "FpgaType.h"
#include "StorageData.h"

namespace {

constexpr uint32_t kEEPromBase = 0x3800;
constexpr size_t kEEPromBytes = 1024;  // every field and the property record
constexpr uint32_t kEEPromLayout1Magic = 0xEEAA0001;
constexpr uint32_t kFlashMain = 0x10000;
constexpr uint32_t kFlashParam = 0x11000;
constexpr uint32_t kGigeFlashMain = 0x58000;
constexpr uint32_t kGigeFlashParam = 0x59000;
constexpr size_t kMainCheck = 864;  // the byte that makes a block's sum 0xFF
constexpr size_t kParamCheck = 104;

// The transport's open, on a camera whose requests the fake answers from
// its memory.
class FuzzCamera : public nbxtest::FakeUsbCamera {
public:
    int OpenStorage()
    {
        delete m_pEEPromData;
        m_pEEPromData = CreateStorageData(this, nullptr);
        if (m_pEEPromData == nullptr) {
            return -1;
        }
        uint8_t serial[32] = {};
        if (DevReadSN(serial, 0) != 0) {
            return -1;
        }
        if (ReadDeviceProperty(&m_property) != 0) {
            return -1;
        }
        m_fpgaType = ::GetFpgaType(&m_property);
        return BuildDevInfo(&m_devInfo);
    }
};

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Magic and check byte as a camera writes them, so that the fields behind
// them are read.
void Seal(uint8_t* block, size_t size, size_t checkAt, uint32_t magic)
{
    Put32(block, magic);
    block[checkAt] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
    }
    block[checkAt] = static_cast<uint8_t>(0xFF - sum);
}

void Copy(uint8_t* to, size_t size, const uint8_t*& data, size_t& left)
{
    const size_t n = left < size ? left : size;
    std::memcpy(to, data, n);
    data += n;
    left -= n;
}

void Terminated(const char* text, size_t size)
{
    if (strnlen(text, size) == size) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static FuzzCamera& cam = *new FuzzCamera;  // its 2 MiB flash is made once
    const uint8_t mode = data[0];
    ++data;
    --size;
    // Erased memory, then this input's records.
    std::fill(cam.eeprom.begin() + kEEPromBase, cam.eeprom.begin() + kEEPromBase + kEEPromBytes, 0xFF);
    std::fill(cam.flash.begin() + kFlashMain, cam.flash.begin() + kFlashParam + CFlashData::kParamPageSize, 0xFF);
    std::fill(cam.flash.begin() + kGigeFlashMain, cam.flash.begin() + kGigeFlashParam + CFlashData::kParamPageSize,
              0xFF);
    cam.ClearRequests();
    if ((mode & 1) == 0) {
        cam.deviceType = 0x1201;
        Copy(&cam.eeprom[kEEPromBase], kEEPromBytes, data, size);
        if ((mode & 2) != 0) {
            Put32(&cam.eeprom[kEEPromBase], kEEPromLayout1Magic);
        }
    } else {
        const bool gige = (mode & 8) != 0;
        cam.deviceType = gige ? kDeviceTypeGige : 0x1301;
        uint8_t* mainBlock = &cam.flash[gige ? kGigeFlashMain : kFlashMain];
        uint8_t* paramBlock = &cam.flash[gige ? kGigeFlashParam : kFlashParam];
        Copy(mainBlock, CFlashData::kMainBlockSize, data, size);
        Copy(paramBlock, CFlashData::kParamBlockSize, data, size);
        if ((mode & 2) != 0) {
            Seal(mainBlock, CFlashData::kMainBlockSize, kMainCheck, CFlashData::kMainMagic);
        }
        if ((mode & 4) != 0) {
            Seal(paramBlock, CFlashData::kParamBlockSize, kParamCheck, CFlashData::kParamMagic);
        }
    }
    if (cam.OpenStorage() != 0) {
        return 0;
    }

    CStorageData* storage = cam.GetEEPromData();
    char text[32];
    uint8_t serial[32];
    for (int index = 0; index < 3; ++index) {
        if (storage->ReadSN(serial, index) == 0) {
            Terminated(reinterpret_cast<const char*>(serial), sizeof(serial));
        }
    }
    int (CStorageData::*texts[])(char*) = {&CStorageData::GetFriendlyName, &CStorageData::GetProductName,
                                           &CStorageData::GetProductSeries, &CStorageData::GetDevicePortType};
    for (auto get : texts) {
        if ((storage->*get)(text) == 0) {
            Terminated(text, sizeof(text));
        }
    }
    uint32_t word = 0;
    storage->GetDeviceID(&word);
    storage->GetDeviceMonoCfg(&word);
    SensorTypeE type = SENSOR_NONE;
    storage->GetSensorType(&type);
    CameraProperty prop = {};
    storage->GetDevProCfg(&prop);
    std::vector<uint8_t> user(64);
    storage->LoadUserData(static_cast<uint32_t>(mode) * 97, user.data(), static_cast<int>(user.size()));

    tDevCapability cap;
    tDevInfo info = {};
    DeviceMiscInfo misc = {};
    if (cam.GetCameraDevParam(&cap, &info, &prop, &misc) == 0) {
        for (const ResolutionDesc& r : cap.vecResolutions) {
            Terminated(r.szDescription, sizeof(r.szDescription));
        }
    }
    return 0;
}
