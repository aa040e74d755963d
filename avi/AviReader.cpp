#include "AviReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "AviFile.h"
#include "AviIo.h"

namespace {

constexpr int64_t kListHeaderBytes = 12;  // "LIST", length, list type

// Chunks walk on even offsets: an odd length is followed by a pad byte.
int64_t NextChunk(int64_t at, uint32_t length)
{
    return at + kAviChunkHeaderBytes + length + (length & 1);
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
    head->listType = head->id == kAviList && head->length >= 4 && list ? GetLe32(h + 8) : 0;
    return true;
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
    for (int64_t at = sizeof(riff); at + kAviChunkHeaderBytes <= m_fileSize;) {
        ChunkHead c;
        if (!ReadChunkHead(at, m_fileSize, &c)) {
            return AVI_ERR_READ;
        }
        const int64_t end = std::min(at + kAviChunkHeaderBytes + c.length, m_fileSize);
        if (c.listType == kAviHdrl && hdrl.begin == 0) {
            hdrl = {at + kListHeaderBytes, end};
        } else if (c.listType == kAviMovi && movi.begin == 0) {
            movi = {at + kListHeaderBytes, end};
        } else if (c.id == kAviIdx1 && idx1.begin == 0) {
            idx1 = {at + kAviChunkHeaderBytes, end};
        }
        at = NextChunk(at, c.length);
    }
    if (hdrl.begin == 0) {
        return AVI_ERR_NO_HDRL;
    }
    if (movi.begin == 0) {
        return AVI_ERR_NO_MOVI;
    }
    int code = ReadHeaderList(hdrl, streams);
    if (code != 0) {
        return code;
    }
    if (m_videoStream < 0) {
        return AVI_ERR_NO_VIDS;
    }
    bool indexed = false;
    if (idx1.begin != 0) {
        code = ReadIndex(idx1, movi, &indexed);
        if (code != 0) {
            return code;
        }
    }
    if (!indexed) {
        code = WalkMovieList(movi);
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
    for (int64_t at = hdrl.begin; at + kAviChunkHeaderBytes <= hdrl.end;) {
        ChunkHead c;
        if (!ReadChunkHead(at, hdrl.end, &c)) {
            return AVI_ERR_READ;
        }
        if (c.listType == kAviStrl) {
            const Span strl = {at + kListHeaderBytes, std::min(at + kAviChunkHeaderBytes + c.length, hdrl.end)};
            const int code = ReadStreamList(strl, stream++, streams);
            if (code != 0) {
                return code;
            }
        }
        at = NextChunk(at, c.length);
    }
    return 0;
}

int AviReader::ReadStreamList(Span strl, int stream, AviStreams* streams)
{
    // Fields past a short chunk read as 0.
    uint8_t strh[kAviStreamHeaderBytes] = {};
    uint8_t strf[kAviBitmapInfoBytes] = {};
    bool haveStrh = false;
    bool haveStrf = false;
    for (int64_t at = strl.begin; at + kAviChunkHeaderBytes <= strl.end;) {
        ChunkHead c;
        if (!ReadChunkHead(at, strl.end, &c)) {
            return AVI_ERR_READ;
        }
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
        at = NextChunk(at, c.length);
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
        streams->height = bitmap.height;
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

int AviReader::ReadIndex(Span idx1, Span movi, bool* used)
{
    const int64_t entries = std::max<int64_t>(idx1.end - idx1.begin, 0) / kAviIndexEntryBytes;
    constexpr int64_t kBlock = 256;
    uint8_t block[kBlock * kAviIndexEntryBytes];
    // Offsets count from the file's start (as this library writes them) or
    // from the movie list's type (as most writers do): the first entry of a
    // known stream must find its chunk at one of the two.
    int64_t base = -1;
    for (int64_t first = 0; first < entries && base < 0; first += kBlock) {
        const int64_t n = std::min(kBlock, entries - first);
        if (!ReadAt(idx1.begin + first * kAviIndexEntryBytes, block, static_cast<size_t>(n * kAviIndexEntryBytes))) {
            return AVI_ERR_READ;
        }
        for (int64_t i = 0; i < n; ++i) {
            const AviIndexEntry entry = AviIndexEntry::Get(block + i * kAviIndexEntryBytes);
            if (ListOf(entry.id) == nullptr) {
                continue;
            }
            const int64_t moviType = movi.begin - 4;
            if (ChunkIsAt(entry.offset, entry)) {
                base = 0;
            } else if (ChunkIsAt(moviType + entry.offset, entry)) {
                base = moviType;
            } else {
                return 0;  // an index that does not point at its chunks
            }
            break;
        }
    }
    if (base < 0) {
        return 0;
    }
    for (int64_t first = 0; first < entries; first += kBlock) {
        const int64_t n = std::min(kBlock, entries - first);
        if (!ReadAt(idx1.begin + first * kAviIndexEntryBytes, block, static_cast<size_t>(n * kAviIndexEntryBytes))) {
            return AVI_ERR_READ;
        }
        for (int64_t i = 0; i < n; ++i) {
            const AviIndexEntry entry = AviIndexEntry::Get(block + i * kAviIndexEntryBytes);
            ChunkList* list = ListOf(entry.id);
            const int64_t pos = base + entry.offset;
            // Entries whose chunk is not in the file are left out.
            if (list == nullptr || pos + kAviChunkHeaderBytes + entry.length > m_fileSize) {
                continue;
            }
            if (!Add(list, pos, entry.length, entry.flags)) {
                return AVI_ERR_NO_MEM;
            }
        }
    }
    *used = true;
    return 0;
}

int AviReader::WalkMovieList(Span movi)
{
    for (int64_t at = movi.begin; at + kAviChunkHeaderBytes <= movi.end;) {
        ChunkHead c;
        if (!ReadChunkHead(at, movi.end, &c)) {
            return AVI_ERR_READ;
        }
        if (c.id == kAviList) {
            at += kListHeaderBytes;  // a "rec " list: its chunks follow
            continue;
        }
        if (at + kAviChunkHeaderBytes + c.length > movi.end) {
            break;  // cut short: the end of an unfinished recording
        }
        ChunkList* list = ListOf(c.id);
        // Without an index, every frame counts as a key frame.
        if (list != nullptr && !Add(list, at, c.length, kAviKeyFrame)) {
            return AVI_ERR_NO_MEM;
        }
        at = NextChunk(at, c.length);
    }
    return 0;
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
