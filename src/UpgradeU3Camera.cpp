/*
 * Upgrade hands the whole run to the base class's RunUpgrade, and these overrides supply the
 * per-element rules: type 1 starts at flash address 0 and must end below the identity blocks, type
 * 2 starts at 0x20000 and may reach kLargestBoardFlash, and both are written through
 * WriteVerifiedFlash in 1024-byte pages.
 */
#include "UpgradeU3Camera.h"

#include "CameraStatus.h"
#include "QNDevice.h"

namespace {

constexpr uint32_t kFirmwareAddr = 0;           // element type 1
constexpr uint32_t kFpgaDataAddr = 0x20000;     // element type 2
constexpr uint32_t kIdentityAddr = 0x10000;     // main block; parameter block and user data follow
constexpr uint32_t kPageSize = 1024;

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
    return CheckFits(type, size, type == 1 ? kFirmwareAddr : kFpgaDataAddr,
                     type == 1 ? kIdentityAddr : kLargestBoardFlash);
}

int CUpgradeU3Camera::CheckPayload(uint32_t, uint32_t type, const uint8_t* data, uint32_t size)
{
    // Type 1 payloads get no content check here and are always accepted.
    return type == 2 ? CheckFpgaDesign(data, size) : CAMERA_STATUS_OK;
}

int CUpgradeU3Camera::WriteElement(uint32_t, uint32_t type, const uint8_t* data, uint32_t size)
{
    return WriteVerifiedFlash(type == 1 ? kFirmwareAddr : kFpgaDataAddr, size, data, kPageSize);
}
