// Camera control: frame retrieval, device loss, host resize and sum binning,
// per-frame processing, the capture thread and the grab helpers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "CameraControl.h"
#include "CameraExposure.h"
#include "CameraISP.h"
#include "CameraWhiteBalance.h"
#include "DebugLog.h"
#include "MediaType.h"

namespace {

// Bytes of one sample of a mono or Bayer media type: 1 up to 8 bits, else 2.
int BytesPerSample(uint32_t mediaType)
{
    // MediaTypeBits returning 0 also gives 1 byte.
    return MediaTypeBits(mediaType) > 8 ? 2 : 1;
}

// Reads a 16-bit sample in host byte order through memcpy, so the pointer need not be aligned.
uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, sizeof(v));
}

// Source block positions and 12-bit weights of one output axis.
struct AxisStep {
    int block;      // block d
    int next;       // block d + 1, kept inside the image (its weight is 0 at the edge)
    uint32_t weight;  // of block d, 0..4096
};

// Maps output block i (one 2x2 pair of pixels) to source block d and its weight, scaling by
// src/dst. Example: src 8, dst 6, i 1 gives c 1.333, d 1, w (1 - 0.333) * 4096 = 2730 and next 2.
// From lastBlock on, and below 0, the weight is all on d.
AxisStep ResizeStep(int src, int dst, int i)
{
    // The block whose pair is the last full one, (src - 2) / 2; for src 8 this is 3.
    const int lastBlock = (src - 2) / 2;
    const double c = static_cast<double>(src) / dst * i;
    int d = static_cast<int>(std::floor(c));
    uint32_t w = static_cast<uint32_t>((1.0 - (c - d)) * 4096.0);
    if (d >= lastBlock) {
        d = lastBlock;
        w = 4096;
    } else if (d < 0) {
        d = 0;
        w = 4096;
    }
    const int next = std::min(d + 1, src / 2 - 1);
    return {d, next, w};
}

// Bilinear resize that moves whole 2x2 blocks, so each of the four phases (dx, dy) is blended only
// with the same phase of neighbouring blocks; this keeps a Bayer pattern intact. Rows have no
// padding: the stride is width samples.
template <typename Sample>
uint32_t Resize(const uint8_t* src, int width, int height, uint8_t* dst, int outWidth, int outHeight)
{
    constexpr size_t kSize = sizeof(Sample);
    auto at = [&](int x, int y) -> uint64_t {
        const uint8_t* p = src + (static_cast<size_t>(y) * width + x) * kSize;
        return kSize == 1 ? *p : Load16(p);
    };
    // An odd output width or height leaves its last column or row unwritten, and the byte count
    // returned leaves it out.
    const int blocksX = outWidth / 2;
    const int blocksY = outHeight / 2;
    for (int j = 0; j < blocksY; ++j) {
        const AxisStep row = ResizeStep(height, outHeight, j);
        const uint64_t f = row.weight;
        const uint64_t g = 4096 - f;
        for (int i = 0; i < blocksX; ++i) {
            const AxisStep col = ResizeStep(width, outWidth, i);
            const uint64_t h = col.weight;
            // The weight of column block, row block and their next blocks is recomputed per output
            // block; weights of f for the block row and h for the block column, so the four
            // products sum to 4096 * 4096.
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint64_t p1 = at(2 * col.next + dx, 2 * row.block + dy);
                    const uint64_t p2 = at(2 * col.next + dx, 2 * row.next + dy);
                    const uint64_t p3 = at(2 * col.block + dx, 2 * row.next + dy);
                    const uint64_t p4 = at(2 * col.block + dx, 2 * row.block + dy);
                    // Each pair of weights sums to 4096, so the total weight is 2^24 and the shift
                    // returns to sample scale. uint64 keeps 65535 * 2^24 from overflowing.
                    const uint64_t v = ((f * p1 + g * p2) * (4096 - h) + h * (g * p3 + f * p4)) >> 24;
                    uint8_t* out = dst + (static_cast<size_t>(2 * j + dy) * outWidth + 2 * i + dx) * kSize;
                    if (kSize == 1) {
                        *out = static_cast<uint8_t>(v);
                    } else {
                        Store16(out, static_cast<uint16_t>(v));
                    }
                }
            }
        }
    }
    // Bytes written: only the even part of the output size.
    return static_cast<uint32_t>(static_cast<uint64_t>(blocksX) * 2 * blocksY * 2 * kSize);
}

// Last source index an output index reads: neighbours for mono; for Bayer,
// output pairs 2m, 2m+1 read from 2nm (+1) in steps of 2.
int LastSource(int out, int n, bool bayer)
{
    // Mono: output index out sums source out*n up to out*n + n - 1. Example n 3, out 2: 6..8.
    if (!bayer) {
        return out * n + n - 1;
    }
    // Bayer example n 2, out 3: first source 2*2*1 + 1 = 5, last 5 + 2 = 7, so it sums 5 and 7,
    // both of the same colour phase.
    return 2 * n * (out / 2) + (out % 2) + 2 * (n - 1);
}

int FirstSource(int out, int n, bool bayer)
{
    return bayer ? 2 * n * (out / 2) + (out % 2) : out * n;
}

// Output size along one axis: size / n, less any trailing output whose sums
// would reach past the image.
int BinnedSize(int size, int n, bool bayer)
{
    // Example: size 10, n 3, Bayer: out starts at 3, output 2 would read up to 6 + 4 = 10, outside
    // the image, so out becomes 2 (output 1 reads up to 5).
    int out = size / n;
    while (out > 0 && LastSource(out - 1, n, bayer) >= size) {
        --out;
    }
    return out;
}

// Sums an n x n grid of same-phase samples (step 2 for Bayer, 1 for mono) into one output, clamped
// to limit. The caller sizes the output with BinnedSize, so no read passes the image.
template <typename Sample>
void SumBin(const uint8_t* src, int width, int n, bool bayer, uint32_t limit, uint8_t* dst, int outWidth,
            int outHeight)
{
    constexpr size_t kSize = sizeof(Sample);
    const int step = bayer ? 2 : 1;
    for (int y = 0; y < outHeight; ++y) {
        const int y0 = FirstSource(y, n, bayer);
        for (int x = 0; x < outWidth; ++x) {
            const int x0 = FirstSource(x, n, bayer);
            uint64_t sum = 0;
            for (int b = 0; b < n; ++b) {
                const uint8_t* row = src + static_cast<size_t>(y0 + b * step) * width * kSize;
                for (int a = 0; a < n; ++a) {
                    const uint8_t* p = row + static_cast<size_t>(x0 + a * step) * kSize;
                    sum += kSize == 1 ? *p : Load16(p);
                }
            }
            // Clamping rather than scaling: a bright 2x2 sum of 8-bit samples saturates at 255.
            const uint32_t v = static_cast<uint32_t>(std::min<uint64_t>(sum, limit));
            uint8_t* out = dst + (static_cast<size_t>(y) * outWidth + x) * kSize;
            if (kSize == 1) {
                *out = static_cast<uint8_t>(v);
            } else {
                Store16(out, static_cast<uint16_t>(v));
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

int64_t CameraControl::OutputImageBytes(const stImageInfo& info, uint32_t mediaType)
{
    // A non-positive size gives 0, which callers take as a failure.
    if (info.iWidth <= 0 || info.iHeight <= 0) {
        return 0;
    }
    uint32_t bits = MediaTypeBits(mediaType);
    if (bits == 0) {
        bits = 8;  // 0x01000000 is Mono8
    }
    const int64_t pixels = static_cast<int64_t>(info.iWidth) * info.iHeight;
    // Bits rounded up to whole bytes. Example: 5 x 1 pixels at 12 bits is 60 bits, (60 + 7) / 8 =
    // 8 bytes.
    return (pixels * bits + 7) / 8;
}

// How long a continuous stream may go without a frame before the camera counts as lost, from the
// longer of exposure and frame period in ms. Examples: 100 ms gives 5000; 3000 gives 6500; 6000
// gives 10000.
uint32_t CameraControl::LossLimitMs(double exposureUs, double framePeriodUs)
{
    const double value = std::max(exposureUs, framePeriodUs) / 1000.0;
    if (!(value >= 2500.0)) {  // also NaN
        return 5000;
    }
    if (value < 5000.0) {
        return static_cast<uint32_t>(2.0 * value + 500.0);
    }
    // The cap keeps the result within uint32_t.
    return static_cast<uint32_t>(std::min(value + 4000.0, 4.0e9));
}

uint32_t CameraControl::HostResize(const uint8_t* src, int width, int height, int bytesPerSample, uint8_t* dst,
                                   int outWidth, int outHeight)
{
    // Sizes below 2 have no full 2x2 block to blend.
    if (src == nullptr || dst == nullptr || width < 2 || height < 2 || outWidth < 2 || outHeight < 2) {
        return 0;
    }
    // Any sample size other than 2 is handled as 1 byte.
    if (bytesPerSample == 2) {
        return Resize<uint16_t>(src, width, height, dst, outWidth, outHeight);
    }
    return Resize<uint8_t>(src, width, height, dst, outWidth, outHeight);
}

uint32_t CameraControl::HostSumBinning(const uint8_t* src, int width, int height, uint32_t mediaType, int n,
                                       uint8_t* dst, int* outWidth, int* outHeight)
{
    bool bayer = false;
    bool wide = false;
    uint32_t limit = 0;
    // limit 0 marks a media type this binning does not handle.
    switch (mediaType) {
    case CAMERA_MEDIA_TYPE_MONO8:
        limit = 255;
        break;
    case CAMERA_MEDIA_TYPE_BAYGR8:
        bayer = true;
        limit = 255;
        break;
    case CAMERA_MEDIA_TYPE_MONO12:
        wide = true;
        limit = 4095;
        break;
    case CAMERA_MEDIA_TYPE_MONO16:
        wide = true;
        // Mono16 sums are clamped to 65535 only for n 2, else to 4095.
        limit = n == 2 ? 65535 : 4095;
        break;
    case CAMERA_MEDIA_TYPE_BAYGR12:
        wide = bayer = true;
        limit = 4095;
        break;
    case CAMERA_MEDIA_TYPE_BAYGR16:
        wide = bayer = true;
        limit = 65535;
        break;
    default:
        break;
    }
    const bool supported = limit != 0 && n >= 2 && n <= 4 && src != nullptr && dst != nullptr && width > 0 &&
                           height > 0;
    // When unsupported, the reported size is still width / n (0 for n <= 0), though nothing is
    // written.
    const int w = supported ? BinnedSize(width, n, bayer) : (n > 0 ? width / n : 0);
    const int h = supported ? BinnedSize(height, n, bayer) : (n > 0 ? height / n : 0);
    if (outWidth != nullptr) {
        *outWidth = w;
    }
    if (outHeight != nullptr) {
        *outHeight = h;
    }
    if (!supported || w <= 0 || h <= 0) {
        return 0;
    }
    if (wide) {
        SumBin<uint16_t>(src, width, n, bayer, limit, dst, w, h);
        // Returns the bytes written; 0 means nothing was binned.
        return static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 2);
    }
    SumBin<uint8_t>(src, width, n, bayer, limit, dst, w, h);
    return static_cast<uint32_t>(static_cast<uint64_t>(w) * h);
}

// ---------------------------------------------------------------------------
// Frame retrieval

bool CameraControl::DeclareLostIfDue(int waitResult)
{
    // Returns true only when this call declared the camera lost.
    if (IsLost()) {
        return false;  // another reader already did
    }
    // Deciding and closing: a camera that did not answer one request here
    // is waited on no more.
    CloseScope closing(*this);
    bool lost = waitResult == CAMERA_STATUS_DEVICE_LOST;
    // A stream that is not capturing delivers nothing by design.
    if (!lost && m_capturing) {
        const int mode = m_block.sSettings.iTriggerMode;
        // In trigger mode 0 only a timed-out wait counts, and only once LossLimitMs has passed
        // since the last delivered frame; modes 1 and 2 ask the device whether it can still be
        // reached instead.
        if (mode == 0) {
            if (waitResult == CAMERA_STATUS_WAIT_EXPIRED) {
                double exposure = 0.0;
                double period = 0.0;
                GetExposure(&exposure);
                GetFramePeriod(&period);
                const uint64_t limitNs = static_cast<uint64_t>(LossLimitMs(exposure, period)) * 1000000ULL;
                lost = NowNs() >= m_lastFrameNs + limitNs;
            }
        } else if (mode == 1 || mode == 2) {
            lost = !IsReachable();
        }
    }
    if (!lost) {
        return false;
    }
    CloseStream(0);
    Detach();
    RegisterLost(this);
    // The time of the last frame restarts at the declaration.
    m_lastFrameNs = NowNs();
    DebugLog("lost device register!!!!, ret %d\n", waitResult);
    return true;
}

int CameraControl::CameraAbortWaits()
{
    {
        // m_closing is set under the mutex the one-push white balance waits with, so a waiter
        // cannot miss it between its check and its wait.
        std::lock_guard<std::mutex> wbLock(m_wbOnceMutex);
        m_closing = true;
    }
    m_wbOnceCond.notify_all();
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    if (m_bucket) {
        // Wakes a reader blocked in GetFullFrame, so CameraGetFrame can see m_closing and return.
        m_bucket->AbortWaits();
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetFrame(CFrameBufferShared& frame, int waitMs)
{
    frame.reset();
    if (m_closing) {
        return CAMERA_STATUS_NOT_INITED;
    }
    if (IsLost()) {
        // The short sleep keeps a caller that polls in a loop, such as CamThread, from spinning
        // while the camera is lost.
        SleepMs(10);
        return CAMERA_STATUS_DEVICE_LOST;
    }
    // The client is read once and the wait runs without m_cameraLock, so a long wait does not hold
    // up setters.
    CFrameBucketClient* client = m_client;
    if (client == nullptr) {
        return CAMERA_STATUS_NOT_INITED;
    }
    CFrameBufferShared got;
    const int ret = client->GetFullFrame(got, waitMs);
    // Closing began during the wait: a frame that arrived anyway is handed back.
    if (m_closing) {
        if (got) {
            client->ReleaseFrame(got);
        }
        return CAMERA_STATUS_NOT_INITED;
    }

    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // Every failed wait is reported as WAIT_EXPIRED, even one that just declared the device lost;
    // the next call returns DEVICE_LOST.
    if (ret != CAMERA_STATUS_OK || !got) {
        DeclareLostIfDue(ret);
        return CAMERA_STATUS_WAIT_EXPIRED;
    }
    if (IsStale(got)) {
        client->ReleaseFrame(got);
        return CAMERA_STATUS_WAIT_EXPIRED;  // the caller waits on for a newer one
    }
    // With emulated software triggering each delivered frame uses up one pending trigger; a frame
    // with none pending is dropped.
    if (m_block.sSettings.iTriggerMode == 1 && m_emuSoftTrigger) {
        if (m_pendingTriggers <= 0) {
            client->ReleaseFrame(got);
            return CAMERA_STATUS_NOT_TRIGGERED;
        }
        --m_pendingTriggers;
    }
    frame = std::move(got);
    m_lastFrameNs = NowNs();
    return CAMERA_STATUS_OK;
}

uint8_t* CameraControl::EnsureResizeBuffer(uint64_t bytes)
{
    // The buffer only grows and is reused across frames.
    if (bytes > SIZE_MAX) {
        return nullptr;
    }
    if (m_resizeCapacity < bytes || !m_pResizeBuffer) {
        // A 0-byte request still allocates 1 byte so a valid pointer comes back. Allocation
        // failure leaves no buffer and capacity 0.
        m_pResizeBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(bytes, 1))]);
        m_resizeCapacity = m_pResizeBuffer ? bytes : 0;
    }
    return m_pResizeBuffer.get();
}

uint8_t* CameraControl::PrepareFrameImage(const CFrameBufferShared& frame, stImageInfo* info)
{
    if (info == nullptr || !frame) {
        return nullptr;
    }
    frame->GetImageInfo(info);
    uint32_t bufferSize = 0;
    uint32_t expected = 0;
    frame->GetBuffer(&bufferSize, &expected);
    const uint32_t header = frame->GetHeaderLen();
    const uint32_t filled = std::min(bufferSize, expected);
    // Image bytes are what was filled past the header; a header longer than the fill leaves 0.
    const uint64_t valid = filled > header ? filled - header : 0;
    uint8_t* data = frame->GetImageData(nullptr);
    const int width = info->iWidth;
    const int height = info->iHeight;
    // The information comes from the device: it must describe data the
    // buffer really holds.
    const int64_t rawBytes = OutputImageBytes(*info, info->uMediaType);
    // Both the size the media type implies and the size the frame claims must fit within the
    // filled bytes.
    if (data == nullptr || rawBytes <= 0 || static_cast<uint64_t>(rawBytes) > valid || info->uBytes > valid) {
        return nullptr;
    }

    // The resolution and the resize buffer are shared with setters and
    // other readers of this camera.
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    const ResolutionDesc& res = m_curResolution;
    const int bps = BytesPerSample(info->uMediaType);
    const bool hostWork = (res.iResizeWidth > 0 && res.iResizeHeight > 0) || res.uBinSumMode != 0;
    // Host resize and binning read whole 1- or 2-byte samples, so they need width * height * bps
    // bytes.
    if (hostWork && static_cast<uint64_t>(width) * height * bps > valid) {
        return nullptr;  // packed samples: no host resize or binning rule reads them
    }
    // A host resize takes priority over sum binning. The returned pointer is the shared resize
    // buffer, good only until the next call, so callers keep m_cameraLock while they use it.
    if (res.iResizeWidth > 0 && res.iResizeHeight > 0) {
        const uint64_t bytes = static_cast<uint64_t>(res.iResizeWidth) * res.iResizeHeight * bps;
        uint8_t* out = EnsureResizeBuffer(bytes);
        if (out == nullptr) {
            return nullptr;
        }
        HostResize(data, width, height, bps, out, res.iResizeWidth, res.iResizeHeight);
        info->iWidth = res.iResizeWidth;
        info->iHeight = res.iResizeHeight;
        info->uBytes = static_cast<uint32_t>(bytes);
        return out;
    }
    // Binning here runs only when the ROI already equals the output size. n is the mode plus one,
    // at most 1001.
    if (res.uBinSumMode != 0 && res.iRoiWidth == res.iOutWidth && res.iRoiHeight == res.iOutHeight) {
        const int n = static_cast<int>(std::min<uint32_t>(res.uBinSumMode, 1000)) + 1;
        // Two bytes per output covers both 8- and 16-bit types, since BinnedSize never exceeds
        // size / n.
        const uint64_t bytes = static_cast<uint64_t>(width / n) * (height / n) * 2;
        uint8_t* out = EnsureResizeBuffer(bytes);
        if (out == nullptr) {
            return nullptr;
        }
        int outWidth = 0;
        int outHeight = 0;
        // For a type HostSumBinning does not handle this sets uBytes to 0.
        info->uBytes = HostSumBinning(data, width, height, info->uMediaType, n, out, &outWidth, &outHeight);
        info->iWidth = outWidth;
        info->iHeight = outHeight;
        return out;
    }
    return data;
}

int CameraControl::ImageProcess(stImageInfo* info, uint8_t* data, uint8_t* buffer)
{
    if (info == nullptr || data == nullptr || buffer == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    return ProcessLocked(info, data, buffer);
}

int CameraControl::ImageProcessIntoBuffer(stImageInfo* info, uint8_t* data, uint8_t* buffer, int64_t bufferSize)
{
    if (info == nullptr || data == nullptr || buffer == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // The output format is read under the same lock as the conversion.
    const int64_t needed = OutputImageBytes(*info, m_block.sSettings.uIspOutMediaType);
    if (needed <= 0 || bufferSize < needed) {
        return CAMERA_STATUS_VALUE_TOO_LARGE;
    }
    return ProcessLocked(info, data, buffer);
}

int CameraControl::ProcessFrameInto(const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize,
                                    stImageInfo* info)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // Under the recursive lock, ImageProcessIntoBuffer and PrepareFrameImage retake it without
    // blocking, so the resize buffer stays put until processing ends.
    if (frame && IsStale(frame)) {
        // Taken just before the stream was reprogrammed or capture began: as
        // in CameraGetFrame, the caller waits on for a newer one.
        return CAMERA_STATUS_WAIT_EXPIRED;
    }
    stImageInfo frameInfo = {};
    uint8_t* data = PrepareFrameImage(frame, &frameInfo);
    // A null frame or one whose data does not fit its description ends here.
    if (data == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const int ret = ImageProcessIntoBuffer(&frameInfo, data, buffer, bufferSize);
    // info is written only on success.
    if (ret == CAMERA_STATUS_OK && info != nullptr) {
        *info = frameInfo;
    }
    return ret;
}

int CameraControl::ProcessLocked(stImageInfo* info, uint8_t* data, uint8_t* buffer)
{
    // All three stages are needed; the pipeline is not run with some of them missing.
    if (!mExposure || !mWb || !mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    tCameraSettings& s = m_block.sSettings;

    // 1. Auto exposure, when the camera has it; the device follows only
    // while auto exposure is on.
    if (m_aeAvailable) {
        mExposure->CE_SetWbGain(s.aiWbGain[0], s.aiWbGain[1], s.aiWbGain[2]);
        uint32_t lines = 0;
        int32_t gain = s.iAnalogGain;
        // Auto exposure takes the current white balance gains set just before, and returns the
        // exposure as a line count plus a gain.
        mExposure->CE_AutoExposure(info, data, m_block.iAeStatMode, &lines, &gain);
        s.iAnalogGain = gain;
        // A frame without a line time gives no exposure: the stored one stays.
        if (info->dLineTimeUs > 0.0) {
            s.dExposureUs = lines * info->dLineTimeUs;
        }
        // The frame's exposure in whole lines, rounded. Example: 1000 us with 10 us lines is 100;
        // the device is sent new lines only when this differs.
        const uint32_t frameLines =
            info->dLineTimeUs > 0.0 ? static_cast<uint32_t>(info->dExposureUs / info->dLineTimeUs + 0.5) : 0;
        if (s.iAeOn != 0) {
            if (lines != frameLines) {
                SetExposureLines(lines);
            }
            if (gain != info->iGain) {
                SetGain(static_cast<uint32_t>(gain));
            }
        }
    }

    // 2. Auto white balance.
    uint32_t gains[3] = {static_cast<uint32_t>(s.aiWbGain[0]), static_cast<uint32_t>(s.aiWbGain[1]),
                         static_cast<uint32_t>(s.aiWbGain[2])};
    // The gains go in as the current ones and come back as the balanced ones, which the pipeline
    // below uses.
    mWb->CWB_Process(data, info, &gains[0], &gains[1], &gains[2], m_block.iWbStatMode);
    for (int i = 0; i < 3; ++i) {
        s.aiWbGain[i] = static_cast<int32_t>(gains[i]);
    }

    // 3. A one-push white balance waits for this frame.
    {
        std::lock_guard<std::mutex> wbLock(m_wbOnceMutex);
        // Counts processed frames so a one-push white balance waiting on m_wbOnceCond can tell a
        // new one was handled.
        ++m_wbFrames;
    }
    m_wbOnceCond.notify_all();

    // 4. The pipeline, with the exposure's channel means.
    uint8_t meanR = 0;
    uint8_t meanGr = 0;
    uint8_t meanGb = 0;
    uint8_t meanB = 0;
    mExposure->CE_GetChannelMeans(&meanR, &meanGr, &meanGb, &meanB);
    mIsp->CISP_SetChannelMeans(meanR, meanGr, meanGb, meanB);
    stImageInfo out = {};
    // On success info becomes the pipeline's output description (size, format, bytes).
    const int ret = mIsp->ISPProcess(info, data, &out, buffer, s.aiWbGain[0], s.aiWbGain[1], s.aiWbGain[2]);
    if (ret == CAMERA_STATUS_OK) {
        *info = out;
    }
    return ret;
}

int CameraControl::ReleaseFrame(const CFrameBufferShared& frame)
{
    if (!frame) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    if (m_client != nullptr) {
        m_client->ReleaseFrame(frame);
    }
    // With emulated triggering the stream is stopped after each frame until the next
    // CameraSoftTrigger starts it.
    if (AwaitsEmulatedTrigger()) {
        StopStream();  // runs again for the next software trigger
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetFrameTimestamp(const CFrameBufferShared& frame, uint64_t* timestamp)
{
    if (!frame || timestamp == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *timestamp = frame->GetTimestamp();
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetStatistics(tBucketCounters* counters)
{
    CFrameBucketShared bucket;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
        // The bucket is copied under the lock and queried without it.
        bucket = m_bucket;
    }
    if (!bucket) {
        return CAMERA_STATUS_NOT_INITED;
    }
    return bucket->GetStatistics(counters);
}

int CameraControl::CameraSoftTrigger()
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // Only trigger mode 1 takes software triggers.
    if (m_block.sSettings.iTriggerMode != 1) {
        return CAMERA_STATUS_ERROR;
    }
    if (m_emuSoftTrigger) {
        Img_Enable();
        SleepMs(10);
        // What the stream delivered after the last trigger's frame, until
        // it stopped, was read out before this trigger. A frame a reader
        // holds stays good: it is the last trigger's.
        if (AwaitsEmulatedTrigger() && m_client != nullptr) {
            m_client->SkipFramesSoFar();
        }
        // Each trigger adds one frame CameraGetFrame may deliver.
        StartStream();
        ++m_pendingTriggers;
        return CAMERA_STATUS_OK;
    }
    // Otherwise the device is triggered directly.
    return SoftTrigger();
}

int CameraControl::CameraSetCallbackFunction(CameraFrameCallback callback, void* context,
                                             CameraFrameCallback* previous)
{
    // A null callback is refused, so callback mode, once on, stays on and the grab functions keep
    // refusing.
    if (callback == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The swap returns the previous callback.
    CameraFrameCallback old = m_frameCallback.exchange(callback);
    m_callbackContext = context;
    if (previous != nullptr) {
        *previous = old;
    }
    m_callbackMode = true;
    return CAMERA_STATUS_OK;
}

// Runs until m_camThreadExit is set, waiting up to 1000 ms per frame and 5 ms between failed
// attempts.
void CameraControl::CamThread()
{
    while (!m_camThreadExit) {
        CFrameBufferShared frame;
        if (CameraGetFrame(frame, 1000) != CAMERA_STATUS_OK) {
            SleepMs(5);
            continue;
        }
        // The callback is read once per frame so a swap in between does not split one frame's
        // handling.
        CameraFrameCallback callback = m_frameCallback;
        if (callback != nullptr) {
            // The data may be the host-resize buffer, which other readers share.
            std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
            stImageInfo info = {};
            uint8_t* data = PrepareFrameImage(frame, &info);
            if (data != nullptr) {
                callback(this, data, &info, m_callbackContext);
            }
        }
        // Every frame taken is given back, with or without a callback.
        ReleaseFrame(frame);
    }
}

int CameraControl::CameraGrabImageEx(uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    // In callback mode CamThread takes the frames, so direct grabs are refused.
    if (m_callbackMode) {
        return CAMERA_STATUS_ERROR;
    }
    if (buffer == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CFrameBufferShared frame;
    if (CameraGetFrame(frame, waitMs) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    // The timestamp is written even when processing then fails.
    if (timestamp != nullptr) {
        *timestamp = frame->GetTimestamp();
    }
    stImageInfo frameInfo = {};
    // The caller's buffer size is unknown, so INT64_MAX lets any output pass the size check; the
    // buffer must hold the full output.
    const int ret = ProcessFrameInto(frame, buffer, INT64_MAX, &frameInfo);
    ReleaseFrame(frame);
    // Every failure, including a stale frame, becomes ERROR.
    if (ret != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    if (info != nullptr) {
        *info = frameInfo;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGrabImage(uint8_t* buffer, stImageInfo* info, int waitMs)
{
    return CameraGrabImageEx(buffer, info, waitMs, nullptr);
}

// Returns the member RGB buffer, overwritten by the next call, or null on any failure.
uint8_t* CameraControl::CameraGrabRgbEx(stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    if (m_callbackMode) {
        return nullptr;
    }
    CFrameBufferShared frame;
    if (CameraGetFrame(frame, waitMs) != CAMERA_STATUS_OK) {
        return nullptr;
    }
    if (timestamp != nullptr) {
        *timestamp = frame->GetTimestamp();
    }
    uint8_t* out = nullptr;
    stImageInfo frameInfo = {};
    {
        std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
        stImageInfo probe = {};
        frame->GetImageInfo(&probe);
        // Room for the largest output at the largest size the frame can give.
        const ResolutionDesc& res = m_curResolution;
        const int width = std::max(probe.iWidth, res.iResizeWidth);
        const int height = std::max(probe.iHeight, res.iResizeHeight);
        // Four bytes per pixel at the larger of the frame and resize sizes covers the largest
        // output; the buffer only grows.
        const uint64_t bytes = width > 0 && height > 0 ? static_cast<uint64_t>(width) * height * 4 : 0;
        if (bytes != 0 && bytes <= SIZE_MAX && m_rgbCapacity < bytes) {
            mpRGBFrame.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
            m_rgbCapacity = mpRGBFrame ? bytes : 0;
        }
        if (mpRGBFrame && ProcessFrameInto(frame, mpRGBFrame.get(), static_cast<int64_t>(m_rgbCapacity),
                                           &frameInfo) == CAMERA_STATUS_OK) {
            out = mpRGBFrame.get();
        }
    }
    ReleaseFrame(frame);
    if (out != nullptr && info != nullptr) {
        *info = frameInfo;
    }
    return out;
}

uint8_t* CameraControl::CameraGrabRgb(stImageInfo* info, int waitMs)
{
    return CameraGrabRgbEx(info, waitMs, nullptr);
}
