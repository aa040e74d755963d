/*
 * Turns a line clock and HMAX/VMAX into line and frame times, and turns microseconds into exposure
 * lines using the double-to-u32 saturation.
 */
#include "SensorTiming.h"

#include <cmath>
#include <limits>

#include "CameraStatus.h"

LineTiming ComputeLineTiming(uint32_t lineClockHz, uint32_t hmax, uint32_t vmax)
{
    LineTiming t{0.0, 0.0, 0.0, 0.0};
    if (lineClockHz == 0) {
        return t;
    }
    t.nsPerClock = 1e9 / lineClockHz;
    // Example: a 74.25 MHz clock gives about 13.47 ns per clock, so hmax 1100 gives about 14815 ns
    // per line.
    t.lineTimeNs = hmax * t.nsPerClock;
    t.frameTimeNs = vmax * t.lineTimeNs;
    t.lineTimeUs = t.lineTimeNs / 1000.0;
    return t;
}

uint32_t SaturateToU32(double v)
{
    if (!(v > 0.0)) {  // NaN too
        return 0;
    }
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
    if (v >= kMax) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(v);
}

int ExposureUsToLines(double us, double lineTimeNs, uint32_t minLines, uint32_t* lines, LineRounding rounding)
{
    if (!(lineTimeNs > 0.0)) {
        return CAMERA_STATUS_NOT_INITED;
    }
    uint32_t n = 0;
    if (us > 0.0) {
        // Example: 100 us at 14815 ns per line is 6.75 lines, which gives 7 with Nearest and 6
        // with Truncate. A negative or NaN us leaves n at 0, so minLines wins.
        n = SaturateToU32(std::floor(us * 1000.0 / lineTimeNs + (rounding == LineRounding::Nearest ? 0.5 : 0.0)));
    }
    *lines = n < minLines ? minLines : n;
    return CAMERA_STATUS_OK;
}
