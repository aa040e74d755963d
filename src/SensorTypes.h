// Records shared between sensor drivers, devices and the camera control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sensor type stored in the camera's parameter storage. 44 and 45 are unused.
enum SensorTypeE : uint32_t {
    SENSOR_NONE = 0,
    SENSOR_MT9T001 = 1,
    SENSOR_AR0130 = 2,
    SENSOR_MT9P031C = 3,
    SENSOR_MT9P031M = 4,
    SENSOR_MT9V024C = 5,
    SENSOR_MT9V024M = 6,
    SENSOR_MT9M001 = 7,
    SENSOR_MT9J003C = 8,
    SENSOR_MT9J003M = 9,
    SENSOR_AR0134M = 10,
    SENSOR_AR0134C = 11,
    SENSOR_MT9M001B = 12,
    SENSOR_IMX290C_VOQ = 13,
    SENSOR_IMX290C = 14,
    SENSOR_OV5640 = 15,
    SENSOR_IMX206 = 16,
    SENSOR_IMX178C = 17,
    SENSOR_OV7725 = 18,
    SENSOR_AR0234M = 19,
    SENSOR_AR0234C = 20,
    SENSOR_IMX178M = 21,
    SENSOR_IMX183C = 22,
    SENSOR_IMX183M = 23,
    SENSOR_EV76C560C = 24,
    SENSOR_EV76C560M = 25,
    SENSOR_EV76C570C = 26,
    SENSOR_EV76C570M = 27,
    SENSOR_PYTHON1300C = 28,
    SENSOR_PYTHON1300M = 29,
    SENSOR_IMX226C = 30,
    SENSOR_IMX226M = 31,
    SENSOR_IMX264C = 32,
    SENSOR_IMX264M = 33,
    SENSOR_IMX265C = 34,
    SENSOR_IMX265M = 35,
    SENSOR_IMX290M_VOQ = 36,
    SENSOR_IMX290M = 37,
    SENSOR_IMX533C = 38,
    SENSOR_IMX294C = 39,
    SENSOR_IMX335C = 40,
    SENSOR_IMX335M = 41,
    SENSOR_IMX297C = 42,
    SENSOR_IMX297M = 43,
    SENSOR_IMX287C = 46,
    SENSOR_IMX287M = 47,
    SENSOR_IMX296C = 48,
    SENSOR_IMX296M = 49,
    SENSOR_IMX290C_WDR = 50,
    SENSOR_IMX225C = 51,
    SENSOR_AR0144 = 52,
    SENSOR_SC130GSC = 53,
    SENSOR_SC130GSM = 54,
    SENSOR_IMX464C = 55,
    SENSOR_IMX464C_VOQ = 56,
    SENSOR_IMX585C = 57,
    SENSOR_IMX585C_VOQ = 58,
};

struct SensorInfo {
    uint32_t uType;
    char szModel[32];
    char szClass[32];
};

// One resolution setting: a preset, a custom window (index 255), the stream's
// resolution. Parameter-set files store it whole, so the layout is fixed.
struct ResolutionDesc {
    int32_t iIndex;
    char szDescription[32];
    uint32_t uBinSumMode;
    uint32_t uBinMode;
    uint32_t uDecimation;
    uint32_t uReserved0;
    int32_t iRoiX;
    int32_t iRoiY;
    int32_t iRoiWidth;
    int32_t iRoiHeight;
    int32_t iOutWidth;
    int32_t iOutHeight;
    uint32_t uReserved1[2];
    int32_t iResizeWidth;
    int32_t iResizeHeight;
};
static_assert(sizeof(ResolutionDesc) == 92, "ResolutionDesc is stored in files");
static_assert(offsetof(ResolutionDesc, szDescription) == 4, "layout");
static_assert(offsetof(ResolutionDesc, uBinSumMode) == 36, "layout");
static_assert(offsetof(ResolutionDesc, iRoiX) == 52, "layout");
static_assert(offsetof(ResolutionDesc, iOutWidth) == 68, "layout");
static_assert(offsetof(ResolutionDesc, iResizeWidth) == 84, "layout");

struct SensorResolutionRange {
    int32_t iHeightMax;
    int32_t iHeightMin;
    int32_t iWidthMax;
    int32_t iWidthMin;
    uint32_t uDecimationMask;  // bit k-1: decimation k allowed
    uint32_t uBinSumModeMask;  // bit k-1: host sum binning k allowed
    uint32_t uBinModeMask;     // bit k-1: bin mode k allowed
    uint32_t uReserved;
};
static_assert(sizeof(SensorResolutionRange) == 32, "copied into the property block");

struct SensorCfg {
    uint32_t uAeTargetMin;
    uint32_t uAeTargetMax;
    int32_t iGainMin;
    int32_t iGainMax;
    uint32_t uExposureLinesMin;
    uint32_t uExposureLinesMax;
    SensorResolutionRange sResolutionRange;
    ResolutionDesc sDefaultResolution;
};

// A driver's limits in the order it states them; the default resolution
// stays zero in every driver.
struct SensorLimits {
    uint32_t aeTargetMin, aeTargetMax;
    int32_t gainMin, gainMax;
    uint32_t exposureLinesMin, exposureLinesMax;
    int32_t widthMin, widthMax, heightMin, heightMax;
    uint32_t decimationMask, binSumModeMask, binModeMask;
};

constexpr SensorCfg MakeSensorCfg(const SensorLimits& l)
{
    return SensorCfg{l.aeTargetMin,
                     l.aeTargetMax,
                     l.gainMin,
                     l.gainMax,
                     l.exposureLinesMin,
                     l.exposureLinesMax,
                     {l.heightMax, l.heightMin, l.widthMax, l.widthMin, l.decimationMask, l.binSumModeMask,
                      l.binModeMask, 0},
                     {}};
}

// Filled by GetCapability; the caller presets the fields with Reset().
struct SensorCapability {
    uint8_t bMono = 0;
    uint32_t uCapFlagA = 0;
    uint32_t uCapFlagB = 0;
    uint32_t uDefaultResolution = 0;
    uint64_t uResolutionMask = 0;
    int iWbGainR = 128;
    int iWbGainG = 128;
    int iWbGainB = 128;
    std::vector<uint32_t> vecMediaTypes;
    uint8_t bWdr = 0;
    uint8_t bAeTargetInSensor = 0;
    uint32_t uDefaultAeTarget = 100;

    void Reset() { *this = SensorCapability(); }
};

typedef struct _stImageInfo {
    int iWidth;
    int iHeight;
    uint32_t uBytes;
    uint32_t uMediaType;
    double dExposureUs;
    double dLineTimeUs;
    int iGain;
} stImageInfo;
