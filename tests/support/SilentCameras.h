// What the tests of simulated cameras that stop answering share: the
// library's wait for one control request, what a loaded machine adds to a
// call, and the cameras they run on.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace nbxtest {

constexpr int64_t kControlTimeOutMs = 2000;  // the library's wait for one control request
// What a loaded machine under the sanitizers may add to a call that does
// the work of milliseconds besides its waits.
constexpr int64_t kSilentSlackMs = 2000;
// After a close: longer than a keep-alive pass or a long exposure's step.
constexpr std::chrono::milliseconds kAfterClose{2000};
// The camera layer's log line when it finds a camera lost.
constexpr char kLostLine[] = "lost device register!!!!";

struct SilentModel {
    const char* name;
    uint32_t sensor;
    uint32_t fpga;
};

inline void PrintTo(const SilentModel& m, std::ostream* os)
{
    *os << m.name;
}

constexpr SilentModel kSilentImx290 = {"IMX290", 14, 9};
constexpr SilentModel kSilentImx294 = {"IMX294", 39, 107};
// No trigger in the sensor: the library runs its stream a frame a trigger.
constexpr SilentModel kSilentOv7725 = {"OV7725", 18, 303};

}  // namespace nbxtest
