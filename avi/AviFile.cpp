/*
 * Writes and reads AVI files through one handle type, avifile_t. A writer keeps a 2048-byte header
 * area at the start of the file and appends movie chunks after it. It keeps the idx1 index in
 * memory until avifile_close, which writes the index, rewrites the header with final lengths and
 * trims the file. A reader hands each read to AviReader. A recording goes through avifile_create,
 * then avifile_set_video_format and avifile_set_audio_format, each of which rewrites the header
 * with provisional lengths, then frame and audio appends, then avifile_close. Every failure passes
 * through Fail, which stores a code and errno in process-wide atomics that avifile_last_error,
 * avifile_error_text and avifile_print_error read back.
 */
#include "AviFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "AviIo.h"
#include "AviLayout.h"
#include "AviReader.h"

// Positions are int64_t and reach fstat and ftruncate as off_t; a 32-bit off_t would wrap them
// past 2 GiB.
static_assert(sizeof(off_t) == 8, "recordings pass 2 GiB: build with 64-bit file offsets");

namespace {

// The RIFF, hdrl, INFO and JUNK lists fill bytes 0 to 2036, and the movi list header takes the
// last 12, so movie data starts at 2048.
constexpr int64_t kHeaderBytes = 2048;
// Stored as both the RIFF length and the movie-list length while recording; avifile_close writes
// the real lengths over them.
constexpr uint32_t kProvisionalLength = 0xFEFFF003;
// At 16 bytes per entry, each growth adds 64 KiB, so a long recording reallocates once every 4096
// chunks.
constexpr uint32_t kIndexStep = 4096;  // entries per growth of the index
// Chunk id of every video frame; video is stream 00, so audio tracks are numbered from 01 in
// avifile_put_audio.
constexpr uint32_t kVideoChunk = AviFourcc("00db");
// Each audio track adds a stream list to the header list and takes as much
// from the JUNK chunk, so the movie list stays at 2036.
constexpr uint32_t kAudioStreamListBytes = 100;
// avih flags: has index, interleaved; must-use-index once a frame repeats.
constexpr uint32_t kFlagHasIndex = 0x10;
constexpr uint32_t kFlagMustUseIndex = 0x20;
constexpr uint32_t kFlagIsInterleaved = 0x100;

// Shared by all handles and threads: they describe the most recent failure anywhere in the
// process.
std::atomic<int> g_lastError{AVI_ERR_NONE};
std::atomic<int> g_lastErrno{0};

// Saves errno together with the code and returns -1, so int and int64_t functions can return
// Fail(...); callers that want a particular errno set it before calling.
int Fail(int code)
{
    g_lastErrno = errno;
    g_lastError = code;
    return -1;
}

// The header's microseconds per frame and rate (scale 1000000).
uint32_t MicrosecondsPerFrame(double fps)
{
    // Example: 25 fps gives 40000 µs; any rate below 0.001 gives 0 instead of a huge or infinite
    // quotient.
    return fps < 0.001 ? 0 : static_cast<uint32_t>(1000000.0 / fps + 0.5);
}

// With the stream scale of 1000000, rate / scale gives back fps: 29.97 fps is stored as 29970000.
uint32_t RatePerMillion(double fps)
{
    return fps < 0.001 ? 0 : static_cast<uint32_t>(fps * 1000000.0 + 0.5);
}

}  // namespace

// One handle for both directions: when reader is set, only the read calls work; when it is null
// the handle is a recording, and pos, the index and the audio fields are in use.
struct avifile_t {
    int fd = -1;
    std::unique_ptr<AviReader> reader;  // set for a file open for reading
    AviStreams streams;
    char compressorText[5] = {};
    long frames = 0;
    int track = 0;  // current audio track
    int64_t pos = 0;  // next write, and the file's length so far
    uint8_t* index = nullptr;  // entries of 16 bytes, little-endian
    uint32_t indexEntries = 0;
    uint32_t indexCapacity = 0;
    // Where the last real frame chunk lies, so avifile_repeat_video_frame can index it again.
    int64_t lastFramePos = 0;
    uint32_t lastFrameLength = 0;
    // Set by the first repeated frame; from then on every header carries kFlagMustUseIndex.
    bool mustUseIndex = false;
    // The file's last chunk, while it is audio: append_audio extends it.
    bool audioLast = false;
    int audioLastTrack = 0;
    int64_t audioLastPos = 0;
    uint32_t audioLastLength = 0;
    // Number of that chunk's index entry, whose length field grows along with the chunk.
    uint32_t audioLastEntry = 0;

    // index comes from realloc, so it is released with free, not delete.
    ~avifile_t() { std::free(index); }

    void SetCompressor(uint32_t code)
    {
        streams.compressor = code;
        // Lays the code's four bytes out in file order; code 0 gives an empty text.
        PutLe32(reinterpret_cast<uint8_t*>(compressorText), code);
        compressorText[4] = '\0';
    }

    // Room for one more index entry; false when memory runs out.
    bool ReserveIndexEntry()
    {
        if (indexEntries < indexCapacity) {
            return true;
        }
        // If realloc fails, the old block and its entries stay valid and in place.
        const size_t capacity = static_cast<size_t>(indexCapacity) + kIndexStep;
        void* grown = std::realloc(index, capacity * kAviIndexEntryBytes);
        if (grown == nullptr) {
            return false;
        }
        index = static_cast<uint8_t*>(grown);
        indexCapacity = static_cast<uint32_t>(capacity);
        return true;
    }

    // size_t keeps the multiplication from wrapping in 32 bits.
    uint8_t* IndexEntry(uint32_t n) const { return index + static_cast<size_t>(n) * kAviIndexEntryBytes; }

    void AppendIndexEntry(uint32_t id, uint32_t flags, int64_t offset, uint32_t length)
    {
        // Fields in order are id, flags, offset and length. The offset is the chunk's file
        // position cut to 32 bits. The length sits at byte 12, which avifile_append_audio
        // rewrites.
        AviIndexEntry{id, flags, static_cast<uint32_t>(offset), length}.Put(IndexEntry(indexEntries));
        ++indexEntries;
    }

    // Header, data, and one zero byte for an odd length; pos advances only
    // when all of it was written.
    bool WriteChunk(uint32_t id, const void* data, uint32_t length)
    {
        uint8_t head[kAviChunkHeaderBytes];
        PutLe32(head, id);
        PutLe32(head + 4, length);
        static const uint8_t kPad = 0;
        const bool odd = (length & 1) != 0;
        if (!AviWriteAt(fd, pos, head, sizeof(head)) || !AviWriteAt(fd, pos + 8, data, length) ||
            (odd && !AviWriteAt(fd, pos + 8 + length, &kPad, 1))) {
            return false;
        }
        // Example: length 5 takes 8 + 5 + 1 = 14 bytes. A failed write leaves pos unchanged, so
        // the next chunk is written over the partial one.
        pos += 8 + static_cast<int64_t>(length) + (odd ? 1 : 0);
        return true;
    }

    // The file with its index, and room for the index chunk's header and
    // padding; 64 bits: the sum passes 2 GiB long before the limit.
    int64_t Used() const { return pos + int64_t{kAviIndexEntryBytes} * indexEntries + 32; }

    // Whether length bytes of data may go into the file: 0, or -1 with the
    // error set.
    int Admit(const void* data, long length) const
    {
        // Zero-length data may come with a null pointer; a negative length is refused.
        if (length < 0 || (length > 0 && data == nullptr)) {
            errno = EINVAL;
            return Fail(AVI_ERR_WRITE);
        }
        // Checked before anything is written, so a refused chunk leaves the file and index
        // untouched.
        if (static_cast<int64_t>(length) + Used() > avifile_max_size) {
            errno = EFBIG;
            return Fail(AVI_ERR_SIZELIM);
        }
        return 0;
    }

    // Appends one chunk and its index entry: its position, or -1 with the
    // error set.
    int64_t PutChunk(uint32_t id, const void* data, long length, uint32_t flags)
    {
        if (Admit(data, length) != 0) {
            return -1;
        }
        // Room is reserved before writing, so once the chunk is in the file its entry can always
        // be added.
        if (!ReserveIndexEntry()) {
            return Fail(AVI_ERR_NO_MEM);
        }
        const int64_t chunkPos = pos;
        if (!WriteChunk(id, data, static_cast<uint32_t>(length))) {
            return Fail(AVI_ERR_WRITE);
        }
        // Indexed only once it is in the file.
        AppendIndexEntry(id, flags, chunkPos, static_cast<uint32_t>(length));
        return chunkPos;
    }

    // A stream list: "LIST", "strl", the "strh" chunk and the header of a
    // "strf" chunk of strfBytes; where the format goes.
    static uint8_t* PutStreamList(uint8_t* at, const AviStreamHeader& header, uint32_t strfBytes)
    {
        PutLe32(at + 0, kAviList);
        // List length: 4 for strl, 8 plus the stream header, 8 plus the format; the list's own
        // 8-byte header is not counted.
        PutLe32(at + 4, 4 + kAviChunkHeaderBytes + kAviStreamHeaderBytes + kAviChunkHeaderBytes + strfBytes);
        PutLe32(at + 8, kAviStrl);
        PutLe32(at + 12, kAviStrh);
        PutLe32(at + 16, kAviStreamHeaderBytes);
        header.Put(at + 20);
        PutLe32(at + 76, kAviStrf);
        PutLe32(at + 80, strfBytes);
        // 84 bytes: 20 of list and strh headers, the 56-byte stream header, then the 8-byte strf
        // header.
        return at + 84;
    }

    // The 2048-byte header area for the given RIFF and movie-list lengths.
    void BuildHeader(uint8_t* h, uint32_t riffLength, uint32_t moviLength, uint32_t flags) const
    {
        // Zeroed first, so every field not set below, including the INFO text and the JUNK body,
        // is 0.
        std::memset(h, 0, kHeaderBytes);
        const uint32_t w = static_cast<uint32_t>(streams.width);
        const uint32_t ht = static_cast<uint32_t>(streams.height);
        const uint32_t frameCount = static_cast<uint32_t>(frames);
        const uint32_t tracks = static_cast<uint32_t>(streams.audioTracks);
        PutLe32(h + 0, kAviRiff);
        PutLe32(h + 4, riffLength);
        PutLe32(h + 8, kAviAvi);
        PutLe32(h + 12, kAviList);
        // hdrl length: 4 + the 64-byte avih chunk + the 124-byte video stream list = 192, plus 100
        // for each audio track.
        PutLe32(h + 16, 192 + kAudioStreamListBytes * tracks);
        PutLe32(h + 20, kAviHdrl);
        PutLe32(h + 24, kAviAvih);
        PutLe32(h + 28, 56);
        PutLe32(h + 32, MicrosecondsPerFrame(streams.fps));
        PutLe32(h + 44, flags);
        PutLe32(h + 48, frameCount);
        // One video stream plus each audio track.
        PutLe32(h + 56, 1 + tracks);  // streams
        PutLe32(h + 64, w);
        PutLe32(h + 68, ht);
        AviStreamHeader video;
        video.type = kAviVids;
        video.handler = streams.compressor;
        video.scale = 1000000;
        video.rate = RatePerMillion(streams.fps);
        video.length = frameCount;
        AviBitmapInfo bitmap;
        bitmap.width = streams.width;
        bitmap.height = streams.height;  // positive: rows bottom-up
        bitmap.bitCount = 24;
        bitmap.compression = streams.compressor;
        // Example: 640 × 480 gives 921600; the product is taken in 64 bits and then cut to the
        // 32-bit field.
        bitmap.sizeImage = static_cast<uint32_t>(static_cast<uint64_t>(w) * ht * 3);
        // The video list runs from 88 to 212, where the audio lists begin.
        bitmap.Put(PutStreamList(h + 88, video, kAviBitmapInfoBytes));
        uint8_t* at = h + 212;
        for (uint32_t t = 0; t < tracks; ++t, at += kAudioStreamListBytes) {
            const AviWaveFormat& wave = streams.audio[t];
            // Counted in blocks: rate / scale is the sample rate.
            AviStreamHeader audio;
            audio.type = kAviAuds;
            audio.scale = wave.blockAlign;
            audio.rate = wave.byteRate;
            // Example: 2 channels of 16 bits at 44100 Hz give blockAlign 4 and byteRate 176400, so
            // rate / scale = 44100, and 176400 recorded bytes give a length of 44100 blocks.
            // blockAlign is at least 1 from avifile_set_audio_format.
            audio.length = static_cast<uint32_t>(streams.audioBytes[t] / wave.blockAlign);
            audio.sampleSize = wave.blockAlign;
            wave.Put(PutStreamList(at, audio, kAviWaveFormatBytes));
        }
        PutLe32(at + 0, kAviList);
        // INFO list: 4 + an ISFT chunk of 8 + 64 zero bytes = 76.
        PutLe32(at + 4, 76);
        PutLe32(at + 8, kAviInfo);
        PutLe32(at + 12, kAviIsft);
        PutLe32(at + 16, 64);
        PutLe32(at + 84, kAviJunk);
        // JUNK starts at 296 + 100 × tracks, so a body of 1732 − 100 × tracks ends exactly at
        // 2036.
        PutLe32(at + 88, 1732 - kAudioStreamListBytes * tracks);
        // The movi header always ends at 2048, the pos avifile_create gave the first chunk.
        PutLe32(h + 2036, kAviList);
        PutLe32(h + 2040, moviLength);
        PutLe32(h + 2044, kAviMovi);
    }

    // Interleaved and has-index are always claimed; avifile_close drops has-index and
    // must-use-index if the index cannot be written.
    uint32_t HeaderFlags() const { return kFlagIsInterleaved | kFlagHasIndex | (mustUseIndex ? kFlagMustUseIndex : 0); }

    // The header while recording: lengths provisional, counts as known now.
    int WriteProvisionalHeader() const
    {
        uint8_t header[kHeaderBytes];
        // Written only by the format calls, so its counts are those of that moment, usually zero
        // frames.
        BuildHeader(header, kProvisionalLength, kProvisionalLength, HeaderFlags());
        return AviWriteAt(fd, 0, header, sizeof(header)) ? 0 : Fail(AVI_ERR_CLOSE);
    }
};

namespace {

// Writes on a file open for reading, and reads on one open for writing.
bool Refused(const avifile_t* file, bool forReading)
{
    if (file == nullptr) {
        return true;
    }
    // A null handle is refused without changing the saved error.
    if ((file->reader != nullptr) != forReading) {
        Fail(AVI_ERR_NOT_PERM);
        return true;
    }
    return false;
}

bool RefusedWrite(const avifile_t* file)
{
    return Refused(file, false);
}

bool RefusedRead(const avifile_t* file)
{
    return Refused(file, true);
}

int BadArgument()
{
    // Bad arguments are reported as AVI_ERR_NOT_PERM with errno EINVAL.
    errno = EINVAL;
    return Fail(AVI_ERR_NOT_PERM);
}

}  // namespace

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
            // An existing file is opened without truncation; it is cut below, and only after the
            // header area has been written.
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
    // Once the header area is written, an older file is cut to it: a
    // recording that ends before its close (a crash, a power cut) must not
    // run on into the older file's frames. A header that cannot be written
    // leaves a file that was there as it was.
    static const uint8_t kZeros[kHeaderBytes] = {};
    struct stat st;
    // A non-regular file, such as a device, is written to but never truncated.
    if (!AviWriteAt(file->fd, 0, kZeros, sizeof(kZeros)) || fstat(file->fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > kHeaderBytes && ftruncate(file->fd, kHeaderBytes) != 0)) {
        Fail(AVI_ERR_WRITE);
        close(file->fd);
        if (created) {
            unlink(path);  // a full disk leaves no empty file behind
        }
        delete file;
        return nullptr;
    }
    // Movie chunks start right after the header area.
    file->pos = kHeaderBytes;
    return file;
}

int avifile_set_video_format(avifile_t* file, int width, int height, double fps, const char* compressor)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    // The rate field holds fps x 1000000 in 32 bits.
    if (!std::isfinite(fps) || fps < 0.0 || fps * 1000000.0 + 0.5 > 4294967295.0) {
        return BadArgument();
    }
    file->streams.width = width;
    file->streams.height = height;
    file->streams.fps = fps;
    uint32_t code = 0;
    // Null, or a text starting with RGB, leaves code 0 (uncompressed). Otherwise up to four bytes
    // are zero-padded and packed, so "MJPG" is stored as the bytes M, J, P, G in file order.
    if (compressor != nullptr && std::strncmp(compressor, "RGB", 3) != 0) {
        uint8_t text[4] = {};
        std::memcpy(text, compressor, strnlen(compressor, 4));
        code = GetLe32(text);
    }
    file->SetCompressor(code);
    // Width, height and fps stay set even if this write fails.
    return file->WriteProvisionalHeader();
}

int avifile_put_video_frame(avifile_t* file, const void* data, long length, int keyframe)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    // The key-frame flag goes only into the index entry.
    const int64_t chunkPos = file->PutChunk(kVideoChunk, data, length, keyframe != 0 ? kAviKeyFrame : 0);
    if (chunkPos < 0) {
        return -1;
    }
    file->lastFramePos = chunkPos;
    file->lastFrameLength = static_cast<uint32_t>(length);
    // A video chunk now ends the file, so the next audio starts a chunk of its own.
    file->audioLast = false;
    ++file->frames;
    return 0;
}

int avifile_repeat_video_frame(avifile_t* file)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    // With no frame yet there is nothing to repeat: returns 0 and counts nothing.
    if (file->frames == 0) {
        return 0;
    }
    if (!file->ReserveIndexEntry()) {
        return Fail(AVI_ERR_NO_MEM);
    }
    // Nothing goes into the file: the new entry points at the last frame chunk, so that frame
    // plays twice and file order no longer matches play order. audioLast is left as it is because
    // the file still ends with the same chunk.
    file->AppendIndexEntry(kVideoChunk, kAviKeyFrame, file->lastFramePos, file->lastFrameLength);
    file->mustUseIndex = true;
    ++file->frames;
    return 0;
}

int avifile_set_audio_format(avifile_t* file, int channels, long rate, int bits, int format)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    AviStreams& s = file->streams;
    if (s.audioTracks == kAviMaxAudioTracks) {
        // The header area has room for these only.
        AviPrintTrackLimit();
        return BadArgument();
    }
    if (channels < 1 || channels > 0xFFFF || bits < 0 || bits > 0xFFFF || format < 0 || format > 0xFFFF ||
        rate < 0 || static_cast<uint64_t>(rate) > 0xFFFFFFFFu) {
        return BadArgument();
    }
    // Example: 2 channels at 16 bits give 4, 12 bits round up to 2 bytes per channel, and 0 bits
    // gives 0, raised to 1.
    const uint64_t block = std::max<uint64_t>(static_cast<uint64_t>(channels) * ((bits + 7) / 8), 1);
    const uint64_t byteRate = static_cast<uint64_t>(rate) * block;
    // Each value must fit its 16-bit or 32-bit header field.
    if (block > 0xFFFF || byteRate > 0xFFFFFFFFu) {
        return BadArgument();
    }
    AviWaveFormat& wave = s.audio[s.audioTracks];
    wave.format = static_cast<uint16_t>(format);
    wave.channels = static_cast<uint16_t>(channels);
    wave.rate = static_cast<uint32_t>(rate);
    wave.byteRate = static_cast<uint32_t>(byteRate);
    wave.blockAlign = static_cast<uint16_t>(block);
    wave.bits = static_cast<uint16_t>(bits);
    s.audioBytes[s.audioTracks] = 0;
    ++s.audioTracks;
    if (file->WriteProvisionalHeader() != 0) {
        --s.audioTracks;  // not added: the caller may try again
        return -1;
    }
    // The new track becomes current, so the next audio call writes to it.
    file->track = s.audioTracks - 1;
    return 0;
}

int avifile_put_audio(avifile_t* file, const void* data, long length)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    if (file->streams.audioTracks == 0) {
        return BadArgument();
    }
    // PutChunk appends at this entry number, so it becomes the new chunk's entry.
    const uint32_t entry = file->indexEntries;
    const int64_t chunkPos =
        file->PutChunk(AviStreamChunkId(static_cast<unsigned>(file->track) + 1, "wb"), data, length, kAviKeyFrame);
    if (chunkPos < 0) {
        return -1;
    }
    file->audioLast = true;
    file->audioLastTrack = file->track;
    file->audioLastPos = chunkPos;
    file->audioLastLength = static_cast<uint32_t>(length);
    file->audioLastEntry = entry;
    file->streams.audioBytes[file->track] += length;
    return 0;
}

int avifile_append_audio(avifile_t* file, const void* data, long length)
{
    if (RefusedWrite(file)) {
        return -1;
    }
    // Extending is possible only while this track's chunk is the last one in the file; otherwise a
    // new chunk is started.
    if (!file->audioLast || file->audioLastTrack != file->track) {
        return avifile_put_audio(file, data, length);
    }
    // Only the new data is counted; no new index entry is needed.
    if (file->Admit(data, length) != 0) {
        return -1;
    }
    // The new bytes go over the old pad byte; the length in the chunk
    // header changes only once they are all written.
    const uint32_t oldLength = file->audioLastLength;
    const uint32_t newLength = oldLength + static_cast<uint32_t>(length);
    const int64_t dataPos = file->audioLastPos + kAviChunkHeaderBytes;
    uint8_t lengthField[4];
    PutLe32(lengthField, newLength);
    static const uint8_t kPad = 0;
    if (!AviWriteAt(file->fd, dataPos + oldLength, data, static_cast<size_t>(length)) ||
        ((newLength & 1) != 0 && !AviWriteAt(file->fd, dataPos + newLength, &kPad, 1)) ||
        !AviWriteAt(file->fd, file->audioLastPos + 4, lengthField, sizeof(lengthField))) {
        return Fail(AVI_ERR_WRITE);
    }
    // Example: an old 3-byte chunk at P holds data at P+8 to P+10 and a pad at P+11. Appending 2
    // bytes writes P+11 and P+12, and the new length 5 puts a pad at P+13, so pos becomes P+14.
    file->pos = dataPos + newLength + (newLength & 1);
    // Byte 12 of the entry is its length.
    PutLe32(file->IndexEntry(file->audioLastEntry) + 12, newLength);
    file->audioLastLength = newLength;
    file->streams.audioBytes[file->track] += length;
    return 0;
}

int avifile_close(avifile_t* file)
{
    if (file == nullptr) {
        return -1;
    }
    int ret = 0;
    if (file->reader == nullptr) {
        // The movie list ends where the index chunk begins.
        const int64_t moviEnd = file->pos;
        uint32_t flags = file->HeaderFlags();
        static const uint8_t kNoEntries = 0;
        // With no entries, a one-byte dummy keeps the pointer non-null for the zero-length write.
        const uint8_t* entries = file->index != nullptr ? file->index : &kNoEntries;
        if (!file->WriteChunk(kAviIdx1, entries, file->indexEntries * kAviIndexEntryBytes)) {
            ret = Fail(AVI_ERR_WRITE_INDEX);
            // pos did not advance, so the header and truncation below leave out the partial index.
            flags &= ~(kFlagHasIndex | kFlagMustUseIndex);
        }
        uint8_t header[kHeaderBytes];
        // The RIFF length counts from byte 8 and the movie length from its fourcc at 2044.
        // Example: one 14-byte chunk and a one-entry index give moviEnd 2062, pos 2086, RIFF
        // length 2078 and movie length 18.
        file->BuildHeader(header, static_cast<uint32_t>(file->pos - 8), static_cast<uint32_t>(moviEnd - 2044), flags);
        if (!AviWriteAt(file->fd, 0, header, sizeof(header)) ||
            ftruncate(file->fd, static_cast<off_t>(file->pos)) != 0) {
            ret = Fail(AVI_ERR_CLOSE);
        }
    }
    // The handle is freed even when close fails. For a reader this also closes the fd taken over
    // by avifile_open_read_fd.
    if (close(file->fd) != 0 && ret == 0) {
        ret = Fail(AVI_ERR_CLOSE);
    }
    delete file;
    return ret;
}

avifile_t* avifile_open_read_fd(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        Fail(AVI_ERR_OPEN);
        return nullptr;
    }
    std::unique_ptr<avifile_t> file(new (std::nothrow) avifile_t);
    if (file != nullptr) {
        file->reader.reset(new (std::nothrow) AviReader);
    }
    if (file == nullptr || file->reader == nullptr) {
        Fail(AVI_ERR_NO_MEM);
        return nullptr;
    }
    // On failure the fd stays open and is the caller's again.
    const int code = file->reader->Open(fd, &file->streams);
    if (code != 0) {
        Fail(code);
        return nullptr;
    }
    file->fd = fd;
    file->frames = file->reader->Frames();
    // Rebuilds compressorText from the code the reader found.
    file->SetCompressor(file->streams.compressor);
    return file.release();
}

avifile_t* avifile_open_read(const char* path)
{
    // Not blocking: a FIFO is refused, not waited on.
    const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0) {
        if (path == nullptr) {
            errno = EINVAL;
        }
        Fail(AVI_ERR_OPEN);
        return nullptr;
    }
    avifile_t* file = avifile_open_read_fd(fd);
    if (file == nullptr) {
        // close may change errno, so the value from the failed open is put back.
        const int err = errno;
        close(fd);
        errno = err;
    }
    return file;
}

long avifile_frame_count(const avifile_t* file)
{
    return file != nullptr ? file->frames : 0;
}

int avifile_width(const avifile_t* file)
{
    return file != nullptr ? file->streams.width : 0;
}

int avifile_height(const avifile_t* file)
{
    return file != nullptr ? file->streams.height : 0;
}

int avifile_top_down(const avifile_t* file)
{
    return file != nullptr && file->streams.topDown ? 1 : 0;
}

double avifile_frame_rate(const avifile_t* file)
{
    return file != nullptr ? file->streams.fps : 0.0;
}

const char* avifile_compressor(const avifile_t* file)
{
    return file != nullptr ? file->compressorText : "";
}

int64_t avifile_frame_size(const avifile_t* file, long frame)
{
    if (RefusedRead(file)) {
        return -1;
    }
    const int64_t length = file->reader->FrameSize(frame);
    // A negative size from the reader means the frame number is out of range.
    return length >= 0 ? length : BadArgument();
}

int64_t avifile_max_frame_size(const avifile_t* file)
{
    return RefusedRead(file) ? -1 : file->reader->MaxFrameSize();
}

int avifile_set_video_position(avifile_t* file, long frame)
{
    if (RefusedRead(file)) {
        return -1;
    }
    return file->reader->SetVideoPosition(frame) ? 0 : BadArgument();
}

int64_t avifile_read_frame(avifile_t* file, void* buffer, size_t capacity, int* keyframe)
{
    if (RefusedRead(file)) {
        return -1;
    }
    int64_t length = 0;
    const int code = file->reader->ReadFrame(buffer, capacity, &length, keyframe);
    return code == 0 ? length : Fail(code);
}

int avifile_audio_tracks(const avifile_t* file)
{
    return file != nullptr ? file->streams.audioTracks : 0;
}

int avifile_set_audio_track(avifile_t* file, int track)
{
    if (file == nullptr) {
        return -1;
    }
    if (track < 0 || track >= file->streams.audioTracks) {
        return BadArgument();
    }
    file->track = track;
    return 0;
}

int avifile_audio_track(const avifile_t* file)
{
    return file != nullptr ? file->track : 0;
}

namespace {

// The current track's format; all 0 without tracks.
AviWaveFormat CurrentWave(const avifile_t* file)
{
    // Zero fields for a null handle or no tracks, so the getters below return 0.
    return file != nullptr && file->streams.audioTracks > 0 ? file->streams.audio[file->track] : AviWaveFormat{};
}

}  // namespace

int avifile_audio_channels(const avifile_t* file)
{
    return CurrentWave(file).channels;
}

long avifile_audio_rate(const avifile_t* file)
{
    return static_cast<long>(CurrentWave(file).rate);
}

int avifile_audio_bits(const avifile_t* file)
{
    return CurrentWave(file).bits;
}

int avifile_audio_format(const avifile_t* file)
{
    return CurrentWave(file).format;
}

int64_t avifile_audio_bytes(const avifile_t* file)
{
    return file != nullptr && file->streams.audioTracks > 0 ? file->streams.audioBytes[file->track] : 0;
}

int avifile_set_audio_position(avifile_t* file, int64_t byte)
{
    if (RefusedRead(file)) {
        return -1;
    }
    if (file->streams.audioTracks == 0 || !file->reader->SetAudioPosition(file->track, byte)) {
        return BadArgument();
    }
    return 0;
}

int64_t avifile_read_audio(avifile_t* file, void* buffer, size_t length)
{
    if (RefusedRead(file)) {
        return -1;
    }
    if (file->streams.audioTracks == 0) {
        return BadArgument();
    }
    int64_t read = 0;
    const int code = file->reader->ReadAudio(file->track, buffer, length, &read);
    return code == 0 ? read : Fail(code);
}

int64_t avifile_bytes_remain(const avifile_t* file)
{
    if (file == nullptr || file->reader != nullptr) {
        return 0;
    }
    // Room left before avifile_max_size, counting the index; 0 once that is reached, and for
    // readers.
    return std::max<int64_t>(avifile_max_size - file->Used(), 0);
}

int64_t avifile_bytes_written(const avifile_t* file)
{
    // Counts the index chunk's 8-byte header but not the spare bytes that Used adds.
    return file != nullptr && file->reader == nullptr
               ? file->pos + int64_t{kAviIndexEntryBytes} * file->indexEntries + 8
               : 0;
}

int avifile_last_error()
{
    return g_lastError;
}

namespace {

const char* ErrorText(int code)
{
    // Entry n is the text for code n.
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
    // Only codes in this range also report the saved errno text.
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
    // g_lastErrno is the errno that Fail saved with the code.
    std::snprintf(text, sizeof(text), "%s - %s", ErrorText(code), std::strerror(g_lastErrno));
    return text;
}

void avifile_print_error(const char* prefix)
{
    const int code = g_lastError;
    // A null prefix prints as an empty string.
    std::fprintf(stderr, "%s: %s\n", prefix != nullptr ? prefix : "", ErrorText(code));
    if (HasSystemReason(code)) {
        std::fprintf(stderr, "REASON: %s\n", std::strerror(g_lastErrno));
    }
}
