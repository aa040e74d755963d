// Image pipeline for cameras whose FPGA applies the tone curve, the colour
// matrix with saturation, sharpening and hot-pixel removal itself (FPGA
// types 200-204 and 109). Those setters program the device at once; the
// host only demosaics, converts to grey, reduces the depth and flips.
//
// Thread-safety: as the base. The overriding setters store their value in
// both parameter copies under the object's mutex and call the device after
// releasing it, so a frame is never held up by device traffic; device calls
// are serialised by the camera object.
#pragma once

#include <cstdint>

#include "CameraISP.h"

class CQNCamObject;

// Tone table of the device: 1025 words (Algorithms in BuildGammaTable).
constexpr int FPGA_GAMMA_WORDS = 1025;
// Colour matrix of the device: nine coefficients in 1/128 and three zeros.
constexpr int FPGA_MATRIX_WORDS = 12;

class CameraISPInDevice : public CameraISP {
public:
    // cam: the owning camera, through which the device is reached.
    explicit CameraISPInDevice(CQNCamObject* cam);
    ~CameraISPInDevice() override;

    // Pushes the applied monochrome, saturation, gamma, hot-pixel and
    // sharpness values to the device; 0 even where the device refuses one
    // (not every device offers every operation).
    int CISP_Start() override;
    int CISP_Stop() override;

    // These answer the device's result (-1 without a camera); the value is
    // stored either way.
    int CISP_CameraSetGamma(int percent) override;
    int CISP_CameraSetSharpness(int value) override;
    int CISP_CameraSetSaturation(int value) override;
    int CISP_CameraSetContrast(int value) override;
    int CISP_CameraSetMonochrome(int on) override;
    int CISP_CameraSetHotPixel(uint8_t on) override;

    int ISPProcess_BayerGR8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR, int gainG,
                            int gainB) override;
    int ISPProcess_BayerGR8_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                 int gainG, int gainB) override;
    int ISPProcess_BayerGR8_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                  int gainG, int gainB) override;
    int ISPProcess_BayerGR12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR, int gainG,
                             int gainB) override;
    int ISPProcess_BayerGR12_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                   int gainG, int gainB) override;
    int ISPProcess_BayerGR12_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                  int gainG, int gainB) override;
    int ISPProcess_BayerGR16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR, int gainG,
                             int gainB) override;
    int ISPProcess_BayerGR16_Raw16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                                   int gainG, int gainB) override;
    int ISPProcess_Mono8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) override;
    int ISPProcess_Mono12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) override;
    int ISPProcess_Mono16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) override;

    // The device's tone table for a gamma in percent (100: all zero, the
    // curve switched off).
    static void BuildGammaTable(int gamma, uint32_t* table);
    // The device's colour matrix for a saturation (128 = neutral).
    static void BuildColourMatrix(int saturation, uint16_t* matrix);

private:
    // 12- and 16-bit samples: sample >> Offset as the grey value.
    template <int Offset>
    int ISPProcess_Mono_2Bytes(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    template <int Depth>
    int BayerDemosaic(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    // A raw frame as it came, or flipped so that it keeps its Bayer order
    // (moved by a sample on each flipped axis, the last column or row
    // repeating the one of its colour before it).
    int RawCopy(int bytesPerSample, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    // Output format and output info for a frame; -4 when the format has no
    // layout or the frame no pixels (nothing is written then).
    int OutputGeometry(const stImageInfo* in, bool bayer, IspOutputFormat* format);
    void FillOutputInfo(const stImageInfo* in, const IspOutputFormat& format, stImageInfo* out) const;
    // Matrix and its enable for the given monochrome flag and saturation.
    int SendColour(int monochrome, int saturation);

    CQNCamObject* m_cam;
};
