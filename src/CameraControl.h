// The object behind one open camera: attaches a device, keeps the camera's
// settings, owns the frame bucket, opens, closes and streams the camera,
// hands frames to readers, and finds its device again after a loss.
//
// Locks: m_cameraLock (recursive) is taken by init, uninit, start, stop,
// the stream-changing setters, frame retrieval after its wait, frame release
// and processing, and reconnection. Plain getters take none. Device calls
// also take the CQNCamObject mutex (always after the camera lock). The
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
#include "FrameBucket.h"
#include "QNCamObject.h"

class CameraControl;
class CameraExposure;
class CameraWhiteBalance;
class CameraISP;

// Frame callback of the capture thread: camera, image data, its information,
// the context given with the callback.
typedef void (*CameraFrameCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);

class CameraControl : public CQNCamObject,
                      public CDevKeepAliveObj,
                      public std::enable_shared_from_this<CameraControl> {
public:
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
    int CameraGetIspOutFormat(uint32_t* mediaType);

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
    void ApplyDefaultParameters();
    bool IsStoredResolutionValid(const ResolutionDesc& res) const;
    int CheckResolution(ResolutionDesc* res, bool applyMirror) const;
    void FillInitParam(CameraInitParam* param, bool reopen) const;
    int ReopenWithStoredSettings();
    void ResendMeasureWindows();
    void StopCamThread(std::unique_lock<std::recursive_mutex>& lock);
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

    bool m_initialized = false;
    bool m_paramsValid = false;
    bool m_capturing = false;
    std::atomic<bool> m_autoSave{true};
    std::atomic<bool> m_callbackMode{false};
    bool m_emuSoftTrigger = false;
    int m_pendingTriggers = 0;

    std::thread m_hCamThread;
    std::atomic<bool> m_camThreadExit{true};
    std::atomic<CameraFrameCallback> m_frameCallback{nullptr};
    std::atomic<void*> m_callbackContext{nullptr};
    uint64_t m_lastFrameNs = 0;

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

    std::unique_ptr<CameraExposure> mExposure;
    std::unique_ptr<CameraWhiteBalance> mWb;
    std::unique_ptr<CameraISP> mIsp;

    tCameraParamBlock m_block = {};
    std::unique_ptr<tLutTables> m_luts;  // the pipeline's custom tables on their way to or from a file

    ResolutionDesc m_curResolution = {};
    ResolutionDesc m_fallbackResolution = {};
    CFrameBucketShared m_bucket;
    CFrameBucketClient* m_client = nullptr;  // owned by m_bucket until destroyed
};
