// Device records: identity, status, the stored property configuration and the
// capability record built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SensorTypes.h"

// Controller types a device reports (GetDeviceType).
constexpr uint16_t kDeviceTypeUsb2 = 0x1201;
constexpr uint16_t kDeviceTypeUsb3 = 0x1301;
constexpr uint16_t kDeviceTypeGige = 0x2001;

// Identity record of one device. uDeviceType holds one of the controller types above, and each
// text field is a fixed-size character array.
struct tDevInfo {
    char acProductSeries[32];
    char acProductName[32];
    char acFriendlyName[64];
    char acDescription[128];
    char acDriverVersion[32];
    char acSensorClass[32];
    char acPortType[32];
    uint32_t uLinkWord;
    char acSn[32];
    uint16_t uInfoVersion;
    uint16_t uDeviceType;
    uint16_t uFirmwareVersion;
    uint32_t uDeviceId;
    char acAddress[128];
    uint8_t reserved[64];
    uint32_t uSensorType;
};

struct DeviceMiscInfo {
    char acFirmwareVersion[32];
    int aiWbGain[3];  // red, green, blue in 1/128
    int iKind;        // 2 when the FPGA type is known, else 1
    int iFpgaType;
};

struct DeviceStatus {
    int iOpenCount;
    int iReserved;
    uint8_t bBusy;
    char acText[39];
};

// One entry of a device list: the identity record and a busy word.
struct tDevListInfo {
    tDevInfo info;
    uint32_t uBusy;
};

// The 240-byte default/settings area shared by the property configuration
// (offsets 224-463) and the settings block (offsets 568-807). The exposure,
// white-balance and pipeline objects read their parameters from it.
struct tCameraSettings {
    // The numbers are offsets in the settings block; subtract 344 for the property configuration,
    // so iAnalogGain at 584 lies at 584 - 568 + 224 = 240 there, as the check on sDefaults
    // confirms.
    int32_t iAeOn;                  // 568
    // Keeps dExposureUs at offset 8, the 8-byte boundary that the stored offset 576 needs.
    int32_t pad0;
    double dExposureUs;             // 576
    int32_t iAnalogGain;            // 584
    int32_t iAeTarget;              // 588
    int32_t iAeMode;                // 592
    // Keeps dAeExposureMinUs at offset 32, stored offset 600.
    int32_t pad1;
    double dAeExposureMinUs;        // 600
    double dAeExposureMaxUs;        // 608
    int32_t iAeGainMin;             // 616
    int32_t iAeGainMax;             // 620
    int32_t iAntiFlicker;           // 624
    int32_t iLightFrequency;        // 628: 1 = 50 Hz, 2 = 60 Hz
    int32_t aiAeWindow[4];          // 632: left, top, width, height
    int32_t iWbMode;                // 648
    int32_t aiWbGain[3];            // 652: red, green, blue (128 = 1.0)
    int32_t aiWbWindow[4];          // 664
    int32_t aiColorMatrix[9];       // 680: row by row, 1/256
    int32_t iTriggerMode;           // 716
    int32_t iResolutionIndex;       // 720
    uint32_t uIspOutMediaType;      // 724
    int32_t iFrameSpeed;            // 728
    int32_t iSharpness;             // 732
    int32_t iSaturation;            // 736
    int32_t iContrast;              // 740
    int32_t iLutSource;             // 744: 0 generated, 1 preset, 2 custom
    int32_t iGamma;                 // 748
    int32_t iGammaContrast;         // 752
    int32_t iPresetLut;             // 756
    // Fills 760-779 so that iParamNameMode lands at 780.
    uint8_t reserved0[20];          // 760
    int32_t iParamNameMode;         // 780
    int32_t iParamTeam;             // 784
    int32_t iMirrorH;               // 788
    int32_t iMirrorV;               // 792
    int32_t iMonochrome;            // 796
    int32_t iBlackLevel;            // 800
    uint8_t bHotPixel;              // 804
    uint8_t bSensorWdr;             // 805
    // Fills 806-807 so that the area ends at 808 = 568 + 240.
    uint8_t pad2[2];
};
// The area is stored as a block, so a new field has to take bytes from reserved0 or the padding,
// or this check fails.
static_assert(sizeof(tCameraSettings) == 240, "settings area is stored");
// Each offset inside the area is its stored offset minus 568; for example, dExposureUs is at 576 -
// 568 = 8.
static_assert(offsetof(tCameraSettings, dExposureUs) == 576 - 568, "layout");
static_assert(offsetof(tCameraSettings, dAeExposureMinUs) == 600 - 568, "layout");
static_assert(offsetof(tCameraSettings, iWbMode) == 648 - 568, "layout");
static_assert(offsetof(tCameraSettings, aiColorMatrix) == 680 - 568, "layout");
static_assert(offsetof(tCameraSettings, iTriggerMode) == 716 - 568, "layout");
static_assert(offsetof(tCameraSettings, iPresetLut) == 756 - 568, "layout");
static_assert(offsetof(tCameraSettings, iParamNameMode) == 780 - 568, "layout");
static_assert(offsetof(tCameraSettings, bHotPixel) == 804 - 568, "layout");

// Property configuration: 712 bytes stored in the camera, 32-bit LE fields.
// Bytes without a name are carried unchanged.
struct CameraProperty {
    // Bytes 0-23 have no name here and are kept as read.
    int32_t reserved0[6];           // 0
    int32_t aiSaturationRange[2];   // 24
    int32_t aiGammaRange[2];        // 32
    int32_t aiContrastRange[2];     // 40
    int32_t aiSharpnessRange[2];    // 48
    // 56-111: flags copied to the capability as they stand
    int32_t iMono;                  // 56
    int32_t iOnePushWb;             // 60
    int32_t iAutoWb;                // 64
    int32_t iAutoExposure;          // 68
    int32_t reserved1[4];           // 72
    int32_t iAeTargetInSensor;      // 88
    int32_t reserved2;              // 92
    int32_t iWdr;                   // 96
    int32_t reserved3[3];           // 100
    int32_t iTriggerOptionCount;    // 112
    uint32_t uTriggerOptionBits;    // 116
    int32_t iResolutionCount;       // 120
    // The resolution mask is split: this is the low word, and the high word is at 520.
    uint32_t uResolutionMaskLo;     // 124
    int32_t reserved4[2];           // 128
    int32_t iOption136;             // 136: set to 2 at open
    uint32_t uDecodingOptions;      // 140: bit 0 offers "Bayer_AVG"
    int32_t iOutputFormatCount;     // 144
    uint32_t uOutputFormatBits;     // 148
    int32_t iFrameSpeedCount;       // 152
    uint32_t uFrameSpeedBits;       // 156
    int32_t reserved5[2];           // 160
    int32_t iOutputPinCount;        // 168
    int32_t iTriggerInputCount;     // 172
    int32_t iThirdOptionCount;      // 176
    uint32_t uThirdOptionBits;      // 180
    int32_t iUserDataSize;          // 184
    int32_t iParamBuilderOption;    // 188
    int32_t reserved6[4];           // 192
    int32_t iDecodingCount;         // 208
    int32_t iIspAuxParamA;          // 212
    int32_t reserved7[2];           // 216
    // Bytes 224-463 use the same layout as the settings block at 568-807, so both are handled as
    // one tCameraSettings.
    tCameraSettings sDefaults;      // 224
    uint32_t uFormatCode;           // 464
    int32_t iValid;                 // 468: must be 1
    // Occupies 472-503; the checks on aiGammaContrastRange at 508 and reserved8 at 504 pin both
    // ends.
    SensorResolutionRange sResolutionRange;  // 472
    int32_t reserved8;              // 504
    int32_t aiGammaContrastRange[2];  // 508
    uint32_t uBoardId;              // 516
    uint32_t uResolutionMaskHi;     // 520
    // Fills 524-711 so that the record reaches 712 bytes.
    uint8_t reserved9[188];         // 524
};
// The record is stored byte for byte, so a new field must replace reserved bytes instead of
// growing the struct.
static_assert(sizeof(CameraProperty) == 712, "stored byte for byte");
static_assert(offsetof(CameraProperty, aiSaturationRange) == 24, "layout");
static_assert(offsetof(CameraProperty, iMono) == 56, "layout");
static_assert(offsetof(CameraProperty, iAeTargetInSensor) == 88, "layout");
static_assert(offsetof(CameraProperty, iWdr) == 96, "layout");
static_assert(offsetof(CameraProperty, iTriggerOptionCount) == 112, "layout");
static_assert(offsetof(CameraProperty, iOption136) == 136, "layout");
static_assert(offsetof(CameraProperty, iOutputPinCount) == 168, "layout");
static_assert(offsetof(CameraProperty, iDecodingCount) == 208, "layout");
static_assert(offsetof(CameraProperty, iIspAuxParamA) == 212, "layout");
static_assert(offsetof(CameraProperty, sDefaults) == 224, "layout");
// Nested offsets add up: 224 plus (584 - 568) = 240.
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, iAnalogGain) == 240, "layout");
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, iLightFrequency) == 284, "layout");
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, aiColorMatrix) == 336, "layout");
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, iResolutionIndex) == 376, "layout");
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, iSharpness) == 388, "layout");
static_assert(offsetof(CameraProperty, sDefaults) + offsetof(tCameraSettings, iGamma) == 404, "layout");
static_assert(offsetof(CameraProperty, uFormatCode) == 464, "layout");
static_assert(offsetof(CameraProperty, sResolutionRange) == 472, "layout");
static_assert(offsetof(CameraProperty, aiGammaContrastRange) == 508, "layout");
static_assert(offsetof(CameraProperty, uBoardId) == 516, "layout");
static_assert(offsetof(CameraProperty, uResolutionMaskHi) == 520, "layout");

// An option as an index and a description of up to 32 characters.
struct tSdkOptionDesc {
    int iIndex;
    char szDescription[32];
};

struct tSdkBayerType {
    int iIndex;
    char szDescription[32];
    uint32_t uMediaType;
};

struct tSdkOutputFormat {
    int iIndex;
    char szDescription[32];
    uint32_t uMediaType;
};
// 4 + 32 + 4 = 40 bytes, with no padding between the fields.
static_assert(sizeof(tSdkOutputFormat) == 40, "output format entries are 40 bytes");

struct tSdkRange {
    int iMin;
    int iMax;
};

// Capability of an open camera, built from the property configuration and
// the sensor driver. The lists own their entries.
struct tDevCapability {
    tSdkRange asReserved[3];         // each 0..511
    tSdkRange sSaturationRange;
    tSdkRange sGammaRange;
    tSdkRange sGammaContrastRange;
    tSdkRange sContrastRange;
    tSdkRange sSharpnessRange;
    // 56 bytes, the width of property bytes 56-111.
    uint8_t abFlags[56];             // property bytes 56-111
    std::vector<tSdkOptionDesc> vecTriggerOptions;
    std::vector<ResolutionDesc> vecResolutions;
    std::vector<tSdkBayerType> vecMediaTypes;
    std::vector<tSdkOutputFormat> vecOutputFormats;
    std::vector<tSdkOptionDesc> vecFrameSpeeds;
    int iOutputPinCount;
    int iTriggerInputCount;
    std::vector<tSdkOptionDesc> vecThirdOptions;
    int iUserDataSize;
    int iParamBuilderOption;
    std::vector<tSdkOptionDesc> vecDecodingOptions;
    // Added by the camera control after the build.
    SensorCfg sSensorCfg;

    // Construction goes through Clear, so a new capability starts in the same state as a cleared
    // one.
    tDevCapability() { Clear(); }
    void Clear();
};

// In-device image statistics: channel means in the order of the FPGA's sums.
struct FpgaStatistics {
    uint16_t auMean[4];  // first green, red, blue, second green
    uint16_t uLuma;
};

struct NetworkConfig;

// Progress of a firmware upgrade: percent done.
typedef void (*UpgradeProgressCallback)(int percent, void* user);
