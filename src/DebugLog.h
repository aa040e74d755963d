// Debug log and small shared utilities.
#pragma once

#include <cstdint>
#include <cstdio>

// One line to the system log when SDK_LOG is "on" or "yes" (any case), read
// once per process. Callers end their formats with "\r\n" or "\n" themselves.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sleeps ms milliseconds; 0 on success, -1 when the sleep was interrupted.
int SleepMs(uint32_t ms);

// Steady-clock milliseconds.
int64_t GetTickMs();

// fopen into *file (null on failure); 0 when opened, -1 otherwise.
int OpenFile(FILE** file, const char* path, const char* mode);
