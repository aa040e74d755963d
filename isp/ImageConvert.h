// Pixel conversion for image files, recordings and the display buffer: a
// frame of one media type into packed grey, RGB, BGR or BGRA rows, top-down
// or bottom-up.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PixelLayout { Grey8, Rgb24, Bgr24, Bgra32 };

// How the pixels of a frame are read.
struct PixelSource {
    enum Kind { Grey8, Grey16, Rgb24, Bgr24, Rgba32, Bgra32 };
    Kind kind = Grey8;
    int shift = 0;  // Grey16: right shift to 8 bits

    int BytesPerPixel() const;
    bool IsGrey() const { return kind == Grey8 || kind == Grey16; }
};

// The media types image files and recordings take: Mono8, Mono12 and Mono16
// (samples shifted right by 4 and 8), RGB8, BGR8, RGBA8, BGRA8. false for
// any other.
bool FilePixelSource(uint32_t mediaType, PixelSource* source);

// Converts height rows of width pixels into dst, whose rows are dstStride
// bytes apart; with bottomUp the last source row is written first. Colour
// to grey is not converted (false). Grey becomes equal red, green and blue;
// BGRA from three-byte pixels gets alpha 0.
bool ConvertPixels(const uint8_t* src, const PixelSource& source, int width, int height, PixelLayout layout,
                   uint8_t* dst, size_t dstStride, bool bottomUp);

// Bytes of width x height pixels of a layout or a source, 0 for an empty or
// negative size.
uint64_t LayoutBytes(PixelLayout layout, int width, int height);
uint64_t SourceBytes(const PixelSource& source, int width, int height);
