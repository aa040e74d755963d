// Image pipeline for cameras whose FPGA does the colour work. The device
// setters are at the top; the host processors (packing, demosaic, grey
// conversion, copies, flips) follow.
#include "CameraISPInDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CameraStatus.h"
#include "MediaType.h"
#include "QNCamObject.h"

namespace {

// Threshold the device's hot-pixel filter runs with.
constexpr int kHotPixelThreshold = 60;
// Luma weights of the saturation matrix (red, green, blue).
constexpr float kLumaWeight[3] = {0.213f, 0.715f, 0.072f};
constexpr uint32_t kGammaFirstWord = 1u << 25;
constexpr uint32_t kGammaWord = 1u << 24;

// v(x) = trunc(4096 (x / 4096)^e - 0.5). Within 0..4095 for gammas from 0
// up; the clamp keeps the 12-bit field intact for a negative gamma.
uint32_t GammaValue(float x, float e)
{
    const double y = 4096.0 * std::pow(static_cast<double>(x / 4096.0f), static_cast<double>(e)) - 0.5;
    if (!(y > 0.0)) {
        return 0;
    }
    if (y >= 4095.0) {
        return 4095;
    }
    return static_cast<uint32_t>(y);
}

uint16_t MatrixCoefficient(float v)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    return static_cast<uint16_t>(static_cast<int64_t>(v));
}

// ------------------------------------------------------------ pixel writers

// Colour pixel, red or blue first, with an opaque fourth byte for 4-byte outputs.
template <int Bpp, bool RedFirst>
struct PackColour {
    static constexpr int kBpp = Bpp;
    static void Put(uint8_t* d, int r, int g, int b)
    {
        d[0] = static_cast<uint8_t>(RedFirst ? r : b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(RedFirst ? b : r);
        if (Bpp == 4) {
            d[3] = 255;
        }
    }
};

// Grey value of a colour pixel, in one byte or as a host-order uint16.
template <int Bpp>
struct PackGrey {
    static constexpr int kBpp = Bpp;
    static void Put(uint8_t* d, int r, int g, int b)
    {
        const int grey = (150 * g + 76 * r + 29 * b) >> 8;
        if (Bpp == 1) {
            d[0] = static_cast<uint8_t>(grey);
        } else {
            const uint16_t w = static_cast<uint16_t>(grey);
            std::memcpy(d, &w, sizeof w);
        }
    }
};

// One grey sample into one byte, or three (and an opaque fourth).
template <int Bpp>
struct PackSample {
    static constexpr int kBpp = Bpp;
    static void Put(uint8_t* d, int v)
    {
        d[0] = static_cast<uint8_t>(v);
        if (Bpp >= 3) {
            d[1] = static_cast<uint8_t>(v);
            d[2] = static_cast<uint8_t>(v);
        }
        if (Bpp == 4) {
            d[3] = 255;
        }
    }
};

// Places the pixels of source row y: rows bottom-up under a vertical flip,
// right to left under a horizontal one.
template <typename Pack>
class RowWriter {
public:
    RowWriter(uint8_t* dst, int width, int height, bool flipH, bool flipV)
        : m_dst(dst), m_width(width), m_height(height), m_flipH(flipH), m_flipV(flipV),
          m_stride(static_cast<size_t>(width) * Pack::kBpp)
    {
    }
    void Row(int y)
    {
        uint8_t* row = m_dst + static_cast<size_t>(m_flipV ? m_height - 1 - y : y) * m_stride;
        if (m_flipH) {
            m_pos = row + static_cast<size_t>(m_width - 1) * Pack::kBpp;
            m_step = -Pack::kBpp;
        } else {
            m_pos = row;
            m_step = Pack::kBpp;
        }
    }
    uint8_t* At(int x) const { return m_pos + static_cast<ptrdiff_t>(x) * m_step; }
    void Put(int x, int r, int g, int b) const { Pack::Put(At(x), r, g, b); }

private:
    uint8_t* m_dst;
    int m_width;
    int m_height;
    bool m_flipH;
    bool m_flipV;
    size_t m_stride;
    uint8_t* m_pos = nullptr;
    ptrdiff_t m_step = 0;
};

// ------------------------------------------------------------ demosaic

// Means of input samples reduced to 8 bits in one shift (Shift 4 for
// 12-bit input, 8 for 16-bit).
template <int Shift>
struct Mean {
    static int One(uint32_t a) { return static_cast<int>(a >> Shift); }
    static int Two(uint32_t a, uint32_t b) { return static_cast<int>((a + b) >> (1 + Shift)); }
    static int Three(uint32_t a, uint32_t b, uint32_t c) { return static_cast<int>(((a + b + c) / 3) >> Shift); }
    static int Four(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return static_cast<int>((a + b + c + d) >> (2 + Shift));
    }
};

// Bilinear demosaic of a GRBG frame (width and height even, at least 2):
// even rows G R G R ..., odd rows B G B G .... Border pixels take the
// nearest samples of each colour that exist.
template <typename T, int Shift, typename Pack>
void Demosaic(const T* src, int W, int H, RowWriter<Pack>& out)
{
    using M = Mean<Shift>;
    const size_t stride = static_cast<size_t>(W);

    // First row: green and red sites.
    {
        const T* mid = src;
        const T* dn = src + stride;
        out.Row(0);
        out.Put(0, M::One(mid[1]), M::One(mid[0]), M::One(dn[0]));
        for (int x = 1; x < W - 1; x += 2) {
            out.Put(x, M::One(mid[x]), M::Three(mid[x - 1], mid[x + 1], dn[x]), M::Two(dn[x - 1], dn[x + 1]));
            out.Put(x + 1, M::Two(mid[x], mid[x + 2]), M::One(mid[x + 1]), M::One(dn[x + 1]));
        }
        out.Put(W - 1, M::One(mid[W - 1]), M::Two(dn[W - 1], mid[W - 2]), M::One(dn[W - 2]));
    }

    for (int y = 1; y < H - 1; ++y) {
        const T* mid = src + static_cast<size_t>(y) * stride;
        const T* up = mid - stride;
        const T* dn = mid + stride;
        out.Row(y);
        if ((y & 1) == 0) {
            // Green and red sites.
            out.Put(0, M::One(mid[1]), M::One(mid[0]), M::Two(up[0], dn[0]));
            for (int x = 1; x < W - 1; x += 2) {
                out.Put(x, M::One(mid[x]), M::Four(mid[x - 1], mid[x + 1], up[x], dn[x]),
                        M::Four(up[x - 1], up[x + 1], dn[x - 1], dn[x + 1]));
                out.Put(x + 1, M::Two(mid[x], mid[x + 2]), M::One(mid[x + 1]), M::Two(up[x + 1], dn[x + 1]));
            }
            out.Put(W - 1, M::One(mid[W - 1]), M::Three(mid[W - 2], up[W - 1], dn[W - 1]),
                    M::Two(up[W - 2], dn[W - 2]));
        } else {
            // Blue and green sites.
            out.Put(0, M::Two(up[1], dn[1]), M::Three(up[0], mid[1], dn[0]), M::One(mid[0]));
            for (int x = 1; x < W - 1; x += 2) {
                out.Put(x, M::Two(up[x], dn[x]), M::One(mid[x]), M::Two(mid[x - 1], mid[x + 1]));
                out.Put(x + 1, M::Four(up[x], up[x + 2], dn[x], dn[x + 2]),
                        M::Four(mid[x], mid[x + 2], up[x + 1], dn[x + 1]), M::One(mid[x + 1]));
            }
            out.Put(W - 1, M::Two(up[W - 1], dn[W - 1]), M::One(mid[W - 1]), M::One(mid[W - 2]));
        }
    }

    // Last row: blue and green sites.
    {
        const T* mid = src + static_cast<size_t>(H - 1) * stride;
        const T* up = mid - stride;
        out.Row(H - 1);
        out.Put(0, M::One(up[1]), M::Two(up[0], mid[1]), M::One(mid[0]));
        for (int x = 1; x < W - 1; x += 2) {
            out.Put(x, M::One(up[x]), M::One(mid[x]), M::Two(mid[x - 1], mid[x + 1]));
            out.Put(x + 1, M::Two(up[x], up[x + 2]), M::Three(up[x + 1], mid[x], mid[x + 2]), M::One(mid[x + 1]));
        }
        // The blue of the corner is the blue sample to its left.
        out.Put(W - 1, M::One(up[W - 1]), M::One(mid[W - 1]), M::One(mid[W - 2]));
    }
}

template <typename T, int Shift, typename Pack>
void DemosaicInto(const uint8_t* src, uint8_t* dst, int W, int H, bool flipH, bool flipV)
{
    RowWriter<Pack> out(dst, W, H, flipH, flipV);
    Demosaic<T, Shift, Pack>(reinterpret_cast<const T*>(src), W, H, out);
}

using DemosaicFn = void (*)(const uint8_t*, uint8_t*, int, int, bool, bool);

// The demosaic for an output layout; null when the layout cannot be packed.
template <typename T, int Shift>
DemosaicFn PickDemosaic(const IspOutputFormat& f)
{
    const bool colour = f.kind == 0x14 || f.kind == 0x15;
    if (colour) {
        const bool redFirst = f.kind == 0x14;
        if (f.bytesPerPixel == 3) {
            return redFirst ? DemosaicInto<T, Shift, PackColour<3, true>> : DemosaicInto<T, Shift, PackColour<3, false>>;
        }
        if (f.bytesPerPixel == 4) {
            return redFirst ? DemosaicInto<T, Shift, PackColour<4, true>> : DemosaicInto<T, Shift, PackColour<4, false>>;
        }
        return nullptr;
    }
    if (f.bytesPerPixel == 1) {
        return DemosaicInto<T, Shift, PackGrey<1>>;
    }
    if (f.bytesPerPixel == 2) {
        return DemosaicInto<T, Shift, PackGrey<2>>;
    }
    return nullptr;
}

// ------------------------------------------------------------ grey conversion

template <typename T, int Shift, int Bpp>
void GreyInto(const uint8_t* src, uint8_t* dst, int W, int H, bool flipH, bool flipV)
{
    using Pack = PackSample<Bpp>;
    const T* s = reinterpret_cast<const T*>(src);
    RowWriter<Pack> out(dst, W, H, flipH, flipV);
    for (int y = 0; y < H; ++y, s += W) {
        out.Row(y);
        for (int x = 0; x < W; ++x) {
            Pack::Put(out.At(x), s[x] >> Shift);
        }
    }
}

using GreyFn = void (*)(const uint8_t*, uint8_t*, int, int, bool, bool);

// Colour outputs of three or four bytes and Mono8 take grey samples.
template <typename T, int Shift>
GreyFn PickGrey(const IspOutputFormat& f)
{
    if ((f.kind == 0x14 || f.kind == 0x15) && f.bytesPerPixel == 3) {
        return GreyInto<T, Shift, 3>;
    }
    if ((f.kind == 0x14 || f.kind == 0x15) && f.bytesPerPixel == 4) {
        return GreyInto<T, Shift, 4>;
    }
    if (f.kind == 0 && f.bytesPerPixel == 1) {
        return GreyInto<T, Shift, 1>;
    }
    return nullptr;
}

bool IsEven(int v) { return (v & 1) == 0; }

// ------------------------------------------------------------ raw flips

// Place of sample i of n (n even, at least 2) under a flip that keeps the
// colour of every place: the mirrored place one sample over (n - 2 - i), so
// that even places keep even samples and odd places odd ones; the last
// place, whose sample would lie before the first, repeats the sample of its
// colour two places before it (sample 1).
int BayerFlipped(int i, int n) { return i < n - 1 ? n - 2 - i : 1; }

// A Bayer frame (width and height even) flipped without changing its
// colour order: the flipped picture moved by one column under a horizontal
// flip and by one row under a vertical one, its last column (row) repeating
// the one two before it. A plain flip of the samples would turn a GRBG
// frame into RGGB (horizontal), BGGR (vertical) or GBRG (both), which the
// frame's media type and the camera's reported order do not say.
template <typename T>
void FlipBayer(const T* src, T* dst, int W, int H, bool flipH, bool flipV)
{
    const size_t stride = static_cast<size_t>(W);
    for (int y = 0; y < H; ++y) {
        const T* s = src + static_cast<size_t>(flipV ? BayerFlipped(y, H) : y) * stride;
        T* d = dst + static_cast<size_t>(y) * stride;
        if (!flipH) {
            std::memcpy(d, s, stride * sizeof(T));
            continue;
        }
        // BayerFlipped for every column: samples W - 2 down to 0, then 1.
        std::reverse_copy(s, s + W - 1, d);
        d[W - 1] = s[1];
    }
}

}  // namespace

// ---------------------------------------------------------------- tables

void CameraISPInDevice::BuildGammaTable(int gamma, uint32_t* table)
{
    if (gamma == 100) {
        std::memset(table, 0, sizeof(uint32_t) * FPGA_GAMMA_WORDS);
        return;
    }
    const float e = static_cast<float>(gamma) / 100.0f;
    uint32_t base = GammaValue(0.5f, e);
    for (int i = 0; i < FPGA_GAMMA_WORDS - 2; ++i) {
        const uint32_t next = GammaValue(static_cast<float>(4 * i) + 4.5f, e);
        table[i] = base | (((next - base) & 0xFFF) << 12) | (i == 0 ? kGammaFirstWord : kGammaWord);
        base = next;
    }
    table[FPGA_GAMMA_WORDS - 2] = GammaValue(4095.5f, e) | kGammaWord;
    // Read by the device as "curve on".
    table[FPGA_GAMMA_WORDS - 1] = 1;
}

void CameraISPInDevice::BuildColourMatrix(int saturation, uint16_t* matrix)
{
    const float s = static_cast<float>(saturation) / 128.0f;
    const float c = 1.0f - s;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const float w = c * kLumaWeight[col];
            matrix[row * 3 + col] = MatrixCoefficient((row == col ? s + w : w) * 128.0f);
        }
    }
    matrix[9] = matrix[10] = matrix[11] = 0;
}

// ---------------------------------------------------------------- lifecycle

CameraISPInDevice::CameraISPInDevice(CQNCamObject* cam) : CameraISP(nullptr), m_cam(cam) {}

CameraISPInDevice::~CameraISPInDevice() = default;

int CameraISPInDevice::CISP_Start()
{
    int monochrome, saturation, gamma, sharpness;
    uint8_t hotPixel;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        monochrome = m_applied.monochrome;
        saturation = m_applied.saturation;
        gamma = m_applied.gamma;
        hotPixel = m_applied.hotPixel;
        sharpness = m_applied.sharpness;
    }
    CISP_CameraSetMonochrome(monochrome);
    CISP_CameraSetSaturation(saturation);
    CISP_CameraSetGamma(gamma);
    CISP_CameraSetHotPixel(hotPixel);
    CISP_CameraSetSharpness(sharpness);
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::CISP_Stop() { return CAMERA_STATUS_OK; }

// ---------------------------------------------------------------- setters

int CameraISPInDevice::CISP_CameraSetGamma(int percent)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_applied.gamma = percent;
        m_pending.gamma = percent;
    }
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    uint32_t table[FPGA_GAMMA_WORDS];
    BuildGammaTable(percent, table);
    return m_cam->SetFpgaGammaTable(table);
}

int CameraISPInDevice::CISP_CameraSetSharpness(int value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_applied.sharpness = value;
        m_pending.sharpness = value;
    }
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    return m_cam->SetFpgaSharpness(value != 0 ? 1 : 0, value);
}

int CameraISPInDevice::SendColour(int monochrome, int saturation)
{
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    if (monochrome == 0 && saturation == 128) {
        return m_cam->EnableFpgaColorMatrix(0);
    }
    uint16_t matrix[FPGA_MATRIX_WORDS];
    BuildColourMatrix(monochrome != 0 ? 0 : saturation, matrix);
    const int ret = m_cam->SetFpgaColorMatrix(matrix);
    const int enableRet = m_cam->EnableFpgaColorMatrix(1);
    return ret != CAMERA_STATUS_OK ? ret : enableRet;
}

int CameraISPInDevice::CISP_CameraSetSaturation(int value)
{
    int monochrome;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_applied.saturation = value;
        m_pending.saturation = value;
        monochrome = m_applied.monochrome;
    }
    // While monochrome is on the device keeps the grey matrix.
    if (monochrome != 0) {
        return CAMERA_STATUS_OK;
    }
    return SendColour(0, value);
}

int CameraISPInDevice::CISP_CameraSetContrast(int value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_applied.contrast = value;
    m_pending.contrast = value;
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::CISP_CameraSetMonochrome(int on)
{
    int saturation;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_applied.monochrome = on;
        m_pending.monochrome = on;
        saturation = m_applied.saturation;
    }
    return SendColour(on, saturation);
}

int CameraISPInDevice::CISP_CameraSetHotPixel(uint8_t on)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_applied.hotPixel = on;
        m_pending.hotPixel = on;
    }
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    return m_cam->SetFpgaHotPixel(on, kHotPixelThreshold);
}

// ---------------------------------------------------------------- processors

int CameraISPInDevice::OutputGeometry(const stImageInfo* in, bool bayer, IspOutputFormat* format)
{
    if (!ParseOutputFormat(m_applied.outMediaType, format)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (in->iWidth <= 0 || in->iHeight <= 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Bayer cells are 2x2.
    if (bayer && (!IsEven(in->iWidth) || !IsEven(in->iHeight))) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return CAMERA_STATUS_OK;
}

void CameraISPInDevice::FillOutputInfo(const stImageInfo* in, const IspOutputFormat& format, stImageInfo* out) const
{
    *out = *in;
    out->uBytes = static_cast<uint32_t>(in->iWidth) * static_cast<uint32_t>(in->iHeight) *
                  static_cast<uint32_t>(format.bytesPerPixel);
    out->uMediaType = m_applied.outMediaType;
}

template <int Offset>
int CameraISPInDevice::ISPProcess_Mono_2Bytes(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    IspOutputFormat f;
    int ret = OutputGeometry(in, false, &f);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const GreyFn grey = PickGrey<uint16_t, Offset>(f);
    if (grey == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    FillOutputInfo(in, f, out);
    grey(src, dst, in->iWidth, in->iHeight, m_applied.flipH != 0, m_applied.flipV != 0);
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::ISPProcess_Mono8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    IspOutputFormat f;
    int ret = OutputGeometry(in, false, &f);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const GreyFn grey = PickGrey<uint8_t, 0>(f);
    if (grey == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    FillOutputInfo(in, f, out);
    grey(src, dst, in->iWidth, in->iHeight, m_applied.flipH != 0, m_applied.flipV != 0);
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::ISPProcess_Mono12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    return ISPProcess_Mono_2Bytes<4>(in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_Mono16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    return ISPProcess_Mono_2Bytes<8>(in, src, out, dst);
}

template <int Depth>
int CameraISPInDevice::BayerDemosaic(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    IspOutputFormat f;
    int ret = OutputGeometry(in, true, &f);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Colour off: the raw samples as grey.
    if (m_applied.saturation == 0 || m_applied.monochrome != 0) {
        if constexpr (Depth == 8) {
            return ISPProcess_Mono8(in, src, out, dst);
        } else {
            return ISPProcess_Mono_2Bytes<Depth - 8>(in, src, out, dst);
        }
    }
    DemosaicFn demosaic;
    if constexpr (Depth == 8) {
        demosaic = PickDemosaic<uint8_t, 0>(f);
    } else {
        demosaic = PickDemosaic<uint16_t, Depth - 8>(f);
    }
    if (demosaic == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    FillOutputInfo(in, f, out);
    demosaic(src, dst, in->iWidth, in->iHeight, m_applied.flipH != 0, m_applied.flipV != 0);
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::RawCopy(int bytesPerSample, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst)
{
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    IspOutputFormat f;
    int ret = OutputGeometry(in, true, &f);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The output keeps the input's layout, sample for sample.
    if (m_applied.outMediaType != in->uMediaType || f.bytesPerPixel != bytesPerSample) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    FillOutputInfo(in, f, out);
    const bool flipH = m_applied.flipH != 0;
    const bool flipV = m_applied.flipV != 0;
    if (!flipH && !flipV) {
        std::memcpy(dst, src, out->uBytes);
        return CAMERA_STATUS_OK;
    }
    if (bytesPerSample == 1) {
        FlipBayer(src, dst, in->iWidth, in->iHeight, flipH, flipV);
    } else {
        FlipBayer(reinterpret_cast<const uint16_t*>(src), reinterpret_cast<uint16_t*>(dst), in->iWidth, in->iHeight,
                  flipH, flipV);
    }
    return CAMERA_STATUS_OK;
}

int CameraISPInDevice::ISPProcess_BayerGR8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int, int,
                                           int)
{
    return BayerDemosaic<8>(in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_BayerGR12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int,
                                            int, int)
{
    return BayerDemosaic<12>(in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_BayerGR16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int,
                                            int, int)
{
    return BayerDemosaic<16>(in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_BayerGR8_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                                int, int, int)
{
    return RawCopy(1, in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_BayerGR12_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                                  int, int, int)
{
    return RawCopy(2, in, src, out, dst);
}

int CameraISPInDevice::ISPProcess_BayerGR16_Raw16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                                  int, int, int)
{
    return RawCopy(2, in, src, out, dst);
}

// Raw frames keep the depth the device delivers.
int CameraISPInDevice::ISPProcess_BayerGR8_Raw12(stImageInfo*, uint8_t*, stImageInfo*, uint8_t*, int, int, int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}

int CameraISPInDevice::ISPProcess_BayerGR12_Raw8(stImageInfo*, uint8_t*, stImageInfo*, uint8_t*, int, int, int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}
