// Camera control: the display path (frames converted to four bytes per pixel
// for a display object that draws nothing in this build), cross lines and the
// measurement-window overlays drawn into colour frames.
#include <algorithm>
#include <memory>
#include <new>

#include "CameraControl.h"
#include "DebugLog.h"
#include "ImageConvert.h"
#include "MakeFont.h"
#include "MediaType.h"
#include "SettingAccess.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Size of the cross-line array the setter and getter index; CameraDrawOverlay walks the whole
// array in m_block.
constexpr unsigned kCrossLineSlots = 9;

// How the display reads a frame: the file sources, and any other 8-bit mono
// or Bayer code as grey. false for what it cannot read.
bool DisplaySource(uint32_t mediaType, PixelSource* source)
{
    // Types the file writers read are taken first, so the grey rule below catches only the
    // remaining 8-bit mono and Bayer codes.
    if (FilePixelSource(mediaType, source)) {
        return true;
    }
    // The top byte 0x01 marks the mono and Bayer family; a 16-bit Bayer code with no file rule is
    // refused here.
    if ((mediaType >> 24) == 0x01 && MediaTypeBits(mediaType) == 8) {
        *source = {PixelSource::Grey8, 0};
        return true;
    }
    return false;
}

// A colour frame the overlays can draw into.
struct Canvas {
    uint8_t* data;
    int width;
    int height;
    int bytesPerPixel;
    bool redFirst;

    // Put does no bounds check, so every caller keeps x and y inside the canvas. With redFirst the
    // bytes are r, g, b, otherwise b, g, r; the fourth byte of a 32-bit pixel is left as it was.
    void Put(int x, int y, uint8_t r, uint8_t g, uint8_t b) const
    {
        uint8_t* p = data + (static_cast<size_t>(y) * width + x) * bytesPerPixel;
        p[0] = redFirst ? r : b;
        p[1] = g;
        p[2] = redFirst ? b : r;
    }
    void HLine(int y, int x0, int x1, uint8_t r, uint8_t g, uint8_t b) const
    {
        for (int x = x0; x <= x1; ++x) {
            Put(x, y, r, g, b);
        }
    }
    void VLine(int x, int y0, int y1, uint8_t r, uint8_t g, uint8_t b) const
    {
        for (int y = y0; y <= y1; ++y) {
            Put(x, y, r, g, b);
        }
    }
    // Four one-pixel lines, kept inside the image; the whole image for a
    // window never set.
    void Rect(const int window[4], uint8_t r, uint8_t g, uint8_t b) const
    {
        // A zero or negative width or height means the window was never set, so the whole image is
        // outlined.
        const bool none = window[2] <= 0 || window[3] <= 0;
        const int w[4] = {none ? 0 : window[0], none ? 0 : window[1], none ? width : window[2],
                          none ? height : window[3]};
        // The edges are clamped to the image and computed in 64 bits, so large windows cannot
        // overflow. For example, in a 640 x 480 image the window {600, 10, 100, 50} gives left
        // 600, top 10, right min(700, 639) = 639 and bottom 60.
        const int64_t left = std::clamp<int64_t>(w[0], 0, width - 1);
        const int64_t top = std::clamp<int64_t>(w[1], 0, height - 1);
        const int64_t right = std::clamp<int64_t>(int64_t{w[0]} + w[2], left, width - 1);
        const int64_t bottom = std::clamp<int64_t>(int64_t{w[1]} + w[3], top, height - 1);
        HLine(static_cast<int>(top), static_cast<int>(left), static_cast<int>(right), r, g, b);
        HLine(static_cast<int>(bottom), static_cast<int>(left), static_cast<int>(right), r, g, b);
        VLine(static_cast<int>(left), static_cast<int>(top), static_cast<int>(bottom), r, g, b);
        VLine(static_cast<int>(right), static_cast<int>(top), static_cast<int>(bottom), r, g, b);
    }
};

// RGB8, BGR8, RGBA8 or BGRA8 data that holds what the information says.
bool MakeCanvas(uint8_t* data, const stImageInfo* info, Canvas* canvas)
{
    if (data == nullptr || info == nullptr || info->iWidth <= 0 || info->iHeight <= 0) {
        return false;
    }
    const uint32_t low = info->uMediaType & 0xFF;
    const uint32_t bits = MediaTypeBits(info->uMediaType);
    // Only colour types with top byte 0x02 pass: low byte 0x14 puts red first, 0x15 blue first,
    // and only 24 or 32 bits are accepted. Mono and Bayer frames get no overlay.
    if ((info->uMediaType >> 24) != 0x02 || (low != 0x14 && low != 0x15) || (bits != 24 && bits != 32)) {
        return false;
    }
    const int bytesPerPixel = static_cast<int>(bits / 8);
    // The product is taken in 64 bits so a large frame cannot wrap. A 640 x 480 RGB8 frame needs
    // 921600 bytes and is refused when uBytes is smaller.
    if (static_cast<uint64_t>(info->iWidth) * info->iHeight * bytesPerPixel > info->uBytes) {
        return false;
    }
    *canvas = {data, info->iWidth, info->iHeight, bytesPerPixel, low == 0x14};
    return true;
}

}  // namespace

void CameraControl::ReleaseDisplayAndRecording()
{
    // The display parts are freed under the caller's camera lock. Clearing m_displayCreated makes
    // the window-visible setters answer bad argument until the next CameraDisplayInit.
    DebugLog("del m_pDisplayBuffer:%p\n", static_cast<void*>(m_pDisplayBuffer.get()));
    m_pDisplayBuffer.reset();
    m_displayBufferSize = 0;
    m_display.reset();
    m_displayCreated = false;
    // The recording is guarded by its own mutex, so a frame being pushed finishes before the file
    // is closed.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_recordBuffer.reset();
    m_recorder.reset();  // finishes the file
}

// ---------------------------------------------------------------------------
// Display

int CameraControl::CameraDisplayInit(void* window)
{
    Lock lock(m_cameraLock);
    if (!m_initialized) {
        return CAMERA_STATUS_NOT_INITED;
    }
    stImageInfo head = {};
    CameraGetFrameHead(&head, m_curResolution.iResizeWidth, m_curResolution.iResizeHeight);
    // Any earlier display object is replaced. On failure the display is dropped and the created
    // flag cleared, so the play, start, stop and query calls answer not-initialised.
    m_display = std::make_unique<Display>();
    if (m_display->Init(window) != 0) {
        m_display.reset();
        m_displayCreated = false;
        return CAMERA_STATUS_ERROR;
    }
    m_displayCreated = true;
    m_displayWindow = window;
    // A pause set before this call carries over to the new display object.
    m_display->SetPaused(m_displayPaused);
    return CAMERA_STATUS_OK;
}

int CameraControl::DisplayFrame(const uint8_t* data, const stImageInfo* info)
{
    Lock lock(m_cameraLock);
    if (!m_initialized || !m_display) {
        return CAMERA_STATUS_NOT_INITED;
    }
    PixelSource source;
    if (data == nullptr || info == nullptr || !DisplaySource(info->uMediaType, &source)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // A zero size, or a frame shorter than its information claims, is refused before any
    // conversion reads it.
    const uint64_t needed = SourceBytes(source, info->iWidth, info->iHeight);
    if (needed == 0 || info->uBytes < needed) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Grows only: frames of one size convert without allocating.
    const uint64_t bytes = std::max<uint64_t>(uint64_t{info->uBytes} * 4,
                                              LayoutBytes(PixelLayout::Bgra32, info->iWidth, info->iHeight));
    // Sizes above SIZE_MAX are refused on 32-bit builds before the cast. When the allocation fails
    // the size drops to 0, so the next frame tries to allocate again.
    if (bytes > m_displayBufferSize) {
        if (bytes > SIZE_MAX) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        m_pDisplayBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        m_displayBufferSize = m_pDisplayBuffer ? bytes : 0;
        if (!m_pDisplayBuffer) {
            return CAMERA_STATUS_ERROR;
        }
    }
    // The output stride is four bytes per pixel. For example, a 640-pixel row takes 2560 bytes.
    ConvertPixels(data, source, info->iWidth, info->iHeight, PixelLayout::Bgra32, m_pDisplayBuffer.get(),
                  static_cast<size_t>(info->iWidth) * 4, false);
    const int selfDrawing = m_display->DrawsItself() == 0 ? 1 : 0;
    // When showing fails, a fresh, uninitialised display object takes the old one's place and the
    // call still answers OK.
    if (m_display->ShowFrame(m_pDisplayBuffer.get(), info->iWidth, info->iHeight) != 0) {
        DebugLog("DisplayFrame %d err\n", selfDrawing);
        DebugLog(" !!!!!!DisplayFrame err!!!\n");
        m_display = std::make_unique<Display>();
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDisplayPlay(int mode)
{
    Lock lock(m_cameraLock);
    if (!m_displayCreated || !m_display) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // 1 resumes and 0 pauses. Any other mode only sends the current state to the display again.
    if (mode == 1) {
        m_displayPaused = false;
    } else if (mode == 0) {
        m_displayPaused = true;
    }
    m_display->SetPaused(m_displayPaused);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDisplayStart()
{
    Lock lock(m_cameraLock);
    if (!m_displayCreated || !m_display) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // A paused display refuses both start and stop.
    if (m_displayPaused) {
        return CAMERA_STATUS_ERROR;
    }
    m_display->Start();
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDisplayStop()
{
    Lock lock(m_cameraLock);
    if (!m_displayCreated || !m_display) {
        return CAMERA_STATUS_NOT_INITED;
    }
    if (m_displayPaused) {
        return CAMERA_STATUS_ERROR;
    }
    m_display->Stop();
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDisplayQuery()
{
    Lock lock(m_cameraLock);
    if (!m_displayCreated || !m_display) {
        return CAMERA_STATUS_NOT_INITED;
    }
    int state = 0;
    m_display->GetState(&state);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetDisplayCallback(CameraDisplayCallback callback, void* context,
                                            CameraDisplayCallback* previous)
{
    Lock lock(m_cameraLock);
    // A callback can only be set once a display object exists. previous, when given, receives the
    // callback it replaces.
    if (callback == nullptr || !m_display) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    PutIfGiven(previous, m_displayCallback);
    m_displayCallback = callback;
    m_displayContext = context;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetDisplayMode(int mode, int option)
{
    Lock lock(m_cameraLock);
    m_displayMode[0] = mode;
    m_displayMode[1] = option;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraResetDisplayMode()
{
    Lock lock(m_cameraLock);
    // Only the mode is reset; the option keeps its stored value.
    m_displayMode[0] = 0;
    return CAMERA_STATUS_OK;
}

int CameraControl::DisplayCodeOfMediaType(uint32_t mediaType)
{
    switch (mediaType) {
    case CAMERA_MEDIA_TYPE_MONO:
        return 0;
    case CAMERA_MEDIA_TYPE_RGB8:
        return 1;
    case CAMERA_MEDIA_TYPE_BGR8:
        return 2;
    case CAMERA_MEDIA_TYPE_RGBA8:
        return 3;
    case CAMERA_MEDIA_TYPE_BGRA8:
        return 4;
    default:
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
}

// ---------------------------------------------------------------------------
// Cross lines and overlays

int CameraControl::CameraSetCrossLine(int slot, int x, int y, uint32_t colour, int enabled)
{
    Lock lock(m_cameraLock);
    // Unsigned: a negative slot is out of range too.
    if (static_cast<unsigned>(slot) >= kCrossLineSlots) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    tCrossLine& line = m_block.asCrossLines[slot];
    // Disabling a line keeps its position and colour, so enabling it again with new values is the
    // only way they change.
    line.iEnabled = enabled;
    if (enabled != 0) {
        line.iX = x;
        line.iY = y;
        line.uColour = colour;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetCrossLine(int slot, int* x, int* y, uint32_t* colour, uint8_t* enabled)
{
    Lock lock(m_cameraLock);
    if (static_cast<unsigned>(slot) >= kCrossLineSlots) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const tCrossLine& line = m_block.asCrossLines[slot];
    PutIfGiven(x, line.iX);
    PutIfGiven(y, line.iY);
    PutIfGiven(colour, line.uColour);
    PutIfGiven(enabled, static_cast<uint8_t>(line.iEnabled != 0 ? 1 : 0));
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDrawOverlay(uint8_t* data, const stImageInfo* info)
{
    Lock lock(m_cameraLock);
    Canvas canvas;
    if (!MakeCanvas(data, info, &canvas)) {
        return CAMERA_STATUS_OK;  // not a colour frame: left as it is
    }
    // Lines on row or column 0, or beyond the frame, are skipped. A line spans the whole frame in
    // both directions.
    for (const tCrossLine& line : m_block.asCrossLines) {
        if (line.iEnabled == 0 || line.iX <= 0 || line.iX >= canvas.width || line.iY <= 0 ||
            line.iY >= canvas.height) {
            continue;
        }
        // Cross-line colours take red from the low byte (0x00BBGGRR), while CameraDrawText takes
        // red from bits 16 to 23.
        const uint8_t r = line.uColour & 0xFF;
        const uint8_t g = (line.uColour >> 8) & 0xFF;
        const uint8_t b = (line.uColour >> 16) & 0xFF;
        canvas.HLine(line.iY, 0, canvas.width - 1, r, g, b);
        canvas.VLine(line.iX, 0, canvas.height - 1, r, g, b);
    }
    int w[4];
    if (m_block.bAeWinVisible != 0) {
        // The window getters take the recursive camera lock again and answer the window in
        // output-image coordinates. This is the same frame the rectangle is drawn into.
        CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]);
        canvas.Rect(w, 255, 255, 0);  // yellow
    }
    if (m_block.bWbWinVisible != 0) {
        CameraGetWbWindow(&w[0], &w[1], &w[2], &w[3]);
        canvas.Rect(w, 0, 255, 255);  // cyan
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraDrawText(uint8_t* data, const stImageInfo* info, int x, int y, const char* text,
                                  uint32_t colour)
{
    Lock lock(m_cameraLock);
    Canvas canvas;
    if (text == nullptr || !MakeCanvas(data, info, &canvas)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CMakeFont font;
    constexpr int kGlyphHeight = 16;
    // The font is prepared before the position test, so a position outside the image still answers
    // -1 when the font fails.
    if (font.PrepareFont(kGlyphHeight) != 0) {
        return CAMERA_STATUS_ERROR;
    }
    // A start point outside the image draws nothing and answers OK.
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
        return CAMERA_STATUS_OK;
    }
    // The mask runs from x to the right edge and is at most one glyph high. For example, at (600,
    // 470) in a 640 x 480 image it is 40 x 10.
    const int width = canvas.width - x;
    const int height = std::min(kGlyphHeight, canvas.height - y);
    // The trailing () zero-fills the mask, so pixels the renderer leaves untouched stay undrawn.
    std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[static_cast<size_t>(width) * height]());
    if (!mask || font.RenderText(text, mask.get(), width, height) != 0) {
        return CAMERA_STATUS_ERROR;
    }
    const uint8_t r = (colour >> 16) & 0xFF;
    const uint8_t g = (colour >> 8) & 0xFF;
    const uint8_t b = colour & 0xFF;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            if (mask[static_cast<size_t>(j) * width + i] != 0) {
                canvas.Put(x + i, y + j, r, g, b);
            }
        }
    }
    return CAMERA_STATUS_OK;
}
