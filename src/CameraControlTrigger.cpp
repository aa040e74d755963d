// Camera control: trigger inputs, trigger output pins, guide pulses and the
// commands passed straight to the device. The values are stored in the
// settings block, which OpenStream replays every time the stream opens; a
// value is stored only when the device took it (or was not to be told yet).
#include <algorithm>
#include <cstdint>

#include "CameraControl.h"
#include "SettingAccess.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Upper bounds on the indexes, applied on top of the counts the camera reports.
constexpr int kMaxTriggerInputs = 2;
constexpr int kMaxOutputPins = 4;
// Bit 2 of the property's trigger-mode mask: hardware trigger offered.
constexpr uint32_t kHardwareTriggerBit = 1u << 2;
// Output mode the device takes while a pin is reconfigured.
constexpr int kOutputModeOff = 255;

}  // namespace

int CameraControl::CheckTriggerInput(int input, int failure, bool needsHardwareTrigger) const
{
    // The out-of-range status is chosen by the caller, so different functions report a bad index
    // differently.
    if (input < 0 || input >= m_capability.iTriggerInputCount || input >= kMaxTriggerInputs) {
        return failure;
    }
    // Settings that need a hardware trigger fail on a camera whose option bits lack it, even for a
    // valid index.
    if (needsHardwareTrigger && (m_property.uTriggerOptionBits & kHardwareTriggerBit) == 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CheckOutputPin(int pin, int failure) const
{
    if (pin < 0 || pin >= m_capability.iOutputPinCount || pin >= kMaxOutputPins) {
        return failure;
    }
    return CAMERA_STATUS_OK;
}

// Validates the input index under the lock, then copies the member named by the field pointer to
// out.
template <typename Field, typename Out>
int CameraControl::GetInputSetting(int input, int failure, bool needsHardwareTrigger, Field tTriggerInput::*field,
                                   Out* out)
{
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, failure, needsHardwareTrigger);
    return ret != CAMERA_STATUS_OK ? ret : CopyOut(out, m_block.asTriggerInputs[input].*field);
}

template <typename Field, typename Out>
int CameraControl::GetPinSetting(int pin, int failure, Field tOutputPin::*field, Out* out)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, failure);
    return ret != CAMERA_STATUS_OK ? ret : CopyOut(out, m_block.asOutputPins[pin].*field);
}

template <typename Field, typename Arg>
int CameraControl::SetPinSetting(int pin, int failure, uint8_t liveMode, Field tOutputPin::*field, Field value,
                                 int (CQNCamObject::*send)(int, Arg))
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, failure);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    // A pin in another mode gets the value when it is switched to this one.
    if (p.uMode == liveMode) {
        ret = (this->*send)(pin, static_cast<Arg>(value));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.*field = value;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Trigger

int CameraControl::CameraSetTriggerFrameCount(int frames)
{
    // Negative counts are rejected before the lock is taken, so nothing is sent to the device.
    if (frames < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    return StoreIfOk(SetTriggerFrameCount(static_cast<uint32_t>(frames)), m_block.iFramesPerTrigger, frames);
}

int CameraControl::CameraGetTriggerFrameCount(int* frames)
{
    return CopyOutLocked(m_cameraLock, frames, m_block.iFramesPerTrigger);
}

int CameraControl::CameraSetTriggerDelay(int delay)
{
    if (delay < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    return StoreIfOk(SetTriggerDelay(static_cast<uint32_t>(delay)), m_block.iTriggerDelay, delay);
}

int CameraControl::CameraGetTriggerDelay(int* delay)
{
    return CopyOutLocked(m_cameraLock, delay, m_block.iTriggerDelay);
}

int CameraControl::CameraSetTriggerInputParam(int input, int value)
{
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT, true);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The value is checked after the input, so a bad input index is reported first. The parameter
    // is sent at once, whatever the trigger mode or hold state.
    if (value < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return StoreIfOk(SetTriggerInputParam(input, static_cast<uint32_t>(value)),
                     m_block.asTriggerInputs[input].iInputParam, value);
}

int CameraControl::CameraGetTriggerInputParam(int input, int* value)
{
    return GetInputSetting(input, CAMERA_STATUS_BAD_ARGUMENT, true, &tTriggerInput::iInputParam, value);
}

int CameraControl::CameraSetTriggerSignalType(int input, int type)
{
    Lock lock(m_cameraLock);
    int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT, true);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tTriggerInput& in = m_block.asTriggerInputs[input];
    // Outside hardware trigger mode, or on hold, the type waits for the
    // next stream opening.
    if (m_block.sSettings.iTriggerMode == 2 && in.bHold == 0) {
        ret = SetTriggerSignalType(input, type);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    in.iSignalType = type;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetTriggerSignalType(int input, int* type)
{
    return GetInputSetting(input, CAMERA_STATUS_BAD_ARGUMENT, true, &tTriggerInput::iSignalType, type);
}

int CameraControl::CameraSetTriggerInputHold(int input, int hold)
{
    Lock lock(m_cameraLock);
    // A bad index reports unsupported here, and no hardware-trigger capability is required.
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tTriggerInput& in = m_block.asTriggerInputs[input];
    // When hold is released in mode 2, the stored type and parameter are sent. Their results are
    // ignored, and the hold flag is cleared anyway.
    if (hold == 0 && m_block.sSettings.iTriggerMode == 2) {
        // Released: the device gets the settings kept while on hold.
        SetTriggerSignalType(input, in.iSignalType);
        SetTriggerInputParam(input, static_cast<uint32_t>(in.iInputParam));
    }
    // Any nonzero hold is stored as 1.
    in.bHold = hold != 0 ? 1 : 0;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetTriggerInputHold(int input, uint8_t* hold)
{
    return GetInputSetting(input, CAMERA_STATUS_UNSUPPORTED, false, &tTriggerInput::bHold, hold);
}

int CameraControl::CameraGetTriggerInputLevel(int input, int* level)
{
    // Only the reported input count bounds this index. The level is read from the device, not from
    // the settings block, and no lock is taken.
    if (input < 0 || input >= m_capability.iTriggerInputCount) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return GetTriggerInputLevel(input, level);
}

// ---------------------------------------------------------------------------
// Output pins: a setting is sent only while the pin is in the mode that uses
// it (0 trigger output, 1 level, 2 PWM) and kept unless the device refused it.

int CameraControl::CameraSetOutputMode(int pin, int mode)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // For example, 256 is refused because the mode is stored in one byte.
    if (mode < 0 || mode > UINT8_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;  // stored in one byte
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    // Setting the current mode again sends nothing to the device.
    if (mode == p.uMode) {
        return CAMERA_STATUS_OK;
    }
    // Off while the new mode's settings go in, then on in the new mode.
    int result = SetOutputMode(pin, kOutputModeOff);
    // Only the settings of the new mode are sent. Any mode other than 0 or 1 gets the PWM
    // settings.
    if (mode == 0) {
        result |= SetOutputType(pin, p.iType);
        result |= SetOutputPolarity(pin, p.iPolarity);
        result |= SetOutputDelay(pin, static_cast<uint32_t>(p.iDelay));
        result |= SetOutputDuration(pin, static_cast<uint32_t>(p.iDuration));
    } else if (mode == 1) {
        result |= SetOutputLevel(pin, p.uLevel);
    } else {
        result |= SetOutputPwm(pin, static_cast<uint32_t>(p.iPwmPeriod), static_cast<uint32_t>(p.iPwmWidth));
    }
    // The results are combined with bitwise OR, so nonzero means some step failed. The combined
    // value need not equal any single status, and the new mode is stored even on failure.
    result |= SetOutputMode(pin, mode);
    p.uMode = static_cast<uint8_t>(mode);
    return result;
}

int CameraControl::CameraGetOutputMode(int pin, int* mode)
{
    return GetPinSetting(pin, CAMERA_STATUS_UNSUPPORTED, &tOutputPin::uMode, mode);
}

int CameraControl::CameraSetOutputType(int pin, int type)
{
    return SetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, 0, &tOutputPin::iType, type, &CQNCamObject::SetOutputType);
}

int CameraControl::CameraGetOutputType(int pin, int* type)
{
    return GetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, &tOutputPin::iType, type);
}

int CameraControl::CameraSetOutputDelay(int pin, int delay)
{
    // The device counts unsigned.
    return SetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, 0, &tOutputPin::iDelay, std::max(delay, 0),
                         &CQNCamObject::SetOutputDelay);
}

int CameraControl::CameraGetOutputDelay(int pin, int* delay)
{
    return GetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, &tOutputPin::iDelay, delay);
}

int CameraControl::CameraSetOutputPolarity(int pin, int polarity)
{
    return SetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, 0, &tOutputPin::iPolarity, polarity,
                         &CQNCamObject::SetOutputPolarity);
}

int CameraControl::CameraGetOutputPolarity(int pin, int* polarity)
{
    return GetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, &tOutputPin::iPolarity, polarity);
}

int CameraControl::CameraSetOutputDuration(int pin, int duration)
{
    // Negative durations become 0, as with the delay.
    return SetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, 0, &tOutputPin::iDuration, std::max(duration, 0),
                         &CQNCamObject::SetOutputDuration);
}

int CameraControl::CameraGetOutputDuration(int pin, int* duration)
{
    return GetPinSetting(pin, CAMERA_STATUS_BAD_ARGUMENT, &tOutputPin::iDuration, duration);
}

int CameraControl::CameraSetOutputLevel(int pin, int level)
{
    // The level is clamped into one byte: 300 becomes 255 and -1 becomes 0.
    const uint8_t byte = static_cast<uint8_t>(std::clamp(level, 0, static_cast<int>(UINT8_MAX)));
    return SetPinSetting(pin, CAMERA_STATUS_UNSUPPORTED, 1, &tOutputPin::uLevel, byte, &CQNCamObject::SetOutputLevel);
}

int CameraControl::CameraGetOutputLevel(int pin, int* level)
{
    return GetPinSetting(pin, CAMERA_STATUS_UNSUPPORTED, &tOutputPin::uLevel, level);
}

int CameraControl::CameraSetOutputPwm(int pin, uint32_t period, uint32_t width)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Width must not exceed period, and period must fit in int32, so both values fit the signed
    // stored fields.
    if (period < width || period > INT32_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    // The device is told only in PWM mode (2). A refusal keeps the old pair, and an accepted or
    // deferred pair stores both values together.
    if (p.uMode == 2) {
        ret = SetOutputPwm(pin, period, width);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.iPwmWidth = static_cast<int32_t>(width);
    p.iPwmPeriod = static_cast<int32_t>(period);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputPwm(int pin, uint32_t* period, uint32_t* width)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The pin is validated before the pointers, so a bad pin wins over a null pointer.
    if (period == nullptr || width == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *period = static_cast<uint32_t>(m_block.asOutputPins[pin].iPwmPeriod);
    *width = static_cast<uint32_t>(m_block.asOutputPins[pin].iPwmWidth);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Guiding and device commands

int CameraControl::CameraPulseGuide(int direction, int milliseconds)
{
    return PulseGuide(direction, milliseconds);
}

int CameraControl::CameraStreamAuxCommand()
{
    Lock lock(m_cameraLock);
    // This command is only passed on while capture is running; otherwise it fails without reaching
    // the device.
    if (!m_capturing) {
        return CAMERA_STATUS_ERROR;
    }
    return StreamAuxCommand();
}
