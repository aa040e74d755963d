// The window a camera's frames would be drawn into. This build draws nothing:
// every operation succeeds without effect, the frame rectangle is empty, and
// the display does not draw by itself. Single-thread (the camera lock).
#pragma once

#include <cstdint>

struct tDisplayRect {
    int iLeft;
    int iTop;
    int iWidth;
    int iHeight;
};

class Display {
public:
    Display() = default;
    virtual ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    int Init(void* window);
    int SetPaused(bool paused);
    int Start();
    int Stop();
    // Four bytes per pixel, blue first.
    int ShowFrame(const uint8_t* bgra, int width, int height);
    int GetFrameRect(tDisplayRect* rect);
    int GetState(int* state);
    // 0 when the display draws frames by itself; -1 here.
    int DrawsItself();
};
