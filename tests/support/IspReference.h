// Plain, literal model of the host image pipeline's per-frame processing:
// whole-frame scalar loops, one step after the other, written for reading
// rather than speed. The shipped CameraISP must produce the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "SensorTypes.h"

// The applied parameters and state that one frame is processed with.
struct RefIspSettings {
    int lutEnable = 1;
    int lutMode = 0;
    int gamma = 100;
    int gammaContrast = 100;
    int presetIndex = 0;
    int sharpness = 0;
    int saturation = 128;
    int contrast = 50;
    uint32_t outType = 0x02180014;
    int flipH = 0;
    int flipV = 0;
    int monochrome = 0;
    int blackOffset = 0;
    int hotPixel = 0;
    int matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};  // the stored matrix
    int monoSensor = 0;
    std::vector<uint16_t> custom[3];  // empty: identity
    int meanR = 128;
    int meanGr = 128;
    int meanGb = 128;
    int meanB = 128;
};

// One frame through the pipeline; answers 0 or -4 like ISPProcess.
int RefIspProcess(const RefIspSettings& s, const stImageInfo& in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                  int gainR, int gainG, int gainB);
// The YUV 4:2:2 processor (no dispatch reaches it).
int RefIspYuv422(const RefIspSettings& s, const stImageInfo& in, const uint8_t* src, stImageInfo* out,
                 uint8_t* dst);
// The stand-alone median hot-pixel filter on an 8-bit Bayer frame.
void RefHotPixelFilter(uint8_t* frame, int width, int height, int mode);

std::vector<uint16_t> RefGammaCurve(int gamma, int gammaContrast);
std::vector<uint16_t> RefPresetCurve(int index);
// Bytes per pixel of the output, 0 when it has none.
int RefBytesPerPixel(uint32_t outType);
