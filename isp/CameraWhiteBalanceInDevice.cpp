/*
 * Runs white balance through the camera's FPGA. Setters store values in the applied block under
 * m_mutex and then write them to the device through m_cam. Each processed frame first applies
 * pending settings and then, when a measurement is due, reads the device's per-position means and
 * turns them into gains. It reports those gains through the caller's red, green and blue and
 * writes them back to the device. A measurement runs on every fourth frame in auto mode, or once
 * for a one-push request in manual mode; the frame's pixels are never read.
 */
#include "CameraWhiteBalanceInDevice.h"

#include <algorithm>
#include <cmath>

#include "CameraStatus.h"
#include "MediaType.h"
#include "QNCamObject.h"

namespace {

// Per-position gains are limited to 4x (511/128).
constexpr uint32_t kMaxPositionGain = 511;

enum class BayerOrder { GRBG, RGGB, GBRG, BGGR, Other };

bool IsMono(uint32_t mediaType)
{
    return mediaType == CAMERA_MEDIA_TYPE_MONO || mediaType == CAMERA_MEDIA_TYPE_MONO8 ||
           mediaType == CAMERA_MEDIA_TYPE_MONO12 || mediaType == CAMERA_MEDIA_TYPE_MONO16 ||
           mediaType == CAMERA_MEDIA_TYPE_MONO14;
}

// Maps each Bayer type, whatever its bit depth or packing, to its cell order; any other type, mono
// included, is Other.
BayerOrder OrderOf(uint32_t mediaType)
{
    switch (mediaType) {
    case CAMERA_MEDIA_TYPE_BAYGR8:
    case CAMERA_MEDIA_TYPE_BAYGR10:
    case CAMERA_MEDIA_TYPE_BAYGR12:
    case CAMERA_MEDIA_TYPE_BAYGR16:
    case CAMERA_MEDIA_TYPE_BAYGR10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGR12_PACKED:
        return BayerOrder::GRBG;
    case CAMERA_MEDIA_TYPE_BAYRG8:
    case CAMERA_MEDIA_TYPE_BAYRG10:
    case CAMERA_MEDIA_TYPE_BAYRG12:
    case CAMERA_MEDIA_TYPE_BAYRG16:
    case CAMERA_MEDIA_TYPE_BAYRG10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYRG12_PACKED:
        return BayerOrder::RGGB;
    case CAMERA_MEDIA_TYPE_BAYGB8:
    case CAMERA_MEDIA_TYPE_BAYGB10:
    case CAMERA_MEDIA_TYPE_BAYGB12:
    case CAMERA_MEDIA_TYPE_BAYGB16:
    case CAMERA_MEDIA_TYPE_BAYGB10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGB12_PACKED:
        return BayerOrder::GBRG;
    case CAMERA_MEDIA_TYPE_BAYBG8:
    case CAMERA_MEDIA_TYPE_BAYBG10:
    case CAMERA_MEDIA_TYPE_BAYBG12:
    case CAMERA_MEDIA_TYPE_BAYBG16:
    case CAMERA_MEDIA_TYPE_BAYBG10_PACKED:
    case CAMERA_MEDIA_TYPE_BAYBG12_PACKED:
        return BayerOrder::BGGR;
    default:
        return BayerOrder::Other;
    }
}

}  // namespace

CameraWhiteBalanceInDevice::CameraWhiteBalanceInDevice(CQNCamObject* cam) : CameraWhiteBalance(cam) {}

int CameraWhiteBalanceInDevice::CWB_Start()
{
    // The applied window and gains are copied under the lock and written after it is released;
    // both setters take the lock again themselves, so it is not held over the device calls.
    int left, top, width, height, red, green, blue;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        left = m_winLeft;
        top = m_winTop;
        width = m_winWidth;
        height = m_winHeight;
        red = m_gain[0];
        green = m_gain[1];
        blue = m_gain[2];
    }
    int ret = CWB_CameraSetWbWindow(left, top, width, height);
    int gainRet = CWB_CameraSetGain(red, green, blue);
    // Both writes are always tried; the window's error wins over the gain's.
    return ret != CAMERA_STATUS_OK ? ret : gainRet;
}

int CameraWhiteBalanceInDevice::CWB_Stop() { return CAMERA_STATUS_OK; }

int CameraWhiteBalanceInDevice::CWB_Process(const uint8_t* frame, const stImageInfo* info, uint32_t* red,
                                            uint32_t* green, uint32_t* blue, int statFlag)
{
    if (red == nullptr || green == nullptr || blue == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The lock spans both steps so no setter slips in between, and settings made before this frame
    // take effect for its measurement; WbStatistic locks again, which the recursive mutex allows,
    // and its result is dropped.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ApplyPending();
    WbStatistic(frame, info, red, green, blue, statFlag);
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalanceInDevice::CWB_CameraSetGain(int red, int green, int blue)
{
    uint16_t gains[4];
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The gains are stored even when there is no camera to write them to.
        m_gain[0] = static_cast<uint16_t>(red);
        m_gain[1] = static_cast<uint16_t>(green);
        m_gain[2] = static_cast<uint16_t>(blue);
        // The device's gains by cell position: G R / B G.
        gains[0] = m_gain[1];
        gains[1] = m_gain[0];
        gains[2] = m_gain[2];
        gains[3] = m_gain[1];
    }
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    return m_cam->SetFpgaWbGains(gains);
}

int CameraWhiteBalanceInDevice::CWB_CameraSetWbWindow(int left, int top, int width, int height)
{
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    // Without image info the image counts as 0 x 0.
    stImageInfo image = {};
    if (m_cam->GetImageInfo(&image) != CAMERA_STATUS_OK) {
        image.iWidth = 0;
        image.iHeight = 0;
    }
    const int W = image.iWidth, H = image.iHeight;
    int window[4];
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Example, image 640 x 480: left 600, top 500, width 100, height 100 becomes left 600, top
        // 0, width 40, height 100.
        if (width > 0 && height > 0) {
            // Within the image; an origin outside it moves to 0.
            const int l = (left >= 0 && left < W) ? left : 0;
            const int t = (top >= 0 && top < H) ? top : 0;
            m_winLeft = l;
            m_winTop = t;
            m_winWidth = std::min(width, W - l);
            m_winHeight = std::min(height, H - t);
            window[0] = m_winLeft;
            window[1] = m_winTop;
            window[2] = m_winWidth;
            window[3] = m_winHeight;
        } else {
            // A window without area is kept as given in the applied block, while the device is
            // told to measure the whole image.
            m_winLeft = left;
            m_winTop = top;
            m_winWidth = width;
            m_winHeight = height;
            window[0] = 0;
            window[1] = 0;
            window[2] = W;
            window[3] = H;
        }
    }
    return m_cam->SetFpgaWbWindow(window);
}

int CameraWhiteBalanceInDevice::WbStatistic(const uint8_t*, const stImageInfo* info, uint32_t* red, uint32_t* green,
                                            uint32_t* blue, int)
{
    if (red == nullptr || green == nullptr || blue == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Auto (mode 1 and the camera offering it): three frames move the counter 0 to 3 without a
    // measurement; the fourth finds 3, resets it and measures.
    if (IsAuto()) {
        if (m_frameCounter > 2) {
            m_frameCounter = 0;
            DeviceStatistics(info, red, green, blue);
        } else {
            ++m_frameCounter;
        }
    } else if (m_onePush != 0 && m_onePushFlag == 1) {
        DeviceStatistics(info, red, green, blue);
        m_onePush = 0;
    }
    return CAMERA_STATUS_OK;
}

int CameraWhiteBalanceInDevice::DeviceStatistics(const stImageInfo* info, uint32_t* red, uint32_t* green,
                                                 uint32_t* blue)
{
    if (info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    // Writes a result both to the caller's outputs and to the applied gains; the default case
    // never calls it, so there both stay unchanged.
    auto output = [&](uint32_t r, uint32_t g, uint32_t b) {
        *red = r;
        *green = g;
        *blue = b;
        m_gain[0] = static_cast<uint16_t>(r);
        m_gain[1] = static_cast<uint16_t>(g);
        m_gain[2] = static_cast<uint16_t>(b);
    };
    if (IsMono(info->uMediaType)) {
        output(128, 128, 128);
        const uint16_t unity[4] = {128, 128, 128, 128};
        return m_cam->SetFpgaWbGains(unity);
    }
    FpgaStatistics stats = {};
    int ret = m_cam->GetFpgaStatistics(&stats);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Gain per cell position (top-left, top-right, bottom-left, bottom-right)
    // that brings its mean to the luma.
    uint32_t g[4];
    // Gain 128 is 1.0. Example: luma 100 over mean 50 gives 256; mean 10 would give 1280 and is
    // cut to 511; a mean of 0 keeps 128.
    for (int k = 0; k < 4; ++k) {
        g[k] = stats.auMean[k] == 0
                   ? 128
                   : std::min<uint32_t>(static_cast<uint32_t>(stats.uLuma) * 128 / stats.auMean[k], kMaxPositionGain);
    }
    uint16_t sent[4];
    switch (OrderOf(info->uMediaType)) {
    // Green at top-left and bottom-right: red and blue are scaled so the mean green gain becomes
    // 128. Example g = 256, 384, 192, 256: green 256, red 384 x 128 / 256 = 192, blue 96; the
    // device gets 128, 192, 96, 128.
    case BayerOrder::GRBG: {
        const uint32_t gm = (g[0] + g[3]) >> 1;
        if (gm == 0) {
            output(g[1], 0, g[2]);
        } else {
            output(static_cast<uint32_t>(std::lround(g[1] * 128.0 / gm)), 128,
                   static_cast<uint32_t>(std::lround(g[2] * 128.0 / gm)));
        }
        sent[0] = m_gain[1];
        sent[1] = m_gain[0];
        sent[2] = m_gain[2];
        sent[3] = m_gain[1];
        break;
    }
    case BayerOrder::RGGB:
        // Red at top-left, blue at bottom-right, without rescaling; green is the mean of the two
        // green positions, and both receive it.
        output(g[0], (g[1] + g[2]) >> 1, g[3]);
        sent[0] = static_cast<uint16_t>(g[0]);
        sent[1] = m_gain[1];
        sent[2] = m_gain[1];
        sent[3] = static_cast<uint16_t>(g[3]);
        break;
    case BayerOrder::GBRG:
        output(g[2], (g[0] + g[3]) >> 1, g[1]);
        sent[0] = m_gain[1];
        sent[1] = static_cast<uint16_t>(g[1]);
        sent[2] = static_cast<uint16_t>(g[2]);
        sent[3] = m_gain[1];
        break;
    case BayerOrder::BGGR:
        // Blue at top-left, red at bottom-right: red comes from g[3], blue from g[0].
        output(g[3], (g[1] + g[2]) >> 1, g[0]);
        sent[0] = static_cast<uint16_t>(g[0]);
        sent[1] = m_gain[1];
        sent[2] = m_gain[1];
        sent[3] = static_cast<uint16_t>(g[3]);
        break;
    default:
        // Another type: the four raw position gains go to the device, while the outputs and
        // applied gains stay as they were.
        for (int k = 0; k < 4; ++k) {
            sent[k] = static_cast<uint16_t>(g[k]);
        }
        break;
    }
    return m_cam->SetFpgaWbGains(sent);
}
