// The rules the settings' getters and setters share: how a value reaches the
// caller's pointer, and when a value the device or pipeline took is kept.
#pragma once

#include <cstdint>
#include <mutex>

#include "CameraStatus.h"

// Above the maximum gives the maximum, below the minimum the minimum; a
// range from camera storage may be inverted, which must not be undefined.
template <typename T>
T ClampTo(T value, T min, T max)
{
    if (value > max) {
        return max;
    }
    if (value < min) {
        return min;
    }
    return value;
}

// Writes the value where the caller asked for it; a null destination is skipped.
template <typename Out, typename T>
void PutIfGiven(Out* out, const T& value)
{
    if (out != nullptr) {
        *out = value;
    }
}

// Answers the value; bad argument without a destination.
template <typename Out, typename T>
int CopyOut(Out* out, const T& value)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *out = value;
    return CAMERA_STATUS_OK;
}

// CopyOut of a value other threads write: read under their mutex, which is
// taken only once the destination was checked. convert turns the stored
// value into the answer.
template <typename Mutex, typename Out, typename T, typename Convert>
int CopyOutLocked(Mutex& mutex, Out* out, const T& value, Convert convert)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<Mutex> lock(mutex);
    *out = convert(value);
    return CAMERA_STATUS_OK;
}

template <typename Mutex, typename Out, typename T>
int CopyOutLocked(Mutex& mutex, Out* out, const T& value)
{
    return CopyOutLocked(mutex, out, value, [](const T& v) { return v; });
}

// A stored on/off value answered as one byte, 0 or 1.
struct AsFlag {
    template <typename T>
    uint8_t operator()(T value) const
    {
        return value != 0 ? 1 : 0;
    }
};

// Keeps the value only when the call that took it (ret) succeeded; answers ret.
template <typename T>
int StoreIfOk(int ret, T& field, const T& value)
{
    if (ret == CAMERA_STATUS_OK) {
        field = value;
    }
    return ret;
}
