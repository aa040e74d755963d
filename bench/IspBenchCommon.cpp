/*
 * Builds the inputs and the comparison side of an ISP benchmark: a repeatable synthetic GRBG
 * frame, camera settings filled from a BenchSettings preset, and an OpenCV chain doing demosaic,
 * colour matrix and tone curve. A BenchConfig picks size, input and output media types and a
 * preset. MakeBenchFrame and BenchCameraSettings derive the frame and settings from it, and
 * RunBenchPipeline hands both to a CameraISP. OpenCvConversion keeps its intermediate Mats as
 * members, so one instance reuses them across calls.
 */
#include "IspBenchCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/imgproc.hpp>

#include "IspReference.h"

// Matrices are in 1/256 units, so 256 on the diagonal with zeros elsewhere is the identity once
// OpenCvConversion divides by 256.
const BenchSettings kBenchNeutral = {"neutral", {128, 128, 128}, {256, 0, 0, 0, 256, 0, 0, 0, 256}, 128, 100, 50, 0,
                                     0, 0, {128, 128, 128, 128}};
const BenchSettings kBenchTypical = {"typical", {180, 128, 210}, {300, -30, -14, -40, 310, -14, -6, -60, 322}, 150, 80,
                                     60, 20, 1, 3, {90, 100, 104, 70}};

int BenchConfig::Bpp() const { return RefBytesPerPixel(output); }

// For example, 640x480 with 12-bit input, BGRA output and the typical preset gives
// "640x480/GR12/BGRA8/typical". Any output other than RGB8 or BGRA8 is named Mono8, and any input
// other than BAYGR8 is named GR12.
std::string BenchConfig::Key() const {
    const char* out = output == CAMERA_MEDIA_TYPE_RGB8 ? "RGB8" : (output == CAMERA_MEDIA_TYPE_BGRA8 ? "BGRA8" : "Mono8");
    return std::to_string(w) + "x" + std::to_string(h) + "/" + (input == CAMERA_MEDIA_TYPE_BAYGR8 ? "GR8" : "GR12") +
           "/" + out + "/" + settings->name;
}

std::vector<uint8_t> MakeBenchFrame(const BenchConfig& c) {
    std::vector<uint8_t> f(c.InBytes());
    // A fixed seed makes every call with the same config produce the same frame, so runs compare
    // alike.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.f, 3.f);
    std::uniform_int_distribution<int> hot(0, 9999);
    const bool deep = c.input != CAMERA_MEDIA_TYPE_BAYGR8;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const float fx = static_cast<float>(x) / c.w, fy = static_cast<float>(y) / c.h;
            // The row and column parity picks the GRBG cell: an even row with an odd column is
            // red, an odd row with an even column is blue, and matching parity is green.
            const bool top = (y & 1) == 0, left = (x & 1) == 0;
            float v;
            if (top != left) {
                v = top ? 60 + 150 * fx : 50 + 120 * fy;  // red / blue
            } else {
                v = 80 + 100 * (0.5f + 0.5f * std::sin(6.f * fx + 3.f * fy));  // green
            }
            v += noise(rng);
            // About one pixel in 10000 becomes a hot pixel at full scale.
            if (hot(rng) == 0) v = 255;
            v = std::max(0.f, std::min(255.f, v));
            const size_t i = static_cast<size_t>(y) * c.w + x;
            if (deep) {
                // 12-bit inputs scale the 8-bit value by 16, so 255 becomes 4080.
                reinterpret_cast<uint16_t*>(f.data())[i] = static_cast<uint16_t>(std::min(4095.f, v * 16.f));
            } else {
                f[i] = static_cast<uint8_t>(v);
            }
        }
    }
    return f;
}

tCameraSettings BenchCameraSettings(const BenchConfig& c) {
    tCameraSettings s;
    // Zeroing first leaves every field not set below at 0.
    std::memset(&s, 0, sizeof s);
    const BenchSettings& p = *c.settings;
    std::memcpy(s.aiColorMatrix, p.matrix, sizeof p.matrix);
    s.uIspOutMediaType = c.output;
    s.iSharpness = p.sharpness;
    s.iSaturation = p.saturation;
    s.iContrast = p.contrast;
    s.iGamma = p.gamma;
    s.iGammaContrast = 100;
    // Bit 0 of flips mirrors horizontally and bit 1 vertically.
    s.iMirrorH = p.flips & 1;
    s.iMirrorV = (p.flips >> 1) & 1;
    s.bHotPixel = static_cast<uint8_t>(p.hotPixel);
    return s;
}

int RunBenchPipeline(CameraISP& isp, const BenchConfig& c, uint8_t* src, uint8_t* dst) {
    const BenchSettings& p = *c.settings;
    // Channel means are set on the ISP before each frame is processed.
    isp.CISP_SetChannelMeans(static_cast<uint8_t>(p.means[0]), static_cast<uint8_t>(p.means[1]),
                             static_cast<uint8_t>(p.means[2]), static_cast<uint8_t>(p.means[3]));
    stImageInfo in{}, out{};
    in.iWidth = c.w;
    in.iHeight = c.h;
    in.uMediaType = c.input;
    return isp.ISPProcess(&in, src, &out, dst, p.gains[0], p.gains[1], p.gains[2]);
}

OpenCvConversion::OpenCvConversion(const BenchConfig& c) : m_cfg(c) {
    // The adjusted matrix in RGB order, and the 8-bit tone curve.
    const BenchSettings& p = *c.settings;
    // Saturation adds d to the diagonal and takes d/2 from each off-diagonal entry, which keeps a
    // row's sum when d is even. With saturation 150, d is 22, and the typical first row 300, -30,
    // -14 becomes 322, -41, -25, still summing to 256.
    const int d = p.saturation - 128, h = d / 2;
    cv::Mat m(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) m.at<float>(r, k) = (p.matrix[r * 3 + k] + (r == k ? d : -h)) / 256.f;
    }
    // OpenCV's 4-channel output is BGRA: reorder rows and columns, keep alpha.
    m_matrix3 = m;
    m_matrix4 = cv::Mat::zeros(4, 4, CV_32F);
    for (int r = 0; r < 3; ++r) {
        // Reversing both indices turns RGB rows and columns into BGR order, and the 1 at (3,3)
        // copies alpha unchanged.
        for (int k = 0; k < 3; ++k) m_matrix4.at<float>(2 - r, 2 - k) = m.at<float>(r, k);
    }
    m_matrix4.at<float>(3, 3) = 1.f;
    m_lut = cv::Mat(1, 256, CV_8U);
    const std::vector<uint16_t> curve = RefGammaCurve(p.gamma, 100);
    // Every 16th curve entry, divided by 16, gives the 8-bit table, so the curve needs at least
    // 4081 entries.
    for (int i = 0; i < 256; ++i) m_lut.at<uint8_t>(i) = static_cast<uint8_t>(curve[i * 16] / 16);
}

cv::Mat OpenCvConversion::Source8(uint8_t* src) {
    if (m_cfg.input == CAMERA_MEDIA_TYPE_BAYGR8) return cv::Mat(m_cfg.h, m_cfg.w, CV_8U, src);
    cv::Mat s16(m_cfg.h, m_cfg.w, CV_16U, src);
    // 12-bit samples are divided by 16 into the reused m_s8, while 8-bit input is wrapped without
    // a copy.
    s16.convertTo(m_s8, CV_8U, 1.0 / 16);
    return m_s8;
}

void OpenCvConversion::Demosaic(uint8_t* src, cv::Mat& out) {
    // BayerGB in OpenCV's naming is our GRBG.
    const int code = m_cfg.output == CAMERA_MEDIA_TYPE_RGB8    ? cv::COLOR_BayerGB2RGB
                     : m_cfg.output == CAMERA_MEDIA_TYPE_BGRA8 ? cv::COLOR_BayerGB2BGRA
                                                               : cv::COLOR_BayerGB2GRAY;
    cv::cvtColor(Source8(src), out, code);
}

void OpenCvConversion::Demosaic(uint8_t* src, uint8_t* dst) {
    // a header over the output buffer, so OpenCV writes into it
    cv::Mat out(m_cfg.h, m_cfg.w, CV_8UC(m_cfg.Bpp()), dst);
    Demosaic(src, out);
}

void OpenCvConversion::Chain(uint8_t* src, uint8_t* dst) {
    cv::Mat out(m_cfg.h, m_cfg.w, CV_8UC(m_cfg.Bpp()), dst);
    Demosaic(src, m_demosaic);
    // Mono output has no colours to mix, so only the tone curve is applied.
    if (m_cfg.output == CAMERA_MEDIA_TYPE_MONO8) {
        cv::LUT(m_demosaic, m_lut, out);
        return;
    }
    cv::transform(m_demosaic, m_mixed, m_cfg.output == CAMERA_MEDIA_TYPE_RGB8 ? m_matrix3 : m_matrix4);
    cv::LUT(m_mixed, m_lut, out);
}

#if defined(__x86_64__)
// On x86-64 this builds both an x86-64-v4 version and a default version, and the version used is
// picked for the running CPU.
__attribute__((target_clones("arch=x86-64-v4", "default")))
#endif
void MoveRows(const uint8_t* in, size_t pairBytes, uint8_t* out, size_t outRow, int pairs) {
    // XORs each pair's input bytes into eight 64-bit lanes that carry across pairs. It then fills
    // the pair's two output rows with one byte taken from lanes 0 and 7, so each fill depends on
    // every pair read so far.
    uint64_t sum[8] = {};
    for (int p = 0; p < pairs; ++p) {
        const uint8_t* r = in + static_cast<size_t>(p) * pairBytes;
        size_t i = 0;
        for (; i + 64 <= pairBytes; i += 64) {
            uint64_t w[8];
            std::memcpy(w, r + i, 64);
            for (int k = 0; k < 8; ++k) sum[k] ^= w[k];
        }
        for (; i < pairBytes; ++i) sum[0] ^= r[i];
        uint8_t* d = out + static_cast<size_t>(p) * 2 * outRow;
        const size_t n = 2 * outRow;
        const uint8_t v = static_cast<uint8_t>(sum[0] ^ sum[7]);
#if defined(__SSE2__)
        // Bytes up to the next 64-byte boundary are set plainly, so the streaming stores below
        // land on aligned addresses. That is 24 bytes when d ends in 40, and none when d is
        // already aligned.
        i = std::min(n, (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63);
        std::memset(d, v, i);
        const __m128i x = _mm_set1_epi8(static_cast<char>(v));
        for (; i + 64 <= n; i += 64) {
            for (size_t k = 0; k < 64; k += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + k), x);
        }
        std::memset(d + i, v, n - i);
#else
        std::memset(d, v, n);
#endif
    }
#if defined(__SSE2__)
    // The fence orders the non-temporal stores before any store that follows.
    _mm_sfence();
#endif
}
