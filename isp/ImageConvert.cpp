/*
 * Converts packed frames row by row. SelectRow picks, from the source kind and the target layout,
 * one instance of the ConvertRow template. ConvertPixels walks the rows with that instance, or
 * copies them when SameLayout finds nothing to change. Colour to grey has no instance, so such a
 * request fails before any row is written.
 */
#include "ImageConvert.h"

#include <cstring>

#include "MediaType.h"

namespace {

int LayoutPixelBytes(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Grey8:
        return 1;
    case PixelLayout::Rgb24:
    case PixelLayout::Bgr24:
        return 3;
    case PixelLayout::Bgra32:
        return 4;
    }
    return 0;
}

// One row of width pixels; shift is used only for Grey16 sources. Grey output takes the red value,
// which for grey sources equals the sample.
template <PixelSource::Kind K, PixelLayout L>
void ConvertRow(const uint8_t* s, uint8_t* d, int width, int shift)
{
    for (int x = 0; x < width; ++x) {
        uint8_t r = 0;
        uint8_t g = 0;
        uint8_t b = 0;
        uint8_t a = 0;
        if constexpr (K == PixelSource::Grey8) {
            r = g = b = s[x];
        } else if constexpr (K == PixelSource::Grey16) {
            // Little-endian 16-bit sample. Example Mono12, shift 4: 0x0ABC becomes 0xAB.
            const unsigned sample = static_cast<unsigned>(s[2 * x]) | static_cast<unsigned>(s[2 * x + 1]) << 8;
            r = g = b = static_cast<uint8_t>(sample >> shift);
        } else if constexpr (K == PixelSource::Rgb24 || K == PixelSource::Bgr24) {
            const uint8_t* p = s + 3 * x;
            r = K == PixelSource::Rgb24 ? p[0] : p[2];
            g = p[1];
            b = K == PixelSource::Rgb24 ? p[2] : p[0];
        } else {
            // Four-byte sources, RGBA or BGRA; only Bgra32 output keeps alpha, and three-byte or
            // grey sources leave it 0.
            const uint8_t* p = s + 4 * x;
            r = K == PixelSource::Rgba32 ? p[0] : p[2];
            g = p[1];
            b = K == PixelSource::Rgba32 ? p[2] : p[0];
            a = p[3];
        }
        if constexpr (L == PixelLayout::Grey8) {
            d[x] = r;
        } else if constexpr (L == PixelLayout::Rgb24) {
            d[3 * x] = r;
            d[3 * x + 1] = g;
            d[3 * x + 2] = b;
        } else if constexpr (L == PixelLayout::Bgr24) {
            d[3 * x] = b;
            d[3 * x + 1] = g;
            d[3 * x + 2] = r;
        } else {
            d[4 * x] = b;
            d[4 * x + 1] = g;
            d[4 * x + 2] = r;
            d[4 * x + 3] = a;
        }
    }
}

using RowFunction = void (*)(const uint8_t*, uint8_t*, int, int);

template <PixelSource::Kind K>
RowFunction RowFor(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Grey8:
        // A colour source has no grey instance and yields null, which ConvertPixels reports as
        // false.
        if constexpr (K == PixelSource::Grey8 || K == PixelSource::Grey16) {
            return ConvertRow<K, PixelLayout::Grey8>;
        }
        return nullptr;
    case PixelLayout::Rgb24:
        return ConvertRow<K, PixelLayout::Rgb24>;
    case PixelLayout::Bgr24:
        return ConvertRow<K, PixelLayout::Bgr24>;
    case PixelLayout::Bgra32:
        return ConvertRow<K, PixelLayout::Bgra32>;
    }
    return nullptr;
}

// Also returns a function for the pairs SameLayout copies, so the null check in ConvertPixels
// passes for them too.
RowFunction SelectRow(PixelSource::Kind kind, PixelLayout layout)
{
    switch (kind) {
    case PixelSource::Grey8:
        return RowFor<PixelSource::Grey8>(layout);
    case PixelSource::Grey16:
        return RowFor<PixelSource::Grey16>(layout);
    case PixelSource::Rgb24:
        return RowFor<PixelSource::Rgb24>(layout);
    case PixelSource::Bgr24:
        return RowFor<PixelSource::Bgr24>(layout);
    case PixelSource::Rgba32:
        return RowFor<PixelSource::Rgba32>(layout);
    case PixelSource::Bgra32:
        return RowFor<PixelSource::Bgra32>(layout);
    }
    return nullptr;
}

// The source already is the layout: rows are copied.
bool SameLayout(PixelSource::Kind kind, PixelLayout layout)
{
    return (kind == PixelSource::Grey8 && layout == PixelLayout::Grey8) ||
           (kind == PixelSource::Rgb24 && layout == PixelLayout::Rgb24) ||
           (kind == PixelSource::Bgr24 && layout == PixelLayout::Bgr24) ||
           (kind == PixelSource::Bgra32 && layout == PixelLayout::Bgra32);
}

}  // namespace

// 0 only for a kind outside the enum.
int PixelSource::BytesPerPixel() const
{
    switch (kind) {
    case Grey8:
        return 1;
    case Grey16:
        return 2;
    case Rgb24:
    case Bgr24:
        return 3;
    case Rgba32:
    case Bgra32:
        return 4;
    }
    return 0;
}

// Mono12 and Mono16 are read as 16-bit samples; the shifts of 4 and 8 keep their top eight bits.
bool FilePixelSource(uint32_t mediaType, PixelSource* source)
{
    switch (mediaType) {
    case CAMERA_MEDIA_TYPE_MONO8:
        *source = {PixelSource::Grey8, 0};
        return true;
    case CAMERA_MEDIA_TYPE_MONO12:
        *source = {PixelSource::Grey16, 4};
        return true;
    case CAMERA_MEDIA_TYPE_MONO16:
        *source = {PixelSource::Grey16, 8};
        return true;
    case CAMERA_MEDIA_TYPE_RGB8:
        *source = {PixelSource::Rgb24, 0};
        return true;
    case CAMERA_MEDIA_TYPE_BGR8:
        *source = {PixelSource::Bgr24, 0};
        return true;
    case CAMERA_MEDIA_TYPE_RGBA8:
        *source = {PixelSource::Rgba32, 0};
        return true;
    case CAMERA_MEDIA_TYPE_BGRA8:
        *source = {PixelSource::Bgra32, 0};
        return true;
    default:
        return false;
    }
}

bool ConvertPixels(const uint8_t* src, const PixelSource& source, int width, int height, PixelLayout layout,
                   uint8_t* dst, size_t dstStride, bool bottomUp)
{
    const RowFunction row = SelectRow(source.kind, layout);
    if (row == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // Source rows are packed without padding; only the destination has its own stride, which must
    // be at least the layout's row bytes.
    const size_t srcStride = static_cast<size_t>(width) * source.BytesPerPixel();
    const bool copy = SameLayout(source.kind, layout);
    for (int y = 0; y < height; ++y) {
        // Example, height 3 with bottomUp: destination rows 0, 1, 2 take source rows 2, 1, 0.
        const uint8_t* s = src + srcStride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        uint8_t* d = dst + dstStride * static_cast<size_t>(y);
        if (copy) {
            // In the same layout, source and destination rows have equal bytes, so a whole source
            // row is copied.
            std::memcpy(d, s, srcStride);
        } else {
            row(s, d, width, source.shift);
        }
    }
    return true;
}

uint64_t LayoutBytes(PixelLayout layout, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Computed in 64 bits so large sizes do not wrap in int.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * LayoutPixelBytes(layout);
}

uint64_t SourceBytes(const PixelSource& source, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * source.BytesPerPixel();
}
