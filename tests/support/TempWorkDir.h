// A fresh temporary directory as the process's working directory for the
// life of the object: parameter-set files of cameras opened in a test go
// to "./" and must not meet another test's files.
#pragma once

#include <string>
#include <vector>

namespace nbxtest {

class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Names of the entries of the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string m_path;
    std::string m_previous;
};

}  // namespace nbxtest
