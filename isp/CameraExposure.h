// Auto exposure: measures each frame's brightness and steers exposure (in
// sensor lines) and analogue gain (in 1/1000 dB) toward a target.
//
// Thread-safe: setters and getters may be called from any thread while
// CE_AutoExposure runs in the camera's frame thread. Settings are kept
// twice: a setter writes the pending copy, the next CE_AutoExposure applies
// it, so a getter shows a new value only after the next frame.
// CE_AutoExposure only answers the lines and gain to apply; the camera
// sends them to the device (and only while auto exposure is on).
#pragma once

#include <cstdint>
#include <mutex>

#include "DeviceTypes.h"
#include "SensorTypes.h"

class CQNCamObject;

// Auto-exposure statistics modes (the camera's statistics setting).
constexpr int AE_STAT_AVERAGE = 0;    // whole-frame average
constexpr int AE_STAT_HISTOGRAM = 1;  // histogram clusters, within the window
constexpr int AE_STAT_ZONES = 2;      // 3 x 3 weighted zones

class CameraExposure {
public:
    // cam: the owning camera, for the variants that reach the device; may be null.
    explicit CameraExposure(CQNCamObject* cam = nullptr);
    virtual ~CameraExposure();
    CameraExposure(const CameraExposure&) = delete;
    CameraExposure& operator=(const CameraExposure&) = delete;

    virtual int CE_Start();
    virtual int CE_Stop();
    // settings: the camera's settings area (auto-exposure fields).
    virtual int CE_Init(const SensorCfg* limits, const tCameraSettings* settings, int blackOffset);
    // Measures the frame into the brightness and channel means; 0, -6 without
    // data or samples, -4 for a media type the histogram does not read.
    virtual int AeStatistic(const stImageInfo* info, const uint8_t* data, int type);
    virtual int CE_CameraSetAeState(int on);
    virtual int CE_CameraGetAeState(int* on);
    virtual int CE_CameraSetAeTarget(uint16_t target);
    virtual int CE_CameraGetAeTarget(uint16_t* target);
    virtual int CE_CameraSetAnalogGain(uint32_t gain);
    virtual int CE_CameraGetAnalogGain(uint16_t* gain);
    virtual int CE_CameraSetExposureTime();
    virtual int CE_CameraSetAeWindow(int left, int top, int width, int height);
    virtual int CE_CameraGetAeWindow(int* left, int* top, int* width, int* height);
    virtual int CE_CameraSetAntiFlicker(int on);
    virtual int CE_CameraGetAntiFlicker(int* on);
    virtual int CE_CameraSetMainsFrequency(int frequency);
    virtual int CE_CameraGetMainsFrequency(int* frequency);
    // One step per frame. expLines and gain receive the frame's own values,
    // replaced by new ones when the loop steps. 0, or -6 for null arguments.
    virtual int CE_AutoExposure(const stImageInfo* info, const uint8_t* data, int statType, uint32_t* expLines,
                                int32_t* gain);
    virtual int CE_GetBrightness(uint8_t* brightness);
    virtual int CE_GetChannelMeans(uint8_t* r, uint8_t* g1, uint8_t* g2, uint8_t* b);
    virtual int CE_SetBlackOffset(int offset);
    virtual int CE_CameraSetAeExposureMode(int mode);
    virtual int CE_CameraGetAeExposureMode(int* mode);
    virtual int CE_CameraSetAeExposureRange(double minUs, double maxUs);
    virtual int CE_CameraGetAeExposureRange(double* minUs, double* maxUs);
    virtual int CE_CameraSetAeAnalogGainRange(uint32_t min, uint32_t max);
    // First output the maximum, second the minimum.
    virtual int CE_CameraGetAeAnalogGainRange(int* max, int* min);
    // The camera calls it after a manual gain or exposure change: the next
    // two frames are not evaluated.
    virtual int CE_Restart();

    int CE_CameraSetFrameTime(double us);
    // White-balance gains (128 = 1.0) applied to the histogram statistics.
    int CE_SetWbGain(int r, int g, int b);

protected:
    // Folds one measured value into the brightness: the mean of the last
    // four while auto exposure is on, else the value itself.
    void RecordBrightness(int value, bool average);
    void RecordMeans(int r, int g1, int g2, int b);

    CQNCamObject* m_cam;

    // Everything below is guarded by m_mutex.
    std::recursive_mutex m_mutex;

    struct Settings {
        int aeState = 0;
        uint16_t target = 0;
        uint8_t windowOn = 0;
        int winLeft = 0, winTop = 0, winWidth = 0, winHeight = 0;
        int antiFlicker = 0;
        uint8_t mainsFrequency = 1;  // 1 = 50 Hz, 2 = 60 Hz
        double frameTimeUs = 0.0;
        int blackOffset = 0;
        int aeMode = 0;              // 1: the longest exposure is the frame time
        double minExposureUs = -1.0; // -1: none
        double maxExposureUs = -1.0;
        int gainMin = 0, gainMax = 0;
    };
    Settings m_cur;
    Settings m_pending;
    uint8_t m_pendingWindowChanged = 0;
    int m_changeCode = 0;

    double m_flickerPeriodUs = 0.0;
    int m_gain = 0;           // current gain, from the frame
    uint32_t m_lines = 0;     // current exposure lines, from the frame
    double m_lineTimeUs = 0.0;
    uint8_t m_brightness = 0;
    int m_history[4] = {};
    int m_historyCount = 0;
    uint8_t m_meanR = 0, m_meanG = 0, m_meanG1 = 0, m_meanG2 = 0, m_meanB = 0;
    int m_wbGain[3] = {128, 128, 128};
    int m_phase = 1;
    int m_counter = 0;
    int m_nextGain = 0;
    int64_t m_nextLines = 0;
    SensorCfg m_limits = {};

private:
    void ApplyPending();
    void Decide();
    void Commit(uint32_t* expLines, int32_t* gain);
    int64_t MaxLines() const;
    int64_t MinLines() const;
    bool FlickerApplies() const;
    int64_t FlickerRound(int64_t lines) const;
};
