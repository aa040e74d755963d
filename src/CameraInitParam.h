// Stream parameters passed to a device's OpenStream and to the sensor
// driver's Initialize.
#pragma once

#include <cstdint>

#include "SensorTypes.h"

struct CameraInitParam {
    ResolutionDesc sResolution;
    int32_t iFrameSpeed;
    uint32_t uMediaType;
    int32_t iBufferMode;
    int32_t iPacketSize;
    uint32_t uSensorMask;
    uint8_t bReopen;  // 1 when reopened after a settings change
};
