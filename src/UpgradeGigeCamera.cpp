/*
 * Writes GigE upgrade elements of types 1 to 3 into the flash areas of the layout chosen at
 * construction, with the base class's RunUpgrade driving the work. CheckElement refuses an element
 * longer than its area before anything is erased. WriteElement writes each element with verified
 * flash writes and then, for types 1 and 2 only, sets that type's marker word through Mark.
 */
#include "UpgradeGigeCamera.h"

#include <cassert>

#include "ByteOrder.h"
#include "CameraStatus.h"
#include "QNDevice.h"

namespace {

// Each end equals the next area's start, so the element of type t spans start[t - 1] up to end[t -
// 1]; m_layout refers to these namespace-scope constants, which outlive every object.
constexpr GigeUpgradeLayout kLayout = {0x5B000, {0x5C000, 0x70000, 0xF0000}, {0x70000, 0xF0000, kLargestBoardFlash}};
constexpr GigeUpgradeLayout kLayout4M = {0x184000, {0x185000, 0x1C5000, 0x3C5000}, {0x1C5000, 0x3C5000, 0x400000}};

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kMarkerSize = 8;
constexpr uint8_t kEraseSector = 0;

}  // namespace

CUpgradeGigeCamera::CUpgradeGigeCamera(CQNDevice* dev) : CUpgradeGigeCamera(dev, kLayout) {}

CUpgradeGigeCamera::CUpgradeGigeCamera(CQNDevice* dev, const GigeUpgradeLayout& layout)
    : CUpgrade(dev), m_layout(layout)
{
}

CUpgradeGigeCameraFlash4M::CUpgradeGigeCameraFlash4M(CQNDevice* dev) : CUpgradeGigeCamera(dev, kLayout4M) {}

int CUpgradeGigeCamera::Upgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    return RunUpgrade(path, progress, user);
}

bool CUpgradeGigeCamera::HandlesElement(uint32_t type) const
{
    return type >= 1 && type <= 3;
}

int CUpgradeGigeCamera::CheckElement(uint32_t type, uint32_t size) const
{
    // RunUpgrade calls this only for types HandlesElement accepts, so type - 1 is 0, 1 or 2.
    return CheckFits(type, size, m_layout.start[type - 1], m_layout.end[type - 1]);
}

int CUpgradeGigeCamera::WriteElement(uint32_t, uint32_t type, const uint8_t* data, uint32_t size)
{
    assert(HandlesElement(type) && "HandlesElement(type)");
    int ret = WriteVerifiedFlash(m_layout.start[type - 1], size, data, kBlockSize);
    // A failed or mismatched flash write returns before Mark, leaving the marker as it was.
    if (ret == CAMERA_STATUS_OK && type != 3) {
        ret = Mark(static_cast<int>(type) - 1);
    }
    return ret;
}

int CUpgradeGigeCamera::Mark(int word)
{
    uint8_t marker[kMarkerSize];
    // The 8 bytes are read first so that the sector erase does not lose the other word.
    int ret = m_pDevice->ReadFlash(m_layout.marker, kMarkerSize, marker);
    if (ret == CAMERA_STATUS_OK) {
        ret = m_pDevice->EraseFlash(m_layout.marker, kEraseSector);
    }
    if (ret == CAMERA_STATUS_OK) {
        PutLe32(marker + 4 * word, kImageMark);
        ret = m_pDevice->WriteFlash(m_layout.marker, kMarkerSize, marker);
    }
    return ret;
}
