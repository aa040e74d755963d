// AVI files from outside: any bytes are opened for reading, every frame and
// every audio track is read through. Whatever the file, what it reports must
// agree with what it reads: no frame larger than the file, each read as long
// as its frame, each track's bytes read to their count, writes refused.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AviFile.h"

namespace {

// Enough to read any seed whole; bounds the time one input takes when an
// index names the same chunk many times.
constexpr int64_t kReadBudget = 4 << 20;

void Require(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

void ReadFrames(avifile_t* file, int64_t fileSize, int64_t* budget)
{
    const long frames = avifile_frame_count(file);
    const int64_t largest = avifile_max_frame_size(file);
    Require(frames >= 0 && largest >= 0 && largest <= fileSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(largest) + 1);
    for (long i = 0; i < frames && *budget > 0; ++i) {
        const int64_t size = avifile_frame_size(file, i);
        Require(size >= 0 && size <= largest);
        if (size > 0) {
            // Too small a buffer: refused, and the frame is still next.
            Require(avifile_read_frame(file, buffer.data(), static_cast<size_t>(size - 1), nullptr) == -1 &&
                    avifile_last_error() == AVI_ERR_NOT_PERM);
        }
        int key = -1;
        Require(avifile_read_frame(file, buffer.data(), buffer.size(), &key) == size && (key == 0 || key == 1));
        *budget -= size + 1;
    }
    Require(avifile_set_video_position(file, frames) == 0);
    Require(avifile_read_frame(file, buffer.data(), buffer.size(), nullptr) == -1 &&
            avifile_last_error() == AVI_ERR_NO_VIDS);
    Require(avifile_set_video_position(file, frames + 1) == -1);
}

void ReadAudio(avifile_t* file, const uint8_t* data, size_t size, int64_t* budget)
{
    const int tracks = avifile_audio_tracks(file);
    Require(tracks >= 0 && tracks <= 8);
    std::vector<uint8_t> buffer(4096);
    for (int t = 0; t < tracks; ++t) {
        Require(avifile_set_audio_track(file, t) == 0);
        const int64_t bytes = avifile_audio_bytes(file);
        Require(bytes >= 0);
        int64_t pos = 0;
        // Piece sizes from the input, so that reads cross chunks anywhere.
        for (size_t k = 0; pos < bytes && *budget > 0; ++k) {
            const size_t want = size > 0 ? 1 + data[k % size] * 16 % buffer.size() : buffer.size();
            const int64_t got = avifile_read_audio(file, buffer.data(), want);
            Require(got == std::min<int64_t>(static_cast<int64_t>(want), bytes - pos));
            pos += got;
            *budget -= got + 1;
        }
        Require(avifile_set_audio_position(file, bytes) == 0 && avifile_read_audio(file, buffer.data(), 1) == 0);
        Require(avifile_set_audio_position(file, bytes + 1) == -1);
    }
    Require(avifile_set_audio_track(file, tracks) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One file in memory, refilled per input; the reader owns a copy of
    // its descriptor.
    static const int memory = memfd_create("avi-fuzz", MFD_CLOEXEC);
    Require(memory >= 0);
    Require(ftruncate(memory, 0) == 0);
    Require(size == 0 || pwrite(memory, data, size, 0) == static_cast<ssize_t>(size));
    const int fd = dup(memory);
    Require(fd >= 0);
    avifile_t* file = avifile_open_read_fd(fd);
    if (file == nullptr) {
        const int code = avifile_last_error();
        Require(code == AVI_ERR_NO_AVI || code == AVI_ERR_NO_HDRL || code == AVI_ERR_NO_MOVI ||
                code == AVI_ERR_NO_VIDS);
        close(fd);
        return 0;
    }
    // Rows are counted apart from their order.
    Require(avifile_height(file) >= 0 && (avifile_top_down(file) == 0 || avifile_top_down(file) == 1));
    int64_t budget = kReadBudget;
    ReadFrames(file, static_cast<int64_t>(size), &budget);
    ReadAudio(file, data, size, &budget);
    Require(avifile_put_video_frame(file, data, 0, 1) == -1 && avifile_last_error() == AVI_ERR_NOT_PERM);
    Require(avifile_close(file) == 0);
    return 0;
}
