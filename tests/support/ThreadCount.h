// Counting this process's threads, for tests that check that threads end.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

#include "WorkTimeout.h"

namespace nbxtest {

inline int ThreadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            n += e->d_name[0] != '.';
        }
        closedir(dir);
    }
    return n;
}

// The count once it held for 100 ms, within the work time-out: threads that
// were joined may still be leaving the kernel's list (under qemu-user their
// host threads may take a while).
inline int SettledThreadCount()
{
    using Clock = std::chrono::steady_clock;
    int n = ThreadCount();
    const Clock::time_point start = Clock::now();
    int steady = 0;
    while (steady < 5 && Clock::now() - start < kWorkTimeout) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = ThreadCount();
        steady = now == n ? steady + 1 : 0;
        n = now;
    }
    return n;
}

}  // namespace nbxtest
