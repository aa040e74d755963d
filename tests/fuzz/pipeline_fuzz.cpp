// The host pipeline with arbitrary settings and frame sizes: any 32-bit
// value of every setting a setter or a parameter-set file can give it, any
// input and output media type, frames up to 64 x 64, two frames in a row
// with settings changed in between. It must answer 0 or -4 and write no
// more than the output information says.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CameraISP.h"
#include "CameraStatus.h"
#include "DeviceTypes.h"
#include "MediaType.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int32_t Int()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int32_t>(v);
    }
    // Mostly small values, sometimes any 32 bits.
    int32_t Setting()
    {
        const uint8_t kind = Byte();
        if (kind < 160) {
            return static_cast<int32_t>(Byte()) - 64 + (kind & 1) * 128;
        }
        return Int();
    }
    template <typename T>
    T Pick(const std::vector<T>& from)
    {
        return from[Byte() % from.size()];
    }
    void Fill(std::vector<uint8_t>* out)
    {
        for (uint8_t& b : *out) {
            b = m_pos < m_size ? m_data[m_pos++] : static_cast<uint8_t>(m_pos++ * 37);
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

const std::vector<uint32_t> kInputs = {
    CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO8,
    CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO16,  CAMERA_MEDIA_TYPE_BAYRG8,  CAMERA_MEDIA_TYPE_YUV422,
};
const std::vector<uint32_t> kOutputs = {
    CAMERA_MEDIA_TYPE_RGB8,    CAMERA_MEDIA_TYPE_BGR8,    CAMERA_MEDIA_TYPE_RGBA8,   CAMERA_MEDIA_TYPE_BGRA8,
    CAMERA_MEDIA_TYPE_MONO8,   CAMERA_MEDIA_TYPE_MONO12,  CAMERA_MEDIA_TYPE_MONO16,  CAMERA_MEDIA_TYPE_BAYGR8,
    CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO,    0x0123ABCD,
};

int BytesPerSample(uint32_t type)
{
    if (type == CAMERA_MEDIA_TYPE_YUV422) {
        return 2;
    }
    return MediaTypeBits(type) > 8 ? 2 : 1;
}

// Every setter of the pipeline, with values from the input.
void ApplySettings(CameraISP& isp, Input& in)
{
    // Each table setter regenerates a curve: only some inputs change them.
    const uint8_t tables = in.Byte();
    if (tables & 1) {
        isp.CISP_CameraSetLutSource(in.Setting());
    }
    if (tables & 2) {
        isp.CISP_CameraSetGamma(in.Setting());
    }
    if (tables & 4) {
        isp.CISP_CameraSetGammaContrast(in.Setting());
    }
    if (tables & 8) {
        isp.CISP_CameraSetPresetLut(in.Setting());
    }
    isp.CISP_CameraSetSharpness(in.Setting());
    isp.CISP_CameraSetSaturation(in.Setting());
    isp.CISP_CameraSetContrast(in.Setting());
    isp.CISP_CameraSetIspOutFormat(in.Pick(kOutputs));
    isp.CISP_CameraSetFlip(in.Byte() & 1, in.Byte() & 1);
    isp.CISP_CameraSetMonochrome(in.Byte() & 1);
    isp.CISP_SetBlackOffset(in.Setting());
    isp.CISP_CameraSetHotPixel(in.Byte());
    isp.CISP_SetChannelMeans(in.Byte(), in.Byte(), in.Byte(), in.Byte());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    tCameraSettings s;
    std::memset(&s, 0, sizeof(s));
    for (int32_t& m : s.aiColorMatrix) {
        m = in.Setting();
    }
    s.uIspOutMediaType = in.Pick(kOutputs);
    s.iSharpness = in.Setting();
    s.iSaturation = in.Setting();
    s.iContrast = in.Setting();
    s.iLutSource = in.Byte() % 4;
    s.iGamma = in.Setting();
    s.iGammaContrast = in.Setting();
    s.iPresetLut = in.Setting();
    s.iMirrorH = in.Byte() & 1;
    s.iMirrorV = in.Byte() & 1;
    s.iMonochrome = in.Byte() & 1;
    s.bHotPixel = in.Byte();
    const int monoSensor = in.Byte() & 1;
    const uint32_t input = in.Pick(kInputs);

    // One object for the process, as a camera keeps it across reloads:
    // CISP_Init sets everything but the custom tables and the means, which
    // are set here for every input.
    static CameraISP& isp = *new CameraISP(nullptr);
    const uint8_t tables = in.Byte();
    for (int ch = 0; ch < 3; ++ch) {
        uint16_t* table = isp.CustomLutTable(ch);
        const uint8_t bump = (tables >> ch & 1) != 0 ? in.Byte() : 0;
        for (int i = 0; i < GAMMA_LEN_MAX; ++i) {
            table[i] = static_cast<uint16_t>(bump == 0 ? i : i * (ch + 2) + bump);
        }
    }
    if (isp.CISP_Init(&s, monoSensor, 1, input) != CAMERA_STATUS_OK) {
        return 0;
    }
    isp.CISP_SetChannelMeans(in.Byte(), in.Byte(), in.Byte(), in.Byte());
    const int width = in.Byte() % 65;
    const int height = in.Byte() % 65;
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * BytesPerSample(input));
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 4);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ApplySettings(isp, in);
        }
        in.Fill(&frame);
        stImageInfo info = {};
        info.iWidth = width;
        info.iHeight = height;
        info.uMediaType = input;
        info.uBytes = static_cast<uint32_t>(frame.size());
        stImageInfo out = {};
        const int gains[3] = {in.Setting(), in.Setting(), in.Setting()};
        const int ret = isp.ISPProcess(&info, frame.empty() ? nullptr : frame.data(), &out,
                                       dst.empty() ? nullptr : dst.data(), gains[0], gains[1], gains[2]);
        if (ret != CAMERA_STATUS_OK && ret != CAMERA_STATUS_UNSUPPORTED && ret != CAMERA_STATUS_BAD_ARGUMENT) {
            __builtin_trap();
        }
        if (ret == CAMERA_STATUS_OK && out.uBytes > dst.size()) {
            __builtin_trap();  // wrote past what a caller sizes by the output information
        }
    }
    return 0;
}
