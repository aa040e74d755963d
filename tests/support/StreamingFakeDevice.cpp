/*
 * Implements a scripted camera for tests. StreamingFakeSensor forwards each setter to the device's
 * call log and answers its getters from the device's public test controls. StreamingFakeDevice
 * plays the transport that fills frame buffers. The two share state through friendship: the last
 * Initialize parameters and the frame producer sit behind m_streamMutex, and the controls are
 * atomics. A camera calls InitSensor, which creates the sensor once, then OpenStream, which
 * records the producer; only after that do PushFrame, DropFrame and SetStreamStatus reach it, and
 * after CloseStream they answer -1 again.
 */
#include "StreamingFakeDevice.h"

#include "TextUtil.h"

#include <cstring>

#include "MediaType.h"

namespace nbxtest {

namespace {

// Bits 1, 4 and 15 are set; the constructor offers exactly these as the resolution mask.
constexpr uint64_t kPresetMask = (1ull << 1) | (1ull << 4) | (1ull << 15);  // 640x480, 1280x720, 1920x1080

// Counts set bits by clearing the lowest one on each pass (v & (v - 1)); kPresetMask takes three
// passes and returns 3.
int CountBits(uint64_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

}  // namespace

StreamingFakeSensor::StreamingFakeSensor(StreamingFakeDevice* dev) : SensorInf(SENSOR_IMX290C, dev), m_dev(dev) {}

int StreamingFakeSensor::ResetSensor() { return m_dev->LogCall("ResetSensor"); }

int StreamingFakeSensor::Initialize(CameraInitParam* param)
{
    // A null parameter answers -6 and is neither stored nor logged.
    if (param == nullptr) {
        return -6;
    }
    {
        // Stored under the stream mutex because test threads read it through LastParam while the
        // camera's thread initialises; the lock is released before logging.
        std::lock_guard<std::mutex> lock(m_dev->m_streamMutex);
        m_dev->m_param = *param;
    }
    return m_dev->LogCall("Initialize", {param->sResolution.iIndex, param->sResolution.iOutWidth,
                                         param->sResolution.iOutHeight, param->iFrameSpeed, param->uMediaType,
                                         param->iBufferMode, param->iPacketSize, param->uSensorMask, param->bReopen});
}

int StreamingFakeSensor::UnInit() { return m_dev->LogCall("UnInit"); }
int StreamingFakeSensor::SetReservedValue(uint32_t value) { return m_dev->LogCall("SetReservedValue", {value}); }

int StreamingFakeSensor::GetLineTimeNs(uint32_t* ns)
{
    // Converts the microsecond control to whole nanoseconds, truncating: the default 10.0 us gives
    // 10000.
    if (ns != nullptr) {
        *ns = static_cast<uint32_t>(m_dev->lineTimeUs * 1000.0);
    }
    return 0;
}

int StreamingFakeSensor::SetExposureLines(uint32_t lines) { return m_dev->LogCall("SetExposureLines", {lines}); }

int StreamingFakeSensor::SetExposure(double us)
{
    // The log keeps whole microseconds only, so 1234.9 is recorded as 1234.
    return m_dev->LogCall("SetExposure", {static_cast<int64_t>(us)});
}

int StreamingFakeSensor::GetExposure(double* us)
{
    if (us != nullptr) {
        *us = m_dev->exposureUs;
    }
    return 0;
}

int StreamingFakeSensor::GetLineTime(double* us)
{
    if (us != nullptr) {
        *us = m_dev->lineTimeUs;
    }
    return 0;
}

int StreamingFakeSensor::SetFramePeriod(double us)
{
    return m_dev->LogCall("SetFramePeriod", {static_cast<int64_t>(us)});
}

int StreamingFakeSensor::GetFramePeriod(double* us)
{
    if (us != nullptr) {
        *us = m_dev->framePeriodUs;
    }
    return 0;
}

int StreamingFakeSensor::SetFrameSpeed(int speed) { return m_dev->LogCall("SetFrameSpeed", {speed}); }

int StreamingFakeSensor::GetFrameSpeed(int* speed)
{
    // Answers the speed last passed to Initialize, not the one last given to SetFrameSpeed, which
    // is only logged.
    if (speed != nullptr) {
        *speed = m_dev->LastParam().iFrameSpeed;
    }
    return 0;
}

int StreamingFakeSensor::GetFramePeriodRange(int* minUs, int* maxUs)
{
    if (minUs != nullptr) {
        *minUs = 1000;
    }
    if (maxUs != nullptr) {
        *maxUs = 10000000;
    }
    return 0;
}

// Leaves both outputs untouched and answers -4.
int StreamingFakeSensor::GetReservedRange(int*, int*) { return -4; }

int StreamingFakeSensor::GetGainRange(int* min, int* max)
{
    if (min != nullptr) {
        *min = m_dev->sensorCfg.iGainMin;
    }
    if (max != nullptr) {
        *max = m_dev->sensorCfg.iGainMax;
    }
    return 0;
}

int StreamingFakeSensor::SetGain(uint32_t gain) { return m_dev->LogCall("SetGain", {gain}); }

int StreamingFakeSensor::GetGain(int* gain)
{
    // Always 0, whatever SetGain received.
    if (gain != nullptr) {
        *gain = 0;
    }
    return 0;
}

int StreamingFakeSensor::SetBlackLevel(int level) { return m_dev->LogCall("SetBlackLevel", {level}); }

int StreamingFakeSensor::GetBlackLevel(int* level)
{
    if (level != nullptr) {
        *level = 0;
    }
    return 0;
}

int StreamingFakeSensor::SetWdr(int on) { return m_dev->LogCall("SetWdr", {on}); }
int StreamingFakeSensor::StartSensor() { return m_dev->LogCall("Img_Enable"); }
int StreamingFakeSensor::StopSensor() { return m_dev->LogCall("Img_Disable"); }

int StreamingFakeSensor::SetTriggerMode(int mode)
{
    int ret = m_dev->LogCall("SetTriggerMode", {mode});
    // The call is logged before the check, so a refused mode 1 still appears in the log; -4
    // replaces only a successful result.
    if (ret == 0 && mode == 1 && !m_dev->sensorSoftTrigger) {
        return -4;
    }
    return ret;
}

int StreamingFakeSensor::SoftTrigger() { return m_dev->LogCall("SoftTrigger"); }

int StreamingFakeSensor::GetSensorInfo(SensorInfo* info)
{
    if (info == nullptr) {
        return -6;
    }
    *info = SensorInfo{};
    // Fields not set here stay zero from the value-initialised structure assigned just above.
    info->uType = SENSOR_IMX290C;
    CopyText(info->szModel, "IMX290");
    CopyText(info->szClass, "CMOS_2M");
    return 0;
}

int StreamingFakeSensor::GetSensorCfg(SensorCfg* cfg)
{
    if (cfg == nullptr) {
        return -6;
    }
    *cfg = m_dev->sensorCfg;
    // The configuration is copied even when sensorCfgResult is non-zero, so a test can make the
    // call fail while the output still holds data.
    return m_dev->sensorCfgResult;
}

int StreamingFakeSensor::GetImageInfo(stImageInfo* info)
{
    if (info == nullptr) {
        return -6;
    }
    *info = m_dev->CurrentImageInfo();
    return 0;
}

int StreamingFakeSensor::GetImageWidthFactor(uint32_t* factor)
{
    if (factor == nullptr) {
        return -6;
    }
    *factor = m_dev->imageWidthFactor;
    return 0;
}

int StreamingFakeSensor::SetRoi(CameraInitParam*) { return m_dev->LogCall("SetRoi"); }
// The region the last Initialize opened; a driver of one output size
// delivers its own width.
int StreamingFakeSensor::GetRoi(CameraInitParam* param)
{
    if (param == nullptr) {
        return -6;
    }
    param->sResolution = m_dev->LastParam().sResolution;
    if (m_dev->fixedImageWidth != 0) {
        param->sResolution.iOutWidth = m_dev->fixedImageWidth;
    }
    return 0;
}
int StreamingFakeSensor::SetRoiOffset(int x, int y) { return m_dev->LogCall("SetRoiOffset", {x, y}); }
int StreamingFakeSensor::SetAeTarget(int target) { return m_dev->LogCall("SetAeTarget", {target}); }

void StreamingFakeSensor::GetCapability(SensorCapability& cap)
{
    // Copies the device's sensorCap whole; a test changes the capability by assigning that field
    // before the camera asks.
    cap = m_dev->sensorCap;
}

StreamingFakeDevice::StreamingFakeDevice(const std::string& serial, const std::string& symbolicName)
    : FakeDevice(serial, symbolicName)
{
    // sensorCfg starts zeroed by its member initialiser, so its fields not set here stay zero.
    sensorCap.bMono = 0;
    sensorCap.uDefaultResolution = 1;
    sensorCap.uResolutionMask = kPresetMask;
    sensorCap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12};
    sensorCap.uDefaultAeTarget = 120;
    sensorCfg.uAeTargetMin = 20;
    sensorCfg.uAeTargetMax = 235;
    sensorCfg.iGainMin = 0;
    sensorCfg.iGainMax = 48000;
    sensorCfg.uExposureLinesMin = 1;
    sensorCfg.uExposureLinesMax = 100000;
    SensorResolutionRange& r = sensorCfg.sResolutionRange;
    r.iWidthMax = 1920;
    r.iHeightMax = 1080;
    r.iWidthMin = 64;
    r.iHeightMin = 64;
    r.uDecimationMask = 1;      // decimation 1
    r.uBinSumModeMask = 0x7;    // host sum binning 1..3 (by 2, 3, 4)
    r.uBinModeMask = 0;
}

StreamingFakeDevice::~StreamingFakeDevice() = default;

CameraInitParam StreamingFakeDevice::LastParam() const
{
    // Returns a copy taken under the lock, so a caller never sees a half-written Initialize.
    std::lock_guard<std::mutex> lock(m_streamMutex);
    return m_param;
}

stImageInfo StreamingFakeDevice::CurrentImageInfo() const
{
    CameraInitParam param = LastParam();
    stImageInfo info = {};
    // With fixedImageWidth 0 and factor 2, a 1280-wide region gives iWidth 2560; a non-zero
    // fixedImageWidth ignores both the region and the factor.
    info.iWidth = fixedImageWidth != 0 ? fixedImageWidth.load()
                                       : param.sResolution.iOutWidth * static_cast<int>(imageWidthFactor.load());
    info.iHeight = param.sResolution.iOutHeight;
    // Before any Initialize the media type is 0 and falls back to BAYGR8.
    info.uMediaType = param.uMediaType != 0 ? param.uMediaType : CAMERA_MEDIA_TYPE_BAYGR8;
    // Types wider than 8 bits take two bytes a pixel: 2560 x 720 at two bytes gives uBytes
    // 3686400.
    const uint32_t bytesPerPixel = MediaTypeBits(info.uMediaType) > 8 ? 2 : 1;
    info.uBytes = static_cast<uint32_t>(info.iWidth) * static_cast<uint32_t>(info.iHeight) * bytesPerPixel;
    info.dExposureUs = exposureUs;
    info.dLineTimeUs = lineTimeUs;
    return info;
}

bool StreamingFakeDevice::HasProducer() const
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    // True from a successful OpenStream until CloseStream.
    return m_streamProducer != nullptr;
}

std::vector<uint8_t> StreamingFakeDevice::Pattern(const stImageInfo& info, uint8_t seed)
{
    std::vector<uint8_t> image(info.uBytes);
    // rowBytes is the byte width of one line; a zero height makes it 0, and then every byte is
    // just the seed.
    const uint32_t rowBytes = info.iHeight > 0 ? info.uBytes / static_cast<uint32_t>(info.iHeight) : 0;
    for (size_t i = 0; i < image.size(); ++i) {
        const uint32_t x = rowBytes ? static_cast<uint32_t>(i % rowBytes) : 0;
        const uint32_t y = rowBytes ? static_cast<uint32_t>(i / rowBytes) : 0;
        // With 640-byte rows, byte 645 is x 5, y 1 and holds 8 + seed, wrapped to 8 bits.
        image[i] = static_cast<uint8_t>(x + 3 * y + seed);
    }
    return image;
}

int StreamingFakeDevice::PushFrame(const std::vector<uint8_t>& image, const stImageInfo& info, uint32_t headerLen)
{
    // The lock is held for the whole hand-over, so CloseStream cannot clear the producer between
    // the check and PutFullFrame.
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_streamProducer == nullptr) {
        return -1;
    }
    // When the pool has no free buffer the call answers -2 and counts no lost frame.
    CFrameBufferShared buf = m_streamProducer->GetEmptyFrame();
    if (!buf) {
        return -2;
    }
    const uint32_t length = static_cast<uint32_t>(image.size()) + headerLen;
    // Asks for a filled length of header plus image and room for 4096 bytes more; on failure the
    // buffer goes back to the empty side so the pool keeps its size.
    if (buf->Prepare(static_cast<int>(length), length + 4096) != 0) {
        m_streamProducer->PutEmptyFrame(buf);
        return -2;
    }
    uint8_t* data = buf->GetBuffer();
    // The header is filled with 0xEE rather than left as whatever the buffer held, and the image
    // follows right after it.
    std::memset(data, 0xEE, headerLen);
    std::memcpy(data + headerLen, image.data(), image.size());
    buf->SetHeaderLen(headerLen);
    buf->SetFilledLen(length);
    // The counter is pre-incremented, so the first frame after construction is number 1;
    // CloseStream does not reset it.
    buf->SetFrameNo(++m_frameNo);
    // The timestamp argument is 1000 times the frame number: frame 3 gets 3000.
    buf->SetImageInfo(info, 1000ull * m_frameNo);
    m_streamProducer->PutFullFrame(buf);
    return 0;
}

int StreamingFakeDevice::PushPatternFrame(uint8_t seed)
{
    // Frame size and type follow the last Initialize and the width controls at the moment of the
    // push.
    const stImageInfo info = CurrentImageInfo();
    return PushFrame(Pattern(info, seed), info);
}

int StreamingFakeDevice::DropFrame()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_streamProducer == nullptr) {
        return -1;
    }
    // An empty buffer is taken and returned when one is free, as a transport that began a transfer
    // would do; the lost count rises by one even when none was free.
    CFrameBufferShared buf = m_streamProducer->GetEmptyFrame();
    if (buf) {
        m_streamProducer->PutEmptyFrame(buf);
    }
    m_streamProducer->AddLostFrames(1);
    return 0;
}

int StreamingFakeDevice::SetStreamStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_streamProducer == nullptr) {
        return -1;
    }
    m_streamProducer->SetStatus(status);
    return 0;
}

int StreamingFakeDevice::GetCameraDevParam(tDevCapability* cap, tDevInfo* info, CameraProperty* prop,
                                           DeviceMiscInfo* misc)
{
    // Device info is fetched only when asked for; its failure, like a property failure, answers
    // -6.
    if (info != nullptr && GetDeviceInfo(info, misc) != 0) {
        return -6;
    }
    // Without a property structure the call stops here, and without a capability structure it
    // stops after the properties, so misc's white-balance gains are filled only when cap and prop
    // are both given.
    if (prop == nullptr) {
        return 0;
    }
    if (GetDeviceProperty(prop) != 0) {
        return -6;
    }
    if (cap == nullptr) {
        return 0;
    }
    // One snapshot of sensorCap, so every field below comes from the same copy.
    const SensorCapability sc = sensorCap;
    if (misc != nullptr) {
        misc->aiWbGain[0] = sc.iWbGainR;
        misc->aiWbGain[1] = sc.iWbGainG;
        misc->aiWbGain[2] = sc.iWbGainB;
    }
    prop->sResolutionRange = sensorCfg.sResolutionRange;
    prop->iMono = sc.bMono;
    prop->iAeTargetInSensor = sc.bAeTargetInSensor;
    prop->iWdr = sc.bWdr;
    prop->sDefaults.iResolutionIndex = static_cast<int32_t>(sc.uDefaultResolution);
    prop->sDefaults.iAeTarget = static_cast<int32_t>(sc.uDefaultAeTarget);
    prop->sDefaults.iContrast = 50;
    prop->sDefaults.iSharpness = 0;
    prop->sDefaults.iSaturation = 128;
    // The 64-bit mask is reported as a count and split into halves: kPresetMask gives count 3, Hi
    // 0, and Lo holding bits 1, 4 and 15.
    prop->iResolutionCount = CountBits(sc.uResolutionMask);
    prop->uResolutionMaskLo = static_cast<uint32_t>(sc.uResolutionMask);
    prop->uResolutionMaskHi = static_cast<uint32_t>(sc.uResolutionMask >> 32);
    return BuildCameraCapability(cap, prop, storage.sensorType, sc);
}

int StreamingFakeDevice::InitSensor(CameraInitParam* param)
{
    // The sensor is created on the first call and reused afterwards, so every Initialize goes to
    // the same object.
    if (!m_pSensor) {
        m_pSensor.reset(new StreamingFakeSensor(this));
    }
    return m_pSensor->Initialize(param);
}

int StreamingFakeDevice::OpenStream(CFrameBucketProducer* producer, CameraInitParam* param)
{
    // The base runs first; when it fails the producer is not recorded and pushes keep answering
    // -1.
    int ret = FakeDevice::OpenStream(producer, param);
    if (ret != 0) {
        return ret;
    }
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_streamProducer = producer;
    if (producer != nullptr) {
        producer->SetStatus(0);  // a transport attaching the pool
    }
    return 0;
}

int StreamingFakeDevice::CloseStream(int flag)
{
    {
        // The producer is dropped before the base closes the stream, so a concurrent PushFrame
        // either finishes under the lock first or answers -1.
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_streamProducer = nullptr;
    }
    return FakeDevice::CloseStream(flag);
}

int StreamingFakeDevice::StartCapture()
{
    int ret = FakeDevice::StartCapture();
    // A base failure wins; otherwise the test control startCaptureResult decides the answer.
    return ret != 0 ? ret : startCaptureResult.load();
}

int StreamingFakeDevice::SetFpgaWbGains(const uint16_t* gains)
{
    if (gains == nullptr) {
        return -6;
    }
    // Reads three gains, so the pointer must reach three entries; only their values are logged.
    return LogCall("SetFpgaWbGains", {gains[0], gains[1], gains[2]});
}

int StreamingFakeDevice::SetFpgaGammaTable(const uint32_t* table)
{
    // The table's contents are not logged, only that the call was made.
    return table == nullptr ? -6 : LogCall("SetFpgaGammaTable");
}

}  // namespace nbxtest
