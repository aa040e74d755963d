// Debug log and small shared utilities.
#pragma once

#include <cstdint>

// One line to the system log when SDK_LOG is "on" or "yes" (any case), read
// once per process. Callers end their formats with "\r\n" or "\n" themselves.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sleeps ms milliseconds; 0 on success, -1 when the sleep was interrupted.
int SleepMs(uint32_t ms);

// Steady-clock milliseconds.
int64_t GetTickMs();

// Opens `path` read-only (with `flags` added) when it names a regular file:
// a FIFO or a device there neither blocks the call nor is read. The
// descriptor with *size set, -1 when it cannot be opened, -2 when it is no
// regular file.
int OpenRegularFile(const char* path, int flags, uint64_t* size);
