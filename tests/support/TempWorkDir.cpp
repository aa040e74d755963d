/*
 * Creates a unique directory under /tmp and makes it the working directory; on destruction it
 * returns to the earlier directory and then deletes the new one with everything in it. If creation
 * or the change of directory fails, the path stays empty and nothing is removed.
 */
#include "TempWorkDir.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace nbxtest {

TempWorkDir::TempWorkDir()
{
    char previous[PATH_MAX];
    if (getcwd(previous, sizeof(previous)) != nullptr) {
        m_previous = previous;
    }
    char pattern[] = "/tmp/nbxtest.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        m_path = pattern;
        if (chdir(m_path.c_str()) != 0) {
            m_path.clear();
        }
    }
}

TempWorkDir::~TempWorkDir()
{
    // Falls back to / when the earlier directory can no longer be entered.
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) {
        (void)!chdir("/");
    }
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::vector<std::string> TempWorkDir::Entries() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_path, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace nbxtest
