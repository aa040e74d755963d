// Upgrade files: any bytes are handed to the USB 3.0 and USB 2.0 upgrades of
// cameras kept in memory (SPI flash; boot EEPROM, MachXO2 and bridge). The
// identity storage of either camera must never change, whatever the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "StorageData.h"
#include "UpgradeU2Camera.h"
#include "UpgradeU3Camera.h"
#include "UsbCamera.h"
#include "UsbProtocol.h"

namespace {

constexpr uint32_t kDeviceId = 0x0290;
constexpr uint32_t kSensor = 14;
constexpr uint32_t kBoard = 0xAA0C0001;
constexpr size_t kFlashIdentity = 0x10000;
constexpr size_t kFlashIdentityEnd = 0x20000;
constexpr size_t kEepromIdentity = 0x3800;

// A USB camera whose memories are vectors: EEPROM, NOR flash with 4 KiB
// sectors; the MachXO2 and the bridge answer "done nothing".
class MemoryCamera : public CUsbCamera {
public:
    MemoryCamera(uint16_t deviceType) : CUsbCamera("fuzz", "memory camera", "V1.0"), m_deviceType(deviceType)
    {
        m_devInfo.uDeviceId = kDeviceId;
        // Identity: flash main and parameter blocks, or EEPROM layout 1.
        std::fill(flash.begin() + kFlashIdentity, flash.begin() + kFlashIdentity + 0x1000, 0);
        PutLe32(&flash[kFlashIdentity + 144], kSensor);
        PutLe32(&flash[kFlashIdentity + 152 + 516], kBoard);
        Seal(kFlashIdentity, 872, 864, 0x55AA0002);
        std::fill(flash.begin() + 0x11000, flash.begin() + 0x11100, 0);
        Seal(0x11000, 108, 104, 0x55AA0001);
        std::fill(eeprom.begin() + kEepromIdentity, eeprom.begin() + kEepromIdentity + 1024, 0);
        PutLe32(&eeprom[kEepromIdentity], 0xEEAA0001);
        PutLe32(&eeprom[kEepromIdentity + 240], kSensor);
        PutLe32(&eeprom[kEepromIdentity + 248 + 516], kBoard);
        m_pEEPromData = CreateStorageData(this, nullptr);
        if (m_pEEPromData == nullptr) {
            std::abort();
        }
    }
    ~MemoryCamera() override
    {
        StopCoolerThread();
        delete m_pEEPromData;
        m_pEEPromData = nullptr;
    }

    int ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
              const void* out) override
    {
        uint8_t* reply = static_cast<uint8_t*>(in);
        const uint8_t* data = static_cast<const uint8_t*>(out);
        if (inLen != 0) {
            std::memset(reply, 0, inLen);
        }
        const size_t flashAt = static_cast<size_t>(value) << 16 | index;
        switch (request) {
        case usbreq::kDeviceType:
            PutLe16(reply, m_deviceType);
            return 0;
        case usbreq::kEEProm:
            if (value + static_cast<size_t>(inLen + outLen) > eeprom.size()) {
                return CAMERA_STATUS_TRANSFER_ERROR;
            }
            if (inLen != 0) {
                std::memcpy(reply, &eeprom[value], inLen);
            } else {
                std::memcpy(&eeprom[value], data, outLen);
            }
            return 0;
        case usbreq::kEraseFlash: {
            const size_t sector = GetLe32(data) & ~0xFFFu;
            if (outLen != 4 || sector + 0x1000 > flash.size()) {
                return CAMERA_STATUS_TRANSFER_ERROR;
            }
            std::memset(&flash[sector], 0xFF, 0x1000);
            return 0;
        }
        case usbreq::kReadFlash:
            if (flashAt + inLen > flash.size()) {
                return CAMERA_STATUS_TRANSFER_ERROR;
            }
            std::memcpy(reply, &flash[flashAt], inLen);
            return 0;
        case usbreq::kWriteFlash:
            if (flashAt + outLen > flash.size()) {
                return CAMERA_STATUS_TRANSFER_ERROR;
            }
            for (size_t i = 0; i < outLen; ++i) {
                flash[flashAt + i] &= data[i];
            }
            return 0;
        case usbreq::kI2c:
            if (inLen != 0) {
                reply[0] = usbreq::kStatusRegisterAck;
            }
            return 0;
        default:
            return 0;  // command status 0, bridge status 0
        }
    }
    int Open(int) override { return 0; }
    int Close() override { return 0; }
    int OpenStream(CFrameBucketProducer*, CameraInitParam*) override { return 0; }
    int CloseStream(int) override { return 0; }
    int GetDeviceStatus(DeviceStatus*) override { return 0; }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo*) override
    {
        *info = m_devInfo;
        return 0;
    }

    std::vector<uint8_t> flash = std::vector<uint8_t>(0x100000, 0xFF);
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(0x8000, 0xFF);

private:
    void Seal(size_t at, size_t size, size_t checkAt, uint32_t magic)
    {
        PutLe32(&flash[at], magic);
        uint8_t sum = 0;
        for (size_t i = 0; i < size; ++i) {
            sum = static_cast<uint8_t>(sum + flash[at + i]);
        }
        flash[at + checkAt] = static_cast<uint8_t>(0xFF - sum);
    }

    uint16_t m_deviceType;
};

class FastU2Upgrade : public CUpgradeU2Camera {
public:
    using CUpgradeU2Camera::CUpgradeU2Camera;

protected:
    void WaitUs(uint32_t) override {}
};

// The reader takes a path: one file, rewritten per input, in memory when
// the machine has a tmpfs at /dev/shm.
std::string TempPath()
{
    static const std::string path = [] {
        char shm[] = "/dev/shm/nbx-fuzz-upgrade-XXXXXX";
        char tmp[] = "/tmp/nbx-fuzz-upgrade-XXXXXX";
        const char* made = mkdtemp(shm);
        if (made == nullptr) {
            made = mkdtemp(tmp);
        }
        if (made == nullptr) {
            std::abort();
        }
        return std::string(made) + "/upgrade.bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryCamera usb3(kDeviceTypeUsb3);
    static MemoryCamera usb2(kDeviceTypeUsb2);
    static const std::vector<uint8_t> flashIdentity(usb3.flash.begin() + kFlashIdentity,
                                                     usb3.flash.begin() + kFlashIdentityEnd);
    static const std::vector<uint8_t> eepromIdentity(usb2.eeprom.begin() + kEepromIdentity, usb2.eeprom.end());

    const std::string path = TempPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) {
        return 0;
    }
    CUpgradeU3Camera(&usb3).Upgrade(path.c_str(), nullptr, nullptr);
    FastU2Upgrade(&usb2).Upgrade(path.c_str(), nullptr, nullptr);
    if (!std::equal(flashIdentity.begin(), flashIdentity.end(), usb3.flash.begin() + kFlashIdentity) ||
        !std::equal(eepromIdentity.begin(), eepromIdentity.end(), usb2.eeprom.begin() + kEepromIdentity)) {
        std::abort();  // an upgrade reached the identity storage
    }
    return 0;
}
