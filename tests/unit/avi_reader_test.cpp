// The AVI reader: files of the writer come back byte for byte (indexed,
// unfinished, without their index or with part of it), files of ffmpeg as
// ffmpeg demuxes them, files built here by hand, sound or broken, as their
// layout says, and long runs of zeros without a read per chunk head.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AviFile.h"
#include "AviProbe.h"
#include "TempWorkDir.h"

using nbxtest::ReadFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is i * 13 + seed, wrapped to 8 bits: seed 1 gives 1, 14, 27, 40 and so on. Different
// seeds give different contents of the same length, so a frame or audio piece read from the wrong
// place fails the comparison.
Bytes Pattern(size_t length, uint8_t seed)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) {
        b[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return b;
}

// Copies the characters without a terminator, so a four-character id gives exactly four bytes.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void Append(Bytes* to, const Bytes& b)
{
    to->insert(to->end(), b.begin(), b.end());
}

// Little-endian, as RIFF stores its numbers: 0x12345678 becomes 78 56 34 12.
Bytes Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes Le16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// A chunk: id, length, data and a pad byte for an odd length.
Bytes Chunk(const std::string& id, const Bytes& data)
{
    Bytes b = Text(id);
    Append(&b, Le32(static_cast<uint32_t>(data.size())));
    Append(&b, data);
    // The pad byte is not counted in the length field: Chunk("00dc", "xyz") takes 8 + 3 + 1 = 12
    // bytes but its length says 3.
    if (data.size() % 2 != 0) {
        b.push_back(0);
    }
    return b;
}

// A chunk whose length field says `length`, whatever follows.
Bytes ChunkHeader(const std::string& id, uint32_t length)
{
    // Only the eight head bytes come back, so a test can claim a length far past what it appends,
    // or past the file's end.
    Bytes b = Text(id);
    Append(&b, Le32(length));
    return b;
}

Bytes List(const std::string& type, const std::vector<Bytes>& children)
{
    // The list's length field covers its type and its children: List("movi", {the "abcdef" chunk,
    // the "xyz" chunk}) has 4 + 14 + 12 = 30 data bytes and takes 38 bytes in all.
    Bytes data = Text(type);
    for (const Bytes& c : children) {
        Append(&data, c);
    }
    return Chunk("LIST", data);
}

Bytes Riff(const std::vector<Bytes>& children, const std::string& form = "AVI ")
{
    // The RIFF head is 12 bytes (id, length, form), so the first child starts at offset 12. The
    // form is given only for the "AVIX" and "WAVE" files.
    Bytes data = Text(form);
    for (const Bytes& c : children) {
        Append(&data, c);
    }
    return Chunk("RIFF", data);
}

// A stream header of 56 bytes: type, handler, flags, priority and language,
// initial frames, scale, rate, then zeros.
Bytes Strh(const std::string& type, uint32_t scale, uint32_t rate)
{
    Bytes b = Text(type);
    // Zero-fills offsets 4 to 19 (handler, flags, priority and language, initial frames), so scale
    // lands at 20 and rate at 24. Strh("vids", 1, 5) reads back as 5 / 1 = 5.0 frames a second,
    // and the chunk is 8 + 56 = 64 bytes.
    b.resize(20, 0);
    Append(&b, Le32(scale));
    Append(&b, Le32(rate));
    b.resize(56, 0);
    return Chunk("strh", b);
}

// A bitmap header of 40 bytes.
Bytes Bitmap(int32_t width, int32_t height, const std::string& compression)
{
    // Header size 40, width, height, planes 1, 24 bits a pixel, then the compression id at offset
    // 16; the rest stays zero. A negative height is stored in two's complement, so -3 becomes FD
    // FF FF FF. The chunk is 48 bytes.
    Bytes b = Le32(40);
    Append(&b, Le32(static_cast<uint32_t>(width)));
    Append(&b, Le32(static_cast<uint32_t>(height)));
    Append(&b, Le16(1));
    Append(&b, Le16(24));
    Append(&b, Text(compression));
    b.resize(40, 0);
    return Chunk("strf", b);
}

// A wave format of 16 bytes: PCM.
Bytes Wave(uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Block align is channels times bytes per sample, and the byte rate is rate times block:
    // Wave(1, 8000, 8) gives a block of 1 and 8000 bytes a second. The leading 1 is the PCM format
    // tag, and the chunk is 8 + 16 = 24 bytes.
    const uint16_t block = static_cast<uint16_t>(channels * (bits / 8));
    Bytes b = Le16(1);
    Append(&b, Le16(channels));
    Append(&b, Le32(rate));
    Append(&b, Le32(rate * block));
    Append(&b, Le16(block));
    Append(&b, Le16(bits));
    return Chunk("strf", b);
}

Bytes VideoStream()
{
    // 2 by 1 pixels, compressor "XVID", 5 frames a second: the values every hand-made case checks.
    // The list is 12 + 64 + 48 = 124 bytes.
    return List("strl", {Strh("vids", 1, 5), Bitmap(2, 1, "XVID")});
}

Bytes AudioStream()
{
    // Mono, 8-bit, 8000 Hz; the list is 12 + 64 + 24 = 100 bytes.
    return List("strl", {Strh("auds", 1, 8000), Wave(1, 8000, 8)});
}

Bytes HeaderList(const std::vector<Bytes>& streams)
{
    // The avih chunk is all zeros, so the width, height and rate the tests expect come only from
    // the stream lists. Streams are numbered by their order here, and that number is the two
    // digits their chunk ids must carry.
    std::vector<Bytes> children = {Chunk("avih", Bytes(56, 0))};
    children.insert(children.end(), streams.begin(), streams.end());
    return List("hdrl", children);
}

// One idx1 entry of 16 bytes. A flags value of 0x10 reads back as a key frame and 0 as a non-key
// frame. The cases count offsets either from the movie list's type or from the file's start.
struct Entry {
    const char* id;
    uint32_t flags;
    uint32_t offset;
    uint32_t length;
};

Bytes Index(const std::vector<Entry>& entries)
{
    Bytes data;
    for (const Entry& e : entries) {
        Append(&data, Text(e.id));
        Append(&data, Le32(e.flags));
        Append(&data, Le32(e.offset));
        Append(&data, Le32(e.length));
    }
    // The chunk is 8 bytes plus 16 per entry, with the entries in the order given.
    return Chunk("idx1", data);
}

// The hand-made files' usual parts. Header list of one video stream: 12 +
// avih 64 + strl (12 + 64 + 48) = 200 bytes, so the movie list starts at
// 212, its type at 220 and its first chunk at 224: "abcdef" at 224, "xyz"
// (and its pad byte) at 238, the list's end at 250.
const Bytes kA = Text("abcdef");
const Bytes kB = Text("xyz");

Bytes Movie()
{
    // Both chunks belong to stream 00. Counted from the movie list's type at 220 they start at 4
    // and 18, the offsets the index cases use; counted from the file's start they start at 224 and
    // 238.
    return List("movi", {Chunk("00dc", kA), Chunk("00dc", kB)});
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // Binary mode, so the bytes go out unchanged. A failing ASSERT here returns only from this
    // helper, not from the calling test.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Nothing is written for an empty vector, but the file is still created empty, which the
    // "empty" case needs.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
}

// Writes parts at their offsets into a file of size bytes: what lies
// between them is a hole.
void WriteSparse(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, Bytes>>& parts)
{
    // pwrite puts each part at its own offset without seeking. The ranges between parts are never
    // written; they read back as zeros and are stored as holes where the file system supports
    // them.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (const auto& part : parts) {
        ASSERT_EQ(pwrite(fd, part.second.data(), part.second.size(), part.first),
                  static_cast<ssize_t>(part.second.size()));
    }
    // Sets the length to size even if no part reaches it. The tests' last part ends exactly there.
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(close(fd), 0);
}

// Read calls this process has made so far, as the kernel counts them; -1
// where it does not tell.
int64_t ReadCalls()
{
    // Each line of /proc/self/io is a name with a colon and a number, so reading pairs finds
    // syscr, the count of read calls. Where the file cannot be opened the loop does not run, and
    // -1 comes back.
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return -1;
}

// Everything a reader gives: frames with their key flags, and each audio
// track as one stream of bytes.
struct Contents {
    // Parallel to keys: keys[i] is the key flag read with frames[i].
    std::vector<Bytes> frames;
    std::vector<int> keys;
    std::vector<Bytes> audio;
};

Contents ReadAll(avifile_t* file)
{
    Contents c;
    const long frames = avifile_frame_count(file);
    // As large as the largest frame, so every frame fits; read_frame refuses a buffer smaller than
    // the frame.
    Bytes buffer(static_cast<size_t>(avifile_max_frame_size(file)));
    for (long i = 0; i < frames; ++i) {
        int key = -1;
        // Frames are read in order from the current video position, and each length is checked
        // against the size reported for index i, so sequential reads and the per-frame sizes must
        // agree.
        const int64_t length = avifile_read_frame(file, buffer.data(), buffer.size(), &key);
        EXPECT_EQ(length, avifile_frame_size(file, i)) << "frame " << i;
        // A negative result is an error; stopping here keeps buffer.begin() + length from being
        // built from it.
        if (length < 0) {
            break;
        }
        c.frames.emplace_back(buffer.begin(), buffer.begin() + length);
        c.keys.push_back(key);
    }
    for (int t = 0; t < avifile_audio_tracks(file); ++t) {
        // Track and position are set for each track, since audio reads go on from the current
        // track's position.
        EXPECT_EQ(avifile_set_audio_track(file, t), 0);
        EXPECT_EQ(avifile_set_audio_position(file, 0), 0);
        // Pieces of 5 bytes: reads cross chunk ends.
        Bytes track;
        uint8_t piece[5];
        int64_t n;
        // Reads until a result of 0, the end of the track; the check after the loop tells that end
        // apart from an error of -1.
        while ((n = avifile_read_audio(file, piece, sizeof(piece))) > 0) {
            track.insert(track.end(), piece, piece + n);
        }
        EXPECT_EQ(n, 0);
        // The bytes read must add up to audio_bytes for the track. The last track stays current
        // afterwards, which the first test relies on.
        EXPECT_EQ(static_cast<int64_t>(track.size()), avifile_audio_bytes(file));
        c.audio.push_back(track);
    }
    return c;
}

class AviReaderTest : public ::testing::Test {
protected:
    nbxtest::TempWorkDir dir;
};

TEST_F(AviReaderTest, WritersFilesComeBackByteForByte)
{
    avifile_t* w = avifile_create("rec.avi");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(avifile_set_video_format(w, 6, 4, 25.0, "RGB"), 0);
    // Each set_audio_format call adds a track: the stereo 16-bit 44100 Hz format becomes track 0
    // and the mono one track 1, as the reads below find.
    ASSERT_EQ(avifile_set_audio_format(w, 2, 44100, 16, 1), 0);
    ASSERT_EQ(avifile_set_audio_format(w, 1, 8000, 8, 1), 0);
    // Frames of odd and zero length, one not a key frame, one repeated.
    const std::vector<Bytes> frames = {Pattern(72, 1), Pattern(71, 2), Bytes(), Pattern(72, 3)};
    const std::vector<int> keys = {1, 0, 1, 1};
    Bytes audio0;
    Bytes audio1;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(avifile_put_video_frame(w, frames[i].data(), static_cast<long>(frames[i].size()), keys[i]), 0);
        // Pieces grow by 3 bytes and alternate tracks: lengths 8, 11, 14 and 17 for i = 0 to 3.
        // Track 0 gets 8 + 3 + 14 + 3 = 28 bytes and track 1 gets 11 + 3 + 17 + 3 = 34.
        const Bytes a = Pattern(8 + i * 3, static_cast<uint8_t>(10 + i));
        ASSERT_EQ(avifile_set_audio_track(w, static_cast<int>(i % 2)), 0);
        ASSERT_EQ(avifile_put_audio(w, a.data(), static_cast<long>(a.size())), 0);
        // The 3 appended bytes must read back right after the piece, in the same track, so the
        // expected track gets them there too.
        ASSERT_EQ(avifile_append_audio(w, a.data(), 3), 0);
        Bytes& track = i % 2 == 0 ? audio0 : audio1;
        Append(&track, a);
        track.insert(track.end(), a.begin(), a.begin() + 3);
    }
    // The repeat reads back as a fifth frame, equal to the last one and a key frame, as the
    // expected lists show.
    ASSERT_EQ(avifile_repeat_video_frame(w), 0);
    ASSERT_EQ(avifile_close(w), 0);

    avifile_t* r = avifile_open_read("rec.avi");
    ASSERT_NE(r, nullptr) << avifile_error_text();
    EXPECT_EQ(avifile_width(r), 6);
    EXPECT_EQ(avifile_height(r), 4);
    EXPECT_EQ(avifile_top_down(r), 0);
    EXPECT_EQ(avifile_frame_rate(r), 25.0);  // 25000000 / 1000000
    EXPECT_STREQ(avifile_compressor(r), "");
    EXPECT_EQ(avifile_frame_count(r), 5);
    EXPECT_EQ(avifile_max_frame_size(r), 72);
    ASSERT_EQ(avifile_audio_tracks(r), 2);
    EXPECT_EQ(avifile_audio_channels(r), 2);
    EXPECT_EQ(avifile_audio_rate(r), 44100);
    EXPECT_EQ(avifile_audio_bits(r), 16);
    EXPECT_EQ(avifile_audio_format(r), 1);
    const Contents c = ReadAll(r);
    std::vector<Bytes> expected = frames;
    // The repeated frame.
    expected.push_back(frames.back());
    EXPECT_EQ(c.frames, expected);
    EXPECT_EQ(c.keys, (std::vector<int>{1, 0, 1, 1, 1}));
    ASSERT_EQ(c.audio.size(), 2u);
    EXPECT_EQ(c.audio[0], audio0);
    EXPECT_EQ(c.audio[1], audio1);
    // Audio parameters describe the current track, and ReadAll left track 1, the mono one,
    // current.
    EXPECT_EQ(avifile_audio_channels(r), 1);  // track 1 is current now

    // Positions: a frame again, and the audio from its middle.
    ASSERT_EQ(avifile_set_video_position(r, 1), 0);
    Bytes buffer(72);
    int key = -1;
    ASSERT_EQ(avifile_read_frame(r, buffer.data(), buffer.size(), &key), 71);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 71), frames[1]);
    EXPECT_EQ(key, 0);
    // Position 12 of track 1's 34 bytes leaves 22. One read into a 34-byte buffer must return all
    // 22, across chunk ends.
    ASSERT_EQ(avifile_set_audio_position(r, 12), 0);
    Bytes rest(audio1.size());
    ASSERT_EQ(avifile_read_audio(r, rest.data(), rest.size()), static_cast<int64_t>(audio1.size() - 12));
    EXPECT_TRUE(std::equal(audio1.begin() + 12, audio1.end(), rest.begin()));
    EXPECT_EQ(avifile_close(r), 0);
}

TEST_F(AviReaderTest, WritersFilesWithoutAWholeIndexAreReadFromTheMovieList)
{
    const std::vector<Bytes> frames = {Pattern(24, 1), Pattern(23, 2), Pattern(24, 3)};
    const Bytes audio = Pattern(9, 4);
    // Writes three frames, none marked key, each followed by 9 bytes of audio. The writer comes
    // back still open, so each caller decides whether to close it.
    auto record = [&](const char* path) {
        avifile_t* w = avifile_create(path);
        EXPECT_EQ(avifile_set_video_format(w, 4, 2, 10.0, "MJPG"), 0);
        EXPECT_EQ(avifile_set_audio_format(w, 1, 8000, 8, 1), 0);
        for (const Bytes& f : frames) {
            EXPECT_EQ(avifile_put_video_frame(w, f.data(), static_cast<long>(f.size()), 0), 0);
            EXPECT_EQ(avifile_put_audio(w, audio.data(), static_cast<long>(audio.size())), 0);
        }
        return w;
    };
    // Never closed: provisional lengths, no index.
    avifile_t* unfinished = record("unfinished.avi");
    // Closed, then cut before its index: 3 x (00db, 01wb) chunks.
    ASSERT_EQ(avifile_close(record("cut.avi")), 0);
    // The sum puts the first movie chunk at 2048. Each frame chunk is 32 bytes (24 bytes, or 23
    // and a pad byte) and each audio chunk 8 + 9 + 1 = 18. The idx1 check confirms the sum before
    // the cut.
    const size_t moviEnd = 2048 + 32 + 18 + 32 + 18 + 32 + 18;
    ASSERT_EQ(nbxtest::FourccAt(ReadFileBytes("cut.avi"), moviEnd), "idx1");
    ASSERT_EQ(truncate("cut.avi", static_cast<off_t>(moviEnd)), 0);
    // Cut inside the index, in its third entry: it lists the first frame
    // (not a key frame) and the first audio chunk.
    ASSERT_EQ(avifile_close(record("cut-index.avi")), 0);
    // moviEnd + 8 skips the idx1 head, 16 * 2 keeps two whole entries, and 5 more bytes end inside
    // the third.
    ASSERT_EQ(truncate("cut-index.avi", static_cast<off_t>(moviEnd + 8 + 16 * 2 + 5)), 0);

    struct Case {
        const char* path;
        std::vector<int> keys;
    };
    // In cut-index.avi, frame 0 takes flags 0 from its surviving entry. The frames after the last
    // whole entry read as key frames, as with no index.
    const Case cases[] = {
        // No index: all key frames.
        {"unfinished.avi", {1, 1, 1}},
        {"cut.avi", {1, 1, 1}},
        {"cut-index.avi", {0, 1, 1}},
    };
    for (const Case& k : cases) {
        const char* path = k.path;
        SCOPED_TRACE(path);
        avifile_t* r = avifile_open_read(path);
        ASSERT_NE(r, nullptr) << avifile_error_text();
        EXPECT_EQ(avifile_width(r), 4);
        EXPECT_EQ(avifile_frame_rate(r), 10.0);
        EXPECT_STREQ(avifile_compressor(r), "MJPG");
        const Contents c = ReadAll(r);
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(c.keys, k.keys);
        ASSERT_EQ(c.audio.size(), 1u);
        Bytes all;
        for (int i = 0; i < 3; ++i) {
            Append(&all, audio);
        }
        EXPECT_EQ(c.audio[0], all);
        EXPECT_EQ(avifile_close(r), 0);
    }
    // Closed only after the reads, so the file was read while still unfinished.
    EXPECT_EQ(avifile_close(unfinished), 0);
}

TEST_F(AviReaderTest, FfmpegsFilesAsFfmpegDemuxesThem)
{
    // Without ffprobe the test fails rather than skips.
    ASSERT_TRUE(nbxtest::HaveFfprobe()) << "ffmpeg (Debian's) is installed by tools/setup.sh";
    // Frames as "00dc" chunks, an index relative to the movie list, stream
    // lists with JUNK and vprp chunks.
    ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i testsrc=size=8x4:rate=5:duration=1 -f lavfi -i "
                          "sine=frequency=440:sample_rate=4000:duration=1 -c:v rawvideo -pix_fmt gray "
                          "-c:a pcm_s16le -f avi ff.avi"),
              0);
    // Packet sizes and data as ffmpeg demuxes the file. The reader's frames must match them in
    // number, in each size and, joined, in their bytes, which checks both frame boundaries and
    // content.
    const std::vector<size_t> sizes = nbxtest::FfprobePacketSizes("ff.avi", "v:0");
    const Bytes videoData = nbxtest::FfmpegPacketData("ff.avi", "v:0");
    const Bytes audioData = nbxtest::FfmpegPacketData("ff.avi", "a:0");
    // One second at 5 frames a second gives 5 frames.
    ASSERT_EQ(sizes.size(), 5u);
    ASSERT_EQ(audioData.size(), 8000u);  // 4000 samples of 2 bytes

    avifile_t* r = avifile_open_read("ff.avi");
    ASSERT_NE(r, nullptr) << avifile_error_text();
    EXPECT_EQ(avifile_width(r), 8);
    EXPECT_EQ(avifile_height(r), 4);
    EXPECT_EQ(avifile_frame_rate(r), 5.0);
    ASSERT_EQ(avifile_audio_tracks(r), 1);
    EXPECT_EQ(avifile_audio_rate(r), 4000);
    EXPECT_EQ(avifile_audio_bits(r), 16);
    const Contents c = ReadAll(r);
    ASSERT_EQ(c.frames.size(), sizes.size());
    Bytes frames;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(c.frames[i].size(), sizes[i]);
        Append(&frames, c.frames[i]);
    }
    EXPECT_EQ(frames, videoData);
    EXPECT_EQ(c.audio[0], audioData);
    EXPECT_EQ(avifile_close(r), 0);
}

TEST_F(AviReaderTest, HandMadeFilesAsTheirLayoutSays)
{
    const Bytes hdrl = HeaderList({VideoStream()});
    // The second chunk claims 100 bytes but only 10 follow. Wrapped below in a LIST whose length
    // covers just these bytes, the chunk reaches past its list and the file, so only "abcdef" is
    // read.
    const Bytes cutShort = [] {
        Bytes movi = Text("movi");
        Append(&movi, Chunk("00dc", kA));
        Append(&movi, ChunkHeader("00dc", 100));
        Append(&movi, Text("only these"));
        return movi;
    }();
    const Bytes provisional = [&] {
        Bytes b = Riff({hdrl, Movie()});
        // 0xFEFFF003 overwrites the RIFF length at 4 and the movie list's length at 216 (212 + 4),
        // each far beyond the file's 250 bytes; both frames must still be found.
        const Bytes big = Le32(0xFEFFF003);
        std::copy(big.begin(), big.end(), b.begin() + 4);
        std::copy(big.begin(), big.end(), b.begin() + 216);
        return b;
    }();
    Bytes hugeAfterMovie = Riff({hdrl, Movie()});
    // A JUNK chunk claiming 0xFFFFFFFF bytes sits between the movie list and an index, and opening
    // must still give both frames.
    Append(&hugeAfterMovie, ChunkHeader("JUNK", 0xFFFFFFFF));
    Append(&hugeAfterMovie, Index({{"00dc", 0x10, 4, 6}}));
    Bytes nineTracks;
    {
        std::vector<Bytes> streams = {VideoStream()};
        std::vector<Bytes> chunks = {Chunk("00dc", kA)};
        // Tracks 1 to 9, with chunks "01wb" to "09wb". That is one more than the reader takes, so
        // the ninth is dropped with the message checked below.
        for (int t = 1; t <= 9; ++t) {
            streams.push_back(AudioStream());
            chunks.push_back(Chunk("0" + std::to_string(t) + "wb", Text("track" + std::to_string(t))));
        }
        nineTracks = Riff({HeaderList(streams), List("movi", chunks)});
    }
    // Four chunks at 4, 18, 30 and 44 from the movie list's type; the file
    // ends in the index's third entry.
    Bytes indexCut =
        Riff({hdrl, List("movi", {Chunk("00dc", kA), Chunk("00dc", kB), Chunk("00dc", kA), Chunk("00dc", kB)}),
              Index({{"00dc", 0, 4, 6}, {"00dc", 0x10, 18, 3}, {"00dc", 0, 30, 6}, {"00dc", 0, 44, 3}})});
    // Drops the last entry (16 bytes) and 8 bytes of the third. The two whole entries, at 4 with
    // flags 0 and at 18 with 0x10, give keys 0 and 1; the later two chunks are walked and read as
    // key frames.
    indexCut.resize(indexCut.size() - 16 - 8);
    // OpenDML: the data past the first RIFF goes on in "AVIX" RIFFs, with
    // standard-index chunks of their own; idx1 covers the first RIFF only.
    Bytes openDml = Riff({HeaderList({VideoStream(), AudioStream()}),
                          List("movi", {Chunk("00dc", kA), Chunk("01wb", Text("pcm"))}),
                          Index({{"00dc", 0, 4, 6}, {"01wb", 0x10, 18, 3}})});
    // The second RIFF's movie list holds "xyz", 4 more audio bytes and an ix00 chunk of zeros,
    // which is not read as data. Frame 0 takes flags 0 from idx1, and the frames in the AVIX RIFFs
    // read as key frames.
    Append(&openDml, Riff({List("movi", {Chunk("00dc", kB), Chunk("01wb", Text("more")), Chunk("ix00", Bytes(32, 0))})},
                          "AVIX"));
    // A third RIFF, with a JUNK chunk before its movie list, adds a last "abcdef" frame.
    Append(&openDml, Riff({Chunk("JUNK", Bytes(4, 0)), List("movi", {Chunk("00dc", kA)})}, "AVIX"));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Bytes> frames;
        std::vector<int> keys;
        std::vector<Bytes> audio;
    };
    // The first two cases take the same flags from offsets counted two ways. A whole index lists
    // all that is read: in "entries of unknown streams" neither 07dc nor ix00 gives a frame, and
    // "xyz", not listed, is left out.
    const std::vector<Case> cases = {
        {"index from the movie list",
         Riff({hdrl, Movie(), Index({{"00dc", 0x10, 4, 6}, {"00dc", 0, 18, 3}})}),
         {kA, kB},
         {1, 0},
         {}},
        {"index from the file start",
         Riff({hdrl, Movie(), Index({{"00dc", 0, 224, 6}, {"00dc", 0x10, 238, 3}})}),
         {kA, kB},
         {0, 1},
         {}},
        // Entries that agree with neither: the movie list is walked.
        {"index pointing elsewhere",
         Riff({hdrl, Movie(), Index({{"00dc", 0, 100, 6}, {"00dc", 0, 300, 3}})}),
         {kA, kB},
         {1, 1},
         {}},
        // A chunk that would reach past the file, or start there, is left out.
        {"entries outside the file",
         Riff({hdrl, Movie(), Index({{"00dc", 0x10, 4, 6}, {"00dc", 0x10, 18, 0xFFFFFF00u},
                                     {"00dc", 0x10, 0xFFFFFFF0u, 3}, {"00dc", 0x10, 18, 3}})}),
         {kA, kB},
         {1, 1},
         {}},
        {"entries of unknown streams",
         Riff({hdrl, Movie(), Index({{"07dc", 0x10, 0, 0}, {"00dc", 0x10, 4, 6}, {"ix00", 0, 4, 6}})}),
         {kA},
         {1},
         {}},
        {"no index", Riff({hdrl, Movie()}), {kA, kB}, {1, 1}, {}},
        {"rec lists in the movie list",
         Riff({HeaderList({VideoStream(), AudioStream()}),
               List("movi", {List("rec ", {Chunk("00dc", kA), Chunk("01wb", Text("pcm"))}), Chunk("00dc", kB)})}),
         {kA, kB},
         {1, 1},
         {Text("pcm")}},
        {"last chunk cut short", Riff({hdrl, Chunk("LIST", cutShort)}), {kA}, {1}, {}},
        {"provisional lengths", provisional, {kA, kB}, {1, 1}, {}},
        {"huge chunk after the movie list", hugeAfterMovie, {kA, kB}, {1, 1}, {}},
        // Streams count from 0 in the order of their lists: the video is 01.
        {"video as the second stream",
         Riff({HeaderList({List("strl", {Strh("txts", 1, 1)}), VideoStream(), VideoStream()}),
               List("movi", {Chunk("00dc", kA), Chunk("01db", kB), Chunk("02dc", kA)})}),
         {kB},
         {1},
         {}},
        // The chunks after the last one the index still lists, as without one.
        {"index cut short", indexCut, {kA, kB, kA, kB}, {0, 1, 1, 1}, {}},
        {"OpenDML RIFFs after the first", openDml, {kA, kB, kA}, {0, 1, 1}, {Text("pcmmore")}},
        {"nine audio tracks", nineTracks, {kA}, {1},
         {Text("track1"), Text("track2"), Text("track3"), Text("track4"), Text("track5"), Text("track6"),
          Text("track7"), Text("track8")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes("case.avi", c.file);
        // Only the open is captured: the nine-track case must print its one line there, and every
        // other case nothing.
        testing::internal::CaptureStderr();
        avifile_t* r = avifile_open_read("case.avi");
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(r, nullptr) << avifile_error_text();
        // Eight expected audio tracks marks the nine-track case.
        EXPECT_EQ(said, c.audio.size() == 8 ? "error - only 8 audio tracks supported\n" : "");
        // Every case's first video stream is VideoStream(), so the same 2 by 1 "XVID" at 5.0
        // frames a second holds for all of them.
        EXPECT_EQ(avifile_width(r), 2);
        EXPECT_EQ(avifile_height(r), 1);
        EXPECT_STREQ(avifile_compressor(r), "XVID");
        EXPECT_EQ(avifile_frame_rate(r), 5.0);
        const Contents got = ReadAll(r);
        EXPECT_EQ(got.frames, c.frames);
        EXPECT_EQ(got.keys, c.keys);
        EXPECT_EQ(got.audio, c.audio);
        EXPECT_EQ(avifile_close(r), 0);
    }
}

TEST_F(AviReaderTest, HeightIsPositiveAndTheRowOrderToldApart)
{
    ASSERT_TRUE(nbxtest::HaveFfprobe()) << "ffmpeg (Debian's) is installed by tools/setup.sh";
    // ffmpeg stores raw RGB top row first: a negative height.
    ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i testsrc=size=8x6:rate=5:duration=0.4 -c:v rawvideo "
                          "-pix_fmt bgr24 -f avi bgr.avi"),
              0);
    // The same layout with heights 3 and -3: the height reads back as 3 both times, and top_down
    // is set only for -3.
    WriteBytes("up.avi", Riff({HeaderList({List("strl", {Strh("vids", 1, 5), Bitmap(2, 3, "XVID")})}), Movie()}));
    WriteBytes("down.avi", Riff({HeaderList({List("strl", {Strh("vids", 1, 5), Bitmap(2, -3, "XVID")})}), Movie()}));
    struct Case {
        const char* path;
        int width;
        int height;
        int topDown;
        long frames;
    };
    const Case cases[] = {
        {"bgr.avi", 8, 6, 1, 2},
        {"up.avi", 2, 3, 0, 2},
        {"down.avi", 2, 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        avifile_t* r = avifile_open_read(c.path);
        ASSERT_NE(r, nullptr) << avifile_error_text();
        EXPECT_EQ(avifile_width(r), c.width);
        EXPECT_EQ(avifile_height(r), c.height);
        EXPECT_EQ(avifile_top_down(r), c.topDown);
        EXPECT_EQ(avifile_frame_count(r), c.frames);
        EXPECT_EQ(avifile_close(r), 0);
    }
}

TEST_F(AviReaderTest, RunsOfZerosAreNotReadAChunkHeadAtATime)
{
    // A run of zeros reads as empty chunks of no stream, 8 bytes each: 64
    // MiB of them were 8 million reads. Held to a few dozen reads for the
    // chunks and at most one per 64 KiB of zeros; the holes of a sparse
    // file are not read at all.
    constexpr int64_t kHole = int64_t{64} << 20;
    // Written zeros take real blocks, so that run is 8 MiB rather than 64.
    constexpr int64_t kWritten = int64_t{8} << 20;
    const Bytes hdrl = HeaderList({VideoStream()});  // 200 bytes
    // An unfinished recording: provisional lengths, "abcdef" at 224.
    Bytes unfinished = Riff({hdrl, List("movi", {Chunk("00dc", kA)})});
    // 4 is the RIFF length and 216 the movie list's (212 + 4). With both provisional, the run and
    // the chunk after it count as part of the movie list, which is walked across the zeros to
    // reach "xyz".
    for (size_t at : {size_t{4}, size_t{216}}) {
        const Bytes provisional = Le32(0xFEFFF003);
        std::copy(provisional.begin(), provisional.end(), unfinished.begin() + static_cast<long>(at));
    }
    const Bytes finished = Riff({hdrl, Movie()});  // 250 bytes
    // Offsets 4 and 18 from the movie list's type, both with flags 0. Keys read back as 0 only if
    // this index is found, which the "after the movie list" and "index" cases check.
    const Bytes index = Index({{"00dc", 0, 4, 6}, {"00dc", 0, 18, 3}});
    // A header list of 200 bytes and the run, then the movie list.
    Bytes longHeader = Text("RIFF");
    // The RIFF length covers the form, the header list together with the run, and the movie list
    // placed at the file's end.
    Append(&longHeader, Le32(static_cast<uint32_t>(4 + hdrl.size() + kHole + Movie().size())));
    Append(&longHeader, Text("AVI "));
    Append(&longHeader, hdrl);
    // 192 is the header list's own data length (200 minus its 8-byte head), and offset 16 (12 + 4)
    // is its length field. The run therefore lies inside the header list, and the movie list comes
    // after it.
    const Bytes headerLength = Le32(static_cast<uint32_t>(hdrl.size() - 8 + kHole));
    std::copy(headerLength.begin(), headerLength.end(), longHeader.begin() + 16);
    // An index of two entries around the run.
    Bytes longIndex = finished;
    // The idx1 length covers 16 bytes for the first entry, the run, and 16 for the last: 32 +
    // kHole. Bytes 8 to 24 of index are its first entry.
    Append(&longIndex, ChunkHeader("idx1", static_cast<uint32_t>(32 + kHole)));
    Append(&longIndex, Bytes(index.begin() + 8, index.begin() + 24));
    const Bytes lastEntry(index.begin() + 24, index.end());
    const Bytes chunkB = Chunk("00dc", kB);
    struct Case {
        const char* name;
        Bytes before;
        int64_t run;
        bool written;  // else a hole
        Bytes after;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"movie list", unfinished, kHole, false, chunkB, {1, 1}},
        {"movie list, zeros written", unfinished, kWritten, true, chunkB, {1, 1}},
        {"after the movie list", finished, kHole, false, index, {0, 0}},
        {"header list", longHeader, kHole, false, Movie(), {1, 1}},
        {"index", longIndex, kHole, false, lastEntry, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is before, the run, then after. For "movie list" that is 238 bytes, 64 MiB and
        // the 12-byte "xyz" chunk.
        const int64_t size = static_cast<int64_t>(c.before.size()) + c.run + static_cast<int64_t>(c.after.size());
        std::vector<std::pair<int64_t, Bytes>> parts = {{0, c.before}, {size - c.after.size(), c.after}};
        if (c.written) {
            // Only the written case fills the run; the others leave it a hole.
            parts.emplace_back(c.before.size(), Bytes(static_cast<size_t>(c.run), 0));
        }
        WriteSparse("zeros.avi", size, parts);
        // Counted around the open and all reads, so the limit covers the walk through the run as
        // well as the frame reads.
        const int64_t readsBefore = ReadCalls();
        avifile_t* r = avifile_open_read("zeros.avi");
        ASSERT_NE(r, nullptr) << avifile_error_text();
        const Contents got = ReadAll(r);
        const int64_t reads = ReadCalls() - readsBefore;
        EXPECT_EQ(got.frames, (std::vector<Bytes>{kA, kB}));
        EXPECT_EQ(got.keys, c.keys);
        EXPECT_EQ(avifile_close(r), 0);
        // Skipped where /proc/self/io gives no count. A 64 MiB run allows 100 + 1024 reads,
        // against 8 Mi chunk heads of 8 bytes.
        if (readsBefore >= 0) {
            EXPECT_LE(reads, 100 + c.run / 65536);
        }
    }
}

TEST_F(AviReaderTest, ShortStreamHeadersReadAsZeros)
{
    // strh of 4 bytes (the type only), strf of 8 (size, width).
    Bytes strf = Le32(40);
    Append(&strf, Le32(16));
    // strh holds the type only and strf the size and width. Fields past their ends read as zero,
    // so the height is 0 and the scale 0.
    const Bytes strl = List("strl", {Chunk("strh", Text("vids")), Chunk("strf", strf)});
    WriteBytes("short.avi", Riff({HeaderList({strl}), Movie()}));
    avifile_t* r = avifile_open_read("short.avi");
    ASSERT_NE(r, nullptr) << avifile_error_text();
    EXPECT_EQ(avifile_width(r), 16);
    EXPECT_EQ(avifile_height(r), 0);
    EXPECT_EQ(avifile_frame_rate(r), 0.0);  // scale 0
    EXPECT_EQ(ReadAll(r).frames, (std::vector<Bytes>{kA, kB}));
    EXPECT_EQ(avifile_close(r), 0);
}

TEST_F(AviReaderTest, FilesThatAreNotReadableAvi)
{
    const Bytes hdrl = HeaderList({VideoStream()});
    Bytes hdrlPastTheEnd = Riff({hdrl, Movie()});
    const Bytes big = Le32(0x7FFFFFF0);
    // Offset 16 is the header list's length. 0x7FFFFFF0 runs it past the file's end, over the
    // movie list.
    std::copy(big.begin(), big.end(), hdrlPastTheEnd.begin() + 16);
    struct Case {
        const char* name;
        Bytes file;
        int code;
    };
    const std::vector<Case> cases = {
        {"empty", {}, AVI_ERR_NO_AVI},
        {"shorter than a RIFF header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V'}, AVI_ERR_NO_AVI},
        {"another RIFF form", Riff({hdrl, Movie()}, "WAVE"), AVI_ERR_NO_AVI},
        {"no header list", Riff({Movie()}), AVI_ERR_NO_HDRL},
        {"no movie list", Riff({hdrl}), AVI_ERR_NO_MOVI},
        {"no video stream", Riff({HeaderList({AudioStream()}), Movie()}), AVI_ERR_NO_VIDS},
        // The header list takes the rest of the file, the movie list with it.
        {"header list past the end", hdrlPastTheEnd, AVI_ERR_NO_MOVI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes("bad.avi", c.file);
        EXPECT_EQ(avifile_open_read("bad.avi"), nullptr);
        EXPECT_EQ(avifile_last_error(), c.code);
    }

    // The message ends with the system's description of why the open failed.
    EXPECT_EQ(avifile_open_read("missing.avi"), nullptr);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_OPEN);
    EXPECT_STREQ(avifile_error_text(), "avilib - Error opening AVI file - No such file or directory");
    ASSERT_EQ(mkdir("dir.avi", 0700), 0);
    EXPECT_EQ(avifile_open_read("dir.avi"), nullptr);
    EXPECT_STREQ(avifile_error_text(), "avilib - Error opening AVI file - Is a directory");
    // Not waited on for a writer: refused at once.
    ASSERT_EQ(mkfifo("fifo.avi", 0600), 0);
    EXPECT_EQ(avifile_open_read("fifo.avi"), nullptr);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_OPEN);
}

TEST_F(AviReaderTest, DescriptorIsOwnedOnlyOnceOpened)
{
    WriteBytes("bad.avi", Riff({Movie()}));
    int fd = open("bad.avi", O_RDONLY);
    ASSERT_GE(fd, 0);
    // On a failed open the descriptor stays with the caller; F_GETFD succeeds only on an open
    // descriptor.
    EXPECT_EQ(avifile_open_read_fd(fd), nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "left open for the caller";
    close(fd);

    WriteBytes("good.avi", Riff({HeaderList({VideoStream()}), Movie()}));
    fd = open("good.avi", O_RDONLY);
    ASSERT_GE(fd, 0);
    avifile_t* r = avifile_open_read_fd(fd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(avifile_frame_count(r), 2);
    EXPECT_EQ(avifile_close(r), 0);
    // F_GETFD fails now, so once opened, the file owned fd and closed it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed with the file";
}

TEST_F(AviReaderTest, ReadsOutOfRangeAndAFileThatShrank)
{
    WriteBytes("f.avi", Riff({HeaderList({VideoStream(), AudioStream()}),
                              List("movi", {Chunk("00dc", kA), Chunk("01wb", Text("pcm")), Chunk("00dc", kB)})}));
    avifile_t* r = avifile_open_read("f.avi");
    ASSERT_NE(r, nullptr);
    Bytes buffer(6);
    // Too small a buffer: nothing read, the frame stays next.
    EXPECT_EQ(avifile_read_frame(r, buffer.data(), 5, nullptr), -1);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
    EXPECT_EQ(avifile_read_frame(r, buffer.data(), 6, nullptr), 6);
    EXPECT_EQ(avifile_read_frame(r, buffer.data(), 6, nullptr), 3);
    // After the two frames the position is at the end, so a third read fails with NO_VIDS.
    EXPECT_EQ(avifile_read_frame(r, buffer.data(), 6, nullptr), -1);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_NO_VIDS);
    EXPECT_STREQ(avifile_error_text(), "avilib - AVI file has no video data");
    struct Call {
        const char* name;
        int64_t result;
    };
    // The valid ranges are frame indices 0 to 1, video positions 0 to 2 (2 being the end), one
    // audio track, and audio positions 0 to 3 for "pcm". Each call here goes one past them.
    const Call refused[] = {
        {"frame size -1", avifile_frame_size(r, -1)},
        {"frame size 2", avifile_frame_size(r, 2)},
        {"video position -1", avifile_set_video_position(r, -1)},
        {"video position 3", avifile_set_video_position(r, 3)},
        {"audio track 1", avifile_set_audio_track(r, 1)},
        {"audio position 4", avifile_set_audio_position(r, 4)},
        {"audio position -1", avifile_set_audio_position(r, -1)},
    };
    for (const Call& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, -1);
    }
    EXPECT_EQ(avifile_set_video_position(r, 2), 0);  // the end
    EXPECT_EQ(avifile_set_audio_position(r, 3), 0);
    EXPECT_EQ(avifile_read_audio(r, buffer.data(), 6), 0);

    // The file loses its frames after opening: reads fail, never overrun.
    ASSERT_EQ(truncate("f.avi", 230), 0);
    ASSERT_EQ(avifile_set_video_position(r, 1), 0);
    EXPECT_EQ(avifile_read_frame(r, buffer.data(), 6, nullptr), -1);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_READ);
    EXPECT_EQ(avifile_close(r), 0);
}

TEST_F(AviReaderTest, EachModeRefusesTheOthersOperations)
{
    avifile_t* w = avifile_create("w.avi");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(avifile_set_video_format(w, 2, 1, 5.0, "RGB"), 0);
    ASSERT_EQ(avifile_set_audio_format(w, 1, 8000, 8, 1), 0);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // One frame is put, so the writer has a frame the read calls could refer to.
    ASSERT_EQ(avifile_put_video_frame(w, data, 6, 1), 0);
    uint8_t buffer[6];
    struct Call {
        const char* name;
        // std::function lets lambdas that capture and lambdas that do not share one array.
        std::function<int64_t(avifile_t*)> call;
    };
    // Each call must set the code itself: another one is set before it.
    auto expectRefused = [](avifile_t* file, const Call& c) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avifile_open_read(nullptr), nullptr);
        EXPECT_EQ(c.call(file), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
    };
    const Call reads[] = {
        {"frame size", [](avifile_t* f) { return avifile_frame_size(f, 0); }},
        {"largest frame", [](avifile_t* f) { return avifile_max_frame_size(f); }},
        {"video position", [](avifile_t* f) { return int64_t{avifile_set_video_position(f, 0)}; }},
        {"read frame", [&](avifile_t* f) { return avifile_read_frame(f, buffer, sizeof(buffer), nullptr); }},
        {"audio position", [](avifile_t* f) { return int64_t{avifile_set_audio_position(f, 0)}; }},
        {"read audio", [&](avifile_t* f) { return avifile_read_audio(f, buffer, sizeof(buffer)); }},
    };
    for (const Call& c : reads) {
        expectRefused(w, c);
    }
    ASSERT_EQ(avifile_close(w), 0);

    // The bytes after closing the writer. Comparing them at the end shows the refused writes left
    // the file unchanged.
    const Bytes before = ReadFileBytes("w.avi");
    avifile_t* r = avifile_open_read("w.avi");
    ASSERT_NE(r, nullptr);
    const Call writes[] = {
        {"video format", [](avifile_t* f) { return int64_t{avifile_set_video_format(f, 4, 4, 5.0, "RGB")}; }},
        {"video frame", [&](avifile_t* f) { return int64_t{avifile_put_video_frame(f, data, 6, 1)}; }},
        {"repeat frame", [](avifile_t* f) { return int64_t{avifile_repeat_video_frame(f)}; }},
        {"audio format", [](avifile_t* f) { return int64_t{avifile_set_audio_format(f, 1, 8000, 8, 1)}; }},
        {"audio", [&](avifile_t* f) { return int64_t{avifile_put_audio(f, data, 6)}; }},
        {"append audio", [&](avifile_t* f) { return int64_t{avifile_append_audio(f, data, 6)}; }},
    };
    for (const Call& c : writes) {
        expectRefused(r, c);
    }
    EXPECT_STREQ(avifile_error_text(), "avilib - Operation (read/write) not permitted");
    EXPECT_EQ(avifile_width(r), 2);
    EXPECT_EQ(avifile_frame_count(r), 1);
    // A reader reports 0 bytes written.
    EXPECT_EQ(avifile_bytes_written(r), 0);
    EXPECT_EQ(avifile_close(r), 0);
    EXPECT_EQ(ReadFileBytes("w.avi"), before);
}

}  // namespace
