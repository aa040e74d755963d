// The 1224-byte settings block of a camera control. Parameter-set files carry
// it byte for byte, so its layout is fixed: every offset is checked below and
// a build whose layout differed (another ABI) does not compile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceTypes.h"
#include "SensorTypes.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "parameter-set files are little-endian: this build stores the block as it is in memory"
#endif

// Checked against a file's first four bytes to tell the versioned forms from the tagged form, and
// stamped into every block that is saved or defaulted.
constexpr uint32_t kParamFileMagic = 0xAB673EF1;
// Only version 3 is written; version 2 files are still read and converted to it.
constexpr uint32_t kParamFileVersion = 3;
// Each entry is 16 bits, so one table takes 8192 bytes and all three take 24576, the fixed tail of
// every parameter-set file.
constexpr int kLutLength = 4096;  // entries of one look-up table
constexpr int kLutCount = 3;

// A measurement window's reference: the resolution and mirror flags in force
// when the window was set.
struct tWindowRef {
    ResolutionDesc sResolution;
    int32_t iMirrorH;
    int32_t iMirrorV;
};
// ResolutionDesc spans 92 bytes (block offsets 28 to 120); two 4-byte mirror flags bring the total
// to 100.
static_assert(sizeof(tWindowRef) == 100, "stored");

// One of the nine cross-hair lines kept in the block; four 4-byte fields give the 16 bytes
// asserted below.
struct tCrossLine {
    int32_t iX;
    int32_t iY;
    uint32_t uColour;  // 0x00BBGGRR
    int32_t iEnabled;
};
static_assert(sizeof(tCrossLine) == 16, "stored");

struct tTriggerInput {
    uint8_t bHold;  // kept but not sent to the device
    // Pads the flag to 4 bytes so the two ints sit at offsets 4 and 8 of the 12-byte entry.
    uint8_t pad[3];
    int32_t iSignalType;
    int32_t iInputParam;
};
static_assert(sizeof(tTriggerInput) == 12, "stored");

struct tOutputPin {
    uint8_t uMode;  // 0 trigger output, 1 level, 2 PWM
    uint8_t uLevel;
    // Keeps the six ints at 4 to 27 of the entry, giving 28 bytes.
    uint8_t pad[2];
    int32_t iType;
    int32_t iDelay;
    int32_t iPolarity;
    int32_t iDuration;
    int32_t iPwmWidth;
    int32_t iPwmPeriod;
};
static_assert(sizeof(tOutputPin) == 28, "stored");

// The parameter-file code moves this struct with raw byte copies at fixed offsets, so every member
// must keep the offset noted beside it; a new field must take its bytes from reserved so the total
// stays 1224.
struct tCameraParamBlock {
    uint32_t uMagic;                    // 0
    uint32_t uVersion;                  // 4
    uint32_t uDeviceId;                 // 8
    int32_t iAeStatMode;                // 12
    int32_t iWbStatMode;                // 16
    int32_t iIspAuxParamA;              // 20
    int32_t iIspAuxParamB;              // 24
    ResolutionDesc sCustomResolution;   // 28: output width 0 = none
    ResolutionDesc sSnapResolution;     // 120: output width 0 = none
    uint8_t bAeWinVisible;              // 212
    // Brings sAeWindowRef to a 4-aligned 216.
    uint8_t pad0[3];
    tWindowRef sAeWindowRef;            // 216
    // Fills 316 to 318 so the WB visibility flag lands at 319, just before its window at 320.
    uint8_t pad1[3];
    uint8_t bWbWinVisible;              // 319
    tWindowRef sWbWindowRef;            // 320
    // Nine 16-byte entries fill 420 to 564; pad2 then moves sSettings to 568.
    tCrossLine asCrossLines[9];         // 420
    uint8_t pad2[4];
    // 240 bytes; the settings offsets asserted below are block offsets, e.g. dExposureUs at 8
    // inside the settings gives 576.
    tCameraSettings sSettings;          // 568-807
    int32_t iFramesPerTrigger;          // 808
    int32_t iTriggerDelay;              // 812
    // Two 12-byte inputs end at 840, and four 28-byte pins end at 952.
    tTriggerInput asTriggerInputs[2];   // 816
    tOutputPin asOutputPins[4];         // 840
    uint32_t uSensorMediaType;          // 952
    int32_t iPacketSize;                // 956
    int32_t iBufferMode;                // 960
    int32_t iPacketDelay;               // 964
    uint32_t uSensorMask;               // 968
    int32_t iCoolerTarget;              // 972: 0.1 degC
    int32_t iCoolerOn;                  // 976
    // 980 + 244 = 1224; shrink this by exactly the size of any field added.
    uint8_t reserved[244];              // 980
};

static_assert(sizeof(tCameraParamBlock) == 1224, "stored whole in parameter-set files");
static_assert(offsetof(tCameraParamBlock, uDeviceId) == 8, "layout");
static_assert(offsetof(tCameraParamBlock, iAeStatMode) == 12, "layout");
static_assert(offsetof(tCameraParamBlock, iWbStatMode) == 16, "layout");
static_assert(offsetof(tCameraParamBlock, iIspAuxParamA) == 20, "layout");
static_assert(offsetof(tCameraParamBlock, iIspAuxParamB) == 24, "layout");
static_assert(offsetof(tCameraParamBlock, sCustomResolution) == 28, "layout");
static_assert(offsetof(tCameraParamBlock, sSnapResolution) == 120, "layout");
static_assert(offsetof(tCameraParamBlock, bAeWinVisible) == 212, "layout");
static_assert(offsetof(tCameraParamBlock, sAeWindowRef) == 216, "layout");
static_assert(offsetof(tCameraParamBlock, bWbWinVisible) == 319, "layout");
static_assert(offsetof(tCameraParamBlock, sWbWindowRef) == 320, "layout");
static_assert(offsetof(tCameraParamBlock, asCrossLines) == 420, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) == 568, "layout");
// tCameraSettings is defined outside this header, so its inner layout is pinned here as well: a
// change there that moves any of these fields fails the build.
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, dExposureUs) == 576, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iLightFrequency) == 628, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iWbMode) == 648, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iTriggerMode) == 716, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iResolutionIndex) == 720, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, uIspOutMediaType) == 724, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iFrameSpeed) == 728, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iLutSource) == 744, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iPresetLut) == 756, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iParamNameMode) == 780, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iParamTeam) == 784, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iMirrorH) == 788, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, iBlackLevel) == 800, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, bHotPixel) == 804, "layout");
static_assert(offsetof(tCameraParamBlock, sSettings) + offsetof(tCameraSettings, bSensorWdr) == 805, "layout");
static_assert(offsetof(tCameraParamBlock, iFramesPerTrigger) == 808, "layout");
static_assert(offsetof(tCameraParamBlock, iTriggerDelay) == 812, "layout");
static_assert(offsetof(tCameraParamBlock, asTriggerInputs) == 816, "layout");
static_assert(offsetof(tCameraParamBlock, asOutputPins) == 840, "layout");
static_assert(offsetof(tCameraParamBlock, uSensorMediaType) == 952, "layout");
static_assert(offsetof(tCameraParamBlock, iPacketSize) == 956, "layout");
static_assert(offsetof(tCameraParamBlock, iBufferMode) == 960, "layout");
static_assert(offsetof(tCameraParamBlock, iPacketDelay) == 964, "layout");
static_assert(offsetof(tCameraParamBlock, uSensorMask) == 968, "layout");
static_assert(offsetof(tCameraParamBlock, iCoolerTarget) == 972, "layout");
static_assert(offsetof(tCameraParamBlock, iCoolerOn) == 976, "layout");

// The host pipeline's three look-up tables, stored after the block.
struct tLutTables {
    // Indexed [table][entry] and copied to and from files as one 24576-byte run.
    uint16_t auLut[kLutCount][kLutLength];
};
static_assert(sizeof(tLutTables) == 3 * 8192, "stored");
