// The AVI writer read back by independent readers: a RIFF walker (chunk
// sizes, header fields, index offsets), ffprobe and ffmpeg; audio tracks and
// their limit, the size limit, failed writes and a file that was never
// closed.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AviFile.h"
#include "AviProbe.h"
#include "TempWorkDir.h"

using nbxtest::AviLayout;
using nbxtest::Le16At;
using nbxtest::Le32At;
using nbxtest::ReadFileBytes;
using nbxtest::WalkAvi;

namespace {

// Fills length bytes with i x 7 + seed, truncated to eight bits: seed 1 gives 1, 8, 15 and so on.
// Different seeds give different frames, so a stored frame can be matched to the one sent.
std::vector<uint8_t> Frame(size_t length, uint8_t seed)
{
    std::vector<uint8_t> f(length);
    for (size_t i = 0; i < length; ++i) {
        f[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return f;
}

// Makes writes past `bytes` fail (EFBIG) for the life of the object.
class FileSizeLimit {
public:
    // Only the soft limit is lowered, the hard one is kept; SIGXFSZ, whose default action ends the
    // process when a write passes the limit, is ignored so the write fails instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit first, then the previous SIGXFSZ handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Each test holds a TempWorkDir for its whole run; the files it writes use relative names.
class AviFileTest : public ::testing::Test {
protected:
    nbxtest::TempWorkDir dir;
};

TEST_F(AviFileTest, ThreeFramesAsTheHeaderTheIndexAndAPlayerSeeThem)
{
    constexpr uint32_t kLength = 640 * 480 * 3;  // 921600
    avifile_t* file = avifile_create("three.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 640, 480, 25.0, "RGB"), 0);
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t seed = 1; seed <= 3; ++seed) {
        frames.push_back(Frame(kLength, seed));
        ASSERT_EQ(avifile_put_video_frame(file, frames.back().data(), kLength, 1), 0);
    }
    EXPECT_EQ(avifile_frame_count(file), 3);
    ASSERT_EQ(avifile_close(file), 0);

    const std::vector<uint8_t> bytes = ReadFileBytes("three.avi");
    const AviLayout a = WalkAvi(bytes);
    ASSERT_EQ(a.error, "");
    // 2048 bytes up to the first chunk, three chunks of 8 header bytes plus the frame, then the
    // idx1 header (8) and three 16-byte entries (48).
    EXPECT_EQ(bytes.size(), 2048u + 3 * (8 + kLength) + 8 + 48);
    EXPECT_EQ(a.microsecondsPerFrame, 40000u);
    // rate / scale = 25000000 / 1000000 = 25 frames per second, and 1000000 / 25 = 40000 us per
    // frame.
    EXPECT_EQ(a.scale, 1000000u);
    EXPECT_EQ(a.rate, 25000000u);
    EXPECT_EQ(a.totalFrames, 3u);
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.width, 640u);
    EXPECT_EQ(a.height, 480u);
    EXPECT_EQ(a.sizeImage, 921600u);
    // 0x110 sets the AVI has-index flag 0x10 beside 0x100; the file closed without room for its
    // index below keeps only 0x100.
    EXPECT_EQ(a.flags, 0x110u);
    // The movi length counts its 4-byte 'movi' identifier plus the three chunks.
    EXPECT_EQ(a.moviLength, 3 * (8 + kLength) + 4);
    ASSERT_TRUE(a.hasIndex);
    EXPECT_EQ(a.indexLength, 48u);
    ASSERT_EQ(a.index.size(), 3u);
    ASSERT_EQ(a.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Chunk i starts at 2048 + i x 921608: frame 1 at 923656, frame 2 at 1845264.
        EXPECT_EQ(a.index[i].offset, 2048 + i * (8 + kLength));
        EXPECT_EQ(a.index[i].offset, a.frames[i].offset);
        EXPECT_EQ(a.index[i].length, kLength);
        // Frames put with the last argument 1 get index flag 0x10.
        EXPECT_EQ(a.indexFlags[i], 0x10u);
        // The payload starts 8 bytes into each chunk, after the identifier and length.
        EXPECT_EQ(std::memcmp(&bytes[a.frames[i].offset + 8], frames[i].data(), kLength), 0) << "frame " << i;
    }

    // ffprobe is asserted, so a missing tool fails the test instead of skipping it.
    ASSERT_TRUE(nbxtest::HaveFfprobe()) << "ffprobe (Debian's ffmpeg) is installed by tools/setup.sh";
    auto probe = nbxtest::FfprobeVideo("three.avi");
    EXPECT_EQ(probe["codec_name"], "rawvideo");
    EXPECT_EQ(probe["width"], "640");
    EXPECT_EQ(probe["height"], "480");
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_EQ(probe["nb_read_frames"], "3");
}

TEST_F(AviFileTest, EdgeCasesOfTheLayout)
{
    struct Case {
        const char* name;
        double fps;
        std::vector<long> lengths;
        uint32_t usPerFrame;
        uint32_t rate;
        std::vector<uint32_t> offsets;  // expected chunk offsets
        size_t fileSize;
    };
    // For odd length, chunk 1 takes 110 bytes and chunk 2 takes 8 + 4 = 12, then idx1 with two
    // entries is 8 + 32. fps 0 stores 0 for both microseconds per frame and rate. With no frames
    // the file ends after an empty idx1 header, which still counts as an index.
    const Case cases[] = {
        // An odd chunk takes one pad byte: 8 + 102.
        {"odd length", 10.0, {101, 4}, 100000, 10000000, {2048, 2048 + 110}, 2048 + 110 + 12 + 8 + 32},
        {"fps 0", 0.0, {4}, 0, 0, {2048}, 2048 + 12 + 8 + 16},
        {"no frames", 30.0, {}, 33333, 30000000, {}, 2048 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(c.name) + ".avi";
        avifile_t* file = avifile_create(path.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(avifile_set_video_format(file, 2, 2, c.fps, "RGB"), 0);
        for (long length : c.lengths) {
            const std::vector<uint8_t> data = Frame(static_cast<size_t>(length), 9);
            ASSERT_EQ(avifile_put_video_frame(file, data.data(), length, 1), 0);
        }
        ASSERT_EQ(avifile_close(file), 0);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        const AviLayout a = WalkAvi(bytes);
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(a.microsecondsPerFrame, c.usPerFrame);
        EXPECT_EQ(a.rate, c.rate);
        EXPECT_EQ(a.totalFrames, c.lengths.size());
        EXPECT_TRUE(a.hasIndex);
        // Each index entry is 16 bytes.
        EXPECT_EQ(a.indexLength, 16 * c.lengths.size());
        ASSERT_EQ(a.frames.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(a.frames[i].offset, c.offsets[i]);
            EXPECT_EQ(a.index[i].offset, c.offsets[i]);
            EXPECT_EQ(a.frames[i].length, static_cast<uint32_t>(c.lengths[i]));
        }
    }
}

TEST_F(AviFileTest, RepeatedFrameIsAnIndexEntryOfTheLastFrame)
{
    avifile_t* file = avifile_create("repeat.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 2, 2, 5.0, "RGB"), 0);
    // With no frame yet the repeat returns 0 and adds nothing: the file holds two frames after one
    // put and one repeat.
    EXPECT_EQ(avifile_repeat_video_frame(file), 0);  // nothing to repeat yet
    const std::vector<uint8_t> data = Frame(12, 1);
    // Last argument 0 leaves index flag 0 on the first entry.
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 12, 0), 0);
    ASSERT_EQ(avifile_repeat_video_frame(file), 0);
    ASSERT_EQ(avifile_close(file), 0);
    const AviLayout a = WalkAvi(ReadFileBytes("repeat.avi"));
    ASSERT_EQ(a.error, "");
    // Here 0x130 adds 0x20, the AVI must-use-index flag, to the 0x110 of the three-frame test.
    EXPECT_EQ(a.flags, 0x130u);
    EXPECT_EQ(a.totalFrames, 2u);
    ASSERT_EQ(a.index.size(), 2u);
    EXPECT_EQ(a.indexFlags[0], 0u);
    EXPECT_EQ(a.indexFlags[1], 0x10u);
    // The repeated entry points at the first frame's chunk, offset 2048 and 12 bytes, and carries
    // flag 0x10.
    EXPECT_EQ(a.index[1].offset, 2048u);
    EXPECT_EQ(a.index[1].length, 12u);
}

TEST_F(AviFileTest, SizeLimitRefusesAFrameBeforeWritingIt)
{
    // The near-4 GB frame length must fit in a long.
    if (sizeof(long) < 8) {
        GTEST_SKIP() << "a frame length near 4 GB does not fit this target's long";
    }
    avifile_t* file = avifile_create("limit.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 2, 2, 25.0, "RGB"), 0);
    const std::vector<uint8_t> data = Frame(12, 1);
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 12, 1), 0);
    // Position 2068, one index entry: the largest frame still allowed is
    // 0xFEFFF7FF - 2068 - 16 - 32 bytes.
    const int64_t largest = 0xFEFFF7FFLL - 2068 - 16 - 32;
    // 0xFEFFF7FF is 4278188031, so the largest frame is 4278188031 - 2116 = 4278185915 bytes.
    EXPECT_EQ(avifile_bytes_remain(file), largest);
    // Refused before a byte is read or written: the data is only 12 bytes long.
    EXPECT_EQ(avifile_put_video_frame(file, data.data(), static_cast<long>(largest + 1), 1), -1);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_SIZELIM);
    EXPECT_STREQ(avifile_error_text(), "avilib - AVI file size limit reached");
    // The file is still the 2068 bytes written before the refusal: 2048 + 8 + 12.
    EXPECT_EQ(ReadFileBytes("limit.avi").size(), 2068u);
    EXPECT_EQ(avifile_frame_count(file), 1);
    // Close still succeeds after the refusal and leaves one indexed frame.
    ASSERT_EQ(avifile_close(file), 0);
    const AviLayout a = WalkAvi(ReadFileBytes("limit.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.totalFrames, 1u);
    EXPECT_EQ(a.index.size(), 1u);
}

TEST_F(AviFileTest, UnfinishedFileIsReadable)
{
    avifile_t* file = avifile_create("open.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 8, 4, 10.0, "RGB"), 0);
    for (uint8_t seed = 0; seed < 2; ++seed) {
        const std::vector<uint8_t> data = Frame(8 * 4 * 3, seed);
        ASSERT_EQ(avifile_put_video_frame(file, data.data(), 8 * 4 * 3, 1), 0);
    }
    // Read while still open, as after a crash.
    const AviLayout a = WalkAvi(ReadFileBytes("open.avi"));
    ASSERT_EQ(a.error, "");
    // Before close both the RIFF and the movi lengths hold 0xFEFFF003, yet the walker and ffprobe
    // still find both frames by their chunks.
    EXPECT_EQ(a.riffLength, 0xFEFFF003u);
    EXPECT_EQ(a.moviLength, 0xFEFFF003u);
    EXPECT_EQ(a.width, 8u);
    EXPECT_EQ(a.frames.size(), 2u);
    ASSERT_TRUE(nbxtest::HaveFfprobe());
    auto probe = nbxtest::FfprobeVideo("open.avi");
    EXPECT_EQ(probe["codec_name"], "rawvideo");
    EXPECT_EQ(probe["width"], "8");
    EXPECT_EQ(probe["height"], "4");
    EXPECT_EQ(probe["nb_read_frames"], "2");
    // Closing after the reads still succeeds.
    EXPECT_EQ(avifile_close(file), 0);
}

TEST_F(AviFileTest, RecordingOverAnOlderFileHoldsOnlyItsOwnFrames)
{
    constexpr long kLength = 8 * 4 * 3;
    auto record = [](avifile_t* file, uint8_t firstSeed, int frames) {
        ASSERT_EQ(avifile_set_video_format(file, 8, 4, 10.0, "RGB"), 0);
        for (int i = 0; i < frames; ++i) {
            const std::vector<uint8_t> data = Frame(kLength, static_cast<uint8_t>(firstSeed + i));
            ASSERT_EQ(avifile_put_video_frame(file, data.data(), kLength, 1), 0);
        }
    };
    avifile_t* older = avifile_create("rec.avi");
    ASSERT_NE(older, nullptr);
    record(older, 100, 12);
    ASSERT_EQ(avifile_close(older), 0);
    // 2048 + 12 x (8 + 96) + 8 + 12 x 16 = 3496 bytes.
    ASSERT_EQ(ReadFileBytes("rec.avi").size(), 2048u + 12 * (8 + kLength) + 8 + 12 * 16);

    // A new recording over it, read before its close, as after a crash.
    avifile_t* file = avifile_create("rec.avi");
    ASSERT_NE(file, nullptr);
    // Creating over the older file leaves exactly 2048 zero bytes at once, so none of its frames
    // remain.
    EXPECT_EQ(ReadFileBytes("rec.avi"), std::vector<uint8_t>(2048, 0));
    record(file, 0, 3);
    const std::vector<uint8_t> bytes = ReadFileBytes("rec.avi");
    // 3 x 104 bytes of chunks after the 2048, and no index yet.
    EXPECT_EQ(bytes.size(), 2048u + 3 * (8 + kLength));
    const AviLayout a = WalkAvi(bytes);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.frames.size(), 3u);
    // A reader opens the unclosed file and finds the three new frames, seeds 0 to 2, and none with
    // the older seeds from 100 on.
    avifile_t* reader = avifile_open_read("rec.avi");
    ASSERT_NE(reader, nullptr) << avifile_error_text();
    EXPECT_EQ(avifile_frame_count(reader), 3);
    std::vector<uint8_t> frame(kLength);
    for (uint8_t seed = 0; seed < 3; ++seed) {
        // Each read returns the frame's length.
        ASSERT_EQ(avifile_read_frame(reader, frame.data(), frame.size(), nullptr), kLength);
        EXPECT_EQ(frame, Frame(kLength, seed)) << "frame " << int{seed};
    }
    EXPECT_EQ(avifile_close(reader), 0);
    ASSERT_TRUE(nbxtest::HaveFfprobe());
    EXPECT_EQ(nbxtest::FfprobeVideo("rec.avi")["nb_read_frames"], "3");
    EXPECT_EQ(avifile_close(file), 0);
}

TEST_F(AviFileTest, FailedWritesKeepTheFileValid)
{
    avifile_t* file = avifile_create("full.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 10, 10, 25.0, "RGB"), 0);
    const std::vector<uint8_t> data = Frame(1000, 3);
    // 2048 + 8 + 1000 bytes so far.
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 1000, 1), 0);  // ends at 3056
    {
        // The second chunk is cut half way: refused, and not indexed.
        FileSizeLimit limit(3056 + 500);
        EXPECT_EQ(avifile_put_video_frame(file, data.data(), 1000, 1), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_WRITE);
        EXPECT_EQ(avifile_frame_count(file), 1);
        EXPECT_EQ(avifile_close(file), 0);
    }
    AviLayout a = WalkAvi(ReadFileBytes("full.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.totalFrames, 1u);
    EXPECT_EQ(a.frames.size(), 1u);
    ASSERT_EQ(a.index.size(), 1u);
    // The single index entry is the first frame at 2048.
    EXPECT_EQ(a.index[0].offset, 2048u);

    // No room for the index: closing reports it, the frames stay readable.
    file = avifile_create("noindex.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 10, 10, 25.0, "RGB"), 0);
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 1000, 1), 0);
    {
        // The limit sits exactly at the end of the first chunk, so nothing of idx1 fits.
        FileSizeLimit limit(3056);
        EXPECT_EQ(avifile_close(file), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_WRITE_INDEX);
    }
    a = WalkAvi(ReadFileBytes("noindex.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_FALSE(a.hasIndex);
    // Without an index the header flags lose 0x10 and keep 0x100.
    EXPECT_EQ(a.flags, 0x100u);
    EXPECT_EQ(a.frames.size(), 1u);
}

TEST_F(AviFileTest, AbsurdFrameRatesAreRefused)
{
    avifile_t* file = avifile_create("rate.avi");
    ASSERT_NE(file, nullptr);
    // NaN, a negative rate, infinity and 4295 are each refused, and the width stays 0, so a
    // refused call sets no part of the format.
    for (double fps : {std::nan(""), -1.0, static_cast<double>(INFINITY), 4295.0}) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(avifile_set_video_format(file, 2, 2, fps, "RGB"), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
        EXPECT_EQ(avifile_width(file), 0);
    }
    // The largest rate the header holds: 4294 x 1000000.
    EXPECT_EQ(avifile_set_video_format(file, 2, 2, 4294.0, "RGB"), 0);
    EXPECT_EQ(avifile_close(file), 0);
    const AviLayout a = WalkAvi(ReadFileBytes("rate.avi"));
    EXPECT_EQ(a.rate, 4294000000u);
    EXPECT_EQ(a.microsecondsPerFrame, 233u);
}

TEST_F(AviFileTest, CompressorCodeAndOpenFailure)
{
    avifile_t* file = avifile_create("mjpg.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 2, 2, 1.0, "MJPG"), 0);
    ASSERT_EQ(avifile_close(file), 0);
    const std::vector<uint8_t> bytes = ReadFileBytes("mjpg.avi");
    // By the AVI layout 112 is the video stream header's handler field and 188 the bitmap header's
    // compression field; both carry the code given.
    EXPECT_EQ(nbxtest::FourccAt(bytes, 112), "MJPG");
    EXPECT_EQ(nbxtest::FourccAt(bytes, 188), "MJPG");

    // A missing directory fails creation, and the error text ends with the system's message for
    // the failed open.
    EXPECT_EQ(avifile_create("missing/dir.avi"), nullptr);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_OPEN);
    EXPECT_STREQ(avifile_error_text(), "avilib - Error opening AVI file - No such file or directory");
}

TEST_F(AviFileTest, AudioTracksInTheHeaderTheMovieListAndAPlayer)
{
    avifile_t* file = avifile_create("av.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 4, 2, 25.0, "RGB"), 0);
    ASSERT_EQ(avifile_set_audio_format(file, 2, 44100, 16, 1), 0);
    ASSERT_EQ(avifile_set_audio_format(file, 1, 8000, 8, 1), 0);
    EXPECT_EQ(avifile_audio_tracks(file), 2);
    EXPECT_EQ(avifile_audio_track(file), 1);  // the track added last
    const std::vector<uint8_t> frame = Frame(24, 1);
    const std::vector<uint8_t> stereo = Frame(400, 2);  // 100 blocks of 4 bytes
    const std::vector<uint8_t> mono = Frame(7, 3);
    ASSERT_EQ(avifile_put_video_frame(file, frame.data(), 24, 1), 0);
    ASSERT_EQ(avifile_set_audio_track(file, 0), 0);
    ASSERT_EQ(avifile_put_audio(file, stereo.data(), 400), 0);
    ASSERT_EQ(avifile_set_audio_track(file, 1), 0);
    ASSERT_EQ(avifile_put_audio(file, mono.data(), 7), 0);
    ASSERT_EQ(avifile_put_video_frame(file, frame.data(), 24, 1), 0);
    // Byte count and rate here are those of the current track, track 1: 7 bytes at 8000.
    EXPECT_EQ(avifile_audio_bytes(file), 7);
    EXPECT_EQ(avifile_audio_rate(file), 8000);
    ASSERT_EQ(avifile_close(file), 0);

    const std::vector<uint8_t> b = ReadFileBytes("av.avi");
    const AviLayout a = WalkAvi(b);
    ASSERT_EQ(a.error, "");
    // Each audio track's stream list adds 8 + 92 = 100 bytes to the header list's 192.
    EXPECT_EQ(Le32At(b, 16), 192u + 2 * 100);  // header list
    // One video stream and two audio streams.
    EXPECT_EQ(Le32At(b, 56), 3u);               // streams
    struct Track {
        size_t at;  // its stream list
        uint32_t scale, rate, length;
        uint16_t channels;
        uint32_t samplesPerSecond;
        uint16_t bits;
    };
    // Counted in blocks: scale = block bytes, rate = bytes per second.
    const Track tracks[] = {{212, 4, 176400, 100, 2, 44100, 16}, {312, 1, 8000, 7, 1, 8000, 8}};
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ(nbxtest::FourccAt(b, t.at), "LIST");
        EXPECT_EQ(Le32At(b, t.at + 4), 92u);
        EXPECT_EQ(nbxtest::FourccAt(b, t.at + 8), "strl");
        EXPECT_EQ(nbxtest::FourccAt(b, t.at + 12), "strh");
        EXPECT_EQ(Le32At(b, t.at + 16), 56u);
        EXPECT_EQ(nbxtest::FourccAt(b, t.at + 20), "auds");
        EXPECT_EQ(Le32At(b, t.at + 40), t.scale);
        EXPECT_EQ(Le32At(b, t.at + 44), t.rate);
        EXPECT_EQ(Le32At(b, t.at + 52), t.length);
        EXPECT_EQ(Le32At(b, t.at + 64), t.scale);  // sample size
        EXPECT_EQ(nbxtest::FourccAt(b, t.at + 76), "strf");
        EXPECT_EQ(Le32At(b, t.at + 80), 16u);
        EXPECT_EQ(Le16At(b, t.at + 84), 1);  // PCM
        EXPECT_EQ(Le16At(b, t.at + 86), t.channels);
        EXPECT_EQ(Le32At(b, t.at + 88), t.samplesPerSecond);
        EXPECT_EQ(Le32At(b, t.at + 92), t.rate);
        EXPECT_EQ(Le16At(b, t.at + 96), t.scale);
        EXPECT_EQ(Le16At(b, t.at + 98), t.bits);
    }
    // The INFO list follows the second audio list, at 412 + 8; the JUNK chunk shrinks by 100 per
    // audio track, so the movie data still starts at 2048.
    EXPECT_EQ(nbxtest::FourccAt(b, 420), "INFO");
    EXPECT_EQ(nbxtest::FourccAt(b, 496), "JUNK");
    EXPECT_EQ(Le32At(b, 500), 1732u - 2 * 100);
    // 00db 8 + 24, 01wb 8 + 400, 02wb 8 + 7 + 1, 00db 8 + 24, idx1 8 + 4 x 16.
    EXPECT_EQ(b.size(), 2048u + 32 + 408 + 16 + 32 + 8 + 64);
    ASSERT_EQ(a.frames.size(), 2u);
    // The second frame follows 32 + 408 + 16 bytes of chunks: 2504.
    EXPECT_EQ(a.frames[1].offset, 2504u);
    ASSERT_EQ(a.audio.at(1).size(), 1u);
    ASSERT_EQ(a.audio.at(2).size(), 1u);
    // Stream 1 is audio track 0, at 2048 + 32; stream 2 is track 1, at 2080 + 408.
    EXPECT_EQ(a.audio.at(1)[0].offset, 2080u);
    EXPECT_EQ(a.audio.at(1)[0].length, 400u);
    EXPECT_EQ(a.audio.at(2)[0].offset, 2488u);
    EXPECT_EQ(a.audio.at(2)[0].length, 7u);
    ASSERT_EQ(a.audioIndex.at(1).size(), 1u);
    ASSERT_EQ(a.audioIndex.at(2).size(), 1u);
    EXPECT_EQ(a.audioIndex.at(1)[0].offset, 2080u);
    EXPECT_EQ(a.audioIndex.at(2)[0].offset, 2488u);
    EXPECT_EQ(a.audioIndex.at(2)[0].length, 7u);

    ASSERT_TRUE(nbxtest::HaveFfprobe());
    auto first = nbxtest::FfprobeStream("av.avi", "a:0", "codec_name,sample_rate,channels");
    EXPECT_EQ(first["codec_name"], "pcm_s16le");
    EXPECT_EQ(first["sample_rate"], "44100");
    EXPECT_EQ(first["channels"], "2");
    auto second = nbxtest::FfprobeStream("av.avi", "a:1", "codec_name,sample_rate,channels");
    EXPECT_EQ(second["codec_name"], "pcm_u8");
    EXPECT_EQ(second["sample_rate"], "8000");
    EXPECT_EQ(second["channels"], "1");
    // ffmpeg's packet data for each audio stream equals the bytes sent to that track.
    EXPECT_EQ(nbxtest::FfmpegPacketData("av.avi", "a:0"), stereo);
    EXPECT_EQ(nbxtest::FfmpegPacketData("av.avi", "a:1"), mono);
    EXPECT_EQ(nbxtest::FfprobeVideo("av.avi")["nb_read_frames"], "2");
}

TEST_F(AviFileTest, AppendedAudioExtendsTheLastChunkOnlyWhenItIsTheTracks)
{
    // p: put audio, a: append audio, v: video frame, t: select track; n bytes.
    struct Step {
        char op;
        int n;
    };
    struct Chunk {
        const char* id;
        uint32_t offset;
        uint32_t length;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Chunk> chunks;  // in the movie list, as the index has them
    };
    // After a frame: the 2-byte audio chunk ends at 2058, the frame chunk at 2068, where the new
    // audio chunk starts. Another track: appending to track 1 starts a 02wb chunk instead of
    // extending track 0's.
    const Case cases[] = {
        // 3 + 5 = 8 bytes: the pad byte of 3 is overwritten, none is needed.
        {"odd then odd", {{'p', 3}, {'a', 5}}, {{"01wb", 2048, 8}}},
        // 4 + 3 = 7: a pad byte after it.
        {"even then odd", {{'p', 4}, {'a', 3}, {'v', 2}}, {{"01wb", 2048, 7}, {"00db", 2064, 2}}},
        {"several appends", {{'p', 1}, {'a', 1}, {'a', 1}}, {{"01wb", 2048, 3}}},
        // A frame in between: the audio goes into a new chunk.
        {"after a frame", {{'p', 2}, {'v', 2}, {'a', 2}}, {{"01wb", 2048, 2}, {"00db", 2058, 2}, {"01wb", 2068, 2}}},
        {"nothing to extend", {{'a', 2}}, {{"01wb", 2048, 2}}},
        {"another track", {{'p', 2}, {'t', 1}, {'a', 2}}, {{"01wb", 2048, 2}, {"02wb", 2058, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(c.name) + ".avi";
        avifile_t* file = avifile_create(path.c_str());
        ASSERT_NE(file, nullptr);
        // Two identical 8-bit mono tracks, chunks 01wb and 02wb, with track 0 selected first.
        ASSERT_EQ(avifile_set_video_format(file, 2, 1, 1.0, "RGB"), 0);
        ASSERT_EQ(avifile_set_audio_format(file, 1, 8000, 8, 1), 0);
        ASSERT_EQ(avifile_set_audio_format(file, 1, 8000, 8, 1), 0);
        ASSERT_EQ(avifile_set_audio_track(file, 0), 0);
        // sent collects, per chunk identifier, the audio bytes handed to each track in order.
        std::map<std::string, std::vector<uint8_t>> sent;
        std::string track = "01wb";
        uint8_t seed = 0;
        for (const Step& step : c.steps) {
            // The seed rises with each step, so each step's bytes differ.
            const std::vector<uint8_t> data = Frame(static_cast<size_t>(step.n), ++seed);
            switch (step.op) {
            case 'p':
                ASSERT_EQ(avifile_put_audio(file, data.data(), step.n), 0);
                break;
            case 'a':
                ASSERT_EQ(avifile_append_audio(file, data.data(), step.n), 0);
                break;
            case 'v':
                ASSERT_EQ(avifile_put_video_frame(file, data.data(), step.n, 1), 0);
                break;
            case 't':
                ASSERT_EQ(avifile_set_audio_track(file, step.n), 0);
                track = step.n == 0 ? "01wb" : "02wb";
                // Selecting a track sends no data, so the bookkeeping below is skipped.
                continue;
            }
            if (step.op != 'v') {
                sent[track].insert(sent[track].end(), data.begin(), data.end());
            }
        }
        ASSERT_EQ(avifile_close(file), 0);
        const std::vector<uint8_t> b = ReadFileBytes(path);
        const AviLayout a = WalkAvi(b);
        ASSERT_EQ(a.error, "");
        // Chunks and their index entries, in file order.
        size_t end = 2048;
        std::map<std::string, std::vector<uint8_t>> stored;
        // The movi list header starts at 2036, 12 bytes before the first chunk; its 8 header bytes
        // plus moviLength, which counts 'movi' and every chunk, land on idx1. For odd then odd:
        // 2036 + 8 + 4 + 16 = 2064.
        const size_t idx1 = 2036 + 8 + a.moviLength;
        ASSERT_EQ(a.indexLength, 16 * c.chunks.size());
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const Chunk& chunk = c.chunks[i];
            EXPECT_EQ(nbxtest::FourccAt(b, chunk.offset), chunk.id);
            EXPECT_EQ(Le32At(b, chunk.offset + 4), chunk.length);
            // Entry i sits at idx1 + 8 + 16 i: identifier, flags, offset at +8, length at +12.
            EXPECT_EQ(nbxtest::FourccAt(b, idx1 + 8 + 16 * i), chunk.id);
            EXPECT_EQ(Le32At(b, idx1 + 16 + 16 * i), chunk.offset);
            EXPECT_EQ(Le32At(b, idx1 + 20 + 16 * i), chunk.length);
            // An odd chunk must be followed by a zero pad byte.
            if (chunk.length % 2 != 0) {
                EXPECT_EQ(b[chunk.offset + 8 + chunk.length], 0) << "pad byte";
            }
            // The second character picks audio chunks, '1' or '2', and leaves out the video's '0'.
            if (chunk.id[1] != '0') {
                stored[chunk.id].insert(stored[chunk.id].end(), b.begin() + chunk.offset + 8,
                                        b.begin() + chunk.offset + 8 + chunk.length);
            }
            // The end moves past header, payload and pad: 2048 + 8 + 7 + 1 = 2064 for the 7-byte
            // chunk.
            end = chunk.offset + 8 + chunk.length + chunk.length % 2;
        }
        // The index must start right after the last chunk, with no bytes between.
        EXPECT_EQ(idx1, end);
        // The stored audio per track must equal what was sent, so appended bytes join their chunk
        // in order.
        EXPECT_EQ(stored, sent);
    }
}

TEST_F(AviFileTest, NinthAudioTrackIsRefusedAndTheProcessGoesOn)
{
    avifile_t* file = avifile_create("tracks.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 2, 2, 25.0, "RGB"), 0);
    for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(avifile_set_audio_format(file, 1, 8000, 8, 1), 0);
    }
    // stderr is captured to check the exact refusal message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(avifile_set_audio_format(file, 1, 8000, 8, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error - only 8 audio tracks supported\n");
    EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
    EXPECT_EQ(avifile_audio_tracks(file), 8);
    // The track count stays at eight and the current track at index 7, the last one accepted.
    EXPECT_EQ(avifile_audio_track(file), 7);
    const uint8_t sample = 0x80;
    // Audio still goes to track 7 after the refusal.
    ASSERT_EQ(avifile_put_audio(file, &sample, 1), 0);
    ASSERT_EQ(avifile_close(file), 0);
    const std::vector<uint8_t> b = ReadFileBytes("tracks.avi");
    const AviLayout a = WalkAvi(b);
    ASSERT_EQ(a.error, "");
    // Eight tracks: a header list of 192 + 800, nine streams, and the JUNK chunk at 496 + 6 x 100
    // = 1096 with 1732 - 800 = 932 bytes.
    EXPECT_EQ(Le32At(b, 16), 192u + 8 * 100);
    EXPECT_EQ(Le32At(b, 56), 9u);
    EXPECT_EQ(nbxtest::FourccAt(b, 1096), "JUNK");
    EXPECT_EQ(Le32At(b, 1100), 1732u - 8 * 100);
    // The eighth audio track is stream 8 in the walker's map.
    EXPECT_EQ(a.audio.count(8), 1u);
    EXPECT_EQ(nbxtest::FfprobeStream("tracks.avi", "a:7", "codec_name")["codec_name"], "pcm_u8");
}

TEST_F(AviFileTest, AudioFormatsOutOfRangeAreRefused)
{
    avifile_t* file = avifile_create("formats.avi");
    ASSERT_NE(file, nullptr);
    const uint8_t sample = 0;
    // Audio before any format is refused.
    EXPECT_EQ(avifile_put_audio(file, &sample, 1), -1);  // no track yet
    EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
    struct Case {
        int channels;
        long rate;
        int bits;
        int format;
    };
    // Refused: zero channels, channels or format past 16 bits, a negative rate or bit depth, and a
    // byte rate past 32 bits; none of them adds a track.
    const Case refused[] = {
        {0, 8000, 16, 1},
        {65536, 8000, 8, 1},
        {1, -1, 16, 1},
        {1, 8000, -1, 1},
        {1, 8000, 16, 65536},
        {2, 1073741824, 16, 1},  // 2^30 samples x 4 bytes passes 32 bits
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(avifile_set_audio_format(file, c.channels, c.rate, c.bits, c.format), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_NOT_PERM);
    }
    EXPECT_EQ(avifile_audio_tracks(file), 0);
    // A compressed format without sample bits: blocks of one byte.
    ASSERT_EQ(avifile_set_audio_format(file, 2, 44100, 0, 0x55), 0);
    EXPECT_EQ(avifile_audio_format(file), 0x55);
    EXPECT_EQ(avifile_audio_channels(file), 2);
    EXPECT_EQ(avifile_audio_bits(file), 0);
    ASSERT_EQ(avifile_close(file), 0);
    const std::vector<uint8_t> b = ReadFileBytes("formats.avi");
    // With one audio track its stream list is at 212, so scale sits at 212 + 40, rate at 212 + 44
    // and block size at 212 + 96; with 0 bits the block is 1 byte and the rate equals the 44100
    // sample rate.
    EXPECT_EQ(Le32At(b, 252), 1u);      // scale
    EXPECT_EQ(Le32At(b, 256), 44100u);  // rate
    EXPECT_EQ(Le16At(b, 308), 1);       // block
}

}  // namespace
