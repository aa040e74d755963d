#include "SyslogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<nbxtest::SyslogLine>& Lines()
{
    static std::vector<nbxtest::SyslogLine> lines;
    return lines;
}

void Capture(int priority, const char* format, va_list args)
{
    char text[2048];
    vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(g_mutex);
    Lines().push_back({priority, text});
}

}  // namespace

extern "C" {

void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Capture(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char* format, va_list args)
{
    Capture(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...)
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
    std::lock_guard<std::mutex> lock(g_mutex);
    return Lines();
}

void ClearSyslog()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Lines().clear();
}

bool SyslogHas(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& line : Lines()) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

int SyslogCount(const std::string& fragment)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const auto& line : Lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

}  // namespace nbxtest
