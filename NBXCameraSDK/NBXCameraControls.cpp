// Exported controls and formats: the per-model control lists and their
// capabilities, control values, output image types, region of interest,
// camera properties, capture modes and triggers, output pins, guiding.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraModels.h"
#include "CameraObject.h"
#include "CameraStatus.h"
#include "MediaType.h"
#include "NBXCameraControls.h"
#include "NBXCameraSDK.h"
#include "SettingAccess.h"
#include "TextUtil.h"

namespace {

// Values from the caller are brought into int range before anything
// narrows them; the camera then clamps them to the control's own range.
int ToInt(long value)
{
    // Example: where long is 64 bits, 5000000000 becomes INT_MAX before the cast instead of a
    // wrapped value.
    return static_cast<int>(ClampTo<long long>(value, INT_MIN, INT_MAX));
}

long ToLong(long long value)
{
    // Saturates a long long into long, which matters where long is 32 bits, e.g. a delay of
    // 3000000 ms times 1000.
    return static_cast<long>(ClampTo<long long>(value, LONG_MIN, LONG_MAX));
}

// A double rounded or truncated into long; false for NaN.
bool DoubleToLong(double value, bool round, long* out)
{
    // A NaN writes nothing to *out, so callers keep their previous value and turn the false into
    // an error status.
    if (std::isnan(value)) {
        return false;
    }
    const double v = round ? std::round(value) : std::trunc(value);
    // LONG_MAX rounds up to 2^63 as a double, so >= catches the one value whose cast would
    // overflow. For example, 1e19 gives LONG_MAX and -1e19 gives LONG_MIN.
    if (v >= static_cast<double>(LONG_MAX)) {
        *out = LONG_MAX;
    } else if (v <= static_cast<double>(LONG_MIN)) {
        *out = LONG_MIN;
    } else {
        *out = static_cast<long>(v);
    }
    return true;
}

// A control value from a getter of one value; stored whatever the getter answers.
template <typename T>
int ReadValue(int (*get)(CameraHandle, T*), CameraHandle control, long* value)
{
    // Starts at 0, so a getter that fails without writing yields 0. The value is copied out even
    // on failure, and callers only publish it when ret is OK.
    T v = 0;
    const int ret = get(control, &v);
    *value = v;
    return ret;
}

// Tenths of a degree from a getter of degrees, rounded or truncated.
int ReadTenths(int (*get)(CameraHandle, float*), CameraHandle control, bool round, long* value)
{
    float celsius = 0.0f;
    const int ret = get(control, &celsius);
    // Example: 5.74 degrees is 57.4 tenths, rounded to 57; -12.37 is -123.7, truncated to -123. A
    // NaN reading turns an OK status into an error.
    if (ret == CAMERA_STATUS_OK && !DoubleToLong(static_cast<double>(celsius) * 10.0, round, value)) {
        return CAMERA_STATUS_ERROR;
    }
    return ret;
}

int Status(int ret)
{
    // Every camera status other than OK becomes one exported failure code.
    return ret == CAMERA_STATUS_OK ? NBX_OK : NBX_ERROR_FAILED;
}

struct ControlText {
    const char* name;
    const char* description;
};

constexpr ControlText kControlTexts[] = {
    {"Gain", "Gain"},
    {"Exposure", "Exposure"},
    {"Gamma", "Gamma"},
    {"Gamma Contrast", "Gamma Contrast"},
    {"WB_R", "WB Red"},
    {"WB_G", "WB Green"},
    {"WB_B", "WB Blue"},
    {"Flip", "Flip"},
    {"Frame speed", "Frame speed"},
    {"Contrast", "Contrast"},
    {"Sharpness", "Sharpness"},
    {"Saturation", "Saturation"},
    {"Auto exposure target", "Auto exposure target"},
    {"Offset", "Offset"},
    {"Cooler", "Cooler"},
    {"Target temperature", "Target temperature"},
    {"Temperature", "Temperature"},
    {"Cooler power", "Cooler power"},
};
// Eighteen entries. A control type is used directly as an index into this table, so its order must
// follow the NBX control type values.
constexpr int kControlTypes = static_cast<int>(sizeof(kControlTexts) / sizeof(kControlTexts[0]));

// The exposure range in whole microseconds: the sensor's exposure lines
// times the line time, truncated. False when no line time is known.
bool ExposureRange(CameraHandle control, const SensorCfg& cfg, long* min, long* max)
{
    // Stays 0 if the getter writes nothing. Both bounds then become 0 and the function answers
    // false, though min and max are still written.
    double lineUs = 0.0;
    CameraGetLineTime(control, &lineUs);
    DoubleToLong(cfg.uExposureLinesMin * lineUs, false, min);
    // Example: 100000 lines at 14.85 microseconds each gives 1485000; a product such as 1484999.7
    // is cut to 1484999.
    DoubleToLong(cfg.uExposureLinesMax * lineUs, false, max);
    return lineUs > 0.0;
}

// Ranges, default and flags of one control; false for an unknown type.
bool FillControlCaps(CameraHandle control, const tDevCapability& cap, const std::string& model, int type,
                     NBX_CONTROL_CAPS* caps)
{
    // Checked before the switch, so kControlTexts[type] below never reads past the table.
    if (type < 0 || type >= kControlTypes) {
        return false;
    }
    const SensorCfg& cfg = cap.sSensorCfg;
    long min = 0;
    long max = 0;
    long def = 0;
    int autoCapable = 0;
    int writable = 1;
    auto range = [&](const tSdkRange& r, long value) {
        min = r.iMin;
        max = r.iMax;
        def = value;
    };
    switch (type) {
    case NBX_GAIN:
        // The camera keeps gain in hundredths; caps and values use whole units, so 100..1600
        // becomes 1..16.
        min = cfg.iGainMin / 100;
        max = cfg.iGainMax / 100;
        def = 10;
        break;
    case NBX_EXPOSURE: {
        // With no line time the range is 0..0, and the exposure default is then clamped to 0
        // below.
        ExposureRange(control, cfg, &min, &max);
        def = 30000;
        autoCapable = 1;
        break;
    }
    case NBX_GAMMA:
        range(cap.sGammaRange, 100);
        break;
    case NBX_GAMMA_CONTRAST:
        range(cap.sGammaContrastRange, 100);
        break;
    case NBX_WB_R:
    case NBX_WB_G:
    case NBX_WB_B:
        // The three white-balance ranges sit in consecutive asReserved slots, counted from the red
        // type.
        range(cap.asReserved[type - NBX_WB_R], 128);
        autoCapable = 1;
        break;
    case NBX_FLIP:
        max = 3;
        break;
    case NBX_FRAME_SPEED:
        max = 2;
        def = 1;
        break;
    case NBX_CONTRAST:
        range(cap.sContrastRange, 50);
        break;
    case NBX_SHARPNESS:
        range(cap.sSharpnessRange, 0);
        break;
    case NBX_SATURATION:
        range(cap.sSaturationRange, 128);
        break;
    case NBX_AUTO_EXPOSURE_TARGET:
        min = static_cast<long>(cfg.uAeTargetMin);
        max = static_cast<long>(cfg.uAeTargetMax);
        def = 100;
        break;
    case NBX_OFFSET:
        // The same per-model limit that NBXSetControlValue clamps offsets to.
        max = ModelOffsetMax(model);
        break;
    case NBX_COOLER:
        max = 1;
        break;
    case NBX_TARGET_TEMPERATURE:
        min = -400;
        max = 300;
        def = 150;
        writable = 0;
        break;
    case NBX_TEMPERATURE:
        min = -400;
        max = 500;
        def = 150;
        writable = 0;
        break;
    case NBX_COOLER_POWER:
        max = 100;
        writable = 0;
        break;
    default:
        return false;
    }
    // The ranges come from camera storage and the sensor: a fixed default
    // outside them is moved inside, never trusted.
    if (def < min || def > max) {
        // Example: a sensor gain of 100..800 gives caps of 1..8, so the gain default 10 is logged
        // and reported as 8.
        const long clamped = ClampTo(def, min, max);
        ExportLog("control %d default %ld outside %ld..%ld, set to %ld\\r\\n", type, def, min, max, clamped);
        def = clamped;
    }
    // The text with its NUL; the rest of the field is left alone.
    CopyText(caps->Name, kControlTexts[type].name);
    CopyText(caps->Description, kControlTexts[type].description);
    caps->MaxValue = max;
    caps->MinValue = min;
    caps->DefaultValue = def;
    caps->AutoCapable = autoCapable;
    caps->Writable = writable;
    // Control carries the type, not the list index the caller passed.
    caps->Control = type;
    return true;
}

// Output image types: the sensor media types each accepts and the
// pipeline's output media type.
struct ImageTypeRow {
    int type;
    uint32_t acceptedFirst;
    uint32_t acceptedLast;  // a range of codes, or...
    uint32_t extra[2];      // ...single codes besides it (0: none)
    uint32_t output;
};

// Mono 8 also accepts the 8-bit BAYGR8 code, and the colour types accept MONO8, so each of these
// types can be served by either kind of sensor list.
constexpr ImageTypeRow kImageTypes[] = {
    {NBX_IMAGE_BAYER8, CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYBG8, {0, 0}, CAMERA_MEDIA_TYPE_BAYGR8},
    {NBX_IMAGE_BAYER10, CAMERA_MEDIA_TYPE_BAYGR10, CAMERA_MEDIA_TYPE_BAYBG10, {0, 0}, CAMERA_MEDIA_TYPE_BAYGR10},
    {NBX_IMAGE_BAYER12, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYBG12, {0, 0}, CAMERA_MEDIA_TYPE_BAYGR12},
    {NBX_IMAGE_BAYER16, CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYBG16, {0, 0}, CAMERA_MEDIA_TYPE_BAYGR16},
    {NBX_IMAGE_MONO8, CAMERA_MEDIA_TYPE_MONO, CAMERA_MEDIA_TYPE_MONO, {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BAYGR8},
     CAMERA_MEDIA_TYPE_MONO8},
    {NBX_IMAGE_MONO10, CAMERA_MEDIA_TYPE_MONO10, CAMERA_MEDIA_TYPE_MONO10, {CAMERA_MEDIA_TYPE_BAYGR10, 0},
     CAMERA_MEDIA_TYPE_MONO10},
    {NBX_IMAGE_MONO12, CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO12, {CAMERA_MEDIA_TYPE_BAYGR12, 0},
     CAMERA_MEDIA_TYPE_MONO12},
    {NBX_IMAGE_MONO14, CAMERA_MEDIA_TYPE_MONO14, CAMERA_MEDIA_TYPE_MONO14, {0, 0}, CAMERA_MEDIA_TYPE_MONO14},
    {NBX_IMAGE_MONO16, CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO16, {CAMERA_MEDIA_TYPE_BAYGR16, 0},
     CAMERA_MEDIA_TYPE_MONO16},
    {NBX_IMAGE_COLOR24, CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYBG8, {CAMERA_MEDIA_TYPE_MONO8, 0},
     CAMERA_MEDIA_TYPE_BGR8},
    {NBX_IMAGE_COLOR32, CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYBG8, {CAMERA_MEDIA_TYPE_MONO8, 0},
     CAMERA_MEDIA_TYPE_BGRA8},
};

const ImageTypeRow* FindImageType(int type)
{
    for (const ImageTypeRow& row : kImageTypes) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

bool Accepts(const ImageTypeRow& row, uint32_t mediaType)
{
    // The mediaType != 0 test keeps the zero placeholders in extra from matching a media code 0.
    return (mediaType >= row.acceptedFirst && mediaType <= row.acceptedLast) ||
           (mediaType != 0 && (mediaType == row.extra[0] || mediaType == row.extra[1]));
}

// The image type of an output media type; -1 for a code without one.
int ImageTypeOfOutput(uint32_t mediaType)
{
    // Each Bayer range of one depth maps to one type, whatever its order. Packed codes are not in
    // these ranges and give -1.
    if (mediaType >= CAMERA_MEDIA_TYPE_BAYGR8 && mediaType <= CAMERA_MEDIA_TYPE_BAYBG8) {
        return NBX_IMAGE_BAYER8;
    }
    if (mediaType >= CAMERA_MEDIA_TYPE_BAYGR10 && mediaType <= CAMERA_MEDIA_TYPE_BAYBG10) {
        return NBX_IMAGE_BAYER10;
    }
    if (mediaType >= CAMERA_MEDIA_TYPE_BAYGR12 && mediaType <= CAMERA_MEDIA_TYPE_BAYBG12) {
        return NBX_IMAGE_BAYER12;
    }
    if (mediaType >= CAMERA_MEDIA_TYPE_BAYGR16 && mediaType <= CAMERA_MEDIA_TYPE_BAYBG16) {
        return NBX_IMAGE_BAYER16;
    }
    switch (mediaType) {
    // Both mono codes give the 8-bit mono type.
    case CAMERA_MEDIA_TYPE_MONO:
    case CAMERA_MEDIA_TYPE_MONO8:
        return NBX_IMAGE_MONO8;
    case CAMERA_MEDIA_TYPE_MONO10:
        return NBX_IMAGE_MONO10;
    case CAMERA_MEDIA_TYPE_MONO12:
        return NBX_IMAGE_MONO12;
    case CAMERA_MEDIA_TYPE_MONO14:
        return NBX_IMAGE_MONO14;
    case CAMERA_MEDIA_TYPE_MONO16:
        return NBX_IMAGE_MONO16;
    case CAMERA_MEDIA_TYPE_BGR8:
        return NBX_IMAGE_COLOR24;
    case CAMERA_MEDIA_TYPE_BGRA8:
        return NBX_IMAGE_COLOR32;
    default:
        // -1 makes NBXGetOutputImageType answer NBX_ERROR_IMAGE_TYPE, and it never matches a
        // listed type in TakeListedOutputType.
        return -1;
    }
}

bool IsBayer(uint32_t m)
{
    // Unlike ImageTypeOfOutput, packed Bayer codes count here, so a camera whose first media type
    // is packed is still colour.
    return (m >= CAMERA_MEDIA_TYPE_BAYGR8 && m <= CAMERA_MEDIA_TYPE_BAYBG8) ||
           (m >= CAMERA_MEDIA_TYPE_BAYGR10_PACKED && m <= CAMERA_MEDIA_TYPE_BAYBG12_PACKED) ||
           (m >= CAMERA_MEDIA_TYPE_BAYGR10 && m <= CAMERA_MEDIA_TYPE_BAYBG12) ||
           (m >= CAMERA_MEDIA_TYPE_BAYGR16 && m <= CAMERA_MEDIA_TYPE_BAYBG16);
}

int BayerOrderOf(uint32_t m)
{
    switch (m) {
    case CAMERA_MEDIA_TYPE_BAYRG8:
    case CAMERA_MEDIA_TYPE_BAYRG10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYRG12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYRG10:
    case CAMERA_MEDIA_TYPE_BAYRG12:
    case CAMERA_MEDIA_TYPE_BAYRG16:
        return NBX_BAYER_RGGB;
    case CAMERA_MEDIA_TYPE_BAYBG8:
    case CAMERA_MEDIA_TYPE_BAYBG10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYBG12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYBG10:
    case CAMERA_MEDIA_TYPE_BAYBG12:
    case CAMERA_MEDIA_TYPE_BAYBG16:
        return NBX_BAYER_BGGR;
    case CAMERA_MEDIA_TYPE_BAYGB8:
    case CAMERA_MEDIA_TYPE_BAYGB10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGB12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGB10:
    case CAMERA_MEDIA_TYPE_BAYGB12:
    case CAMERA_MEDIA_TYPE_BAYGB16:
        return NBX_BAYER_GBRG;
    default:
        // Mono codes fall through here along with the GR orders, so a mono camera reports GRBG.
        return NBX_BAYER_GRBG;
    }
}

int BitDepthOf(uint32_t m)
{
    if (m == CAMERA_MEDIA_TYPE_MONO10_PACKED || m == CAMERA_MEDIA_TYPE_MONO10 ||
        (m >= CAMERA_MEDIA_TYPE_BAYGR10_PACKED && m <= CAMERA_MEDIA_TYPE_BAYBG10_PACKED) ||
        (m >= CAMERA_MEDIA_TYPE_BAYGR10 && m <= CAMERA_MEDIA_TYPE_BAYBG10)) {
        return 10;
    }
    if (m == CAMERA_MEDIA_TYPE_MONO12_PACKED || m == CAMERA_MEDIA_TYPE_MONO12 ||
        (m >= CAMERA_MEDIA_TYPE_BAYGR12_PACKED && m <= CAMERA_MEDIA_TYPE_BAYBG12_PACKED) ||
        (m >= CAMERA_MEDIA_TYPE_BAYGR12 && m <= CAMERA_MEDIA_TYPE_BAYBG12)) {
        return 12;
    }
    if (m == CAMERA_MEDIA_TYPE_MONO14) {
        return 14;
    }
    if (m == CAMERA_MEDIA_TYPE_MONO16 || (m >= CAMERA_MEDIA_TYPE_BAYGR16 && m <= CAMERA_MEDIA_TYPE_BAYBG16)) {
        return 16;
    }
    // Any code not named above counts as 8 bits.
    return 8;
}

// Room for seven image types and the closing -1.
constexpr int kImageTypeRoom = 7;

// The image types a camera lists, in order, from its sensor media types;
// the first (default) media type tells colour from mono.
struct ListedImageTypes {
    // These defaults are what a camera with no media types reports: colour, GRBG, 8 bits and an
    // empty list.
    bool colour = true;
    int bayerOrder = NBX_BAYER_GRBG;
    int maxDepth = 8;
    int count = 0;
    int types[kImageTypeRoom] = {};

    void Append(int type)
    {
        // Types past seven are dropped, which keeps a slot free for the -1 that
        // NBXGetCameraProperty writes after them.
        if (count < kImageTypeRoom) {
            types[count++] = type;
        }
    }
    bool Lists(int type) const { return std::find(types, types + count, type) != types + count; }
};

ListedImageTypes ListImageTypes(const tDevCapability& cap)
{
    ListedImageTypes listed;
    if (cap.vecMediaTypes.empty()) {
        return listed;
    }
    const uint32_t first = cap.vecMediaTypes.front().uMediaType;
    // Only the first media type decides colour or mono for the whole list.
    const bool colour = IsBayer(first);
    listed.colour = colour;
    listed.bayerOrder = BayerOrderOf(first);
    for (const tSdkBayerType& entry : cap.vecMediaTypes) {
        // Depths other than 8, 10 and 12 add the 16-bit type only once a 16-bit code has been
        // seen, this one included. Example: for the mono list MONO14, MONO16, MONO14 adds nothing,
        // then MONO16 raises maxDepth to 16 and adds MONO16.
        const int depth = BitDepthOf(entry.uMediaType);
        listed.maxDepth = std::max(listed.maxDepth, depth);
        if (depth == 8) {
            listed.Append(colour ? NBX_IMAGE_BAYER8 : NBX_IMAGE_MONO8);
        } else if (depth == 10) {
            listed.Append(colour ? NBX_IMAGE_BAYER10 : NBX_IMAGE_MONO10);
        } else if (depth == 12) {
            listed.Append(colour ? NBX_IMAGE_BAYER12 : NBX_IMAGE_MONO12);
        } else if (listed.maxDepth == 16) {
            listed.Append(colour ? NBX_IMAGE_BAYER16 : NBX_IMAGE_MONO16);
        }
    }
    // Colour cameras also offer mono 8 and 24-bit colour, which kImageTypes serves from 8-bit
    // Bayer codes, after the sensor's own types.
    if (colour) {
        listed.Append(NBX_IMAGE_MONO8);
        listed.Append(NBX_IMAGE_COLOR24);
    }
    return listed;
}

// Sets an output image type: the last sensor media type of the camera's
// list that the type accepts, then the pipeline's output. NBX_OK, or
// NBX_ERROR_FAILED when either was refused; an unknown type changes nothing.
int SetImageType(CameraHandle control, const tDevCapability& cap, int type)
{
    const ImageTypeRow* row = FindImageType(type);
    if (row == nullptr) {
        return NBX_OK;
    }
    bool failed = false;
    // Every accepted code is set in list order, so the last one the camera takes stays. A failure
    // on any of them makes the call fail, even if a later one succeeds.
    for (const tSdkBayerType& entry : cap.vecMediaTypes) {
        if (Accepts(*row, entry.uMediaType)) {
            failed = CameraSetMediaType(control, entry.uMediaType) != CAMERA_STATUS_OK || failed;
        }
    }
    // The caller sizes its buffer by the type it asked for: a format that
    // could not be set is a failure.
    if (CameraSetIspOutFormat(control, row->output) != CAMERA_STATUS_OK) {
        failed = true;
    }
    return failed ? NBX_ERROR_FAILED : NBX_OK;
}

// External trigger modes and the trigger signal type of input 0 they use.
constexpr int kExtTriggerSignal[] = {0, 1, 4, 2, 3};  // modes 2..6

// Sent to the device for the four guide directions.
constexpr int kPulseDirectionCode[] = {1, 2, 0, 3};
// The largest value of 14 bits, 2^14 - 1.
constexpr int kPulseMaxMs = 16383;

// Columns of each frame per column of the sensor's region: the sensors side
// by side, or two bytes a pixel. Horizontal positions and widths reported
// and taken are the frame's, so that a buffer sized from them takes every
// frame.
int64_t WidthFactor(CameraHandle control)
{
    uint32_t factor = 1;
    // A failed read, or a factor of 0, counts as 1, so the ROI divisions never divide by zero.
    if (CameraGetImageWidthFactor(control, &factor) != CAMERA_STATUS_OK || factor < 1) {
        factor = 1;
    }
    return factor;
}

// Output pins the exported layer offers: 0 and 1, and only those the camera has.
int CheckOutputPin(CameraHandle control, int pin)
{
    tDevCapability cap;
    if (CameraGetCapability(control, &cap) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // Example: a camera with iOutputPinCount 1 refuses pin 1 with NBX_ERROR_OUTPUT_PIN. A failed
    // capability read is a plain failure instead.
    if (pin < 0 || pin > 1 || pin >= cap.iOutputPinCount) {
        return NBX_ERROR_OUTPUT_PIN;
    }
    return NBX_OK;
}

}  // namespace

// Puts a mono camera whose current output is not in its list onto the first listed type. If the
// capability or the output cannot be read, nothing changes.
void TakeListedOutputType(CameraHandle control)
{
    tDevCapability cap;
    uint32_t output = 0;
    if (CameraGetCapability(control, &cap) != CAMERA_STATUS_OK ||
        CameraGetIspOutFormat(control, &output) != CAMERA_STATUS_OK) {
        return;
    }
    // Colour cameras keep what they opened with: the colour types with
    // alpha and the deeper mono types they make are not in their list, and
    // stored parameter sets ask for them.
    const ListedImageTypes listed = ListImageTypes(cap);
    const int type = ImageTypeOfOutput(output);
    // Example: a mono camera listing MONO8 and MONO12 whose output is BGR8 maps to COLOR24, which
    // is not listed, so it is set to MONO8. An output code without a type gives -1 and is replaced
    // the same way.
    if (listed.colour || listed.count == 0 || listed.Lists(type)) {
        return;
    }
    ExportLog("output type %d not offered, set to %d\\r\\n", type, listed.types[0]);
    SetImageType(control, cap, listed.types[0]);
}

extern "C" {

// Passing false keeps an unknown id from writing the can't-find log line.
NBX_API int NBXGetNumOfControls(int iCameraID, int* piNumberOfControls)
{
    CameraCall obj(iCameraID, false);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (piNumberOfControls == nullptr) {
        return NBX_ERROR_FAILED;
    }
    *piNumberOfControls = static_cast<int>(obj->SupportedControlList.size());
    return NBX_OK;
}

NBX_API int NBXGetControlCaps(int iCameraID, int iControlIndex, NBX_CONTROL_CAPS* pControlCaps)
{
    CameraCall obj(iCameraID, false);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    ExportLog("get control index %d\\r\\n", iControlIndex);
    // The caller passes a position in the camera's list, not a control type; the type is looked up
    // below.
    if (iControlIndex < 0 || static_cast<size_t>(iControlIndex) >= obj->SupportedControlList.size()) {
        return NBX_ERROR_BAD_INDEX;
    }
    if (pControlCaps == nullptr) {
        return NBX_ERROR_FAILED;
    }
    tDevCapability cap;
    if (CameraGetCapability(obj->control, &cap) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    const int type = obj->SupportedControlList[static_cast<size_t>(iControlIndex)];
    const std::string model = CameraModelName(obj->control);
    // An unknown type found in the list is also reported as a bad index.
    return FillControlCaps(obj->control, cap, model, type, pControlCaps) ? NBX_OK : NBX_ERROR_BAD_INDEX;
}

NBX_API int NBXGetControlValue(int iCameraID, int iControlType, long* plValue, int* pbAuto)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    // Here the caller passes a control type directly, unlike NBXGetControlCaps.
    if (iControlType < 0 || iControlType >= kControlTypes) {
        return NBX_ERROR_BAD_INDEX;
    }
    if (plValue == nullptr) {
        return NBX_ERROR_FAILED;
    }
    CameraHandle control = obj->control;
    long value = 0;
    int isAuto = 0;
    int ret = CAMERA_STATUS_OK;
    switch (iControlType) {
    case NBX_GAIN: {
        int gain = 0;
        ret = CameraGetAnalogGain(control, &gain);
        // Integer division: 1250 hundredths read as 12.
        value = gain / 100;
        break;
    }
    case NBX_EXPOSURE: {
        double us = 0.0;
        ret = CameraGetExposureTime(control, &us);
        if (ret == CAMERA_STATUS_OK && !DoubleToLong(us, true, &value)) {
            ret = CAMERA_STATUS_ERROR;
        }
        // Rounded, the longest exposure would read above the maximum the
        // caps announce (which truncate).
        tDevCapability cap;
        // Example: a line time of 33.3337 and 1000 lines give a max of 33333. An exposure of
        // 33333.7 rounds to 33334 and is pulled back to 33333.
        long min = 0;
        long max = 0;
        if (ret == CAMERA_STATUS_OK && CameraGetCapability(control, &cap) == CAMERA_STATUS_OK &&
            ExposureRange(control, cap.sSensorCfg, &min, &max)) {
            value = std::min(value, max);
        }
        if (ret == CAMERA_STATUS_OK) {
            // The auto state is read only after a good exposure read, and a failure here fails the
            // whole call.
            ret = CameraGetAeState(control, &isAuto);
        }
        break;
    }
    case NBX_GAMMA:
        ret = ReadValue(CameraGetGamma, control, &value);
        break;
    case NBX_GAMMA_CONTRAST:
        ret = ReadValue(CameraGetGammaContrast, control, &value);
        break;
    case NBX_WB_R:
    case NBX_WB_G:
    case NBX_WB_B: {
        uint16_t gains[3] = {};
        ret = CameraGetWbGain(control, &gains[0], &gains[1], &gains[2]);
        // All three gains are read, and only the one asked for is kept.
        value = gains[iControlType - NBX_WB_R];
        if (ret == CAMERA_STATUS_OK) {
            ret = CameraGetWbMode(control, &isAuto);
        }
        break;
    }
    case NBX_FLIP: {
        int h = 0;
        int v = 0;
        // Mirror reads are not checked; a read that writes nothing leaves 0, shown as not
        // mirrored.
        CameraGetMirror(control, 0, &h);
        CameraGetMirror(control, 1, &v);
        // Bit 0 is the horizontal mirror and bit 1 the vertical, so both on gives 3.
        value = (h != 0 ? 1 : 0) | (v != 0 ? 2 : 0);
        break;
    }
    case NBX_FRAME_SPEED:
        ret = ReadValue(CameraGetFrameSpeed, control, &value);
        break;
    case NBX_CONTRAST:
        ret = ReadValue(CameraGetContrast, control, &value);
        break;
    case NBX_SHARPNESS:
        ret = ReadValue(CameraGetSharpness, control, &value);
        break;
    case NBX_SATURATION:
        ret = ReadValue(CameraGetSaturation, control, &value);
        break;
    case NBX_AUTO_EXPOSURE_TARGET:
        ret = ReadValue(CameraGetAeTarget, control, &value);
        break;
    case NBX_OFFSET:
        ret = ReadValue(CameraGetBlackLevel, control, &value);
        break;
    case NBX_COOLER: {
        int on = 0;
        ret = CameraGetCooler(control, &on);
        value = on != 0 ? 1 : 0;
        break;
    }
    case NBX_TARGET_TEMPERATURE:
        // Tenths rounded to nearest, as they were stored.
        ret = ReadTenths(CameraGetTargetTemperature, control, true, &value);
        break;
    case NBX_TEMPERATURE:
        ret = ReadTenths(CameraGetTemperature, control, false, &value);
        break;
    case NBX_COOLER_POWER:
        ret = ReadValue(CameraGetCoolerPower, control, &value);
        break;
    default:
        return NBX_ERROR_BAD_INDEX;
    }
    // Nothing is written to the outputs on failure.
    if (ret != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    *plValue = value;
    // pbAuto is optional, and types without an auto mode report 0.
    if (pbAuto != nullptr) {
        *pbAuto = isAuto != 0 ? 1 : 0;
    }
    return NBX_OK;
}

// Takes a control type, not a list index, like NBXGetControlValue.
NBX_API int NBXSetControlValue(int iCameraID, int iControlType, long lValue, int bAuto)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraHandle control = obj->control;
    int status = CAMERA_STATUS_OK;
    switch (iControlType) {
    case NBX_GAIN:
        // Example: 12 is sent as 1200 hundredths. 30000000 is first cut to INT_MAX/100, so the
        // product stays within int.
        ExportLog("set gain value %ld\\r\\n", lValue);
        // Within int once multiplied by 100.
        status = CameraSetAnalogGain(control, ToInt(ClampTo<long>(lValue, INT_MIN / 100, INT_MAX / 100)) * 100);
        break;
    case NBX_EXPOSURE:
        ExportLog("set exposure value %ld\\r\\n", lValue);
        // With bAuto, only auto exposure is turned on and lValue is ignored. Otherwise auto is
        // turned off first, and the time is set only if that worked.
        if (bAuto != 0) {
            status = CameraSetAeState(control, 1);
        } else {
            status = CameraSetAeState(control, 0);
            if (status == CAMERA_STATUS_OK) {
                // Microseconds, passed as a double without rounding.
                status = CameraSetExposureTime(control, static_cast<double>(lValue));
            }
        }
        break;
    case NBX_GAMMA:
        ExportLog("set gamma value %ld\\r\\n", lValue);
        status = CameraSetGamma(control, ToInt(lValue));
        break;
    case NBX_GAMMA_CONTRAST:
        status = CameraSetGammaContrast(control, ToInt(lValue));
        break;
    case NBX_WB_R:
    case NBX_WB_G:
    case NBX_WB_B: {
        if (bAuto != 0) {
            status = CameraSetWbMode(control, 1);
            break;
        }
        // The switch to manual happens before the gains are read. If reading them fails, the call
        // returns at once, without the final log line.
        status = CameraSetWbMode(control, 0);
        const int channel = iControlType - NBX_WB_R;
        ExportLog("Set NBX_WB_%s value %ld\\r\\n", channel == 0 ? "R" : (channel == 1 ? "G" : "B"), lValue);
        uint16_t current[3] = {};
        if (CameraGetWbGain(control, &current[0], &current[1], &current[2]) != CAMERA_STATUS_OK) {
            return NBX_ERROR_FAILED;
        }
        if (status == CAMERA_STATUS_OK) {
            // The other two channels are written back unchanged, so one call changes one channel.
            int gains[3] = {current[0], current[1], current[2]};
            gains[channel] = ToInt(lValue);  // the camera clamps it to the channel's range
            status = CameraSetWbGain(control, gains[0], gains[1], gains[2]);
        }
        break;
    }
    case NBX_FLIP:
        // Example: 1 mirrors horizontally only, 2 vertically only, 3 both and 0 neither.
        CameraSetMirror(control, 0, lValue == 1 || lValue == 3);
        CameraSetMirror(control, 1, static_cast<unsigned long>(lValue) > 1);
        status = CAMERA_STATUS_OK;
        break;
    case NBX_FRAME_SPEED:
        status = CameraSetFrameSpeed(control, ToInt(lValue));
        break;
    case NBX_CONTRAST:
        status = CameraSetContrast(control, ToInt(lValue));
        break;
    case NBX_SHARPNESS:
        status = CameraSetSharpness(control, ToInt(lValue));
        break;
    case NBX_SATURATION:
        status = CameraSetSaturation(control, ToInt(lValue));
        break;
    case NBX_AUTO_EXPOSURE_TARGET:
        status = CameraSetAeTarget(control, ToInt(lValue));
        break;
    // Example: 300 on a model whose max is 250 is sent as 250, and -5 as 0.
    case NBX_OFFSET:
        // Within the model's range, as its caps announce: the device keeps
        // only the low bits and would wrap.
        status = CameraSetBlackLevel(control,
                                     static_cast<int>(ClampTo<long>(lValue, 0, ModelOffsetMax(CameraModelName(control)))));
        break;
    case NBX_COOLER:
        status = CameraSetCooler(control, lValue != 0 ? 1 : 0);
        break;
    // Example: -150 sets -15.0 degrees.
    case NBX_TARGET_TEMPERATURE:
        // Tenths of a degree: 57 is 5.7, not 5.
        status = CameraSetTargetTemperature(control, static_cast<float>(static_cast<double>(lValue) / 10.0));
        break;
    default:
        // Types with no setter here, such as the temperature and cooler power, also answer as a
        // bad index.
        return NBX_ERROR_BAD_INDEX;
    }
    // Logged for every handled type, whether it succeeded or not.
    ExportLog("set camera control %d value %ld bAuto %d status %d\\r\\n", iControlType, lValue, bAuto, status);
    return Status(status);
}

NBX_API int NBXGetOutputImageType(int iCameraID, int* piImageType)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (piImageType == nullptr) {
        return NBX_ERROR_FAILED;
    }
    uint32_t mediaType = 0;
    // The answer comes from the pipeline's output code, not from the sensor's media type.
    if (CameraGetIspOutFormat(obj->control, &mediaType) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    const int type = ImageTypeOfOutput(mediaType);
    if (type < 0) {
        return NBX_ERROR_IMAGE_TYPE;
    }
    *piImageType = type;
    return NBX_OK;
}

NBX_API int NBXSetOutputImageType(int iCameraID, int iImageType)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    tDevCapability cap;
    if (CameraGetCapability(obj->control, &cap) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // An unknown type answers NBX_OK and changes nothing, as SetImageType does.
    return SetImageType(obj->control, cap, iImageType);
}

NBX_API int NBXSetROIFormat(int iCameraID, int iStartX, int iStartY, int iWidth, int iHeight, int iBin)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    ExportLog("Set ROI format, startX %d, startY %d, width %d, height %d, bin %d\\r\\n", iStartX, iStartY, iWidth,
              iHeight, iBin);
    ResolutionDesc res = {};
    // Read first so that fields not set below keep the camera's current values.
    if (CameraGetResolution(obj->control, 255, &res) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    tDevCapability cap;
    if (iBin < 1 || iBin > 4 || iStartX < 0 || iStartY < 0 ||
        CameraGetCapability(obj->control, &cap) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // Origin on even pixels, size in multiples of 4, times the bin. The frame
    // must fit its maximum width before it is shared out: a frame's excess
    // divided among sensors side by side would be cut away unseen.
    const int64_t bin = iBin;
    const int64_t factor = WidthFactor(obj->control);
    // Example with factor 1 and bin 2: start 101 and width 643 become 100 and 640, so 740 * 2 =
    // 1480 must not exceed the maximum width.
    if ((static_cast<int64_t>(iStartX / 2 * 2) + iWidth / 4 * 4) * bin >
        factor * cap.sSensorCfg.sResolutionRange.iWidthMax) {
        return NBX_ERROR_FAILED;
    }
    // Sensor pixels: the frame's columns divided by the factor.
    const int64_t x = iStartX / factor / 2 * 2 * bin;
    const int64_t y = static_cast<int64_t>(iStartY / 2 * 2) * bin;
    // Example with factor 2 and bin 2: start 101 gives 50, which is already even, times 2 is 100.
    // Width 643 gives 321, cut to 320, times 2 is 640.
    const int64_t width = iWidth / factor / 4 * 4 * bin;
    const int64_t height = static_cast<int64_t>(iHeight / 4 * 4) * bin;
    for (int64_t v : {x, y, width, height}) {
        // Checked in 64 bits before the casts into the 32-bit fields below.
        if (v > INT32_MAX || v < INT32_MIN) {
            return NBX_ERROR_FAILED;
        }
    }
    res.iIndex = 255;
    // Bin n is stored as n - 1, which NBXGetROIFormat reverses.
    res.uBinSumMode = static_cast<uint32_t>(iBin - 1);
    res.uDecimation = 0;
    res.iRoiX = static_cast<int32_t>(x);
    res.iRoiY = static_cast<int32_t>(y);
    // The output size equals the region size, and the resize sizes are zeroed.
    res.iRoiWidth = res.iOutWidth = static_cast<int32_t>(width);
    res.iRoiHeight = res.iOutHeight = static_cast<int32_t>(height);
    res.iResizeWidth = 0;
    res.iResizeHeight = 0;
    return Status(CameraSetResolution(obj->control, &res));
}

NBX_API int NBXGetROIFormat(int iCameraID, int* piStartX, int* piStartY, int* piWidth, int* piHeight, int* piBin)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (piStartX == nullptr || piStartY == nullptr || piWidth == nullptr || piHeight == nullptr ||
        piBin == nullptr) {
        return NBX_ERROR_FAILED;
    }
    ResolutionDesc res = {};
    if (CameraGetResolution(obj->control, 255, &res) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // The inverse of the setter: the stored bin mode plus 1.
    const int64_t bin = static_cast<int64_t>(res.uBinSumMode) + 1;
    auto narrow = [](int64_t v) { return static_cast<int>(ClampTo<int64_t>(v, INT32_MIN, INT32_MAX)); };
    *piBin = narrow(bin);
    // Example with factor 2 and bin 2: a stored x of 100 reads back as 100, and an output width of
    // 640 as 640. A start of 101 set earlier therefore reads back as 100.
    const int64_t factor = WidthFactor(obj->control);
    *piStartX = narrow(res.iRoiX * factor / bin);
    *piStartY = narrow(res.iRoiY / bin);
    *piWidth = narrow(res.iOutWidth * factor / bin);
    *piHeight = narrow(res.iOutHeight / bin);
    ExportLog("Get ROI startX %d, startY %d, width %d, height %d, bin %d\\r\\n", *piStartX, *piStartY, *piWidth,
              *piHeight, *piBin);
    return NBX_OK;
}

NBX_API int NBXGetCameraProperty(int iCameraID, NBX_CAMERA_PROPERTY* pCameraProperty)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (pCameraProperty == nullptr) {
        return NBX_ERROR_FAILED;
    }
    tDevCapability cap;
    if (CameraGetCapability(obj->control, &cap) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    NBX_CAMERA_PROPERTY* prop = pCameraProperty;
    const SensorResolutionRange& range = cap.sSensorCfg.sResolutionRange;
    prop->HeightMax = range.iHeightMax;
    // Widths are reported in frame columns, multiplied by the factor as in the ROI calls.
    prop->WidthMax = static_cast<long>(range.iWidthMax * WidthFactor(obj->control));
    const ListedImageTypes listed = ListImageTypes(cap);
    prop->ColorSensor = listed.colour ? 1 : 0;
    prop->BayerOrder = listed.bayerOrder;
    prop->BitDepthMax = listed.maxDepth;
    std::copy(listed.types, listed.types + listed.count, prop->ImageTypeList);
    // count is at most 7, so the -1 lands within the first eight slots of the caller's list.
    prop->ImageTypeList[listed.count] = -1;
    prop->BinList[0] = 1;
    for (int k = 1; k < 16; ++k) {
        // Bit k-1 of the mask offers bin k+1. Example: mask 0b101 gives BinList 1, 2, 0, 4, then
        // zeros.
        prop->BinList[k] = ((range.uBinSumModeMask >> (k - 1)) & 1u) != 0 ? k + 1 : 0;
    }
    // Any trigger option at all counts as trigger capable.
    prop->TriggerCapable = cap.vecTriggerOptions.empty() ? 0 : 1;
    return NBX_OK;
}

NBX_API int NBXGetCameraPropertyEx(int iCameraID, NBX_CAMERA_PROPERTY_EX* pCameraPropertyEx)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (pCameraPropertyEx == nullptr) {
        return NBX_ERROR_FAILED;
    }
    const std::string model = CameraModelName(obj->control);
    // Both answers come from the model name tables, not from the device.
    pCameraPropertyEx->PulseGuide = ModelCanPulseGuide(model) ? 1 : 0;
    pCameraPropertyEx->Cooler = ModelHasCooler(model) ? 1 : 0;
    return NBX_OK;
}

NBX_API int NBXGetSensorPixelSize(int iCameraID, float* pfPixelSizeUm)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (pfPixelSizeUm == nullptr) {
        return NBX_ERROR_FAILED;
    }
    // Names without a known pixel size give NBX_ERROR_MODEL and leave *pfPixelSizeUm untouched.
    return ModelPixelSize(CameraModelName(obj->control), pfPixelSizeUm) ? NBX_OK : NBX_ERROR_MODEL;
}

NBX_API int NBXGetCameraSupportMode(int iCameraID, int* piModes)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (piModes == nullptr) {
        return NBX_ERROR_FAILED;
    }
    tDevCapability cap;
    CameraGetCapability(obj->control, &cap);  // no capability: continuous only
    const size_t n = cap.vecTriggerOptions.size();
    int count = 0;
    // Fewer than two trigger options give mode 0 only, exactly two give 0 and 1, and more give 0
    // to 6. piModes therefore needs room for up to eight ints with the closing -1.
    const int modes = n < 2 ? 1 : (n == 2 ? 2 : 7);
    for (int mode = 0; mode < modes; ++mode) {
        piModes[count++] = mode;
    }
    piModes[count] = -1;
    return NBX_OK;
}

NBX_API int NBXGetCameraMode(int iCameraID, int* piMode)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (piMode == nullptr) {
        return NBX_ERROR_FAILED;
    }
    int trigger = 0;
    if (CameraGetTriggerMode(obj->control, &trigger) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // Trigger modes 0 and 1 are passed through as the exported mode.
    if (trigger == 0 || trigger == 1) {
        *piMode = trigger;
        return NBX_OK;
    }
    if (trigger != 2) {
        return NBX_OK;
    }
    // -1 is not in kExtTriggerSignal, so a signal left unwritten fails below.
    int signal = -1;
    if (CameraGetTriggerSignalType(obj->control, 0, &signal) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    // The signal type's position in kExtTriggerSignal picks the external mode.
    for (int i = 0; i < 5; ++i) {
        if (kExtTriggerSignal[i] == signal) {
            *piMode = NBX_CAPTURE_EXT_TRIGGER0 + i;
            return NBX_OK;
        }
    }
    return NBX_ERROR_FAILED;
}

NBX_API int NBXSetCameraMode(int iCameraID, int iMode)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraHandle control = obj->control;
    // These two exported modes are passed to the camera as trigger modes unchanged.
    if (iMode == NBX_CAPTURE_CONTINUOUS || iMode == NBX_CAPTURE_SOFT_TRIGGER) {
        return Status(CameraSetTriggerMode(control, iMode));
    }
    if (iMode < NBX_CAPTURE_EXT_TRIGGER0 || iMode > NBX_CAPTURE_EXT_TRIGGER3) {
        return NBX_ERROR_FAILED;  // no such mode: nothing was set
    }
    int ret = CameraSetTriggerMode(control, 2);
    if (ret == CAMERA_STATUS_OK) {
        // Each step runs only if the one before worked, so a failure can leave trigger mode 2 set
        // with an earlier signal type.
        ret = CameraSetTriggerInputHold(control, 0, 0);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = CameraSetTriggerSignalType(control, 0, kExtTriggerSignal[iMode - NBX_CAPTURE_EXT_TRIGGER0]);
    }
    return Status(ret);
}

NBX_API int NBXSendSoftTrigger(int iCameraID)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    // The trigger's status is not checked; any open camera gets NBX_OK.
    CameraSoftTrigger(obj->control);
    return NBX_OK;
}

NBX_API int NBXWhiteBalanceOnce(int iCameraID)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    return Status(CameraSetWbOnce(obj->control));
}

NBX_API int NBXSetTriggerOutputIOConf(int iCameraID, int iPin, int bPinHigh, long lDelayUs, long lDurationUs)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraHandle control = obj->control;
    // The pin is checked before anything is set, and the setters below are not checked.
    const int check = CheckOutputPin(control, iPin);
    if (check != NBX_OK) {
        return check;
    }
    CameraSetOutputMode(control, iPin, 0);
    CameraSetOutputType(control, iPin, 0);
    CameraSetOutputPolarity(control, iPin, bPinHigh != 0 ? 1 : 0);
    // Stored in milliseconds: 1500 microseconds becomes 1 ms and reads back as 1000.
    CameraSetOutputDelay(control, iPin, ToInt(lDelayUs / 1000));
    CameraSetOutputDuration(control, iPin, ToInt(lDurationUs / 1000));
    return NBX_OK;
}

NBX_API int NBXGetTriggerOutputIOConf(int iCameraID, int iPin, int* pbPinHigh, long* plDelayUs, long* plDurationUs)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraHandle control = obj->control;
    // The pin check comes before the pointer check, so a bad pin reports NBX_ERROR_OUTPUT_PIN even
    // with null outputs.
    const int check = CheckOutputPin(control, iPin);
    if (check != NBX_OK) {
        return check;
    }
    if (pbPinHigh == nullptr || plDelayUs == nullptr || plDurationUs == nullptr) {
        return NBX_ERROR_FAILED;
    }
    int polarity = 0;
    int delay = 0;
    int duration = 0;
    if (CameraGetOutputPolarity(control, iPin, &polarity) != CAMERA_STATUS_OK ||
        CameraGetOutputDelay(control, iPin, &delay) != CAMERA_STATUS_OK ||
        CameraGetOutputDuration(control, iPin, &duration) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    *pbPinHigh = polarity != 0 ? 1 : 0;
    // Milliseconds stored; microseconds reported, in 64 bits first (long may be 32).
    *plDelayUs = ToLong(static_cast<long long>(delay) * 1000);
    *plDurationUs = ToLong(static_cast<long long>(duration) * 1000);
    return NBX_OK;
}

NBX_API int NBXPulseGuide(int iCameraID, int iDirection, int iDurationMs)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    // The direction indexes kPulseDirectionCode, so only in-range values reach the table.
    if (iDirection < NBX_PULSE_DIR0 || iDirection > NBX_PULSE_DIR3) {
        return NBX_ERROR_PULSE_DIRECTION;
    }
    // The device takes 14 bits of milliseconds: anything else would be cut
    // into another duration.
    if (iDurationMs < 0 || iDurationMs > kPulseMaxMs) {
        return NBX_ERROR_FAILED;
    }
    // Status maps any device error to NBX_ERROR_FAILED.
    return Status(CameraPulseGuide(obj->control, kPulseDirectionCode[iDirection], iDurationMs));
}

// Answers from the model name alone, not from the device.
NBX_API int NBXCanPulseGuide(int iCameraID, int* pbCanPulseGuide)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (pbCanPulseGuide == nullptr) {
        return NBX_ERROR_FAILED;
    }
    *pbCanPulseGuide = ModelCanPulseGuide(CameraModelName(obj->control)) ? 1 : 0;
    return NBX_OK;
}

}  // extern "C"
