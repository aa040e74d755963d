// Captures the library's system-log lines in test binaries: the test
// executable's own syslog() takes the place of the C library's.
#pragma once

#include <string>
#include <vector>

namespace nbxtest {

struct SyslogLine {
    int priority;
    std::string text;
};

std::vector<SyslogLine> SyslogLines();
void ClearSyslog();
// True when some captured line equals text exactly.
bool SyslogHas(const std::string& text);
// Number of captured lines that contain the fragment.
int SyslogCount(const std::string& fragment);

}  // namespace nbxtest
