// Camera control: snapshots at a resolution of their own, and frames written
// to raw, BMP, PNG and JPEG files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ByteOrder.h"
#include "CameraControl.h"
#include "DebugLog.h"
#include "ImageConvert.h"
#include "ImageFileWriter.h"
#include "OutputFile.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

enum ImageFileType { kFileJpeg = 1, kFileBmp = 2, kFileRaw = 4, kFilePng = 8 };

// Decimation, binning and sum binning each 0 or allowed by the sensor's mask
// (bit value - 1).
bool ModesAllowed(const ResolutionDesc& r, const SensorResolutionRange& range)
{
    // Zero means the mode is off and always passes. Otherwise value N needs bit N-1 of the mask:
    // value 3 with mask 0b0100 passes, and with mask 0b0011 it fails. Values above 32 fail before
    // the shift, so the shift never reaches 32 bits.
    auto allowed = [](uint32_t value, uint32_t mask) { return value == 0 || (value <= 32 && ((mask >> (value - 1)) & 1u)); };
    return allowed(r.uDecimation, range.uDecimationMask) && allowed(r.uBinMode, range.uBinModeMask) &&
           allowed(r.uBinSumMode, range.uBinSumModeMask);
}

bool IsMonoOrBayer(uint32_t mediaType)
{
    // Only the top byte of the media type is tested; the lower 24 bits are ignored.
    return (mediaType >> 24) == 0x01;
}

// BMP: 8-bit grey with a grey palette, or 24- and 32-bit blue-first colour;
// rows bottom-up, each padded to 4 bytes. 0, -4 for a media type without a
// BMP form, -6 for an image too large for the format, -1 when the file
// cannot be written.
int WriteBmpFile(const char* path, const uint8_t* data, int width, int height, const PixelSource& source)
{
    // Grey sources become 8-bit palette images, 4-byte-per-pixel sources keep an alpha byte, and
    // everything else is written as 3 bytes per pixel.
    const PixelLayout layout = source.IsGrey() ? PixelLayout::Grey8
                               : source.BytesPerPixel() == 4 ? PixelLayout::Bgra32
                                                              : PixelLayout::Bgr24;
    const int depth = static_cast<int>(LayoutBytes(layout, 1, 1));
    const bool grey = layout == PixelLayout::Grey8;
    // The grey header carries the 256-entry palette after the 54-byte header, so its pixels start
    // much later than colour pixels.
    const uint32_t dataOffset = grey ? 1082 : 58;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * depth;
    // Rows are rounded up to a multiple of 4 bytes: width 3 at 3 bytes per pixel gives 9 bytes,
    // padded to 12.
    const uint64_t paddedRow = (rowBytes + 3) & ~uint64_t{3};
    const uint64_t pixelBytes = paddedRow * static_cast<uint64_t>(height);
    // The BMP size fields are 32-bit, so the whole file must fit in 32 bits; the 64-bit sums keep
    // the test itself from wrapping.
    if (pixelBytes + dataOffset > UINT32_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }

    // Sized for the grey case; colour files write only the first 58 bytes of this zero-filled
    // array.
    uint8_t header[1082] = {};
    header[0] = 'B';
    header[1] = 'M';
    // Standard BMP header fields, little-endian: file size, pixel offset, 40-byte info header,
    // width, height, one plane, bits per pixel and pixel-data size.
    PutLe32(header + 2, static_cast<uint32_t>(pixelBytes + dataOffset));
    PutLe32(header + 10, dataOffset);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<uint32_t>(width));
    PutLe32(header + 22, static_cast<uint32_t>(height));  // positive: bottom-up
    PutLe16(header + 26, 1);
    PutLe16(header + 28, static_cast<uint16_t>(depth * 8));
    PutLe32(header + 34, static_cast<uint32_t>(pixelBytes));
    if (grey) {
        // Grey files declare 256 palette colours, and palette entry i is grey level i in its blue,
        // green and red bytes.
        PutLe32(header + 46, 256);
        for (int i = 0; i < 256; ++i) {
            uint8_t* entry = header + 54 + 4 * i;
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        }
    }
    // The row buffer is value-initialised, so the pad bytes start out as zero.
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[paddedRow]());
    if (!row) {
        return CAMERA_STATUS_ERROR;
    }
    COutputFile out;
    if (!out.Open(path) || !out.Write(header, dataOffset)) {
        return CAMERA_STATUS_ERROR;
    }
    // The source is taken as tightly packed rows with no padding of their own.
    const size_t srcStride = static_cast<size_t>(width) * source.BytesPerPixel();
    // BMP stores the bottom row first, so source rows are read from the last row up to the first.
    // Each row is converted on its own into the padded buffer.
    for (int y = height - 1; y >= 0; --y) {
        ConvertPixels(data + srcStride * static_cast<size_t>(y), source, width, 1, layout, row.get(), paddedRow,
                      false);
        if (!out.Write(row.get(), paddedRow)) {
            return CAMERA_STATUS_ERROR;
        }
    }
    return out.Commit() ? CAMERA_STATUS_OK : CAMERA_STATUS_ERROR;
}

// The frame bytes are written unchanged, with no header.
int WriteRawFile(const char* path, const uint8_t* data, uint32_t bytes)
{
    COutputFile out;
    if (!out.Open(path) || !out.Write(data, bytes) || !out.Commit()) {
        return CAMERA_STATUS_ERROR;
    }
    return CAMERA_STATUS_OK;
}

// PNG and JPEG take packed grey or RGB.
int WriteEncodedFile(int fileType, const char* path, const uint8_t* data, int width, int height,
                     const PixelSource& source, int quality)
{
    const PixelLayout layout = source.IsGrey() ? PixelLayout::Grey8 : PixelLayout::Rgb24;
    const uint64_t bytes = LayoutBytes(layout, width, height);
    // This test only matters where size_t is narrower than 64 bits.
    if (bytes > SIZE_MAX) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!image) {
        return CAMERA_STATUS_ERROR;
    }
    const size_t stride = static_cast<size_t>(LayoutBytes(layout, width, 1));
    // The whole image is converted in one pass into a packed buffer whose row stride is width
    // times the layout's bytes per pixel.
    ConvertPixels(data, source, width, height, layout, image.get(), stride, false);
    char* pixels = reinterpret_cast<char*>(image.get());
    if (fileType == kFilePng) {
        return write_png_file(width, height, source.IsGrey() ? 0 : 2, pixels, path);
    }
    // Only the low byte of quality is passed on, so 356 reaches the encoder as 100.
    return write_jpeg_file(width, height, source.IsGrey() ? 1 : 2, quality & 0xFF, pixels, path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot resolution

int CameraControl::CameraSetResolutionForSnap(const ResolutionDesc* record)
{
    Lock lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // The decimation, binning and sum-binning modes are checked against the sensor before anything
    // else is looked at.
    if (record == nullptr || !ModesAllowed(*record, m_property.sResolutionRange)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    ResolutionDesc res = *record;
    ResolutionDesc preset = {};
    // A record that has both output sizes sets its own snapshot size. Resizing is cleared before
    // the record is checked.
    if (res.iOutWidth != 0 && res.iOutHeight != 0) {
        res.iResizeWidth = 0;
        res.iResizeHeight = 0;
        // If CheckResolution rejects the record, the stored snapshot resolution stays as it was.
        if (CheckResolution(&res, false) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        // The stored preset is used only if the index names a preset with the same output size.
        // Any other record is stored as custom with index 255.
        if (res.iIndex != 255 && CameraGetResolution(res.iIndex, &preset) == CAMERA_STATUS_OK &&
            preset.iOutWidth == res.iOutWidth && preset.iOutHeight == res.iOutHeight) {
            m_block.sSnapResolution = preset;
        } else {
            res.iIndex = 255;
            m_block.sSnapResolution = res;
        }
        return CAMERA_STATUS_OK;
    }
    // No size of its own: snapshots at the current preset, or none.
    res.iIndex = m_block.sSettings.iResolutionIndex;
    // The current preset is copied now. If the stream's resolution changes later, snapshots still
    // switch back to this preset.
    if (res.iIndex != 255 && CameraGetResolution(res.iIndex, &preset) == CAMERA_STATUS_OK) {
        m_block.sSnapResolution = preset;
    } else {
        // With zero sizes, the snapshot follows whatever resolution the stream has at snap time.
        res.iOutWidth = 0;  // a record without both sizes is no resolution
        res.iOutHeight = 0;
        m_block.sSnapResolution = res;
    }
    return CAMERA_STATUS_OK;
}

// A null pointer returns OK without taking the lock.
int CameraControl::CameraGetResolutionForSnap(ResolutionDesc* out)
{
    if (out == nullptr) {
        return CAMERA_STATUS_OK;
    }
    Lock lock(m_cameraLock);
    *out = m_block.sSnapResolution.iOutWidth != 0 ? m_block.sSnapResolution : m_curResolution;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Snapshot

int CameraControl::CameraSnapToBuffer(CFrameBufferShared& frame, stImageInfo* info, uint8_t** data, int waitMs)
{
    // The caller's frame is released before anything else, so it is empty on every failure path.
    frame.reset();
    Lock lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    CFrameBucketClient* client = m_client;
    if (client == nullptr) {
        return CAMERA_STATUS_NOT_INITED;
    }
    tCameraSettings& s = m_block.sSettings;
    // These values are restored at the end, whatever the outcome of the snapshot.
    const ResolutionDesc savedResolution = m_curResolution;
    const ResolutionDesc savedCustom = m_block.sCustomResolution;
    const int savedIndex = s.iResolutionIndex;
    const bool wasCapturing = m_capturing;
    stImageInfo head = {};
    // The exposure, line time and gain read here are copied into the returned frame's information.
    CameraGetFrameHead(&head, 0, 0);

    if (!m_capturing) {
        // A frame read out after this call, as after a capture start.
        DropEarlierFrames();
        if (StartCapture() != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
        // The sensor waits in standby until capture first ran.
        Img_Enable();
        m_capturing = true;
        m_lastFrameNs = NowNs();
    }

    int ret = CAMERA_STATUS_OK;
    bool lost = false;
    const ResolutionDesc& snap = m_block.sSnapResolution;
    // The stream is reopened only when a snapshot size is set and differs from the current one; a
    // matching size snaps from the running stream.
    const bool switched = snap.iOutWidth != 0 && (snap.iOutWidth != m_curResolution.iOutWidth ||
                                                  snap.iOutHeight != m_curResolution.iOutHeight);
    if (switched) {
        s.iResolutionIndex = snap.iIndex;
        if (snap.iIndex == 255) {
            m_block.sCustomResolution = snap;
        }
        CloseStream(1);
        DebugLog("CameraSnapToBuffer 1!!!\n");
        // If the restart fails, the loop is skipped and the restore below still runs.
        if (RestartStream(false, true) != CAMERA_STATUS_OK) {
            ret = CAMERA_STATUS_ERROR;
        }
    }

    CFrameBufferShared got;
    while (ret == CAMERA_STATUS_OK) {
        if (s.iTriggerMode == 1) {
            // In trigger mode 1 a software trigger is sent before every wait, including retries
            // after a rejected frame.
            CameraSoftTrigger();
        }
        const int wait = client->GetFullFrame(got, waitMs);
        if (wait == CAMERA_STATUS_OK && got) {
            stImageInfo frameInfo = {};
            got->GetImageInfo(&frameInfo);
            uint32_t bufferSize = 0;
            uint32_t expected = 0;
            got->GetBuffer(&bufferSize, &expected);
            // The usable image bytes are the filled part of the buffer less its header. For
            // example, a 1000-byte buffer expecting 1200 bytes with a 64-byte header holds 936
            // bytes.
            const uint32_t filled = std::min(bufferSize, expected);
            const uint32_t header = got->GetHeaderLen();
            const uint32_t valid = filled > header ? filled - header : 0;
            // Not one of an older stream, and holding what its information says.
            if (!IsStale(got) && frameInfo.uBytes <= valid) {
                frameInfo.dExposureUs = head.dExposureUs;
                frameInfo.dLineTimeUs = head.dLineTimeUs;
                frameInfo.iGain = head.iGain;
                if (info != nullptr) {
                    *info = frameInfo;
                }
                if (data != nullptr) {
                    *data = got->GetImageData(nullptr);
                }
                m_lastFrameNs = NowNs();
                // The buffer is handed to the caller's frame, which keeps the memory that *data
                // points into.
                frame = std::move(got);
                break;
            }
            // Rejected frames go back to the client, and the wait repeats.
            client->ReleaseFrame(got);
            got.reset();
            continue;
        }
        // A lost device is closed and registered as lost. It is reported as an expired wait, and
        // the lost flag stops the stream from being reopened below.
        if (wait == CAMERA_STATUS_DEVICE_LOST) {
            CloseStream(1);
            Detach();
            RegisterLost(this);
            DebugLog("lost device register!!!!\n");
            lost = true;
            ret = CAMERA_STATUS_WAIT_EXPIRED;
        } else if (wait == CAMERA_STATUS_WAIT_EXPIRED) {
            ret = CAMERA_STATUS_WAIT_EXPIRED;
        }
    }
    if (ret != CAMERA_STATUS_OK && data != nullptr) {
        *data = nullptr;
    }

    // Capture started only for this snapshot is stopped again.
    if (!wasCapturing) {
        StopCapture();
        m_capturing = false;
    }
    if (switched) {
        // The settings are restored before the stream is reopened, so it comes back at the
        // resolution it had before the snapshot.
        s.iResolutionIndex = savedIndex;
        m_block.sCustomResolution = savedCustom;
        m_curResolution = savedResolution;
        // A lost camera reopens with these when it comes back.
        if (!lost) {
            CloseStream(1);
            DebugLog("CameraSnapToBuffer 1!!!\n");
            // If the stream cannot be reopened, the camera is treated as lost.
            if (RestartStream(true, true) != CAMERA_STATUS_OK) {
                CloseStream(0);
                Detach();
                RegisterLost(this);
            }
        }
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Image files

int CameraControl::CameraWriteImageFile(const char* name, const uint8_t* data, const stImageInfo* info, int fileType,
                                        int quality)
{
    Lock lock(m_cameraLock);
    if (data == nullptr || info == nullptr || name == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Only the four single file-type values are accepted; a combined value such as 3 is rejected.
    // The suffix is appended to the name, so "shot" with the BMP type becomes "shot.bmp".
    const char* suffix = fileType == kFileJpeg  ? ".jpg"
                         : fileType == kFileBmp ? ".bmp"
                         : fileType == kFileRaw ? ".raw"
                         : fileType == kFilePng ? ".png"
                                                : nullptr;
    if (suffix == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const std::string path = std::string(name) + suffix;
    if (fileType == kFileRaw) {
        if (!IsMonoOrBayer(info->uMediaType)) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        // Raw files take uBytes bytes as given; their size is not checked against width and
        // height.
        return WriteRawFile(path.c_str(), data, info->uBytes);
    }
    PixelSource source;
    if (!FilePixelSource(info->uMediaType, &source)) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    const int width = info->iWidth;
    const int height = info->iHeight;
    const uint64_t needed = SourceBytes(source, width, height);
    // A zero size, such as zero width, or a buffer smaller than width and height need, is rejected
    // before any file is opened.
    if (needed == 0 || info->uBytes < needed) {
        return CAMERA_STATUS_BAD_ARGUMENT;  // the information promises more than the data holds
    }
    if (fileType == kFileBmp) {
        return WriteBmpFile(path.c_str(), data, width, height, source);
    }
    return WriteEncodedFile(fileType, path.c_str(), data, width, height, source, quality);
}
