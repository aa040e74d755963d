// Text rendering for overlays. This build has no font: preparing succeeds and
// rendering leaves the glyph mask as it is.
#pragma once

#include <cstdint>

class CMakeFont {
public:
    CMakeFont() = default;
    virtual ~CMakeFont();
    CMakeFont(const CMakeFont&) = delete;
    CMakeFont& operator=(const CMakeFont&) = delete;

    int PrepareFont(int size);
    // mask: width x height bytes, non-zero where the text covers a pixel.
    int RenderText(const char* text, uint8_t* mask, int width, int height);
};
