/*
 * Layout 1 starts with a header. FormatHeader writes the magic word at 0 and the version at 4. The
 * sensor type is a 32-bit word at 240 that is read and written like the other word fields.
 */
#include "EEPromData1.h"

namespace {

constexpr uint16_t kMagicOffset = 0;
constexpr uint16_t kVersionOffset = 4;
constexpr uint16_t kSensorTypeOffset = 240;

constexpr EEPromLayout kLayout1 = {
    {8, 40, 72},  // serial numbers 0-2
    104,          // friendly name
    136,          // product series
    168,          // product name
    200,          // port type
    232,          // mono configuration
    236,          // device ID
    248,          // property configuration
};

}  // namespace

CEEPromData1::CEEPromData1(CQNDevice* dev) : CEEPromData(dev, kLayout1) {}

int CEEPromData1::FormatHeader()
{
    // Both header words are always written; if both writes fail, the magic word's error is the one
    // returned.
    const int magic = WriteWord(kMagicOffset, kMagic);
    const int version = WriteWord(kVersionOffset, kVersion);
    return magic != CAMERA_STATUS_OK ? magic : version;
}

int CEEPromData1::GetSensorType(SensorTypeE* type)
{
    uint32_t value = 0;
    const int ret = ReadWord(kSensorTypeOffset, &value);
    if (ret == CAMERA_STATUS_OK) {
        *type = static_cast<SensorTypeE>(value);
    }
    return ret;
}

int CEEPromData1::SetSensorType(SensorTypeE type)
{
    return WriteWord(kSensorTypeOffset, static_cast<uint32_t>(type));
}
