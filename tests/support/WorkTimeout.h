// How long a test waits for work that must happen (a frame, a callback, a
// reconnection) before it decides that it did not.
#pragma once

#include <chrono>

namespace nbxtest {

// The slowest build that runs the tests, ThreadSanitizer, took 20 s for the
// frames that a release build converts in a few milliseconds, six tests at
// once on one core; qemu-user ARM is of the same order. A passing test stops
// waiting when the work is done, so only a failing one pays the whole wait,
// and four such waits in a row stay below ctest's 300 s a test.
constexpr std::chrono::seconds kWorkTimeout{60};
constexpr int kWorkTimeoutMs = static_cast<int>(std::chrono::milliseconds(kWorkTimeout).count());

}  // namespace nbxtest
