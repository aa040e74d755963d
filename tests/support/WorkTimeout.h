// How long a test waits for work that must happen (a frame, a callback, a
// reconnection) before it decides that it did not.
#pragma once

#include <chrono>
#include <cstdint>

namespace nbxtest {

// The slowest runs measured, six ThreadSanitizer tests or twelve
// AddressSanitizer end-to-end tests at once on one core, took up to 20 s for
// such work (five converted frames, which a release build has in
// milliseconds; a replugged camera found and capturing again): a third of
// this. A passing test stops waiting when the work is done, so only a failing
// one pays the whole wait; four such waits in a row stay below ctest's 300 s
// a test.
constexpr std::chrono::seconds kWorkTimeout{60};
// The same for calls that take milliseconds.
constexpr int kWorkTimeoutMs = static_cast<int>(std::chrono::milliseconds(kWorkTimeout).count());

// Milliseconds on the steady clock since t.
inline int64_t MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace nbxtest
