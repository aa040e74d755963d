/*
 * Turns each storage field into an EEPROM access at the base address plus an offset taken from the
 * layout table, so both layouts share all of this code. Word fields are 32-bit little-endian, and
 * text fields are fixed-size records. The property configuration is read once and then served from
 * a cached copy. User data is checked against its area and moved in pieces of at most 512 bytes.
 */
#include "EEPromData.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "QNDevice.h"
#include "StorageRecord.h"

namespace {

// User data moves in pieces of at most this many bytes.
constexpr int kUserDataPiece = 512;

}  // namespace

CEEPromData::CEEPromData(CQNDevice* dev, const EEPromLayout& layout) : CStorageData(dev), m_layout(layout) {}

int CEEPromData::Read(uint16_t offset, void* data, uint16_t length)
{
    // The address is the base plus the offset, cut to 16 bits; for example, the property
    // configuration of layout 1 at 248 is read at 0x3800 + 248 = 0x38F8.
    return m_pDevice->ReadEEProm(static_cast<uint16_t>(m_baseAddress + offset), static_cast<uint8_t*>(data), length);
}

int CEEPromData::Write(uint16_t offset, const void* data, uint16_t length)
{
    return m_pDevice->WriteEEProm(static_cast<uint16_t>(m_baseAddress + offset), static_cast<const uint8_t*>(data),
                                  length);
}

int CEEPromData::ReadWord(uint16_t offset, uint32_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // On a failed read *value is left as it was; only a successful read stores the decoded word.
    uint8_t bytes[4] = {};
    const int ret = Read(offset, bytes, sizeof(bytes));
    if (ret == CAMERA_STATUS_OK) {
        *value = GetLe32(bytes);
    }
    return ret;
}

int CEEPromData::WriteWord(uint16_t offset, uint32_t value)
{
    uint8_t bytes[4];
    PutLe32(bytes, value);
    return Write(offset, bytes, sizeof(bytes));
}

int CEEPromData::ReadText(uint16_t offset, char* text)
{
    if (text == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The last byte stays zero: the text is always terminated.
    std::memset(text, 0, kTextRecordSize);
    return Read(offset, text, kTextRecordSize - 1);
}

int CEEPromData::WriteText(uint16_t offset, const char* text)
{
    if (text == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t record[kTextRecordSize];
    MakeTextRecord(record, text);
    // Only the text and its terminator are written, at most kTextRecordSize bytes, so "abc" writes
    // 4 bytes and the EEPROM bytes after the terminator keep their old contents.
    const uint16_t length = static_cast<uint16_t>(strnlen(text, kTextRecordSize - 1) + 1);
    return Write(offset, record, length);
}

int CEEPromData::WriteSN(uint8_t* sn, int index)
{
    if (index < 0 || index > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (sn == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t record[kTextRecordSize];
    MakeTextRecord(record, reinterpret_cast<const char*>(sn));
    // Unlike WriteText, a serial number always writes the whole record.
    return Write(m_layout.serial[index], record, kTextRecordSize);
}

int CEEPromData::ReadSN(uint8_t* sn, int index)
{
    if (index < 0 || index > 2 || sn == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const int ret = Read(m_layout.serial[index], sn, kTextRecordSize);
    // The terminator is set even when the read failed, so the caller never gets an unterminated
    // buffer.
    sn[kTextRecordSize - 1] = 0;
    return ret;
}

int CEEPromData::GetFriendlyName(char* name) { return ReadText(m_layout.friendlyName, name); }
int CEEPromData::SetFriendlyName(char* name) { return WriteText(m_layout.friendlyName, name); }
int CEEPromData::GetProductName(char* name) { return ReadText(m_layout.productName, name); }
int CEEPromData::SetProductName(char* name) { return WriteText(m_layout.productName, name); }
int CEEPromData::GetProductSeries(char* series) { return ReadText(m_layout.productSeries, series); }
int CEEPromData::SetProductSeries(char* series) { return WriteText(m_layout.productSeries, series); }
int CEEPromData::GetDevicePortType(char* port) { return ReadText(m_layout.portType, port); }
int CEEPromData::SetDevicePortType(char* port) { return WriteText(m_layout.portType, port); }
int CEEPromData::GetDeviceID(uint32_t* id) { return ReadWord(m_layout.deviceId, id); }
int CEEPromData::SetDeviceID(uint32_t id) { return WriteWord(m_layout.deviceId, id); }
int CEEPromData::GetDeviceMonoCfg(uint32_t* cfg) { return ReadWord(m_layout.monoCfg, cfg); }
int CEEPromData::SetDeviceMonoCfg(uint32_t cfg) { return WriteWord(m_layout.monoCfg, cfg); }

int CEEPromData::GetDevProCfg(CameraProperty* prop)
{
    if (prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Only a successful read fills the cache; after a failure the next call reads the EEPROM
    // again. Once cached, the EEPROM is not read again, so only changes made through SetDevProCfg
    // are seen.
    if (!m_propertyCached) {
        const int ret = Read(m_layout.property, &m_property, sizeof(m_property));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_propertyCached = true;
    }
    *prop = m_property;
    return CAMERA_STATUS_OK;
}

int CEEPromData::SetDevProCfg(const CameraProperty* prop)
{
    if (prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const int ret = Write(m_layout.property, prop, sizeof(*prop));
    if (ret == CAMERA_STATUS_OK) {
        // The cache follows the EEPROM only after a successful write; a failed write keeps the old
        // cached copy.
        m_property = *prop;
        m_propertyCached = true;
    }
    return ret;
}

int CEEPromData::UserDataPieces(uint32_t offset, uint8_t* data, int length, bool write)
{
    if (data == nullptr || length <= 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Comparing against size minus offset cannot overflow the way offset plus length could; for
    // example, offset 0x3F00 with length 0x200 fails because only 0x100 bytes remain.
    if (offset > static_cast<uint32_t>(kUserDataSize) ||
        static_cast<uint32_t>(length) > kUserDataSize - offset) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    for (int done = 0; done < length;) {
        // A length of 1200 moves as pieces of 512, 512 and 176 bytes.
        const int piece = std::min(kUserDataPiece, length - done);
        // This is the offset inside the storage area; Read and Write add the base address on top.
        const uint16_t at = static_cast<uint16_t>(kUserDataOffset + offset + done);
        const int ret = write ? Write(at, data + done, static_cast<uint16_t>(piece))
                              : Read(at, data + done, static_cast<uint16_t>(piece));
        // The first failing piece stops the loop, and the pieces already written stay written.
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        done += piece;
    }
    return CAMERA_STATUS_OK;
}

int CEEPromData::SaveUserData(uint32_t offset, uint8_t* data, int length)
{
    return UserDataPieces(offset, data, length, true);
}

int CEEPromData::LoadUserData(uint32_t offset, uint8_t* data, int length)
{
    return UserDataPieces(offset, data, length, false);
}
