// The AVI writer read back by independent readers: a RIFF walker (chunk
// sizes, header fields, index offsets) and ffprobe; the size limit, failed
// writes and a file that was never closed.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "AviProbe.h"
#include "TempWorkDir.h"

using nbxtest::AviLayout;
using nbxtest::ReadFileBytes;
using nbxtest::WalkAvi;

namespace {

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
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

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
    EXPECT_EQ(bytes.size(), 2048u + 3 * (8 + kLength) + 8 + 48);
    EXPECT_EQ(a.microsecondsPerFrame, 40000u);
    EXPECT_EQ(a.scale, 1000000u);
    EXPECT_EQ(a.rate, 25000000u);
    EXPECT_EQ(a.totalFrames, 3u);
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.width, 640u);
    EXPECT_EQ(a.height, 480u);
    EXPECT_EQ(a.sizeImage, 921600u);
    EXPECT_EQ(a.flags, 0x110u);
    EXPECT_EQ(a.moviLength, 3 * (8 + kLength) + 4);
    ASSERT_TRUE(a.hasIndex);
    EXPECT_EQ(a.indexLength, 48u);
    ASSERT_EQ(a.index.size(), 3u);
    ASSERT_EQ(a.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.index[i].offset, 2048 + i * (8 + kLength));
        EXPECT_EQ(a.index[i].offset, a.frames[i].offset);
        EXPECT_EQ(a.index[i].length, kLength);
        EXPECT_EQ(a.indexFlags[i], 0x10u);
        EXPECT_EQ(std::memcmp(&bytes[a.frames[i].offset + 8], frames[i].data(), kLength), 0) << "frame " << i;
    }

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
    EXPECT_EQ(avifile_repeat_video_frame(file), 0);  // nothing to repeat yet
    const std::vector<uint8_t> data = Frame(12, 1);
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 12, 0), 0);
    ASSERT_EQ(avifile_repeat_video_frame(file), 0);
    ASSERT_EQ(avifile_close(file), 0);
    const AviLayout a = WalkAvi(ReadFileBytes("repeat.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.flags, 0x130u);
    EXPECT_EQ(a.totalFrames, 2u);
    ASSERT_EQ(a.index.size(), 2u);
    EXPECT_EQ(a.indexFlags[0], 0u);
    EXPECT_EQ(a.indexFlags[1], 0x10u);
    EXPECT_EQ(a.index[1].offset, 2048u);
    EXPECT_EQ(a.index[1].length, 12u);
}

TEST_F(AviFileTest, SizeLimitRefusesAFrameBeforeWritingIt)
{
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
    EXPECT_EQ(avifile_bytes_remain(file), largest);
    // Refused before a byte is read or written: the data is only 12 bytes long.
    EXPECT_EQ(avifile_put_video_frame(file, data.data(), static_cast<long>(largest + 1), 1), -1);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_SIZELIM);
    EXPECT_STREQ(avifile_error_text(), "avilib - AVI file size limit reached");
    EXPECT_EQ(ReadFileBytes("limit.avi").size(), 2068u);
    EXPECT_EQ(avifile_frame_count(file), 1);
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
    EXPECT_EQ(avifile_close(file), 0);
}

TEST_F(AviFileTest, FailedWritesKeepTheFileValid)
{
    avifile_t* file = avifile_create("full.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 10, 10, 25.0, "RGB"), 0);
    const std::vector<uint8_t> data = Frame(1000, 3);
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
    EXPECT_EQ(a.index[0].offset, 2048u);

    // No room for the index: closing reports it, the frames stay readable.
    file = avifile_create("noindex.avi");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(avifile_set_video_format(file, 10, 10, 25.0, "RGB"), 0);
    ASSERT_EQ(avifile_put_video_frame(file, data.data(), 1000, 1), 0);
    {
        FileSizeLimit limit(3056);
        EXPECT_EQ(avifile_close(file), -1);
        EXPECT_EQ(avifile_last_error(), AVI_ERR_WRITE_INDEX);
    }
    a = WalkAvi(ReadFileBytes("noindex.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_FALSE(a.hasIndex);
    EXPECT_EQ(a.flags, 0x100u);
    EXPECT_EQ(a.frames.size(), 1u);
}

TEST_F(AviFileTest, AbsurdFrameRatesAreRefused)
{
    avifile_t* file = avifile_create("rate.avi");
    ASSERT_NE(file, nullptr);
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
    EXPECT_EQ(nbxtest::FourccAt(bytes, 112), "MJPG");
    EXPECT_EQ(nbxtest::FourccAt(bytes, 188), "MJPG");

    EXPECT_EQ(avifile_create("missing/dir.avi"), nullptr);
    EXPECT_EQ(avifile_last_error(), AVI_ERR_OPEN);
    EXPECT_STREQ(avifile_error_text(), "avilib - Error opening AVI file - No such file or directory");
}

}  // namespace
