/*
 * Keeps two checked blocks of camera flash, a main block and a parameter block, as in-memory
 * caches, and gives direct access to a separate user area. Load reads both blocks, and each page
 * is verified by its magic and an 8-bit sum: a bad parameter block is replaced by defaults, while
 * a bad main block fails the load. Getters read the caches. Setters change the caches and set a
 * dirty flag, and Save writes the dirty blocks through WriteBlock, which erases, writes the whole
 * page and compares a read-back. User data bypasses the caches and goes straight to flash in
 * 512-byte pieces, and a save rewrites whole 4 KiB sectors.
 */
#include "FlashData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DeviceTypes.h"
#include "QNDevice.h"
#include "StorageRecord.h"

namespace {

// Main block: 872 bytes at the start of a 1024-byte page.
constexpr size_t kMainSerial0 = 8;
constexpr size_t kMainSeries = 40;
constexpr size_t kMainProduct = 72;
constexpr size_t kMainPort = 104;
constexpr size_t kMainMono = 136;
constexpr size_t kMainDeviceId = 140;
constexpr size_t kMainSensorType = 144;
constexpr size_t kMainProperty = 152;
constexpr size_t kMainCheck = 864;
// With the property at 152 and the check byte at 864, CameraProperty must be exactly 712 bytes, so
// a change to that struct stops the build here instead of overlapping the check byte.
static_assert(kMainProperty + sizeof(CameraProperty) == kMainCheck, "property ends at the check byte");

// Parameter block: 108 bytes at the start of a 256-byte page.
constexpr size_t kParamSerial1 = 8;
constexpr size_t kParamSerial2 = 40;
constexpr size_t kParamFriendly = 72;
constexpr size_t kParamCheck = 104;

// Picks the check-byte offset by block size: 872 gives 864 and any other size gives 104, so only
// the two block sizes of this file give a meaningful offset.
constexpr size_t CheckOffset(size_t blockSize)
{
    return blockSize == CFlashData::kMainBlockSize ? kMainCheck : kParamCheck;
}

constexpr int kWriteAttempts = 3;
constexpr uint32_t kUserDataPiece = 512;
constexpr uint8_t kEraseSector = 0;

// The USB layout puts the main block at 0x10000 and the parameter block at 0x11000. Its user area
// is 0xB000 bytes from 0x15000, ending at 0x20000, and serial number 0 is read back as at most 31
// characters.
constexpr FlashLayout kUsbLayout = {0x10000, 0x11000, 0x15000, 0xB000, 31, "flash param error, use default param\n"};

}  // namespace

CFlashData::CFlashData(CQNDevice* dev) : CFlashData(dev, kUsbLayout) {}

// m_layout is a reference, so the layout passed here must outlive the object; the USB constructor
// passes a namespace-scope constant.
CFlashData::CFlashData(CQNDevice* dev, const FlashLayout& layout) : CStorageData(dev), m_layout(layout) {}

bool CFlashData::IsValid() const
{
    // Only the magics are tested here. A failed main read leaves both caches zeroed, so they fail
    // this test.
    return GetLe32(m_mainBlock) == kMainMagic && GetLe32(m_paramBlock) == kParamMagic;
}

int CFlashData::ReadBlock(uint32_t address, uint8_t* block, size_t blockSize, size_t pageSize, uint32_t magic)
{
    // The buffer is sized for the larger page, so the 256-byte parameter page fits too; only the
    // first blockSize bytes are checked and kept.
    uint8_t page[kMainPageSize];
    const int ret = m_pDevice->ReadFlash(address, static_cast<uint32_t>(pageSize), page);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The check byte makes the 8-bit sum of the block 0xFF.
    if (GetLe32(page) != magic || ByteSum(page, blockSize) != 0xFF) {
        // On a wrong magic or sum, block is left as the caller passed it.
        return CAMERA_STATUS_ERROR;
    }
    std::memcpy(block, page, blockSize);
    return CAMERA_STATUS_OK;
}

int CFlashData::WriteBlock(uint32_t address, uint8_t* block, size_t blockSize, size_t pageSize, uint32_t magic)
{
    // Bytes 0-3 take the magic and bytes 4-7 are zeroed before the sum is taken, so the header
    // written is fixed for each block type.
    PutLe32(block, magic);
    PutLe32(block + 4, 0);
    const size_t check = CheckOffset(blockSize);
    // The check byte is zeroed first so its old value stays out of the sum, and it is then set to
    // the complement. Example: if the other bytes sum to 0x34, the check is 0xCB, and 0x34 + 0xCB
    // = 0xFF, the value ReadBlock demands.
    block[check] = 0;
    block[check] = static_cast<uint8_t>(~ByteSum(block, blockSize));

    // The page past the block is zero-filled, so the whole page is written and the read-back
    // comparison covers the padding too.
    uint8_t page[kMainPageSize] = {};
    std::memcpy(page, block, blockSize);
    uint8_t readBack[kMainPageSize];
    int ret = CAMERA_STATUS_ERROR;
    // Each attempt erases, writes and reads back, and a failed erase skips to the next attempt.
    // After three failures the last error is answered, which is a transfer error when the last
    // read-back differed.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        ret = m_pDevice->EraseFlash(address, kEraseSector);
        if (ret != CAMERA_STATUS_OK) {
            continue;
        }
        ret = m_pDevice->WriteFlash(address, static_cast<uint32_t>(pageSize), page);
        if (ret == CAMERA_STATUS_OK) {
            ret = m_pDevice->ReadFlash(address, static_cast<uint32_t>(pageSize), readBack);
        }
        if (ret == CAMERA_STATUS_OK) {
            if (std::memcmp(page, readBack, pageSize) == 0) {
                return CAMERA_STATUS_OK;
            }
            ret = CAMERA_STATUS_TRANSFER_ERROR;
        }
    }
    return ret;
}

int CFlashData::ReadMainBlock(uint32_t address, uint8_t* block)
{
    return ReadBlock(address, block, kMainBlockSize, kMainPageSize, kMainMagic);
}

int CFlashData::WriteMainBlock(uint32_t address)
{
    return WriteBlock(address, m_mainBlock, kMainBlockSize, kMainPageSize, kMainMagic);
}

int CFlashData::ReadParamBlock(uint32_t address, uint8_t* block)
{
    return ReadBlock(address, block, kParamBlockSize, kParamPageSize, kParamMagic);
}

int CFlashData::WriteParamBlock(uint32_t address)
{
    return WriteBlock(address, m_paramBlock, kParamBlockSize, kParamPageSize, kParamMagic);
}

int CFlashData::Load()
{
    // Both caches and both dirty flags are reset first, so unsaved changes are dropped and a
    // failed main read leaves zeroed caches that IsValid rejects.
    std::memset(m_mainBlock, 0, sizeof(m_mainBlock));
    std::memset(m_paramBlock, 0, sizeof(m_paramBlock));
    m_mainDirty = m_paramDirty = false;
    int ret = ReadMainBlock(m_layout.mainAddress, m_mainBlock);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    ret = ReadParamBlock(m_layout.paramAddress, m_paramBlock);
    if (ret != CAMERA_STATUS_OK) {
        // Defaults in memory only; they reach the flash with the next Save.
        DebugLog("%s", m_layout.paramErrorLog);
        std::memset(m_paramBlock, 0, sizeof(m_paramBlock));
        PutLe32(m_paramBlock, kParamMagic);
        // The default friendly name is the product name, copied from the main block as one whole
        // text record.
        std::memcpy(m_paramBlock + kParamFriendly, m_mainBlock + kMainProduct, kTextRecordSize);
    }
    return CAMERA_STATUS_OK;
}

int CFlashData::SaveBlock(int (CFlashData::*write)(uint32_t), int (CFlashData::*read)(uint32_t, uint8_t*),
                          uint32_t address, const uint8_t* cached, size_t blockSize, bool compare)
{
    // Sized for the main block so that it holds either block's read-back; only blockSize bytes are
    // compared.
    uint8_t scratch[kMainBlockSize];
    int ret = CAMERA_STATUS_ERROR;
    // The write member retries on its own, up to three times, so one SaveBlock may erase and write
    // the page up to nine times.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        ret = (this->*write)(address);
        if (ret == CAMERA_STATUS_OK) {
            ret = (this->*read)(address, scratch);
        }
        // With compare false every attempt runs and the last write or read result is answered;
        // both callers here pass true.
        if (compare && ret == CAMERA_STATUS_OK) {
            if (std::memcmp(scratch, cached, blockSize) == 0) {
                return CAMERA_STATUS_OK;
            }
            ret = CAMERA_STATUS_TRANSFER_ERROR;
        }
    }
    return ret;
}

int CFlashData::SaveMainBlock()
{
    return SaveBlock(&CFlashData::WriteMainBlock, &CFlashData::ReadMainBlock, m_layout.mainAddress, m_mainBlock,
                     kMainBlockSize, true);
}

int CFlashData::SaveParamBlock()
{
    return SaveBlock(&CFlashData::WriteParamBlock, &CFlashData::ReadParamBlock, m_layout.paramAddress,
                     m_paramBlock, kParamBlockSize, true);
}

int CFlashData::Save()
{
    // A block that did not read back as written stays dirty, and the
    // parameter block waits for the main block.
    if (m_mainDirty) {
        const int ret = SaveMainBlock();
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_mainDirty = false;
    }
    if (m_paramDirty) {
        const int ret = SaveParamBlock();
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_paramDirty = false;
    }
    return CAMERA_STATUS_OK;
}

int CFlashData::WriteSN(uint8_t* sn, int index)
{
    // Index 0 lives in the main block and indexes 1 and 2 in the parameter block. A null pointer
    // or any other index is refused before anything changes.
    if (sn == nullptr || index < 0 || index > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const char* text = reinterpret_cast<const char*>(sn);
    // Serial 0 only marks the main block dirty and waits for a Save, while serials 1 and 2 are
    // saved at once.
    if (index == 0) {
        MakeTextRecord(m_mainBlock + kMainSerial0, text);
        m_mainDirty = true;
        return CAMERA_STATUS_OK;
    }
    MakeTextRecord(m_paramBlock + (index == 1 ? kParamSerial1 : kParamSerial2), text);
    m_paramDirty = true;
    Save();  // its result is not answered: the serial is kept in memory either way
    return CAMERA_STATUS_OK;
}

int CFlashData::ReadSN(uint8_t* sn, int index)
{
    if (sn == nullptr || index < 0 || index > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    char* out = reinterpret_cast<char*>(sn);
    if (index == 0) {
        // Serial 0 is limited to the layout's character count (31 for USB) and the others to one
        // less than a text record, so sn must have room for that many characters.
        CopyTextRecord(out, m_mainBlock + kMainSerial0, m_layout.serial0MaxChars);
    } else {
        CopyTextRecord(out, m_paramBlock + (index == 1 ? kParamSerial1 : kParamSerial2), kTextRecordSize - 1);
    }
    return CAMERA_STATUS_OK;
}

namespace {

// Shared by the text getters: copies at most one less than a record's size from the cache and
// refuses only a null output.
int GetText(char* out, const uint8_t* record)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CopyTextRecord(out, record, kTextRecordSize - 1);
    return CAMERA_STATUS_OK;
}

// Fields are read little-endian, so the stored byte order does not depend on the host.
int GetWord(uint32_t* out, const uint8_t* field)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *out = GetLe32(field);
    return CAMERA_STATUS_OK;
}

}  // namespace

int CFlashData::GetFriendlyName(char* name) { return GetText(name, m_paramBlock + kParamFriendly); }
int CFlashData::GetProductName(char* name) { return GetText(name, m_mainBlock + kMainProduct); }
int CFlashData::GetProductSeries(char* series) { return GetText(series, m_mainBlock + kMainSeries); }
int CFlashData::GetDevicePortType(char* port) { return GetText(port, m_mainBlock + kMainPort); }
int CFlashData::GetDeviceID(uint32_t* id) { return GetWord(id, m_mainBlock + kMainDeviceId); }
int CFlashData::GetDeviceMonoCfg(uint32_t* cfg) { return GetWord(cfg, m_mainBlock + kMainMono); }

int CFlashData::GetSensorType(SensorTypeE* type)
{
    if (type == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *type = static_cast<SensorTypeE>(GetLe32(m_mainBlock + kMainSensorType));
    return CAMERA_STATUS_OK;
}

int CFlashData::GetDevProCfg(CameraProperty* prop)
{
    if (prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::memcpy(prop, m_mainBlock + kMainProperty, sizeof(*prop));
    return CAMERA_STATUS_OK;
}

int CFlashData::SetFriendlyName(char* name)
{
    if (name == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // This setter saves at once and answers Save's result. Save writes a dirty main block first,
    // so pending main-block changes also reach flash here, and a failure leaves the name cached
    // with its block still dirty.
    MakeTextRecord(m_paramBlock + kParamFriendly, name);
    m_paramDirty = true;
    return Save();
}

// The setters below only change the main block in memory: it reaches the
// flash with the next Save.
namespace {

int SetText(uint8_t* record, const char* text, bool* dirty)
{
    if (text == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    MakeTextRecord(record, text);
    *dirty = true;
    return CAMERA_STATUS_OK;
}

}  // namespace

int CFlashData::SetProductName(char* name) { return SetText(m_mainBlock + kMainProduct, name, &m_mainDirty); }
int CFlashData::SetProductSeries(char* series) { return SetText(m_mainBlock + kMainSeries, series, &m_mainDirty); }
int CFlashData::SetDevicePortType(char* port) { return SetText(m_mainBlock + kMainPort, port, &m_mainDirty); }

int CFlashData::SetDeviceID(uint32_t id)
{
    PutLe32(m_mainBlock + kMainDeviceId, id);
    m_mainDirty = true;
    return CAMERA_STATUS_OK;
}

int CFlashData::SetDeviceMonoCfg(uint32_t cfg)
{
    PutLe32(m_mainBlock + kMainMono, cfg);
    m_mainDirty = true;
    return CAMERA_STATUS_OK;
}

int CFlashData::SetSensorType(SensorTypeE type)
{
    PutLe32(m_mainBlock + kMainSensorType, static_cast<uint32_t>(type));
    m_mainDirty = true;
    return CAMERA_STATUS_OK;
}

int CFlashData::SetDevProCfg(const CameraProperty* prop)
{
    if (prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::memcpy(m_mainBlock + kMainProperty, prop, sizeof(*prop));
    m_mainDirty = true;
    return CAMERA_STATUS_OK;
}

namespace {

// Checks the range without forming offset + length, which could wrap. With size 0xB000, offset
// 0xB000 and length 1 give size - offset = 0 and are refused; a zero or negative length is refused
// too.
bool UserRangeValid(uint32_t offset, const uint8_t* data, int length, uint32_t size)
{
    return data != nullptr && length > 0 && offset <= size && static_cast<uint32_t>(length) <= size - offset;
}

}  // namespace

int CFlashData::LoadUserData(uint32_t offset, uint8_t* data, int length)
{
    if (!UserRangeValid(offset, data, length, m_layout.userSize)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint32_t total = static_cast<uint32_t>(length);
    // Reads in pieces of at most 512 bytes: a length of 1300 goes as 512, 512 and 276. A failed
    // piece stops the loop, and the pieces read before it stay copied in data.
    for (uint32_t done = 0; done < total;) {
        const uint32_t piece = std::min(kUserDataPiece, total - done);
        const int ret = m_pDevice->ReadFlash(m_layout.userAddress + offset + done, piece, data + done);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        done += piece;
    }
    return CAMERA_STATUS_OK;
}

int CFlashData::SaveUserData(uint32_t offset, uint8_t* data, int length)
{
    if (!UserRangeValid(offset, data, length, m_layout.userSize)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // An erase clears a whole 4 KiB sector: every sector the range touches is
    // read, changed in memory, erased and written back whole, so the bytes
    // around the range survive.
    const uint32_t first = m_layout.userAddress + offset;
    const uint32_t end = first + static_cast<uint32_t>(length);
    // One sector buffer is reused for every sector the range touches.
    std::vector<uint8_t> sector(kSectorSize);
    // base starts at the sector holding the first byte and steps one sector at a time until it
    // passes end. With the USB layout, offset 0xFF0 and length 0x20 give first 0x15FF0 and end
    // 0x16010. Sector 0x15000 then takes 0x10 bytes at 0xFF0 from data[0], and sector 0x16000
    // takes 0x10 bytes at 0 from data[0x10].
    for (uint32_t base = first - first % kSectorSize; base < end; base += kSectorSize) {
        for (uint32_t at = 0; at < kSectorSize; at += kUserDataPiece) {
            const int ret = m_pDevice->ReadFlash(base + at, kUserDataPiece, sector.data() + at);
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
        }
        // from and to clip the range to this sector, and from - first is where those bytes sit in
        // data.
        const uint32_t from = std::max(first, base);
        const uint32_t to = std::min(end, base + kSectorSize);
        std::memcpy(sector.data() + (from - base), data + (from - first), to - from);
        // The erase comes only after the whole sector has been read, so a failed read leaves that
        // sector's flash unchanged. A failure after the erase returns at once, leaving that sector
        // blank or partly written.
        int ret = m_pDevice->EraseFlash(base, kEraseSector);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        for (uint32_t at = 0; at < kSectorSize; at += kUserDataPiece) {
            ret = m_pDevice->WriteFlash(base + at, kUserDataPiece, sector.data() + at);
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
        }
    }
    return CAMERA_STATUS_OK;
}
