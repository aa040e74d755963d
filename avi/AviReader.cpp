#include "AviReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AviFile.h"
#include "AviIo.h"

namespace {

constexpr int64_t kListHeaderBytes = 12;  // "LIST", length, list type
constexpr size_t kScanBytes = 64 * 1024;  // zeros are looked through in blocks of this size
constexpr int64_t kIndexBlockEntries = 256;
constexpr int kStopEntries = -1;

// Chunks walk on even offsets: an odd length is followed by a pad byte.
int64_t NextChunk(int64_t at, uint32_t length)
{
    return at + kAviChunkHeaderBytes + length + (length & 1);
}

bool AllZero(const uint8_t* b, size_t n)
{
    // Every byte equal to the first, and that one zero.
    return n == 0 || (b[0] == 0 && std::memcmp(b, b + 1, n - 1) == 0);
}

// The row count of a bitmap height, whose sign gives the row order.
int Rows(int32_t height)
{
    return height >= 0 ? height : height == INT32_MIN ? INT32_MAX : -height;
}

}  // namespace

AviReader::~AviReader()
{
    std::free(m_video.items);
    for (ChunkList& list : m_audio) {
        std::free(list.items);
    }
}

bool AviReader::ChunkList::Append(int64_t pos, uint32_t length, uint32_t flags)
{
    if (count == capacity) {
        const size_t grown = capacity == 0 ? 256 : capacity * 2;
        if (grown > SIZE_MAX / sizeof(Chunk)) {
            return false;
        }
        void* more = std::realloc(items, grown * sizeof(Chunk));
        if (more == nullptr) {
            return false;
        }
        items = static_cast<Chunk*>(more);
        capacity = grown;
    }
    items[count++] = {pos, length, flags, bytes};
    bytes += length;
    return true;
}

bool AviReader::ReadAt(int64_t offset, void* data, size_t length) const
{
    return AviReadAt(m_fd, offset, data, length);
}

bool AviReader::ReadChunkHead(int64_t at, int64_t end, ChunkHead* head) const
{
    uint8_t h[kListHeaderBytes] = {};
    const bool list = at + kListHeaderBytes <= end;
    if (!ReadAt(at, h, list ? kListHeaderBytes : kAviChunkHeaderBytes)) {
        return false;
    }
    head->id = GetLe32(h);
    head->length = GetLe32(h + 4);
    const bool typed = head->id == kAviList || head->id == kAviRiff;
    head->listType = typed && head->length >= 4 && list ? GetLe32(h + 8) : 0;
    return true;
}

AviReader::Span AviReader::ChunkData(int64_t at, const ChunkHead& head, int64_t end)
{
    return {at + kAviChunkHeaderBytes, std::min(at + kAviChunkHeaderBytes + head.length, end)};
}

AviReader::Span AviReader::ListData(int64_t at, const ChunkHead& head, int64_t end)
{
    return {at + kListHeaderBytes, ChunkData(at, head, end).end};
}

template <typename Visit>
int AviReader::WalkChunks(Span span, Visit visit)
{
    for (int64_t at = span.begin; at + kAviChunkHeaderBytes <= span.end;) {
        ChunkHead c;
        if (!ReadChunkHead(at, span.end, &c)) {
            return AVI_ERR_READ;
        }
        // A head of zeros is an empty chunk of no stream: so is each
        // further 8 bytes of a run of them.
        if (c.id == 0 && c.length == 0) {
            const int code = SkipZeros(&at, span.end, kAviChunkHeaderBytes);
            if (code != 0) {
                return code;
            }
            continue;
        }
        int64_t next = NextChunk(at, c.length);
        const int code = visit(at, c, &next);
        if (code != 0) {
            return code;
        }
        at = next;
    }
    return 0;
}

int AviReader::SkipZeros(int64_t* at, int64_t end, int64_t step)
{
    if (m_scan == nullptr) {
        m_scan.reset(new (std::nothrow) uint8_t[kScanBytes]);
        if (m_scan == nullptr) {
            return AVI_ERR_NO_MEM;
        }
    }
    // A short run costs one short read; a long one is read in growing
    // blocks, and the file's holes are passed without reading. The
    // descriptor may be the caller's: its offset is put back.
    const uint8_t* b = m_scan.get();
    size_t block = 256;
    off_t offset = -1;
    int code = 0;
    int64_t pos = *at;
    while (pos < end) {
        if (block == kScanBytes) {
            if (offset < 0) {
                offset = lseek(m_fd, 0, SEEK_CUR);
            }
            const off_t data = lseek(m_fd, static_cast<off_t>(pos), SEEK_DATA);
            if (data >= 0) {
                pos = std::max<int64_t>(pos, data);
            } else if (errno == ENXIO) {
                pos = end;  // a hole up to the end of the file
            }
            if (pos >= end) {
                break;
            }
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), end - pos));
        if (!ReadAt(pos, m_scan.get(), n)) {
            code = AVI_ERR_READ;
            break;
        }
        if (!AllZero(b, n)) {
            pos += std::find_if(b, b + n, [](uint8_t v) { return v != 0; }) - b;
            break;
        }
        pos += static_cast<int64_t>(n);
        block = std::min(block * 16, kScanBytes);
    }
    if (offset >= 0) {
        lseek(m_fd, offset, SEEK_SET);
    }
    *at = pos >= end ? end : *at + (pos - *at) / step * step;
    return code;
}

int AviReader::Open(int fd, AviStreams* streams)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return AVI_ERR_OPEN;
    }
    // Only a regular file has a size to check lengths against.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return AVI_ERR_OPEN;
    }
    m_fd = fd;
    m_fileSize = st.st_size;
    uint8_t riff[12];
    if (m_fileSize < static_cast<int64_t>(sizeof(riff))) {
        return AVI_ERR_NO_AVI;
    }
    if (!ReadAt(0, riff, sizeof(riff))) {
        return AVI_ERR_READ;
    }
    if (GetLe32(riff) != kAviRiff || GetLe32(riff + 8) != kAviAvi) {
        return AVI_ERR_NO_AVI;
    }
    // The top-level chunks up to the end of the file, whatever the RIFF
    // length says: an unfinished recording's is provisional. A chunk
    // reaching past the end ends the walk.
    Span hdrl;
    Span movi;
    Span idx1;
    bool idx1Cut = false;
    int64_t extensions = 0;
    int code = WalkChunks({sizeof(riff), m_fileSize}, [&](int64_t at, const ChunkHead& c, int64_t*) -> int {
        if (c.Is(kAviList, kAviHdrl) && hdrl.begin == 0) {
            hdrl = ListData(at, c, m_fileSize);
        } else if (c.Is(kAviList, kAviMovi) && movi.begin == 0) {
            movi = ListData(at, c, m_fileSize);
        } else if (c.id == kAviIdx1 && idx1.begin == 0) {
            idx1 = ChunkData(at, c, m_fileSize);
            idx1Cut = idx1.end - idx1.begin < c.length;
        } else if (c.Is(kAviRiff, kAviAvix) && extensions == 0) {
            extensions = at;
        }
        return 0;
    });
    if (code != 0) {
        return code;
    }
    if (hdrl.begin == 0) {
        return AVI_ERR_NO_HDRL;
    }
    if (movi.begin == 0) {
        return AVI_ERR_NO_MOVI;
    }
    code = ReadHeaderList(hdrl, streams);
    if (code != 0) {
        return code;
    }
    if (m_videoStream < 0) {
        return AVI_ERR_NO_VIDS;
    }
    bool indexed = false;
    int64_t listedEnd = 0;
    if (idx1.begin != 0) {
        code = ReadIndex(idx1, movi, &indexed, &listedEnd);
        if (code != 0) {
            return code;
        }
    }
    // A file cut inside its index: the chunks after the last one it still
    // lists are found as in a file without one.
    if (!indexed || idx1Cut) {
        code = WalkMovieList({indexed ? std::max(listedEnd, movi.begin) : movi.begin, movi.end});
        if (code != 0) {
            return code;
        }
    }
    if (extensions != 0) {
        code = ReadExtensions(extensions);
        if (code != 0) {
            return code;
        }
    }
    for (int t = 0; t < m_audioTracks; ++t) {
        streams->audioBytes[t] = m_audio[t].bytes;
    }
    return 0;
}

int AviReader::ReadHeaderList(Span hdrl, AviStreams* streams)
{
    int stream = 0;
    return WalkChunks(hdrl, [&](int64_t at, const ChunkHead& c, int64_t*) -> int {
        if (!c.Is(kAviList, kAviStrl)) {
            return 0;
        }
        return ReadStreamList(ListData(at, c, hdrl.end), stream++, streams);
    });
}

int AviReader::ReadStreamList(Span strl, int stream, AviStreams* streams)
{
    // Fields past a short chunk read as 0.
    uint8_t strh[kAviStreamHeaderBytes] = {};
    uint8_t strf[kAviBitmapInfoBytes] = {};
    bool haveStrh = false;
    bool haveStrf = false;
    const int code = WalkChunks(strl, [&](int64_t at, const ChunkHead& c, int64_t*) -> int {
        const int64_t data = at + kAviChunkHeaderBytes;
        const int64_t inList = std::min<int64_t>(c.length, strl.end - data);
        if (c.id == kAviStrh && !haveStrh) {
            haveStrh = true;
            if (!ReadAt(data, strh, static_cast<size_t>(std::min<int64_t>(inList, sizeof(strh))))) {
                return AVI_ERR_READ;
            }
        } else if (c.id == kAviStrf && !haveStrf) {
            haveStrf = true;
            if (!ReadAt(data, strf, static_cast<size_t>(std::min<int64_t>(inList, sizeof(strf))))) {
                return AVI_ERR_READ;
            }
        }
        return 0;
    });
    if (code != 0) {
        return code;
    }
    // Chunk ids have two digits for the stream.
    if (!haveStrh || stream > 99) {
        return 0;
    }
    const AviStreamHeader header = AviStreamHeader::Get(strh);
    if (header.type == kAviVids && m_videoStream < 0) {
        m_videoStream = stream;
        const AviBitmapInfo bitmap = AviBitmapInfo::Get(strf);
        streams->width = bitmap.width;
        streams->height = Rows(bitmap.height);
        streams->topDown = bitmap.height < 0;
        streams->compressor = bitmap.compression;
        streams->fps = header.scale != 0 ? static_cast<double>(header.rate) / header.scale : 0.0;
    } else if (header.type == kAviAuds) {
        if (m_audioTracks == kAviMaxAudioTracks) {
            // Further tracks are left out; the video and the first tracks
            // stay readable.
            if (!m_toldTrackLimit) {
                m_toldTrackLimit = true;
                AviPrintTrackLimit();
            }
            return 0;
        }
        m_audioStream[m_audioTracks] = stream;
        streams->audio[m_audioTracks] = AviWaveFormat::Get(strf);
        streams->audioTracks = ++m_audioTracks;
    }
    return 0;
}

AviReader::ChunkList* AviReader::ListOf(uint32_t id)
{
    if (id == AviStreamChunkId(m_videoStream, "db") || id == AviStreamChunkId(m_videoStream, "dc")) {
        return &m_video;
    }
    for (int t = 0; t < m_audioTracks; ++t) {
        if (id == AviStreamChunkId(m_audioStream[t], "wb")) {
            return &m_audio[t];
        }
    }
    return nullptr;
}

bool AviReader::Add(ChunkList* list, int64_t pos, uint32_t length, uint32_t flags)
{
    if (!list->Append(pos, length, flags)) {
        return false;
    }
    if (list == &m_video) {
        m_maxFrame = std::max<int64_t>(m_maxFrame, length);
    }
    return true;
}

bool AviReader::ChunkIsAt(int64_t pos, const AviIndexEntry& entry) const
{
    ChunkHead c;
    return pos + kAviChunkHeaderBytes <= m_fileSize && ReadChunkHead(pos, pos + kAviChunkHeaderBytes, &c) &&
           c.id == entry.id && c.length == entry.length;
}

template <typename Take>
int AviReader::ForEachIndexEntry(Span idx1, Take take)
{
    const int64_t end =
        idx1.begin + std::max<int64_t>(idx1.end - idx1.begin, 0) / kAviIndexEntryBytes * kAviIndexEntryBytes;
    uint8_t block[kIndexBlockEntries * kAviIndexEntryBytes];
    for (int64_t at = idx1.begin; at < end;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof(block), end - at));
        if (!ReadAt(at, block, n)) {
            return AVI_ERR_READ;
        }
        for (size_t i = 0; i < n; i += kAviIndexEntryBytes) {
            const int code = take(AviIndexEntry::Get(block + i));
            if (code != 0) {
                return code == kStopEntries ? 0 : code;
            }
        }
        at += static_cast<int64_t>(n);
        // Entries of zeros name no stream: a run of them is passed at once.
        if (AllZero(block, n)) {
            const int code = SkipZeros(&at, end, kAviIndexEntryBytes);
            if (code != 0) {
                return code;
            }
        }
    }
    return 0;
}

int AviReader::ReadIndex(Span idx1, Span movi, bool* used, int64_t* listedEnd)
{
    // Offsets count from the file's start (as this library writes them) or
    // from the movie list's type (as most writers do): the first entry of a
    // known stream must find its chunk at one of the two.
    const int64_t moviType = movi.begin - 4;
    int64_t base = -1;
    int code = ForEachIndexEntry(idx1, [&](const AviIndexEntry& entry) -> int {
        if (ListOf(entry.id) == nullptr) {
            return 0;
        }
        if (ChunkIsAt(entry.offset, entry)) {
            base = 0;
        } else if (ChunkIsAt(moviType + entry.offset, entry)) {
            base = moviType;
        }
        return kStopEntries;  // without a base: an index that does not point at its chunks
    });
    if (code != 0 || base < 0) {
        return code;
    }
    code = ForEachIndexEntry(idx1, [&](const AviIndexEntry& entry) -> int {
        ChunkList* list = ListOf(entry.id);
        const int64_t pos = base + entry.offset;
        // Entries whose chunk is not in the file are left out.
        if (list == nullptr || pos + kAviChunkHeaderBytes + entry.length > m_fileSize) {
            return 0;
        }
        if (!Add(list, pos, entry.length, entry.flags)) {
            return AVI_ERR_NO_MEM;
        }
        *listedEnd = std::max(*listedEnd, NextChunk(pos, entry.length));
        return 0;
    });
    if (code != 0) {
        return code;
    }
    *used = true;
    return 0;
}

int AviReader::WalkMovieList(Span movi)
{
    return WalkChunks(movi, [&](int64_t at, const ChunkHead& c, int64_t* next) -> int {
        if (c.id == kAviList) {
            *next = at + kListHeaderBytes;  // a "rec " list: its chunks follow
            return 0;
        }
        if (at + kAviChunkHeaderBytes + c.length > movi.end) {
            *next = movi.end;  // cut short: the end of an unfinished recording
            return 0;
        }
        ChunkList* list = ListOf(c.id);
        // Without an index, every frame counts as a key frame.
        if (list != nullptr && !Add(list, at, c.length, kAviKeyFrame)) {
            return AVI_ERR_NO_MEM;
        }
        return 0;
    });
}

int AviReader::ReadExtensions(int64_t from)
{
    // An OpenDML file goes on past its first RIFF (about 1 GiB) in "AVIX"
    // RIFFs of movie lists, which its idx1 index does not cover.
    return WalkChunks({from, m_fileSize}, [&](int64_t at, const ChunkHead& riff, int64_t*) -> int {
        if (!riff.Is(kAviRiff, kAviAvix)) {
            return 0;
        }
        const Span avix = ListData(at, riff, m_fileSize);
        return WalkChunks(avix, [&](int64_t listAt, const ChunkHead& c, int64_t*) -> int {
            return c.Is(kAviList, kAviMovi) ? WalkMovieList(ListData(listAt, c, avix.end)) : 0;
        });
    });
}

int64_t AviReader::FrameSize(long frame) const
{
    if (frame < 0 || static_cast<size_t>(frame) >= m_video.count) {
        return -1;
    }
    return m_video.items[frame].length;
}

bool AviReader::SetVideoPosition(long frame)
{
    if (frame < 0 || static_cast<size_t>(frame) > m_video.count) {
        return false;
    }
    m_videoPos = frame;
    return true;
}

int AviReader::ReadFrame(void* buffer, size_t capacity, int64_t* length, int* keyframe)
{
    if (static_cast<size_t>(m_videoPos) >= m_video.count) {
        return AVI_ERR_NO_VIDS;
    }
    const Chunk& c = m_video.items[m_videoPos];
    if (c.length > capacity || (c.length > 0 && buffer == nullptr)) {
        return AVI_ERR_NOT_PERM;
    }
    if (!ReadAt(c.pos + kAviChunkHeaderBytes, buffer, c.length)) {
        return AVI_ERR_READ;
    }
    if (keyframe != nullptr) {
        *keyframe = (c.flags & kAviKeyFrame) != 0 ? 1 : 0;
    }
    *length = c.length;
    ++m_videoPos;
    return 0;
}

bool AviReader::SetAudioPosition(int track, int64_t byte)
{
    if (byte < 0 || byte > m_audio[track].bytes) {
        return false;
    }
    m_audioPos[track] = byte;
    return true;
}

int AviReader::ReadAudio(int track, void* buffer, size_t length, int64_t* read)
{
    const ChunkList& list = m_audio[track];
    int64_t& pos = m_audioPos[track];
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    if (length > 0 && buffer == nullptr) {
        return AVI_ERR_NOT_PERM;
    }
    while (done < length && pos < list.bytes) {
        // The last chunk starting at or before pos holds it: empty chunks
        // share their start with the next one.
        const Chunk* c = std::upper_bound(list.items, list.items + list.count, pos,
                                          [](int64_t p, const Chunk& chunk) { return p < chunk.start; }) -
                         1;
        const int64_t inChunk = pos - c->start;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(c->length - inChunk, length - done));
        if (!ReadAt(c->pos + kAviChunkHeaderBytes + inChunk, out + done, n)) {
            return AVI_ERR_READ;
        }
        done += n;
        pos += static_cast<int64_t>(n);
    }
    *read = static_cast<int64_t>(done);
    return 0;
}
