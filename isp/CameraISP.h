// Host image pipeline of one open camera: converts raw frames into the
// selected output format (hot pixels, black offset, white balance, colour
// matrix, tone table, sharpening, demosaic, contrast, flips).
//
// Thread-safety: every setter, getter and ISPProcess take the object's
// recursive mutex; ISPProcess holds it for the whole frame, so parameters
// change only between frames. Setters write a pending copy that the next
// ISPProcess applies; getters answer the applied copy.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "SensorTypes.h"

class CameraControl;
struct tCameraSettings;

// Tables of the Bayer-to-colour processors (CameraISPBayer.cpp).
struct IspBayerTables;
struct IspBayerTablesDeleter {
    void operator()(IspBayerTables* t) const;
};

constexpr int GAMMA_LEN_MAX = 4096;  // tone tables: 12-bit in, 12-bit out

enum IspLutSource : int {
    ISP_LUT_GENERATED = 0,
    ISP_LUT_PRESET = 1,
    ISP_LUT_CUSTOM = 2,
};

// Change codes of the pending copy: the code of the last setter.
enum IspChangeCode : uint16_t {
    ISP_CHANGE_NONE = 0,
    ISP_CHANGE_LUT_SOURCE = 1,
    ISP_CHANGE_CURVE = 2,
    ISP_CHANGE_SHARPNESS = 3,
    ISP_CHANGE_CONTRAST = 4,
    ISP_CHANGE_SATURATION = 5,
    ISP_CHANGE_OUT_FORMAT = 6,
    ISP_CHANGE_FLIP = 7,
    ISP_CHANGE_MONOCHROME = 8,
    ISP_CHANGE_BLACK_OFFSET = 9,
    ISP_CHANGE_AUX_PARAM = 10,
    ISP_CHANGE_HOT_PIXEL = 11,
};

// One copy of the pipeline parameters (the object keeps an applied and a
// pending one).
struct IspParams {
    int32_t lutEnable = 0;
    uint8_t lutMode = 0;
    int32_t gamma = 100;
    int32_t gammaContrast = 100;
    int32_t presetIndex = 0;
    int32_t sharpness = 0;
    int32_t saturation = 128;
    int32_t contrast = 50;
    uint32_t outMediaType = 0;
    int32_t flipH = 0;
    int32_t flipV = 0;
    int32_t monochrome = 0;
    int32_t blackOffset = 0;
    int32_t auxA = 0;
    int32_t auxB = 0;
    int32_t channelCount = 4;
    uint8_t hotPixel = 0;
    uint16_t changeCode = ISP_CHANGE_NONE;  // pending copy only
};

// Byte layout of an output media type.
struct IspOutputFormat {
    int bytesPerPixel = 0;
    int kind = -1;  // 0x14 red first, 0x15 blue first, 0x08/0x10/0x2E Bayer, 0 Mono8, 1 Mono12, 7 Mono16
};

class CameraISP {
public:
    explicit CameraISP(CameraControl* owner);
    virtual ~CameraISP();

    CameraISP(const CameraISP&) = delete;
    CameraISP& operator=(const CameraISP&) = delete;

    virtual int CISP_Start();
    virtual int CISP_Stop();
    // settings: the camera's 240-byte settings area (offset 568 of its block).
    virtual int CISP_Init(const tCameraSettings* settings, int monoSensor, int auxParamA,
                          uint32_t inputMediaType);
    // Gains in 1/128. The source may be modified (hot-pixel removal).
    virtual int ISPProcess(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                           int gainR, int gainG, int gainB);
    virtual int ISPProcess_HotPixel(uint8_t* frame, stImageInfo* info, int mode);

    virtual int CISP_CameraSetLutSource(int mode);
    virtual int CISP_CameraGetLutSource(int* mode);
    virtual int CISP_CameraSetGamma(int percent);
    virtual int CISP_CameraGetGamma(int* percent);
    virtual int CISP_CameraSetGammaContrast(int percent);
    virtual int CISP_CameraSetPresetLut(int index);
    virtual int CISP_CameraGetPresetLut(int* index);
    virtual int CISP_CameraSetLutTable(int channel, const uint16_t* table);
    virtual int CISP_CameraGetLutTable(int channel, uint16_t* out);
    virtual int CISP_CameraGetActiveLut(int channel, uint16_t* out);
    virtual int CISP_SetAuxValue(int value);
    virtual int CISP_CameraSetSharpness(int value);
    virtual int CISP_CameraGetSharpness(int* value);
    virtual int CISP_CameraSetSaturation(int value);
    virtual int CISP_CameraGetSaturation(int* value);
    virtual int CISP_CameraSetContrast(int value);
    virtual int CISP_CameraGetContrast(int* value);
    virtual int CISP_CameraSetIspOutFormat(uint32_t mediaType);
    virtual int CISP_CameraGetIspOutFormat(int* mediaType);
    virtual int CISP_CameraSetFlip(int direction, int on);
    virtual int CISP_CameraSetMonochrome(int on);
    virtual int CISP_SetBlackOffset(int offset);
    virtual int CISP_SetAuxParamA(int value);
    virtual int CISP_SetAuxParamB(int value);
    virtual int CISP_CameraSetHotPixel(uint8_t on);
    virtual int CISP_SetChannelMeans(uint8_t red, uint8_t greenRed, uint8_t greenBlue, uint8_t blue);

    virtual int ISPProcess_BayerGR8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                    int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR8_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                         int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR8_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                          int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                     int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR12_Raw12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                           int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR12_Raw8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                          int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                     int gainR, int gainG, int gainB);
    virtual int ISPProcess_BayerGR16_Raw16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                                           int gainR, int gainG, int gainB);
    virtual int ISPProcess_Mono8(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    virtual int ISPProcess_Mono12(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    virtual int ISPProcess_Mono16(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
    virtual int ISPProcess_YUV422(stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);

    // The three custom tables (0 red, 1 green, 2 blue), for the parameter-set
    // loader and writer; CISP_Init must follow a load.
    uint16_t* CustomLutTable(int channel);

    // Bytes per pixel and kind of an output media type; false when the
    // pipeline has no layout for it.
    static bool ParseOutputFormat(uint32_t mediaType, IspOutputFormat* format);
    // Whether ISPProcess writes this output for frames of this input type.
    virtual bool WritesOutput(uint32_t inputMediaType, uint32_t outputMediaType) const;
    // LUT length of an input media type: 256, 1024 or 4096, 0 outside the groups.
    static int LutLengthOf(uint32_t mediaType);

    // Tools for making tables; nothing in the library calls them. A 4096-entry
    // table as C source text named PresetLut<preset>; a table as a raw
    // 8192-byte file (-1, logged, when it cannot be written); a normalised
    // size x size Gaussian weight table printed to the debug log (-6 for a
    // size outside 1..kGaussianMaxSize or a sigma that is not positive).
    static constexpr int kGaussianMaxSize = 15;  // a row fits one debug-log line
    static int CISP_WriteLutText(const char* path, int preset, const uint16_t* table);
    static int CISP_WriteLutFile(const char* path, const uint16_t* table);
    static int CISP_LogGaussianWeights(int size, double sigma);

protected:
    // Per-frame values shared by the processors.
    struct FrameSetup {
        IspOutputFormat format;
        int width = 0;
        int height = 0;
        bool lutUse = false;
        int sharpK = 0;           // sharpening strength
        bool contrastOn = false;
        double contrastF = 1.0;
        int matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
        int compensation = 100;   // gain compensation in percent
        int gains[3] = {128, 128, 128};
    };

    // Applies the pending parameters (under the mutex).
    void ApplyPending();
    // Fills the output info and the frame values; -4 when the output
    // cannot be produced from this input by the processor.
    int PrepareFrame(uint32_t processorInput, const stImageInfo* in, stImageInfo* out, FrameSetup* fs);
    void FrameMatrix(bool identity, int* matrix) const;
    int GreenMean();

    // Tone tables.
    void RegenerateCurve(int gamma, int gammaContrast, uint16_t* table) const;
    const uint16_t* SourceTable(int channel) const;
    void ReduceChannelTables();

    CameraControl* m_owner;
    mutable std::recursive_mutex m_mutex;
    IspParams m_applied;
    IspParams m_pending;
    bool m_customDirty = false;  // custom tables written since the last frame

    std::vector<uint16_t> m_customLut[3];
    std::vector<uint16_t> m_generatedLut;
    std::vector<uint16_t> m_presetLut[4];
    std::vector<uint16_t> m_activeLut;
    std::vector<uint16_t> m_channelLut[3];  // m_lutLength entries used
    int m_lutLength = GAMMA_LEN_MAX;
    uint32_t m_lutVersion = 0;  // counts the changes of the channel tables

    int m_colorMatrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    int m_monoSensor = 0;
    uint32_t m_lastInputType = 0;
    int m_meanR = 0;
    int m_meanGr = 0;
    int m_meanGb = 0;
    int m_meanB = 0;
    int m_greenMean = 0;
    int m_auxWord = 0;

    // Working memory of the processors: grown, never shrunk.
    std::vector<uint8_t> m_work;
    std::vector<int32_t> m_workInt;
    // Built again only when a value they are made from changes.
    std::unique_ptr<IspBayerTables, IspBayerTablesDeleter> m_bayerTables;
    uint8_t* WorkBytes(size_t n);
    int32_t* WorkInts(size_t n);

private:
    int BayerColour(int depth, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                    int gainR, int gainG, int gainB);
    int BayerRaw(int depthIn, int depthOut, bool hotPixelTest, stImageInfo* in, uint8_t* src,
                 stImageInfo* out, uint8_t* dst, int gainR, int gainG, int gainB);
    int MonoProcess(int depth, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst);
};
