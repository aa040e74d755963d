// The object behind one open camera: attaches a device, keeps the camera's
// settings, owns the frame bucket, opens, closes and streams the camera,
// hands frames to readers, and finds its device again after a loss.
//
// Locks: m_cameraLock (recursive) is taken by init, uninit, start, stop,
// the stream-changing setters, frame retrieval after its wait, frame release
// and processing, and reconnection. The image, trigger and output settings
// take it too while they store: frame processing and stream reopening read
// (and write) the same settings block. Device calls also take the
// CQNCamObject mutex (always after the camera lock); the exposure,
// white-balance and pipeline objects take their own after it too. The
// keep-alive thread holds the service mutex when it calls KeepAlive, while a
// camera registers with the service holding its camera lock; so KeepAlive only
// tries the camera lock and skips the round when it is busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CameraInitParam.h"
#include "CameraParamBlock.h"
#include "CameraParameterBuilder.h"
#include "DevKeepAliveMgr.h"
#include "Display.h"
#include "FrameBucket.h"
#include "QNCamObject.h"

class CameraControl;
class CameraExposure;
class CameraWhiteBalance;
class CameraISP;
struct avifile_t;

// Frame callback of the capture thread: camera, image data, its information,
// the context given with the callback.
typedef void (*CameraFrameCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);
// Display callback: stored with its context; the display path does not call it.
typedef void (*CameraDisplayCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);

// CameraGetCameraInfo's record: the device information, a word set to 1 and
// the settings area, with the measurement windows, exposure and gain ranges
// and white-balance gains as their getters report them.
struct tCameraInfo {
    tDevInfo sDevInfo;
    uint32_t uReserved;
    tCameraSettings sSettings;
};

class CameraControl : public CQNCamObject,
                      public CDevKeepAliveObj,
                      public std::enable_shared_from_this<CameraControl> {
public:
    // Frame buffers in a camera's frame bucket.
    static constexpr int kFrameBuffers = 6;

    explicit CameraControl(CQNDeviceMgr* mgr);
    ~CameraControl() override;

    // Initialisation and teardown.
    int CameraInit(const CQNDeviceShared& dev, int nameMode, int team);
    int CameraUninit();

    // Stream; the caller holds the camera lock.
    int OpenStream(CameraInitParam* param);
    int CloseStream(int flag);
    int RestartStream(bool refreshFrameTime, bool reopen);

    // Capture.
    int CameraStartCapture();
    int CameraStopCapture();
    // The camera is being closed: frame waits and the one-push white-balance
    // wait end now, later ones at once.
    int CameraAbortWaits();

    // Device records.
    int CameraGetCapability(tDevCapability* cap);
    int CameraReadSN(char* buffer, int index);
    int CameraGetFirmwareVersion(char* version);
    int CameraGetDeviceID(uint32_t* id);
    int CameraGetConfigVersion(char* version);

    // Resolution and stream settings.
    int CameraSetResolution(int index);
    int CameraSetResolution(const ResolutionDesc* res);
    int CameraGetResolution(int index, ResolutionDesc* out);
    int CameraGetResolutionMode(int* index);
    int CameraGetCurrentResolution(ResolutionDesc* out);
    int CameraSetFrameSpeed(int speed);
    int CameraGetFrameSpeed(int* speed);
    int CameraSetMediaType(uint32_t mediaType);
    int CameraGetMediaType(uint32_t* mediaType);
    int CameraSetTriggerMode(int mode);
    int CameraGetTriggerMode(int* mode);
    int CameraSetPacketSize(int size);
    int CameraGetPacketSize(int* size);
    int CameraSetPacketDelay(int delay);
    int CameraGetPacketDelay(int* delay);
    int CameraSetBufferMode(int mode);
    int CameraGetBufferMode(int* mode);
    int CameraSetSensorOption(int type, uint32_t value);
    int CameraGetSensorOption(int type, uint32_t* value);

    // Device information with the current settings (no lock; null: 0).
    int CameraGetCameraInfo(tCameraInfo* info);

    // Exposure and gain (CameraControlSettings.cpp). Flags arrive as 0 or 1;
    // flag getters answer one byte.
    int CameraSetAeState(int on);
    int CameraGetAeState(uint8_t* on);
    int CameraSetAeTarget(int target);
    int CameraGetAeTarget(uint16_t* target);
    int CameraSetAnalogGain(int gain);
    int CameraGetAnalogGain(int* gain);
    int CameraSetExposureTime(double us);
    int CameraGetExposureTime(double* us);
    int CameraGetLineTime(double* us);
    int CameraGetFramePeriod(double* us);
    int CameraSetFramePeriod(double us);
    int CameraGetImageSize(int* width, int* height);
    // Columns of each frame per column of the region, as the last stream
    // opened them.
    int CameraGetImageWidthFactor(uint32_t* factor);
    int CameraGetAeBrightness(uint8_t* brightness);

    // Auto exposure.
    int CameraSetAeExposureMode(int mode);
    int CameraGetAeExposureMode(int* mode);
    int CameraSetAeExposureRange(double minUs, double maxUs);
    int CameraGetAeExposureRange(double* minUs, double* maxUs);
    int CameraSetAeAnalogGainRange(int min, int max);
    int CameraGetAeAnalogGainRange(int* min, int* max);
    int CameraSetAntiFlick(int on);
    int CameraGetAntiFlick(uint8_t* on);
    int CameraSetLightFrequency(int frequency);
    int CameraGetLightFrequency(int* frequency);
    int CameraSetAeWindow(int left, int top, int width, int height);
    int CameraGetAeWindow(int* left, int* top, int* width, int* height);
    int CameraSetAeWinVisible(int on);
    int CameraGetAeWinVisible(uint8_t* on);

    // White balance.
    int CameraSetWbMode(int mode);
    int CameraGetWbMode(uint8_t* mode);
    int CameraSetWbGain(int red, int green, int blue);
    int CameraGetWbGain(uint16_t* red, uint16_t* green, uint16_t* blue);
    // Waits (without the camera lock) for the next frame's white-balance
    // step, at most one second.
    int CameraSetWbOnce();
    int CameraSetWbWindow(int left, int top, int width, int height);
    int CameraGetWbWindow(int* left, int* top, int* width, int* height);
    int CameraSetWbWinVisible(int on);
    int CameraGetWbWinVisible(uint8_t* on);

    // Image pipeline.
    int CameraSetLutSource(int source);
    int CameraGetLutSource(int* source);
    int CameraSetGamma(int gamma);
    int CameraGetGamma(int* gamma);
    int CameraSetGammaContrast(int value);
    int CameraGetGammaContrast(int* value);
    int CameraSetPresetLut(int index);
    int CameraGetPresetLut(int* index);
    int CameraSetLutTable(int channel, const uint16_t* table);
    int CameraGetLutTable(int channel, uint16_t* table);
    int CameraGetActiveLut(int channel, uint16_t* table);
    int CameraSetSharpness(int value);
    int CameraGetSharpness(int* value);
    int CameraSetSaturation(int value);
    int CameraGetSaturation(int* value);
    int CameraSetContrast(int value);
    int CameraGetContrast(int* value);
    int CameraSetMirror(int direction, int on);
    int CameraGetMirror(int direction, uint8_t* on);
    int CameraSetMonochrome(int on);
    int CameraGetMonochrome(uint8_t* on);
    int CameraSetHotPixel(int on);
    int CameraGetHotPixel(uint8_t* on);
    // Stored, and sent to the pipeline, under the camera lock, so a frame
    // never sees the check of one format and the conversion of another.
    int CameraSetIspOutFormat(uint32_t mediaType);
    int CameraGetIspOutFormat(uint32_t* mediaType);
    int CameraSetIspAuxParamA(int value);
    int CameraGetIspAuxParamA(int* value);
    int CameraSetIspAuxParamB(int value);
    int CameraSetIspAuxValue(int value);

    // Black level and cooler (device).
    int CameraSetBlackLevel(int level);
    int CameraGetBlackLevel(int* level);
    int CameraSetCooler(int on);
    int CameraGetCooler(uint8_t* on);
    int CameraSetTargetTemperature(float celsius);
    int CameraGetTargetTemperature(float* celsius);
    int CameraGetTemperature(float* celsius);
    int CameraGetCoolerPower(int* percent);

    // Trigger inputs, output pins, guiding and device commands
    // (CameraControlTrigger.cpp).
    int CameraSetTriggerFrameCount(int frames);
    int CameraGetTriggerFrameCount(int* frames);
    int CameraSetTriggerDelay(int delay);
    int CameraGetTriggerDelay(int* delay);
    int CameraSetTriggerInputParam(int input, int value);
    int CameraGetTriggerInputParam(int input, int* value);
    int CameraSetTriggerSignalType(int input, int type);
    int CameraGetTriggerSignalType(int input, int* type);
    int CameraSetTriggerInputHold(int input, int hold);
    int CameraGetTriggerInputHold(int input, uint8_t* hold);
    int CameraGetTriggerInputLevel(int input, int* level);
    int CameraSetOutputMode(int pin, int mode);
    int CameraGetOutputMode(int pin, int* mode);
    int CameraSetOutputType(int pin, int type);
    int CameraGetOutputType(int pin, int* type);
    int CameraSetOutputDelay(int pin, int delay);
    int CameraGetOutputDelay(int pin, int* delay);
    int CameraSetOutputPolarity(int pin, int polarity);
    int CameraGetOutputPolarity(int pin, int* polarity);
    int CameraSetOutputDuration(int pin, int duration);
    int CameraGetOutputDuration(int pin, int* duration);
    int CameraSetOutputLevel(int pin, int level);
    int CameraGetOutputLevel(int pin, int* level);
    int CameraSetOutputPwm(int pin, uint32_t period, uint32_t width);
    int CameraGetOutputPwm(int pin, uint32_t* period, uint32_t* width);
    int CameraPulseGuide(int direction, int milliseconds);
    int CameraStreamAuxCommand();

    // Frames.
    int CameraGetFrame(CFrameBufferShared& frame, int waitMs);
    uint8_t* PrepareFrameImage(const CFrameBufferShared& frame, stImageInfo* info);
    int ImageProcess(stImageInfo* info, uint8_t* data, uint8_t* buffer);
    // ImageProcess into a buffer of bufferSize bytes: -7 and nothing written
    // when the converted image would not fit.
    int ImageProcessIntoBuffer(stImageInfo* info, uint8_t* data, uint8_t* buffer, int64_t bufferSize);
    // PrepareFrameImage and ImageProcessIntoBuffer under one hold of the
    // camera lock, so that no other reader replaces the host-resize buffer in
    // between. -6 when the frame gives no image; info (may be null) gets the
    // output information.
    int ProcessFrameInto(const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize, stImageInfo* info);
    int ReleaseFrame(const CFrameBufferShared& frame);
    int CameraGetFrameTimestamp(const CFrameBufferShared& frame, uint64_t* timestamp);
    int CameraGetStatistics(tBucketCounters* counters);
    int CameraSoftTrigger();
    int CameraSetCallbackFunction(CameraFrameCallback callback, void* context, CameraFrameCallback* previous);
    int CameraGrabImage(uint8_t* buffer, stImageInfo* info, int waitMs);
    int CameraGrabImageEx(uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp);
    uint8_t* CameraGrabRgb(stImageInfo* info, int waitMs);
    uint8_t* CameraGrabRgbEx(stImageInfo* info, int waitMs, uint64_t* timestamp);

    // Parameter sets.
    int CameraSetAutoSave(bool on);
    int CameraSaveParameter(int team);

    // Recording (CameraControlRecord.cpp): processed frames into an AVI file
    // as 24-bit BGR. Serialised by the recording mutex, not the camera lock.
    int CameraRecordStart(const char* path, int a, int b, int fps);
    int CameraRecordPushFrame(const uint8_t* data, const stImageInfo* info);
    int CameraRecordStop();

    // Snapshots and image files (CameraControlSnap.cpp).
    int CameraSetResolutionForSnap(const ResolutionDesc* res);
    int CameraGetResolutionForSnap(ResolutionDesc* out);
    // The frame comes back read-locked: give it back with ReleaseFrame.
    int CameraSnapToBuffer(CFrameBufferShared& frame, stImageInfo* info, uint8_t** data, int waitMs);
    // fileType 1 JPEG, 2 BMP, 4 raw, 8 PNG; name without its suffix.
    int CameraWriteImageFile(const char* name, const uint8_t* data, const stImageInfo* info, int fileType,
                             int quality);

    // Display, cross lines and overlays (CameraControlDisplay.cpp).
    int CameraDisplayInit(void* window);
    int DisplayFrame(const uint8_t* data, const stImageInfo* info);
    int CameraDisplayPlay(int mode);
    int CameraDisplayStart();
    int CameraDisplayStop();
    int CameraDisplayQuery();
    int CameraSetDisplayCallback(CameraDisplayCallback callback, void* context, CameraDisplayCallback* previous);
    int CameraSetDisplayMode(int mode, int option);
    int CameraResetDisplayMode();
    int CameraSetCrossLine(int slot, int x, int y, uint32_t colour, int enabled);
    int CameraGetCrossLine(int slot, int* x, int* y, uint32_t* colour, uint8_t* enabled);
    int CameraDrawOverlay(uint8_t* data, const stImageInfo* info);
    // Text at (x, y) in colour 0x00RRGGBB; -1 when the font cannot be prepared.
    int CameraDrawText(uint8_t* data, const stImageInfo* info, int x, int y, const char* text, uint32_t colour);
    // 0 mono, 1 RGB8, 2 BGR8, 3 RGBA8, 4 BGRA8; -6 for any other media type.
    static int DisplayCodeOfMediaType(uint32_t mediaType);

    // Identity, user data, upgrade, parameter sets and placeholders
    // (CameraControlStorage.cpp).
    int CameraWriteSN(const char* serial, int index);
    int CameraSaveUserData(uint32_t offset, uint8_t* data, int length);
    int CameraLoadUserData(uint32_t offset, uint8_t* data, int length);
    int CameraGetFriendlyName(char* name);
    int CameraSetFriendlyName(const char* name);
    // Writes an upgrade file's firmware into the camera (device Upgrade).
    int CameraUpgrade(const char* path, UpgradeProgressCallback progress, void* user);
    int CameraSetParameterNameMode(int mode);
    int CameraGetParameterNameMode(int* mode);
    int CameraSaveParameterToFile(const char* path);
    int CameraLoadParameter(const char* path);
    int CameraLoadParameterTeam(int team);
    int CameraGetCurrentParameterTeam(int* team);
    int CameraGetReservedFlag(uint8_t* flag);
    int CameraSetReservedFlag(int flag);
    int CameraReservedCommand(int flag);
    int CameraReservedQuery();
    int CameraReservedCommandA();
    int CameraReservedCommandB();
    int CameraReservedNop();
    // Copies a 1224-byte settings block.
    static int CameraCopyParameterBlock(const void* from, void* to);

    // Keep-alive: re-attach the device when a candidate has our serial.
    int KeepAlive(CandidateList& candidates) override;

    // Bytes of an image of the given information converted to mediaType
    // (0x01000000 counts as Mono8); computed in 64 bits.
    static int64_t OutputImageBytes(const stImageInfo& info, uint32_t mediaType);
    // A measurement window taken in the resolution of ref (with its mirror
    // flags) in the output coordinates of cur: left, top, width, height.
    static void MapWindow(const int32_t window[4], const tWindowRef& ref, const ResolutionDesc& cur,
                          const SensorResolutionRange& range, int out[4]);
    // Loss limit in ms for the larger of exposure time and frame period.
    static uint32_t LossLimitMs(double exposureUs, double framePeriodUs);
    // Host resize of 2 x 2 blocks (keeps the Bayer pattern), 1- or 2-byte
    // samples; answers the bytes written.
    static uint32_t HostResize(const uint8_t* src, int width, int height, int bytesPerSample, uint8_t* dst,
                               int outWidth, int outHeight);
    // Sum binning by n (2..4) for the media types that have a rule; answers
    // the bytes written (0 for other media types) and the output size.
    static uint32_t HostSumBinning(const uint8_t* src, int width, int height, uint32_t mediaType, int n,
                                   uint8_t* dst, int* outWidth, int* outHeight);

protected:
    // Steady-clock nanoseconds (tests replace the clock).
    virtual uint64_t NowNs() const;

private:
    int CameraGetCameraDevParam();
    int CameraGetCameraSensorParam();
    void LoadInitialParameterSet(int nameMode, int team);
    bool LoadParameterSetChecked(int nameMode, int team);
    void ApplyDefaultParameters(tCameraParamBlock* block) const;
    // A loaded parameter set's values through the checks of their setters; a
    // value no setter would take becomes the default. Those the device
    // records decide before the stream opens, those of the sensor's limits
    // once they are known.
    void CheckLoadedSettings();
    void CheckLoadedSensorSettings();
    bool IsStoredResolutionValid(const ResolutionDesc& res) const;
    int CheckResolution(ResolutionDesc* res, bool applyMirror) const;
    void FillInitParam(CameraInitParam* param, bool reopen) const;
    // A driver of one output size delivers frames of another size than the
    // region asked: the current region (and the custom one when it is
    // current) becomes the one delivered, so that a buffer of the region's
    // size takes every frame.
    void TakeDeliveredRegion(const ResolutionDesc& asked);
    // What a stream-changing setter may store, kept to take back.
    struct StreamSettings {
        tCameraParamBlock block;
        ResolutionDesc resolution;
        bool emuSoftTrigger;
    };
    StreamSettings SaveStreamSettings() const;
    // Reopens the stream with the stored settings; when that fails, restores
    // `before`, reopens with it and answers the failure.
    int ReopenOrRollBack(const StreamSettings& before);
    void DeviceLost();
    // store() changes a setting the stream opens with: between closing and
    // reopening the stream, or at once while the camera is not ready.
    template <typename Store>
    int StoreAndReopen(Store store);
    void ResendMeasureWindows();
    void RefreshPipelineInput();
    // -5 before initialisation, -1 without valid device parameters.
    int SettingsReady() const;
    int CameraGetFrameHead(stImageInfo* info, int width, int height);
    // A measurement window in the current output image; settings[] is the
    // stored window, ref its reference.
    void SetMeasureWindow(int left, int top, int width, int height, int32_t stored[4], tWindowRef* ref,
                          int out[4]);
    void GetMeasureWindow(const int32_t stored[4], const tWindowRef& ref, int out[4]) const;
    // The window under the camera lock, into the outputs the caller gave.
    int CopyMeasureWindow(const int32_t stored[4], const tWindowRef& ref, int* left, int* top, int* width,
                          int* height);
    // A window-visible flag: bad argument without a display.
    int SetWinVisible(const char* name, int on, uint8_t& stored);
    // A pipeline level clamped to its range, applied and stored; name is
    // the setter's, for the log.
    int SetPipelineLevel(const char* name, int value, const tSdkRange& range, int (CameraISP::*apply)(int),
                         int32_t& stored);
    // failure for an input or pin the camera does not have; an input that
    // needsHardwareTrigger is unsupported where the camera offers none.
    int CheckTriggerInput(int input, int failure, bool needsHardwareTrigger = false) const;
    int CheckOutputPin(int pin, int failure) const;
    // One stored trigger-input or pin setting under the camera lock, once
    // the input or pin passed its check. A pin's setting is sent only while
    // the pin is in liveMode, and kept unless the device refused it.
    template <typename Field, typename Out>
    int GetInputSetting(int input, int failure, bool needsHardwareTrigger, Field tTriggerInput::*field, Out* out);
    template <typename Field, typename Out>
    int GetPinSetting(int pin, int failure, Field tOutputPin::*field, Out* out);
    template <typename Field, typename Arg>
    int SetPinSetting(int pin, int failure, uint8_t liveMode, Field tOutputPin::*field, Field value,
                      int (CQNCamObject::*send)(int, Arg));
    void StopCamThread(std::unique_lock<std::recursive_mutex>& lock);
    // Capture begins (a start, or a snapshot of a stopped camera): nothing
    // read out or triggered before is delivered after it.
    void DropEarlierFrames();
    // Drops our client and the frame bucket.
    void ReleaseBucket();
    void CamThread();
    bool DeclareLostIfDue(int waitResult);
    uint8_t* EnsureResizeBuffer(uint64_t bytes);

    // The exposure, white-balance and pipeline objects.
    void CreateProcessing();
    void ProcessingInit();
    void ProcessingStart();
    void ProcessingStop();
    void ProcessingSetFrameTime(double us);
    void LutsToPipeline(const tLutTables& luts);
    void LutsFromPipeline(tLutTables* luts);
    int ProcessLocked(stImageInfo* info, uint8_t* data, uint8_t* buffer);

    std::recursive_mutex m_cameraLock;
    std::mutex m_wbOnceMutex;
    std::condition_variable m_wbOnceCond;
    uint64_t m_wbFrames = 0;  // frames past the white-balance step; guarded by m_wbOnceMutex

    bool m_initialized = false;
    bool m_paramsValid = false;
    bool m_capturing = false;
    std::atomic<bool> m_autoSave{true};
    std::atomic<bool> m_callbackMode{false};
    std::atomic<bool> m_closing{false};  // set under m_wbOnceMutex as well
    bool m_displayCreated = false;  // by CameraDisplayInit; the window-visible flags need it
    bool m_emuSoftTrigger = false;
    int m_pendingTriggers = 0;
    // The emulated software trigger has no trigger to serve: the stream
    // stays stopped until the next one.
    bool AwaitsEmulatedTrigger() const
    {
        return m_block.sSettings.iTriggerMode == 1 && m_emuSoftTrigger && m_pendingTriggers <= 0;
    }

    std::thread m_hCamThread;
    std::atomic<bool> m_camThreadExit{true};
    std::atomic<CameraFrameCallback> m_frameCallback{nullptr};
    std::atomic<void*> m_callbackContext{nullptr};
    uint64_t m_lastFrameNs = 0;
    // Frames up to this sequence came from a stream closed since, or were
    // read out before the capture began: a reader that took one meanwhile
    // must not deliver it (a closed stream's type and geometry are the old
    // ones; a frame of before the start has the settings of before).
    uint64_t m_staleSequence = 0;
    bool IsStale(const CFrameBufferShared& frame) const { return frame->GetSequence() <= m_staleSequence; }

    std::unique_ptr<uint8_t[]> m_pResizeBuffer;
    uint64_t m_resizeCapacity = 0;
    std::unique_ptr<uint8_t[]> mpRGBFrame;
    uint64_t m_rgbCapacity = 0;

    char m_paramDir[256] = {};
    CameraParameterBuilder m_paramBuilder;

    tDevCapability m_capability;
    tDevInfo m_devInfo = {};
    CameraProperty m_property = {};
    DeviceMiscInfo m_miscInfo = {};
    bool m_monoSensor = false;
    bool m_autoWbAvailable = false;
    bool m_onePushWbAvailable = false;
    bool m_aeAvailable = false;
    uint32_t m_ispInMediaType = 0;
    int m_deviceWdr = 0;  // value of the device's own wide dynamic range
    uint32_t m_imageWidthFactor = 1;  // frames are the region's width times this

    std::unique_ptr<CameraExposure> mExposure;
    std::unique_ptr<CameraWhiteBalance> mWb;
    std::unique_ptr<CameraISP> mIsp;

    tCameraParamBlock m_block = {};
    tCameraParamBlock m_defaultBlock = {};  // what a camera without a parameter set starts with
    bool m_setLoaded = false;               // m_block came from a parameter-set file
    std::unique_ptr<tLutTables> m_luts;  // the pipeline's custom tables on their way to or from a file

    ResolutionDesc m_curResolution = {};
    ResolutionDesc m_fallbackResolution = {};
    CFrameBucketShared m_bucket;
    CFrameBucketClient* m_client = nullptr;  // owned by m_bucket until destroyed

    // Recording; guarded by m_recordMutex.
    struct AviFileCloser {
        void operator()(avifile_t* file) const;
    };
    std::mutex m_recordMutex;
    std::unique_ptr<avifile_t, AviFileCloser> m_recorder;
    int m_recordFps = 15;
    int m_recordValueA = 0;  // stored, not used
    int m_recordValueB = 0;
    std::unique_ptr<uint8_t[]> m_recordBuffer;  // one frame as BGR, bottom row first

    // Display; under the camera lock.
    std::unique_ptr<Display> m_display;
    void* m_displayWindow = nullptr;
    std::unique_ptr<uint8_t[]> m_pDisplayBuffer;
    uint64_t m_displayBufferSize = 0;
    CameraDisplayCallback m_displayCallback = nullptr;
    void* m_displayContext = nullptr;
    bool m_displayPaused = false;
    int m_displayMode[2] = {};  // stored, not read
    // Frees the display and its buffer and finishes a recording (uninit).
    void ReleaseDisplayAndRecording();
    // A parameter set into temporaries: 0, the reader's code, or -40 for a
    // set of another camera or with resolutions this sensor cannot open.
    template <typename Read>
    int ReadOwnParameterSet(Read read, tCameraParamBlock* block, tLutTables* luts);
    // The stream closed, the processing objects set up again from the block
    // and the stream reopened; answers the reopen.
    int ReinitWithBlock();
};
