// The hardware-access operations of a GigE camera as FPGA register accesses
// and vendor commands. Register 20 holds the trigger and output
// configuration: bit 0 trigger bit 0, bits 1-3 signal type, bit 4 trigger
// enable, bits 6-8 output 0 field, bit 10 output 0 polarity, bits 11-13
// output 1 field, bit 15 output 1 polarity.
#include <cstring>

#include "DeviceTypes.h"
#include "GigeCamera.h"

namespace {

// Maps camera operations onto reads and writes of numbered FPGA registers. It does this through
// ReadFpgaReg, WriteFpgaReg, WriteFpgaRegMasked and WriteFpgaRegs; the last takes a flat array of
// register/value pairs and its word count. Register 20 is shared by many setters: the trigger
// setters rebuild it whole from GetTriggerConfig's fields, while the output setters change only
// their own bits through WriteTriggerField. Register 47 holds both the gamma and colour-matrix
// enables, and each is changed by reading the register and writing it back with one bit altered.
// Operations with no register here either succeed without doing anything or report unsupported.
enum FpgaReg : uint32_t {
    FPGA_VERSION = 0,
    FPGA_WIDTH = 6,
    FPGA_HEIGHT = 7,
    FPGA_PIXEL_FORMAT = 8,
    FPGA_WINDOW_XY = 10,
    FPGA_BUFFER_START = 11,
    FPGA_BUFFER_TOTAL = 12,
    FPGA_BUFFER_SLOT = 13,
    FPGA_FRAME_BYTES = 14,
    FPGA_DATA_MODE = 15,
    FPGA_TRIGGER_CONFIG = 20,
    FPGA_TRIGGER_TIMING = 21,
    FPGA_TRIGGER_FRAMES = 22,
    FPGA_TRIGGER_INPUT = 23,
    FPGA_TRIGGER_DELAY = 24,
    FPGA_OUT0_DURATION = 25,
    FPGA_OUT0_DELAY = 26,
    FPGA_OUT1_DURATION = 27,
    FPGA_OUT1_DELAY = 28,
    FPGA_SYNC_TIMING = 31,
    FPGA_SYNC_WIDTH = 32,
    FPGA_WINDOW_XY2 = 33,
    FPGA_WB_GAINS = 37,
    FPGA_WB_WINDOW = 39,
    FPGA_COLOR_MATRIX = 41,
    FPGA_ISP_ENABLE = 47,
    FPGA_TRIGGER_LEVEL = 128,
    FPGA_STATISTICS = 130,
    FPGA_GAMMA_PORT = 140,
};

constexpr uint32_t kDataModeMask = 0x31FF;
constexpr uint32_t kTriggerBit0 = 1u << 0;
constexpr uint32_t kGammaEnable = 1u << 0;
constexpr uint32_t kColorMatrixEnable = 1u << 1;
constexpr int kGammaWords = 1024;

// Output field values of register 20.
enum OutputField : uint32_t {
    OUTPUT_LEVEL_HIGH = 2,
    OUTPUT_LEVEL_LOW = 3,
    OUTPUT_MODE_2 = 4,
    OUTPUT_MODE_255 = 6,
};

// Types 200-204 are the values GigeFpgaTypeFromBoardId gives for known boards;
// SetTriggerSignalType refuses any other cached type.
bool IsGigeFpgaType(int type)
{
    return type >= 200 && type <= 204;
}

}  // namespace

int CGigeCamera::BeginFpgaConfig() { return CAMERA_STATUS_OK; }   // the camera configures its FPGA itself
int CGigeCamera::EndFpgaConfig() { return CAMERA_STATUS_OK; }
int CGigeCamera::WriteFpgaConfigData(const uint8_t*, uint32_t) { return CAMERA_STATUS_OK; }
int CGigeCamera::LoadFpga() { return CAMERA_STATUS_OK; }
int CGigeCamera::SetFpgaCaptureEnable(int) { return CAMERA_STATUS_OK; }
int CGigeCamera::WriteEEProm(uint16_t, const uint8_t*, uint16_t) { return CAMERA_STATUS_UNSUPPORTED; }  // flash only
int CGigeCamera::ReadEEProm(uint16_t, uint8_t*, uint16_t) { return CAMERA_STATUS_UNSUPPORTED; }
int CGigeCamera::SetDeviceWdr(int, int) { return CAMERA_STATUS_UNSUPPORTED; }
int CGigeCamera::ReservedDeviceOp() { return CAMERA_STATUS_UNSUPPORTED; }

// Returns the cached type without reading a register.
int CGigeCamera::GetFpgaType()
{
    return m_fpgaType;
}

int CGigeCamera::GetFpgaVersion(uint16_t* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t value = 0;
    // Only the low 16 bits of register 0 are kept, and version is left unchanged when the read
    // fails.
    const int ret = ReadFpgaReg(FPGA_VERSION, &value);
    if (ret == CAMERA_STATUS_OK) {
        *version = static_cast<uint16_t>(value);
    }
    return ret;
}

int CGigeCamera::SetFpgaDataMode(uint16_t mode)
{
    return WriteFpgaRegMasked(FPGA_DATA_MODE, kDataModeMask, mode);
}

int CGigeCamera::SetFpgaWindow(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                               uint8_t bitsPerPixel)
{
    // 64-bit product: 16-bit sizes and the bit depth may exceed 32 bits.
    const uint64_t frameBytes = static_cast<uint64_t>(width) * height * bitsPerPixel / 8;
    // The array holds register/value pairs, and x and y share one register with x in the low half.
    // For example, width 1920, height 1080 and 12 bits per pixel give 1920*1080*12/8 = 3110400
    // frame bytes. The count 10 is the number of words, that is five pairs.
    const uint32_t regs[] = {FPGA_WINDOW_XY,  static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16,
                             FPGA_WIDTH,      width,
                             FPGA_HEIGHT,     height,
                             FPGA_WINDOW_XY2, static_cast<uint32_t>(x2) | static_cast<uint32_t>(y2) << 16,
                             FPGA_FRAME_BYTES, static_cast<uint32_t>(frameBytes)};
    return WriteFpgaRegs(regs, 10);
}

int CGigeCamera::SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width)
{
    // Values are written minus one. For example, vmax 1125, hmax 2200 and width 44 give (1124 <<
    // 16) | 2155, and a width register of 43.
    const uint32_t regs[] = {FPGA_SYNC_TIMING, (vmax - 1) << 16 | (hmax - width - 1), FPGA_SYNC_WIDTH,
                             static_cast<uint32_t>(width) - 1};
    return WriteFpgaRegs(regs, 4);
}

int CGigeCamera::SetFpgaBuffer(uint32_t start, uint32_t totalBytes, uint32_t slotBytes, uint8_t mode)
{
    // mode lands in bits 30-31 of the slot register, so only its low two bits survive, and
    // slotBytes must stay below 2^30 to keep clear of them.
    const uint32_t regs[] = {FPGA_BUFFER_START, start, FPGA_BUFFER_TOTAL, totalBytes, FPGA_BUFFER_SLOT,
                             slotBytes | static_cast<uint32_t>(mode) << 30};
    return WriteFpgaRegs(regs, 6);
}

int CGigeCamera::SetFpgaPixelFormat(uint32_t format)
{
    return WriteFpgaReg(FPGA_PIXEL_FORMAT, format);
}

int CGigeCamera::SetTriggerTiming(uint16_t low, uint16_t high)
{
    // low goes in bits 0-15 and high in bits 16-31.
    return WriteFpgaReg(FPGA_TRIGGER_TIMING, static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16);
}

int CGigeCamera::SetTriggerFrameCount(uint32_t frames)
{
    return WriteFpgaReg(FPGA_TRIGGER_FRAMES, frames);
}

// The first argument is not used; value goes to register 23 as given.
int CGigeCamera::SetTriggerInputParam(int, uint32_t value)
{
    return WriteFpgaReg(FPGA_TRIGGER_INPUT, value);
}

int CGigeCamera::SetTriggerDelay(uint32_t value)
{
    return WriteFpgaReg(FPGA_TRIGGER_DELAY, value);
}

int CGigeCamera::SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0)
{
    // For example, modeBits 4, signal 2, enable 1 and bit0 0 give 256 | 4 | 16 = 0x114. Only the
    // low 16 bits are written, so modeBits keeps its bits 0-9 (register bits 6-15), and enable and
    // bit0 are reduced to 0 or 1.
    const uint32_t word = static_cast<uint32_t>(modeBits) << 6 | static_cast<uint32_t>(signal) << 1 |
                          static_cast<uint32_t>(enable != 0) << 4 | static_cast<uint32_t>(bit0 != 0);
    return WriteFpgaReg(FPGA_TRIGGER_CONFIG, word & 0xFFFF);
}

int CGigeCamera::GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0)
{
    uint32_t value = 0;
    const int ret = ReadFpgaReg(FPGA_TRIGGER_CONFIG, &value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // modeBits returns everything from bit 6 up, so the output fields and polarity bits come back
    // with it and are written back by a later SetTriggerConfig. A null pointer skips its field.
    if (modeBits != nullptr) {
        *modeBits = static_cast<uint16_t>(value >> 6);
    }
    if (signal != nullptr) {
        *signal = static_cast<uint16_t>((value >> 1) & 7);
    }
    if (enable != nullptr) {
        *enable = static_cast<uint16_t>((value >> 4) & 1);
    }
    if (bit0 != nullptr) {
        *bit0 = static_cast<uint16_t>(value & 1);
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::WriteTriggerField(uint32_t mask, uint32_t value)
{
    // value is cut to mask before the masked write of register 20, so a shifted field passed by a
    // caller carries no bits outside its mask.
    return WriteFpgaRegMasked(FPGA_TRIGGER_CONFIG, mask, value & mask);
}

// Output fields: pin 0 bits 6-8, pin 1 bits 11-13; -4 for other pins.
int CGigeCamera::OutputFieldMask(int pin, uint32_t* mask, int* shift)
{
    // For example, pin 1 gives shift 11 and mask 0x3800; for an unsupported pin, mask and shift
    // are left as they were.
    if (pin != 0 && pin != 1) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    *shift = pin == 0 ? 6 : 11;
    *mask = 7u << *shift;
    return CAMERA_STATUS_OK;
}

int CGigeCamera::SetOutputType(int pin, int type)
{
    // The type is stored as field value 0 or 1 in the pin's three-bit field.
    if (type != 0 && type != 1) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t mask = 0;
    int shift = 0;
    const int ret = OutputFieldMask(pin, &mask, &shift);
    return ret != CAMERA_STATUS_OK ? ret : WriteTriggerField(mask, static_cast<uint32_t>(type) << shift);
}

int CGigeCamera::SetOutputDelay(int pin, uint32_t delay)
{
    // Pin 0 selects register 26 and every other pin selects register 28.
    return WriteFpgaReg(pin == 0 ? FPGA_OUT0_DELAY : FPGA_OUT1_DELAY, delay);
}

int CGigeCamera::SetOutputPolarity(int pin, int flag)
{
    if (pin != 0 && pin != 1) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Pin 0's polarity is bit 10 and pin 1's is bit 15; a nonzero flag sets the bit and zero
    // clears it.
    const uint32_t bit = pin == 0 ? 1u << 10 : 1u << 15;
    return WriteTriggerField(bit, flag != 0 ? bit : 0);
}

int CGigeCamera::SetOutputDuration(int pin, uint32_t duration)
{
    return WriteFpgaReg(pin == 0 ? FPGA_OUT0_DURATION : FPGA_OUT1_DURATION, duration);
}

int CGigeCamera::SetTriggerSignalType(int, int type)
{
    // A cached type outside 200-204 gets unsupported before any register access.
    if (!IsGigeFpgaType(m_fpgaType)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    uint16_t modeBits = 0, signal = 0, enable = 0, bit0 = 0;
    // The register is read first so that mode, enable and bit 0 are written back unchanged. Types
    // 0-4 become signal values 1-5 in bits 1-3; for example, type 2 is written as 3.
    const int ret = GetTriggerConfig(&modeBits, &signal, &enable, &bit0);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (type < 0 || type > 4) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return SetTriggerConfig(modeBits, static_cast<uint16_t>(type + 1), enable, bit0);
}

int CGigeCamera::SetOutputMode(int pin, int mode)
{
    uint32_t mask = 0;
    int shift = 0;
    const int ret = OutputFieldMask(pin, &mask, &shift);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Modes 0 and 1 succeed without a write. Mode 2 writes field value 4 and mode 255 writes value
    // 6; for example, 6 << 11 = 0x3000 for pin 1.
    switch (mode) {
    case 0:
    case 1:
        return CAMERA_STATUS_OK;
    case 2:
        return WriteTriggerField(mask, OUTPUT_MODE_2 << shift);
    case 255:
        return WriteTriggerField(mask, OUTPUT_MODE_255 << shift);
    default:
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
}

int CGigeCamera::SetTriggerBit0(int, int flag)
{
    // A zero flag sets bit 0 and any other flag clears it; the first argument is not used.
    return WriteTriggerField(kTriggerBit0, flag == 0 ? kTriggerBit0 : 0);
}

int CGigeCamera::SetOutputLevel(int pin, int level)
{
    uint32_t mask = 0;
    int shift = 0;
    const int ret = OutputFieldMask(pin, &mask, &shift);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // A nonzero level writes field value 2 and zero writes 3; for pin 0, a high level is 2 << 6 =
    // 0x80 within mask 0x1C0.
    return WriteTriggerField(mask, (level != 0 ? OUTPUT_LEVEL_HIGH : OUTPUT_LEVEL_LOW) << shift);
}

int CGigeCamera::SetOutputPwm(int pin, uint32_t period, uint32_t width)
{
    // The high time never exceeds the period (compared as signed values).
    const uint32_t high =
        static_cast<int32_t>(width) < static_cast<int32_t>(period) ? width : period;
    // period goes to the pin's delay register and the clipped width to its duration register. For
    // example, period 1000 and width 1500 give a high time of 1000. Any pin other than 0 uses pin
    // 1's registers.
    const uint32_t regs[] = {pin == 0 ? FPGA_OUT0_DELAY : FPGA_OUT1_DELAY, period,
                             pin == 0 ? FPGA_OUT0_DURATION : FPGA_OUT1_DURATION, high};
    return WriteFpgaRegs(regs, 4);
}

int CGigeCamera::GetTriggerInputLevel(int input, int* level)
{
    if (input != 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t value = 0;
    // The level is bit 0 of register 128, and level is left untouched when the read fails.
    const int ret = ReadFpgaReg(FPGA_TRIGGER_LEVEL, &value);
    if (ret == CAMERA_STATUS_OK) {
        *level = static_cast<int>(value & 1);
    }
    return ret;
}

int CGigeCamera::GetFpgaStatistics(FpgaStatistics* stats)
{
    if (stats == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t value = 0;
    const int ret = ReadFpgaReg(FPGA_STATISTICS, &value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    uint32_t sum = 0;
    // Each byte of register 130, low byte first, is one mean. For example, 0x40302010 gives 16,
    // 32, 48 and 64, a sum of 160 and a luma of 40; the division truncates.
    for (int i = 0; i < 4; ++i) {
        stats->auMean[i] = static_cast<uint16_t>((value >> (8 * i)) & 0xFF);
        sum += stats->auMean[i];
    }
    stats->uLuma = static_cast<uint16_t>(sum / 4);
    return CAMERA_STATUS_OK;
}

int CGigeCamera::SetFpgaWbGains(const uint16_t* gains)
{
    if (gains == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // gains must hold four entries: 0 and 1 share register 37, 2 and 3 share register 38, with the
    // even index in the low half.
    const uint32_t regs[] = {FPGA_WB_GAINS, gains[0] | static_cast<uint32_t>(gains[1]) << 16, FPGA_WB_GAINS + 1,
                             gains[2] | static_cast<uint32_t>(gains[3]) << 16};
    return WriteFpgaRegs(regs, 4);
}

int CGigeCamera::SetFpgaWbWindow(const int* window)
{
    if (window == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint32_t w[4] = {static_cast<uint32_t>(window[0]), static_cast<uint32_t>(window[1]),
                           static_cast<uint32_t>(window[2]), static_cast<uint32_t>(window[3])};
    // Unlike the gains, the first of each pair goes in the high half: window[0] high and window[1]
    // low in register 39, window[2] and window[3] in register 40. Only values below 65536 fit
    // their half.
    const uint32_t regs[] = {FPGA_WB_WINDOW, w[0] << 16 | w[1], FPGA_WB_WINDOW + 1, w[2] << 16 | w[3]};
    return WriteFpgaRegs(regs, 4);
}

int CGigeCamera::SetFpgaColorMatrix(const uint16_t* matrix)
{
    if (matrix == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t regs[12];
    // Twelve coefficients fill registers 41-46, two per register with the even index in the low
    // half, so matrix must hold twelve entries.
    for (int i = 0; i < 6; ++i) {
        regs[2 * i] = FPGA_COLOR_MATRIX + static_cast<uint32_t>(i);
        regs[2 * i + 1] = matrix[2 * i] | static_cast<uint32_t>(matrix[2 * i + 1]) << 16;
    }
    return WriteFpgaRegs(regs, 12);
}

int CGigeCamera::EnableFpgaColorMatrix(int on)
{
    uint32_t value = 0;
    // The register is read first so that bit 0, the gamma enable, and the other bits of register
    // 47 are written back unchanged.
    const int ret = ReadFpgaReg(FPGA_ISP_ENABLE, &value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    value = on != 0 ? value | kColorMatrixEnable : value & ~kColorMatrixEnable;
    return WriteFpgaReg(FPGA_ISP_ENABLE, value);
}

int CGigeCamera::SetFpgaGammaTable(const uint32_t* table)
{
    if (table == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Two zero writes restart the table port at its first entry.
    int ret = WriteFpgaReg(FPGA_GAMMA_PORT, 0);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteFpgaReg(FPGA_GAMMA_PORT, 0);
    }
    // Each of the 1024 words goes to the same port register in order. The loop stops at the first
    // failed write, and register 47 is then not touched.
    for (int i = 0; i < kGammaWords && ret == CAMERA_STATUS_OK; ++i) {
        ret = WriteFpgaReg(FPGA_GAMMA_PORT, table[i]);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    uint32_t value = 0;
    ret = ReadFpgaReg(FPGA_ISP_ENABLE, &value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The enable flag is the byte after the table words.
    const bool enable = reinterpret_cast<const uint8_t*>(table + kGammaWords)[0] != 0;
    value = enable ? value | kGammaEnable : value & ~kGammaEnable;
    return WriteFpgaReg(FPGA_ISP_ENABLE, value);
}
