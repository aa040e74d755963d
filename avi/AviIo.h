// Whole reads and writes at a file offset for the AVI writer and reader:
// resumed after signals and partial transfers, false with errno set on
// failure (EIO for a read past the file's end, ENOSPC for a write that
// makes no progress).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

template <typename Byte, typename Transfer>
bool AviTransferAt(Transfer transfer, int64_t offset, Byte* data, size_t length, int endErrno)
{
    while (length > 0) {
        const ssize_t n = transfer(data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = endErrno;
            }
            return false;
        }
        data += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline bool AviReadAt(int fd, int64_t offset, void* data, size_t length)
{
    return AviTransferAt([fd](uint8_t* p, size_t n, off_t at) { return pread(fd, p, n, at); }, offset,
                         static_cast<uint8_t*>(data), length, EIO);
}

inline bool AviWriteAt(int fd, int64_t offset, const void* data, size_t length)
{
    return AviTransferAt([fd](const uint8_t* p, size_t n, off_t at) { return pwrite(fd, p, n, at); }, offset,
                         static_cast<const uint8_t*>(data), length, ENOSPC);
}
