#include "UpgradeU3Camera.h"

#include <algorithm>
#include <cstring>

#include "CameraStatus.h"
#include "DebugLog.h"
#include "QNDevice.h"

namespace {

constexpr uint32_t kFirmwareAddr = 0;           // element type 1
constexpr uint32_t kFpgaDataAddr = 0x20000;     // element type 2
constexpr uint32_t kIdentityAddr = 0x10000;     // main block; parameter block and user data follow
constexpr uint32_t kSectorSize = 4096;          // erase command 0
constexpr uint32_t kPageSize = 1024;
constexpr uint8_t kEraseSector = 0;
constexpr uint8_t kErased = 0xFF;

}  // namespace

CUpgradeU3Camera::CUpgradeU3Camera(CQNDevice* dev) : CUpgrade(dev) {}

int CUpgradeU3Camera::Upgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    return RunUpgrade(path, progress, user);
}

bool CUpgradeU3Camera::HandlesElement(uint32_t type) const
{
    return type == 1 || type == 2;
}

int CUpgradeU3Camera::CheckElement(uint32_t type, uint32_t size) const
{
    const uint64_t start = type == 1 ? kFirmwareAddr : kFpgaDataAddr;
    const uint64_t limit = type == 1 ? kIdentityAddr : 0x100000000ull;
    if (start + size > limit) {
        DebugLog("upgrade element %u of %u bytes does not fit below 0x%llx\n", type, size,
                 static_cast<unsigned long long>(limit));
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    return CAMERA_STATUS_OK;
}

int CUpgradeU3Camera::WriteElement(uint32_t type, const uint8_t* data, uint32_t size)
{
    const int ret = CheckElement(type, size);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return WriteFlashRegion(type == 1 ? kFirmwareAddr : kFpgaDataAddr, size, data);
}

int CUpgradeU3Camera::WriteFlashRegion(uint32_t start, uint32_t len, const uint8_t* data)
{
    const uint64_t end = static_cast<uint64_t>(start) + len;
    for (uint64_t a = start; a < end; a += kSectorSize) {
        if (m_pDevice->EraseFlash(static_cast<uint32_t>(a), kEraseSector) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
    }
    uint8_t page[kPageSize];
    uint8_t check[kPageSize];
    for (uint64_t a = start; a < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPageSize, end - a));
        // The tail of the last page stays erased.
        std::memcpy(page, data, n);
        std::memset(page + n, kErased, kPageSize - n);
        if (m_pDevice->WriteFlash(static_cast<uint32_t>(a), kPageSize, page) != CAMERA_STATUS_OK ||
            m_pDevice->ReadFlash(static_cast<uint32_t>(a), kPageSize, check) != CAMERA_STATUS_OK ||
            std::memcmp(page, check, kPageSize) != 0) {
            return CAMERA_STATUS_ERROR;
        }
        ReportWritten(n);
        a += n;
        data += n;
    }
    return CAMERA_STATUS_OK;
}
