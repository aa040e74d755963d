// Capability record of a camera: value ranges and option lists from the
// stored property configuration, preset resolutions and media types from the
// sensor.
#include <algorithm>
#include <cstring>

#include "DebugLog.h"
#include "TextUtil.h"
#include "MediaType.h"
#include "QNDevice.h"

namespace {

// Option lists come from counts stored in the camera; a damaged count must
// not make us allocate or write without bound.
constexpr int kMaxOptionCount = 64;

// Maps any count read from the camera into 0..kMaxOptionCount. A negative count gives 0, which
// makes an empty list, and a count of 100 gives 64.
int ClampCount(int count)
{
    return std::clamp(count, 0, kMaxOptionCount);
}

// A descriptor list of `count` entries; each set bit (in bit order, below
// `bits`) gives the next entry its position as index.
void FillOptionList(std::vector<tSdkOptionDesc>* list, int count, uint32_t mask, int bits)
{
    // assign value-initialises every entry, so an entry that no set bit reaches keeps iIndex 0 and
    // an empty description. Example: count 3, mask 0b101, bits 3. Bit 0 gives entry 0 index 0, bit
    // 2 gives entry 1 index 1, and entry 2 stays zeroed.
    list->assign(ClampCount(count), tSdkOptionDesc{});
    size_t next = 0;
    // The loop stops at whichever comes first, the last bit or a full list, so set bits beyond the
    // clamped count are dropped. bits must stay below 32 for the shift; the callers pass 3 and 4.
    for (int bit = 0; bit < bits && next < list->size(); ++bit) {
        if (mask & (1u << bit)) {
            (*list)[next].iIndex = static_cast<int>(next);
            ++next;
        }
    }
}

// id is both this preset's position in kPresets and its bit number in the 64-bit resolution mask,
// since BuildResolutionList tests bit id and then reads kPresets[id].
struct ResolutionPreset {
    int id;
    const char* name;
    int width;
    int height;
};

// Presets by id.
constexpr ResolutionPreset kPresets[] = {
    {0, "512X384", 512, 384},     {1, "640X480", 640, 480},     {2, "800X600", 800, 600},
    {3, "1024X768", 1024, 768},   {4, "1280X720", 1280, 720},   {5, "1280X960", 1280, 960},
    {6, "1920X1280", 1920, 1280}, {7, "2048X1536", 2048, 1536}, {8, "320X240", 320, 240},
    {9, "1280X1024", 1280, 1024}, {10, "1600X1200", 1600, 1200}, {11, "2592X1944", 2592, 1944},
    {12, "752X480", 752, 480},    {13, "768X576", 768, 576},    {14, "3664X2748", 3664, 2748},
    {15, "1920X1080", 1920, 1080}, {16, "2304X1296", 2304, 1296}, {17, "2304X1728", 2304, 1728},
    {18, "4608X3456", 4608, 3456}, {19, "640x360", 640, 360},    {20, "3072X2048", 3072, 2048},
    {21, "1920X1200", 1920, 1200}, {22, "5472X3648", 5472, 3648}, {23, "2448X2048", 2448, 2048},
    {24, "4000X3000", 4000, 3000}, {25, "3008X3008", 3008, 3008}, {26, "4096X2160", 4096, 2160},
    {27, "2736X1824", 2736, 1824}, {28, "4144X2822", 4144, 2822}, {29, "720X540", 720, 540},
    {30, "1440X1080", 1440, 1080}, {31, "1280X800", 1280, 800},  {32, "1296x972", 1296, 972},
    {33, "960x600", 960, 600},    {34, "2712X1538", 2712, 1538}, {35, "3856X2180", 3856, 2180},
};
// Derived from the table itself, so the assert below catches a preset added or removed without
// updating the id range and kPresetOrder.
constexpr int kPresetCount = static_cast<int>(sizeof(kPresets) / sizeof(kPresets[0]));
static_assert(kPresetCount == 36, "preset ids 0-35");

// The order in which presets are listed.
constexpr int kPresetOrder[] = {8,  0,  19, 1,  12, 29, 13, 2,  33, 3,  32, 4,  31, 5,  9,  30, 10, 15,
                                21, 6,  16, 7,  17, 34, 27, 23, 11, 20, 25, 35, 26, 14, 28, 24, 18, 22};
// vecResolutions follows this order, not id order. Example: with mask bits 0 and 8 set, 320X240
// (id 8) becomes entry 0 and 512X384 (id 0) becomes entry 1, because 8 comes before 0 here.
static_assert(sizeof(kPresetOrder) / sizeof(kPresetOrder[0]) == 36, "every preset listed once");

// Compares the sensor type's integer value with raw type numbers, so each case below lists sensor
// types by number.
bool TypeIn(SensorTypeE type, std::initializer_list<int> types)
{
    return std::find(types.begin(), types.end(), static_cast<int>(type)) != types.end();
}

// Sensor-specific windows, decimations and names of the presets.
void FillPreset(ResolutionDesc* r, const ResolutionPreset& p, SensorTypeE type, const SensorResolutionRange& range)
{
    // Zeroing first means any field a case leaves alone comes out 0: uDecimation, uBinMode, and
    // iRoiX/iRoiY when the window is not centred.
    std::memset(r, 0, sizeof(*r));
    r->iIndex = p.id;
    CopyText(r->szDescription, sizeof(r->szDescription), p.name);
    r->iOutWidth = p.width;
    r->iOutHeight = p.height;
    // By default the sensor window equals the output size and is centred. The cases widen the
    // window where a sensor decimates, skips or bins a larger area down to the output.
    int winW = p.width;
    int winH = p.height;
    bool centred = true;
    const uint32_t decMask = range.uDecimationMask;
    // decBit0 is 1 or 0 and decBit1 is 2 or 0, each keeping its own bit's value. With decMask
    // 0b111 that gives 1 and 2, and the (decMask & 4u) test below gives 3.
    const uint32_t decBit0 = decMask & 1u;
    const uint32_t decBit1 = (decMask & 2u) ? 2u : 0u;
    // Stays null unless a case replaces the preset name.
    const char* name = nullptr;

    switch (p.id) {
    case 0:
        if (TypeIn(type, {1, 3, 4, 15})) {
            // For these sensors 512X384 is read from a 2048x1536 window, four times each side.
            // uDecimation is 3 only when bit 2 of the mask is set; otherwise it stays 0 with the
            // same window.
            winW = 2048, winH = 1536, r->uDecimation = (decMask & 4u) ? 3u : 0u;
        } else if (TypeIn(type, {7, 12})) {
            winW = 1024, winH = 768, r->uDecimation = decBit0;
        }
        break;
    case 1:
        if (TypeIn(type, {1, 3, 4, 7, 8, 9, 12, 15})) {
            winW = 1280, winH = 960, r->uDecimation = decBit0;
        }
        break;
    case 2:
        if (TypeIn(type, {1, 3, 4, 8, 9, 15})) {
            winW = 1600, winH = 1200, r->uDecimation = decBit0;
        }
        break;
    case 3:
        if (TypeIn(type, {1, 3, 4, 8, 9, 15})) {
            winW = 2048, winH = 1536, r->uDecimation = decBit0;
        }
        break;
    case 4:
        if (TypeIn(type, {8, 9})) {
            winW = 2560, winH = 1440, r->uDecimation = decBit0;
        } else if (TypeIn(type, {14, 37})) {
            // For sensor types 14 and 37, 1280X720 keeps a window equal to the output at offset
            // 0,0, which comes from the memset.
            centred = false;
        }
        break;
    case 5:
        if (TypeIn(type, {8, 9})) {
            winW = 2560, winH = 1920, r->uDecimation = decBit0;
        }
        break;
    case 8:
        if (TypeIn(type, {1, 3, 4, 15})) {
            winW = 1280, winH = 960, r->uDecimation = (decMask & 4u) ? 3u : 0u;
        } else if (TypeIn(type, {5, 6, 7, 12})) {
            winW = 640, winH = 480, r->uDecimation = decBit0;
        } else if (TypeIn(type, {13, 14, 36, 37})) {
            name = "320X240 crop";
        }
        break;
    case 13:
        if (TypeIn(type, {1, 8, 9})) {
            winW = 1536, winH = 1152, r->uDecimation = decBit0;
        } else if (TypeIn(type, {3, 4, 15})) {
            winW = 2304, winH = 1728, r->uDecimation = decBit1;
        }
        break;
    case 16:
        if (type == 16) {
            name = "2304X1296 binning crop";
        }
        break;
    case 17:
        if (type == 16) {
            name = "2304X1728 binning";
        }
        break;
    case 19:
        // Set for every sensor type, not only for 14 and 37; other types keep a 640x360 window
        // with this decimation.
        r->uDecimation = decBit1;
        if (TypeIn(type, {14, 37})) {
            winW = 1920, winH = 1080, name = "640x360 skip";
        }
        break;
    case 27:
        if (TypeIn(type, {22, 23})) {
            name = "2736X1824(2 binning)";
        }
        break;
    case 32:
        if (TypeIn(type, {40, 41})) {
            // Decimation is forced to 1 whatever the mask says.
            winW = 2592, winH = 1944, r->uDecimation = 1, name = "1296x972 skip";
        }
        break;
    case 33:
        if (TypeIn(type, {19, 20})) {
            // This preset sets uBinMode instead of a decimation.
            winW = 1920, winH = 1200, r->uBinMode = 1, name = "960x600 binning";
        }
        break;
    default:
        break;
    }
    // Overwrites the preset name copied at the top of the function.
    if (name != nullptr) {
        CopyText(r->szDescription, sizeof(r->szDescription), name);
    }
    r->iRoiWidth = winW;
    r->iRoiHeight = winH;
    // Centring puts the window halfway into the sensor's maximum area. Example: a 2592x1944
    // maximum with a 1280x960 window gives iRoiX (2592-1280)/2 = 656 and iRoiY (1944-960)/2 = 492.
    if (centred) {
        r->iRoiX = (range.iWidthMax - winW) / 2;
        r->iRoiY = (range.iHeightMax - winH) / 2;
    }
}

// The two tables are parallel: index i is bit i of uOutputFormatBits, with its name here and its
// media-type code below.
const char* const kOutputFormatNames[] = {"CAMERA_MEDIA_TYPE_MONO", "CAMERA_MEDIA_TYPE_RGB8", "CAMERA_MEDIA_TYPE_BGR8",
                                          "CAMERA_MEDIA_TYPE_RGBA8", "CAMERA_MEDIA_TYPE_BGRA8"};
constexpr uint32_t kOutputFormatCodes[] = {CAMERA_MEDIA_TYPE_MONO, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGR8,
                                           CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8};

}  // namespace

// Returns the record to empty. The reserved ranges become {0,0} here, while BuildCameraCapability
// sets them to {0,511}.
void tDevCapability::Clear()
{
    for (tSdkRange& r : asReserved) {
        r = {0, 0};
    }
    sSaturationRange = sGammaRange = sGammaContrastRange = sContrastRange = sSharpnessRange = {0, 0};
    std::memset(abFlags, 0, sizeof(abFlags));
    vecTriggerOptions.clear();
    vecResolutions.clear();
    vecMediaTypes.clear();
    vecOutputFormats.clear();
    vecFrameSpeeds.clear();
    iOutputPinCount = 0;
    iTriggerInputCount = 0;
    vecThirdOptions.clear();
    iUserDataSize = 0;
    iParamBuilderOption = 0;
    vecDecodingOptions.clear();
    // BuildCameraCapability does not write sSensorCfg, so after Clear it stays zero until
    // something else fills it.
    std::memset(&sSensorCfg, 0, sizeof(sSensorCfg));
}

// Makes one entry per media type in input order, with iIndex equal to the position. A type with no
// known name gets the fallback text. Empty input gives an empty vector and *count 0. It always
// returns CAMERA_STATUS_OK.
int MakeMediaTypeArray(int* count, std::vector<tSdkBayerType>* out, const std::vector<uint32_t>& mediaTypes)
{
    out->assign(mediaTypes.size(), tSdkBayerType{});
    for (size_t i = 0; i < mediaTypes.size(); ++i) {
        tSdkBayerType& entry = (*out)[i];
        entry.iIndex = static_cast<int>(i);
        entry.uMediaType = mediaTypes[i];
        const char* name = GetMediaTypeName(mediaTypes[i]);
        CopyText(entry.szDescription, sizeof(entry.szDescription), name != nullptr ? name : "Unknow media type");
    }
    *count = static_cast<int>(out->size());
    return CAMERA_STATUS_OK;
}

// Fills only the entries the caller already allocated in vecResolutions. Presets set in the mask
// beyond that count are dropped, and entries with no set bit left keep their defaults. It always
// returns CAMERA_STATUS_OK.
int BuildResolutionList(tDevCapability* cap, const CameraProperty* prop, SensorTypeE sensorType)
{
    // Lo carries ids 0-31 and Hi carries ids 32-35, so id 33 (960x600) is bit 1 of
    // uResolutionMaskHi.
    const uint64_t mask = static_cast<uint64_t>(prop->uResolutionMaskLo) |
                          (static_cast<uint64_t>(prop->uResolutionMaskHi) << 32);
    size_t next = 0;
    for (int id : kPresetOrder) {
        if (next >= cap->vecResolutions.size()) {
            break;
        }
        if (mask & (uint64_t{1} << id)) {
            FillPreset(&cap->vecResolutions[next], kPresets[id], sensorType, prop->sResolutionRange);
            ++next;
        }
    }
    return CAMERA_STATUS_OK;
}

// Fails only on a null cap or prop (BAD_ARGUMENT) or when iValid is anything but 1
// (DEV_PARAM_INVALID). Otherwise every part is rebuilt and it returns OK. The two helper results
// are not checked because both always return OK.
int BuildCameraCapability(tDevCapability* cap, const CameraProperty* prop, SensorTypeE sensorType,
                          const SensorCapability& sensorCap)
{
    if (cap == nullptr || prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (prop->iValid != 1) {
        return CAMERA_STATUS_DEV_PARAM_INVALID;
    }
    for (tSdkRange& r : cap->asReserved) {
        r = {0, 511};
    }
    cap->sSaturationRange = {prop->aiSaturationRange[0], prop->aiSaturationRange[1]};
    cap->sGammaRange = {prop->aiGammaRange[0], prop->aiGammaRange[1]};
    cap->sGammaContrastRange = {prop->aiGammaContrastRange[0], prop->aiGammaContrastRange[1]};
    cap->sContrastRange = {prop->aiContrastRange[0], prop->aiContrastRange[1]};
    cap->sSharpnessRange = {prop->aiSharpnessRange[0], prop->aiSharpnessRange[1]};
    // Copies sizeof(abFlags) bytes starting at iMono, so the flags take the values of iMono and of
    // the fields laid out after it in CameraProperty, in memory order.
    std::memcpy(cap->abFlags, &prop->iMono, sizeof(cap->abFlags));

    // The trigger and frame-speed lists read the low 3 bits of their masks, and the third list
    // reads 4.
    FillOptionList(&cap->vecTriggerOptions, prop->iTriggerOptionCount, prop->uTriggerOptionBits, 3);
    FillOptionList(&cap->vecFrameSpeeds, prop->iFrameSpeedCount, prop->uFrameSpeedBits, 3);
    FillOptionList(&cap->vecThirdOptions, prop->iThirdOptionCount, prop->uThirdOptionBits, 4);

    // The size must be set before BuildResolutionList, which only fills entries that already
    // exist.
    cap->vecResolutions.assign(ClampCount(prop->iResolutionCount), ResolutionDesc{});
    BuildResolutionList(cap, prop, sensorType);

    int mediaCount = 0;
    MakeMediaTypeArray(&mediaCount, &cap->vecMediaTypes, sensorCap.vecMediaTypes);

    cap->vecDecodingOptions.assign(ClampCount(prop->iDecodingCount), tSdkOptionDesc{});
    // Only bit 0 of uDecodingOptions is read. It names entry 0 "Bayer_AVG", and every other
    // decoding entry stays zeroed.
    if ((prop->uDecodingOptions & 1u) && !cap->vecDecodingOptions.empty()) {
        cap->vecDecodingOptions[0].iIndex = 0;
        CopyText(cap->vecDecodingOptions[0].szDescription, sizeof(cap->vecDecodingOptions[0].szDescription),
                 "Bayer_AVG");
    }

    cap->vecOutputFormats.assign(ClampCount(prop->iOutputFormatCount), tSdkOutputFormat{});
    size_t next = 0;
    // Bits 0-4 select the five formats in table order. Example: bits 0b10010 with a count of 2
    // give entry 0 RGB8 and entry 1 BGRA8. A count of 1 would keep only RGB8.
    for (int bit = 0; bit < 5 && next < cap->vecOutputFormats.size(); ++bit) {
        if (prop->uOutputFormatBits & (1u << bit)) {
            tSdkOutputFormat& f = cap->vecOutputFormats[next];
            f.iIndex = static_cast<int>(next);
            CopyText(f.szDescription, sizeof(f.szDescription), kOutputFormatNames[bit]);
            f.uMediaType = kOutputFormatCodes[bit];
            ++next;
        }
    }

    // These counts are copied as stored, without the clamp used for the lists.
    cap->iOutputPinCount = prop->iOutputPinCount;
    cap->iTriggerInputCount = prop->iTriggerInputCount;
    cap->iUserDataSize = prop->iUserDataSize;
    cap->iParamBuilderOption = prop->iParamBuilderOption;
    return CAMERA_STATUS_OK;
}
