/*
 * Replaces syslog, vsyslog and the fortified __syslog_chk with functions that format each message
 * and append it, with its priority, to one process-wide list. All three entry points go through
 * Capture, and the query functions lock the same mutex and read the same list.
 */
#include "SyslogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Never destroyed: the library's threads log while the process exits.
std::mutex& Mutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::vector<nbxtest::SyslogLine>& Lines()
{
    static auto* lines = new std::vector<nbxtest::SyslogLine>;
    return *lines;
}

void Capture(int priority, const char* format, va_list args)
{
    char text[2048];
    // Formats before taking the lock; text longer than 2047 characters is cut.
    vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back({priority, text});
}

}  // namespace

extern "C" {

// Default visibility: the shared library's calls bind to these too.
__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Capture(priority, format, args);
    va_end(args);
}

__attribute__((visibility("default"))) void vsyslog(int priority, const char* format, va_list args)
{
    Capture(priority, format, args);
}

// The fortify flag argument is ignored.
__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Capture(priority, format, args);
    va_end(args);
}

}  // extern "C"

namespace nbxtest {

std::vector<SyslogLine> SyslogLines()
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Returns a copy so the caller can read it without holding the lock.
    return Lines();
}

void ClearSyslog()
{
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
}

bool SyslogHas(const std::string& text)
{
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& line : Lines()) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

int SyslogCount(const std::string& fragment)
{
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const auto& line : Lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

}  // namespace nbxtest
