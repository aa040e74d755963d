/*
 * Runs an auto-exposure loop: each frame CE_AutoExposure takes the frame's gain, line time and
 * exposure, measures brightness by one of three statistics and steps exposure lines and gain
 * toward a target brightness. Setters write a pending Settings copy and a change code under the
 * recursive mutex; ApplyPending copies them into the current settings at the start of the next
 * step, and getters read the current ones. Decide picks the next lines and gain from the
 * brightness error, and Commit moves half or all the way toward them by an alternating phase,
 * snapping to whole flicker periods when anti-flicker applies. m_counter decides how many frames
 * pass before the next measurement.
 */
#include "CameraExposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "CameraStatus.h"
#include "MediaType.h"
#include "SettingAccess.h"

namespace {

// Brightness is on an 8-bit scale; a step is taken only outside target +- 10.
constexpr int kAeHysteresis = 10;
// One step asks for at most three times the current exposure x gain.
constexpr double kAeMaxStepRatio = 2.0;
// Brightness is averaged over the last few measurements while the loop rests.
constexpr int kAeHistoryLength = 4;
// Gain units: 1/1000 dB; linear factor = 10^(gain / 20000).
constexpr double kGainPerDecade = 20000.0;
// Flicker periods: twice the mains frequency.
constexpr double kFlickerPeriod50HzUs = 10000.0;
// Half of a 60 Hz mains cycle: 1000000 / 120 is about 8333 us.
constexpr double kFlickerPeriod60HzUs = 8333.0;
// Used by MaxLines until a frame time is set: with mode 1 or a maximum of -1 it caps the exposure
// at 200 ms.
constexpr double kDefaultFrameTimeUs = 200000.0;
// Luma weights in 1/256 (green, red, blue).
constexpr int kLumaG = 150, kLumaR = 76, kLumaB = 29;
// 3 x 3 zone weights, row by row; they sum to 16.
constexpr int kZoneWeights[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

// ---------------------------------------------------------------------------
// Frame statistics: pure functions over one frame.

enum class Layout { Other, Bayer, Mono };

// Layout::Other makes the average and zone statistics report 0 and the histogram report
// unsupported.
struct Format {
    Layout layout = Layout::Other;
    int bytes = 1;  // per sample
    int shift = 0;  // to 8 bits
};

// A 12-bit sample shifted right by 4 and a 16-bit one by 8 give 8-bit levels; any other media type
// gets Layout::Other.
Format FormatOf(uint32_t mediaType)
{
    switch (mediaType) {
    case CAMERA_MEDIA_TYPE_BAYGR8: return {Layout::Bayer, 1, 0};
    case CAMERA_MEDIA_TYPE_BAYGR12: return {Layout::Bayer, 2, 4};
    case CAMERA_MEDIA_TYPE_BAYGR16: return {Layout::Bayer, 2, 8};
    case CAMERA_MEDIA_TYPE_MONO8: return {Layout::Mono, 1, 0};
    case CAMERA_MEDIA_TYPE_MONO12: return {Layout::Mono, 2, 4};
    case CAMERA_MEDIA_TYPE_MONO16: return {Layout::Mono, 2, 8};
    default: return {};
    }
}

// A row of samples, 8- or 16-bit little-endian.
struct Row {
    const uint8_t* p;
    int bytes;
    unsigned operator[](int x) const
    {
        // Two-byte samples are little-endian: bytes 0x34 0x12 give 0x1234.
        return bytes == 1 ? p[x] : static_cast<unsigned>(p[2 * x] | (p[2 * x + 1] << 8));
    }
};

Row RowAt(const uint8_t* data, const Format& f, int width, int y)
{
    // Rows are packed with no padding; the offset y * width * bytes is formed in size_t so it
    // cannot overflow int.
    return {data + static_cast<size_t>(y) * static_cast<size_t>(width) * f.bytes, f.bytes};
}

// Luma of channel means in sample units, brought to 8 bits.
int BayerLuma(uint64_t meanG, uint64_t meanR, uint64_t meanB, int shift)
{
    // The weights sum to 255, so 12-bit means of 4095 give (4095 * 255) >> 12 = 254.
    uint64_t v = (meanG * kLumaG + meanR * kLumaR + meanB * kLumaB) >> (8 + shift);
    return static_cast<int>(std::min<uint64_t>(v, 255));
}

// Channel sums over a rectangle of the frame; samples by their position in
// the GRBG mosaic (even rows G R, odd rows B G).
struct BayerSums {
    uint64_t g = 0, r = 0, b = 0;
    uint64_t ng = 0, nr = 0, nb = 0;
};

// Works on column pairs, so an odd last column of the rectangle is left out.
void SumBayer(const uint8_t* data, const Format& f, int width, int x0, int y0, int x1, int y1, BayerSums* s)
{
    for (int y = y0; y < y1; ++y) {
        Row row = RowAt(data, f, width, y);
        for (int x = x0; x + 1 < x1; x += 2) {
            if ((y & 1) == 0) {
                s->g += row[x];
                s->r += row[x + 1];
            } else {
                s->b += row[x];
                s->g += row[x + 1];
            }
        }
        // Counts follow the pairs summed: x0 0 and x1 7 give three pairs per row, matching the
        // three loop passes.
        uint64_t pairs = x1 > x0 ? static_cast<uint64_t>(x1 - x0) / 2 : 0;
        s->ng += pairs;
        ((y & 1) == 0 ? s->nr : s->nb) += pairs;
    }
}

// Adds into *sum and returns the mean shifted to 8 bits, or bad-argument when no sample was
// counted.
int SumMono(const uint8_t* data, const Format& f, int width, int x0, int y0, int x1, int y1, uint64_t* sum)
{
    uint64_t n = 0;
    for (int y = y0; y < y1; ++y) {
        Row row = RowAt(data, f, width, y);
        for (int x = x0; x < x1; ++x) {
            *sum += row[x];
        }
        n += static_cast<uint64_t>(x1 - x0);
    }
    // The shift comes after the mean: a 16-bit mean of 32768 gives 128.
    return n == 0 ? CAMERA_STATUS_BAD_ARGUMENT : static_cast<int>(std::min<uint64_t>((*sum / n) >> f.shift, 255));
}

// Mean brightness of a rectangle (x0, x1 even for Bayer); -6 without samples.
int RectBrightness(const uint8_t* data, const Format& f, int width, int x0, int y0, int x1, int y1)
{
    if (f.layout == Layout::Mono) {
        uint64_t sum = 0;
        return SumMono(data, f, width, x0, y0, x1, y1, &sum);
    }
    BayerSums s;
    SumBayer(data, f, width, x0, y0, x1, y1, &s);
    // A Bayer rectangle one row tall holds no blue (or no red) samples and fails here.
    if (s.ng == 0 || s.nr == 0 || s.nb == 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return BayerLuma(s.g / s.ng, s.r / s.nr, s.b / s.nb, f.shift);
}

int StatisticsAverage(const stImageInfo& info, const uint8_t* data, const Format& f)
{
    // The 0 returned for an unknown format is still recorded as the brightness by AeStatistic.
    if (f.layout == Layout::Other) {
        return 0;
    }
    return RectBrightness(data, f, info.iWidth, 0, 0, info.iWidth, info.iHeight);
}

int StatisticsZones(const stImageInfo& info, const uint8_t* data, const Format& f)
{
    if (f.layout == Layout::Other) {
        return 0;
    }
    // Bayer zones are cut on whole 2 x 2 cells, so each zone starts on an even row and column and
    // keeps the GRBG phase.
    const int cell = f.layout == Layout::Bayer ? 2 : 1;
    const int across = info.iWidth / cell, down = info.iHeight / cell;
    const int zw = across / 3, zh = down / 3;
    if (zw == 0 || zh == 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The leftover cells are split to centre the grid: a mono frame 1001 wide gives zones 333 wide
    // and a left margin of 1.
    const int left = (across - 3 * zw) / 2, top = (down - 3 * zh) / 2;
    int weighted = 0;
    for (int zy = 0; zy < 3; ++zy) {
        for (int zx = 0; zx < 3; ++zx) {
            int x0 = (left + zx * zw) * cell, y0 = (top + zy * zh) * cell;
            // Each zone is at least one cell, so for Bayer it holds both mosaic rows and
            // RectBrightness does not fail here.
            int zone = RectBrightness(data, f, info.iWidth, x0, y0, x0 + zw * cell, y0 + zh * cell);
            weighted += kZoneWeights[zy * 3 + zx] * zone;
        }
    }
    // The weights sum to 16, so this is the weighted mean of the nine zones.
    return std::min(weighted / 16, 255);
}

// Histogram clusters: the brightness of the populated parts of a histogram,
// weighted by their share of the pixels. P = samples counted (> 0).
int FindHistogramClusters(const uint32_t hist[256], uint64_t p)
{
    // 85 groups of 3 bins (group 0 takes bins 0-3); group 85 is empty.
    constexpr int kGroups = 85;
    uint64_t groups[kGroups + 1] = {};
    // Groups 1-84 cover bins 4-255 (3 * 84 + 3 = 255).
    groups[0] = hist[0] + hist[1] + hist[2] + hist[3];
    for (int k = 1; k < kGroups; ++k) {
        groups[k] = hist[3 * k + 1] + hist[3 * k + 2] + hist[3 * k + 3];
    }
    // A group is busy above 0.5 % of the pixels; a cluster must hold more
    // than 5 % and ends after four quiet groups.
    const uint64_t busy = p / 200, keep = p / 20;
    struct Cluster {
        int start, end;  // inclusive
    };
    Cluster kept[3];
    int nKept = 0;
    // Holds at most three clusters; a fourth or later one overwrites the third.
    auto retain = [&](int start, int end) {
        kept[nKept < 3 ? nKept++ : 2] = {start, end};
    };
    bool open = false;
    int start = 0, quiet = 0;
    uint64_t sum = 0;
    for (int k = 0; k < kGroups; ++k) {
        if (groups[k] > busy) {
            if (!open) {
                open = true;
                start = k;
                sum = 0;
            }
            sum += groups[k];
            quiet = 0;
        } else if (++quiet == 4 && open) {
            if (sum > keep) {
                retain(start, k - 3);
            }
            open = false;
        }
    }
    if (open) {
        // A cluster still open at the top runs through group 85 and is kept whatever its sum.
        retain(start, kGroups);
    }
    uint64_t v = 0;
    for (int i = 0; i < nKept; ++i) {
        uint64_t total = 0, weighted = 0;
        for (int k = kept[i].start; k <= kept[i].end; ++k) {
            total += groups[k];
            weighted += groups[k] * static_cast<uint64_t>(3 * k + 1);
        }
        if (total == 0) {
            continue;
        }
        // Adds the cluster centroid (group k centred on bin 3k + 1) times its whole-percent share;
        // pixels in no cluster count as zero. All 10000 pixels in group 40 give 121 * 100, so 121.
        v += (weighted / total) * (total * 100 / p);
    }
    return static_cast<int>(std::min<uint64_t>(v / 100, 255));
}

struct HistResult {
    int value = 0;
    int r = 0, g1 = 0, g2 = 0, b = 0;
};

// A sample brought to 8 bits, less the black offset, times a white-balance
// gain in 1/128.
inline unsigned Level(unsigned sample, const Format& f, int blackOffset, int wbGain)
{
    // A 12-bit sample 2048 becomes 128, less an offset of 16 gives 112, and a gain of 160 makes
    // 112 * 160 / 128 = 140.
    int s = std::min<int>(static_cast<int>(sample >> f.shift), 255) - blackOffset;
    if (s < 0) {
        s = 0;
    }
    if (wbGain != 128) {
        int64_t product = static_cast<int64_t>(s) * wbGain;
        // Products from 32768 (256 * 128) up give levels above 255, so they stop at 255.
        s = product >= 0x8000 ? 255 : product < 0 ? 0 : static_cast<int>(product / 128);
    }
    return static_cast<unsigned>(s);
}

struct Window {
    bool on;
    int left, top, width, height;
};

int StatisticsHist(const stImageInfo& info, const uint8_t* data, const Format& f, const Window& win,
                   int blackOffset, const int wbGain[3], HistResult* out)
{
    if (f.layout == Layout::Other) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    const int w = info.iWidth, h = info.iHeight;
    int x0 = 0, y0 = 0, x1 = w, y1 = h;
    // A window whose left or top lies beyond the frame is ignored and the whole frame is measured;
    // a negative left or top clips to 0.
    if (win.on && !(w < win.left || h < win.top)) {
        // Clipped to the frame; only the samples counted make the pixel count.
        x0 = std::max(win.left, 0);
        y0 = std::max(win.top, 0);
        // Summed in 64 bits so left + width cannot overflow int.
        x1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(win.left) + win.width, w));
        y1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(win.top) + win.height, h));
    }
    if (x1 <= x0 || y1 <= y0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (f.layout == Layout::Mono) {
        uint32_t hist[256] = {};
        for (int y = y0; y < y1; ++y) {
            Row row = RowAt(data, f, w, y);
            for (int x = x0; x < x1; ++x) {
                ++hist[Level(row[x], f, blackOffset, 128)];
            }
        }
        // The pixel count is the clipped window, the samples actually counted.
        uint64_t p = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
        out->value = FindHistogramClusters(hist, p);
        out->r = out->g1 = out->g2 = out->b = out->value;
        return CAMERA_STATUS_OK;
    }
    // Bayer GRBG: G1 R on even rows, B G2 on odd rows.
    uint32_t hist[4][256] = {};  // R, G1, G2, B
    uint64_t count[4] = {};
    for (int y = y0; y < y1; ++y) {
        Row row = RowAt(data, f, w, y);
        const bool even = (y & 1) == 0;
        for (int x = x0; x < x1; ++x) {
            const bool evenX = (x & 1) == 0;
            // Even rows give G1 at even and R at odd columns; odd rows give B at even and G2 at
            // odd columns. Red takes gain 0, blue gain 2, both greens gain 1.
            int ch = even ? (evenX ? 1 : 0) : (evenX ? 3 : 2);
            int gain = ch == 0 ? wbGain[0] : ch == 3 ? wbGain[2] : wbGain[1];
            ++hist[ch][Level(row[x], f, blackOffset, gain)];
            ++count[ch];
        }
    }
    // Each channel needs samples, so a window one column wide or one row tall fails.
    if (count[0] == 0 || count[1] == 0 || count[2] == 0 || count[3] == 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    out->r = FindHistogramClusters(hist[0], count[0]);
    out->g1 = FindHistogramClusters(hist[1], count[1]);
    out->g2 = FindHistogramClusters(hist[2], count[2]);
    out->b = FindHistogramClusters(hist[3], count[3]);
    // Greens are averaged first, then combined with the same luma weights as BayerLuma.
    const int g = (out->g1 + out->g2) / 2;
    out->value = (g * kLumaG + out->r * kLumaR + out->b * kLumaB) >> 8;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// The step rule: pure arithmetic on lines and gains.

double Clamp(double v, double lo, double hi) { return std::isnan(v) ? lo : std::min(std::max(v, lo), hi); }

// The clamp keeps the cast in range; NaN becomes the lower bound.
int64_t ToLines(double v) { return static_cast<int64_t>(Clamp(v, -4294967295.0, 4294967295.0)); }

int ToGain(double v)
{
    return static_cast<int>(Clamp(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Gain 6000 is 10^0.3, about 1.995 times.
double GainToLinear(int gain) { return std::pow(10.0, gain / kGainPerDecade); }

// A factor of 0 gives log10 of minus infinity, which the clamp turns into the lowest int.
int LinearToGain(double g) { return ToGain(kGainPerDecade * std::log10(g)); }

}  // namespace

CameraExposure::CameraExposure(CQNCamObject* cam) : m_cam(cam) {}

CameraExposure::~CameraExposure() = default;

int CameraExposure::CE_Start() { return CAMERA_STATUS_OK; }

int CameraExposure::CE_Stop() { return CAMERA_STATUS_OK; }

int CameraExposure::CE_CameraSetExposureTime() { return CAMERA_STATUS_OK; }

// Limits and settings go into both the current and pending copies, so the first ApplyPending finds
// no change to apply.
int CameraExposure::CE_Init(const SensorCfg* limits, const tCameraSettings* settings, int blackOffset)
{
    if (limits == nullptr || settings == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_limits = *limits;
    Settings s;
    s.aeState = settings->iAeOn;
    s.target = static_cast<uint16_t>(settings->iAeTarget);
    s.aeMode = settings->iAeMode;
    s.minExposureUs = settings->dAeExposureMinUs;
    s.maxExposureUs = settings->dAeExposureMaxUs;
    s.antiFlicker = settings->iAntiFlicker;
    s.mainsFrequency = static_cast<uint8_t>(settings->iLightFrequency & 0xFF);
    s.winLeft = settings->aiAeWindow[0];
    s.winTop = settings->aiAeWindow[1];
    s.winWidth = settings->aiAeWindow[2];
    s.winHeight = settings->aiAeWindow[3];
    s.windowOn = s.winWidth > 0 && s.winHeight > 0;
    s.gainMin = limits->iGainMin;
    s.gainMax = limits->iGainMax;
    s.frameTimeUs = kDefaultFrameTimeUs;
    // The same clamp as CE_SetBlackOffset.
    s.blackOffset = std::clamp(blackOffset, -65536, 65536);
    m_flickerPeriodUs = 0.0;
    if (s.antiFlicker == 1) {
        // Chosen before the mains value is normalised; 0 or values above 2 get the 50 Hz period,
        // as 1 does.
        m_flickerPeriodUs = s.mainsFrequency == 2 ? kFlickerPeriod60HzUs : kFlickerPeriod50HzUs;
    }
    if (s.mainsFrequency == 0 || s.mainsFrequency > 2) {
        s.mainsFrequency = 1;
    }
    m_cur = s;
    m_pending = s;
    m_pendingWindowChanged = 0;
    m_changeCode = 0;
    // The loop starts from mid-scale brightness, one phase-1 half step and a counter of 2, so the
    // first frame is measured.
    m_brightness = 128;
    m_historyCount = 0;
    m_phase = 1;
    m_counter = 2;
    // 128 is unity in 1/128 and leaves levels unchanged.
    m_wbGain[0] = m_wbGain[1] = m_wbGain[2] = 128;
    return CAMERA_STATUS_OK;
}

// --- setters: pending copy and change code ---------------------------------

int CameraExposure::CE_CameraSetAeState(int on)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.aeState = on;
    // Any nonzero change code makes ApplyPending copy the pending values; the particular value is
    // not examined there.
    m_changeCode = 1;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAeTarget(uint16_t target)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The target is held inside the sensor's limits.
    if (target > m_limits.uAeTargetMax) {
        target = static_cast<uint16_t>(m_limits.uAeTargetMax);
    } else if (target < m_limits.uAeTargetMin) {
        target = static_cast<uint16_t>(m_limits.uAeTargetMin);
    }
    m_pending.target = target;
    m_changeCode = 2;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAnalogGain(uint32_t gain)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Compared in 64 bits so a value above INT_MAX is clamped rather than read as negative.
    int64_t g = gain;
    if (g > m_limits.iGainMax) {
        g = m_limits.iGainMax;
    } else if (g < m_limits.iGainMin) {
        g = m_limits.iGainMin;
    }
    m_nextGain = static_cast<int>(g);
    m_changeCode = 3;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAeWindow(int left, int top, int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A zero width turns the window off; ApplyPending then keeps the last rectangle in the current
    // settings.
    m_pending.windowOn = width != 0;
    m_pending.winLeft = left;
    m_pending.winTop = top;
    // Width is rounded down to even: 101 becomes 100.
    m_pending.winWidth = width & ~1;
    m_pending.winHeight = height;
    m_pendingWindowChanged = 1;
    m_changeCode = 5;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAntiFlicker(int on)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Taken by ApplyPending only while AE is on; otherwise the request is dropped.
    m_pending.antiFlicker = on;
    m_changeCode = 6;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetMainsFrequency(int frequency)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Narrowed to 8 bits: 258 is stored as 2.
    m_pending.mainsFrequency = static_cast<uint8_t>(frequency);
    m_changeCode = 7;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetFrameTime(double us)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Against the pending value, so that setting back before the next frame
    // is not lost.
    if (us != m_pending.frameTimeUs) {
        m_pending.frameTimeUs = us;
        m_changeCode = 8;
    }
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_SetBlackOffset(int offset)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Levels are 8-bit: the held offset keeps level - offset inside int.
    m_pending.blackOffset = std::clamp(offset, -65536, 65536);
    m_changeCode = 9;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAeAnalogGainRange(uint32_t min, uint32_t max)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Never below the sensor's minimum: the loop sends the range's ends.
    int64_t lo = std::max<int64_t>(min, m_limits.iGainMin);
    int64_t hi = static_cast<int64_t>(max) <= m_limits.iGainMax ? static_cast<int64_t>(max) : m_limits.iGainMax;
    // A minimum above INT_MAX is held at INT_MAX.
    m_pending.gainMin = static_cast<int>(std::min<int64_t>(lo, std::numeric_limits<int>::max()));
    m_pending.gainMax = static_cast<int>(hi);
    m_changeCode = 10;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAeExposureRange(double minUs, double maxUs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // -1 for either end makes MaxLines use the frame time or MinLines use one line.
    m_pending.minExposureUs = minUs;
    m_pending.maxExposureUs = maxUs;
    m_changeCode = 11;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraSetAeExposureMode(int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Mode 1 ignores the exposure range and limits exposure to the frame time.
    m_pending.aeMode = mode;
    m_changeCode = 12;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_SetWbGain(int r, int g, int b)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // No pending copy: the gains apply from the next histogram measurement.
    m_wbGain[0] = r;
    m_wbGain[1] = g;
    m_wbGain[2] = b;
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_Restart()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A counter of 0 makes the next two frames pass before a measurement.
    m_counter = 0;
    return CAMERA_STATUS_OK;
}

// --- getters: current values --------------------------------------------------

int CameraExposure::CE_CameraGetAeState(int* on)
{
    // Getters read the current copy, so a setter's value shows only after the next CE_AutoExposure
    // applied it.
    return CopyOutLocked(m_mutex, on, m_cur.aeState);
}

int CameraExposure::CE_CameraGetAeTarget(uint16_t* target)
{
    return CopyOutLocked(m_mutex, target, m_cur.target);
}

int CameraExposure::CE_CameraGetAnalogGain(uint16_t* gain)
{
    // The gain is narrowed to 16 bits.
    return CopyOutLocked(m_mutex, gain, m_gain, [](auto v) { return static_cast<uint16_t>(v); });
}

int CameraExposure::CE_CameraGetAeWindow(int* left, int* top, int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(left, m_cur.winLeft);
    PutIfGiven(top, m_cur.winTop);
    PutIfGiven(width, m_cur.winWidth);
    PutIfGiven(height, m_cur.winHeight);
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraGetAntiFlicker(int* on)
{
    return CopyOutLocked(m_mutex, on, m_cur.antiFlicker);
}

int CameraExposure::CE_CameraGetMainsFrequency(int* frequency)
{
    return CopyOutLocked(m_mutex, frequency, m_cur.mainsFrequency);
}

int CameraExposure::CE_GetBrightness(uint8_t* brightness)
{
    return CopyOutLocked(m_mutex, brightness, m_brightness);
}

int CameraExposure::CE_GetChannelMeans(uint8_t* r, uint8_t* g1, uint8_t* g2, uint8_t* b)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(r, m_meanR);
    PutIfGiven(g1, m_meanG1);
    PutIfGiven(g2, m_meanG2);
    PutIfGiven(b, m_meanB);
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraGetAeExposureMode(int* mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(mode, m_cur.aeMode);
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraGetAeExposureRange(double* minUs, double* maxUs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(minUs, m_cur.minExposureUs);
    PutIfGiven(maxUs, m_cur.maxExposureUs);
    return CAMERA_STATUS_OK;
}

int CameraExposure::CE_CameraGetAeAnalogGainRange(int* max, int* min)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(max, m_cur.gainMax);
    PutIfGiven(min, m_cur.gainMin);
    return CAMERA_STATUS_OK;
}

// --- statistics -------------------------------------------------------------

void CameraExposure::RecordBrightness(int value, bool average)
{
    value = std::min(std::max(value, 0), 255);
    // With AE off the value is taken as it is and the history is not touched.
    if (!average) {
        m_brightness = static_cast<uint8_t>(value);
        return;
    }
    // Keeps the last four values: 100, 110, 120, 130 then 140 leaves 110-140, mean 125.
    if (m_historyCount == kAeHistoryLength) {
        std::copy(m_history + 1, m_history + kAeHistoryLength, m_history);
        --m_historyCount;
    }
    m_history[m_historyCount++] = value;
    int sum = 0;
    for (int i = 0; i < m_historyCount; ++i) {
        sum += m_history[i];
    }
    m_brightness = static_cast<uint8_t>(sum / m_historyCount);
}

void CameraExposure::RecordMeans(int r, int g1, int g2, int b)
{
    auto to8 = [](int v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); };
    m_meanR = to8(r);
    m_meanG1 = to8(g1);
    m_meanG2 = to8(g2);
    m_meanB = to8(b);
    // Green is the whole-number mean of both greens.
    m_meanG = static_cast<uint8_t>((m_meanG1 + m_meanG2) / 2);
}

int CameraExposure::AeStatistic(const stImageInfo* info, const uint8_t* data, int type)
{
    if (info == nullptr || data == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (info->iWidth <= 0 || info->iHeight <= 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Taken after the argument checks; the mutex is recursive, so CE_AutoExposure can call this
    // while holding it.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Format f = FormatOf(info->uMediaType);
    int v = 0;
    switch (type) {
    case AE_STAT_AVERAGE:
        v = StatisticsAverage(*info, data, f);
        break;
    case AE_STAT_HISTOGRAM: {
        // Uses the current window, not a pending one.
        Window win{m_cur.windowOn != 0, m_cur.winLeft, m_cur.winTop, m_cur.winWidth, m_cur.winHeight};
        HistResult h;
        int ret = StatisticsHist(*info, data, f, win, m_cur.blackOffset, m_wbGain, &h);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // Channel means are recorded only by the histogram statistic.
        RecordMeans(h.r, h.g1, h.g2, h.b);
        v = h.value;
        break;
    }
    case AE_STAT_ZONES:
        v = StatisticsZones(*info, data, f);
        break;
    default:
        // An unknown type records brightness 0.
        v = 0;
        break;
    }
    if (v < 0) {
        return v;  // no samples: the brightness stays
    }
    // Averaging over the history only while AE is on.
    RecordBrightness(v, m_cur.aeState != 0);
    return CAMERA_STATUS_OK;
}

// --- the loop -----------------------------------------------------------------

void CameraExposure::ApplyPending()
{
    if (m_changeCode == 0) {
        return;
    }
    Settings& p = m_pending;
    // Switching AE restarts with a half step and a counter of 2, so the next frame is measured.
    if (p.aeState != m_cur.aeState) {
        m_cur.aeState = p.aeState;
        m_phase = 1;
        m_counter = 2;
    }
    m_cur.target = p.target;
    if (m_pendingWindowChanged) {
        m_cur.windowOn = p.windowOn;
        // Turning the window off keeps the old rectangle in the current settings.
        if (p.windowOn) {
            m_cur.winLeft = p.winLeft;
            m_cur.winTop = p.winTop;
            m_cur.winWidth = p.winWidth;
            m_cur.winHeight = p.winHeight;
        }
        m_pendingWindowChanged = 0;
    }
    if (p.antiFlicker != m_cur.antiFlicker) {
        // The anti-flicker change is accepted only while AE is on; otherwise the pending value is
        // reset so it is not retried.
        if (m_cur.aeState != 0) {
            m_cur.antiFlicker = p.antiFlicker;
            // The period follows the current mains frequency; a mains change in the same apply
            // overwrites it below.
            m_flickerPeriodUs = m_cur.mainsFrequency == 2 ? kFlickerPeriod60HzUs : kFlickerPeriod50HzUs;
        } else {
            p.antiFlicker = m_cur.antiFlicker;
        }
    }
    if (p.mainsFrequency != m_cur.mainsFrequency) {
        m_cur.mainsFrequency = p.mainsFrequency;
        // Values other than 1 or 2 are stored, leave the period as it was and make FlickerApplies
        // false.
        if (p.mainsFrequency == 1) {
            m_flickerPeriodUs = kFlickerPeriod50HzUs;
        } else if (p.mainsFrequency == 2) {
            m_flickerPeriodUs = kFlickerPeriod60HzUs;
        }
    }
    m_cur.frameTimeUs = p.frameTimeUs;
    m_cur.blackOffset = p.blackOffset;
    m_cur.gainMax = p.gainMax;
    m_cur.gainMin = p.gainMin;
    m_cur.maxExposureUs = p.maxExposureUs;
    m_cur.minExposureUs = p.minExposureUs;
    m_cur.aeMode = p.aeMode;
    m_changeCode = 0;
}

bool CameraExposure::FlickerApplies() const
{
    return m_cur.antiFlicker == 1 && (m_cur.mainsFrequency == 1 || m_cur.mainsFrequency == 2) &&
           m_flickerPeriodUs > 0.0;
}

// The largest whole number of flicker periods not above n; n itself when
// that is no period at all.
int64_t CameraExposure::FlickerRound(int64_t n) const
{
    // With line time 20 us and period 10000 us, 1200 lines are 24000 us, two periods, so 1000
    // lines; 400 lines are under one period and stay 400.
    double periods = std::floor(n * m_lineTimeUs / m_flickerPeriodUs);
    if (periods <= 0.0) {
        return n;
    }
    return ToLines(periods * m_flickerPeriodUs / m_lineTimeUs);
}

int64_t CameraExposure::MaxLines() const
{
    // Rounded to the nearest line: 200000 us at 20 us a line is 10000 lines.
    double maxUs = (m_cur.aeMode == 1 || m_cur.maxExposureUs == -1.0) ? m_cur.frameTimeUs : m_cur.maxExposureUs;
    return ToLines(maxUs / m_lineTimeUs + 0.5);
}

int64_t CameraExposure::MinLines() const
{
    // A minimum of one line time or less means one line.
    if (m_cur.aeMode != 1 && m_cur.minExposureUs != -1.0 && m_cur.minExposureUs > m_lineTimeUs) {
        return ToLines(m_cur.minExposureUs / m_lineTimeUs + 0.5);
    }
    return 1;
}

void CameraExposure::Decide()
{
    const int64_t L = m_lines;
    const int G = m_gain;
    const int64_t maxLines = MaxLines(), minLines = MinLines();
    const bool flicker = FlickerApplies();
    const double lt = m_lineTimeUs, period = m_flickerPeriodUs;

    // CE_AutoExposure returns before Decide when the line time is not positive, so the divisions
    // by the line time here and in Commit see a positive value.
    const int diff = static_cast<int>(m_cur.target) - m_brightness;
    // Zero brightness is treated as 1 so the ratio below does not divide by zero.
    const int brightness = m_brightness == 0 ? 1 : m_brightness;
    // The relative error, capped at 2: target 128 and brightness 40 give 88 / 40 = 2.2, so 2,
    // asking for three times exposure x gain.
    double x = std::min(std::abs(diff) / static_cast<double>(brightness), kAeMaxStepRatio);
    // Defaults: no change.
    m_nextLines = L;
    m_nextGain = G;

    if (diff > kAeHysteresis) {
        // Brighter: exposure first, then gain.
        if (L < maxLines) {
            // At least one line is added: L 1000 and x 0.5 ask for 1500.
            const int64_t unclamped = ToLines(L + std::max(L * x, 1.0));
            int64_t n = unclamped;
            if (n > maxLines) {
                // Rounded within the limit: whole periods never above maxLines.
                n = flicker ? FlickerRound(maxLines) : maxLines;
            } else if (flicker && n * lt > period) {
                n = FlickerRound(n);
            }
            // x keeps the share not covered by the exposure: asked 1500, got 1200 from 1000 leaves
            // 0.5 - 0.5 * 200 / 500 = 0.3, and a full step leaves 0.
            x -= x * static_cast<double>(n - L) / static_cast<double>(unclamped - L);
            m_nextLines = n;
        }
        if (x > 0.0) {
            // The rest goes to gain: 6000 (about 1.995) times 1.3 gives about 8280; Commit caps it
            // at the maximum.
            m_nextGain = LinearToGain(GainToLinear(G) * (1.0 + x));
        }
    } else if (diff < -kAeHysteresis) {
        // Darker: gain first, then exposure.
        const double g = GainToLinear(G);
        // An x of 1 or more takes the linear gain to 0, below any minimum.
        const double gNew = std::max(g * (1.0 - x), 0.0);
        const double gMin = GainToLinear(m_cur.gainMin);
        if (gNew >= gMin) {
            m_nextGain = LinearToGain(gNew);
        } else {
            m_nextGain = m_cur.gainMin;
            const double spent = g - gNew;
            // Gain covers the part g - gMin of the cut; the rest goes to exposure: g 2.0, x 0.75,
            // gMin 1.0 give gNew 0.5 and x 0.75 - 0.75 * 1.0 / 1.5 = 0.25.
            x = spent > 0.0 ? x - x * (g - gMin) / spent : 0.0;
            if (L <= minLines) {
                m_nextLines = minLines;
            } else if (x > 0.0) {
                int64_t n = ToLines(L - x * L);
                if (n < minLines) {
                    n = minLines;
                } else if (flicker && n * lt > period) {
                    n = std::max(FlickerRound(n), minLines);
                }
                m_nextLines = n;
            }
        }
    }
    // After a step the history restarts and one frame passes before the next measurement; inside
    // the hysteresis two frames pass.
    if (std::abs(diff) > kAeHysteresis) {
        m_historyCount = 0;
        m_phase = 1;
        m_counter = 1;
    } else {
        m_phase = 1;
        m_counter = 0;
    }
}

void CameraExposure::Commit(uint32_t* expLines, int32_t* gain)
{
    // Clamped into uint32 and written to both the output and m_lines.
    auto writeLines = [&](int64_t n) {
        n = std::min<int64_t>(std::max<int64_t>(n, 0), std::numeric_limits<uint32_t>::max());
        *expLines = static_cast<uint32_t>(n);
        m_lines = static_cast<uint32_t>(n);
    };
    const int64_t L = m_lines;
    const int G = m_gain;
    const bool flicker = FlickerApplies();
    const double lt = m_lineTimeUs, period = m_flickerPeriodUs;
    int64_t maxLines = MaxLines();
    const int64_t minLines = MinLines();

    // An exposure above the maximum (say after the frame time shrank) is cut straight to it, whole
    // periods when the frame time spans more than one, and the gain is left as it is.
    if (L > maxLines) {
        int64_t n = maxLines;
        if (flicker && m_cur.frameTimeUs > period) {
            n = FlickerRound(n);
        }
        writeLines(n);
        m_phase = m_phase == 1 ? 2 : 1;
        return;
    }
    // The maximum is rounded down to whole periods when it spans more than one.
    if (flicker && maxLines * lt > period) {
        maxLines = FlickerRound(maxLines);
    }

    // Gain above 1 dB while the exposure has room moves into the exposure.
    bool moved = false, jump = false;
    // Whole dB of gain above 1 are traded for lines: G 6500 and L 1000 give dB 6 and t 7000. With
    // L 0, t is 0 and the else branch runs, so the division below never sees L 0.
    if (L < maxLines && G > 1000) {
        const int dB = G / 1000;
        const int64_t t = ToLines(std::round(L * (1.0 + dB)));
        if (maxLines < t) {
            m_nextLines = maxLines;
            // Only part fits: with maxLines 3000 the lines go to 3000 and the gain to (6 - 2000 /
            // 1000) * 1000 = 4000.
            const int newGain = std::max(1000, (dB - static_cast<int>((maxLines - L) / L)) * 1000);
            if (newGain == G) {
                // An unchanged gain means no gain write, and the lines go straight to the target.
                jump = true;
            } else {
                m_nextGain = newGain;
                moved = true;
            }
        } else {
            m_nextLines = std::max(m_nextLines, t);
            m_nextGain = 1000;
            moved = true;
        }
    } else {
        m_nextLines = std::min(m_nextLines, maxLines);
    }

    // The gain is written only when it changes.
    if (!jump && G != m_nextGain) {
        int out;
        if (moved) {
            out = std::min(m_nextGain, m_cur.gainMax);
        } else {
            // Phase 1 moves halfway, phase 2 the rest: G 4000 toward 8000 in phase 1 gives 6000; a
            // half step that rounds back to G goes straight to the target.
            const double r = G + (m_nextGain - G) * m_phase * 0.5;
            out = static_cast<int>(r) == G ? m_nextGain : ToGain(std::min(r, static_cast<double>(m_cur.gainMax)));
        }
        *gain = out;
        m_gain = out;
    }
    // The exposure moves in half steps only once the gain has reached its target.
    const bool gainArrived = m_gain == m_nextGain;

    // Whole flicker periods, to the nearest, only ever downward and never
    // below the shortest exposure.
    auto nearestPeriods = [&](int64_t n) {
        // Rounds to the nearest whole periods but takes the result only if lower and within the
        // limits: at 20 us a line and 10000 us a period, 1100 lines become 1000, while 1300 would
        // round up to 1500 and stays.
        const int64_t r = ToLines(std::round(n * lt / period) * period / lt + 0.5);
        return (r < n && r <= maxLines && r >= minLines) ? r : n;
    };
    if (m_nextLines != L) {
        // Phase 1 halves the distance: L 1000 toward 1600 gives 1300; a trade from gain or a step
        // that halves to zero goes straight to the target.
        const int64_t d = (m_nextLines - L) * m_phase / 2;
        int64_t n = (d != 0 && gainArrived && !moved && !jump) ? L + d : m_nextLines;
        if (flicker) {
            n = nearestPeriods(n);
        }
        writeLines(n);
    } else if (flicker && L * lt > period) {
        writeLines(nearestPeriods(L));
    }
    // The phase alternates on every commit, so half and full steps take turns.
    m_phase = m_phase == 1 ? 2 : 1;
}

int CameraExposure::CE_AutoExposure(const stImageInfo* info, const uint8_t* data, int statType, uint32_t* expLines,
                                    int32_t* gain)
{
    // data is not checked here: AeStatistic rejects a null frame and the step is then skipped.
    if (info == nullptr || expLines == nullptr || gain == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Held for the whole step: setters and getters see a frame's results
    // complete. The step takes no other lock except the device read of the
    // in-device variant.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Pending settings are applied before the step, so this frame already uses them.
    ApplyPending();

    m_gain = info->iGain;
    m_lineTimeUs = info->dLineTimeUs;
    *gain = m_gain;
    // The negated test also catches a NaN line time.
    if (!(m_lineTimeUs > 0.0)) {
        // No line time, no exposure in lines: nothing to step.
        m_lines = 0;
        *expLines = 0;
        return CAMERA_STATUS_OK;
    }
    // Rounded to the nearest line: 20000 us at 20 us a line gives 1000.
    m_lines = static_cast<uint32_t>(std::max<int64_t>(ToLines(info->dExposureUs / m_lineTimeUs + 0.5), 0));
    *expLines = m_lines;

    if (m_cur.aeState == 0) {
        return CAMERA_STATUS_OK;
    }
    // The counter advances even on skipped frames; only a value above 1 lets a measurement run.
    if (m_counter++ <= 1) {
        return CAMERA_STATUS_OK;
    }
    if (AeStatistic(info, data, statType) != CAMERA_STATUS_OK) {
        // A failed measurement changes nothing, but the counter has already advanced.
        return CAMERA_STATUS_OK;  // nothing measured, nothing changes
    }
    Decide();
    Commit(expLines, gain);
    return CAMERA_STATUS_OK;
}
