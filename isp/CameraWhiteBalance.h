// Auto white balance: red, green and blue gains in 1/128 (128 = 1.0) for
// the image pipeline. In auto mode a search for near-white cells runs on
// every fourth frame and the gains move to its result over three frames; in
// manual mode a one-push request runs the search once.
//
// Thread-safe: setters may be called from any thread while CWB_Process runs
// in the camera's frame thread. Settings are kept twice: a setter writes the
// pending block, the next CWB_Process applies it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "DeviceTypes.h"
#include "SensorTypes.h"

class CQNCamObject;

// The white-balance parameters as the camera keeps them (its settings from
// tCameraSettings::iWbMode on): mode, gains red, green, blue, window left,
// top, width, height.
constexpr int WB_PARAM_COUNT = 8;

class CameraWhiteBalance {
public:
    // cam: the owning camera, for the variant that reaches the device; may be null.
    explicit CameraWhiteBalance(CQNCamObject* cam = nullptr);
    virtual ~CameraWhiteBalance();
    CameraWhiteBalance(const CameraWhiteBalance&) = delete;
    CameraWhiteBalance& operator=(const CameraWhiteBalance&) = delete;

    // params: WB_PARAM_COUNT values; gainRanges: red, green, blue.
    // autoWb: the camera offers auto white balance; onePushWb: it offers one-push.
    virtual int CWB_Init(const int32_t* params, const tSdkRange* gainRanges, int autoWb, int onePushWb);
    virtual int CWB_Start();
    virtual int CWB_Stop();
    // Per frame; red, green and blue are the camera's gains, updated in auto
    // mode and by a served one-push request. 0, or -6 for null gains.
    virtual int CWB_Process(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green,
                            uint32_t* blue, int statFlag);
    virtual int CWB_CameraSetGain(int red, int green, int blue);
    virtual int CWB_CameraSetWbMode(int mode);
    virtual int CWB_CameraGetWbMode(int* mode);
    virtual int CWB_CameraSetWbOnce();
    virtual int CWB_CameraSetWbWindow(int left, int top, int width, int height);
    virtual int CWB_CameraGetWbWindow(int* left, int* top, int* width, int* height);
    virtual int WbStatistic(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green,
                            uint32_t* blue, int statFlag);

    int CWB_SetBlackLevel(int level);

protected:
    bool IsAuto() const { return m_mode == 1 && m_autoFlag == 1; }
    void ApplyPending();
    // The white-dot search into the target gains: 0, -6 without frame or
    // cells, -4 for a media type other than Bayer GR 8/12/16.
    int Search(const uint8_t* frame, const stImageInfo* info, bool inWindow);
    void Smooth(uint32_t* red, uint32_t* green, uint32_t* blue);

    CQNCamObject* m_cam;
    std::recursive_mutex m_mutex;  // guards everything below

    // Applied block.
    int32_t m_mode = 0;  // 0 manual, 1 auto
    uint16_t m_gain[3] = {128, 128, 128};
    uint8_t m_onePush = 0;
    int32_t m_winLeft = 0, m_winTop = 0, m_winWidth = 0, m_winHeight = 0;
    uint8_t m_windowOn = 0;
    int32_t m_blackLevel = 0;
    int32_t m_step = 1;  // 1..3: share of the way the next smoothing step goes
    uint16_t m_prevGain[3] = {128, 128, 128};
    std::vector<int32_t> m_stats;  // Y, Cb, Cr per cell; grows, never shrinks
    tSdkRange m_range[3] = {};

    // Pending block.
    struct Pending {
        int32_t mode = 0;
        uint8_t onePush = 0;
        int32_t winLeft = 0, winTop = 0, winWidth = 0, winHeight = 0;
        uint8_t windowOn = 0;
        uint8_t windowChanged = 0;
        int32_t blackLevel = 0;
        uint16_t changeCode = 0;  // 1 mode, 3 one-push, 4 window, 5 black level
    } m_pending;
    uint16_t m_target[3] = {128, 128, 128};  // written by the search

    int32_t m_autoFlag = 0;
    int32_t m_onePushFlag = 0;
    int32_t m_frameCounter = 0;  // auto mode: search when it comes round
};
