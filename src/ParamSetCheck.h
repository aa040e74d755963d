// The values of a loaded parameter-set file through the same checks and
// clamps as their setters. A file is outside data: a value no setter would
// take becomes the default, so nothing the setters keep out reaches the
// device, the pipeline or the getters by way of a file.
#pragma once

#include <cstdint>
#include <functional>

#include "CameraParamBlock.h"
#include "DeviceTypes.h"
#include "SensorTypes.h"

// What the camera's setters accept, from its device records.
struct ParamSetLimits {
    uint32_t frameSpeedBits = 0;
    uint32_t triggerModeBits = 0;
    tSdkRange sharpness = {};
    tSdkRange saturation = {};
    tSdkRange contrast = {};
    tSdkRange gamma = {};
    tSdkRange gammaContrast = {};
    tSdkRange wbGain[3] = {};
    // Whether the pipeline makes output from frames of the sensor media type.
    std::function<bool(uint32_t sensor, uint32_t output)> outFormatTaken;
};

// The output media types the pipeline offers for a sensor media type (the
// generic grey type counts as Mono8 on either side).
bool PipelineMakesOutput(uint32_t sensor, uint32_t output);

// Every value the device records decide; defaults is what the camera starts
// with without a file. Exposure and gain are only made finite and not
// negative here: their limits are the sensor's.
void CheckParamSet(tCameraParamBlock* block, const tCameraParamBlock& defaults, const ParamSetLimits& limits);

// The values the sensor's limits decide; lineUs 0 when the line time is not
// known. Answers whether exposure or gain changed (the device is to get them).
struct SensorSettingsChanged {
    bool exposure = false;
    bool gain = false;
};
SensorSettingsChanged CheckParamSetSensor(tCameraSettings* s, const SensorCfg& cfg, double lineUs);
