/*
 * Reads an upgrade file and writes it to the camera. The file header has a magic, a device ID, a
 * total byte count, an element count and a count of supported sensor/board pairs; the pair list
 * and then the elements follow, each element with a header carrying four 32-bit keys that are
 * XORed over its payload. RunUpgrade opens the file, checks that it is meant for this camera,
 * reads and checks every element into memory, and closes the file. It then writes the taken
 * elements through WriteElement, reporting progress from 0 to 100. The per-type checks shown here
 * accept everything.
 */
#include "Upgrade.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "ByteOrder.h"
#include "CameraStatus.h"
#include "DebugLog.h"
#include "FpgaType.h"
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
    // OpenUpgradeFile returns -1 when the file cannot be opened and -2 for a short header read;
    // any other code, including -3 for a bad magic, maps to unsupported.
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
    // Any earlier file is closed first, so one CUpgrade holds one file at a time.
    CloseUpgradeFile();
    if (path == nullptr) {
        return -1;
    }
    uint64_t size = 0;
    // This size serves as the file length for every later bounds check.
    const int fd = OpenRegularFile(path, 0, &size);
    if (fd < 0) {
        return -1;
    }
    // On success fdopen takes over fd; fd is closed here only when fdopen fails.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return -1;
    }
    // From here CloseUpgradeFile closes the stream, and fd with it.
    m_file.reset(file);
    m_fileSize = size;

    uint8_t raw[kUpgradeFileHeaderSize];
    if (!ReadExact(file, raw, sizeof(raw))) {
        CloseUpgradeFile();
        return -2;
    }
    // The magic is checked before anything is stored, so a bad file leaves the caller's header
    // untouched.
    if (GetLe32(raw) != kUpgradeFileMagic) {
        CloseUpgradeFile();
        return -3;
    }
    pFileHeader->magic = GetLe32(raw);
    // Each field is a little-endian 32-bit word at a fixed offset, from 0 to 16.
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
    // A failed ftello, or a position past the stored size, gives 0, which ReadElementHeader treats
    // as the end of the file.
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
    // The camera list always starts right after the file header, wherever the stream stood before.
    if (!m_file || fseeko(m_file.get(), kUpgradeFileHeaderSize, SEEK_SET) != 0) {
        return -1;
    }
    // The count comes from the file: it must fit in what the file holds.
    if (static_cast<uint64_t>(pFileHeader->cameraCount) * kUpgradeCameraInfoSize > BytesLeft()) {
        // The product is taken in 64 bits, so a huge count is refused instead of wrapping.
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
    // 0 means there are no more elements: the stream is at or past the end.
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
    // Four XOR keys follow the 16 fixed header bytes.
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
    // 1 means a valid header was read, and the stream now stands at the payload.
    return 1;
}

int CUpgrade::ReadElementPayload(const UpgradeElmentHeader& el, BYTE** data)
{
    // The size is answered as an int.
    BYTE* payload = el.size <= 0x7FFFFFFFu ? new (std::nothrow) BYTE[el.size] : nullptr;
    // With nothrow, an allocation failure becomes -1 just like a short read, and whatever was
    // allocated is freed.
    if (payload == nullptr || !ReadExact(m_file.get(), payload, el.size)) {
        DebugLog("read upgrade element file failed.\n");
        delete[] payload;
        return -1;
    }
    // Decodes each whole 32-bit word in place with key[word index mod 4], so word 5 uses key[1];
    // up to three trailing bytes stay as read.
    for (uint32_t i = 0; i + 4 <= el.size; i += 4) {
        PutLe32(payload + i, GetLe32(payload + i) ^ el.key[(i / 4) % 4]);
    }
    *data = payload;
    return 0;
}

int CUpgrade::ReadUpgradeFile(UpgradeElmentHeader* pElHeader, BYTE** ppFileData)
{
    assert(pElHeader != nullptr && ppFileData != nullptr && "pElHeader != __null && ppFileData != __null");
    *ppFileData = nullptr;
    // The header result passes through: 0 at the end of the elements, -1 on an error.
    const int ret = ReadElementHeader(pElHeader);
    if (ret <= 0) {
        return ret;
    }
    if (pElHeader->size == 0) {
        return 0;  // an empty element ends the elements like the end of the file
    }
    if (ReadElementPayload(*pElHeader, ppFileData) != 0) {
        return -1;
    }
    // A positive return is the payload size; the caller frees the buffer with FreeReadDataBuffer.
    return static_cast<int>(pElHeader->size);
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
    // The device ID reported by the device itself must match the file's.
    if (m_pDevice->GetDeviceInfo(&info, &misc) != CAMERA_STATUS_OK || pFileHeader->deviceId != info.uDeviceId) {
        return false;
    }
    CStorageData* storage = m_pDevice->GetEEPromData();
    CameraProperty property = {};
    SensorTypeE sensor = SENSOR_NONE;
    // Storage supplies the board ID and sensor type that the file's camera list is matched
    // against.
    if (storage == nullptr || storage->GetDevProCfg(&property) != CAMERA_STATUS_OK ||
        storage->GetSensorType(&sensor) != CAMERA_STATUS_OK) {
        return false;
    }
    std::list<Tag_UpgradeCameraInfo> cameras;
    if (ReadSupportCameraList(pFileHeader, cameras) != 0 || cameras.empty()) {
        return false;
    }
    // One entry matching both this camera's sensor type and its board ID is enough.
    return std::any_of(cameras.begin(), cameras.end(), [&](const Tag_UpgradeCameraInfo& c) {
        return c.sensorType == static_cast<uint32_t>(sensor) && c.boardId == property.uBoardId;
    });
}

int CUpgrade::CheckElement(uint32_t, uint32_t) const
{
    return CAMERA_STATUS_OK;
}

int CUpgrade::CheckPayload(uint32_t, uint32_t, const uint8_t*, uint32_t)
{
    return CAMERA_STATUS_OK;
}

int CUpgrade::CheckAllElements(std::vector<CheckedElement>* elements)
{
    // Elements are read in file order starting right after the camera list, where
    // IsUpgradeFileForCamera left the stream.
    for (uint32_t i = 0; i < m_header.elementCount; ++i) {
        UpgradeElmentHeader el = {};
        const int ret = ReadElementHeader(&el);
        if (ret == 0) {
            // The count is a promise: a file cut short, even between two
            // elements, is a broken download.
            DebugLog("upgrade file ends after %u of %u elements\n", i, m_header.elementCount);
        }
        if (ret <= 0) {
            return CAMERA_STATUS_UPGRADE_READ_FAILED;
        }
        if (el.size == 0) {
            // An empty element may end the list where the count ends it or
            // the file does; before that, the elements after it would be
            // dropped without a word.
            if (i + 1 < m_header.elementCount && BytesLeft() != 0) {
                DebugLog("upgrade file has an empty element %u of %u\n", i, m_header.elementCount);
                return CAMERA_STATUS_UPGRADE_READ_FAILED;
            }
            // With a count of 5, an empty element at i = 4 ends the list; at i = 2 it passes only
            // if the file ends right after it.
            break;
        }
        CheckedElement checked = {el.type, el.size, nullptr};
        // Types this camera does not take are skipped without being read and kept with a null
        // buffer, so their size still counts toward progress.
        if (!HandlesElement(el.type)) {
            if (fseeko(m_file.get(), static_cast<off_t>(el.size), SEEK_CUR) != 0) {
                return CAMERA_STATUS_UPGRADE_READ_FAILED;
            }
        } else {
            int result = CheckElement(el.type, el.size);
            if (result != CAMERA_STATUS_OK) {
                return result;
            }
            BYTE* data = nullptr;
            if (ReadElementPayload(el, &data) != 0) {
                return CAMERA_STATUS_UPGRADE_READ_FAILED;
            }
            checked.data.reset(data);
            result = CheckPayload(i, el.type, data, el.size);
            if (result != CAMERA_STATUS_OK) {
                return result;
            }
        }
        // Moved, since each CheckedElement owns its buffer.
        elements->push_back(std::move(checked));
    }
    // A file that gives this camera nothing to write is not one for it.
    if (std::none_of(elements->begin(), elements->end(), [](const CheckedElement& e) { return e.data != nullptr; })) {
        DebugLog("upgrade file holds no element this camera takes\n");
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return CAMERA_STATUS_OK;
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
    // Nothing is written unless every element was read and accepted; what
    // is written is what was checked.
    std::vector<CheckedElement> elements;
    ret = CheckAllElements(&elements);
    // Closed before any write, since everything to be written is now in memory.
    CloseUpgradeFile();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    // The progress state is reset on every run.
    m_progress = progress;
    m_user = user;
    m_bytesWritten = 0;
    m_lastPercent = 0;
    if (m_progress != nullptr) {
        m_progress(0, m_user);
    }
    for (uint32_t i = 0; i < elements.size(); ++i) {
        CheckedElement& el = elements[i];
        // Skipped types add their size to the running count, so the percentage follows the file's
        // total.
        if (!el.data) {
            DebugLog("flash type %u\n", el.type);
            m_bytesWritten += el.size;
            continue;
        }
        if (WriteElement(i, el.type, el.data.get(), el.size) < 0) {
            return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
        }
        // Each buffer is freed as soon as its element is written, so only unwritten elements stay
        // in memory.
        el.data.reset();
    }
    // A skipped last element is no failure: the upgrade answers 0 and reports
    // its end like any other.
    if (m_progress != nullptr) {
        m_progress(100, m_user);
    }
    return CAMERA_STATUS_OK;
}

int CUpgrade::CheckFits(uint32_t type, uint32_t size, uint64_t start, uint64_t end)
{
    // The 64-bit sum means start 0xFFFFF000 plus size 0x2000 does not wrap.
    if (start + size > end) {
        DebugLog("upgrade element %u of %u bytes does not fit below 0x%llx\n", type, size,
                 static_cast<unsigned long long>(end));
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    return CAMERA_STATUS_OK;
}

int CUpgrade::CheckFpgaDesign(const uint8_t* data, uint32_t size) const
{
    const int type = m_pDevice->GetFpgaType();
    FpgaDesignId design = {};
    // Only self-loading FPGA types with a readable design ID are checked; everything else passes.
    if (!IsSelfLoadingFpga(type) || !ReadFpgaDesignId(data, size, &design)) {
        return CAMERA_STATUS_OK;
    }
    CStorageData* storage = m_pDevice->GetEEPromData();
    SensorTypeE sensor = SENSOR_NONE;
    // Refused when the sensor type cannot be read, when the design is for another FPGA type, or
    // when its version does not fit 16 bits or is not one expected for this type and sensor.
    if (storage == nullptr || storage->GetSensorType(&sensor) != CAMERA_STATUS_OK || design.fpgaType != type ||
        design.version > 0xFFFF || !IsExpectedFpgaVersion(type, sensor, static_cast<uint16_t>(design.version))) {
        DebugLog("fpga design 0x%x of type %d would not open on type %d\n", design.version, design.fpgaType, type);
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return CAMERA_STATUS_OK;
}

int CUpgrade::WriteVerifiedFlash(uint32_t start, uint32_t length, const uint8_t* data, uint32_t blockSize)
{
    constexpr uint32_t kSectorSize = 4096;
    constexpr uint8_t kEraseSector = 0;
    constexpr uint8_t kErased = 0xFF;
    // Both block buffers live on the stack, so the block size is bounded by kMaxFlashBlock.
    if (blockSize == 0 || blockSize > kMaxFlashBlock) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint64_t end = static_cast<uint64_t>(start) + length;
    // Every 4096-byte sector from start up to end is erased first: start 0x1000 with length 5000
    // erases at 0x1000 and 0x2000.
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
        // A short last block is padded with the erased value, so whole blocks are always written
        // and compared.
        std::memset(block + n, kErased, blockSize - n);
        // Each block is read back and compared before the next one, and any mismatch stops the
        // write.
        if (m_pDevice->WriteFlash(static_cast<uint32_t>(a), blockSize, block) != CAMERA_STATUS_OK ||
            m_pDevice->ReadFlash(static_cast<uint32_t>(a), blockSize, check) != CAMERA_STATUS_OK ||
            std::memcmp(block, check, blockSize) != 0) {
            DebugLog("flash block at 0x%x not written\n", static_cast<unsigned>(a));
            return CAMERA_STATUS_ERROR;
        }
        // Progress counts only the file's bytes, not the padding.
        ReportWritten(n);
        a += n;
        data += n;
    }
    return CAMERA_STATUS_OK;
}

void CUpgrade::Report(uint64_t written)
{
    const uint32_t total = m_header.totalBytes;
    // A total of 0 would divide by zero, so only 0 and 100 are reported then.
    if (total == 0) {
        return;
    }
    // The total comes from the file; a total that is too small must not
    // push the running figure past 99 before the end.
    const uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(written * 99 / total, 99));
    // Only a changed figure is reported: with a total of 1000 and 505 bytes written, the figure is
    // 505 * 99 / 1000 = 49.
    if (m_progress != nullptr && percent != m_lastPercent) {
        m_lastPercent = percent;
        m_progress(static_cast<int>(percent), m_user);
    }
}

void CUpgrade::ReportWritten(uint32_t bytes)
{
    // A running byte count across all elements; WriteVerifiedFlash adds to it after each block.
    m_bytesWritten += bytes;
    DebugLog("write total byte size %u\r\n", static_cast<unsigned>(m_bytesWritten));
    Report(m_bytesWritten);
}

void CUpgrade::ReportElementPercent(int percent, uint32_t elementSize)
{
    // Used by writers that report their own percent: 50 percent of a 2000-byte element after 3000
    // written bytes reports 4000, and at 100 the whole element counts as written.
    const int p = std::clamp(percent, 0, 100);
    Report(m_bytesWritten + static_cast<uint64_t>(p) * elementSize / 100);
    if (p == 100) {
        m_bytesWritten += elementSize;
    }
}
