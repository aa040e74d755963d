// Camera control: initialisation, stream open/close/reopen, capture start and
// stop, the settings that reopen the stream, parameter sets, reconnection.
// Frame retrieval and processing are in CameraControlFrame.cpp.
#include "CameraControl.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CameraExposure.h"
#include "CameraExposureInDevice.h"
#include "CameraISP.h"
#include "CameraISPInDevice.h"
#include "CameraWhiteBalance.h"
#include "CameraWhiteBalanceInDevice.h"
#include "DebugLog.h"
#include "DeviceCallScope.h"
#include "ParamSetCheck.h"
#include "SettingAccess.h"

namespace {

// Bits outside 0 to 31 read as clear, so no index shifts a 32-bit mask out of range; mask 0xA is
// true for bits 1 and 3 only.
bool BitSet(uint32_t mask, int bit)
{
    return bit >= 0 && bit < 32 && ((mask >> bit) & 1u) != 0;
}

// A decimation or binning value is allowed when it is 0 or has its bit
// (value - 1) in the sensor's mask.
bool ModeAllowed(uint32_t value, uint32_t mask)
{
    // The value <= 32 test keeps value - 1 inside BitSet's range: decimation 2 with mask 0x2 tests
    // bit 1 and passes; 33 never does.
    return value == 0 || (value <= 32 && BitSet(mask, static_cast<int>(value) - 1));
}

// Both origins are zeroed before a byte-for-byte compare. CameraSetResolution uses this to tell a
// window that only moved from one that needs the stream reopened.
bool SameExceptOrigin(const ResolutionDesc& a, const ResolutionDesc& b)
{
    ResolutionDesc x = a;
    ResolutionDesc y = b;
    x.iRoiX = y.iRoiX = 0;
    x.iRoiY = y.iRoiY = 0;
    return std::memcmp(&x, &y, sizeof(x)) == 0;
}

}  // namespace

// The LUT tables are allocated once here; each save copies the pipeline's custom tables into them.
CameraControl::CameraControl(CQNDeviceMgr* mgr) : CQNCamObject(mgr), m_luts(std::make_unique<tLutTables>()) {}

// Saving needs a finished init with a valid device record. The current team is saved, and team 255
// too when the current team is another, before the camera is closed.
CameraControl::~CameraControl()
{
    if (m_initialized && m_paramsValid && m_autoSave) {
        const int team = m_block.sSettings.iParamTeam;
        CameraSaveParameter(team);
        if (team != 255) {
            CameraSaveParameter(255);
        }
    }
    CameraUninit();
}

// A steady clock, so times kept in m_lastFrameNs do not move with wall-clock changes.
uint64_t CameraControl::NowNs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// ---------------------------------------------------------------------------
// Initialisation

int CameraControl::CameraGetCameraDevParam()
{
    // On failure m_paramsValid stays false and none of the four records is taken into the
    // settings.
    int ret = GetCameraDevParam(&m_capability, &m_devInfo, &m_property, &m_miscInfo);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Set before the CameraGetResolution call below, which refuses while it is false.
    m_paramsValid = true;
    m_monoSensor = m_property.iMono != 0;
    m_autoWbAvailable = m_property.iAutoWb != 0;
    m_onePushWbAvailable = m_property.iOnePushWb != 0;
    m_aeAvailable = m_property.iAutoExposure != 0;
    // The device's defaults become the starting settings; a parameter set loaded later overwrites
    // them.
    std::memcpy(&m_block.sSettings, &m_property.sDefaults, sizeof(m_block.sSettings));
    m_block.uDeviceId = m_devInfo.uDeviceId;
    m_block.iIspAuxParamA = m_property.iIspAuxParamA;
    // Reads the resolution list just filled into m_capability. If the default index is not
    // offered, the fallback is left as it was.
    CameraGetResolution(m_block.sSettings.iResolutionIndex, &m_fallbackResolution);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetCameraSensorParam()
{
    // Called at init once the stream is open, and on every capability query. Stored AE gain limits
    // outside the sensor's are pulled in: a stored maximum of 600 or -1, with a sensor maximum of
    // 480, becomes 480.
    SensorCfg cfg = {};
    int ret = GetSensorCfg(&cfg);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_capability.sSensorCfg = cfg;
    tCameraSettings& s = m_block.sSettings;
    if (s.iAeGainMax < 0 || s.iAeGainMax > cfg.iGainMax) {
        s.iAeGainMax = cfg.iGainMax;
    }
    if (s.iAeGainMin < 0 || s.iAeGainMin < cfg.iGainMin) {
        s.iAeGainMin = cfg.iGainMin;
    }
    // The sensor's default region replaces the one taken from the device record as the resolution
    // to fall back on.
    m_fallbackResolution = cfg.sDefaultResolution;
    return CAMERA_STATUS_OK;
}

// Builder defaults first, then the device's own white-balance gains and its iKind value as the
// frame speed.
void CameraControl::ApplyDefaultParameters(tCameraParamBlock* block) const
{
    CameraParameterBuilder::DefaultParameters(block);
    for (int i = 0; i < 3; ++i) {
        block->sSettings.aiWbGain[i] = m_miscInfo.aiWbGain[i];
    }
    block->sSettings.iFrameSpeed = m_miscInfo.iKind;
}

// A record passes only if CheckResolution accepts it without changing a byte. An output width of
// 1282 would round to 1280, so that record is refused.
bool CameraControl::IsStoredResolutionValid(const ResolutionDesc& res) const
{
    if (res.iOutWidth == 0) {
        return true;  // none defined
    }
    ResolutionDesc checked = res;
    if (CheckResolution(&checked, false) != CAMERA_STATUS_OK) {
        return false;
    }
    // A record we wrote was stored after rounding; one that changes now is not ours.
    return std::memcmp(&checked, &res, sizeof(res)) == 0;
}

// The set loads into copies, so a failed or foreign set leaves m_block and the pipeline's tables
// untouched.
bool CameraControl::LoadParameterSetChecked(int nameMode, int team)
{
    auto block = std::make_unique<tCameraParamBlock>(m_block);
    auto luts = std::make_unique<tLutTables>();
    if (m_paramBuilder.LoadParameterSet(nameMode, team, m_devInfo, m_paramDir, block.get(), luts.get()) !=
        CAMERA_STATUS_OK) {
        return false;
    }
    // Another camera's set, or resolutions this sensor cannot open: not ours.
    if (block->uDeviceId != m_devInfo.uDeviceId || !IsStoredResolutionValid(block->sCustomResolution) ||
        !IsStoredResolutionValid(block->sSnapResolution)) {
        return false;
    }
    // Only now is the set committed. m_setLoaded makes CameraInit check its values against the
    // device's limits.
    m_block = *block;
    LutsToPipeline(*luts);
    m_setLoaded = true;
    return true;
}

// Limits come from the device's property and capability records; the white-balance gain limits are
// the first three entries of asReserved.
void CameraControl::CheckLoadedSettings()
{
    ParamSetLimits limits;
    limits.frameSpeedBits = m_property.uFrameSpeedBits;
    limits.triggerModeBits = m_property.uTriggerOptionBits;
    limits.sharpness = m_capability.sSharpnessRange;
    limits.saturation = m_capability.sSaturationRange;
    limits.contrast = m_capability.sContrastRange;
    limits.gamma = m_capability.sGammaRange;
    limits.gammaContrast = m_capability.sGammaContrastRange;
    for (int i = 0; i < 3; ++i) {
        limits.wbGain[i] = m_capability.asReserved[i];
    }
    // An output format counts as taken only when a pipeline exists and both this camera and the
    // pipeline say they can make it from that sensor format.
    limits.outFormatTaken = [this](uint32_t sensor, uint32_t output) {
        return mIsp && PipelineMakesOutput(sensor, output) && mIsp->WritesOutput(sensor, output);
    };
    CheckParamSet(&m_block, m_defaultBlock, limits);
}

void CameraControl::CheckLoadedSensorSettings()
{
    // A line time that cannot be read is passed on as 0.
    double lineUs = 0.0;
    if (GetLineTime(&lineUs) != CAMERA_STATUS_OK) {
        lineUs = 0.0;
    }
    tCameraSettings& s = m_block.sSettings;
    // The stream opened with the loaded exposure and gain: the device gets
    // them again where the sensor's limits changed them.
    const SensorSettingsChanged changed = CheckParamSetSensor(&s, m_capability.sSensorCfg, lineUs);
    if (changed.gain) {
        SetGain(static_cast<uint32_t>(s.iAnalogGain));
    }
    if (changed.exposure) {
        SetExposure(s.dExposureUs);
    }
    // The black level as the device took it.
    int level = s.iBlackLevel;
    if (GetBlackLevel(&level) == CAMERA_STATUS_OK) {
        s.iBlackLevel = level;
    }
}

void CameraControl::LoadInitialParameterSet(int nameMode, int team)
{
    tCameraSettings& s = m_block.sSettings;
    // m_defaultBlock is the starting block with defaults applied; CheckLoadedSettings gives it to
    // CheckParamSet as the reference.
    m_defaultBlock = m_block;
    ApplyDefaultParameters(&m_defaultBlock);
    m_setLoaded = false;
    // Team 255 means defaults only; no file is read.
    if (team == 255) {
        ApplyDefaultParameters(&m_block);
        s.iParamNameMode = std::max(nameMode, 0);
        s.iParamTeam = 255;
        return;
    }
    // No team given: the mode 0, team 255 record, written by every save, names the last-used mode
    // and team, and that set is then loaded over it. If the second load fails, the team 255 record
    // stays in force. With nameMode -1 and team 2 and no readable record, the result is defaults
    // under mode 0, team 2.
    if (nameMode < 0 || team < 0) {
        if (!LoadParameterSetChecked(0, 255)) {
            ApplyDefaultParameters(&m_block);
            s.iParamNameMode = std::max(nameMode, 0);
            s.iParamTeam = std::max(team, 0);
            return;
        }
        const int storedMode = s.iParamNameMode;
        const int storedTeam = s.iParamTeam;
        LoadParameterSetChecked(storedMode, storedTeam);
        s.iParamNameMode = storedMode;
        s.iParamTeam = storedTeam;
        return;
    }
    // A set that cannot be loaded or is not this camera's falls back to defaults. The requested
    // mode and team are still kept, so a later save writes to them.
    if (!LoadParameterSetChecked(nameMode, team)) {
        ApplyDefaultParameters(&m_block);
    }
    s.iParamNameMode = nameMode;
    s.iParamTeam = team;
}

int CameraControl::CameraInit(const CQNDeviceShared& dev, int nameMode, int team)
{
    // The scope's time-out state is checked at the end, after every device call of the init.
    CDeviceCallScope init;
    std::unique_lock<std::recursive_mutex> lock(m_cameraLock);
    // Cleared first, so a failed init leaves the camera marked neither initialised nor capturing.
    m_initialized = false;
    m_capturing = false;
    int ret = Attach(dev);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("attach device failed.\n");
        return ret;
    }

    // 2. A clean state.
    if (m_hCamThread.joinable()) {
        // A frame thread left from an earlier init is joined before its state is cleared.
        StopCamThread(lock);
    }
    m_pResizeBuffer.reset();
    m_resizeCapacity = 0;
    mpRGBFrame.reset();
    m_rgbCapacity = 0;
    m_capability.Clear();
    m_property = CameraProperty{};
    m_devInfo = tDevInfo{};
    m_miscInfo = DeviceMiscInfo{};
    m_block = tCameraParamBlock{};
    m_paramsValid = false;
    m_setLoaded = false;
    m_monoSensor = m_autoWbAvailable = m_onePushWbAvailable = m_aeAvailable = false;
    m_emuSoftTrigger = false;
    m_pendingTriggers = 0;
    m_callbackMode = false;
    m_deviceWdr = 0;
    // Parameter sets are read from and saved to the working directory.
    std::snprintf(m_paramDir, sizeof(m_paramDir), "%s", "./");
    m_block.iAeStatMode = 1;
    m_block.iWbStatMode = 1;
    m_block.iIspAuxParamA = 1;
    m_block.sSettings.iTriggerMode = 0;

    // 3. Device records.
    ret = CameraGetCameraDevParam();
    // These two codes do not abort. m_paramsValid stays false, so unless a later step fails first,
    // the init ends by closing the stream and answering CAMERA_STATUS_EEPROM_NOT_WRITTEN.
    if (ret == CAMERA_STATUS_DEV_PARAM_INVALID) {
        DebugLog("Please Write EEprom!!!!\n");
    } else if (ret != CAMERA_STATUS_OK && ret != CAMERA_STATUS_EEPROM_NOT_WRITTEN) {
        DebugLog("CameraGetCameraDevParam err:%d\n", ret);
        Detach();
        return CAMERA_STATUS_ERROR;
    }

    // 4. Exposure, white-balance and pipeline objects.
    CreateProcessing();

    // 5. The parameter set.
    if (m_paramsValid) {
        LoadInitialParameterSet(nameMode, team);
    }

    // 6. A sensor media type the sensor offers.
    if (!m_capability.vecMediaTypes.empty()) {
        // A stored media type the sensor does not offer is replaced by the first one it lists.
        const uint32_t stored = m_block.uSensorMediaType;
        const bool offered = std::any_of(m_capability.vecMediaTypes.begin(), m_capability.vecMediaTypes.end(),
                                         [&](const tSdkBayerType& t) { return t.uMediaType == stored; });
        if (!offered) {
            m_block.uSensorMediaType = m_capability.vecMediaTypes.front().uMediaType;
        }
    }

    // Runs after the media type is settled and before the stream opens, so the stream opens with
    // values inside the device's limits.
    if (m_setLoaded) {
        CheckLoadedSettings();
    }

    // 7. The resolution.
    if (CameraGetResolution(m_block.sSettings.iResolutionIndex, &m_curResolution) != CAMERA_STATUS_OK) {
        // If the stored index is not offered, the fallback region and its index take its place.
        m_curResolution = m_fallbackResolution;
        m_block.sSettings.iResolutionIndex = m_fallbackResolution.iIndex;
    }

    // 8. The frame bucket.
    ReleaseBucket();
    // Each init makes a new bucket of kFrameBuffers frames and a client to read it; ReleaseBucket
    // destroys the old client first.
    m_bucket = std::make_shared<CFrameBucket>(kFrameBuffers);
    m_client = m_bucket->CreateBucketClient();

    // 9. The stream.
    CameraInitParam param = {};
    FillInitParam(&param, false);
    ret = OpenStream(&param);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("open camera device failed\n");
        Detach();
        return ret;
    }

    // 10. Sensor limits.
    ret = CameraGetCameraSensorParam();
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("CameraGetCameraSensorParam err:%d\n", ret);
        // The stream is closed before the device is detached, the order every failure path below
        // keeps.
        CloseStream(0);
        Detach();
        return CAMERA_STATUS_ERROR;
    }

    if (m_setLoaded) {
        // The sensor's limits are known only once the stream is open, so exposure, gain and black
        // level are checked here and not with the other loaded settings.
        CheckLoadedSensorSettings();
    }

    // 11. The pipeline's input media type.
    stImageInfo info = {};
    if (GetImageInfo(&info) == CAMERA_STATUS_OK) {
        // If the stream gives no image info, the earlier input type is kept.
        m_ispInMediaType = info.uMediaType;
    }

    // 12, 13. Processing objects get their parameters and the frame time.
    ProcessingInit();
    double period = 0.0;
    // The period stays 0 if the device cannot report it.
    GetFramePeriod(&period);
    ProcessingSetFrameTime(period);

    // 14.
    m_initialized = true;
    m_frameCallback = nullptr;
    m_callbackContext = nullptr;
    m_callbackMode = false;
    DebugLog("CameraInit finish:%p\n", static_cast<void*>(this));

    // 15.
    if (m_paramsValid) {
        ProcessingStart();
        // Processing has already started here; a time-out anywhere in the init undoes the whole
        // open.
        if (init.RequestTimedOut()) {
            // The results ignored above hid it: the camera may have missed
            // any setting, and one that stopped answering would pass for open.
            DebugLog("CameraInit: the device does not answer\n");
            m_initialized = false;
            CloseStream(0);
            Detach();
            return CAMERA_STATUS_WAIT_EXPIRED;
        }
        return CAMERA_STATUS_OK;
    }
    DebugLog("Please Write EEprom!!!!\n");
    CloseStream(0);
    Detach();
    return CAMERA_STATUS_EEPROM_NOT_WRITTEN;
}

int CameraControl::CameraUninit()
{
    // The frame thread is joined before the stream it reads is closed; StopCamThread drops the
    // lock during the join.
    std::unique_lock<std::recursive_mutex> lock(m_cameraLock);
    CloseScope closing(*this);
    if (m_hCamThread.joinable()) {
        StopCamThread(lock);
    }
    // Without a bucket no stream is open, so a second call, such as the destructor's after an
    // earlier uninit, skips the close.
    if (m_bucket) {
        CloseStream(0);
    }
    ReleaseDisplayAndRecording();
    DebugLog("del m_pResizeBuffer:%p\n", static_cast<void*>(m_pResizeBuffer.get()));
    m_pResizeBuffer.reset();
    m_resizeCapacity = 0;
    DebugLog("del mpRGBFrame:%p\n", static_cast<void*>(mpRGBFrame.get()));
    mpRGBFrame.reset();
    m_rgbCapacity = 0;
    // The processing objects go before the device is detached; the bucket is released last.
    mIsp.reset();
    mWb.reset();
    mExposure.reset();
    // The camera leaves the lost list, so the keep-alive service no longer tries to reattach it.
    UnregisterLost(this);
    Detach();
    ReleaseBucket();
    m_initialized = false;
    DebugLog("CameraUninit finish\n");
    return CAMERA_STATUS_OK;
}

void CameraControl::ReleaseBucket()
{
    if (m_bucket) {
        // The client is destroyed through the bucket that made it, before the bucket itself goes.
        if (m_client != nullptr) {
            m_bucket->DestroyBucketClient(m_client);
            m_client = nullptr;
        }
        m_bucket.reset();
    }
}

// ---------------------------------------------------------------------------
// Stream

void CameraControl::FillInitParam(CameraInitParam* param, bool reopen) const
{
    *param = CameraInitParam{};
    // The driver's parameters come only from the current region and the stored block, so setters
    // take effect by changing these before a reopen.
    param->sResolution = m_curResolution;
    param->iFrameSpeed = m_block.sSettings.iFrameSpeed;
    param->uMediaType = m_block.uSensorMediaType;
    param->iBufferMode = m_block.iBufferMode;
    param->iPacketSize = m_block.iPacketSize;
    param->uSensorMask = m_block.uSensorMask;
    param->bReopen = reopen ? 1 : 0;
}

int CameraControl::OpenStream(CameraInitParam* param)
{
    // Without a bucket the driver gets a null producer.
    int ret = CQNCamObject::OpenStream(m_bucket ? m_bucket->GetProducer() : nullptr, param);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("OpenStream err:%d\n", ret);
        return ret;
    }
    // As the driver set the stream up: sensors side by side, or two bytes a
    // pixel, make frames wider than the region.
    uint32_t factor = 1;
    // A factor the driver cannot report, or reports as 0, counts as 1. A factor of 2 means each
    // frame is twice the region's width.
    m_imageWidthFactor = GetImageWidthFactor(&factor) == CAMERA_STATUS_OK && factor > 0 ? factor : 1;
    TakeDeliveredRegion(param->sResolution);
    const tCameraSettings& s = m_block.sSettings;

    // The stored settings, in this order; results ignored.
    SetDeviceWdr(1, m_deviceWdr);
    // The cooler target is kept in tenths: a stored -150 sends -15.0.
    SetTargetTemperature(static_cast<float>(m_block.iCoolerTarget) / 10.0f);
    SetCooler(m_block.iCoolerOn);
    SetPacketDelay(static_cast<uint32_t>(m_block.iPacketDelay));
    // At most four pins are written, whatever the capability count. Each pin goes to mode 255
    // first, then gets the settings of its stored mode (mode 0: type, delay, polarity and
    // duration; mode 2: PWM; others: a level), and only then its stored mode.
    for (int pin = 0; pin < m_capability.iOutputPinCount && pin < 4; ++pin) {
        const tOutputPin& p = m_block.asOutputPins[pin];
        SetOutputMode(pin, 255);
        if (p.uMode == 0) {
            SetOutputType(pin, p.iType);
            SetOutputDelay(pin, static_cast<uint32_t>(p.iDelay));
            SetOutputPolarity(pin, p.iPolarity);
            SetOutputDuration(pin, static_cast<uint32_t>(p.iDuration));
        } else if (p.uMode == 2) {
            SetOutputPwm(pin, static_cast<uint32_t>(p.iPwmPeriod), static_cast<uint32_t>(p.iPwmWidth));
        } else {
            SetOutputLevel(pin, p.uLevel);
        }
        SetOutputMode(pin, p.uMode);
    }
    if (m_property.iWdr != 0) {
        SetWdr(s.bSensorWdr);
    }
    if (m_property.iAeTargetInSensor != 0) {
        SetAeTarget(s.iAeTarget);
    }
    // Exposure, gain and black level are sent on every open, after the sensor options above.
    SetExposure(s.dExposureUs);
    SetGain(static_cast<uint32_t>(s.iAnalogGain));
    SetBlackLevel(s.iBlackLevel);

    // Frame count and delay are sent even when the sensor refuses the trigger mode itself.
    if (s.iTriggerMode == 1) {
        const int mode = SetTriggerMode(1);
        SetTriggerFrameCount(static_cast<uint32_t>(m_block.iFramesPerTrigger));
        SetTriggerDelay(static_cast<uint32_t>(m_block.iTriggerDelay));
        if (mode == CAMERA_STATUS_UNSUPPORTED) {
            // No software trigger in the sensor: let one frame through per trigger.
            m_emuSoftTrigger = true;
            StopStream();
            m_pendingTriggers = 0;
        }
    } else if (s.iTriggerMode == 2) {
        SetTriggerMode(2);
        SetTriggerFrameCount(static_cast<uint32_t>(m_block.iFramesPerTrigger));
        SetTriggerDelay(static_cast<uint32_t>(m_block.iTriggerDelay));
        // At most two inputs are written; an input marked as held keeps what the device has.
        for (int input = 0; input < m_capability.iTriggerInputCount && input < 2; ++input) {
            const tTriggerInput& in = m_block.asTriggerInputs[input];
            if (in.bHold == 0) {
                SetTriggerInputParam(input, static_cast<uint32_t>(in.iInputParam));
                SetTriggerSignalType(input, in.iSignalType);
            }
        }
    } else {
        SetTriggerMode(0);
    }

    StartStream();
    // A reopened stream takes back the capture state it had before the close.
    if (m_capturing) {
        Img_Enable();
    } else {
        StopCapture();
    }
    return CAMERA_STATUS_OK;
}

void CameraControl::TakeDeliveredRegion(const ResolutionDesc& asked)
{
    CameraInitParam opened = {};
    opened.sResolution = asked;
    // If the driver cannot report what it opened, the requested region stands.
    if (GetRoi(&opened) != CAMERA_STATUS_OK) {
        return;
    }
    const ResolutionDesc& delivered = opened.sResolution;
    // A zero or unchanged size means the request was met as asked.
    if (delivered.iOutWidth <= 0 || delivered.iOutHeight <= 0 ||
        (delivered.iOutWidth == asked.iOutWidth && delivered.iOutHeight == asked.iOutHeight)) {
        return;
    }
    // The window of the delivered size, inside the sensor: a region that
    // reopens the stream as it is and that a parameter set takes back.
    const SensorResolutionRange& range = m_property.sResolutionRange;
    ResolutionDesc r = asked;
    r.iOutWidth = delivered.iOutWidth;
    r.iOutHeight = delivered.iOutHeight;
    // A request of 1280x960 at decimation 1 (g 2), delivered as 1024x768, needs a 2048x1536
    // window. On a sensor 1920 wide that does not fit, so decimation drops to 0 and the window is
    // 1024x768.
    int64_t g = static_cast<int64_t>(r.uDecimation) + 1;
    if (r.iOutWidth * g > range.iWidthMax || r.iOutHeight * g > range.iHeightMax) {
        r.uDecimation = 0;
        g = 1;
    }
    r.iRoiWidth = static_cast<int32_t>(r.iOutWidth * g);
    r.iRoiHeight = static_cast<int32_t>(r.iOutHeight * g);
    // Origins are pulled in so the window ends on the sensor: origin 1000 with width 1024 on a
    // 1920-wide sensor becomes 896.
    auto inside = [](int32_t origin, int64_t size, int64_t max) {
        return static_cast<int32_t>(std::clamp<int64_t>(origin, 0, std::max<int64_t>(max - size, 0)));
    };
    r.iRoiX = inside(r.iRoiX, r.iRoiWidth, range.iWidthMax);
    r.iRoiY = inside(r.iRoiY, r.iRoiHeight, range.iHeightMax);
    DebugLog("region %dx%d delivered as %dx%d\n", asked.iOutWidth, asked.iOutHeight, r.iOutWidth, r.iOutHeight);
    m_curResolution = r;
    // Only a custom region is written back to the set; a preset keeps its own record.
    if (m_block.sSettings.iResolutionIndex == 255) {
        m_block.sCustomResolution = r;
    }
}

int CameraControl::CloseStream(int flag)
{
    // Each step's failure is only logged, the later steps run regardless, and the close always
    // answers success.
    int ret = Img_Disable();
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Img_Disable err:%d\n", ret);
    }
    StopStream();
    ret = CQNCamObject::CloseStream(flag);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("CloseStream err:%d\n", ret);
    }
    if (m_bucket) {
        // m_staleSequence marks where the bucket's cursors were reset; as in DropEarlierFrames,
        // frames from before it count as stale.
        m_staleSequence = m_bucket->ResetCursors();
        if (m_client != nullptr) {
            m_client->ResetCursor();
        }
    }
    // Processing stops with the stream; RestartStream starts it again.
    ProcessingStop();
    return CAMERA_STATUS_OK;
}

int CameraControl::RestartStream(bool refreshFrameTime, bool reopen)
{
    // The region comes afresh from the stored index (the custom record when it is 255), with the
    // fallback used if that fails.
    if (CameraGetResolution(m_block.sSettings.iResolutionIndex, &m_curResolution) != CAMERA_STATUS_OK) {
        m_curResolution = m_fallbackResolution;
    }
    CameraInitParam param = {};
    FillInitParam(&param, reopen);
    if (OpenStream(&param) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    if (refreshFrameTime) {
        double period = 0.0;
        GetFramePeriod(&period);
        ProcessingSetFrameTime(period);
    }
    // Measure windows are mapped again, because their position depends on the region just opened.
    ResendMeasureWindows();
    ProcessingStart();
    if (m_capturing) {
        if (StartCapture() != CAMERA_STATUS_OK) {
            // An open stream that never starts would pass for a working one
            // while no frame comes: the caller sees the failure instead.
            CloseStream(1);
            return CAMERA_STATUS_ERROR;
        }
        m_lastFrameNs = NowNs();
    }
    return CAMERA_STATUS_OK;
}

void CameraControl::MapWindow(const int32_t window[4], const tWindowRef& ref, const ResolutionDesc& cur,
                              const SensorResolutionRange& range, int out[4])
{
    // A window with zero width or height maps to all zeros.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (window[2] == 0 || window[3] == 0) {
        return;
    }
    // 64 bits: the values may come from a file.
    const ResolutionDesc& p = ref.sResolution;
    const int64_t g = static_cast<int64_t>(p.uDecimation) + 1;
    int64_t width = window[2] * g;
    int64_t height = window[3] * g;
    // A mirrored axis counts from the far sensor edge: on a sensor 1920 wide, with the window
    // above, x becomes 1920 - 100 - 200 = 1620.
    int64_t x = ref.iMirrorH != 0 ? range.iWidthMax - p.iRoiX - window[0] * g - width : p.iRoiX + window[0] * g;
    int64_t y = ref.iMirrorV != 0 ? range.iHeightMax - p.iRoiY - window[1] * g - height : p.iRoiY + window[1] * g;
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    int64_t relX = x - cur.iRoiX;
    int64_t relY = y - cur.iRoiY;
    // A window starting left of or above the current region loses the part outside and starts at
    // the region's edge.
    if (relX < 0) {
        width += relX;
        if (width < 0) {
            width = static_cast<int64_t>(cur.iRoiWidth) - cur.iRoiX;
        }
        relX = 0;
    }
    if (relY < 0) {
        height += relY;
        if (height < 0) {
            height = static_cast<int64_t>(cur.iRoiHeight) - cur.iRoiY;
        }
        relY = 0;
    }
    // The size is divided on its own (width / q), not taken as the difference of two rounded
    // edges.
    const int64_t q = static_cast<int64_t>(cur.uDecimation) + 1;
    const int64_t left = relX / q;
    const int64_t top = relY / q;
    const int64_t right = left + width / q;
    const int64_t bottom = top + height / q;
    auto clampInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    out[0] = clampInt(left);
    out[1] = clampInt(top);
    out[2] = clampInt(right - left);
    out[3] = clampInt(bottom - top);
}

void CameraControl::ResendMeasureWindows()
{
    const tCameraSettings& s = m_block.sSettings;
    const SensorResolutionRange& range = m_property.sResolutionRange;
    int w[4];
    // Only windows with a positive size are sent, each to its own processing object.
    if (mExposure && s.aiAeWindow[2] > 0 && s.aiAeWindow[3] > 0) {
        MapWindow(s.aiAeWindow, m_block.sAeWindowRef, m_curResolution, range, w);
        mExposure->CE_CameraSetAeWindow(w[0], w[1], w[2], w[3]);
        DebugLog("mExposure.CE_CameraSetAeWindow  left:%d,top:%d,width:%d,height:%d\n", w[0], w[1], w[2], w[3]);
    }
    if (mWb && s.aiWbWindow[2] > 0 && s.aiWbWindow[3] > 0) {
        MapWindow(s.aiWbWindow, m_block.sWbWindowRef, m_curResolution, range, w);
        mWb->CWB_CameraSetWbWindow(w[0], w[1], w[2], w[3]);
        DebugLog("mWb.CWB_CameraSetWbWindow  left:%d,top:%d,width:%d,height:%d\n", w[0], w[1], w[2], w[3]);
    }
}

CameraControl::StreamSettings CameraControl::SaveStreamSettings() const
{
    // A snapshot of everything a reopen can change, for ReopenOrRollBack to restore.
    return StreamSettings{m_block, m_curResolution, m_emuSoftTrigger};
}

// The device no longer answers: the stream goes, the keep-alive service
// looks for the camera and reattaches it when it comes back.
void CameraControl::DeviceLost()
{
    CloseScope closing(*this);
    CloseStream(0);
    DebugLog("CAMERA_STATUS_DEVICE_LOST!!!!\n");
    Detach();
    // From here KeepAlive calls offer candidate devices to this camera until one reattaches.
    RegisterLost(this);
}

int CameraControl::ReopenOrRollBack(const StreamSettings& before)
{
    const int ret = RestartStream(true, true);
    if (ret == CAMERA_STATUS_OK) {
        return ret;
    }
    // A setter that fails changes nothing: a lost camera comes back with the
    // settings it had, and a device that refused the new ones runs on with
    // the old.
    m_block = before.block;
    m_curResolution = before.resolution;
    m_emuSoftTrigger = before.emuSoftTrigger;
    if (RestartStream(true, true) != CAMERA_STATUS_OK) {
        // Not even the old settings run: the device no longer answers.
        // Lost, it reopens with them when it comes back.
        DeviceLost();
    }
    // The first failure is returned even when the old settings run again, so the caller learns
    // that its setting was not taken.
    return ret;
}

template <typename Store>
int CameraControl::StoreAndReopen(Store store)
{
    // Before init, or without a device record, there is no stream: the value is only stored, and
    // the next open reads it through FillInitParam.
    if (!m_initialized || !m_paramsValid) {
        store();
        return CAMERA_STATUS_OK;
    }
    // The snapshot is taken before store runs, so a rollback restores the old value.
    const StreamSettings before = SaveStreamSettings();
    CloseStream(1);
    store();
    return ReopenOrRollBack(before);
}

// ---------------------------------------------------------------------------
// Capture

int CameraControl::CameraStartCapture()
{
    std::unique_lock<std::recursive_mutex> lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // A second start does nothing, and frames already waiting are kept.
    if (m_capturing) {
        return CAMERA_STATUS_OK;
    }
    // Before the capture thread reads.
    DropEarlierFrames();
    if (m_callbackMode) {
        // A thread that set its exit flag from its own callback is still joinable; it is joined
        // before a new one starts.
        if (m_hCamThread.joinable() && m_camThreadExit) {
            StopCamThread(lock);  // one that stopped itself from its callback
        }
        if (!m_hCamThread.joinable()) {
            m_camThreadExit = false;
            m_hCamThread = std::thread(&CameraControl::CamThread, this);
        }
    }
    // Capture is still marked on below, so when reconnection reopens the stream, RestartStream
    // starts capture again.
    if (StartCapture() != CAMERA_STATUS_OK) {
        // The device no longer answers: treat it as lost, capture resumes
        // when it comes back.
        DeviceLost();
    }
    Img_Enable();
    m_capturing = true;
    m_lastFrameNs = NowNs();
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraStopCapture()
{
    std::unique_lock<std::recursive_mutex> lock(m_cameraLock);
    if (!m_initialized) {
        return CAMERA_STATUS_NOT_INITED;
    }
    if (m_capturing) {
        StopCapture();
        m_capturing = false;
        // The frame thread is joined only after capture is marked off.
        if (m_hCamThread.joinable()) {
            StopCamThread(lock);
        }
    }
    return CAMERA_STATUS_OK;
}

// The sensor ran on while capture was stopped: the reader skips what waits
// in the bucket, and a frame one took just before counts as stale; the
// device drops what it read out meanwhile, as stopping its stream drops what
// it queued or had begun to send. Triggers whose frames were not read are
// dropped with them: the emulated trigger's stream then stays stopped until
// the next trigger. Like the emulated trigger's, these results are not
// looked at: starting the capture tells a device that no longer answers.
void CameraControl::DropEarlierFrames()
{
    if (m_client != nullptr) {
        m_staleSequence = m_client->SkipFramesSoFar();
    }
    m_pendingTriggers = 0;
    StopStream();
    if (!AwaitsEmulatedTrigger()) {
        StartStream();
    }
}

void CameraControl::StopCamThread(std::unique_lock<std::recursive_mutex>& lock)
{
    DebugLog("m_hCamThread Exit = %p\n", static_cast<void*>(&m_hCamThread));
    m_camThreadExit = true;
    // A thread cannot join itself.
    if (m_hCamThread.get_id() == std::this_thread::get_id()) {
        return;  // stopped from its own callback: joined at the next start or at uninit
    }
    // The handle is moved out first, so callers that take the lock during the join find no
    // joinable thread.
    std::thread thread = std::move(m_hCamThread);
    // The thread takes the camera lock for every frame.
    lock.unlock();
    thread.join();
    lock.lock();
    DebugLog("Un VORavari CamThread!!! = %p\n", static_cast<void*>(nullptr));
}

// ---------------------------------------------------------------------------
// Device records

int CameraControl::CameraGetCapability(tDevCapability* cap)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    if (cap == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The sensor's limits are read again before the copy; if the read fails, the earlier ones are
    // kept.
    CameraGetCameraSensorParam();
    *cap = m_capability;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraReadSN(char* buffer, int index)
{
    if (buffer == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Index 0 comes from the serial read at init, copied up to the field's size minus one and
    // always terminated; other indexes are read from the device.
    if (index != 0) {
        return DevReadSN(reinterpret_cast<uint8_t*>(buffer), index);
    }
    const size_t n = strnlen(m_devInfo.acSn, sizeof(m_devInfo.acSn) - 1);
    std::memcpy(buffer, m_devInfo.acSn, n);
    buffer[n] = '\0';
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetFirmwareVersion(char* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // At most 31 characters and a terminator, so the caller needs a 32-byte buffer.
    const size_t n = strnlen(m_miscInfo.acFirmwareVersion, 31);
    std::memcpy(version, m_miscInfo.acFirmwareVersion, n);
    version[n] = '\0';
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetDeviceID(uint32_t* id)
{
    return CopyOut(id, m_devInfo.uDeviceId);
}

int CameraControl::CameraGetConfigVersion(char* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const uint32_t code = m_property.uFormatCode;
    // Four nibbles of the low 16 bits, highest first: code 0x1203 gives V1.2.0.3.
    std::snprintf(version, 32, "V%u.%u.%u.%u", (code >> 12) & 0xF, (code >> 8) & 0xF, (code >> 4) & 0xF, code & 0xF);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Resolution

int CameraControl::CameraGetResolution(int index, ResolutionDesc* out)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The custom record is written under the lock: read whole, never half
    // of one region and half of the next.
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // Without a device record there are no resolutions to give.
    if (!m_paramsValid) {
        return CAMERA_STATUS_ERROR;
    }
    // 255 names the custom record; one with zero width has never been set.
    if (index == 255) {
        if (m_block.sCustomResolution.iOutWidth == 0) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        *out = m_block.sCustomResolution;
        return CAMERA_STATUS_OK;
    }
    // Indexes 0 to 31 use the low mask and 32 to 63 the high one, so index 40 tests bit 8 of the
    // high mask. A negative index tests as unset.
    const bool offered = index < 32 ? BitSet(m_property.uResolutionMaskLo, index)
                                    : BitSet(m_property.uResolutionMaskHi, index - 32);
    if (index < 0 || index > 63 || !offered) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // An offered index still needs a matching record in the capability list.
    for (const ResolutionDesc& r : m_capability.vecResolutions) {
        if (r.iIndex == index) {
            *out = r;
            return CAMERA_STATUS_OK;
        }
    }
    return CAMERA_STATUS_BAD_ARGUMENT;
}

int CameraControl::CameraGetResolutionMode(int* index)
{
    return CopyOut(index, m_block.sSettings.iResolutionIndex);
}

int CameraControl::CameraGetCurrentResolution(ResolutionDesc* out)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    *out = m_curResolution;
    return CAMERA_STATUS_OK;
}

// Steps 2-5 of setting a resolution record: checks against the sensor's
// range and rounding; the origin is turned from image coordinates into
// sensor coordinates when applyMirror.
int CameraControl::CheckResolution(ResolutionDesc* r, bool applyMirror) const
{
    const SensorResolutionRange& range = m_property.sResolutionRange;
    // Decimation and both binning modes must each be allowed by the sensor's masks.
    if (!ModeAllowed(r->uDecimation, range.uDecimationMask) || !ModeAllowed(r->uBinMode, range.uBinModeMask) ||
        !ModeAllowed(r->uBinSumMode, range.uBinSumModeMask)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // One zero resize dimension turns resizing off for both.
    if (r->iResizeWidth == 0 || r->iResizeHeight == 0) {
        r->iResizeWidth = 0;
        r->iResizeHeight = 0;
    }
    if (applyMirror) {
        if (m_block.sSettings.iMirrorH != 0) {
            // Mirrored, the origin counts from the far edge: a sensor 1920 wide with x 100 and
            // width 640 gives 1180.
            r->iRoiX = range.iWidthMax - r->iRoiX - r->iRoiWidth;
        }
        if (m_block.sSettings.iMirrorV != 0) {
            r->iRoiY = range.iHeightMax - r->iRoiY - r->iRoiHeight;
        }
    }
    if (r->iRoiX < 0 || r->iRoiY < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Region sizes and output height round down to even, output width to a multiple of 4: 1282
    // becomes 1280.
    r->iRoiWidth &= ~1;
    r->iRoiHeight &= ~1;
    r->iOutHeight &= ~1;
    r->iOutWidth &= ~3;
    // The region must be exactly the output times decimation plus one: output 640x480 at
    // decimation 1 needs a 1280x960 region.
    const int64_t g = static_cast<int64_t>(r->uDecimation) + 1;
    const int64_t x = r->iRoiX;
    const int64_t y = r->iRoiY;
    const bool ok = r->iOutWidth > 0 && r->iOutHeight > 0 && r->iRoiWidth == r->iOutWidth * g &&
                    r->iRoiHeight == r->iOutHeight * g && r->iOutWidth >= range.iWidthMin &&
                    r->iOutWidth <= range.iWidthMax && r->iRoiWidth >= range.iWidthMin &&
                    r->iRoiWidth <= range.iWidthMax && r->iOutHeight >= range.iHeightMin &&
                    r->iOutHeight <= range.iHeightMax && r->iRoiHeight >= range.iHeightMin &&
                    r->iRoiHeight <= range.iHeightMax &&
                    // The whole window on the sensor, decimated or not.
                    x + r->iRoiWidth <= range.iWidthMax && y + r->iRoiHeight <= range.iHeightMax &&
                    // A host resize makes at most a sensor-sized image.
                    r->iResizeWidth >= 0 && r->iResizeHeight >= 0 && r->iResizeWidth <= range.iWidthMax &&
                    r->iResizeHeight <= range.iHeightMax;
    if (!ok) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Resize sizes are rounded only once the check has passed: a resize width of 1001 becomes
    // 1000.
    r->iResizeHeight &= ~1;
    r->iResizeWidth &= ~3;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetResolution(const ResolutionDesc* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    DebugLog("CameraSetResolution start!!!\n");
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    if (record == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    ResolutionDesc res = *record;
    // The check runs on a copy with mirroring applied, so a refused record changes nothing.
    if (CheckResolution(&res, true) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    tCameraSettings& s = m_block.sSettings;
    // A record naming a preset counts as that preset only when the preset's output size matches;
    // otherwise it becomes a custom region.
    if (res.iIndex != 255) {
        ResolutionDesc preset = {};
        if (CameraGetResolution(res.iIndex, &preset) != CAMERA_STATUS_OK || preset.iOutWidth != res.iOutWidth ||
            preset.iOutHeight != res.iOutHeight) {
            res.iIndex = 255;
        } else {
            // The preset itself, with its own record.
            const StreamSettings before = SaveStreamSettings();
            s.iResolutionIndex = res.iIndex;
            CloseStream(1);
            DebugLog("CameraSetResolution mid!!!\n");
            int ret = ReopenOrRollBack(before);
            DebugLog("CameraSetResolution ok ResolutionMode:%d!!!\n", s.iResolutionIndex);
            return ret;
        }
    }
    // Any difference besides the origin needs a reopen.
    if (!SameExceptOrigin(res, m_curResolution)) {
        const StreamSettings before = SaveStreamSettings();
        m_block.sCustomResolution = res;
        s.iResolutionIndex = 255;
        CloseStream(1);
        DebugLog("CameraSetResolution mid!!!\n");
        int ret = ReopenOrRollBack(before);
        DebugLog("CameraSetResolution ok,ResolutionMode:%d,width:%d,height:%d\n", s.iResolutionIndex,
                 m_block.sCustomResolution.iOutWidth, m_block.sCustomResolution.iOutHeight);
        return ret;
    }
    DebugLog("=============================== just startx and starty is different\r\n");
    // Only the origin moved: the window is shifted in place and the stream stays open.
    m_block.sCustomResolution = res;
    s.iResolutionIndex = 255;
    m_curResolution = res;
    SetRoiOffset(res.iRoiX, res.iRoiY);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetResolution(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    DebugLog("CameraSetResolution start!!!\n");
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    ResolutionDesc check = {};
    // The index is only checked; the stream is reopened even when this index is already in use.
    if (CameraGetResolution(index, &check) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const StreamSettings before = SaveStreamSettings();
    m_block.sSettings.iResolutionIndex = index;
    CloseStream(1);
    DebugLog("CameraSetResolution mid!!!\n");
    int ret = ReopenOrRollBack(before);
    DebugLog("CameraSetResolution ok ResolutionMode:%d!!!\n", index);
    return ret;
}

// ---------------------------------------------------------------------------
// Settings that reopen the stream

int CameraControl::CameraSetFrameSpeed(int speed)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // speed must name a bit set in the device's frame-speed mask, so negative speeds fail too.
    if (!BitSet(m_property.uFrameSpeedBits, speed)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (speed == m_block.sSettings.iFrameSpeed) {
        return CAMERA_STATUS_OK;
    }
    return StoreAndReopen([&] {
        m_block.sSettings.iFrameSpeed = speed;
        DebugLog("CameraSetFrameSpeed:%d\n", speed);
    });
}

int CameraControl::CameraGetFrameSpeed(int* speed)
{
    return CopyOut(speed, m_block.sSettings.iFrameSpeed);
}

int CameraControl::CameraSetMediaType(uint32_t mediaType)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // There is no readiness check: before init the type is only stored, for the stream to open
    // with.
    const bool offered = std::any_of(m_capability.vecMediaTypes.begin(), m_capability.vecMediaTypes.end(),
                                     [&](const tSdkBayerType& t) { return t.uMediaType == mediaType; });
    if (!offered) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (mediaType == m_block.uSensorMediaType) {
        return CAMERA_STATUS_OK;
    }
    // Before the camera is ready the pipeline learns the format with the stream.
    const bool ready = m_initialized && m_paramsValid;
    const int ret = StoreAndReopen([&] { m_block.uSensorMediaType = mediaType; });
    if (ready) {
        RefreshPipelineInput();
    }
    return ret;
}

// The pipeline learns a new input format from the stream, not only from the
// next frame: an output format set right after a format change is checked
// against the new input.
void CameraControl::RefreshPipelineInput()
{
    stImageInfo info = {};
    // If the stream gives no image info, the stored sensor type stands in.
    const uint32_t input = GetImageInfo(&info) == CAMERA_STATUS_OK ? info.uMediaType : m_block.uSensorMediaType;
    // The pipeline is initialised again only when its input has changed.
    if (input == m_ispInMediaType || !mIsp) {
        return;
    }
    m_ispInMediaType = input;
    mIsp->CISP_Init(&m_block.sSettings, m_monoSensor ? 1 : 0, m_block.iIspAuxParamA, m_ispInMediaType);
}

int CameraControl::CameraGetMediaType(uint32_t* mediaType)
{
    return CopyOut(mediaType, m_block.uSensorMediaType);
}

int CameraControl::CameraSetTriggerMode(int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // The mode must be a bit in the device's trigger-option mask.
    if (!BitSet(m_property.uTriggerOptionBits, mode)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    DebugLog("CameraSetTriggerMode  %d\n", mode);
    if (mode == m_block.sSettings.iTriggerMode) {
        return CAMERA_STATUS_OK;
    }
    return StoreAndReopen([&] {
        m_block.sSettings.iTriggerMode = mode;
        // The emulation flag is cleared, so OpenStream decides afresh whether mode 1 needs it.
        m_emuSoftTrigger = false;
    });
}

int CameraControl::CameraGetTriggerMode(int* mode)
{
    return CopyOut(mode, m_block.sSettings.iTriggerMode);
}

int CameraControl::CameraSetPacketSize(int size)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // Rounded down to a multiple of 4, then clamped: 1499 becomes 1500, 4003 becomes 4000 and 9999
    // becomes 9000.
    size = std::clamp(size & ~3, 1500, 9000);
    if (size == m_block.iPacketSize) {
        return CAMERA_STATUS_OK;
    }
    return StoreAndReopen([&] { m_block.iPacketSize = size; });
}

int CameraControl::CameraGetPacketSize(int* size)
{
    return CopyOut(size, m_block.iPacketSize);
}

int CameraControl::CameraSetPacketDelay(int delay)
{
    // Clamped, then sent at once without a reopen; OpenStream sends the stored value again on
    // every open.
    delay = std::clamp(delay, 0, 1000);
    if (delay == m_block.iPacketDelay) {
        return CAMERA_STATUS_OK;
    }
    return StoreIfOk(SetPacketDelay(static_cast<uint32_t>(delay)), m_block.iPacketDelay, delay);
}

int CameraControl::CameraGetPacketDelay(int* delay)
{
    return CopyOut(delay, m_block.iPacketDelay);
}

int CameraControl::CameraSetBufferMode(int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    // Any mode is taken without a check against the device.
    if (mode == m_block.iBufferMode) {
        return CAMERA_STATUS_OK;
    }
    return StoreAndReopen([&] { m_block.iBufferMode = mode; });
}

int CameraControl::CameraGetBufferMode(int* mode)
{
    return CopyOut(mode, m_block.iBufferMode);
}

int CameraControl::CameraSetSensorOption(int type, uint32_t value)
{
    switch (type) {
    case 0: {
        // A sensor mask of 0 is refused; any other mask reopens the stream.
        if (value == 0) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
        return StoreAndReopen([&] { m_block.uSensorMask = value; });
    }
    case 1: {
        // Types 1 and 2 go to the device at once without reopening; the kept value changes only
        // when the device accepts it.
        return StoreIfOk(SetDeviceWdr(1, static_cast<int>(value)), m_deviceWdr, static_cast<int>(value));
    }
    case 2: {
        int ret = SetWdr(static_cast<int>(value));
        if (ret == CAMERA_STATUS_OK) {
            m_block.sSettings.bSensorWdr = value != 0 ? 1 : 0;
        }
        return ret;
    }
    default:
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
}

int CameraControl::CameraGetSensorOption(int type, uint32_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    switch (type) {
    case 0:
        *value = m_block.uSensorMask;
        return CAMERA_STATUS_OK;
    case 1:
        *value = static_cast<uint32_t>(m_deviceWdr);
        return CAMERA_STATUS_OK;
    case 2:
        *value = m_block.sSettings.bSensorWdr;
        return CAMERA_STATUS_OK;
    default:
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
}

// ---------------------------------------------------------------------------
// Parameter sets

int CameraControl::CameraSetAutoSave(bool on)
{
    // Read only by the destructor.
    m_autoSave = on;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSaveParameter(int team)
{
    tCameraSettings& s = m_block.sSettings;
    // The team is recorded in the settings before they are written.
    s.iParamTeam = team;
    // The pipeline's custom tables are copied out first, so the set holds the tables in use.
    LutsFromPipeline(m_luts.get());
    int ret = m_paramBuilder.SaveParameterSet(m_paramDir, m_devInfo, s.iParamNameMode, team, &m_block, m_luts.get());
    // Every save also writes the mode 0, team 255 record, which an init without a team reads to
    // find the last-used set. Both writes are tried before the result is judged.
    int ret2 = m_paramBuilder.SaveParameterSet(m_paramDir, m_devInfo, 0, 255, &m_block, m_luts.get());
    return (ret != CAMERA_STATUS_OK || ret2 != CAMERA_STATUS_OK) ? CAMERA_STATUS_ERROR : CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Reconnection

int CameraControl::KeepAlive(CandidateList& candidates)
{
    // An empty list answers an error without touching the lock.
    if (candidates.empty()) {
        return CAMERA_STATUS_ERROR;
    }
    // The keep-alive thread holds the service mutex here; a camera holding
    // its lock may be waiting for that mutex, so never wait for ours.
    std::unique_lock<std::recursive_mutex> lock(m_cameraLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return CAMERA_STATUS_ERROR;
    }
    for (CQNDeviceShared& candidate : candidates) {
        // Candidates that are not this camera's device are skipped; only the first match is tried.
        if (!IsSameDevice(candidate)) {
            continue;
        }
        // A camera that does not answer costs the reconnection one time-out
        // and is not taken back (an open's rule).
        CDeviceCallScope reconnect;
        // The stream reopens with the block and region kept from before the loss, and capture
        // restarts if it was on.
        bool reconnected = Attach(candidate) == CAMERA_STATUS_OK && RestartStream(true, false) == CAMERA_STATUS_OK;
        if (reconnected && reconnect.RequestTimedOut()) {
            CloseStream(0);
            reconnected = false;
        }
        // A failed reconnection detaches again, and the camera stays on the lost list for a later
        // round. The call still answers success, because a matching device was found.
        if (!reconnected) {
            DebugLog("reconnect device err\n");
            Detach();
        } else {
            UnregisterLost(this);
        }
        return CAMERA_STATUS_OK;
    }
    // No candidate matched this camera's device.
    return CAMERA_STATUS_ERROR;
}

// ---------------------------------------------------------------------------
// Exposure, white balance and pipeline

void CameraControl::CreateProcessing()
{
    // FPGA types that compute statistics, colour and tone themselves.
    const int fpga = m_miscInfo.iFpgaType;
    // For these FPGA types, all three objects are the in-device classes; any other type gets the
    // other three.
    if ((fpga >= 200 && fpga <= 204) || fpga == 109) {
        mExposure = std::make_unique<CameraExposureInDevice>(this);
        mWb = std::make_unique<CameraWhiteBalanceInDevice>(this);
        mIsp = std::make_unique<CameraISPInDevice>(this);
    } else {
        mExposure = std::make_unique<CameraExposure>(this);
        mWb = std::make_unique<CameraWhiteBalance>(this);
        mIsp = std::make_unique<CameraISP>(this);
    }
}

void CameraControl::ProcessingInit()
{
    // All three objects must exist, or none is initialised.
    if (!mExposure || !mWb || !mIsp) {
        return;
    }
    tCameraSettings& s = m_block.sSettings;
    mExposure->CE_Init(&m_capability.sSensorCfg, &s, 0);
    // The white-balance parameters: mode, three gains, window (offsets 648-679).
    static_assert(offsetof(tCameraSettings, aiWbWindow) - offsetof(tCameraSettings, iWbMode) == 16, "layout");
    mWb->CWB_Init(&s.iWbMode, m_capability.asReserved, m_autoWbAvailable ? 1 : 0, m_onePushWbAvailable ? 1 : 0);
    mIsp->CISP_Init(&s, m_monoSensor ? 1 : 0, m_block.iIspAuxParamA, m_ispInMediaType);
}

void CameraControl::ProcessingStart()
{
    // Started in this order: white balance, exposure, pipeline. ProcessingStop keeps the same
    // order.
    if (mWb) {
        mWb->CWB_Start();
    }
    if (mExposure) {
        mExposure->CE_Start();
    }
    if (mIsp) {
        mIsp->CISP_Start();
    }
}

void CameraControl::ProcessingStop()
{
    if (mWb) {
        mWb->CWB_Stop();
    }
    if (mExposure) {
        mExposure->CE_Stop();
    }
    if (mIsp) {
        mIsp->CISP_Stop();
    }
}

void CameraControl::ProcessingSetFrameTime(double us)
{
    // Only the exposure object takes the frame time.
    if (mExposure) {
        mExposure->CE_CameraSetFrameTime(us);
    }
}

void CameraControl::LutsToPipeline(const tLutTables& luts)
{
    for (int c = 0; c < kLutCount; ++c) {
        // A channel for which the pipeline has no custom table is skipped.
        uint16_t* table = mIsp ? mIsp->CustomLutTable(c) : nullptr;
        if (table != nullptr) {
            std::memcpy(table, luts.auLut[c], sizeof(luts.auLut[c]));
        }
    }
}

void CameraControl::LutsFromPipeline(tLutTables* luts)
{
    for (int c = 0; c < kLutCount; ++c) {
        // Channels the pipeline gives no table for keep what luts already holds.
        const uint16_t* table = mIsp ? mIsp->CustomLutTable(c) : nullptr;
        if (table != nullptr) {
            std::memcpy(luts->auLut[c], table, sizeof(luts->auLut[c]));
        }
    }
}
