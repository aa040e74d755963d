// Camera control: recording processed frames into an AVI file. Each frame is
// converted to 24-bit BGR, bottom row first (the header declares a positive
// height), into one buffer made for the first frame, and written as a key
// frame. The recording has its own mutex, so a slow disk never holds up the
// camera lock.
#include <climits>
#include <new>

#include "AviFile.h"
#include "CameraControl.h"
#include "DebugLog.h"
#include "ImageConvert.h"

void CameraControl::AviFileCloser::operator()(avifile_t* file) const
{
    avifile_close(file);
}

int CameraControl::CameraRecordStart(const char* path, int a, int b, int fps)
{
    // The header's rate field holds fps x 1000000 in 32 bits.
    if (fps < 0 || fps > 4294) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // A recording still open is finished, not dropped.
    if (m_recorder && avifile_close(m_recorder.release()) != 0) {
        DebugLog("%s\n", avifile_error_text());
    }
    m_recordValueA = a;
    m_recordValueB = b;
    m_recordFps = fps;
    m_recordBuffer.reset();
    m_recorder.reset(avifile_create(path));
    if (!m_recorder) {
        DebugLog("open avi file failed\n");
        return CAMERA_STATUS_FILE_OPEN_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraRecordPushFrame(const uint8_t* data, const stImageInfo* info)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    avifile_t* file = m_recorder.get();
    if (file == nullptr) {
        DebugLog("the record is not start, push frame to record file failed\n");
        return CAMERA_STATUS_ERROR;
    }
    if (data == nullptr || info == nullptr || info->iWidth <= 0 || info->iHeight <= 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const int width = info->iWidth;
    const int height = info->iHeight;
    if (avifile_frame_count(file) == 0 &&
        avifile_set_video_format(file, width, height, static_cast<double>(m_recordFps), "RGB") != 0) {
        DebugLog("write frame to avi file failed\n");
        return CAMERA_STATUS_FILE_IO_ERROR;
    }
    if (width != avifile_width(file) || height != avifile_height(file)) {
        DebugLog("frame size error, the width or height of frame is changed.\n");
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    PixelSource source;
    if (!FilePixelSource(info->uMediaType, &source)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // The information must describe data the caller really has.
    if (info->uBytes < SourceBytes(source, width, height)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint64_t bytes = LayoutBytes(PixelLayout::Bgr24, width, height);
    if (bytes > static_cast<uint64_t>(avifile_max_size) || bytes > static_cast<uint64_t>(LONG_MAX)) {
        DebugLog("write frame to avi file failed\n");
        return CAMERA_STATUS_FILE_IO_ERROR;
    }
    if (!m_recordBuffer) {
        m_recordBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!m_recordBuffer) {
            return CAMERA_STATUS_FILE_IO_ERROR;
        }
    }
    ConvertPixels(data, source, width, height, PixelLayout::Bgr24, m_recordBuffer.get(),
                  static_cast<size_t>(width) * 3, true);
    if (avifile_put_video_frame(file, m_recordBuffer.get(), static_cast<long>(bytes), 1) != 0) {
        DebugLog("write frame to avi file failed\n");
        return CAMERA_STATUS_FILE_IO_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraRecordStop()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (!m_recorder) {
        DebugLog("the record is not start, push frame to record file failed\n");
        return CAMERA_STATUS_ERROR;
    }
    m_recordBuffer.reset();
    // A file whose index or header did not reach the disk is reported.
    if (avifile_close(m_recorder.release()) != 0) {
        DebugLog("%s\n", avifile_error_text());
        return CAMERA_STATUS_FILE_IO_ERROR;
    }
    return CAMERA_STATUS_OK;
}
