// Camera control: trigger inputs, trigger output pins, guide pulses and the
// commands passed straight to the device. The values are stored in the
// settings block, which OpenStream replays every time the stream opens; a
// value is stored only when the device took it (or was not to be told yet).
#include <algorithm>
#include <cstdint>

#include "CameraControl.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kMaxTriggerInputs = 2;
constexpr int kMaxOutputPins = 4;
// Bit 2 of the property's trigger-mode mask: hardware trigger offered.
constexpr uint32_t kHardwareTriggerBit = 1u << 2;
// Output mode the device takes while a pin is reconfigured.
constexpr int kOutputModeOff = 255;

}  // namespace

bool CameraControl::HardwareTriggerOffered() const
{
    return (m_property.uTriggerOptionBits & kHardwareTriggerBit) != 0;
}

int CameraControl::CheckTriggerInput(int input, int failure) const
{
    if (input < 0 || input >= m_capability.iTriggerInputCount || input >= kMaxTriggerInputs) {
        return failure;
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

// ---------------------------------------------------------------------------
// Trigger

int CameraControl::CameraSetTriggerFrameCount(int frames)
{
    if (frames < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    const int ret = SetTriggerFrameCount(static_cast<uint32_t>(frames));
    if (ret == CAMERA_STATUS_OK) {
        m_block.iFramesPerTrigger = frames;
    }
    return ret;
}

int CameraControl::CameraGetTriggerFrameCount(int* frames)
{
    if (frames == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    *frames = m_block.iFramesPerTrigger;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetTriggerDelay(int delay)
{
    if (delay < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    const int ret = SetTriggerDelay(static_cast<uint32_t>(delay));
    if (ret == CAMERA_STATUS_OK) {
        m_block.iTriggerDelay = delay;
    }
    return ret;
}

int CameraControl::CameraGetTriggerDelay(int* delay)
{
    if (delay == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    *delay = m_block.iTriggerDelay;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetTriggerInputParam(int input, int value)
{
    Lock lock(m_cameraLock);
    int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (!HardwareTriggerOffered()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (value < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    ret = SetTriggerInputParam(input, static_cast<uint32_t>(value));
    if (ret == CAMERA_STATUS_OK) {
        m_block.asTriggerInputs[input].iInputParam = value;
    }
    return ret;
}

int CameraControl::CameraGetTriggerInputParam(int input, int* value)
{
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (!HardwareTriggerOffered()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *value = m_block.asTriggerInputs[input].iInputParam;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetTriggerSignalType(int input, int type)
{
    Lock lock(m_cameraLock);
    int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (!HardwareTriggerOffered()) {
        return CAMERA_STATUS_UNSUPPORTED;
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
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (!HardwareTriggerOffered()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (type == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *type = m_block.asTriggerInputs[input].iSignalType;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetTriggerInputHold(int input, int hold)
{
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tTriggerInput& in = m_block.asTriggerInputs[input];
    if (hold == 0 && m_block.sSettings.iTriggerMode == 2) {
        // Released: the device gets the settings kept while on hold.
        SetTriggerSignalType(input, in.iSignalType);
        SetTriggerInputParam(input, static_cast<uint32_t>(in.iInputParam));
    }
    in.bHold = hold != 0 ? 1 : 0;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetTriggerInputHold(int input, uint8_t* hold)
{
    Lock lock(m_cameraLock);
    const int ret = CheckTriggerInput(input, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (hold == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *hold = m_block.asTriggerInputs[input].bHold;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetTriggerInputLevel(int input, int* level)
{
    if (input < 0 || input >= m_capability.iTriggerInputCount) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return GetTriggerInputLevel(input, level);
}

// ---------------------------------------------------------------------------
// Output pins

int CameraControl::CameraSetOutputMode(int pin, int mode)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (mode < 0 || mode > UINT8_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;  // stored in one byte
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    if (mode == p.uMode) {
        return CAMERA_STATUS_OK;
    }
    // Off while the new mode's settings go in, then on in the new mode.
    int result = SetOutputMode(pin, kOutputModeOff);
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
    result |= SetOutputMode(pin, mode);
    p.uMode = static_cast<uint8_t>(mode);
    return result;
}

int CameraControl::CameraGetOutputMode(int pin, int* mode)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (mode == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *mode = m_block.asOutputPins[pin].uMode;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputType(int pin, int type)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    if (p.uMode == 0) {
        ret = SetOutputType(pin, type);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.iType = type;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputType(int pin, int* type)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (type == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *type = m_block.asOutputPins[pin].iType;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputDelay(int pin, int delay)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    delay = std::max(delay, 0);  // the device counts unsigned
    tOutputPin& p = m_block.asOutputPins[pin];
    if (p.uMode == 0) {
        ret = SetOutputDelay(pin, static_cast<uint32_t>(delay));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.iDelay = delay;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputDelay(int pin, int* delay)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (delay == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *delay = m_block.asOutputPins[pin].iDelay;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputPolarity(int pin, int polarity)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tOutputPin& p = m_block.asOutputPins[pin];
    if (p.uMode == 0) {
        ret = SetOutputPolarity(pin, polarity);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.iPolarity = polarity;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputPolarity(int pin, int* polarity)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (polarity == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *polarity = m_block.asOutputPins[pin].iPolarity;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputDuration(int pin, int duration)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    duration = std::max(duration, 0);
    tOutputPin& p = m_block.asOutputPins[pin];
    if (p.uMode == 0) {
        ret = SetOutputDuration(pin, static_cast<uint32_t>(duration));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.iDuration = duration;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputDuration(int pin, int* duration)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_BAD_ARGUMENT);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (duration == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *duration = m_block.asOutputPins[pin].iDuration;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputLevel(int pin, int level)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const uint8_t byte = static_cast<uint8_t>(std::clamp(level, 0, static_cast<int>(UINT8_MAX)));
    tOutputPin& p = m_block.asOutputPins[pin];
    if (p.uMode == 1) {
        ret = SetOutputLevel(pin, byte);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    p.uLevel = byte;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetOutputLevel(int pin, int* level)
{
    Lock lock(m_cameraLock);
    const int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *level = m_block.asOutputPins[pin].uLevel;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetOutputPwm(int pin, uint32_t period, uint32_t width)
{
    Lock lock(m_cameraLock);
    int ret = CheckOutputPin(pin, CAMERA_STATUS_UNSUPPORTED);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (period < width || period > INT32_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    tOutputPin& p = m_block.asOutputPins[pin];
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
    if (!m_capturing) {
        return CAMERA_STATUS_ERROR;
    }
    return StreamAuxCommand();
}
