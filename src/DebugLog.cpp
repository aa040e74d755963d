/*
 * Platform helpers: a syslog logger switched on by SDK_LOG, a millisecond sleep, a monotonic
 * millisecond clock and an open that admits only regular files.
 */
#include "DebugLog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

bool DebugLogEnabled()
{
    // Read once: later changes of the environment have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("SDK_LOG");
        return value != nullptr && (strcasecmp(value, "on") == 0 || strcasecmp(value, "yes") == 0);
    }();
    return enabled;
}

}  // namespace

void DebugLog(const char* format, ...)
{
    if (!DebugLogEnabled()) {
        return;
    }
    // Longer messages are truncated to 254 characters.
    char text[255];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    syslog(LOG_INFO, "[%s %d] %s", "ZDebug", 115, text);
}

int SleepMs(uint32_t ms)
{
    if (ms == 0) {
        return 0;
    }
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    // 1500 ms gives 1 s and 500000000 ns; a signal ends the sleep early with -1.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return nanosleep(&ts, nullptr) == 0 ? 0 : -1;
}

int64_t GetTickMs()
{
    // Steady clock: its zero is arbitrary, so use only differences.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int OpenRegularFile(const char* path, int flags, uint64_t* size)
{
    // O_NONBLOCK keeps opening a FIFO from hanging before the type check.
    const int fd = path != nullptr ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags) : -1;
    if (fd < 0) {
        return -1;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return -2;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}
