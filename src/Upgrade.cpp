#include "Upgrade.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "ByteOrder.h"
#include "CameraStatus.h"
#include "DebugLog.h"
#include "QNDevice.h"
#include "StorageData.h"

namespace {

// Reads exactly n bytes; false on a short read.
bool ReadExact(FILE* file, uint8_t* out, size_t n)
{
    return std::fread(out, 1, n, file) == n;
}

// Maps the file opener's codes to the upgrade's.
int OpenFailureCode(int ret)
{
    switch (ret) {
    case -1:
        return CAMERA_STATUS_FILE_OPEN_ERROR;
    case -2:
        return CAMERA_STATUS_FILE_IO_ERROR;
    default:
        return CAMERA_STATUS_UNSUPPORTED;
    }
}

}  // namespace

CUpgrade::CUpgrade(CQNDevice* dev) : m_pDevice(dev) {}

CUpgrade::~CUpgrade() = default;

int CUpgrade::OpenUpgradeFile(const char* path, UpgradeFileHeader* pFileHeader)
{
    assert(pFileHeader != nullptr && "pFileHeader != __null");
    CloseUpgradeFile();
    if (path == nullptr) {
        return -1;
    }
    FILE* file = nullptr;
    if (OpenFile(&file, path, "rb") != 0) {
        return -1;
    }
    m_file.reset(file);
    struct stat st = {};
    if (fstat(fileno(file), &st) != 0) {
        CloseUpgradeFile();
        return -1;
    }
    m_fileSize = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

    uint8_t raw[kUpgradeFileHeaderSize];
    if (!ReadExact(file, raw, sizeof(raw))) {
        CloseUpgradeFile();
        return -2;
    }
    if (GetLe32(raw) != kUpgradeFileMagic) {
        CloseUpgradeFile();
        return -3;
    }
    pFileHeader->magic = GetLe32(raw);
    pFileHeader->deviceId = GetLe32(raw + 4);
    pFileHeader->totalBytes = GetLe32(raw + 8);
    pFileHeader->elementCount = GetLe32(raw + 12);
    pFileHeader->cameraCount = GetLe32(raw + 16);
    return 0;
}

int CUpgrade::CloseUpgradeFile()
{
    m_file.reset();
    m_fileSize = 0;
    return 0;
}

uint64_t CUpgrade::BytesLeft() const
{
    const off_t pos = ftello(m_file.get());
    if (pos < 0 || static_cast<uint64_t>(pos) > m_fileSize) {
        return 0;
    }
    return m_fileSize - static_cast<uint64_t>(pos);
}

int CUpgrade::ReadSupportCameraList(UpgradeFileHeader* pFileHeader, std::list<Tag_UpgradeCameraInfo>& list)
{
    assert(pFileHeader != nullptr && "pFileHeader != __null");
    list.clear();
    if (!m_file || fseeko(m_file.get(), kUpgradeFileHeaderSize, SEEK_SET) != 0) {
        return -1;
    }
    // The count comes from the file: it must fit in what the file holds.
    if (static_cast<uint64_t>(pFileHeader->cameraCount) * kUpgradeCameraInfoSize > BytesLeft()) {
        return -1;
    }
    for (uint32_t i = 0; i < pFileHeader->cameraCount; ++i) {
        uint8_t raw[kUpgradeCameraInfoSize];
        if (!ReadExact(m_file.get(), raw, sizeof(raw))) {
            return -1;
        }
        list.push_back({GetLe32(raw), GetLe32(raw + 4)});
    }
    return 0;
}

int CUpgrade::ReadElementHeader(UpgradeElmentHeader* el)
{
    if (!m_file) {
        return -1;
    }
    if (BytesLeft() == 0) {
        return 0;
    }
    uint8_t raw[kUpgradeElementHeaderSize];
    if (!ReadExact(m_file.get(), raw, sizeof(raw))) {
        DebugLog("read element header failed.\n");
        return -1;
    }
    el->magic = GetLe32(raw);
    el->reserved = GetLe32(raw + 4);
    el->size = GetLe32(raw + 8);
    el->type = GetLe32(raw + 12);
    for (int k = 0; k < 4; ++k) {
        el->key[k] = GetLe32(raw + 16 + 4 * k);
    }
    if (el->magic != kUpgradeElementMagic) {
        DebugLog("element magic error.\n");
        return -1;
    }
    // Checked before anything is allocated: a size that lies is refused.
    if (el->size > BytesLeft()) {
        DebugLog("read upgrade element file failed.\n");
        return -1;
    }
    return 1;
}

int CUpgrade::ReadUpgradeFile(UpgradeElmentHeader* pElHeader, BYTE** ppFileData)
{
    assert(pElHeader != nullptr && ppFileData != nullptr && "pElHeader != __null && ppFileData != __null");
    *ppFileData = nullptr;
    const int ret = ReadElementHeader(pElHeader);
    if (ret <= 0) {
        return ret;
    }
    if (pElHeader->size == 0) {
        return 0;  // an empty element ends the elements like the end of the file
    }
    const uint32_t size = pElHeader->size;
    // The size is answered as an int.
    BYTE* data = size <= 0x7FFFFFFFu ? new (std::nothrow) BYTE[size] : nullptr;
    if (data == nullptr || !ReadExact(m_file.get(), data, size)) {
        DebugLog("read upgrade element file failed.\n");
        delete[] data;
        return -1;
    }
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        PutLe32(data + i, GetLe32(data + i) ^ pElHeader->key[(i / 4) % 4]);
    }
    *ppFileData = data;
    return static_cast<int>(size);
}

void CUpgrade::FreeReadDataBuffer(BYTE* pFileData)
{
    assert(pFileData && "pFileData");
    delete[] pFileData;
}

bool CUpgrade::IsUpgradeFileForCamera(UpgradeFileHeader* pFileHeader)
{
    tDevInfo info = {};
    DeviceMiscInfo misc = {};
    if (m_pDevice->GetDeviceInfo(&info, &misc) != CAMERA_STATUS_OK || pFileHeader->deviceId != info.uDeviceId) {
        return false;
    }
    CStorageData* storage = m_pDevice->GetEEPromData();
    CameraProperty property = {};
    SensorTypeE sensor = SENSOR_NONE;
    if (storage == nullptr || storage->GetDevProCfg(&property) != CAMERA_STATUS_OK ||
        storage->GetSensorType(&sensor) != CAMERA_STATUS_OK) {
        return false;
    }
    std::list<Tag_UpgradeCameraInfo> cameras;
    if (ReadSupportCameraList(pFileHeader, cameras) != 0 || cameras.empty()) {
        return false;
    }
    return std::any_of(cameras.begin(), cameras.end(), [&](const Tag_UpgradeCameraInfo& c) {
        return c.sensorType == static_cast<uint32_t>(sensor) && c.boardId == property.uBoardId;
    });
}

int CUpgrade::CheckElement(uint32_t, uint32_t) const
{
    return CAMERA_STATUS_OK;
}

int CUpgrade::CheckAllElements()
{
    const off_t start = ftello(m_file.get());
    if (start < 0) {
        return CAMERA_STATUS_UPGRADE_READ_FAILED;
    }
    int result = CAMERA_STATUS_OK;
    for (uint32_t i = 0; i < m_header.elementCount; ++i) {
        UpgradeElmentHeader el = {};
        const int ret = ReadElementHeader(&el);
        if (ret < 0) {
            result = CAMERA_STATUS_UPGRADE_READ_FAILED;
            break;
        }
        if (ret == 0 || el.size == 0) {
            break;  // where the element loop ends
        }
        if (HandlesElement(el.type) && CheckElement(el.type, el.size) < 0) {
            result = CAMERA_STATUS_UPGRADE_WRITE_FAILED;
            break;
        }
        if (fseeko(m_file.get(), static_cast<off_t>(el.size), SEEK_CUR) != 0) {
            result = CAMERA_STATUS_UPGRADE_READ_FAILED;
            break;
        }
    }
    if (fseeko(m_file.get(), start, SEEK_SET) != 0 && result == CAMERA_STATUS_OK) {
        result = CAMERA_STATUS_UPGRADE_READ_FAILED;
    }
    return result;
}

int CUpgrade::RunUpgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    int ret = OpenUpgradeFile(path, &m_header);
    if (ret != 0) {
        return OpenFailureCode(ret);
    }
    if (!IsUpgradeFileForCamera(&m_header)) {
        CloseUpgradeFile();
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Nothing is written unless every element can be read and is accepted.
    ret = CheckAllElements();
    if (ret != CAMERA_STATUS_OK) {
        CloseUpgradeFile();
        return ret;
    }

    m_progress = progress;
    m_user = user;
    m_bytesWritten = 0;
    m_lastPercent = 0;
    if (m_progress != nullptr) {
        m_progress(0, m_user);
    }
    int status = CAMERA_STATUS_OK;
    for (uint32_t i = 0; i < m_header.elementCount; ++i) {
        UpgradeElmentHeader el = {};
        BYTE* data = nullptr;
        const int size = ReadUpgradeFile(&el, &data);
        if (size < 0) {
            status = CAMERA_STATUS_UPGRADE_READ_FAILED;
            break;
        }
        if (size == 0) {
            break;
        }
        if (HandlesElement(el.type)) {
            if (WriteElement(el.type, data, el.size) < 0) {
                status = CAMERA_STATUS_UPGRADE_WRITE_FAILED;
            }
        } else {
            DebugLog("flash type %u\n", el.type);
            m_bytesWritten += el.size;
        }
        FreeReadDataBuffer(data);
        if (status != CAMERA_STATUS_OK) {
            break;
        }
    }
    // A skipped last element is no failure: the upgrade answers 0 and reports
    // its end like any other.
    if (status == CAMERA_STATUS_OK && m_progress != nullptr) {
        m_progress(100, m_user);
    }
    CloseUpgradeFile();
    return status;
}

int CUpgrade::CheckFits(uint32_t type, uint32_t size, uint64_t start, uint64_t end)
{
    if (start + size > end) {
        DebugLog("upgrade element %u of %u bytes does not fit below 0x%llx\n", type, size,
                 static_cast<unsigned long long>(end));
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    return CAMERA_STATUS_OK;
}

int CUpgrade::WriteVerifiedFlash(uint32_t start, uint32_t length, const uint8_t* data, uint32_t blockSize)
{
    constexpr uint32_t kSectorSize = 4096;
    constexpr uint8_t kEraseSector = 0;
    constexpr uint8_t kErased = 0xFF;
    if (blockSize == 0 || blockSize > kMaxFlashBlock) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint64_t end = static_cast<uint64_t>(start) + length;
    for (uint64_t a = start; a < end; a += kSectorSize) {
        if (m_pDevice->EraseFlash(static_cast<uint32_t>(a), kEraseSector) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
    }
    uint8_t block[kMaxFlashBlock];
    uint8_t check[kMaxFlashBlock];
    for (uint64_t a = start; a < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSize, end - a));
        std::memcpy(block, data, n);
        std::memset(block + n, kErased, blockSize - n);
        if (m_pDevice->WriteFlash(static_cast<uint32_t>(a), blockSize, block) != CAMERA_STATUS_OK ||
            m_pDevice->ReadFlash(static_cast<uint32_t>(a), blockSize, check) != CAMERA_STATUS_OK ||
            std::memcmp(block, check, blockSize) != 0) {
            DebugLog("flash block at 0x%x not written\n", static_cast<unsigned>(a));
            return CAMERA_STATUS_ERROR;
        }
        ReportWritten(n);
        a += n;
        data += n;
    }
    return CAMERA_STATUS_OK;
}

void CUpgrade::Report(uint64_t written)
{
    const uint32_t total = m_header.totalBytes;
    if (total == 0) {
        return;
    }
    // The total comes from the file; a total that is too small must not
    // push the running figure past 99 before the end.
    const uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(written * 99 / total, 99));
    if (m_progress != nullptr && percent != m_lastPercent) {
        m_lastPercent = percent;
        m_progress(static_cast<int>(percent), m_user);
    }
}

void CUpgrade::ReportWritten(uint32_t bytes)
{
    m_bytesWritten += bytes;
    DebugLog("write total byte size %u\r\n", static_cast<unsigned>(m_bytesWritten));
    Report(m_bytesWritten);
}

void CUpgrade::ReportElementPercent(int percent, uint32_t elementSize)
{
    const int p = std::clamp(percent, 0, 100);
    Report(m_bytesWritten + static_cast<uint64_t>(p) * elementSize / 100);
    if (p == 100) {
        m_bytesWritten += elementSize;
    }
}
