/*
 * Chooses and builds the parameter-storage object by device type. USB3 and GigE get flash objects
 * that are kept only when their cached blocks are valid. USB2 gets one of two EEPROM layouts,
 * picked by a little-endian word at the EEPROM base. Small helpers for fixed-size text records and
 * an 8-bit sum sit alongside. Any failure answers null; otherwise the caller receives a heap
 * object.
 */
#include "StorageData.h"

#include <cstring>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "EEPromData0.h"
#include "EEPromData1.h"
#include "FlashData.h"
#include "GigeFlash4MData.h"
#include "GigeFlashData.h"
#include "QNDevice.h"
#include "StorageRecord.h"

namespace {

constexpr uint32_t kEEPromLayout1Magic = 0xEEAA0001;

// A flash object is kept only when both cached blocks carry their magic.
CStorageData* KeepIfValid(CFlashData* flash)
{
    flash->Load();  // its answer is not looked at: the cached magics decide
    if (!flash->IsValid()) {
        // The rejected object is deleted here, so the caller only ever sees null.
        delete flash;
        return nullptr;
    }
    return flash;
}

}  // namespace

void MakeTextRecord(uint8_t out[kTextRecordSize], const char* text)
{
    std::memset(out, 0, kTextRecordSize);
    if (text != nullptr) {
        // At most kTextRecordSize - 1 bytes are copied onto the zeroed record, so a longer text is
        // cut and the record always ends in a NUL.
        std::memcpy(out, text, strnlen(text, kTextRecordSize - 1));
    }
}

void CopyTextRecord(char* out, const uint8_t* record, size_t maxChars)
{
    // out must hold kTextRecordSize bytes whatever maxChars is; the copy stops at the first NUL or
    // at maxChars.
    std::memset(out, 0, kTextRecordSize);
    const size_t n = strnlen(reinterpret_cast<const char*>(record), maxChars);
    std::memcpy(out, record, n);
}

uint8_t ByteSum(const uint8_t* data, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        // The sum wraps modulo 256, so 0xFF plus 0x02 gives 0x01.
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return sum;
}

CStorageData* CreateStorageData(CQNDevice* dev, const char* hardwareVersion)
{
    if (dev == nullptr) {
        return nullptr;
    }
    uint16_t deviceType = 0;
    if (dev->GetDeviceType(&deviceType) != 0) {
        return nullptr;
    }
    switch (deviceType) {
    case kDeviceTypeUsb3:
        return KeepIfValid(new CFlashData(dev));
    case kDeviceTypeUsb2: {
        uint8_t word[4] = {};
        if (dev->ReadEEProm(CEEPromData::kBaseAddress, word, sizeof(word)) != 0) {
            return nullptr;
        }
        // Any other word falls back to layout 0.
        if (GetLe32(word) == kEEPromLayout1Magic) {
            return new CEEPromData1(dev);
        }
        return new CEEPromData0(dev);
    }
    case kDeviceTypeGige: {
        // A null hardware version counts as empty and so picks the standard GigE flash.
        const char* version = hardwareVersion != nullptr ? hardwareVersion : "";
        DebugLog("read hardware version %s", version);
        if (std::strcmp(version, "v3.0") == 0) {
            return KeepIfValid(new CGigeFlash4MData(dev));
        }
        return KeepIfValid(new CGigeFlashData(dev));
    }
    default:
        return nullptr;
    }
}
