/*
 * Writes packed grey or RGB buffers as PNG or JPEG. Each public writer checks its arguments and
 * then opens a COutputFile, or for memory prepares a MemoryDestination. It hands the encoding to
 * EncodePng or EncodeJpeg, which set the library's error jump and return -1 when the library
 * fails. A file is committed only after a successful encode. Rows are read tightly packed from the
 * caller's buffer, without copying.
 */
#include "ImageFileWriter.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "DebugLog.h"
#include "OutputFile.h"

// libpng and libjpeg report errors by longjmp to the setjmp of the function
// that called them. Only the functions below call setjmp, and they keep no
// objects with destructors between it and the library calls.

namespace {

// Bytes of one row, or 0 for an image these writers do not take.
size_t RowBytes(int width, int height, int channels, const char* data)
{
    // Height is checked here although only width and channels give the row size.
    if (width <= 0 || height <= 0 || data == nullptr) {
        return 0;
    }
    return static_cast<size_t>(width) * static_cast<size_t>(channels);
}

// ---------------------------------------------------------------------------
// PNG

int EncodePng(png_structp png, png_infop info, FILE* file, int width, int height, int colorType,
              png_bytep* rows)
{
    // volatile so the flag keeps its value after the longjmp; it tells an error raised by
    // png_write_end from one in the earlier writes.
    volatile bool ending = false;
    if (setjmp(png_jmpbuf(png))) {
        if (ending) {
            std::printf("[write_png_file] Error during end of write\n");
        }
        return -1;
    }
    png_init_io(png, file);
    // Eight bits per sample, no interlace, default compression and filter.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    ending = true;
    png_write_end(png, nullptr);
    return 0;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegErrorManager {
    // pub must stay first: JpegErrorExit casts cinfo->err back to this struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void JpegOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugLog("libjpeg: %s\n", text);
}

// Replaces libjpeg's default exit of the process with a jump back to the setjmp in EncodeJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// A growing malloc'd buffer as libjpeg's destination.
struct MemoryDestination {
    // First member, so cinfo->dest casts back to this struct.
    jpeg_destination_mgr pub;
    JOCTET* data;
    size_t capacity;
    size_t used;
};

constexpr size_t kMemoryChunk = 64 * 1024;

// Called from jpeg_start_compress; a failed allocation raises a libjpeg error, which jumps back
// through JpegErrorExit.
void MemoryInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->data = static_cast<JOCTET*>(std::malloc(kMemoryChunk));
    if (dest->data == nullptr) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    dest->capacity = kMemoryChunk;
    dest->pub.next_output_byte = dest->data;
    dest->pub.free_in_buffer = dest->capacity;
}

// Called when the buffer is full: doubles it and continues after the old end. Example: a full 64
// KiB buffer becomes 128 KiB with 64 KiB free from offset 64 KiB. On failure the old buffer stays
// in data for the caller to free.
boolean MemoryGrow(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    const size_t capacity = dest->capacity * 2;
    auto* grown = static_cast<JOCTET*>(std::realloc(dest->data, capacity));
    if (grown == nullptr) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    dest->data = grown;
    dest->pub.next_output_byte = grown + dest->capacity;
    dest->pub.free_in_buffer = capacity - dest->capacity;
    dest->capacity = capacity;
    return TRUE;
}

void MemoryTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // Called by jpeg_finish_compress: the bytes written are the capacity less what is still free.
    dest->used = dest->capacity - dest->pub.free_in_buffer;
}

// Compresses into file, or into memory when file is null. 0 or -1.
int EncodeJpeg(int width, int height, int type, int quality, const uint8_t* data, size_t rowBytes, FILE* file,
               MemoryDestination* memory)
{
    jpeg_compress_struct cinfo{};
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    // Every libjpeg error lands here; the compress object is destroyed and any memory buffer is
    // left to the caller.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    if (file != nullptr) {
        jpeg_stdio_dest(&cinfo, file);
    } else {
        memory->pub.init_destination = MemoryInit;
        memory->pub.empty_output_buffer = MemoryGrow;
        memory->pub.term_destination = MemoryTerm;
        cinfo.dest = &memory->pub;
    }
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // type 1 is grey and anything else RGB; JpegRowBytes lets only 1 and 2 through.
    cinfo.input_components = type == 1 ? 1 : 3;
    cinfo.in_color_space = type == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE restricts the quantisation tables to baseline JPEG.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One scanline per call, top row first, rowBytes apart in the caller's buffer.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(data + static_cast<size_t>(cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

size_t JpegRowBytes(int width, int height, int type, const char* data)
{
    if (type != 1 && type != 2) {
        return 0;
    }
    return RowBytes(width, height, type == 1 ? 1 : 3, data);
}

}  // namespace

int write_png_file(int width, int height, int colorType, char* data, const char* path)
{
    // Only grey (0) and RGB (2) get a row size; any other colour type is refused.
    const size_t rowBytes =
        colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB
            ? RowBytes(width, height, colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3, data)
            : 0;
    if (rowBytes == 0 || path == nullptr) {
        return -1;
    }
    // Row pointers into the caller's data; the pixels themselves are not copied.
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[static_cast<size_t>(height)]);
    if (!rows) {
        return -1;
    }
    for (size_t i = 0; i < static_cast<size_t>(height); ++i) {
        rows[i] = reinterpret_cast<png_bytep>(data) + rowBytes * i;
    }
    COutputFile out;
    if (!out.Open(path)) {
        return -1;
    }
    // ret stays -1 when either libpng struct cannot be created.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    int ret = -1;
    if (info != nullptr) {
        ret = EncodePng(png, info, out.Stream(), width, height, colorType, rows.get());
    }
    // Released whether encoding failed or not; the info struct is passed only if it was created.
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (ret != 0 || !out.Commit()) {
        return -1;  // the partial file is gone
    }
    return 0;
}

int write_jpeg_file(int width, int height, int type, int quality, char* data, const char* path)
{
    const size_t rowBytes = JpegRowBytes(width, height, type, data);
    if (rowBytes == 0 || path == nullptr) {
        return -1;
    }
    COutputFile out;
    if (!out.Open(path)) {
        return -1;
    }
    const int ret = EncodeJpeg(width, height, type, quality, reinterpret_cast<const uint8_t*>(data), rowBytes,
                               out.Stream(), nullptr);
    if (ret != 0 || !out.Commit()) {
        return -1;
    }
    return 0;
}

int write_jpeg_mem(int width, int height, int type, int quality, char* data, unsigned char** buffer,
                   unsigned long* size)
{
    // With both outputs present they are cleared before any other check, so every later failure
    // leaves them null and 0.
    if (buffer == nullptr || size == nullptr) {
        return -1;
    }
    *buffer = nullptr;
    *size = 0;
    const size_t rowBytes = JpegRowBytes(width, height, type, data);
    if (rowBytes == 0) {
        return -1;
    }
    MemoryDestination memory{};
    const int ret =
        EncodeJpeg(width, height, type, quality, reinterpret_cast<const uint8_t*>(data), rowBytes, nullptr, &memory);
    // On failure data is null or a partial buffer, both of which free accepts; on success the
    // malloc'd buffer passes to the caller.
    if (ret != 0) {
        std::free(memory.data);
        return -1;
    }
    *buffer = memory.data;
    *size = static_cast<unsigned long>(memory.used);
    return 0;
}
