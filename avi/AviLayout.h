// The parts of an AVI file that the writer and the reader share: chunk ids,
// the stream header, the bitmap and wave formats, and the idx1 entry. Every
// number is little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"

constexpr uint32_t AviFourcc(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t kAviRiff = AviFourcc("RIFF");
constexpr uint32_t kAviAvi = AviFourcc("AVI ");
constexpr uint32_t kAviAvix = AviFourcc("AVIX");  // OpenDML: a further RIFF of movie data
constexpr uint32_t kAviList = AviFourcc("LIST");
constexpr uint32_t kAviHdrl = AviFourcc("hdrl");
constexpr uint32_t kAviAvih = AviFourcc("avih");
constexpr uint32_t kAviStrl = AviFourcc("strl");
constexpr uint32_t kAviStrh = AviFourcc("strh");
constexpr uint32_t kAviStrf = AviFourcc("strf");
constexpr uint32_t kAviVids = AviFourcc("vids");
constexpr uint32_t kAviAuds = AviFourcc("auds");
constexpr uint32_t kAviInfo = AviFourcc("INFO");
constexpr uint32_t kAviIsft = AviFourcc("ISFT");
constexpr uint32_t kAviJunk = AviFourcc("JUNK");
constexpr uint32_t kAviMovi = AviFourcc("movi");
constexpr uint32_t kAviIdx1 = AviFourcc("idx1");

constexpr int kAviChunkHeaderBytes = 8;  // id, length
constexpr int kAviStreamHeaderBytes = 56;
constexpr int kAviBitmapInfoBytes = 40;
constexpr int kAviWaveFormatBytes = 16;
constexpr int kAviIndexEntryBytes = 16;
constexpr uint32_t kAviKeyFrame = 0x10;  // index entry flag
constexpr int kAviMaxAudioTracks = 8;

// Said on the standard error stream when a file would have more tracks.
inline void AviPrintTrackLimit()
{
    std::fprintf(stderr, "error - only %d audio tracks supported\n", kAviMaxAudioTracks);
}

// The chunk id of stream `stream` (0-99): two digits, then "db" for video
// frames or "wb" for audio. Audio track n (0-7) is stream n + 1.
inline uint32_t AviStreamChunkId(unsigned stream, const char (&kind)[3])
{
    const uint8_t text[4] = {static_cast<uint8_t>('0' + stream / 10 % 10), static_cast<uint8_t>('0' + stream % 10),
                             static_cast<uint8_t>(kind[0]), static_cast<uint8_t>(kind[1])};
    return GetLe32(text);
}

// "strh": the fields this library writes or reads; the rest are 0, and the
// quality is -1 (default).
struct AviStreamHeader {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t length = 0;
    uint32_t sampleSize = 0;

    void Put(uint8_t* p) const
    {
        std::memset(p, 0, kAviStreamHeaderBytes);
        PutLe32(p + 0, type);
        PutLe32(p + 4, handler);
        PutLe32(p + 20, scale);
        PutLe32(p + 24, rate);
        PutLe32(p + 32, length);
        PutLe32(p + 40, 0xFFFFFFFF);  // quality
        PutLe32(p + 44, sampleSize);
    }
    static AviStreamHeader Get(const uint8_t* p)
    {
        AviStreamHeader h;
        h.type = GetLe32(p + 0);
        h.handler = GetLe32(p + 4);
        h.scale = GetLe32(p + 20);
        h.rate = GetLe32(p + 24);
        h.length = GetLe32(p + 32);
        h.sampleSize = GetLe32(p + 44);
        return h;
    }
};

// "strf" of a video stream: the bitmap header. A positive height means rows
// stored bottom-up.
struct AviBitmapInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;

    void Put(uint8_t* p) const
    {
        std::memset(p, 0, kAviBitmapInfoBytes);
        PutLe32(p + 0, kAviBitmapInfoBytes);
        PutLe32(p + 4, static_cast<uint32_t>(width));
        PutLe32(p + 8, static_cast<uint32_t>(height));
        PutLe16(p + 12, 1);  // planes
        PutLe16(p + 14, bitCount);
        PutLe32(p + 16, compression);
        PutLe32(p + 20, sizeImage);
    }
    static AviBitmapInfo Get(const uint8_t* p)
    {
        AviBitmapInfo b;
        b.width = static_cast<int32_t>(GetLe32(p + 4));
        b.height = static_cast<int32_t>(GetLe32(p + 8));
        b.bitCount = GetLe16(p + 14);
        b.compression = GetLe32(p + 16);
        b.sizeImage = GetLe32(p + 20);
        return b;
    }
};

// "strf" of an audio stream: the wave format without its extension size.
struct AviWaveFormat {
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;      // samples per second
    uint32_t byteRate = 0;  // bytes per second
    uint16_t blockAlign = 0;
    uint16_t bits = 0;

    void Put(uint8_t* p) const
    {
        PutLe16(p + 0, format);
        PutLe16(p + 2, channels);
        PutLe32(p + 4, rate);
        PutLe32(p + 8, byteRate);
        PutLe16(p + 12, blockAlign);
        PutLe16(p + 14, bits);
    }
    static AviWaveFormat Get(const uint8_t* p)
    {
        AviWaveFormat w;
        w.format = GetLe16(p + 0);
        w.channels = GetLe16(p + 2);
        w.rate = GetLe32(p + 4);
        w.byteRate = GetLe32(p + 8);
        w.blockAlign = GetLe16(p + 12);
        w.bits = GetLe16(p + 14);
        return w;
    }
};

// One idx1 entry: chunk id, flags, offset of the chunk header, chunk length.
struct AviIndexEntry {
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    void Put(uint8_t* p) const
    {
        PutLe32(p + 0, id);
        PutLe32(p + 4, flags);
        PutLe32(p + 8, offset);
        PutLe32(p + 12, length);
    }
    static AviIndexEntry Get(const uint8_t* p)
    {
        return {GetLe32(p + 0), GetLe32(p + 4), GetLe32(p + 8), GetLe32(p + 12)};
    }
};

// The streams of a file, as the writer was told them or the reader found
// them.
struct AviStreams {
    int width = 0;
    int height = 0;  // rows, whatever their order
    bool topDown = false;  // rows stored top row first (a negative height in the file)
    double fps = 0.0;
    uint32_t compressor = 0;
    int audioTracks = 0;
    AviWaveFormat audio[kAviMaxAudioTracks];
    int64_t audioBytes[kAviMaxAudioTracks] = {};
};
