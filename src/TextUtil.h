// Bounded copies of NUL-terminated texts into fixed-size fields.
#pragma once

#include <cstring>

// Copies at most size - 1 characters and always terminates.
inline void CopyText(char* dst, size_t size, const char* src)
{
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

template <size_t N>
inline void CopyText(char (&dst)[N], const char* src)
{
    CopyText(dst, N, src);
}
