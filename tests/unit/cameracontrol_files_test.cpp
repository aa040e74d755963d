// Recording, image files and snapshots of a camera control on a fake device,
// through the camera layer: what lands in the AVI, BMP, raw and PNG files
// byte for byte, the errors each operation answers, and the stream and
// capture moves of a snapshot.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "AviProbe.h"
#include "CameraApi.h"
#include "CameraControl.h"
#include "ClockedCamera.h"
#include "FakeCameraTest.h"
#include "MediaType.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"
#include "WorkTimeout.h"

using nbxtest::ReadFileBytes;
using nbxtest::StreamingFakeDevice;

namespace {

using Bytes = std::vector<uint8_t>;

// True when stat succeeds on the path; the refusal checks use it to show that an operation created
// no file.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}


// 2 x 2 images of each media type the files take, and their pixels as
// blue, green, red, bottom row first (the AVI and 24-bit BMP order).
struct Conversion {
    // Shown by SCOPED_TRACE and used as the base of each file name.
    const char* name;
    uint32_t mediaType;
    // The 2 x 2 source bytes in mediaType's layout, top row first.
    Bytes image;
    // The 12 bytes expected in the file for those pixels: three per pixel, bottom row first.
    Bytes bgrBottomUp;
};

// The source bytes 1..12 read as RGB give a top row of (1,2,3),(4,5,6) and a bottom row of
// (7,8,9),(10,11,12). The bottom row comes first and each pixel's channels are reversed, giving
// 9,8,7,12,11,10 and then 3,2,1,6,5,4.
const Bytes kRgbBottomUp = {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4};
// The source is already BGR, so only the rows swap: 7..12 from the bottom row, then 1..6.
const Bytes kBgrBottomUp = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
// The Mono8 source has 0x12,0xFF over 0x01,0xAB. The bottom row comes first, and each grey value
// is repeated in all three channels.
const Bytes kGreyBottomUp = {0x01, 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF};

// Tests below take entries by position (2 Mono16, 3 RGB8, 4 BGR8, 5 RGBA8), so reordering this
// table changes what they check. Mono12 words 0x0123, 0x0FF0, 0x0010, 0x0AB0 shifted by 4 give
// 0x12, 0xFF, 0x01, 0xAB. Mono16 words 0x1234, 0xFF00, 0x0100, 0xAB12 shifted by 8 give the same,
// so all three grey types share one expected result. The alpha byte 99 does not appear in the
// expected bytes.
const Conversion kConversions[] = {
    {"Mono8", CAMERA_MEDIA_TYPE_MONO8, {0x12, 0xFF, 0x01, 0xAB}, kGreyBottomUp},
    // 12-bit samples shifted right by 4, 16-bit by 8 (little-endian words).
    {"Mono12", CAMERA_MEDIA_TYPE_MONO12, {0x23, 0x01, 0xF0, 0x0F, 0x10, 0x00, 0xB0, 0x0A}, kGreyBottomUp},
    {"Mono16", CAMERA_MEDIA_TYPE_MONO16, {0x34, 0x12, 0x00, 0xFF, 0x00, 0x01, 0x12, 0xAB}, kGreyBottomUp},
    {"RGB8", CAMERA_MEDIA_TYPE_RGB8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kRgbBottomUp},
    {"BGR8", CAMERA_MEDIA_TYPE_BGR8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kBgrBottomUp},
    {"RGBA8", CAMERA_MEDIA_TYPE_RGBA8, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99}, kRgbBottomUp},
    {"BGRA8", CAMERA_MEDIA_TYPE_BGRA8, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99}, kBgrBottomUp},
};

class CameraFilesTest : public nbxtest::FakeCameraTest {};

// ---------------------------------------------------------------------------
// Recording

TEST_F(CameraFilesTest, RecordingWithoutStartIsRefused)
{
    ASSERT_EQ(Init(), 0);
    const Bytes image(4, 0);
    const stImageInfo info = nbxtest::ImageInfo(2, 2, CAMERA_MEDIA_TYPE_MONO8, 4);
    // Push and stop without a started recording both answer -1 and both log the same line, hence
    // the count of 2.
    EXPECT_EQ(CameraRecordPushFrame(H(), image.data(), &info), -1);
    EXPECT_EQ(CameraRecordStop(H()), -1);
    EXPECT_EQ(nbxtest::SyslogCount("the record is not start, push frame to record file failed"), 2);
    // A path under a directory that does not exist answers -22 and logs the open failure once.
    EXPECT_EQ(CameraRecordStart(H(), "missing/dir.avi", 0, 0, 25), -22);
    EXPECT_EQ(nbxtest::SyslogCount("open avi file failed"), 1);
    // The header's rate field cannot hold these.
    EXPECT_EQ(CameraRecordStart(H(), "rate.avi", 0, 0, -1), -6);
    EXPECT_EQ(CameraRecordStart(H(), "rate.avi", 0, 0, 5000), -6);
    EXPECT_FALSE(Exists("rate.avi"));
    // A null handle answers -6, unlike the -1 of a valid camera that has no recording.
    EXPECT_EQ(CameraRecordPushFrame(nullptr, image.data(), &info), -6);
}

TEST_F(CameraFilesTest, RecordedFramesAreBgrBottomRowFirst)
{
    ASSERT_EQ(Init(), 0);
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(c.name) + ".avi";
        ASSERT_EQ(CameraRecordStart(H(), path.c_str(), 0, 0, 30), 0);
        const stImageInfo info = nbxtest::ImageInfo(2, 2, c.mediaType, c.image.size());
        ASSERT_EQ(CameraRecordPushFrame(H(), c.image.data(), &info), 0);
        // Two frames, so both totalFrames and the frame list must count past one.
        ASSERT_EQ(CameraRecordPushFrame(H(), c.image.data(), &info), 0);
        ASSERT_EQ(CameraRecordStop(H()), 0);
        const Bytes bytes = ReadFileBytes(path);
        const nbxtest::AviLayout a = nbxtest::WalkAvi(bytes);
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(a.width, 2u);
        EXPECT_EQ(a.height, 2u);
        // 30 fps times 1000000.
        EXPECT_EQ(a.rate, 30000000u);
        EXPECT_EQ(a.totalFrames, 2u);
        ASSERT_EQ(a.frames.size(), 2u);
        // 2 x 2 pixels at three bytes each make 12, whatever the source's size: 4 bytes for Mono8,
        // 8 for Mono12 and Mono16, 16 for RGBA8.
        ASSERT_EQ(a.frames[0].length, 12u);
        // The 8 bytes skipped are the chunk's id and size, as in any RIFF chunk, so the comparison
        // starts at the first pixel.
        EXPECT_EQ(Bytes(bytes.begin() + a.frames[0].offset + 8, bytes.begin() + a.frames[0].offset + 20),
                  c.bgrBottomUp);
    }
}

TEST_F(CameraFilesTest, RecordingRefusesWhatItCannotWrite)
{
    ASSERT_EQ(Init(), 0);
    // The first frame, 4 x 4 Mono8, fixes the size that every later frame of this recording must
    // match.
    ASSERT_EQ(CameraRecordStart(H(), "refused.avi", 0, 0, 25), 0);
    // The 64 bytes cover every case's uBytes, so each refusal comes from the info and not from a
    // short buffer.
    const Bytes image(64, 7);
    stImageInfo info = nbxtest::ImageInfo(4, 4, CAMERA_MEDIA_TYPE_MONO8, 16);
    ASSERT_EQ(CameraRecordPushFrame(H(), image.data(), &info), 0);
    struct Case {
        const char* name;
        stImageInfo info;
        int expected;
    };
    // 4 x 4 RGB8 needs 48 bytes, so 47 is one short. A width of 0 is refused even though 16 bytes
    // is the right count for 4 x 4 Mono8.
    const Case cases[] = {
        {"another size", nbxtest::ImageInfo(4, 2, CAMERA_MEDIA_TYPE_MONO8, 8), -6},
        {"Bayer", nbxtest::ImageInfo(4, 4, CAMERA_MEDIA_TYPE_BAYGR8, 16), -4},
        {"fewer bytes than the size needs", nbxtest::ImageInfo(4, 4, CAMERA_MEDIA_TYPE_RGB8, 47), -6},
        {"no size", nbxtest::ImageInfo(0, 4, CAMERA_MEDIA_TYPE_MONO8, 16), -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraRecordPushFrame(H(), image.data(), &c.info), c.expected);
    }
    // Only the changed size logs this line, so the count is 1 although four frames were refused.
    EXPECT_EQ(nbxtest::SyslogCount("frame size error, the width or height of frame is changed."), 1);
    // Null data with a valid info is refused with the same -6 as a short buffer.
    EXPECT_EQ(CameraRecordPushFrame(H(), nullptr, &info), -6);
    ASSERT_EQ(CameraRecordStop(H()), 0);
    const nbxtest::AviLayout a = nbxtest::WalkAvi(ReadFileBytes("refused.avi"));
    ASSERT_EQ(a.error, "");
    // Only the first frame was written; the refused pushes added nothing to the file.
    EXPECT_EQ(a.totalFrames, 1u);
}

TEST_F(CameraFilesTest, StopReportsAFileItCouldNotFinish)
{
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(CameraRecordStart(H(), "unfinished.avi", 0, 0, 25), 0);
    const Bytes image(16, 7);
    const stImageInfo info = nbxtest::ImageInfo(4, 4, CAMERA_MEDIA_TYPE_MONO8, 16);
    ASSERT_EQ(CameraRecordPushFrame(H(), image.data(), &info), 0);  // ends at 2048 + 8 + 48
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // The 2048-byte header, the frame chunk's 8-byte header and 4 x 4 pixels at 3 bytes each (48)
    // fill the file exactly to this limit, so the index written at stop cannot fit.
    limit.rlim_cur = 2048 + 8 + 48;  // no room for the index
    setrlimit(RLIMIT_FSIZE, &limit);
    const int ret = CameraRecordStop(H());
    // The limit and the handler are restored before any expectation, so later files in this test
    // and in other tests are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // -23 reports the unfinished file, although the recording is closed all the same.
    EXPECT_EQ(ret, -23);
    // Gone all the same: a new push is refused as without a recording.
    EXPECT_EQ(CameraRecordPushFrame(H(), image.data(), &info), -1);
}

TEST_F(CameraFilesTest, StartOnAFullDiskLeavesNoFileBehind)
{
    ASSERT_EQ(Init(), 0);
    // The contents of a file that exists before the start, kept so the file can be compared byte
    // for byte afterwards.
    const Bytes old(100, 0x5A);
    FILE* f = std::fopen("old.avi", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
    ASSERT_EQ(std::fclose(f), 0);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 0;  // not one byte more fits
    setrlimit(RLIMIT_FSIZE, &full);
    // With a limit of 0 neither start can write its header, and both answer -22.
    const int fresh = CameraRecordStart(H(), "new.avi", 0, 0, 25);
    const int reused = CameraRecordStart(H(), "old.avi", 0, 0, 25);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(fresh, -22);
    // The file that this start created is removed again.
    EXPECT_FALSE(Exists("new.avi"));
    // A file that was there before is the caller's: kept as it was.
    EXPECT_EQ(reused, -22);
    EXPECT_EQ(ReadFileBytes("old.avi"), old);
}

TEST_F(CameraFilesTest, StartingAgainFinishesTheFirstRecording)
{
    ASSERT_EQ(Init(), 0);
    const Bytes image(16, 7);
    const stImageInfo info = nbxtest::ImageInfo(4, 4, CAMERA_MEDIA_TYPE_MONO8, 16);
    ASSERT_EQ(CameraRecordStart(H(), "first.avi", 0, 0, 25), 0);
    ASSERT_EQ(CameraRecordPushFrame(H(), image.data(), &info), 0);
    // A second start while recording closes the first file, index included, before opening the
    // next. The first file is complete without any stop.
    ASSERT_EQ(CameraRecordStart(H(), "second.avi", 0, 0, 25), 0);
    const nbxtest::AviLayout a = nbxtest::WalkAvi(ReadFileBytes("first.avi"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.totalFrames, 1u);
    EXPECT_TRUE(a.hasIndex);
    // Closing the camera finishes the second one.
    ASSERT_EQ(CameraRecordPushFrame(H(), image.data(), &info), 0);
    // Destroying the camera is the only step that ends the second recording here.
    cam.reset();
    const nbxtest::AviLayout b = nbxtest::WalkAvi(ReadFileBytes("second.avi"));
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.totalFrames, 1u);
}

// ---------------------------------------------------------------------------
// Image files

TEST_F(CameraFilesTest, BmpOfMono8HasAGreyPaletteAndBottomUpRows)
{
    ASSERT_EQ(Init(), 0);
    Bytes image(640 * 480);
    // Row r holds r & 0xFF, so rows 256 and above wrap; row 479 holds 223.
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i / 640);  // each row its own value
    }
    const stImageInfo info = nbxtest::ImageInfo(640, 480, CAMERA_MEDIA_TYPE_MONO8, image.size());
    ASSERT_EQ(CameraWriteImageFile(H(), "mono", image.data(), &info, 2, 0), 0);
    const Bytes b = ReadFileBytes("mono.bmp");
    // A 14-byte file header, a 40-byte info header and 256 palette entries of 4 bytes end at 1078.
    // Four more zero bytes (checked at 1078) put the pixels at 1082. 640 is a multiple of 4, so
    // the rows carry no padding.
    ASSERT_EQ(b.size(), 1082u + 640 * 480);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(nbxtest::Le32At(b, 2), 1082u + 640 * 480);
    EXPECT_EQ(nbxtest::Le32At(b, 10), 1082u);
    EXPECT_EQ(nbxtest::Le32At(b, 14), 40u);
    EXPECT_EQ(nbxtest::Le32At(b, 18), 640u);
    EXPECT_EQ(nbxtest::Le32At(b, 22), 480u);
    // Planes: a 16-bit little-endian field that holds 1.
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 8);
    // Image size field: the pixel bytes alone, 307200.
    EXPECT_EQ(nbxtest::Le32At(b, 34), 640u * 480);
    EXPECT_EQ(nbxtest::Le32At(b, 46), 256u);
    // Entry 200 stores blue, green and red of 200 (0xC8) and a zero fourth byte, so it reads back
    // as 0x00C8C8C8.
    EXPECT_EQ(nbxtest::Le32At(b, 54 + 4 * 200), 0x00C8C8C8u);  // palette entry 200
    EXPECT_EQ(nbxtest::Le32At(b, 1078), 0u);
    // The file's first row is image row 479, whose value wrapped to a byte is 223.
    EXPECT_EQ(b[1082], 479 & 0xFF);  // first stored row: the last image row
    // The file's last byte is the value of row 0.
    EXPECT_EQ(b.back(), 0);
}

TEST_F(CameraFilesTest, BmpRowsArePaddedToFourBytes)
{
    ASSERT_EQ(Init(), 0);
    struct Case {
        const char* name;
        Conversion source;
        // 58 for 24 and 32 bits, which is 54 header bytes plus 4. For 8 bits it is 1082, which
        // adds the 1024-byte palette.
        uint32_t dataOffset;
        int bitsPerPixel;
        Bytes pixels;  // as stored, padding included
    };
    // A 2-pixel RGB8 row is 6 bytes, padded to 8 with two zeros. Mono16 becomes 8-bit grey, with 2
    // bytes per row padded to 4.
    const Case cases[] = {
        // 24-bit: rows of 6 bytes padded to 8.
        {"RGB8", kConversions[3], 58, 24, {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}},
        {"BGR8", kConversions[4], 58, 24, {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
        // 32-bit keeps alpha; rows need no padding.
        {"RGBA8", kConversions[5], 58, 32, {9, 8, 7, 99, 12, 11, 10, 99, 3, 2, 1, 99, 6, 5, 4, 99}},
        // 8-bit: rows of 2 bytes padded to 4.
        {"Mono16", kConversions[2], 1082, 8, {0x01, 0xAB, 0, 0, 0x12, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stImageInfo info = nbxtest::ImageInfo(2, 2, c.source.mediaType, c.source.image.size());
        ASSERT_EQ(CameraWriteImageFile(H(), c.name, c.source.image.data(), &info, 2, 0), 0);
        const Bytes b = ReadFileBytes(std::string(c.name) + ".bmp");
        ASSERT_EQ(b.size(), c.dataOffset + c.pixels.size());
        EXPECT_EQ(nbxtest::Le32At(b, 2), b.size());
        EXPECT_EQ(nbxtest::Le32At(b, 10), c.dataOffset);
        EXPECT_EQ(b[28], c.bitsPerPixel);
        // The image size field counts padding: 16 for two rows of 8 bytes, 8 for two rows of 4.
        EXPECT_EQ(nbxtest::Le32At(b, 34), c.pixels.size());
        EXPECT_EQ(Bytes(b.begin() + c.dataOffset, b.end()), c.pixels);
    }
}

TEST_F(CameraFilesTest, RawPngAndRefusedFiles)
{
    ASSERT_EQ(Init(), 0);
    const Bytes bayer = {1, 2, 3, 4, 5, 6};
    const stImageInfo bayerInfo = nbxtest::ImageInfo(3, 2, CAMERA_MEDIA_TYPE_BAYGR8, 6);
    // File type 4 writes a .raw file holding the Bayer bytes exactly as given, with no header and
    // no conversion.
    ASSERT_EQ(CameraWriteImageFile(H(), "bayer", bayer.data(), &bayerInfo, 4, 0), 0);
    EXPECT_EQ(ReadFileBytes("bayer.raw"), bayer);

    // PNG: red first, top row first, every pixel as converted.
    const Conversion& bgr = kConversions[4];
    const stImageInfo bgrInfo = nbxtest::ImageInfo(2, 2, bgr.mediaType, bgr.image.size());
    ASSERT_EQ(CameraWriteImageFile(H(), "colour", bgr.image.data(), &bgrInfo, 8, 0), 0);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // libpng's simplified reader opens the file and hands back its pixels as 8-bit RGB.
    ASSERT_NE(png_image_begin_read_from_file(&png, "colour.png"), 0);
    EXPECT_EQ(png.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    Bytes pixels(PNG_IMAGE_SIZE(png));
    ASSERT_NE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr), 0);
    // The BGR source pixel 1,2,3 becomes R 3, G 2, B 1. Unlike AVI and BMP, the top row (source
    // 1..6) comes first.
    EXPECT_EQ(pixels, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

    struct Case {
        const char* name;
        const uint8_t* data;
        stImageInfo info;
        int fileType;
        int expected;
        const char* file;
    };
    // Raw takes Bayer data here, and colour is refused with -6. File type 3 is refused. Bayer
    // cannot go to PNG or BMP (-4). With type 1, a null pointer is -6, and so are 11 bytes where 2
    // x 2 BGR8 needs 12. None of these leaves its file behind.
    const Case cases[] = {
        {"raw of colour", bgr.image.data(), bgrInfo, 4, -6, "refused.raw"},
        {"file type 3", bgr.image.data(), bgrInfo, 3, -6, "refused.jpg"},
        {"PNG of Bayer", bayer.data(), bayerInfo, 8, -4, "refused.png"},
        {"BMP of Bayer", bayer.data(), bayerInfo, 2, -4, "refused.bmp"},
        {"null data", nullptr, bgrInfo, 1, -6, "refused.jpg"},
        {"short data", bgr.image.data(), nbxtest::ImageInfo(2, 2, bgr.mediaType, 11), 1, -6, "refused.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraWriteImageFile(H(), "refused", c.data, &c.info, c.fileType, 90), c.expected);
        EXPECT_FALSE(Exists(c.file));
    }
    // A raw file under a directory that does not exist answers -1, not the -22 of a recording.
    EXPECT_EQ(CameraWriteImageFile(H(), "missing/dir", bayer.data(), &bayerInfo, 4, 0), -1);
}

TEST_F(CameraFilesTest, JpegTakesTheLowByteOfTheQuality)
{
    ASSERT_EQ(Init(), 0);
    Bytes image(32 * 16 * 4);
    for (size_t i = 0; i < image.size(); ++i) {
        // i*37 wrapped to a byte spreads varying values over the 32 x 16 RGBA8 image.
        image[i] = static_cast<uint8_t>(i * 37);
    }
    const stImageInfo info = nbxtest::ImageInfo(32, 16, CAMERA_MEDIA_TYPE_RGBA8, image.size());
    ASSERT_EQ(CameraWriteImageFile(H(), "q90", image.data(), &info, 1, 90), 0);
    // 0x100 + 90 is 346, but only its low byte, 90, takes effect, so both files must match byte
    // for byte.
    ASSERT_EQ(CameraWriteImageFile(H(), "q346", image.data(), &info, 1, 0x100 + 90), 0);
    const Bytes a = ReadFileBytes("q90.jpg");
    ASSERT_GT(a.size(), 4u);
    EXPECT_EQ(a, ReadFileBytes("q346.jpg"));
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[1], 0xD8);
}

// ---------------------------------------------------------------------------
// Snapshots

TEST_F(CameraFilesTest, SnapshotResolutionRecords)
{
    ASSERT_EQ(Init(), 0);
    ResolutionDesc out = {};
    // With nothing set, the snapshot resolution reads back as the camera's current one.
    EXPECT_EQ(CameraGetResolutionForSnap(H(), &out), 0);
    EXPECT_EQ(out.iOutWidth, 640);  // none set: the current one
    // A null output is accepted and answers 0.
    EXPECT_EQ(CameraGetResolutionForSnap(H(), nullptr), 0);

    ResolutionDesc r = {};
    r.iIndex = 255;
    r.iRoiWidth = 321;  // rounded down to even, the output width to a multiple of 4
    r.iRoiHeight = 241;
    // 322 comes back as 320 and 241 as 240, and the resize fields come back as 0.
    r.iOutWidth = 322;
    r.iOutHeight = 241;
    r.iResizeWidth = 160;
    r.iResizeHeight = 120;
    ASSERT_EQ(CameraSetResolutionForSnap(H(), &r), 0);
    ASSERT_EQ(CameraGetResolutionForSnap(H(), &out), 0);
    EXPECT_EQ(out.iIndex, 255);
    EXPECT_EQ(out.iOutWidth, 320);
    EXPECT_EQ(out.iOutHeight, 240);
    EXPECT_EQ(out.iResizeWidth, 0);
    EXPECT_EQ(out.iResizeHeight, 0);

    // A preset's size under another index is that preset.
    ResolutionDesc preset = {};
    // Preset 4's description, used as a size the camera accepts.
    ASSERT_EQ(CameraGetResolution(H(), 4, &preset), 0);
    r = preset;
    r.iIndex = 255;
    r.iOutWidth += 2;  // rounded back
    ASSERT_EQ(CameraSetResolutionForSnap(H(), &r), 0);
    ASSERT_EQ(CameraGetResolutionForSnap(H(), &out), 0);
    // Index 255 is kept even though the rounded size is preset 4's.
    EXPECT_EQ(out.iIndex, 255);
    r.iIndex = 4;
    ASSERT_EQ(CameraSetResolutionForSnap(H(), &r), 0);
    ASSERT_EQ(CameraGetResolutionForSnap(H(), &out), 0);
    EXPECT_EQ(out.iIndex, 4);
    // Under index 4, every field equals the preset's, the rounded width included; memcmp compares
    // the whole structure.
    EXPECT_EQ(std::memcmp(&out, &preset, sizeof(out)), 0);

    // Without a size of its own: the current preset.
    r = ResolutionDesc{};
    ASSERT_EQ(CameraSetResolutionForSnap(H(), &r), 0);
    ASSERT_EQ(CameraGetResolutionForSnap(H(), &out), 0);
    // An all-zero description gives index 1, the current preset.
    EXPECT_EQ(out.iIndex, 1);

    struct Case {
        const char* name;
        uint32_t decimation;
        int width;
        int x;
    };
    // Each case changes one thing from a 320 x 240 window at index 255: decimation 2, an x of 1700
    // that puts the window past the sensor, or a width of 32. Each is refused with -6.
    const Case bad[] = {{"decimation not offered", 2, 320, 0},
                        {"window past the sensor", 0, 320, 1700},
                        {"below the minimum width", 0, 32, 0}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        r = ResolutionDesc{};
        r.iIndex = 255;
        r.uDecimation = c.decimation;
        r.iRoiX = c.x;
        r.iRoiWidth = r.iOutWidth = c.width;
        r.iRoiHeight = r.iOutHeight = 240;
        EXPECT_EQ(CameraSetResolutionForSnap(H(), &r), -6);
    }
    // A null input is -6, unlike the null output accepted by the getter.
    EXPECT_EQ(CameraSetResolutionForSnap(H(), nullptr), -6);
}

TEST_F(CameraFilesTest, SnapshotOfAStoppedCameraStartsAndStopsCapture)
{
    ASSERT_EQ(Init(), 0);
    // The exposure is set before the snapshot, so it is the value read into info.dExposureUs.
    dev->exposureUs = 2500.0;
    // A frame of before the call waits unread; the snapshot is the frame
    // that comes once capture began.
    ASSERT_EQ(dev->PushPatternFrame(4), 0);
    std::atomic<bool> done{false};
    // Pushes seed 5 only after the device has logged StartCapture, retrying until a push succeeds
    // or done is set.
    std::thread camera([&] {
        while (!done) {
            if (!dev->CallsNamed("StartCapture").empty() && dev->PushPatternFrame(5) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CFrameBufferShared frame;
    stImageInfo info = {};
    uint8_t* data = nullptr;
    const int ret = CameraSnapToBuffer(H(), &frame, &info, &data, nbxtest::kWorkTimeoutMs);
    done = true;
    camera.join();
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(info.iWidth, 640);
    EXPECT_EQ(info.iHeight, 480);
    EXPECT_EQ(info.dExposureUs, 2500.0);  // the settings read before the frame
    ASSERT_NE(data, nullptr);
    const stImageInfo current = dev->CurrentImageInfo();
    // The pixels match pattern 5, not 4, so the frame pushed before capture was dropped.
    EXPECT_EQ(Bytes(data, data + info.uBytes), StreamingFakeDevice::Pattern(current, 5));
    EXPECT_EQ(ReleaseFrame(H(), frame), 0);
    // The device drops what it read out while capture was stopped.
    EXPECT_EQ(nbxtest::ToString(dev->Calls()),
              nbxtest::ToString({{"StopStream", {}},
                                 {"StartStream", {}},
                                 {"StartCapture", {}},
                                 {"Img_Enable", {}},
                                 {"StopCapture", {}}}));
    // No snapshot resolution is set here, and this line is not logged; the test below sets one and
    // counts the line twice.
    EXPECT_EQ(nbxtest::SyslogCount("CameraSnapToBuffer 1!!!"), 0);

    // Nothing comes: -12, outputs cleared, capture stopped again.
    dev->ClearLog();
    // Any non-null value will do, so the check below shows that the failing call sets data to
    // null.
    data = reinterpret_cast<uint8_t*>(&info);
    // With no frame pushed, the 20 ms wait ends in -12.
    EXPECT_EQ(CameraSnapToBuffer(H(), &frame, &info, &data, 20), -12);
    EXPECT_FALSE(frame);
    EXPECT_EQ(data, nullptr);
    // Capture that was started for the snapshot is stopped again after the timeout too.
    EXPECT_EQ(dev->Calls().back().op, "StopCapture");
}

TEST_F(CameraFilesTest, SnapshotAtItsOwnResolutionReopensTwice)
{
    ASSERT_EQ(Init(), 0);
    // Capture is running before the snapshot, so the test can check that it is still running
    // afterwards.
    ASSERT_EQ(CameraStartCapture(H()), 0);
    ResolutionDesc r = {};
    r.iIndex = 255;
    r.iRoiWidth = r.iOutWidth = 320;
    r.iRoiHeight = r.iOutHeight = 240;
    ASSERT_EQ(CameraSetResolutionForSnap(H(), &r), 0);
    std::atomic<bool> done{false};
    // The frame of the snapshot's stream, once that stream is open.
    std::thread camera([&] {
        while (!done) {
            // Pushes seed 9 only once the device's last parameters carry the snapshot's width of
            // 320, so the frame comes from the reopened stream.
            if (dev->LastParam().sResolution.iOutWidth == 320 && dev->PushPatternFrame(9) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CFrameBufferShared frame;
    stImageInfo info = {};
    // A null data pointer is accepted; the frame and its info still come back.
    const int ret = CameraSnapToBuffer(H(), &frame, &info, nullptr, 5000);
    done = true;
    camera.join();
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(info.iWidth, 320);
    EXPECT_EQ(info.iHeight, 240);
    EXPECT_EQ(ReleaseFrame(H(), frame), 0);
    // Logged twice: once for the move to 320 x 240 and once for the move back.
    EXPECT_EQ(nbxtest::SyslogCount("CameraSnapToBuffer 1!!!"), 2);
    // Back at the camera's own resolution, still capturing.
    EXPECT_EQ(dev->LastParam().sResolution.iOutWidth, 640);
    ResolutionDesc current = {};
    ASSERT_EQ(CameraGetCurrentResolution(H(), &current), 0);
    EXPECT_EQ(current.iOutWidth, 640);
    int index = -1;
    ASSERT_EQ(CameraGetResolutionMode(H(), &index), 0);
    EXPECT_EQ(index, 1);
    // Capture that was running before the snapshot is started again as the last step.
    EXPECT_EQ(dev->Calls().back().op, "StartCapture");
}

TEST_F(CameraFilesTest, SnapshotFindsTheDeviceLost)
{
    ASSERT_EQ(Init(), 0);
    // Stream status -38 makes the snapshot answer -12 and marks the camera lost, which is logged
    // once.
    ASSERT_EQ(dev->SetStreamStatus(-38), 0);
    CFrameBufferShared frame;
    uint8_t* data = nullptr;
    // A null info pointer is accepted here.
    EXPECT_EQ(CameraSnapToBuffer(H(), &frame, nullptr, &data, 1000), -12);
    EXPECT_FALSE(frame);
    EXPECT_TRUE(cam->IsLost());
    EXPECT_EQ(nbxtest::SyslogCount("lost device register!!!!"), 1);
    // A null handle answers -6 before any wait.
    EXPECT_EQ(CameraSnapToBuffer(nullptr, &frame, nullptr, &data, 1000), -6);
}

}  // namespace
