#include "AviFile.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ByteOrder.h"

static_assert(sizeof(off_t) == 8, "recordings pass 2 GiB: build with 64-bit file offsets");

namespace {

constexpr int64_t kHeaderBytes = 2048;
constexpr uint32_t kProvisionalLength = 0xFEFFF003;
constexpr uint32_t kIndexStep = 4096;  // entries per growth of the index
constexpr int kIndexEntryBytes = 16;
constexpr uint32_t kKeyFrame = 0x10;
// avih flags: has index, interleaved; must-use-index once a frame repeats.
constexpr uint32_t kFlagHasIndex = 0x10;
constexpr uint32_t kFlagMustUseIndex = 0x20;
constexpr uint32_t kFlagIsInterleaved = 0x100;

std::atomic<int> g_lastError{AVI_ERR_NONE};
std::atomic<int> g_lastErrno{0};

int Fail(int code)
{
    g_lastErrno = errno;
    g_lastError = code;
    return -1;
}

void PutFourcc(uint8_t* p, const char* text)
{
    std::memcpy(p, text, 4);
}

// Writes all of [data, data + length) at offset; false on any failure.
bool WriteAt(int fd, int64_t offset, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The header's microseconds per frame and rate (scale 1000000).
uint32_t MicrosecondsPerFrame(double fps)
{
    return fps < 0.001 ? 0 : static_cast<uint32_t>(1000000.0 / fps + 0.5);
}

uint32_t RatePerMillion(double fps)
{
    return fps < 0.001 ? 0 : static_cast<uint32_t>(fps * 1000000.0 + 0.5);
}

}  // namespace

struct avifile_t {
    int fd = -1;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    uint32_t compressor = 0;
    long frames = 0;
    int64_t pos = 0;  // next write, and the file's length so far
    uint8_t* index = nullptr;  // entries of 16 bytes, little-endian
    uint32_t indexEntries = 0;
    uint32_t indexCapacity = 0;
    int64_t lastFramePos = 0;
    uint32_t lastFrameLength = 0;
    bool mustUseIndex = false;

    ~avifile_t() { std::free(index); }

    // Room for one more index entry; false when memory runs out.
    bool ReserveIndexEntry()
    {
        if (indexEntries < indexCapacity) {
            return true;
        }
        const size_t capacity = static_cast<size_t>(indexCapacity) + kIndexStep;
        void* grown = std::realloc(index, capacity * kIndexEntryBytes);
        if (grown == nullptr) {
            return false;
        }
        index = static_cast<uint8_t*>(grown);
        indexCapacity = static_cast<uint32_t>(capacity);
        return true;
    }

    void AppendIndexEntry(uint32_t flags, int64_t offset, uint32_t length)
    {
        uint8_t* e = index + static_cast<size_t>(indexEntries) * kIndexEntryBytes;
        PutFourcc(e, "00db");
        PutLe32(e + 4, flags);
        PutLe32(e + 8, static_cast<uint32_t>(offset));
        PutLe32(e + 12, length);
        ++indexEntries;
    }

    // Header, data, and one zero byte for an odd length; pos advances only
    // when all of it was written.
    bool WriteChunk(const char* fourcc, const void* data, uint32_t length)
    {
        uint8_t head[8];
        PutFourcc(head, fourcc);
        PutLe32(head + 4, length);
        static const uint8_t kPad = 0;
        const bool odd = (length & 1) != 0;
        if (!WriteAt(fd, pos, head, sizeof(head)) || !WriteAt(fd, pos + 8, data, length) ||
            (odd && !WriteAt(fd, pos + 8 + length, &kPad, 1))) {
            return false;
        }
        pos += 8 + static_cast<int64_t>(length) + (odd ? 1 : 0);
        return true;
    }

    // The 2048-byte header area for the given RIFF and movie-list lengths.
    void BuildHeader(uint8_t* h, uint32_t riffLength, uint32_t moviLength, uint32_t flags) const
    {
        std::memset(h, 0, kHeaderBytes);
        const uint32_t w = static_cast<uint32_t>(width);
        const uint32_t ht = static_cast<uint32_t>(height);
        const uint32_t frameCount = static_cast<uint32_t>(frames);
        PutFourcc(h + 0, "RIFF");
        PutLe32(h + 4, riffLength);
        PutFourcc(h + 8, "AVI ");
        PutFourcc(h + 12, "LIST");
        PutLe32(h + 16, 192);
        PutFourcc(h + 20, "hdrl");
        PutFourcc(h + 24, "avih");
        PutLe32(h + 28, 56);
        PutLe32(h + 32, MicrosecondsPerFrame(fps));
        PutLe32(h + 44, flags);
        PutLe32(h + 48, frameCount);
        PutLe32(h + 56, 1);  // streams
        PutLe32(h + 64, w);
        PutLe32(h + 68, ht);
        PutFourcc(h + 88, "LIST");
        PutLe32(h + 92, 116);
        PutFourcc(h + 96, "strl");
        PutFourcc(h + 100, "strh");
        PutLe32(h + 104, 56);
        PutFourcc(h + 108, "vids");
        PutLe32(h + 112, compressor);
        PutLe32(h + 128, 1000000);  // scale
        PutLe32(h + 132, RatePerMillion(fps));
        PutLe32(h + 140, frameCount);
        PutLe32(h + 148, 0xFFFFFFFF);  // quality
        PutFourcc(h + 164, "strf");
        PutLe32(h + 168, 40);
        PutLe32(h + 172, 40);
        PutLe32(h + 176, w);
        PutLe32(h + 180, ht);  // positive: rows bottom-up
        PutLe16(h + 184, 1);
        PutLe16(h + 186, 24);
        PutLe32(h + 188, compressor);
        PutLe32(h + 192, static_cast<uint32_t>(static_cast<uint64_t>(w) * ht * 3));
        PutFourcc(h + 212, "LIST");
        PutLe32(h + 216, 76);
        PutFourcc(h + 220, "INFO");
        PutFourcc(h + 224, "ISFT");
        PutLe32(h + 228, 64);
        PutFourcc(h + 296, "JUNK");
        PutLe32(h + 300, 1732);
        PutFourcc(h + 2036, "LIST");
        PutLe32(h + 2040, moviLength);
        PutFourcc(h + 2044, "movi");
    }

    uint32_t HeaderFlags() const { return kFlagIsInterleaved | kFlagHasIndex | (mustUseIndex ? kFlagMustUseIndex : 0); }
};

avifile_t* avifile_create(const char* path)
{
    avifile_t* file = new (std::nothrow) avifile_t;
    if (file == nullptr) {
        Fail(AVI_ERR_NO_MEM);
        return nullptr;
    }
    // Known whether the file is made here: only then is it ours to remove.
    bool created = false;
    if (path != nullptr) {
        file->fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = file->fd >= 0;
        if (file->fd < 0 && errno == EEXIST) {
            file->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        }
    }
    if (file->fd < 0) {
        if (path == nullptr) {
            errno = EINVAL;
        }
        Fail(AVI_ERR_OPEN);
        delete file;
        return nullptr;
    }
    static const uint8_t kZeros[kHeaderBytes] = {};
    if (!WriteAt(file->fd, 0, kZeros, sizeof(kZeros))) {
        Fail(AVI_ERR_WRITE);
        close(file->fd);
        if (created) {
            unlink(path);  // a full disk leaves no empty file behind
        }
        delete file;
        return nullptr;
    }
    file->pos = kHeaderBytes;
    return file;
}

int avifile_set_video_format(avifile_t* file, int width, int height, double fps, const char* compressor)
{
    if (file == nullptr) {
        return -1;
    }
    // The rate field holds fps x 1000000 in 32 bits.
    if (!std::isfinite(fps) || fps < 0.0 || fps * 1000000.0 + 0.5 > 4294967295.0) {
        errno = EINVAL;
        return Fail(AVI_ERR_NOT_PERM);
    }
    file->width = width;
    file->height = height;
    file->fps = fps;
    file->compressor = 0;
    if (compressor != nullptr && std::strncmp(compressor, "RGB", 3) != 0) {
        uint8_t code[4] = {};
        std::memcpy(code, compressor, strnlen(compressor, 4));
        file->compressor = GetLe32(code);
    }
    uint8_t header[kHeaderBytes];
    file->BuildHeader(header, kProvisionalLength, kProvisionalLength, file->HeaderFlags());
    if (!WriteAt(file->fd, 0, header, sizeof(header))) {
        return Fail(AVI_ERR_CLOSE);
    }
    return 0;
}

int avifile_put_video_frame(avifile_t* file, const void* data, long length, int keyframe)
{
    if (file == nullptr) {
        return -1;
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        errno = EINVAL;
        return Fail(AVI_ERR_WRITE);
    }
    // 64 bits: the sum passes 2 GiB long before the limit.
    const int64_t after = static_cast<int64_t>(length) + int64_t{kIndexEntryBytes} * file->indexEntries + file->pos + 32;
    if (after > avifile_max_size) {
        errno = EFBIG;
        return Fail(AVI_ERR_SIZELIM);
    }
    if (!file->ReserveIndexEntry()) {
        return Fail(AVI_ERR_NO_MEM);
    }
    const int64_t chunkPos = file->pos;
    if (!file->WriteChunk("00db", data, static_cast<uint32_t>(length))) {
        return Fail(AVI_ERR_WRITE);
    }
    // Indexed only once it is in the file.
    file->AppendIndexEntry(keyframe != 0 ? kKeyFrame : 0, chunkPos, static_cast<uint32_t>(length));
    file->lastFramePos = chunkPos;
    file->lastFrameLength = static_cast<uint32_t>(length);
    ++file->frames;
    return 0;
}

int avifile_repeat_video_frame(avifile_t* file)
{
    if (file == nullptr) {
        return -1;
    }
    if (file->frames == 0) {
        return 0;
    }
    if (!file->ReserveIndexEntry()) {
        return Fail(AVI_ERR_NO_MEM);
    }
    file->AppendIndexEntry(kKeyFrame, file->lastFramePos, file->lastFrameLength);
    file->mustUseIndex = true;
    ++file->frames;
    return 0;
}

int avifile_close(avifile_t* file)
{
    if (file == nullptr) {
        return -1;
    }
    int ret = 0;
    const int64_t moviEnd = file->pos;
    uint32_t flags = file->HeaderFlags();
    static const uint8_t kNoEntries = 0;
    const uint8_t* entries = file->index != nullptr ? file->index : &kNoEntries;
    if (!file->WriteChunk("idx1", entries, file->indexEntries * kIndexEntryBytes)) {
        ret = Fail(AVI_ERR_WRITE_INDEX);
        flags &= ~(kFlagHasIndex | kFlagMustUseIndex);
    }
    uint8_t header[kHeaderBytes];
    file->BuildHeader(header, static_cast<uint32_t>(file->pos - 8), static_cast<uint32_t>(moviEnd - 2044), flags);
    if (!WriteAt(file->fd, 0, header, sizeof(header)) || ftruncate(file->fd, static_cast<off_t>(file->pos)) != 0) {
        ret = Fail(AVI_ERR_CLOSE);
    }
    if (close(file->fd) != 0 && ret == 0) {
        ret = Fail(AVI_ERR_CLOSE);
    }
    delete file;
    return ret;
}

long avifile_frame_count(const avifile_t* file)
{
    return file != nullptr ? file->frames : 0;
}

int avifile_width(const avifile_t* file)
{
    return file != nullptr ? file->width : 0;
}

int avifile_height(const avifile_t* file)
{
    return file != nullptr ? file->height : 0;
}

int64_t avifile_bytes_remain(const avifile_t* file)
{
    if (file == nullptr) {
        return 0;
    }
    const int64_t used = file->pos + int64_t{kIndexEntryBytes} * file->indexEntries + 32;
    return used < avifile_max_size ? avifile_max_size - used : 0;
}

int64_t avifile_bytes_written(const avifile_t* file)
{
    return file != nullptr ? file->pos + int64_t{kIndexEntryBytes} * file->indexEntries + 8 : 0;
}

int avifile_last_error()
{
    return g_lastError;
}

namespace {

const char* ErrorText(int code)
{
    static const char* const kTexts[] = {
        "avilib - No Error",
        "avilib - AVI file size limit reached",
        "avilib - Error opening AVI file",
        "avilib - Error reading from AVI file",
        "avilib - Error writing to AVI file",
        "avilib - Error writing index (file may still be useable)",
        "avilib - Error closing AVI file",
        "avilib - Operation (read/write) not permitted",
        "avilib - Out of memory (malloc failed)",
        "avilib - Not an AVI file",
        "avilib - AVI file has no header list (corrupted?)",
        "avilib - AVI file has no MOVI list (corrupted?)",
        "avilib - AVI file has no video data",
        "avilib - operation needs an index",
    };
    constexpr int kCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
    return code >= 0 && code < kCount ? kTexts[code] : "avilib - Unkown Error";
}

bool HasSystemReason(int code)
{
    return code >= AVI_ERR_OPEN && code <= AVI_ERR_CLOSE;
}

}  // namespace

const char* avifile_error_text()
{
    const int code = g_lastError;
    if (!HasSystemReason(code)) {
        return ErrorText(code);
    }
    // One buffer per thread: the text stays valid while that thread uses it.
    thread_local char text[256];
    std::snprintf(text, sizeof(text), "%s - %s", ErrorText(code), std::strerror(g_lastErrno));
    return text;
}

void avifile_print_error(const char* prefix)
{
    const int code = g_lastError;
    std::fprintf(stderr, "%s: %s\n", prefix != nullptr ? prefix : "", ErrorText(code));
    if (HasSystemReason(code)) {
        std::fprintf(stderr, "REASON: %s\n", std::strerror(g_lastErrno));
    }
}
