// Parameters, tone tables, dispatch and the small processors of the host
// image pipeline. The Bayer-to-colour processors are in CameraISPBayer.cpp,
// the raw Bayer and monochrome ones in CameraISPRaw.cpp.
#include "CameraISP.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "CameraStatus.h"
#include "DeviceTypes.h"
#include "MediaType.h"

namespace {

// One three-segment tone curve on the 0 to 4095 scale: input breakpoints x1 and x2, the outputs y1
// and y2 reached there, and the exponent of each segment (e1 below x1, e2 between, e3 above x2).
struct PresetCurve {
    int x1, x2, y1, y2;
    double e1, e2, e3;
};

// Three-segment tone presets 0 to 2 (preset 3 stays the identity).
constexpr PresetCurve kPresetCurves[3] = {
    {4080, 4080, 4080, 4080, 1.0, 1.0, 1.0},
    {576, 3360, 896, 2720, 0.8, 1.0, 1.7},
    {768, 2880, 1280, 2400, 0.7, 1.0, 1.2},
};

// Clamps a curve value into the 12-bit range and truncates the fraction, so 514.7 becomes 514,
// -3.2 becomes 0 and 5000.0 becomes 4095.
uint16_t ClampCurveEntry(double y) {
    if (y > 4095.0) return 4095;
    if (y < 0.0) return 0;
    return static_cast<uint16_t>(static_cast<int>(y));
}

// Fills t in rising order, because segments two and three start from t[x1] and t[x2], which
// earlier iterations have already written. Segment one rises as a power curve from 0 to y1.
// Segment two adds y2 - y1 along its own power curve. Segment three spreads the remaining headroom
// 4096 - y2 over the inputs above x2, and an e3 of zero keeps it flat at t[x2]. For preset 1 at i
// = 288, y = 896 * 0.5^0.8, about 514.7, stored as 514.
void ComputePreset(const PresetCurve& p, uint16_t* t) {
    const int x1 = p.x1;
    // The upper breakpoints are raised to at least x1 and y1 so the middle segment never runs
    // backwards. When x1 equals x2, as in preset 0, segment two is empty, and that preset follows
    // a straight line of slope one.
    const int x2 = std::max(p.x1, p.x2);
    const double y1 = p.y1;
    const double y2 = std::max(p.y1, p.y2);
    for (int i = 0; i < GAMMA_LEN_MAX; ++i) {
        double y;
        if (i <= x1) {
            y = y1 * std::pow(static_cast<double>(i) / x1, p.e1);
        } else if (i <= x2) {
            y = t[x1] + (y2 - y1) * std::pow(static_cast<double>(i - x1) / (x2 - x1), p.e2);
        } else {
            const double power =
                p.e3 == 0.0 ? 0.0 : std::pow(static_cast<double>(i - x2) / (4097 - x2), p.e3);
            y = t[x2] + (4097.0 - x2) * ((4096.0 - y2) / (4096.0 - x2)) * power;
        }
        t[i] = ClampCurveEntry(y);
    }
}

// Presets 0 to 2 are constants: computed once for the process.
const uint16_t* PresetTable(int i) {
    // Never destroyed: a camera may initialise its pipeline while the
    // process exits.
    static const uint16_t* tables = [] {
        // One allocation holds presets 0, 1 and 2 back to back, with preset k starting at k *
        // GAMMA_LEN_MAX. The language runs this initialiser once, even when several cameras first
        // ask at the same time.
        auto* t = new uint16_t[3 * GAMMA_LEN_MAX];
        for (int k = 0; k < 3; ++k) ComputePreset(kPresetCurves[k], t + k * GAMMA_LEN_MAX);
        return t;
    }();
    // i must be 0 to 2. The identity preset 3 is not stored here; it stays in the camera's own
    // identity table from the constructor.
    return tables + i * GAMMA_LEN_MAX;
}

// Sizes the table to GAMMA_LEN_MAX and maps every index to itself, so applying the table changes
// nothing.
void FillIdentity(std::vector<uint16_t>& t) {
    t.resize(GAMMA_LEN_MAX);
    for (int i = 0; i < GAMMA_LEN_MAX; ++i) t[i] = static_cast<uint16_t>(i);
}

// Bayer inputs and their processors; other types are never dispatched.
bool IsDispatched(uint32_t type) {
    // These are exactly the input types that ISPProcess's switch hands to a processor.
    // CISP_CameraSetIspOutFormat checks an output against the last input only for these types.
    return type == CAMERA_MEDIA_TYPE_MONO8 || type == CAMERA_MEDIA_TYPE_MONO12 ||
           type == CAMERA_MEDIA_TYPE_MONO16 || type == CAMERA_MEDIA_TYPE_BAYGR8 ||
           type == CAMERA_MEDIA_TYPE_BAYGR12 || type == CAMERA_MEDIA_TYPE_BAYGR16;
}

// Sorts the caller's nine values in place and returns the middle one. ISPProcess_HotPixel relies
// on the sorted order afterwards, reading n[0] and n[8] as the smallest and largest.
int MedianOf9(int* v) {
    std::sort(v, v + 9);
    return v[4];
}

// Clamps to a byte: -12 gives 0, 300 gives 255, and 77 stays 77.
inline uint8_t Sat8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

// Every table starts as the identity, so frames processed before CISP_Init pass their samples
// through unchanged. Preset slot 3 is never overwritten later, which keeps it the identity preset.
CameraISP::CameraISP(CameraControl* owner) : m_owner(owner) {
    for (auto& t : m_customLut) FillIdentity(t);
    FillIdentity(m_generatedLut);
    for (auto& t : m_presetLut) FillIdentity(t);
    FillIdentity(m_activeLut);
    for (auto& t : m_channelLut) FillIdentity(t);
}

CameraISP::~CameraISP() {
    // Releases the scratch buffers under the same mutex that each frame holds while it uses them.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_work.clear();
    m_work.shrink_to_fit();
    m_workInt.clear();
    m_workInt.shrink_to_fit();
}

int CameraISP::CISP_Start() { return CAMERA_STATUS_OK; }

int CameraISP::CISP_Stop() { return CAMERA_STATUS_OK; }

// Returns a writable pointer to custom table 0, 1 or 2, or null for any other channel. Writes
// through it reach the channel tables only at the next rebuild: CISP_Init, an input type change,
// or an applied LUT change.
uint16_t* CameraISP::CustomLutTable(int channel) {
    if (channel < 0 || channel > 2) return nullptr;
    return m_customLut[channel].data();
}

// Picks the table length from the input's sample depth: 8-bit types get 256, 10-bit types 1024,
// and 12, 14 and 16-bit types 4096. Zero means no table; ISPProcess refuses such an input and
// CISP_Init falls back to GAMMA_LEN_MAX.
int CameraISP::LutLengthOf(uint32_t type) {
    switch (type) {
    case CAMERA_MEDIA_TYPE_MONO8:
    case CAMERA_MEDIA_TYPE_MONO8_SIGNED:
    case CAMERA_MEDIA_TYPE_BAYGR8:
    case CAMERA_MEDIA_TYPE_BAYRG8:
    case CAMERA_MEDIA_TYPE_BAYGB8:
    case CAMERA_MEDIA_TYPE_BAYBG8:
        return 256;
    case CAMERA_MEDIA_TYPE_MONO10:
    case CAMERA_MEDIA_TYPE_MONO10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGR10:
    case CAMERA_MEDIA_TYPE_BAYRG10:
    case CAMERA_MEDIA_TYPE_BAYGB10:
    case CAMERA_MEDIA_TYPE_BAYBG10:
    case CAMERA_MEDIA_TYPE_BAYGR10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYRG10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGB10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYBG10_PACKED:
        return 1024;
    case CAMERA_MEDIA_TYPE_MONO12:
    case CAMERA_MEDIA_TYPE_MONO12_PACKED:
    case CAMERA_MEDIA_TYPE_MONO16:
    case CAMERA_MEDIA_TYPE_MONO14:
    case CAMERA_MEDIA_TYPE_BAYGR12:
    case CAMERA_MEDIA_TYPE_BAYRG12:
    case CAMERA_MEDIA_TYPE_BAYGB12:
    case CAMERA_MEDIA_TYPE_BAYBG12:
    case CAMERA_MEDIA_TYPE_BAYGR12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYRG12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGB12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYBG12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGR16:
    case CAMERA_MEDIA_TYPE_BAYRG16:
    case CAMERA_MEDIA_TYPE_BAYGB16:
    case CAMERA_MEDIA_TYPE_BAYBG16:
        return 4096;
    default:
        return 0;
    }
}

bool CameraISP::ParseOutputFormat(uint32_t type, IspOutputFormat* f) {
    // Bits 16 to 23 carry the bits per pixel, turned into whole bytes, so 0x18 means 3 bytes. Any
    // other size is refused.
    switch ((type >> 16) & 0xFF) {
    case 0x08: f->bytesPerPixel = 1; break;
    case 0x10: f->bytesPerPixel = 2; break;
    case 0x18: f->bytesPerPixel = 3; break;
    case 0x20: f->bytesPerPixel = 4; break;
    default: return false;
    }
    const uint32_t low = type & 0xFF;
    // The low byte decides the kind first. Only when it is none of these five do the three
    // monochrome types get their own kinds 0, 1 and 7; anything else is refused.
    if (low == 0x14 || low == 0x15 || low == 0x08 || low == 0x10 || low == 0x2E) {
        f->kind = static_cast<int>(low);
    } else if (type == CAMERA_MEDIA_TYPE_MONO8) {
        f->kind = 0;
    } else if (type == CAMERA_MEDIA_TYPE_MONO12) {
        f->kind = 1;
    } else if (type == CAMERA_MEDIA_TYPE_MONO16) {
        f->kind = 7;
    } else {
        return false;
    }
    return true;
}

// Says whether the processor for this input writes the given output. Every processed input can
// write 8-bit grey and three- or four-byte colour. Only the deeper mono inputs add 12 and 16-bit
// grey, raw Bayer is allowed only in the listed depth pairs, and YUV422 allows just five named
// outputs.
bool CameraISP::WritesOutput(uint32_t input, uint32_t output) const {
    IspOutputFormat f;
    if (!ParseOutputFormat(output, &f)) return false;
    // Colour layouts need room for three bytes per pixel.
    const bool colour = (f.kind == 0x14 || f.kind == 0x15) && f.bytesPerPixel >= 3;
    const bool grey8 = f.kind == 0;
    switch (input) {
    case CAMERA_MEDIA_TYPE_MONO8:
        return colour || grey8;
    case CAMERA_MEDIA_TYPE_MONO12:
    case CAMERA_MEDIA_TYPE_MONO16:
        return colour || grey8 || f.kind == 1 || f.kind == 7;
    case CAMERA_MEDIA_TYPE_BAYGR8:
        return output == CAMERA_MEDIA_TYPE_BAYGR8 || output == CAMERA_MEDIA_TYPE_BAYGR12 || colour || grey8;
    case CAMERA_MEDIA_TYPE_BAYGR12:
        return output == CAMERA_MEDIA_TYPE_BAYGR12 || output == CAMERA_MEDIA_TYPE_BAYGR8 || colour || grey8;
    case CAMERA_MEDIA_TYPE_BAYGR16:
        return output == CAMERA_MEDIA_TYPE_BAYGR16 || colour || grey8;
    case CAMERA_MEDIA_TYPE_YUV422:
        return output == CAMERA_MEDIA_TYPE_MONO8 || output == CAMERA_MEDIA_TYPE_RGB8 ||
               output == CAMERA_MEDIA_TYPE_BGR8 || output == CAMERA_MEDIA_TYPE_RGBA8 ||
               output == CAMERA_MEDIA_TYPE_BGRA8;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- tables

void CameraISP::RegenerateCurve(int gamma, int gammaContrast, uint16_t* t) const {
    // Builds y = 4095 * (x / 4095)^(gamma / 100). Unless gammaContrast is 100, it then bends the
    // curve around 2047 with exponent e. Above 100, e falls below one and pushes values away from
    // the middle; below 100, e rises above one and pulls them in. Contrast 150 gives e = 0.75 and
    // 50 gives e = 1.5. With gamma 50 and contrast 100, x = 1024 maps to about 2047.7, stored as
    // 2047.
    const double g = gamma / 100.0;
    const double c = gammaContrast;
    double e = 1.0;
    if (gammaContrast > 100) {
        e = 1.5 - c / 200.0;
    } else if (gammaContrast < 100) {
        e = 2.0 - c / 100.0;
    }
    const double h = 2047.0;
    for (int x = 0; x < GAMMA_LEN_MAX; ++x) {
        double y = 4095.0 * std::pow(x / 4095.0, g);
        if (y > 4095.0) y = 4095.0;
        if (gammaContrast != 100) {
            if (y > h) {
                y = h + h * std::pow((y - h) / h, e);
            } else {
                y = h - h * std::pow((h - y) / h, e);
            }
        }
        t[x] = ClampCurveEntry(y);
    }
}

// The 4096-entry table the applied LUT mode selects for a channel. A LUT
// mode or preset index outside the data model selects the identity.
const uint16_t* CameraISP::SourceTable(int channel) const {
    // Custom mode is the only one with a table per channel, and channel must then be 0 to 2. Every
    // other mode gives all three channels the same table.
    switch (m_applied.lutMode) {
    case ISP_LUT_GENERATED:
        return m_generatedLut.data();
    case ISP_LUT_PRESET:
        if (m_applied.presetIndex >= 0 && m_applied.presetIndex <= 3) {
            return m_presetLut[m_applied.presetIndex].data();
        }
        return m_presetLut[3].data();
    case ISP_LUT_CUSTOM:
        return m_customLut[channel].data();
    default:
        return m_presetLut[3].data();
    }
}

void CameraISP::ReduceChannelTables() {
    // Samples the 12-bit source every step entries and divides the result by the same step, so
    // each channel table maps the input depth onto itself. For 8-bit input, n = 256 and step = 16,
    // so entry 64 is t[1024] / 16; with a gamma-50 curve that is 2047 / 16 = 127. m_lutLength must
    // be non-zero and divide GAMMA_LEN_MAX.
    const int n = m_lutLength;
    const int step = GAMMA_LEN_MAX / n;
    for (int ch = 0; ch < 3; ++ch) {
        const uint16_t* t = SourceTable(ch);
        uint16_t* dst = m_channelLut[ch].data();
        for (int k = 0; k < n; ++k) dst[k] = static_cast<uint16_t>(t[k * step] / step);
    }
    // The active table keeps the full-length channel 0 source for the getters, and m_lutVersion
    // counts each rebuild.
    std::copy_n(SourceTable(0), GAMMA_LEN_MAX, m_activeLut.begin());
    ++m_lutVersion;
}

// ---------------------------------------------------------------- init

int CameraISP::CISP_Init(const tCameraSettings* s, int monoSensor, int auxParamA, uint32_t inputType) {
    // Loads the settings as the applied state, then copies them to the pending state, so no change
    // waits for the first frame. ReduceChannelTables reads the table length, the presets and the
    // generated curve, so all of them must be set before it runs.
    if (s == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    m_applied.lutMode = static_cast<uint8_t>(s->iLutSource);
    m_applied.gamma = s->iGamma;
    m_applied.gammaContrast = s->iGammaContrast;
    m_applied.presetIndex = s->iPresetLut;
    m_applied.lutEnable = 1;

    // An input type without a table length uses the full length until ISPProcess sees a type it
    // knows.
    const int n = LutLengthOf(inputType);
    m_lutLength = n != 0 ? n : GAMMA_LEN_MAX;

    // The loader writes the custom tables directly: keep them 12-bit.
    for (auto& t : m_customLut) {
        for (auto& v : t) v = std::min<uint16_t>(v, 4095);
    }
    for (int i = 0; i < 3; ++i) std::copy_n(PresetTable(i), GAMMA_LEN_MAX, m_presetLut[i].begin());
    RegenerateCurve(m_applied.gamma, m_applied.gammaContrast, m_generatedLut.data());
    ReduceChannelTables();

    m_applied.sharpness = s->iSharpness;
    m_applied.saturation = s->iSaturation;
    m_applied.contrast = s->iContrast;
    m_applied.outMediaType = s->uIspOutMediaType;
    m_applied.flipH = s->iMirrorH;
    m_applied.flipV = s->iMirrorV;
    m_applied.monochrome = s->iMonochrome;
    m_applied.hotPixel = s->bHotPixel;
    m_applied.blackOffset = 0;
    m_applied.channelCount = 4;
    m_applied.auxA = auxParamA;
    m_applied.auxB = 300;
    std::copy_n(s->aiColorMatrix, 9, m_colorMatrix);
    m_monoSensor = monoSensor;
    m_lastInputType = inputType;

    // The change code is cleared before the copy, so the first ApplyPending returns at once unless
    // a setter runs in between.
    m_applied.changeCode = ISP_CHANGE_NONE;
    m_pending = m_applied;
    m_customDirty = false;
    m_auxWord = 0;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------- setters

int CameraISP::CISP_CameraSetLutSource(int mode) {
    // Takes effect at the next frame. For the generated and preset modes, the active table is
    // updated now so CISP_CameraGetActiveLut shows the coming curve. The preset index used is the
    // applied one, falling back to identity preset 3. Any mode value is stored, and a mode that
    // SourceTable does not know selects the identity.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.lutMode = static_cast<uint8_t>(mode);
    m_pending.changeCode = ISP_CHANGE_LUT_SOURCE;
    if (mode == ISP_LUT_GENERATED) {
        m_activeLut = m_generatedLut;
    } else if (mode == ISP_LUT_PRESET) {
        const int idx = m_applied.presetIndex >= 0 && m_applied.presetIndex <= 3 ? m_applied.presetIndex : 3;
        m_activeLut = m_presetLut[idx];
    }
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetLutSource(int* mode) {
    if (mode == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *mode = m_applied.lutMode;
    return CAMERA_STATUS_OK;
}

// Both curve setters build the active table from the pending gamma and
// gamma contrast, so setting both before a frame gives the table of both.
int CameraISP::CISP_CameraSetGamma(int percent) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Refused unless the applied mode is already generated, so right after CISP_CameraSetLutSource
    // this still fails until a frame has applied the new mode. The curve is built into the active
    // table only; ApplyPending regenerates the generated table itself.
    if (m_applied.lutMode != ISP_LUT_GENERATED) return CAMERA_STATUS_BAD_ARGUMENT;
    m_pending.gamma = percent;
    m_pending.changeCode = ISP_CHANGE_CURVE;
    RegenerateCurve(m_pending.gamma, m_pending.gammaContrast, m_activeLut.data());
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetGamma(int* percent) {
    // A null pointer is answered with success, and nothing is written.
    if (percent == nullptr) return CAMERA_STATUS_OK;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *percent = m_applied.gamma;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetGammaContrast(int percent) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_applied.lutMode != ISP_LUT_GENERATED) return CAMERA_STATUS_BAD_ARGUMENT;
    m_pending.gammaContrast = percent;
    m_pending.changeCode = ISP_CHANGE_CURVE;
    RegenerateCurve(m_pending.gamma, m_pending.gammaContrast, m_activeLut.data());
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetPresetLut(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Index 3 is the identity preset. Like the curve setters, this needs the preset mode to be
    // applied already.
    if (m_applied.lutMode != ISP_LUT_PRESET || index < 0 || index > 3) return CAMERA_STATUS_BAD_ARGUMENT;
    m_pending.presetIndex = index;
    m_pending.changeCode = ISP_CHANGE_CURVE;
    m_activeLut = m_presetLut[index];
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetPresetLut(int* index) {
    if (index == nullptr) return CAMERA_STATUS_OK;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *index = m_applied.presetIndex;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetLutTable(int channel, const uint16_t* table) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_applied.lutMode != ISP_LUT_CUSTOM || table == nullptr || channel < 0 || channel > 3) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Channel 0 writes all three custom tables; channels 1 to 3 write only table channel - 1, so
    // channel 2 writes table 1. table must hold GAMMA_LEN_MAX entries, and each is clamped to
    // 4095.
    const int first = channel == 0 ? 0 : channel - 1;
    const int last = channel == 0 ? 2 : channel - 1;
    for (int ch = first; ch <= last; ++ch) {
        for (int i = 0; i < GAMMA_LEN_MAX; ++i) m_customLut[ch][i] = std::min<uint16_t>(table[i], 4095);
    }
    m_activeLut = m_customLut[first];
    // The next frame reduces the new table into the channel tables.
    m_customDirty = true;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetLutTable(int channel, uint16_t* out) {
    if (channel < 0 || channel > 3) return CAMERA_STATUS_BAD_ARGUMENT;
    if (out == nullptr) return CAMERA_STATUS_OK;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Channel 0 and channel 1 both read custom table 0.
    const int ch = channel == 0 ? 0 : channel - 1;
    std::copy_n(m_customLut[ch].begin(), GAMMA_LEN_MAX, out);
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetActiveLut(int channel, uint16_t* out) {
    if (out == nullptr || channel < 0 || channel > 3) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Follows the pending mode: in custom mode it returns the stored custom table, otherwise the
    // active table, which the setters have already updated ahead of the frame.
    if (m_pending.lutMode == ISP_LUT_CUSTOM) {
        const int ch = channel == 0 ? 0 : channel - 1;
        std::copy_n(m_customLut[ch].begin(), GAMMA_LEN_MAX, out);
    } else {
        std::copy_n(m_activeLut.begin(), GAMMA_LEN_MAX, out);
    }
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_SetAuxValue(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Written directly rather than through the pending copy, so it holds at once; CISP_Init resets
    // it to zero.
    m_auxWord = value;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetSharpness(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Each setter keeps only the latest call's change code. ApplyPending treats any code other
    // than none as a signal and copies every pending field, so several setters before one frame
    // all take effect.
    m_pending.sharpness = value;
    m_pending.changeCode = ISP_CHANGE_SHARPNESS;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetSharpness(int* value) {
    if (value == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *value = m_applied.sharpness;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetSaturation(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.saturation = value;
    m_pending.changeCode = ISP_CHANGE_SATURATION;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetSaturation(int* value) {
    if (value == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *value = m_applied.saturation;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetContrast(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.contrast = value;
    m_pending.changeCode = ISP_CHANGE_CONTRAST;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetContrast(int* value) {
    if (value == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *value = m_applied.contrast;
    return CAMERA_STATUS_OK;
}

// An output the processors would leave unwritten is refused here rather
// than answered with success and an untouched buffer.
int CameraISP::CISP_CameraSetIspOutFormat(uint32_t mediaType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    IspOutputFormat f;
    if (!ParseOutputFormat(mediaType, &f)) return CAMERA_STATUS_UNSUPPORTED;
    // The check uses the last input type seen. With no dispatched type yet, only the format itself
    // is checked; PrepareFrame checks the input and output pair again on every frame.
    if (IsDispatched(m_lastInputType) && !WritesOutput(m_lastInputType, mediaType)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    m_pending.outMediaType = mediaType;
    m_pending.changeCode = ISP_CHANGE_OUT_FORMAT;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraGetIspOutFormat(int* mediaType) {
    if (mediaType == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *mediaType = static_cast<int>(m_applied.outMediaType);
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetFlip(int direction, int on) {
    // Direction 0 sets flipH and 1 sets flipV; any other direction is refused.
    if (direction != 0 && direction != 1) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    (direction == 0 ? m_pending.flipH : m_pending.flipV) = on;
    m_pending.changeCode = ISP_CHANGE_FLIP;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetMonochrome(int on) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.monochrome = on;
    m_pending.changeCode = ISP_CHANGE_MONOCHROME;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_SetBlackOffset(int offset) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Samples have at most 16 bits: beyond +-65536 every offset gives the
    // same frame, and the held value keeps sample - offset inside int.
    m_pending.blackOffset = std::clamp(offset, -65536, 65536);
    m_pending.changeCode = ISP_CHANGE_BLACK_OFFSET;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_SetAuxParamA(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.auxA = value;
    m_pending.changeCode = ISP_CHANGE_AUX_PARAM;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_SetAuxParamB(int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.auxB = value;
    m_pending.changeCode = ISP_CHANGE_AUX_PARAM;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_CameraSetHotPixel(uint8_t on) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.hotPixel = on;
    m_pending.changeCode = ISP_CHANGE_HOT_PIXEL;
    return CAMERA_STATUS_OK;
}

int CameraISP::CISP_SetChannelMeans(uint8_t red, uint8_t greenRed, uint8_t greenBlue, uint8_t blue) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Stored directly; PrepareFrame derives the green mean from these values on the next frame.
    m_meanR = red;
    m_meanGr = greenRed;
    m_meanGb = greenBlue;
    m_meanB = blue;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------- per frame

// The curve sources themselves (generated curve, presets, custom tables)
// are never overwritten here: the channel tables are rebuilt from the table
// of the applied mode whenever anything that selects it has changed.
void CameraISP::ApplyPending() {
    // Returns at once when no setter has run and no custom table was written. m_customDirty forces
    // a rebuild only when the pending mode is custom, but it is cleared either way.
    if (m_pending.changeCode == ISP_CHANGE_NONE && !m_customDirty) return;
    IspParams& a = m_applied;
    const IspParams& p = m_pending;
    bool lutChanged = m_customDirty && p.lutMode == ISP_LUT_CUSTOM;
    // Each LUT selection field is compared on its own, and the channel tables are rebuilt once at
    // the end if any of them differs. A gamma or contrast change regenerates the generated table
    // even while another mode is selected, so switching to that mode later finds the current
    // curve.
    if (p.lutMode != a.lutMode) {
        a.lutMode = p.lutMode;
        lutChanged = true;
    }
    if (p.gamma != a.gamma || p.gammaContrast != a.gammaContrast) {
        a.gamma = p.gamma;
        a.gammaContrast = p.gammaContrast;
        RegenerateCurve(a.gamma, a.gammaContrast, m_generatedLut.data());
        lutChanged = true;
    }
    if (p.presetIndex != a.presetIndex) {
        a.presetIndex = p.presetIndex;
        lutChanged = true;
    }
    if (lutChanged) ReduceChannelTables();

    // The remaining fields are copied whether or not they changed; lutEnable and channelCount are
    // not part of this copy.
    a.sharpness = p.sharpness;
    a.contrast = p.contrast;
    a.saturation = p.saturation;
    a.outMediaType = p.outMediaType;
    a.flipH = p.flipH;
    a.flipV = p.flipV;
    a.monochrome = p.monochrome;
    a.blackOffset = p.blackOffset;
    a.auxA = p.auxA;
    a.auxB = p.auxB;
    a.hotPixel = p.hotPixel;
    m_pending.changeCode = ISP_CHANGE_NONE;
    m_customDirty = false;
}

int CameraISP::GreenMean() {
    // Integer mean, truncated: 101 and 102 give 101.
    m_greenMean = (m_meanGr + m_meanGb) / 2;
    return m_greenMean;
}

// Builds the colour matrix in fixed point, with 256 as 1.0. Saturation s adds d = s - 128 to each
// diagonal entry and subtracts d / 2 from each other entry. So s = 160 gives +32 on the diagonal
// and -16 elsewhere; a row of the identity still sums to 256, and greys stay grey. s = 128 leaves
// the matrix unchanged.
void CameraISP::FrameMatrix(bool identity, int* m) const {
    if (identity) {
        const int id[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
        std::copy_n(id, 9, m);
        return;
    }
    // 64 bits: settings and matrix may be anywhere in the int range.
    const int64_t d = static_cast<int64_t>(m_applied.saturation) - 128;
    const int64_t h = d / 2;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t v = m_colorMatrix[r * 3 + c] + (r == c ? d : -h);
            m[r * 3 + c] = static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
    }
}

// Checks the frame against the applied output and fills the per-frame constants for a processor.
// *out is written only after every check passes, so a refusal leaves it untouched.
int CameraISP::PrepareFrame(uint32_t processorInput, const stImageInfo* in, stImageInfo* out, FrameSetup* fs) {
    if (!ParseOutputFormat(m_applied.outMediaType, &fs->format)) return CAMERA_STATUS_UNSUPPORTED;
    if (!CameraISP::WritesOutput(processorInput, m_applied.outMediaType)) return CAMERA_STATUS_UNSUPPORTED;
    fs->width = in->iWidth;
    fs->height = in->iHeight;
    // Zero or negative sizes are refused here, before any row loop runs.
    if (fs->width <= 0 || fs->height <= 0) return CAMERA_STATUS_UNSUPPORTED;
    const bool bayer = processorInput == CAMERA_MEDIA_TYPE_BAYGR8 || processorInput == CAMERA_MEDIA_TYPE_BAYGR12 ||
                       processorInput == CAMERA_MEDIA_TYPE_BAYGR16;
    // Bayer cells are 2x2 and YUV pixel pairs share their chroma.
    if (bayer && (fs->width % 2 != 0 || fs->height % 2 != 0)) return CAMERA_STATUS_UNSUPPORTED;
    if (processorInput == CAMERA_MEDIA_TYPE_YUV422 && fs->width % 2 != 0) return CAMERA_STATUS_UNSUPPORTED;

    *out = *in;
    // The output size is width * height * bytes per pixel of the output format. Every other field,
    // the sizes included, comes from the input.
    out->uBytes = static_cast<uint32_t>(fs->width) * static_cast<uint32_t>(fs->height) *
                  static_cast<uint32_t>(fs->format.bytesPerPixel);
    out->uMediaType = m_applied.outMediaType;

    const IspParams& a = m_applied;
    // The table is skipped when it could only be a gamma curve of exponent one: generated mode at
    // gamma 100 and contrast 100.
    fs->lutUse = a.lutEnable != 0 && !(a.lutMode == ISP_LUT_GENERATED && a.gamma == 100 && a.gammaContrast == 100);
    GreenMean();
    // Sharpness is scaled by 128 / 25 in 64 bits, then clamped into int: sharpness 25 gives 128
    // and 50 gives 256.
    fs->sharpK = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(a.sharpness) * 128 / 25, INT32_MIN, INT32_MAX));
    // Contrast 50 is neutral. contrastF is contrast / 50, so 75 gives 1.5 and 25 gives 0.5.
    fs->contrastOn = a.contrast != 50;
    fs->contrastF = a.contrast / 50.0;
    m_applied.channelCount = m_monoSensor ? 3 : 4;
    // The identity matrix is used for a monochrome sensor, for monochrome output, and at
    // saturation 0.
    FrameMatrix(m_monoSensor || a.monochrome != 0 || a.saturation == 0, fs->matrix);
    return CAMERA_STATUS_OK;
}

int CameraISP::ISPProcess(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                          int gainG, int gainB) {
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Holds the mutex for the whole frame, so setters on other threads wait until the frame is
    // done. A new input type first rebuilds the channel tables at its length; only then are
    // pending settings applied, which may rebuild them again with a new selection. A type without
    // a table length is refused before anything changes.
    const uint32_t type = in->uMediaType;
    if (type != m_lastInputType) {
        const int n = LutLengthOf(type);
        if (n == 0) return CAMERA_STATUS_UNSUPPORTED;
        m_lutLength = n;
        ReduceChannelTables();
        m_lastInputType = type;
    }
    ApplyPending();

    const uint32_t outType = m_applied.outMediaType;
    // Bayer input goes to a raw processor when the output is one of its raw Bayer types, otherwise
    // to the colour processor. YUV422 has its own entry point and is not dispatched here.
    switch (type) {
    case CAMERA_MEDIA_TYPE_MONO8:
        return ISPProcess_Mono8(in, src, out, dst);
    case CAMERA_MEDIA_TYPE_MONO12:
        return ISPProcess_Mono12(in, src, out, dst);
    case CAMERA_MEDIA_TYPE_MONO16:
        return ISPProcess_Mono16(in, src, out, dst);
    case CAMERA_MEDIA_TYPE_BAYGR8:
        if (outType == CAMERA_MEDIA_TYPE_BAYGR8) return ISPProcess_BayerGR8_Raw8(in, src, out, dst, gainR, gainG, gainB);
        if (outType == CAMERA_MEDIA_TYPE_BAYGR12) return ISPProcess_BayerGR8_Raw12(in, src, out, dst, gainR, gainG, gainB);
        return ISPProcess_BayerGR8(in, src, out, dst, gainR, gainG, gainB);
    case CAMERA_MEDIA_TYPE_BAYGR12:
        if (outType == CAMERA_MEDIA_TYPE_BAYGR12) return ISPProcess_BayerGR12_Raw12(in, src, out, dst, gainR, gainG, gainB);
        if (outType == CAMERA_MEDIA_TYPE_BAYGR8) return ISPProcess_BayerGR12_Raw8(in, src, out, dst, gainR, gainG, gainB);
        return ISPProcess_BayerGR12(in, src, out, dst, gainR, gainG, gainB);
    case CAMERA_MEDIA_TYPE_BAYGR16:
        if (outType == CAMERA_MEDIA_TYPE_BAYGR16) return ISPProcess_BayerGR16_Raw16(in, src, out, dst, gainR, gainG, gainB);
        return ISPProcess_BayerGR16(in, src, out, dst, gainR, gainG, gainB);
    default:
        return CAMERA_STATUS_UNSUPPORTED;
    }
}

// Grow-only scratch buffer kept between frames. Growing may move it, so a pointer from an earlier
// call stays valid only until a later call asks for more.
uint8_t* CameraISP::WorkBytes(size_t n) {
    if (m_work.size() < n) m_work.resize(n);
    return m_work.data();
}

int32_t* CameraISP::WorkInts(size_t n) {
    if (m_workInt.size() < n) m_workInt.resize(n);
    return m_workInt.data();
}

// ---------------------------------------------------------------- processors

int CameraISP::ISPProcess_BayerGR8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                   int gainG, int gainB) {
    // The colour processors differ only in the input sample depth they pass on.
    return BayerColour(8, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                    int gainG, int gainB) {
    return BayerColour(12, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                    int gainG, int gainB) {
    return BayerColour(16, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR8_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                        int gainR, int gainG, int gainB) {
    // The raw processors pass input and output depths; 8 to 12 is the only pair that passes false
    // as the third argument.
    return BayerRaw(8, 8, true, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR8_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                         int gainR, int gainG, int gainB) {
    return BayerRaw(8, 12, false, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR12_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                          int gainR, int gainG, int gainB) {
    return BayerRaw(12, 12, true, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR12_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                         int gainR, int gainG, int gainB) {
    return BayerRaw(12, 8, true, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BayerGR16_Raw16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                          int gainR, int gainG, int gainB) {
    return BayerRaw(16, 16, true, in, src, out, dst, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_Mono8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) {
    // The monochrome processors likewise pass only the sample depth.
    return MonoProcess(8, in, src, out, dst);
}

int CameraISP::ISPProcess_Mono12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) {
    return MonoProcess(12, in, src, out, dst);
}

int CameraISP::ISPProcess_Mono16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) {
    return MonoProcess(16, in, src, out, dst);
}

int CameraISP::ISPProcess_YUV422(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) {
    // Converts packed YUV 4:2:2 to the applied output. Each four-byte group is U, Y0, V, Y1, so
    // two pixels share one chroma pair. Source rows are 2 * width bytes, and output rows are width
    // * bytes per pixel.
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    FrameSetup fs;
    int ret = PrepareFrame(CAMERA_MEDIA_TYPE_YUV422, in, out, &fs);
    if (ret != CAMERA_STATUS_OK) return ret;
    const int w = fs.width;
    const uint32_t type = m_applied.outMediaType;
    const int bpp = fs.format.bytesPerPixel;
    const bool grey = m_applied.monochrome != 0;
    // RGB8 and BGRA8 use fixed-point coefficients over 256 (360, 88, 184 and 455 approximate
    // 1.4025, 0.3443, 0.7144 and 1.773); other colour outputs use the doubles. With Y = 100, U =
    // 128 and V = 192, the fixed form gives r = 190, g = 54, b = 100, and the double form gives r
    // = 189, g = 55, b = 100.
    const bool intForm = type == CAMERA_MEDIA_TYPE_RGB8 || type == CAMERA_MEDIA_TYPE_BGRA8;
    // Kind 0x14 stores red first, and the other colour kind stores blue first. Four-byte outputs
    // get an opaque alpha of 255.
    const bool redFirst = fs.format.kind == 0x14;
    for (int y = 0; y < fs.height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * 2 * w;
        uint8_t* d = dst + static_cast<size_t>(y) * w * bpp;
        for (int x = 0; x < w; x += 2, s += 4) {
            const int u = s[0] - 128;
            const int v = s[2] - 128;
            const int ys[2] = {s[1], s[3]};
            for (int i = 0; i < 2; ++i, d += bpp) {
                const int Y = ys[i];
                // A MONO8 output takes the luma alone, one byte per pixel.
                if (type == CAMERA_MEDIA_TYPE_MONO8) {
                    d[0] = static_cast<uint8_t>(Y);
                    continue;
                }
                int r, g, b;
                if (grey) {
                    r = g = b = Y;
                } else if (intForm) {
                    r = Y + ((v * 360) >> 8);
                    g = Y - ((u * 88) >> 8) - ((v * 184) >> 8);
                    b = Y + ((u * 455) >> 8);
                } else {
                    r = Y + static_cast<int>(v * 1.4025);
                    g = Y - static_cast<int>(u * 0.3443) - static_cast<int>(v * 0.7144);
                    b = Y + static_cast<int>(u * 1.773);
                }
                d[0] = Sat8(redFirst ? r : b);
                d[1] = Sat8(g);
                d[2] = Sat8(redFirst ? b : r);
                if (bpp == 4) d[3] = 255;
            }
        }
    }
    return CAMERA_STATUS_OK;
}

// Works in place on an 8-bit frame of one byte per pixel, skipping a two-pixel border. Neighbours
// are taken two apart, which matches the same colour site of a 2x2 pattern, and the 3x3 sample
// includes the pixel itself. Because the frame changes as it is scanned, pixels above and to the
// left are read after their own replacement.
int CameraISP::ISPProcess_HotPixel(uint8_t* frame, stImageInfo* info, int mode) {
    if (frame == nullptr || info == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    const int w = info->iWidth;
    const int h = info->iHeight;
    for (int y = 2; y <= h - 3; ++y) {
        uint8_t* row = frame + static_cast<size_t>(y) * w;
        for (int x = 2; x <= w - 3; ++x) {
            const int v = row[x];
            // Only values from 31 to 199 are examined; near-black and near-white pixels are kept
            // as they are.
            if (v <= 30 || v >= 200) continue;
            int n[9];
            int k = 0;
            for (int dy = -2; dy <= 2; dy += 2) {
                const uint8_t* r = row + static_cast<ptrdiff_t>(dy) * w;
                for (int dx = -2; dx <= 2; dx += 2) n[k++] = r[x + dx];
            }
            const int med = MedianOf9(n);
            // After sorting, n[0] and n[8] are the extremes. In mode 0, a pixel within 4 of the
            // median is smoothed to it. Otherwise a pixel is replaced only when it is the minimum
            // and more than 5 below the next value, or the maximum and more than 5 above the next.
            // For example, with v = 120 and the others from 80 to 90, v is n[8] and 30 above n[7]
            // = 90, so it becomes the median.
            if (std::abs(v - med) <= 4 && mode == 0) {
                row[x] = static_cast<uint8_t>(med);
            } else if (v == n[0] && n[1] - v > 5) {
                row[x] = static_cast<uint8_t>(med);
            } else if (v == n[8] && v - n[7] > 5) {
                row[x] = static_cast<uint8_t>(med);
            }
        }
    }
    return CAMERA_STATUS_OK;
}
