/*
 * Writes one output file through stdio and removes it again, when it is a regular file, if
 * opening, writing or closing fails. Open starts the file, Write appends to it and Commit ends it;
 * Discard and the destructor end it on every other path.
 */
#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

bool COutputFile::Open(const char* path)
{
    // Drops any file still open from an earlier Open, removing it if it is regular.
    Discard();
    if (path == nullptr) {
        return false;
    }
    m_file = std::fopen(path, "wb");
    if (m_file == nullptr) {
        return false;
    }
    m_path = path;
    struct stat st;
    m_regular = fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

bool COutputFile::Write(const void* data, size_t length)
{
    if (m_file == nullptr) {
        return false;
    }
    if (length > 0 && std::fwrite(data, 1, length, m_file) != length) {
        Discard();
        return false;
    }
    return true;
}

bool COutputFile::Commit()
{
    if (m_file == nullptr) {
        return false;
    }
    const bool ok = std::fflush(m_file) == 0 && std::ferror(m_file) == 0;
    FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0 || !ok) {
        if (m_regular) {
            unlink(m_path.c_str());
        }
        return false;
    }
    return true;
}

void COutputFile::Discard()
{
    if (m_file == nullptr) {
        return;
    }
    std::fclose(m_file);
    m_file = nullptr;
    if (m_regular) {
        unlink(m_path.c_str());
    }
}
