// The read side of the AVI library: finds the streams of a file and the
// chunks of its first video stream and of its audio tracks, in the first
// RIFF and in the "AVIX" RIFFs of an OpenDML file after it, then reads them.
//
// The file is outside input: every length and offset taken from it is
// checked against the file's size before it is used, chunk walks always move
// forward, and what is kept (one record per chunk of a known stream) grows
// with the file, never with a number read from it. Runs of zero bytes (the
// holes of a sparse file) are passed in large steps, not a chunk head at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "AviLayout.h"

class AviReader {
public:
    AviReader() = default;
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // Reads the structure of the regular file behind fd (kept open, not
    // owned) into streams. 0, or an AviFileError code; for the system's
    // failures errno tells why.
    int Open(int fd, AviStreams* streams);

    long Frames() const { return static_cast<long>(m_video.count); }
    int64_t MaxFrameSize() const { return m_maxFrame; }
    // -1 for a frame out of range.
    int64_t FrameSize(long frame) const;
    bool SetVideoPosition(long frame);
    // Reads the frame at the video position and moves on. 0 or an
    // AviFileError code.
    int ReadFrame(void* buffer, size_t capacity, int64_t* length, int* keyframe);

    bool SetAudioPosition(int track, int64_t byte);
    // Reads up to length bytes of the track from its position. 0 or an
    // AviFileError code.
    int ReadAudio(int track, void* buffer, size_t length, int64_t* read);

private:
    struct Chunk {
        int64_t pos;  // of the chunk header
        uint32_t length;
        uint32_t flags;
        int64_t start;  // audio: bytes of the track before this chunk
    };
    struct ChunkList {
        Chunk* items = nullptr;
        size_t count = 0;
        size_t capacity = 0;
        int64_t bytes = 0;
        bool Append(int64_t pos, uint32_t length, uint32_t flags);
    };
    // [begin, end) of a chunk's data in the file; begin 0 when absent.
    struct Span {
        int64_t begin = 0;
        int64_t end = 0;
    };

    // A chunk's id and length, and its type when it is a "LIST" or a "RIFF"
    // whose type lies before end (else 0).
    struct ChunkHead {
        uint32_t id;
        uint32_t length;
        uint32_t listType;

        bool Is(uint32_t chunkId, uint32_t type) const { return id == chunkId && listType == type; }
    };

    // The data of the chunk whose head is at `at`, up to end at most.
    static Span ChunkData(int64_t at, const ChunkHead& head, int64_t end);
    // The chunks of the list (or RIFF) whose head is at `at`, up to end at
    // most.
    static Span ListData(int64_t at, const ChunkHead& head, int64_t end);
    bool ReadAt(int64_t offset, void* data, size_t length) const;
    bool ReadChunkHead(int64_t at, int64_t end, ChunkHead* head) const;
    // Calls visit(at, head, &next) for each chunk of span, in order; next is
    // where the walk goes on (after the chunk, unless visit moves it). Stops
    // at visit's first non-zero answer and answers it.
    template <typename Visit>
    int WalkChunks(Span span, Visit visit);
    // Moves *at, where a zero byte is, on to the first slot of step bytes
    // (counted from *at) that holds another byte, or to end. 0 or an
    // AviFileError code.
    int SkipZeros(int64_t* at, int64_t end, int64_t step);
    int ReadHeaderList(Span hdrl, AviStreams* streams);
    int ReadStreamList(Span strl, int stream, AviStreams* streams);
    // Calls take(entry) for each entry of idx1; stops at take's first
    // non-zero answer, kStopEntries for a stop without error.
    template <typename Take>
    int ForEachIndexEntry(Span idx1, Take take);
    // Uses idx1 when it points at its chunks (*used); *listedEnd is where
    // the last of the chunks it lists ends.
    int ReadIndex(Span idx1, Span movi, bool* used, int64_t* listedEnd);
    int WalkMovieList(Span movi);
    int ReadExtensions(int64_t from);
    bool ChunkIsAt(int64_t pos, const AviIndexEntry& entry) const;
    // The list a chunk id belongs to, or null.
    ChunkList* ListOf(uint32_t id);
    bool Add(ChunkList* list, int64_t pos, uint32_t length, uint32_t flags);

    int m_fd = -1;
    int64_t m_fileSize = 0;
    int m_videoStream = -1;
    int m_audioTracks = 0;
    int m_audioStream[kAviMaxAudioTracks] = {};
    bool m_toldTrackLimit = false;
    ChunkList m_video;
    ChunkList m_audio[kAviMaxAudioTracks];
    int64_t m_maxFrame = 0;
    long m_videoPos = 0;
    int64_t m_audioPos[kAviMaxAudioTracks] = {};
    std::unique_ptr<uint8_t[]> m_scan;  // for SkipZeros, made when first needed
};
