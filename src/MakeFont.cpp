#include "MakeFont.h"

CMakeFont::~CMakeFont() = default;

int CMakeFont::PrepareFont(int /*size*/)
{
    return 0;
}

int CMakeFont::RenderText(const char* /*text*/, uint8_t* /*mask*/, int /*width*/, int /*height*/)
{
    return 0;
}
