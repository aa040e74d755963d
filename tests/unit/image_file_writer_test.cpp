// PNG and JPEG writers read back with libpng and libjpeg: exact pixels for
// PNG, components, size and quality for JPEG; arguments refused before a file
// exists; library errors and a full disk answer -1 and leave no file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "AviProbe.h"
#include "ImageFileWriter.h"
#include "TempWorkDir.h"

using nbxtest::ReadFileBytes;

namespace {

// Counts any path stat() can see as present, so directories and device nodes count too.
bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A linear congruential step makes the bytes repeat for a given seed, so every run writes the same
// image; each byte is bits 16 to 23 of the new state.
std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// The writers take char*; the pointer stays valid only while the vector is not resized.
char* Chars(std::vector<uint8_t>& v)
{
    return reinterpret_cast<char*>(v.data());
}

// ok stays false unless the whole image decoded; colourType -1 marks a file whose header was never
// read.
struct PngImage {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = -1;
    std::vector<uint8_t> pixels;
};

// Decodes into one contiguous buffer with no gap between rows, so the result compares byte for
// byte with the packed input; a file that cannot be opened gives ok false.
PngImage ReadPng(const char* path)
{
    PngImage out;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here, making setjmp nonzero; that skips ok = true but
    // still reaches the cleanup below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.depth = png_get_bit_depth(png, info);
        out.colourType = png_get_color_type(png, info);
        // At depth 8 a row is width times channels bytes: 257 RGB pixels give 771, a 5-wide grey
        // image gives 5.
        const size_t row = png_get_rowbytes(png, info);
        out.pixels.resize(row * out.height);
        std::vector<png_bytep> rows(out.height);
        for (uint32_t y = 0; y < out.height; ++y) {
            rows[y] = out.pixels.data() + row * y;
        }
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

struct JpegImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    bool baseline = false;
    std::vector<uint8_t> pixels;
};

JpegImage DecodeJpeg(const std::vector<uint8_t>& bytes)
{
    JpegImage out;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Baseline as the header shows it: sequential, Huffman coded and 8-bit samples; the marker
    // scan below can still turn it false.
    out.baseline = cinfo.progressive_mode == FALSE && cinfo.arith_code == FALSE && cinfo.data_precision == 8;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.components = cinfo.output_components;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline counts rows already read, so each one-row call fills the next slice of
        // the packed buffer.
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * out.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // A baseline frame is marked SOF0.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        // The first 0xFF 0xC0 pair anywhere in the stream keeps the header verdict; with no such
        // pair the image is not counted as baseline.
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            return out;
        }
    }
    out.baseline = false;
    return out;
}

// Each test gets its own fixture object, so each TempWorkDir member is built before and destroyed
// after a single test body.
class ImageFileWriterTest : public ::testing::Test {
protected:
    nbxtest::TempWorkDir dir;
};

TEST_F(ImageFileWriterTest, PngKeepsEveryPixel)
{
    struct Case {
        const char* name;
        int colourType;
        int width;
        int height;
        int channels;
    };
    // Colour type 0 is PNG grey with one byte per pixel and 2 is RGB with three; 257 wide makes a
    // 771-byte row.
    const Case cases[] = {{"grey", 0, 5, 3, 1}, {"rgb", 2, 3, 2, 3}, {"rgb wide", 2, 257, 9, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = Noise(static_cast<size_t>(c.width) * c.height * c.channels, 7);
        const std::string path = std::string(c.name) + ".png";
        ASSERT_EQ(write_png_file(c.width, c.height, c.colourType, Chars(image), path.c_str()), 0);
        const PngImage read = ReadPng(path.c_str());
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(read.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(read.depth, 8);
        EXPECT_EQ(read.colourType, c.colourType);
        // PNG is lossless and ReadPng packs rows, so the decoded bytes must equal the input
        // exactly.
        EXPECT_EQ(read.pixels, image);
    }
    // The IHDR as stored: width 3, height 2, depth 8, colour type 2.
    const std::vector<uint8_t> bytes = ReadFileBytes("rgb.png");
    ASSERT_GE(bytes.size(), 26u);
    // After the 8-byte signature and the 4-byte chunk length come the type at offsets 12 to 15,
    // width at 16 to 19 and height at 20 to 23 in big-endian, then depth at 24 and colour type at
    // 25.
    const std::vector<uint8_t> ihdr(bytes.begin() + 12, bytes.begin() + 26);
    const std::vector<uint8_t> expected = {'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 2, 8, 2};
    EXPECT_EQ(ihdr, expected);
}

TEST_F(ImageFileWriterTest, BadArgumentsAreRefusedBeforeAFileExists)
{
    // 192 bytes cover the largest valid request here, 4 x 4 x 3 = 48, so only the bad argument can
    // cause the refusal.
    std::vector<uint8_t> image(64 * 3, 0x55);
    struct Case {
        const char* name;
        int (*write)(char* data, const char* path);
    };
    // Captureless lambdas convert to the plain function pointer; each case breaks one argument:
    // PNG colour type 6, zero width, null data, JPEG types 3 and 0 (1 and 2 are accepted below),
    // or a negative height.
    const Case cases[] = {
        {"png colour type 6", [](char* d, const char* p) { return write_png_file(4, 4, 6, d, p); }},
        {"png width 0", [](char* d, const char* p) { return write_png_file(0, 4, 0, d, p); }},
        {"png null data", [](char*, const char* p) { return write_png_file(4, 4, 0, nullptr, p); }},
        {"jpeg type 3", [](char* d, const char* p) { return write_jpeg_file(4, 4, 3, 90, d, p); }},
        {"jpeg type 0", [](char* d, const char* p) { return write_jpeg_file(4, 4, 0, 90, d, p); }},
        {"jpeg negative height", [](char* d, const char* p) { return write_jpeg_file(4, -4, 1, 90, d, p); }},
        {"jpeg null data", [](char*, const char* p) { return write_jpeg_file(4, 4, 1, 90, nullptr, p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses one path, so checking it after each call shows that no refused call left
        // a file.
        EXPECT_EQ(c.write(Chars(image), "refused.img"), -1);
        EXPECT_FALSE(Exists("refused.img"));
    }
    // A path inside a directory that does not exist fails at open; only the return value is
    // checked here.
    EXPECT_EQ(write_png_file(4, 4, 0, Chars(image), "missing/dir.png"), -1);
    EXPECT_EQ(write_jpeg_file(4, 4, 1, 90, Chars(image), "missing/dir.jpg"), -1);
}

TEST_F(ImageFileWriterTest, JpegComponentsSizeAndQuality)
{
    // Each pixel is 100 plus column / 8, giving steps from 100 to 107 that are each 8 pixels wide;
    // data this smooth stays within 3 of the input at quality 90.
    std::vector<uint8_t> grey(64 * 48, 0);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint8_t>(100 + (i % 64) / 8);  // gentle steps
    }
    ASSERT_EQ(write_jpeg_file(64, 48, 1, 90, Chars(grey), "grey.jpg"), 0);
    const JpegImage g = DecodeJpeg(ReadFileBytes("grey.jpg"));
    EXPECT_EQ(g.width, 64u);
    EXPECT_EQ(g.height, 48u);
    EXPECT_EQ(g.components, 1);
    EXPECT_TRUE(g.baseline);
    ASSERT_EQ(g.pixels.size(), grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        ASSERT_NEAR(g.pixels[i], grey[i], 3) << "pixel " << i;
    }

    // Detail costs bytes: the same noisy RGB image is larger at a higher quality.
    std::vector<uint8_t> rgb = Noise(96 * 64 * 3, 11);
    ASSERT_EQ(write_jpeg_file(96, 64, 2, 10, Chars(rgb), "q10.jpg"), 0);
    ASSERT_EQ(write_jpeg_file(96, 64, 2, 95, Chars(rgb), "q95.jpg"), 0);
    const std::vector<uint8_t> low = ReadFileBytes("q10.jpg");
    const std::vector<uint8_t> high = ReadFileBytes("q95.jpg");
    // The quality 95 file must be more than twice the size of the quality 10 one; noise keeps the
    // encoder from shrinking either.
    EXPECT_LT(low.size() * 2, high.size());
    const JpegImage c = DecodeJpeg(high);
    EXPECT_EQ(c.components, 3);
    EXPECT_EQ(c.width, 96u);
    EXPECT_EQ(c.height, 64u);

    // Into memory: the same bytes as the file.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The writer allocates the buffer and hands it over; the test frees it with std::free.
    ASSERT_EQ(write_jpeg_mem(96, 64, 2, 95, Chars(rgb), &buffer, &size), 0);
    ASSERT_NE(buffer, nullptr);
    // Equal bytes mean memory and file output use the same encoder settings.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), high);
    std::free(buffer);
    // Type 5 is refused, and both outputs are reset even though buffer still held the freed
    // pointer from the call above.
    EXPECT_EQ(write_jpeg_mem(96, 64, 5, 95, Chars(rgb), &buffer, &size), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ImageFileWriterTest, LibraryErrorsComeBackAndRemoveThePartialFile)
{
    // Both libraries refuse these sizes from inside; the process goes on.
    std::vector<uint8_t> row(70000 * 3, 0x80);
    EXPECT_EQ(write_jpeg_file(70000, 1, 2, 90, Chars(row), "wide.jpg"), -1);
    EXPECT_FALSE(Exists("wide.jpg"));
    std::vector<uint8_t> tall(2000000, 0x80);
    // This is 2,000,000 rows of one grey byte each, and the buffer matches that size exactly.
    EXPECT_EQ(write_png_file(1, 2000000, 0, Chars(tall), "tall.png"), -1);
    EXPECT_FALSE(Exists("tall.png"));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The memory path must also report the library error and leave buffer null.
    EXPECT_EQ(write_jpeg_mem(70000, 1, 2, 90, Chars(row), &buffer, &size), -1);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(ImageFileWriterTest, FullDiskAnswersMinusOne)
{
    struct stat before;
    // /dev/full accepts opens and fails every write with ENOSPC, so the failure appears only once
    // data goes out.
    ASSERT_EQ(stat("/dev/full", &before), 0) << "the test needs /dev/full";
    std::vector<uint8_t> small(8 * 8 * 3, 0x10);
    // small is 192 bytes and can sit in the stdio buffer until close; large is 786,432 bytes, so
    // writes fail while encoding; both paths must return -1.
    std::vector<uint8_t> large = Noise(512 * 512 * 3, 5);  // more than a stdio buffer
    EXPECT_EQ(write_png_file(8, 8, 2, Chars(small), "/dev/full"), -1);
    EXPECT_EQ(write_png_file(512, 512, 2, Chars(large), "/dev/full"), -1);
    EXPECT_EQ(write_jpeg_file(8, 8, 2, 90, Chars(small), "/dev/full"), -1);
    EXPECT_EQ(write_jpeg_file(512, 512, 2, 90, Chars(large), "/dev/full"), -1);
    // A device is written to, never removed.
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    // After the failures the writers' cleanup must not have unlinked the path, so it must still be
    // a character device.
    EXPECT_TRUE(S_ISCHR(after.st_mode));
}

}  // namespace
