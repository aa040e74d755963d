// What the pipeline benchmarks share: the two settings presets, the test
// frame, the camera settings block, OpenCV's demosaic and chain for the same
// conversion, and the traffic floor (input read, output written, nothing
// computed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraISP.h"
#include "DeviceTypes.h"
#include "MediaType.h"

struct BenchSettings {
    const char* name;
    int gains[3];
    int matrix[9];
    int saturation, gamma, contrast, sharpness, hotPixel, flips;
    int means[4];
};

extern const BenchSettings kBenchNeutral;
extern const BenchSettings kBenchTypical;

struct BenchConfig {
    int w, h;
    uint32_t input;
    uint32_t output;
    const BenchSettings* settings;

    int Bpp() const;
    size_t InBytes() const { return static_cast<size_t>(w) * h * (input == CAMERA_MEDIA_TYPE_BAYGR8 ? 1 : 2); }
    size_t OutBytes() const { return static_cast<size_t>(w) * h * Bpp(); }
    std::string Key() const;
};

// A smooth colour field with noise and a few hot pixels, GRBG.
std::vector<uint8_t> MakeBenchFrame(const BenchConfig& c);
tCameraSettings BenchCameraSettings(const BenchConfig& c);
// One frame through a pipeline initialised with BenchCameraSettings.
int RunBenchPipeline(CameraISP& isp, const BenchConfig& c, uint8_t* src, uint8_t* dst);

// OpenCV's side of one configuration: the demosaic alone, and the demosaic
// with the colour matrix (cv::transform) and the tone curve (cv::LUT).
// GR12 is reduced to 8 bits first (convertTo), as the pipeline does;
// Mono8 has no matrix, so its chain is the grey demosaic and the LUT.
class OpenCvConversion {
public:
    explicit OpenCvConversion(const BenchConfig& c);
    void Demosaic(uint8_t* src, uint8_t* dst);
    void Chain(uint8_t* src, uint8_t* dst);

private:
    cv::Mat Source8(uint8_t* src);
    void Demosaic(uint8_t* src, cv::Mat& out);

    BenchConfig m_cfg;
    cv::Mat m_matrix3, m_matrix4, m_lut;
    cv::Mat m_s8, m_demosaic, m_mixed;
};

// Reads every input byte and writes every output byte as the pipeline moves
// them: a row pair in, two output rows out (streaming stores where there
// are such). The bytes written depend on those read.
void MoveRows(const uint8_t* in, size_t pairBytes, uint8_t* out, size_t outRow, int pairs);
