// Upgrade files: any bytes are handed to the USB 3.0 and USB 2.0 upgrades of
// cameras kept in memory (SPI flash; boot EEPROM, MachXO2 and the FPGA
// flash behind the bridge) that never fail. All or nothing: either the
// upgrade answers 0, the file holds an element the camera takes and the
// camera holds every element of the file (the file read here by its own
// description), or not one writing request went out. The identity storage
// of either camera must never change.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "LatticeBin.h"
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
constexpr size_t kFpgaData = 0x20000;
constexpr size_t kEepromIdentity = 0x3800;
constexpr uint32_t kBridgeConfigured = 1u << 13;

// A USB camera whose memories are vectors: EEPROM, a 16 MiB NOR flash with
// 4 KiB sectors, a MachXO2 that keeps its rows and reports success, and a
// bridge whose flash keeps its pages and configures the FPGA on a reload.
// Every request that is not a read of storage counts as a write.
class MemoryCamera : public CUsbCamera {
public:
    MemoryCamera(uint16_t deviceType, int fpgaType)
        : CUsbCamera("fuzz", "memory camera", "V1.0"), m_deviceType(deviceType)
    {
        m_fpgaType = fpgaType;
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
        const bool storageRead = (request == usbreq::kEEProm && inLen != 0) || request == usbreq::kReadFlash ||
                                 request == usbreq::kDeviceType;
        writes += storageRead ? 0 : 1;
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
            return inLen != 0 ? MachXO2Reply(reply, inLen) : MachXO2Command(data, outLen);
        case usbreq::kFpgaBridge:
            return Bridge(value, index, reply, inLen, data, outLen);
        default:
            return 0;  // command status 0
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

    std::vector<uint8_t> flash = std::vector<uint8_t>(16u << 20, 0xFF);
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(0x8000, 0xFF);
    std::vector<uint8_t> configRows, ufmRows;  // MachXO2, 16 bytes a row
    std::map<uint32_t, std::vector<uint8_t>> bridgePages;  // by page address
    size_t writes = 0;

private:
    int MachXO2Command(const uint8_t* cmd, size_t len)
    {
        m_reply.clear();
        if (len == 0) {
            return 0;
        }
        switch (cmd[0]) {
        case 0x0E:  // erase configuration and UFM
            configRows.clear();
            ufmRows.clear();
            break;
        case 0x70:  // program a configuration row
        case 0xC9:  // program a UFM row
            if (len == 4 + CLatticeBin::kRowBytes) {
                std::vector<uint8_t>& rows = cmd[0] == 0x70 ? configRows : ufmRows;
                rows.insert(rows.end(), cmd + 4, cmd + len);
            }
            break;
        case 0x46:  // configuration address to the first row
        case 0x47:  // UFM address to the first row
            m_readAt = 0;
            break;
        case 0x73:    // read a configuration row
        case 0xCA: {  // read a UFM row
            const std::vector<uint8_t>& rows = cmd[0] == 0x73 ? configRows : ufmRows;
            m_reply.assign(CLatticeBin::kRowBytes, 0xFF);
            if (m_readAt + CLatticeBin::kRowBytes <= rows.size()) {
                std::copy(rows.begin() + m_readAt, rows.begin() + m_readAt + CLatticeBin::kRowBytes,
                          m_reply.begin());
            }
            m_readAt += CLatticeBin::kRowBytes;
            break;
        }
        case 0x3C:  // status: done, neither busy nor failed
            m_reply = {0, 0, 0x01, 0};
            break;
        default:
            break;
        }
        return 0;
    }
    int MachXO2Reply(uint8_t* reply, size_t len)
    {
        reply[0] = usbreq::kStatusRegisterAck;
        std::copy_n(m_reply.begin(), std::min(m_reply.size(), len - 1), reply + 1);
        return 0;
    }
    int Bridge(uint16_t value, uint16_t index, uint8_t* reply, size_t inLen, const uint8_t* data, size_t outLen)
    {
        const uint8_t a = static_cast<uint8_t>(value);
        const uint8_t selector = static_cast<uint8_t>(value >> 8);
        if (index == usbreq::kBridgeErase) {
            bridgePages.clear();
            m_configured = false;
        } else if (index == usbreq::kBridgeSet && a == 0x3C) {
            m_configured = !bridgePages.empty();  // the reload from the flash
        } else if (index == usbreq::kBridgeData && inLen == 4) {
            PutLe32(reply, m_configured ? kBridgeConfigured : 0);
        } else if (index == usbreq::kBridgeData && selector == 200 && outLen == 4) {
            m_pageAddress = GetLe32(data);
        } else if (index == usbreq::kBridgeData && selector == 26) {
            bridgePages[m_pageAddress].assign(data, data + outLen);
        }
        return 0;  // command status 0
    }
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
    std::vector<uint8_t> m_reply;
    size_t m_readAt = 0;
    bool m_configured = true;
    uint32_t m_pageAddress = 0;
};

class FastU2Upgrade : public CUpgradeU2Camera {
public:
    using CUpgradeU2Camera::CUpgradeU2Camera;

protected:
    void WaitUs(uint32_t) override {}
};

// The reader takes a path: one file, rewritten per input, in memory when
// the machine has a tmpfs at /dev/shm. Both go when the process exits (fork
// mode starts many).
std::string g_tempDir;

void RemoveTempDir()
{
    unlink((g_tempDir + "/upgrade.bin").c_str());
    rmdir(g_tempDir.c_str());
}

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
        g_tempDir = made;
        std::atexit(RemoveTempDir);
        return g_tempDir + "/upgrade.bin";
    }();
    return path;
}

// The elements of an upgrade file as its format describes them: after the
// 20-byte header and the camera records, each a 32-byte header (magic, a
// word, payload size, type, four key words) and the payload, whole words
// XORed with key word (i mod 4). Up to the header's count, or an empty
// element that is the last counted or the last thing in the file; false
// when the file does not hold them.
struct FileElement {
    uint32_t type;
    std::vector<uint8_t> payload;
};

bool ReadElements(const uint8_t* data, size_t size, std::vector<FileElement>* out)
{
    if (size < 20) {
        return false;
    }
    const uint32_t count = GetLe32(data + 12);
    size_t at = 20 + 8 * static_cast<uint64_t>(GetLe32(data + 16));
    for (uint32_t i = 0; i < count; ++i) {
        if (at > size || size - at < 32 || GetLe32(data + at) != 0xBB7863DD) {
            return false;
        }
        const uint32_t length = GetLe32(data + at + 8);
        if (length == 0) {
            if (i + 1 < count && size - at > 32) {
                return false;
            }
            break;
        }
        if (size - at - 32 < length) {
            return false;
        }
        FileElement e{GetLe32(data + at + 12), std::vector<uint8_t>(data + at + 32, data + at + 32 + length)};
        for (size_t w = 0; w + 4 <= length; w += 4) {
            PutLe32(&e.payload[w], GetLe32(&e.payload[w]) ^ GetLe32(data + at + 16 + 4 * ((w / 4) % 4)));
        }
        out->push_back(std::move(e));
        at += 32 + length;
    }
    return true;
}

// Whether the file gives the camera something to write: an element of one
// of `types`.
bool HasAny(const std::vector<FileElement>& elements, std::initializer_list<uint32_t> types)
{
    return std::any_of(elements.begin(), elements.end(), [&](const FileElement& e) {
        return std::find(types.begin(), types.end(), e.type) != types.end();
    });
}

// The last element of `type`, or null.
const FileElement* Last(const std::vector<FileElement>& elements, uint32_t type)
{
    const FileElement* last = nullptr;
    for (const FileElement& e : elements) {
        last = e.type == type ? &e : last;
    }
    return last;
}

bool Holds(const std::vector<uint8_t>& memory, size_t at, const FileElement* e)
{
    return e == nullptr || std::equal(e->payload.begin(), e->payload.end(), memory.begin() + at);
}

// The bridge flash holds the design as 256-byte pages of big-endian words,
// the first page starting with "N1WG", the last filled with erased words.
bool BridgeHolds(const std::map<uint32_t, std::vector<uint8_t>>& pages, const FileElement* e)
{
    if (e == nullptr) {
        return true;
    }
    std::vector<uint8_t> words = {'N', '1', 'W', 'G'};
    for (size_t w = 0; w + 4 <= e->payload.size(); w += 4) {
        words.insert(words.end(), {e->payload[w + 3], e->payload[w + 2], e->payload[w + 1], e->payload[w]});
    }
    words.resize((words.size() + 255) / 256 * 256, 0xFF);
    std::vector<uint8_t> held;
    for (uint32_t page = 0; page < words.size() / 256; ++page) {
        const auto found = pages.find(64 * page);
        if (found == pages.end()) {
            return false;
        }
        held.insert(held.end(), found->second.begin(), found->second.end());
    }
    return held == words && pages.size() == words.size() / 256;
}

bool MachXO2Holds(const MemoryCamera& cam, const FileElement* e)
{
    if (e == nullptr) {
        return true;
    }
    CLatticeBin bin;
    return bin.init(reinterpret_cast<const char*>(e->payload.data()), static_cast<int>(e->payload.size())) == 0 &&
           cam.configRows == bin.ConfigData() && cam.ufmRows == bin.UfmData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryCamera usb3(kDeviceTypeUsb3, 9);
    static MemoryCamera usb2(kDeviceTypeUsb2, 108);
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
    usb3.writes = 0;
    usb2.writes = 0;
    const int ret3 = CUpgradeU3Camera(&usb3).Upgrade(path.c_str(), nullptr, nullptr);
    const int ret2 = FastU2Upgrade(&usb2).Upgrade(path.c_str(), nullptr, nullptr);
    if (!std::equal(flashIdentity.begin(), flashIdentity.end(), usb3.flash.begin() + kFlashIdentity) ||
        !std::equal(eepromIdentity.begin(), eepromIdentity.end(), usb2.eeprom.begin() + kEepromIdentity)) {
        std::abort();  // an upgrade reached the identity storage
    }
    if ((ret3 != 0 && usb3.writes != 0) || (ret2 != 0 && usb2.writes != 0)) {
        std::abort();  // a refused file had something written
    }
    std::vector<FileElement> elements;
    if ((ret3 == 0 || ret2 == 0) && !ReadElements(data, size, &elements)) {
        std::abort();  // a file that does not hold its elements was taken
    }
    if ((ret3 == 0 && !HasAny(elements, {1, 2})) || (ret2 == 0 && !HasAny(elements, {1, 3, 4}))) {
        std::abort();  // a file with nothing for the camera was taken
    }
    if (ret3 == 0 && (!Holds(usb3.flash, 0, Last(elements, 1)) || !Holds(usb3.flash, kFpgaData, Last(elements, 2)))) {
        std::abort();  // an element is missing from the USB 3.0 camera
    }
    if (ret2 == 0 && (!Holds(usb2.eeprom, 0, Last(elements, 1)) || !MachXO2Holds(usb2, Last(elements, 3)) ||
                      !BridgeHolds(usb2.bridgePages, Last(elements, 4)))) {
        std::abort();  // an element is missing from the USB 2.0 camera
    }
    return 0;
}
