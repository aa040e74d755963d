/*
 * Each operation returns 0 and draws nothing. The two getters fill a non-null output with zeros
 * and leave a null one alone, and DrawsItself answers -1.
 */
#include "Display.h"

Display::~Display() = default;

int Display::Init(void* /*window*/)
{
    return 0;
}

int Display::SetPaused(bool /*paused*/)
{
    return 0;
}

int Display::Start()
{
    return 0;
}

int Display::Stop()
{
    return 0;
}

int Display::ShowFrame(const uint8_t* /*bgra*/, int /*width*/, int /*height*/)
{
    return 0;
}

int Display::GetFrameRect(tDisplayRect* rect)
{
    if (rect != nullptr) {
        *rect = tDisplayRect{};
    }
    return 0;
}

int Display::GetState(int* state)
{
    if (state != nullptr) {
        *state = 0;
    }
    return 0;
}

int Display::DrawsItself()
{
    return -1;
}
