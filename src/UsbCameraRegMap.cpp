// FPGA register maps of the USB cameras, by FPGA type family:
//   NEW: 8, 9, 300, 301, 302, 305 (304 and 306 have a reduced map);
//   OLD: 1-7 and 100-109; 303 follows OLD for window, buffer and timing.
// Values wider than 16 bits go to a high register (value >> 16) and a low
// register (value & 0xFFFF), high first.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "DebugLog.h"
#include "SensorTypes.h"
#include "UsbCamera.h"

namespace {

// Linear search of a short literal list, used where a family is a scattered set of type numbers
// rather than a range.
bool TypeIn(int t, std::initializer_list<int> types)
{
    return std::find(types.begin(), types.end(), t) != types.end();
}

// Inclusive ranges 1-7 and 100-109. Type 303 is outside both, so functions that treat 303 as OLD
// either test it separately or reach the OLD path as their fallback.
bool IsOld(int t)
{
    return (t >= 1 && t <= 7) || (t >= 100 && t <= 109);
}

// 9, 300-302 and 305: the full NEW trigger and strobe map (8 only where said).
bool IsNewTrigger(int t)
{
    return TypeIn(t, {9, 300, 301, 302, 305});
}

// 304 and 306 have no strobe or PWM registers: SetStrobeTime and SetOutputPwm reject them, while
// SetTriggerTiming accepts them without a write.
bool IsReduced(int t)
{
    return t == 304 || t == 306;
}

// Types whose window, buffer and timing live in the NEW map.
bool IsNewWindow(int t)
{
    // Unlike IsNewTrigger, this includes 8, 304 and 306. Type 303 is absent, so SetFpgaWindow,
    // SetFpgaBuffer and SetFpgaSyncTiming treat it as OLD.
    return TypeIn(t, {8, 9, 300, 301, 302, 304, 305, 306});
}

// Example: 0x12345 splits into Hi 0x1 and Lo 0x2345. The register pairs used here take Hi in the
// lower-numbered register.
uint32_t Hi(uint32_t v)
{
    return v >> 16;
}

uint32_t Lo(uint32_t v)
{
    return v & 0xFFFF;
}

// Trigger word fields.
constexpr uint32_t kTriggerBit0 = 1u << 0;
constexpr unsigned kSignalShift = 1;
// Bits 1-3 (0x000E) of the trigger word hold the signal type, stored as type + 1.
constexpr uint32_t kSignalMask = 7u << kSignalShift;
constexpr uint32_t kTriggerEnable = 1u << 4;
constexpr unsigned kModeShift = 6;
// Output pins inside the mode bits: function (3 bits) and polarity.
constexpr unsigned kPinFunctionShift[2] = {kModeShift + 0, kModeShift + 5};
// The pin 0 function sits in bits 6-8 with polarity in bit 10; the pin 1 function sits in bits
// 11-13 with polarity in bit 15, all inside the 16-bit trigger word.
constexpr uint32_t kPinPolarity[2] = {1u << (kModeShift + 4), 1u << (kModeShift + 9)};

constexpr uint32_t kOutputLevelHigh = 2;
constexpr uint32_t kOutputLevelLow = 3;
constexpr uint32_t kOutputFunctionMode2 = 4;
constexpr uint32_t kOutputFunctionMode255 = 6;
// Largest time the NEW map holds: 8 high bits in a byte of register 7 (or in register 5 for the
// trigger delay) plus 16 low bits.
constexpr uint32_t kMax24Bit = 0xFFFFFF;

// Registers.
constexpr uint32_t kRegSoftTrigger = 128;  // 1 soft trigger, 2 auxiliary command
constexpr uint32_t kRegFpgaVersion = 129;
constexpr uint32_t kRegTriggerInput = 130;
constexpr uint32_t kRegGuide = 132;
constexpr uint32_t kRegWdr = 15;
constexpr uint32_t kRegIspControl = 41;  // 109: bit 1 hot pixel, 2 WB gains, 3 colour matrix, 4 sharpness
constexpr uint32_t kRegIspLevels = 50;   // 109: bits 0-7 hot-pixel threshold, 8-15 sharpness
constexpr uint32_t kRegStatSums = 130;   // 109: four 32-bit sums, low word first

}  // namespace

// Returns 16 for OLD types and 303, 10 for 8 and the NEW trigger types, and 6 for 304 and 306. Any
// other type gets 0, which the callers that check it turn into CAMERA_STATUS_UNSUPPORTED.
uint32_t CUsbCamera::TriggerWordReg() const
{
    if (IsOld(m_fpgaType) || m_fpgaType == 303) {
        return 16;
    }
    if (m_fpgaType == 8 || IsNewTrigger(m_fpgaType)) {
        return 10;
    }
    if (IsReduced(m_fpgaType)) {
        return 6;
    }
    return 0;
}

// Read-modify-write: clear bits are dropped before set bits are ORed in, so a bit present in both
// ends up set. If the read fails, nothing is written. Example: 0x0035 with clear 0x0010 and set 0
// becomes 0x0025.
int CUsbCamera::UpdateFpgaReg(uint32_t reg, uint32_t clear, uint32_t set)
{
    uint32_t value = 0;
    const int ret = ReadFpgaReg(reg, &value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return WriteFpgaReg(reg, (value & ~clear) | set);
}

int CUsbCamera::SetFpgaWindow(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                              uint8_t bitsPerPixel)
{
    // Computed in 64 bits, then truncated to 32: 1920 x 1080 at 12 bits gives 3,110,400 =
    // 0x2F7600, written as Hi 0x2F and Lo 0x7600.
    const uint32_t frameBytes = static_cast<uint32_t>(static_cast<uint64_t>(width) * height * bitsPerPixel / 8);
    // Only the low byte of each coordinate fits: x = 0x12 and y = 0x34 pack to 0x1234, and x =
    // 0x112 packs the same way.
    const uint32_t xy = static_cast<uint32_t>((x & 0xFF) << 8 | (y & 0xFF));
    const int t = m_fpgaType;
    if (IsNewWindow(t)) {
        WriteFpgaReg(1, Hi(frameBytes));
        WriteFpgaReg(2, Lo(frameBytes));
        // Types 300-302 and 305 write only the byte count. Types 8 and 9 take the end as x + x2
        // and y + y2, 304 takes the plain size, and 306 takes the end as x + width and y + height.
        if (t == 8 || t == 9) {
            WriteFpgaReg(12, xy);
            WriteFpgaReg(13, static_cast<uint32_t>(x + x2));
            WriteFpgaReg(14, static_cast<uint32_t>(y + y2));
        } else if (t == 304) {
            WriteFpgaReg(3, xy);
            WriteFpgaReg(4, width);
            WriteFpgaReg(5, height);
        } else if (t == 306) {
            WriteFpgaReg(3, xy);
            WriteFpgaReg(4, static_cast<uint32_t>(width + x));
            WriteFpgaReg(5, static_cast<uint32_t>(height + y));
        }
        return CAMERA_STATUS_OK;
    }
    // Every write is issued even after one fails, and the results are combined with a bitwise OR.
    return WriteFpgaReg(25, y) | WriteFpgaReg(26, x) | WriteFpgaReg(27, x2) | WriteFpgaReg(28, y2) |
           WriteFpgaReg(33, Hi(frameBytes)) | WriteFpgaReg(34, Lo(frameBytes));
}

// OLD map only. Register 4 holds mode in bits 14-15 over bits 16 and up of slotBytes; for example,
// mode 1 with slotBytes 0x30000 gives 0x4003, and register 5 gets 0x0000.
int CUsbCamera::SetFpgaBuffer(uint32_t start, uint32_t totalBytes, uint32_t slotBytes, uint8_t mode)
{
    if (IsNewWindow(m_fpgaType)) {
        return CAMERA_STATUS_OK;
    }
    return WriteFpgaReg(0, Hi(start)) | WriteFpgaReg(1, Lo(start)) | WriteFpgaReg(2, Hi(totalBytes)) |
           WriteFpgaReg(3, Lo(totalBytes)) | WriteFpgaReg(4, (static_cast<uint32_t>(mode) << 14 | slotBytes >> 16) & 0xFFFF) |
           WriteFpgaReg(5, Lo(slotBytes));
}

// Example: vmax 1125, hmax 2200 and width 44 write 1124, 2155 and 43; only the low 16 bits of vmax
// and hmax are used.
int CUsbCamera::SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width)
{
    if (IsNewWindow(m_fpgaType)) {
        return CAMERA_STATUS_OK;
    }
    return WriteFpgaReg(35, Lo(vmax) - 1) | WriteFpgaReg(36, Lo(hmax) - width - 1) |
           WriteFpgaReg(37, static_cast<uint32_t>(width) - 1);
}

int CUsbCamera::SetFpgaDataMode(uint16_t mode)
{
    const int t = m_fpgaType;
    // Register 0 serves 8, 9 and every type from 300 to 306, 303 included; register 19 serves the
    // rest.
    return WriteFpgaReg(t == 8 || t == 9 || (t >= 300 && t <= 306) ? 0 : 19, mode);
}

int CUsbCamera::SetFpgaCaptureEnable(int enable)
{
    const int t = m_fpgaType;
    // Register 7 takes the inverse of enable (1 when capture is off), and only for types outside
    // this list; its status is not returned.
    if (!(t == 8 || t == 9 || t == 108 || t == 109 || (t >= 300 && t <= 306))) {
        WriteFpgaReg(7, enable == 0 ? 1 : 0);
    }
    return CAMERA_STATUS_OK;
}

// OLD types write low and high to 17 and 18, type 8 and the NEW trigger types write only low to
// 11, and 304/306 return OK without any write.
int CUsbCamera::SetTriggerTiming(uint16_t low, uint16_t high)
{
    const int t = m_fpgaType;
    if (IsOld(t)) {
        WriteFpgaReg(17, low);
        WriteFpgaReg(18, high);
        return CAMERA_STATUS_OK;
    }
    if (t == 8 || IsNewTrigger(t)) {
        return WriteFpgaReg(11, low);
    }
    return IsReduced(t) ? CAMERA_STATUS_OK : CAMERA_STATUS_UNSUPPORTED;
}

int CUsbCamera::SetTriggerFrameCount(uint32_t frames)
{
    // Zero frames is sent as 1. Example: 70000 on an OLD type writes Hi 1 and Lo 4464. A NEW type
    // keeps only the low 16 bits, and type 8 is unsupported here.
    const uint32_t n = frames == 0 ? 1 : frames;
    if (IsOld(m_fpgaType)) {
        const int ret = WriteFpgaReg(10, Hi(n));
        return ret != CAMERA_STATUS_OK ? ret : WriteFpgaReg(11, Lo(n));
    }
    if (IsNewTrigger(m_fpgaType)) {
        return WriteFpgaReg(3, Lo(n));
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

// The first argument is not used; on NEW types only the low 16 bits of value reach register 4.
int CUsbCamera::SetTriggerInputParam(int, uint32_t value)
{
    if (IsOld(m_fpgaType)) {
        WriteFpgaReg(12, Hi(value));
        WriteFpgaReg(13, Lo(value));
        return CAMERA_STATUS_OK;
    }
    if (IsNewTrigger(m_fpgaType)) {
        return WriteFpgaReg(4, Lo(value));
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

// The NEW path refuses values above 24 bits and writes the low word to 6 before the high part to
// 5. The OLD path takes the full 32 bits into 14 and 15.
int CUsbCamera::SetTriggerDelay(uint32_t value)
{
    if (IsOld(m_fpgaType)) {
        WriteFpgaReg(14, Hi(value));
        WriteFpgaReg(15, Lo(value));
        return CAMERA_STATUS_OK;
    }
    if (IsNewTrigger(m_fpgaType)) {
        if (value > kMax24Bit) {
            return CAMERA_STATUS_VALUE_TOO_LARGE;
        }
        WriteFpgaReg(6, Lo(value));
        return WriteFpgaReg(5, Hi(value));
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

int CUsbCamera::SetTriggerSignalType(int, int type)
{
    if (!IsOld(m_fpgaType) && !IsNewTrigger(m_fpgaType)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Accepting only 0-4 keeps type + 1 within the 3-bit field; type 4 stores 5 << 1 = 0x000A.
    if (type < 0 || type > 4) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return UpdateFpgaReg(TriggerWordReg(), kSignalMask, static_cast<uint32_t>(type + 1) << kSignalShift);
}

// Builds the whole word without reading it, so fields not passed are cleared, and modeBits keeps
// only its low 10 bits after the shift and the 16-bit mask. The write status is not returned.
int CUsbCamera::SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0)
{
    const uint32_t reg = TriggerWordReg();
    if (reg == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    const uint32_t word = (static_cast<uint32_t>(modeBits) << kModeShift | static_cast<uint32_t>(signal) << kSignalShift |
                           (enable != 0 ? kTriggerEnable : 0) | (bit0 != 0 ? kTriggerBit0 : 0)) &
                          0xFFFF;
    WriteFpgaReg(reg, word);
    return CAMERA_STATUS_OK;
}

// Outputs are decoded from word 0 even when the read failed, and the read status is returned. Any
// of the pointers may be null.
int CUsbCamera::GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0)
{
    const uint32_t reg = TriggerWordReg();
    if (reg == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    uint32_t word = 0;
    const int ret = ReadFpgaReg(reg, &word);
    if (modeBits != nullptr) {
        *modeBits = static_cast<uint16_t>(word >> kModeShift);
    }
    if (signal != nullptr) {
        *signal = static_cast<uint16_t>((word & kSignalMask) >> kSignalShift);
    }
    if (enable != nullptr) {
        *enable = (word & kTriggerEnable) != 0 ? 1 : 0;
    }
    if (bit0 != nullptr) {
        *bit0 = static_cast<uint16_t>(word & kTriggerBit0);
    }
    return ret;
}

int CUsbCamera::SetTriggerBit0(int, int flag)
{
    const uint32_t reg = TriggerWordReg();
    if (reg == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Inverted sense: flag 0 sets bit 0, and any other flag clears it.
    return UpdateFpgaReg(reg, kTriggerBit0, flag == 0 ? kTriggerBit0 : 0);
}

// Only input 0 exists; the raw value of register 130 is returned as the level, without masking.
int CUsbCamera::GetTriggerInputLevel(int input, int* level)
{
    if (input != 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t value = 0;
    const int ret = ReadFpgaReg(kRegTriggerInput, &value);
    if (ret == CAMERA_STATUS_OK) {
        *level = static_cast<int>(value);
    }
    return ret;
}

int CUsbCamera::FpgaSoftTrigger()
{
    return WriteFpgaReg(kRegSoftTrigger, 1);
}

int CUsbCamera::FpgaAuxCommand()
{
    // Only type 0 is refused; every other type, including one without a trigger map, gets the
    // write to register 128.
    if (m_fpgaType == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return WriteFpgaReg(kRegSoftTrigger, 2);
}

namespace {

bool ValidPin(int pin)
{
    return pin == 0 || pin == 1;
}

// Where one strobe time goes: in the NEW map register 7 keeps its high byte
// at reg7Shift beside the other time's, newLowReg its low 16 bits; in the OLD
// map each pin has a high and a low register (see the strobe timing below).
struct StrobeTimeRegs {
    // Bit position of this time's high byte in register 7; the other time's byte is kept by the
    // mask 0xFF << (8 - reg7Shift).
    unsigned reg7Shift;
    uint32_t newLowReg;
    uint32_t oldHighReg[2];
    uint32_t oldLowReg[2];
};

// Delay puts its high byte in bits 8-15 of register 7 and its low word in 9; duration uses bits
// 0-7 and register 8. The OLD pairs are indexed by pin.
constexpr StrobeTimeRegs kStrobeDelayRegs = {8, 9, {22, 31}, {23, 32}};
constexpr StrobeTimeRegs kStrobeDurationRegs = {0, 8, {20, 29}, {21, 30}};

// N values into N registers from first on, in one register-list write.
template <uint32_t N, typename T>
int WriteRegisterRun(CUsbCamera& cam, uint32_t first, const T* values)
{
    // Interleaved register/value pairs: WriteRegisterRun<4>(cam, 46, window) sends {46, w0, 47,
    // w1, 48, w2, 49, w3}, 2N entries in one list write.
    uint32_t regs[2 * N];
    for (uint32_t i = 0; i < N; ++i) {
        regs[2 * i] = first + i;
        regs[2 * i + 1] = static_cast<uint32_t>(values[i]);
    }
    return cam.WriteFpgaRegs(regs, 2 * N);
}

// The NEW branch reads register 7 first because both times share it. Example: delay 0x123456 with
// register 7 at 0x00AB writes 0x12AB to 7 and 0x3456 to 9.
int SetStrobeTime(CUsbCamera& cam, int fpgaType, int pin, uint32_t value, const StrobeTimeRegs& regs)
{
    if (IsReduced(fpgaType) || !ValidPin(pin)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (IsNewTrigger(fpgaType) || fpgaType == 8) {
        if (pin != 0) {
            return CAMERA_STATUS_UNSUPPORTED;
        }
        if (value > kMax24Bit) {
            return CAMERA_STATUS_VALUE_TOO_LARGE;
        }
        uint32_t reg7 = 0;
        cam.ReadFpgaReg(7, &reg7);
        const uint32_t otherByte = reg7 & (0xFFu << (8 - regs.reg7Shift));
        cam.WriteFpgaReg(7, (value >> 16) << regs.reg7Shift | otherByte);
        return cam.WriteFpgaReg(regs.newLowReg, Lo(value));
    }
    // The OLD path serves either pin with no size limit. Its write statuses are not examined, and
    // it always returns CAMERA_STATUS_OK.
    cam.WriteFpgaReg(regs.oldHighReg[pin], Hi(value));
    cam.WriteFpgaReg(regs.oldLowReg[pin], Lo(value));
    return CAMERA_STATUS_OK;
}

}  // namespace

int CUsbCamera::SetOutputType(int pin, int type)
{
    if (!ValidPin(pin) || TriggerWordReg() == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (type != 0 && type != 1) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Replaces only the pin's 3-bit function field; pin 1 with type 1 clears 0x3800 and sets
    // 0x0800.
    return UpdateFpgaReg(TriggerWordReg(), 7u << kPinFunctionShift[pin],
                         static_cast<uint32_t>(type) << kPinFunctionShift[pin]);
}

int CUsbCamera::SetOutputPolarity(int pin, int flag)
{
    if (!ValidPin(pin) || TriggerWordReg() == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return UpdateFpgaReg(TriggerWordReg(), kPinPolarity[pin], flag != 0 ? kPinPolarity[pin] : 0);
}

int CUsbCamera::SetOutputMode(int pin, int mode)
{
    if (!ValidPin(pin) || TriggerWordReg() == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    uint32_t function = 0;
    // Modes 0 and 1 succeed without touching the register; mode 2 stores function 4 and mode 255
    // stores function 6.
    switch (mode) {
    case 0:
    case 1:
        return CAMERA_STATUS_OK;
    case 2:
        function = kOutputFunctionMode2;
        break;
    case 255:
        function = kOutputFunctionMode255;
        break;
    default:
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return UpdateFpgaReg(TriggerWordReg(), 7u << kPinFunctionShift[pin], function << kPinFunctionShift[pin]);
}

int CUsbCamera::SetOutputLevel(int pin, int level)
{
    if (!ValidPin(pin) || TriggerWordReg() == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Any nonzero level stores function 2 and zero stores 3; pin 0 high sets 0x0080 in bits 6-8.
    const uint32_t function = level != 0 ? kOutputLevelHigh : kOutputLevelLow;
    return UpdateFpgaReg(TriggerWordReg(), 7u << kPinFunctionShift[pin], function << kPinFunctionShift[pin]);
}

// Strobe timing. OLD, 303 and the other types: pin 0 delay 22/23, duration
// 20/21; pin 1 delay 31/32, duration 29/30. NEW: pin 0 only; register 7
// holds the high bytes (delay or period in bits 8-15, duration or width in
// bits 0-7), 9 the low delay or period, 8 the low duration or width.
int CUsbCamera::SetOutputDelay(int pin, uint32_t delay)
{
    return SetStrobeTime(*this, m_fpgaType, pin, delay, kStrobeDelayRegs);
}

int CUsbCamera::SetOutputDuration(int pin, uint32_t duration)
{
    return SetStrobeTime(*this, m_fpgaType, pin, duration, kStrobeDurationRegs);
}

int CUsbCamera::SetOutputPwm(int pin, uint32_t period, uint32_t width)
{
    const int t = m_fpgaType;
    if (IsReduced(t) || !ValidPin(pin)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Width is limited to period before splitting. Example: period 100000 (0x186A0) and width
    // 50000 write 0x86A0 to 9, 0xC350 to 8 and 0x0100 to 7, replacing both high bytes without
    // reading register 7.
    width = std::min(width, period);
    if (IsNewTrigger(t) || t == 8) {
        if (pin != 0) {
            return CAMERA_STATUS_UNSUPPORTED;
        }
        return WriteFpgaReg(9, Lo(period)) | WriteFpgaReg(8, Lo(width)) |
               WriteFpgaReg(7, ((period >> 16) << 8 | ((width >> 16) & 0xFF)) & 0xFFFF);
    }
    // The OLD map reuses the strobe delay pair for period and the duration pair for width: pin 0
    // uses 22/23 and 20/21, pin 1 uses 31/32 and 29/30.
    const uint32_t periodHi = pin == 0 ? 22 : 31;
    const uint32_t widthHi = pin == 0 ? 20 : 29;
    return WriteFpgaReg(periodHi, Hi(period)) | WriteFpgaReg(periodHi + 1, Lo(period)) |
           WriteFpgaReg(widthHi, Hi(width)) | WriteFpgaReg(widthHi + 1, Lo(width));
}

int CUsbCamera::GetFpgaVersion(uint16_t* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t value = 0;
    const int ret = ReadFpgaReg(kRegFpgaVersion, &value);
    *version = static_cast<uint16_t>(value);  // stored even when the read failed
    return ret;
}

int CUsbCamera::PulseGuide(int direction, int milliseconds)
{
    // Register 132 packs direction into bits 14-15 and milliseconds into bits 0-13. Direction 2
    // for 1000 ms gives 0x83E8, and durations past 16383 wrap.
    if (!TypeIn(m_fpgaType, {105, 108, 8, 109})) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return WriteFpgaReg(kRegGuide, (static_cast<uint32_t>(direction) << 14 | (milliseconds & 0x3FFF)) & 0xFFFF);
}

int CUsbCamera::SetDeviceWdr(int type, int level)
{
    if (type != 1 || m_fpgaType != 9) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Level is clamped to 0-50 and ORed into the low byte, so 70 becomes 50 and 0x3232 is written.
    return WriteFpgaReg(kRegWdr, 0x3200 | static_cast<uint32_t>(std::clamp(level, 0, 50)));
}

// Colour pipeline of FPGA type 109.
int CUsbCamera::GetFpgaStatistics(FpgaStatistics* stats)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (stats == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    stImageInfo info = {};
    int ret = GetImageInfo(&info);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const int64_t start = GetTickMs();
    // Each sum covers a quarter of the frame's pixels; a zero or negative dimension gives 0, and
    // every mean is then 0.
    const uint64_t pixels = static_cast<uint64_t>(std::max(info.iWidth, 0)) * static_cast<uint64_t>(std::max(info.iHeight, 0)) / 4;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t low = 0;
        uint32_t high = 0;
        ret = ReadFpgaReg(kRegStatSums + 2 * k, &low);
        if (ret == CAMERA_STATUS_OK) {
            ret = ReadFpgaReg(kRegStatSums + 2 * k + 1, &high);
        }
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // Example: 1920 x 1080 gives 518400 pixels per sum, so a sum of 51,840,000 yields a mean
        // of 100.
        const uint32_t sum = low | high << 16;
        stats->auMean[k] = static_cast<uint16_t>(pixels == 0 ? 0 : sum / pixels);
    }
    // The weights 75 + 76 + 29 + 75 add up to 255, so four equal means of 100 give 25500 >> 8 =
    // 99.
    stats->uLuma = static_cast<uint16_t>(((stats->auMean[0] + stats->auMean[3]) * 75 + stats->auMean[1] * 76 +
                                          stats->auMean[2] * 29) >> 8);
    DebugLog("rrrrrrrrrrrrrrread statistics duration %d\n", static_cast<int>(GetTickMs() - start));
    return CAMERA_STATUS_OK;
}

int CUsbCamera::SetFpgaWbGains(const uint16_t* gains)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (gains == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t control = 0;
    // The control read comes first, so if it fails no gain is written. The gains, then control
    // with bit 2 set, go out in one list write.
    const int ret = ReadFpgaReg(kRegIspControl, &control);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const uint32_t regs[] = {42, gains[0], 43, gains[1], 44, gains[2], 45, gains[3], kRegIspControl, control | 4};
    return WriteFpgaRegs(regs, sizeof(regs) / sizeof(regs[0]));
}

int CUsbCamera::SetFpgaWbWindow(const int* window)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (window == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return WriteRegisterRun<4>(*this, 46, window);
}

int CUsbCamera::SetFpgaColorMatrix(const uint16_t* matrix)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (matrix == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Twelve values go to registers 51-62, after the window run at 46-49 and the levels register
    // at 50.
    return WriteRegisterRun<12>(*this, 51, matrix);
}

int CUsbCamera::EnableFpgaColorMatrix(int on)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return UpdateFpgaReg(kRegIspControl, 1u << 3, on != 0 ? 1u << 3 : 0);
}

int CUsbCamera::SetFpgaHotPixel(int on, int threshold)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Threshold keeps only its low byte (300 writes 44); if this update fails, the enable bit is
    // left as it was.
    const int ret = UpdateFpgaReg(kRegIspLevels, 0xFF, static_cast<uint32_t>(threshold) & 0xFF);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return UpdateFpgaReg(kRegIspControl, 1u << 1, on != 0 ? 1u << 1 : 0);
}

int CUsbCamera::SetFpgaSharpness(int on, int level)
{
    if (m_fpgaType != 109) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Level is shifted into bits 8-15, leaving the hot-pixel threshold in bits 0-7 untouched.
    const int ret = UpdateFpgaReg(kRegIspLevels, 0xFF00, (static_cast<uint32_t>(level) & 0xFF) << 8);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return UpdateFpgaReg(kRegIspControl, 1u << 4, on != 0 ? 1u << 4 : 0);
}
