/*
 * Provides the base class shared by the sensor drivers, and a factory that builds drivers by
 * sensor type. The base class supplies default answers (WDR and AE unsupported, width factor 1),
 * records the pixel format and its depth, and programs the FPGA window and DDR frame buffer from
 * them, so SetPixelFormat must run before SetupImage. The reset helpers drive GPIO pins or an FPGA
 * register bit low then high, pausing through WaitMs, and PulseReset picks one by the board's
 * wiring. The factory finds a type in a constexpr table, checked at compile time, optionally runs
 * a chip probe, then builds the driver; the same table fills the info records.
 */
#include "SensorInf.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "DebugLog.h"
#include "AR0130_C.h"
#include "AR0134.h"
#include "AR0144.h"
#include "AR0234.h"
#include "EV76C560.h"
#include "EV76C570.h"
#include "IMX178.h"
#include "IMX183.h"
#include "IMX206.h"
#include "IMX225.h"
#include "IMX226.h"
#include "IMX264.h"
#include "IMX265.h"
#include "IMX287.h"
#include "IMX290.h"
#include "IMX290_WDR.h"
#include "IMX294.h"
#include "IMX296.h"
#include "IMX297.h"
#include "IMX335.h"
#include "IMX464.h"
#include "IMX533.h"
#include "IMX585.h"
#include "MT9J003.h"
#include "MT9M001.h"
#include "MT9P031.h"
#include "MT9T001.h"
#include "MT9V024.h"
#include "OV5640.h"
#include "OV7725.h"
#include "PYTHON1300.h"
#include "SC130GS.h"
#include "MediaType.h"

SensorInf::SensorInf(SensorTypeE type, imginf* dev) : m_ImgInf(dev), m_SensorType(type)
{
    // Every forwarder dereferences m_ImgInf with no check of its own, so the device must outlive
    // the driver and must not be null; the assert catches a null device only in builds that keep
    // asserts.
    assert(m_ImgInf != nullptr && "m_ImgInf != nullptr");
}

int SensorInf::SetWdr(int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}

// The flag is cleared even though the call answers unsupported, so a caller that ignores the
// status still reads "off" rather than garbage.
int SensorInf::GetWdr(int* on)
{
    if (on != nullptr) {
        *on = 0;
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

// Unlike SetWdr and SetAeTarget, the offset is silently accepted and ignored here, answering OK.
int SensorInf::SetRoiOffset(int, int)
{
    return CAMERA_STATUS_OK;
}

int SensorInf::SetAeTarget(int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}

void SensorInf::OnFrame(CFrameBufferShared&) {}

void SensorInf::OnStreamClosed() {}

int SensorInf::GetImageWidthFactor(uint32_t* factor)
{
    if (factor == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *factor = 1;
    return CAMERA_STATUS_OK;
}

void SensorInf::SetFramesPerTrigger(uint32_t n)
{
    m_FramesPerTrigger = n;
    // The counter restarts at 0, so the new frame count applies from the next frame that is
    // counted rather than part-way through a group.
    m_FrameCounter = 0;
}

int SensorInf::SetPixelFormat(uint32_t mediaType)
{
    SensorCapability cap;
    // GetCapability is virtual, so this method needs a fully built driver; it must not be called
    // from the base constructor.
    GetCapability(cap);
    const std::vector<uint32_t>& list = cap.vecMediaTypes;
    uint32_t chosen = mediaType;
    // A format outside the capability list falls back to the list's first entry. For example,
    // MONO12 requested from a driver listing {MONO8, MONO16} becomes MONO8, with depth 0.
    if (std::find(list.begin(), list.end(), mediaType) == list.end()) {
        DebugLog("Set the pixel format %u current sensor don't support, use the default format\r\n", mediaType);
        // An empty capability list keeps the requested format unchecked, and it then goes through
        // the switch like any other.
        chosen = list.empty() ? mediaType : list.front();
    }
    switch (chosen) {
    case CAMERA_MEDIA_TYPE_MONO8:
    case CAMERA_MEDIA_TYPE_MONO8_SIGNED:
    case CAMERA_MEDIA_TYPE_BAYGR8:
    case CAMERA_MEDIA_TYPE_BAYRG8:
    case CAMERA_MEDIA_TYPE_BAYGB8:
    case CAMERA_MEDIA_TYPE_BAYBG8:
        // SetupImage only tests m_DepthBits against zero: zero selects an 8-bit FPGA window and
        // one byte per pixel, and any other value selects 16 bits and two bytes.
        m_DepthBits = 0;
        break;
    case CAMERA_MEDIA_TYPE_MONO12:
    case CAMERA_MEDIA_TYPE_MONO12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGR12:
    case CAMERA_MEDIA_TYPE_BAYRG12:
    case CAMERA_MEDIA_TYPE_BAYGB12:
    case CAMERA_MEDIA_TYPE_BAYBG12:
        m_DepthBits = 0x20;
        break;
    case CAMERA_MEDIA_TYPE_MONO16:
    case CAMERA_MEDIA_TYPE_BAYGR16:
    case CAMERA_MEDIA_TYPE_BAYRG16:
    case CAMERA_MEDIA_TYPE_BAYGB16:
    case CAMERA_MEDIA_TYPE_BAYBG16:
    case CAMERA_MEDIA_TYPE_YUV422:
        m_DepthBits = 0x30;
        break;
    default:
        // An unknown format is still stored and answered OK, treated as 8-bit.
        DebugLog("The bayer format we don't recognize, format 0x%x\r\n", chosen);
        m_DepthBits = 0;
        break;
    }
    m_PixelFormat = chosen;
    return CAMERA_STATUS_OK;
}

int SensorInf::SetupImage(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                          uint32_t ddrBytes, uint8_t bufMode)
{
    // FPGA types outside these ranges return OK without any window, buffer or format call.
    const int fpga = GetFpgaType();
    const bool mapped = (fpga >= 1 && fpga <= 9) || (fpga >= 100 && fpga <= 109) || (fpga >= 200 && fpga <= 204) ||
                        (fpga >= 300 && fpga <= 302) || (fpga >= 304 && fpga <= 306);
    if (!mapped) {
        return CAMERA_STATUS_OK;
    }
    // 64-bit: a 16-bit frame of 65535 x 65535 pixels does not fit 32 bits.
    uint64_t slot;
    int ret;
    if (m_DepthBits == 0) {
        ret = SetFpgaWindow(x, y, width, height, x2, y2, 8);
        // Worked example for 1280x960: 8-bit gives 1228800+256 = 1229056 bytes, which rounds up to
        // 2 MiB. 16-bit gives (1228800+128)*2 = 2457856 bytes, which rounds up to 3 MiB.
        slot = static_cast<uint64_t>(width) * height + 256;
    } else {
        ret = SetFpgaWindow(x, y, width, height, x2, y2, 16);
        slot = (static_cast<uint64_t>(width) * height + 128) * 2;
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Rounds up to the next 1 MiB boundary; a slot that is already a whole number of MiB stays as
    // it is.
    if (slot & 0xFFFFF) {
        slot = (slot & ~static_cast<uint64_t>(0xFFFFF)) + 0x100000;
    }
    // This check comes after SetFpgaWindow, so on this failure the window has already been
    // programmed.
    if (slot > 0xFFFFFFFFu) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint32_t slot32 = static_cast<uint32_t>(slot);
    // Total is ddrBytes truncated to whole slots; for example, 256 MiB with 3 MiB slots gives 85
    // slots, or 267386880 bytes. After rounding, slot32 is at least 1 MiB, so the division is
    // never by zero. A ddrBytes smaller than one slot gives a total of 0.
    ret = SetFpgaBuffer(0, (ddrBytes / slot32) * slot32, slot32, bufMode);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Uses the format chosen by the last SetPixelFormat, which is 0 if SetPixelFormat was never
    // called.
    return SetFpgaPixelFormat(m_PixelFormat);
}

int SensorInf::BufModeFromParam(int bufferMode)
{
    // Only 1 and 2 pass through; any other value, negative ones included, becomes 0.
    return (bufferMode == 1 || bufferMode == 2) ? bufferMode : 0;
}

void SensorInf::WaitMs(uint32_t ms)
{
    SleepMs(ms);
}

int SensorInf::DriveGpio(uint8_t pin, uint8_t level)
{
    // The direction is set first so the level lands on an output. If the direction call fails, no
    // level is written and its code is returned.
    const int ret = SetGpioDir(pin, 0);
    return ret != CAMERA_STATUS_OK ? ret : SetGpio(pin, level);
}

int SensorInf::PulseResetGpio(uint8_t pin, uint32_t endWaitMs)
{
    // Holds the sensor in reset for 10 ms, then releases it. The wake pause runs only if the
    // release succeeded.
    int ret = DriveGpio(pin, 0);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = SetGpio(pin, 1);
    if (ret == CAMERA_STATUS_OK && endWaitMs != 0) {
        WaitMs(endWaitMs);
    }
    return ret;
}

int SensorInf::PulseResetGpioPair(uint8_t pin, uint8_t pin2, uint32_t endWaitMs)
{
    // Both pins go low before either is released. If the first pin fails, the second is left
    // untouched.
    int ret = DriveGpio(pin, 0);
    if (ret == CAMERA_STATUS_OK) {
        ret = DriveGpio(pin2, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = SetGpio(pin, 1);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetGpio(pin2, 1);
    }
    if (ret == CAMERA_STATUS_OK && endWaitMs != 0) {
        WaitMs(endWaitMs);
    }
    return ret;
}

int SensorInf::PulseResetFpgaReg(uint32_t endWaitMs)
{
    constexpr uint32_t kResetReg = 15;
    constexpr uint32_t kSensorResetBit = 0x10000;  // low holds the sensor in reset
    uint32_t value = 0;
    // Read-modify-write: only bit 0x10000 changes, and the other bits are written back as they
    // were read. A failed read writes nothing.
    int ret = ReadFpgaReg(kResetReg, &value);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteFpgaReg(kResetReg, value & ~kSensorResetBit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    // The release is built from the value read before the pulse, not from a fresh read.
    ret = WriteFpgaReg(kResetReg, value | kSensorResetBit);
    if (ret == CAMERA_STATUS_OK && endWaitMs != 0) {
        WaitMs(endWaitMs);
    }
    return ret;
}

namespace {

bool DrivesLineAfterPulse(SensorResetLine when)
{
    // AfterPulse and BeforePause both drive the line after the pulse; they differ only in where
    // the 10 ms pause falls (see PulseReset).
    return when == SensorResetLine::AfterPulse || when == SensorResetLine::BeforePause;
}

}  // namespace

// Order by lineWhen: BeforePulse drives the line, then pulses with a 10 ms end pause. AfterPulse
// pulses with 10 ms, then drives the line. BeforePause pulses with no end pause, drives the line,
// then pauses 10 ms. With any other lineWhen, including ones that do not drive the line, the pulse
// still ends with 10 ms.
int SensorInf::PulseReset(const SensorReset& reset)
{
    int ret = CAMERA_STATUS_OK;
    if (reset.lineWhen == SensorResetLine::BeforePulse) {
        ret = DriveGpio(reset.line, reset.level);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // For BeforePause the pulse's own pause is dropped because the 10 ms pause is taken after the
    // line instead.
    const uint32_t endWaitMs = reset.lineWhen == SensorResetLine::BeforePause ? 0 : 10;
    switch (reset.wiring) {
    case SensorResetWiring::Gpio:
        ret = PulseResetGpio(reset.pin, endWaitMs);
        break;
    case SensorResetWiring::GpioPair:
        ret = PulseResetGpioPair(reset.pin, reset.pin2, endWaitMs);
        break;
    case SensorResetWiring::FpgaReg:
        ret = PulseResetFpgaReg(endWaitMs);
        break;
    // Here pin2 is not pulsed but held at reset.level. Pin is held low for 100 ms, and the end
    // pause is reset.endWaitMs instead of the computed endWaitMs, so BeforePause adds its 10 ms on
    // top.
    case SensorResetWiring::GpioHeld:
        ret = SetGpioDir(reset.pin, 0);
        if (ret == CAMERA_STATUS_OK) {
            ret = SetGpioDir(reset.pin2, 0);
        }
        if (ret == CAMERA_STATUS_OK) {
            ret = SetGpio(reset.pin, 0);
        }
        if (ret == CAMERA_STATUS_OK) {
            ret = SetGpio(reset.pin2, reset.level);
        }
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WaitMs(100);
        ret = SetGpio(reset.pin, 1);
        if (ret == CAMERA_STATUS_OK && reset.endWaitMs != 0) {
            WaitMs(reset.endWaitMs);
        }
        break;
    // No pulse, but the line is still driven according to lineWhen.
    case SensorResetWiring::None:
        break;
    }
    if (ret == CAMERA_STATUS_OK && DrivesLineAfterPulse(reset.lineWhen)) {
        ret = DriveGpio(reset.line, reset.level);
    }
    if (ret == CAMERA_STATUS_OK && reset.lineWhen == SensorResetLine::BeforePause) {
        WaitMs(10);
    }
    return ret;
}

int SensorInf::ResetAndSelectBus(const SensorReset& reset, uint8_t busAddress, uint8_t busWidth, uint32_t wakeMs)
{
    // The bus is selected only after a successful reset, and the wake pause runs only if both
    // succeed.
    int ret = PulseReset(reset);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetSensorBus(busAddress, busWidth);
    }
    if (ret == CAMERA_STATUS_OK && wakeMs != 0) {
        WaitMs(wakeMs);
    }
    return ret;
}

int SensorInf::ProbeChipIds(std::initializer_list<ChipId> ids)
{
    // The reset is virtual, so the probe uses the board reset of the concrete driver.
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    bool found = true;
    // Reading continues after a mismatch, so a later read failure returns its own code instead of
    // NO_HANDLE. An empty list answers OK after the reset. For example, reading 0x1234 where
    // 0x1235 is expected gives CAMERA_STATUS_NO_HANDLE.
    for (const ChipId& id : ids) {
        uint16_t value = 0;
        ret = ReadSensorReg(id.reg, &value);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        found = found && value == id.value;
    }
    return found ? CAMERA_STATUS_OK : CAMERA_STATUS_NO_HANDLE;
}

int SensorInf::ApplyFpgaTriggerConfig(int mode, int triggeredEnable)
{
    constexpr uint16_t kTriggerModeBits = 0x108;
    constexpr uint16_t kSoftwareSignal = 6;
    // Out-of-range modes answer OK without reading or writing the FPGA.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    uint16_t bits = 0;
    uint16_t signal = 1;  // kept when the FPGA reports none
    uint16_t enable = 0;
    uint16_t bit0 = 0;
    // The enable and bit0 values read back are discarded. Only the mode bits and, for mode 2, the
    // signal are reused.
    int ret = GetTriggerConfig(&bits, &signal, &enable, &bit0);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (mode == 0) {
        // The mode bits read back are kept and 0x108 is ORed in; for example, a read of 0x0001
        // writes 0x0109. Continuous mode writes signal 0, enable 1 and bit0 0.
        return SetTriggerConfig(bits | kTriggerModeBits, 0, 1, 0);
    }
    return SetTriggerConfig(bits | kTriggerModeBits, mode == 1 ? kSoftwareSignal : signal, triggeredEnable, 1);
}

int SensorInf::ApplyFpgaTriggerMode(int mode, uint16_t timingLow, uint16_t timingHigh, int triggeredEnable)
{
    const int ret = ApplyFpgaTriggerConfig(mode, triggeredEnable);
    // Mode 0 and the ignored modes stop after the configuration, so the timing is written only for
    // the triggered modes.
    if (ret != CAMERA_STATUS_OK || (mode != 1 && mode != 2)) {
        return ret;
    }
    return SetTriggerTiming(timingLow, timingHigh);
}

// Factory: one line per sensor type.
namespace {

using CreateFn = SensorInf* (*)(SensorTypeE, imginf*);
// A chip probe answers 0 when the chip answers with its identifier.
using ProbeFn = int (*)(SensorTypeE, imginf*);

template <class Driver>
SensorInf* Make(SensorTypeE type, imginf* dev)
{
    // Returns a heap object from new; the caller of CreateSensor or CreateSensorNoProbe owns it
    // and must delete it.
    return new Driver(type, dev);
}

// A probed driver offers int Probe(): reset and chip identifier on a
// short-lived driver built for the type.
template <class Driver>
int ProbeChip(SensorTypeE type, imginf* dev)
{
    // The probe runs on a short-lived stack instance that is destroyed on return. Any hardware
    // state it leaves, such as a completed reset, remains for the driver that CreateSensor builds
    // afterwards.
    Driver driver(type, dev);
    return driver.Probe();
}

enum class Probe : uint8_t {
    None,    // built without a probe (the Sony sensors)
    Always,  // the probe always reports the chip present
    Chip,    // reset and chip identifier, by the driver's probe function
};

struct SensorTypeEntry {
    SensorTypeE type;
    const char* model;      // of GetSensorInfoByType; null: it answers -57
    const char* sizeClass;
    uint32_t infoType;      // uType of GetSensorInfoByType
    const char* ownModel;   // the driver's own record where it differs
    const char* ownClass;
    Probe probe;
    CreateFn create;        // null until the type has a driver
    ProbeFn chipProbe;      // with Probe::Chip and a driver
};

// One row per type code. Several rows share a uType in the info record: IMX178C and IMX178M both
// use 17, IMX264C and IMX264M both use 32, and the PYTHON1300 pair both use 28. SENSOR_MT9M001B
// has a driver but no info record, so it can be built while GetSensorInfoByType answers
// CAMERA_STATUS_NO_SENSOR.
constexpr SensorTypeEntry kSensorTypes[] = {
    // type                 model          size class      uType own model   own class       probe          create           chip probe
    {SENSOR_MT9T001,      "MT9T001",      "CMOS_3M",      1,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9T001>,  ProbeChip<CMT9T001>},
    {SENSOR_AR0130,       "AR0130",       "CMOS_1.2M",    2,  nullptr,      nullptr,        Probe::Chip,   Make<CAR0130C>,  ProbeChip<CAR0130C>},
    {SENSOR_MT9P031C,     "MT9P031C",     "CMOS_5M",      3,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9P031>,  ProbeChip<CMT9P031>},
    {SENSOR_MT9P031M,     "MT9P031M",     "CMOS_5M",      4,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9P031>,  ProbeChip<CMT9P031>},
    {SENSOR_MT9V024C,     "MT9V024C",     "CMOS_0.36M",   5,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9V024>,  ProbeChip<CMT9V024>},
    {SENSOR_MT9V024M,     "MT9V024M",     "CMOS_0.36M",   6,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9V024>,  ProbeChip<CMT9V024>},
    {SENSOR_MT9M001,      "MT9M001",      "CMOS_1.3M",    7,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9M001>,  ProbeChip<CMT9M001>},
    {SENSOR_MT9J003C,     "MT9J003C",     "CMOS_10M",     8,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9J003>,  ProbeChip<CMT9J003>},
    {SENSOR_MT9J003M,     "MT9J003M",     "CMOS_10M",     9,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9J003>,  ProbeChip<CMT9J003>},
    {SENSOR_AR0134M,      "AR0134M",      "CMOS_1.2M",    10, nullptr,      nullptr,        Probe::Chip,   Make<CAR0134>,   ProbeChip<CAR0134>},
    {SENSOR_AR0134C,      "AR0134C",      "CMOS_1.2M",    11, nullptr,      nullptr,        Probe::Chip,   Make<CAR0134>,   ProbeChip<CAR0134>},
    {SENSOR_MT9M001B,     nullptr,        nullptr,        0,  nullptr,      nullptr,        Probe::Chip,   Make<CMT9M001>,  ProbeChip<CMT9M001>},
    {SENSOR_IMX290C_VOQ,  "IMX290C_VOQ",  "CMOS_2M",      13, nullptr,      nullptr,        Probe::None,   Make<CIMX290>,   nullptr},
    {SENSOR_IMX290C,      "IMX290C",      "CMOS_2M",      14, nullptr,      nullptr,        Probe::None,   Make<CIMX290>,   nullptr},
    {SENSOR_OV5640,       "OV5640",       "CMOS_5M",      15, nullptr,      nullptr,        Probe::Always, Make<COV5640>,   nullptr},
    {SENSOR_IMX206,       "IMX206",       "CMOS_16M",     16, "IMX206",     "CMOS_16M",     Probe::None,   Make<CIMX206>,   nullptr},
    {SENSOR_IMX178C,      "IMX178C",      "CMOS_6M",      17, "IMX178",     "CMOS_6M",      Probe::None,   Make<CIMX178>,   nullptr},
    {SENSOR_OV7725,       "OV7725",       "CMOS_36W",     18, nullptr,      nullptr,        Probe::Chip,   Make<COV7725>,   ProbeChip<COV7725>},
    {SENSOR_AR0234M,      "AR0234M",      "CMOS_2M10B",   19, nullptr,      nullptr,        Probe::Chip,   Make<CAR0234>,   ProbeChip<CAR0234>},
    {SENSOR_AR0234C,      "AR0234C",      "CMOS_2M10B",   20, nullptr,      nullptr,        Probe::Chip,   Make<CAR0234>,   ProbeChip<CAR0234>},
    {SENSOR_IMX178M,      "IMX178M",      "CMOS_6M",      17, "IMX178",     "CMOS_6M",      Probe::None,   Make<CIMX178>,   nullptr},
    {SENSOR_IMX183C,      "IMX183C",      "CMOS_20M",     22, "IMX183",     "CMOS_20M",     Probe::None,   Make<CIMX183>,   nullptr},
    {SENSOR_IMX183M,      "IMX183M",      "CMOS_20M",     23, "IMX183",     "CMOS_20M",     Probe::None,   Make<CIMX183>,   nullptr},
    {SENSOR_EV76C560C,    "EV76C560C",    "CMOS_1.3M10B", 24, "EV76C560",   "CMOS_1.3M10B", Probe::Chip,   Make<CEV76C560>, ProbeChip<CEV76C560>},
    {SENSOR_EV76C560M,    "EV76C560M",    "CMOS_1.3M10B", 25, "EV76C560",   "CMOS_1.3M10B", Probe::Chip,   Make<CEV76C560>, ProbeChip<CEV76C560>},
    {SENSOR_EV76C570C,    "EV76C570C",    "CMOS_2M10B",   26, "EV76C570",   "CMOS_2M10B",   Probe::Chip,   Make<CEV76C570>, ProbeChip<CEV76C570>},
    {SENSOR_EV76C570M,    "EV76C570M",    "CMOS_2M10B",   27, "EV76C570",   "CMOS_2M10B",   Probe::Chip,   Make<CEV76C570>, ProbeChip<CEV76C570>},
    {SENSOR_PYTHON1300C,  "PYTHON1300C",  "CMOS_1.2M",    28, "PYTHON1300", "CMOS_1.3M",    Probe::Chip,   Make<CPYTHON1300>, ProbeChip<CPYTHON1300>},
    {SENSOR_PYTHON1300M,  "PYTHON1300M",  "CMOS_1.2M",    28, "PYTHON1300", "CMOS_1.3M",    Probe::Chip,   Make<CPYTHON1300>, ProbeChip<CPYTHON1300>},
    {SENSOR_IMX226C,      "IMX226C",      "CMOS_12M",     30, "IMX226",     "CMOS_12M",     Probe::None,   Make<CIMX226>,   nullptr},
    {SENSOR_IMX226M,      "IMX226M",      "CMOS_12M",     31, "IMX226",     "CMOS_12M",     Probe::None,   Make<CIMX226>,   nullptr},
    {SENSOR_IMX264C,      "IMX264C",      "CMOS_5M",      32, "IMX264",     "CMOS_5M",      Probe::None,   Make<CIMX264>,   nullptr},
    {SENSOR_IMX264M,      "IMX264M",      "CMOS_5M",      32, "IMX264",     "CMOS_5M",      Probe::None,   Make<CIMX264>,   nullptr},
    {SENSOR_IMX265C,      "IMX265C",      "CMOS_3M",      34, "IMX265",     "CMOS_3M",      Probe::None,   Make<CIMX265>,   nullptr},
    {SENSOR_IMX265M,      "IMX265M",      "CMOS_3M",      34, "IMX265",     "CMOS_3M",      Probe::None,   Make<CIMX265>,   nullptr},
    {SENSOR_IMX290M_VOQ,  "IMX290M_VOQ",  "CMOS_2M",      36, nullptr,      nullptr,        Probe::None,   Make<CIMX290>,   nullptr},
    {SENSOR_IMX290M,      "IMX290M",      "CMOS_2M",      37, nullptr,      nullptr,        Probe::None,   Make<CIMX290>,   nullptr},
    {SENSOR_IMX533C,      "IMX533C",      "CMOS_9M14B",   38, nullptr,      nullptr,        Probe::None,   Make<CIMX533>,   nullptr},
    {SENSOR_IMX294C,      "IMX294C",      "CMOS_10M",     39, "IMX294C",    "CMOS_10M14B",  Probe::None,   Make<CIMX294>,   nullptr},
    {SENSOR_IMX335C,      "IMX335C",      "CMOS_5M",      40, "IMX335",     "CMOS_5M",      Probe::None,   Make<CIMX335>,   nullptr},
    {SENSOR_IMX335M,      "IMX335M",      "CMOS_5M",      40, "IMX335",     "CMOS_5M",      Probe::None,   Make<CIMX335>,   nullptr},
    {SENSOR_IMX297C,      "IMX297C",      "CMOS_0.4M",    42, "IMX297",     "CMOS_0.4M",    Probe::None,   Make<CIMX297>,   nullptr},
    {SENSOR_IMX297M,      "IMX297M",      "CMOS_0.4M",    42, "IMX297",     "CMOS_0.4M",    Probe::None,   Make<CIMX297>,   nullptr},
    {SENSOR_IMX287C,      "IMX287C",      "CMOS_0.4M",    46, "IMX287",     "CMOS_0.4M",    Probe::None,   Make<CIMX287>,   nullptr},
    {SENSOR_IMX287M,      "IMX287M",      "CMOS_0.4M",    46, "IMX287",     "CMOS_0.4M",    Probe::None,   Make<CIMX287>,   nullptr},
    {SENSOR_IMX296C,      "IMX296C",      "CMOS_160M",    48, "IMX296",     "CMOS_160M",    Probe::None,   Make<CIMX296>,   nullptr},
    {SENSOR_IMX296M,      "IMX296M",      "CMOS_160M",    48, "IMX296",     "CMOS_160M",    Probe::None,   Make<CIMX296>,   nullptr},
    {SENSOR_IMX290C_WDR,  "IMX290C WDR",  "CMOS_2M",      50, nullptr,      nullptr,        Probe::None,   Make<CIMX290_WDR>, nullptr},
    {SENSOR_IMX225C,      "IMX225C",      "CMOS_1.2M",    51, "IMX225",     "CMOS_1.2M",    Probe::None,   Make<CIMX225>,   nullptr},
    {SENSOR_AR0144,       "AR0144",       "CMOS_1M",      52, nullptr,      nullptr,        Probe::Chip,   Make<CAR0144>,   ProbeChip<CAR0144>},
    {SENSOR_SC130GSC,     "SC130GSC",     "CMOS_1.3M",    53, nullptr,      nullptr,        Probe::Always, Make<CSC130GS>,  nullptr},
    {SENSOR_SC130GSM,     "SC130GSM",     "CMOS_1.3M",    54, nullptr,      nullptr,        Probe::Always, Make<CSC130GS>,  nullptr},
    {SENSOR_IMX464C,      "IMX464C",      "CMOS_4M",      55, nullptr,      nullptr,        Probe::None,   Make<CIMX464>,   nullptr},
    {SENSOR_IMX464C_VOQ,  "IMX464C_VOQ",  "CMOS_4M",      56, nullptr,      nullptr,        Probe::None,   Make<CIMX464>,   nullptr},
    {SENSOR_IMX585C,      "IMX585C",      "CMOS_8.3M",    57, nullptr,      nullptr,        Probe::None,   Make<CIMX585>,   nullptr},
    {SENSOR_IMX585C_VOQ,  "IMX585C_VOQ",  "CMOS_8.3M",    58, nullptr,      nullptr,        Probe::None,   Make<CIMX585>,   nullptr},
};

constexpr bool IsValidTypeTable()
{
    // Evaluated at compile time through the static_assert, so a malformed table stops the build
    // instead of failing at run time.
    size_t count = sizeof(kSensorTypes) / sizeof(kSensorTypes[0]);
    for (size_t i = 0; i < count; ++i) {
        const SensorTypeEntry& e = kSensorTypes[i];
        // Strictly ascending rows guarantee that each code appears once, so FindType's first match
        // is the only one.
        if (i > 0 && e.type <= kSensorTypes[i - 1].type) {
            return false;  // ascending, each code once
        }
        // Whether a probed type's driver brings its probe is left to the
        // factory tests: with -fsanitize=undefined the compiler no longer
        // takes a function's address as a constant non-null pointer.
        if (e.probe != Probe::Chip && e.chipProbe != nullptr) {
            return false;
        }
    }
    // Adding or removing a row requires changing this count as well, or the static_assert fails.
    return count == 56;  // 1 to 58 without 44 and 45
}
static_assert(IsValidTypeTable(), "sensor type table");

const SensorTypeEntry* FindType(SensorTypeE type)
{
    // A linear scan of the table; an unknown code gives null.
    for (const SensorTypeEntry& e : kSensorTypes) {
        if (e.type == type) {
            return &e;
        }
    }
    return nullptr;
}

// 1 when the type's chip is there (or is not probed), 0 otherwise.
int RunProbe(const SensorTypeEntry& e, imginf* dev)
{
    switch (e.probe) {
    case Probe::None:
    case Probe::Always:
        return 1;
    case Probe::Chip:
        // A Chip row without a chipProbe counts as absent, so CreateSensor never builds it, while
        // CreateSensorNoProbe still would.
        return e.chipProbe != nullptr && e.chipProbe(e.type, dev) == CAMERA_STATUS_OK ? 1 : 0;
    }
    // Reached only for a Probe value outside the enumerators; it is treated as absent.
    return 0;
}

void CopyText(char (&dst)[32], const char* src)
{
    // Zero-filling first and copying at most 31 characters keeps the last byte 0; a 40-character
    // source keeps its first 31. src must be non-null, and every table row with a model also has a
    // size class.
    std::memset(dst, 0, sizeof(dst));
    std::strncpy(dst, src, sizeof(dst) - 1);
}

}  // namespace

SensorInf* CreateSensor(SensorTypeE type, imginf* dev)
{
    const SensorTypeEntry* e = FindType(type);
    // For probed types, the probe's reset and identifier reads happen before the returned driver
    // is constructed.
    if (e == nullptr || e->create == nullptr || RunProbe(*e, dev) == 0) {
        return nullptr;
    }
    return e->create(type, dev);
}

SensorInf* CreateSensorNoProbe(SensorTypeE type, imginf* dev)
{
    const SensorTypeEntry* e = FindType(type);
    // Skips the probe entirely, so no reset or identifier read happens before construction.
    if (e == nullptr || e->create == nullptr) {
        return nullptr;
    }
    return e->create(type, dev);
}

int IsSensorPresent(SensorTypeE type, imginf* dev)
{
    const SensorTypeEntry* e = FindType(type);
    if (e == nullptr || e->create == nullptr) {
        return 0;
    }
    // Answers 1 or 0, not a CAMERA_STATUS code.
    return RunProbe(*e, dev);
}

int GetSensorInfoByType(SensorTypeE type, SensorInfo* info)
{
    if (info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *info = SensorInfo{};
    const SensorTypeEntry* e = FindType(type);
    if (e == nullptr || e->model == nullptr) {
        return CAMERA_STATUS_NO_SENSOR;
    }
    // uType comes from the table's infoType, which is not always distinct per type (see the
    // table).
    info->uType = e->infoType;
    CopyText(info->szModel, e->model);
    CopyText(info->szClass, e->sizeClass);
    return CAMERA_STATUS_OK;
}

// Unlike GetSensorInfoByType, this takes uType from the type itself and prefers the driver's own
// names. For example, IMX178M's info record carries "IMX178M" with uType 17, while its driver
// record carries "IMX178" with SENSOR_IMX178M. PYTHON1300 switches its class from "CMOS_1.2M" to
// "CMOS_1.3M".
SensorInfo MakeDriverSensorInfo(SensorTypeE type)
{
    SensorInfo info{};
    const SensorTypeEntry* e = FindType(type);
    if (e == nullptr || e->model == nullptr) {
        return info;
    }
    info.uType = type;
    CopyText(info.szModel, e->ownModel != nullptr ? e->ownModel : e->model);
    CopyText(info.szClass, e->ownClass != nullptr ? e->ownClass : e->sizeClass);
    return info;
}
