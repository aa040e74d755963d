#include "EEPromData0.h"

namespace {

constexpr EEPromLayout kLayout0 = {
    {0, 32, 64},  // serial numbers 0-2
    96,           // friendly name
    128,          // product series
    160,          // product name
    988,          // port type
    984,          // mono configuration
    1020,         // device ID; its low 16 bits are the sensor type
    192,          // property configuration
};

}  // namespace

CEEPromData0::CEEPromData0(CQNDevice* dev) : CEEPromData(dev, kLayout0) {}

int CEEPromData0::GetSensorType(SensorTypeE* type)
{
    if (type == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t id = 0;
    if (GetDeviceID(&id) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    *type = static_cast<SensorTypeE>(id & 0xFFFF);
    return CAMERA_STATUS_OK;
}

int CEEPromData0::SetSensorType(SensorTypeE)
{
    return CAMERA_STATUS_UNSUPPORTED;
}
