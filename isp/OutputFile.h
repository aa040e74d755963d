// A file being written whole: opened "wb", and on any failure closed and, when
// it is a regular file, removed, so a failed write never leaves half a file
// behind. Devices and pipes at the path are written but never removed.
// Single-thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Discard(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // false when the path cannot be opened for writing.
    bool Open(const char* path);
    FILE* Stream() const { return m_file; }
    // false (and the file discarded) when not every byte was written.
    bool Write(const void* data, size_t length);
    // Flushes and closes; false (and the file discarded) when anything
    // failed on the way, including earlier buffered writes.
    bool Commit();
    // Closes and removes a regular file; nothing when already closed.
    void Discard();

private:
    FILE* m_file = nullptr;
    std::string m_path;
    bool m_regular = false;
};
