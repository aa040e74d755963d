/*
 * Estimates white-balance gains from GRBG Bayer frames and returns them through CWB_Process.
 * Setters only fill a pending record under a recursive mutex, and CWB_Process applies that record
 * before WbStatistic decides whether Search runs. In auto mode a search runs on every fourth call
 * when statFlag is 1. In manual mode it runs once after a one-push request, if onePushWb was 1 at
 * init. Search turns each 2 x 2 cell into luma and chroma, keeps near-white cells, averages the
 * brightest of them and sets red and blue targets against a green of 128. In auto mode Smooth then
 * moves the gains to the targets over three calls, while a one-push search writes its targets out
 * directly.
 */
#include "CameraWhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "CameraStatus.h"
#include "DebugLog.h"
#include "MediaType.h"
#include "SettingAccess.h"

namespace {

// Near-white candidates: luma within these bounds (whole-frame search) ...
constexpr int kWhiteLumaMin = 21;
// A search inside a window uses its own luma bound, any value below 200, instead of these two.
constexpr int kWhiteLumaMax = 199;
// ... and chroma near the frame's dominant chroma, within 1.5 mean
// deviations and never closer than 3.
constexpr float kChromaTolerance = 1.5f;
constexpr float kChromaToleranceMin = 3.0f;
// The brightest 10 % of the candidates are averaged.
constexpr float kBrightestShare = 0.1f;
// The search runs on one frame in four.
constexpr int kSearchEvery = 3;
// Gains reach a new target in three frames.
constexpr int kSmoothSteps = 3;

// 8-bit red, green and blue of one 2 x 2 GRBG cell.
struct CellReader {
    const uint8_t* data;
    int width;   // samples per row
    int bytes;   // per sample
    int shift;   // to 8 bits

    // 16-bit samples are assembled little-endian from two bytes, whatever the host order.
    unsigned At(int x, int y) const
    {
        const uint8_t* p = data + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * bytes;
        return bytes == 1 ? p[0] : static_cast<unsigned>(p[0] | (p[1] << 8));
    }
    // Cell (cx, cy) covers columns 2cx and 2cx + 1 and rows 2cy and 2cy + 1: G and R on top, B and
    // G below; green is the mean of both, so 12-bit greens 4000 and 3000 give 7000 >> 5 = 218.
    void Read(int cx, int cy, int* r, int* g, int* b) const
    {
        const int x = 2 * cx, y = 2 * cy;
        *r = static_cast<int>(At(x + 1, y) >> shift);
        *b = static_cast<int>(At(x, y + 1) >> shift);
        *g = static_cast<int>((At(x, y) + At(x + 1, y + 1)) >> (shift + 1));
    }
};

// Only the three GRBG types get a reader; Search returns CAMERA_STATUS_UNSUPPORTED for any other
// type.
bool ReaderFor(const uint8_t* frame, const stImageInfo& info, CellReader* reader)
{
    switch (info.uMediaType) {
    case CAMERA_MEDIA_TYPE_BAYGR8: *reader = {frame, info.iWidth, 1, 0}; return true;
    case CAMERA_MEDIA_TYPE_BAYGR12: *reader = {frame, info.iWidth, 2, 4}; return true;
    case CAMERA_MEDIA_TYPE_BAYGR16: *reader = {frame, info.iWidth, 2, 8}; return true;
    default: return false;
    }
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

CameraWhiteBalance::CameraWhiteBalance(CQNCamObject* cam) : m_cam(cam) {}

CameraWhiteBalance::~CameraWhiteBalance() = default;

// params holds the mode, the red, green and blue gains, then the window left, top, width and
// height, in that order; the window is on only when both width and height are positive.
int CameraWhiteBalance::CWB_Init(const int32_t* params, const tSdkRange* gainRanges, int autoWb, int onePushWb)
{
    if (params == nullptr || gainRanges == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_mode = params[0];
    for (int c = 0; c < 3; ++c) {
        m_gain[c] = static_cast<uint16_t>(params[1 + c]);
        m_prevGain[c] = m_gain[c];
        m_target[c] = m_gain[c];
        m_range[c] = gainRanges[c];
    }
    m_onePush = 0;
    m_winLeft = params[4];
    m_winTop = params[5];
    m_winWidth = params[6];
    m_winHeight = params[7];
    m_windowOn = m_winWidth > 0 && m_winHeight > 0;
    m_blackLevel = 0;
    m_step = 1;
    // The pending record is cleared and seeded with the current mode and window, so applying a
    // later change to another setting keeps them.
    m_pending = Pending();
    m_pending.mode = m_mode;
    m_pending.winLeft = m_winLeft;
    m_pending.winTop = m_winTop;
    m_pending.winWidth = m_winWidth;
    m_pending.winHeight = m_winHeight;
    m_pending.windowOn = m_windowOn;
    m_autoFlag = autoWb;
    m_onePushFlag = onePushWb;
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::CWB_Start() { return CAMERA_STATUS_OK; }

int CameraWhiteBalance::CWB_Stop() { return CAMERA_STATUS_OK; }

// Accepts and ignores the three gains.
int CameraWhiteBalance::CWB_CameraSetGain(int, int, int) { return CAMERA_STATUS_OK; }

int CameraWhiteBalance::CWB_CameraSetWbMode(int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The mode takes effect at the next CWB_Process; ApplyPending only checks that changeCode is
    // non-zero.
    m_pending.mode = mode;
    m_pending.changeCode = 1;
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::CWB_CameraGetWbMode(int* mode)
{
    return CopyOutLocked(m_mutex, mode, m_mode);
}

int CameraWhiteBalance::CWB_CameraSetWbOnce()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // ApplyPending drops this request while the mode is auto.
    m_pending.onePush = 1;
    m_pending.changeCode = 3;
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::CWB_CameraSetWbWindow(int left, int top, int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.winLeft = left;
    m_pending.winTop = top;
    // A width of 0 turns the window off; width and height are rounded down to even, so 7 x 5 is
    // stored as 6 x 4.
    m_pending.windowOn = width != 0;
    m_pending.winWidth = width & ~1;
    m_pending.winHeight = height & ~1;
    m_pending.windowChanged = 1;
    m_pending.changeCode = 4;
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::CWB_CameraGetWbWindow(int* left, int* top, int* width, int* height)
{
    // Reports the applied window, not one that is still pending.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PutIfGiven(left, m_winLeft);
    PutIfGiven(top, m_winTop);
    PutIfGiven(width, m_winWidth);
    PutIfGiven(height, m_winHeight);
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::CWB_SetBlackLevel(int level)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Search subtracts it from the 8-bit cell values in its luma and chroma pass.
    m_pending.blackLevel = level;
    m_pending.changeCode = 5;
    return CAMERA_STATUS_OK;
}

void CameraWhiteBalance::ApplyPending()
{
    if (m_pending.changeCode == 0) {
        return;
    }
    m_mode = m_pending.mode;
    // In auto mode a one-push request is dropped by resetting the pending copy; otherwise it moves
    // into m_onePush and is cleared from the pending record.
    if (m_pending.onePush != m_onePush) {
        if (IsAuto()) {
            m_pending.onePush = m_onePush;  // auto mode has no use for it
        } else {
            m_onePush = m_pending.onePush;
            m_pending.onePush = 0;
        }
    }
    if (m_pending.windowChanged) {
        m_windowOn = m_pending.windowOn;
        // Turning the window off leaves the applied coordinates as they were.
        if (m_windowOn) {
            m_winLeft = m_pending.winLeft;
            m_winTop = m_pending.winTop;
            m_winWidth = m_pending.winWidth;
            m_winHeight = m_pending.winHeight;
        }
        m_pending.windowChanged = 0;
    }
    // The pending black level is copied on every applied change, not only on a black-level change.
    m_blackLevel = m_pending.blackLevel;
    m_pending.changeCode = 0;
}

int CameraWhiteBalance::CWB_Process(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green,
                                    uint32_t* blue, int statFlag)
{
    if (red == nullptr || green == nullptr || blue == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ApplyPending();
    // WbStatistic's status is not checked; a failed search leaves the targets unchanged.
    WbStatistic(frame, info, red, green, blue, statFlag);
    if (IsAuto()) {
        // Only auto mode writes red, green and blue here; in manual mode they change only after a
        // one-push search.
        Smooth(red, green, blue);
    }
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalance::WbStatistic(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green,
                                    uint32_t* blue, int statFlag)
{
    // The mutex is recursive, so locking it again under CWB_Process does not block.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (IsAuto()) {
        // The counter runs from 0 to 3, and a search is due when it wraps; the counter advances
        // whatever statFlag is, so a wrap on a call with statFlag other than 1 skips that search.
        if (m_frameCounter < kSearchEvery) {
            ++m_frameCounter;
        } else {
            m_frameCounter = 0;
            if (statFlag == 1) {
                Search(frame, info, m_windowOn != 0);
            }
        }
    } else if (m_onePush != 0 && m_onePushFlag == 1) {
        // One-push always searches the whole frame, and the request is cleared whether or not the
        // search succeeds.
        int ret = Search(frame, info, false);
        m_onePush = 0;
        // A failed search leaves the camera's gains as they are.
        if (ret == CAMERA_STATUS_OK && red != nullptr && green != nullptr && blue != nullptr) {
            *red = m_target[0];
            *green = m_target[1];
            *blue = m_target[2];
        }
    }
    return CAMERA_STATUS_OK;
}

void CameraWhiteBalance::Smooth(uint32_t* red, uint32_t* green, uint32_t* blue)
{
    for (int c = 0; c < 3; ++c) {
        // prevGain keeps the gain from before this step; Search falls back to it when it finds too
        // few white cells.
        m_prevGain[c] = m_gain[c];
        if (m_target[c] != m_gain[c]) {
            // With gain 100 and target 160, step 1 gives 120, step 2 gives 120 + 40 * 2 / 3 = 146
            // and step 3 reaches 160.
            double next = std::trunc(m_gain[c] + (m_target[c] - m_gain[c]) * static_cast<double>(m_step) / kSmoothSteps);
            uint16_t n = static_cast<uint16_t>(next);
            // When truncation leaves the gain unchanged, it jumps straight to the target: gain 100
            // and target 101 give 100.33 at step 1, so 101 is set.
            m_gain[c] = n == m_gain[c] ? m_target[c] : n;
        }
    }
    *red = m_gain[0];
    *green = m_gain[1];
    *blue = m_gain[2];
    // After three calls the step stays at 3, so any new difference is closed in one call until
    // Search resets the step to 1.
    m_step = std::min(m_step + 1, kSmoothSteps);
}

int CameraWhiteBalance::Search(const uint8_t* frame, const stImageInfo* info, bool inWindow)
{
    if (frame == nullptr || info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CellReader reader;
    if (!ReaderFor(frame, *info, &reader)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    const int W = info->iWidth, H = info->iHeight;
    if (W <= 0 || H <= 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }

    // The whole frame is measured in cells, and an odd last column or row is left out.
    int cx0 = 0, cy0 = 0, cols = W / 2, rows = H / 2;
    if (inWindow) {
        // Origin rounded up to a whole cell.
        const int64_t left = (static_cast<int64_t>(m_winLeft) + 1) & ~int64_t{1};
        const int64_t top = (static_cast<int64_t>(m_winTop) + 1) & ~int64_t{1};
        // The end is rounded up to even, and a window reaching past the frame is cut by the
        // overhang: W = 640, left 600 and width 100 give endX 700 and (100 + 640 - 700) / 2 = 20
        // cells.
        const int64_t endX = left + m_winWidth + (m_winWidth & 1);
        const int64_t endY = top + m_winHeight + (m_winHeight & 1);
        const int64_t wc = (endX > W ? m_winWidth + W - endX : m_winWidth) / 2;
        const int64_t hc = (endY > H ? m_winHeight + H - endY : m_winHeight) / 2;
        if (left >= 0 && top >= 0 && wc > 0 && hc > 0) {
            cx0 = static_cast<int>(left / 2);
            cy0 = static_cast<int>(top / 2);
            cols = static_cast<int>(wc);
            rows = static_cast<int>(hc);
        } else {
            inWindow = false;  // no cells in the window: the whole frame
        }
    }
    const int64_t cells = static_cast<int64_t>(cols) * rows;
    if (cells <= 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Each cell takes three int32 values (luma, Cb, Cr); the buffer grows when needed and is kept
    // for later searches.
    const size_t need = static_cast<size_t>(cells) * 3;
    if (m_stats.size() < need) {
        try {
            m_stats.resize(need);
        } catch (const std::bad_alloc&) {
            return CAMERA_STATUS_ERROR;
        }
    }

    // Pass over the cells: luma and chroma.
    int64_t sumCb = 0, sumCr = 0;
    int32_t* s = m_stats.data();
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < cols; ++cx, s += 3) {
            int r, g, b;
            reader.Read(cx0 + cx, cy0 + cy, &r, &g, &b);
            r = std::max(r - m_blackLevel, 0);
            g = std::max(g - m_blackLevel, 0);
            b = std::max(b - m_blackLevel, 0);
            // The luma weights add up to 255 and the chroma weights to 0, so a grey cell has Cb =
            // Cr = 0 and white 255 has luma 254.
            s[0] = (76 * r + 150 * g + 29 * b) >> 8;
            s[1] = (-37 * r - 74 * g + 111 * b) >> 8;
            s[2] = (157 * r - 131 * g - 26 * b) >> 8;
            sumCb += s[1];
            sumCr += s[2];
        }
    }
    const int meanCb = static_cast<int>(sumCb / cells), meanCr = static_cast<int>(sumCr / cells);

    // Mean deviation of the chroma from its mean, over the cells that deviate.
    int64_t devCb = 0, devCr = 0, nCb = 0, nCr = 0;
    s = m_stats.data();
    for (int64_t i = 0; i < cells; ++i, s += 3) {
        // Cells equal to the mean are left out of the count, so the deviation is averaged over
        // deviating cells only.
        if (int d = std::abs(s[1] - meanCb)) {
            devCb += d;
            ++nCb;
        }
        if (int d = std::abs(s[2] - meanCr)) {
            devCr += d;
            ++nCr;
        }
    }
    const int dr = nCb ? static_cast<int>(devCb / nCb) : 0;
    const int db = nCr ? static_cast<int>(devCr / nCr) : 0;
    // The tolerance is 1.5 deviations but at least 3: a deviation of 4 gives 6 and a deviation of
    // 1 gives 3.
    const float tb = std::max(kChromaTolerance * dr, kChromaToleranceMin);
    const float tr = std::max(kChromaTolerance * db, kChromaToleranceMin);
    // The reference chroma lies one deviation further from zero than the mean: mean Cb -10 with
    // deviation 4 gives -14, and a mean of 0 stays 0.
    const int rb = meanCb + Sign(meanCb) * dr, rr = meanCr + Sign(meanCr) * db;

    // Near-white candidates into a luma histogram; the others are dropped.
    uint32_t hist[256] = {};
    int64_t candidates = 0;
    s = m_stats.data();
    for (int64_t i = 0; i < cells; ++i, s += 3) {
        // Either luma test keeps the value below 256, inside the histogram.
        const bool lumaOk = inWindow ? s[0] < 200 : (s[0] >= kWhiteLumaMin && s[0] <= kWhiteLumaMax);
        if (lumaOk && std::abs(s[1] - rb) < tb && std::abs(s[2] - rr) < tr) {
            ++hist[s[0]];
            ++candidates;
        } else {
            // Rejected cells get luma 0 as a mark for the gain pass.
            s[0] = 0;
        }
    }
    int threshold = 0;
    int64_t running = 0;
    // The threshold is the highest bin at which the count from the top passes 10 % of the
    // candidates; with 1000 candidates, that is the first bin where more than 100 have been
    // counted.
    for (int bin = 200; bin >= 0; --bin) {
        running += hist[bin];
        if (running > kBrightestShare * candidates) {
            threshold = bin;
            break;
        }
    }

    // The brightest candidates give the gains.
    int64_t sumR = 0, sumG = 0, sumB = 0, j = 0;
    // W * H / 80 is one twentieth of the W * H / 4 cells, so both cases ask for about 5 %
    // candidates.
    const bool enough = inWindow ? candidates > cells / 20
                                 : candidates > static_cast<int64_t>(W) * H / 80;
    if (enough) {
        s = m_stats.data();
        for (int cy = 0; cy < rows; ++cy) {
            for (int cx = 0; cx < cols; ++cx, s += 3) {
                // Window searches take bins strictly above the threshold, while whole-frame
                // searches include the threshold bin.
                if (inWindow ? s[0] > threshold : s[0] >= threshold) {
                    int r, g, b;
                    // These sums use the samples without the black-level subtraction.
                    reader.Read(cx0 + cx, cy0 + cy, &r, &g, &b);
                    sumR += r;
                    sumG += g;
                    sumB += b;
                    ++j;
                }
            }
        }
    }
    // The step is reset so that Smooth restarts its three-step approach.
    m_step = 1;
    if (!enough || j == 0) {
        // With too few candidates, the target falls back to the gain from before the last Smooth
        // step.
        m_target[0] = m_prevGain[0];
        m_target[1] = m_prevGain[1];
        m_target[2] = m_prevGain[2];
        DebugLog("===NONE WhiteDot====   Dr:%d,Db:%d,rate:%d\n", dr, db, static_cast<int>(100 * candidates / cells));
        return CAMERA_STATUS_OK;
    }
    int64_t mR = sumR / j, mB = sumB / j, mG = sumG / j;
    if (mR == 0) {
        mR = 1;
    }
    if (mB == 0) {
        mB = 1;
    }
    // Red and blue targets are 128 * mG / mean, so mG 120 and mR 80 give 192; a zero mean has
    // already been taken as 1, which avoids a division by zero.
    const int64_t t = mG == 0 ? 128 : mG * 128;
    auto clampTo = [](int64_t v, const tSdkRange& range) {
        if (v > range.iMax) {
            return static_cast<int64_t>(range.iMax);
        }
        return v < range.iMin ? static_cast<int64_t>(range.iMin) : v;
    };
    // The quotient is converted to uint16_t and then held within the camera's gain range.
    m_target[0] = static_cast<uint16_t>(clampTo(static_cast<uint16_t>(t / mR), m_range[0]));
    // Green stays at unity, 128.
    m_target[1] = 128;
    m_target[2] = static_cast<uint16_t>(clampTo(static_cast<uint16_t>(t / mB), m_range[2]));
    return CAMERA_STATUS_OK;
}
