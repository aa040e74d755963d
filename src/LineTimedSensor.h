// Common base of the drivers whose timing is a line length in clocks and a
// frame length in lines (every driver but the placeholders): the state they
// share (window, line and frame timing, exposure, gain, black level, records)
// and the operations that only read or store it. A driver adds its tables,
// clocks, exposure and gain mapping, start and stop.
//
// Single-thread like every driver, except that GetImageInfo runs in the USB
// completion thread for every frame: the fields it reads are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "SensorInf.h"
#include "SensorTiming.h"

class CLineTimedSensor : public SensorInf {
public:
    int UnInit() override { return CAMERA_STATUS_OK; }
    int SetReservedValue(uint32_t value) override;
    // The getters of single values skip a null output and answer 0; those of
    // records (info, configuration, image information) answer bad argument.
    int GetLineTimeNs(uint32_t* ns) override;
    int GetExposure(double* us) override;
    int GetLineTime(double* us) override;
    int SetFramePeriod(double) override { return CAMERA_STATUS_OK; }
    int GetFramePeriod(double* us) override;
    int GetFrameSpeed(int* speed) override;
    int GetFramePeriodRange(int*, int*) override { return CAMERA_STATUS_OK; }
    int GetReservedRange(int*, int*) override { return CAMERA_STATUS_OK; }
    int GetGainRange(int* min, int* max) override;
    int GetGain(int* gain) override;
    int GetBlackLevel(int* level) override;
    int GetSensorInfo(SensorInfo* info) override;
    int GetSensorCfg(SensorCfg* cfg) override;
    int GetImageInfo(stImageInfo* info) override;
    int GetImageWidthFactor(uint32_t* factor) override;
    int SetRoi(CameraInitParam* param) override;
    int GetRoi(CameraInitParam* param) override;

protected:
    CLineTimedSensor(SensorTypeE type, imginf* dev);

    // Window step: the stored request becomes the window, its start made even.
    virtual void ApplyRoi();
    // Line and frame time from m_LineClock, m_dHMax and m_VMax.
    void UpdateTiming();
    // Sensors side by side on multi-channel boards: the request's channel mask
    // cut to keepMask and written back; bad argument when none is left.
    int TakeSensorChannels(CameraInitParam* param, uint32_t keepMask);

    // The board's FPGA type, asked once at construction: it decides the
    // board's wiring, clocks and which operations a driver serves.
    const int m_FpgaType;
    uint32_t m_ReservedValue = 0;
    uint16_t m_RoiX = 0;  // window start on the sensor, even
    uint16_t m_RoiY = 0;
    uint16_t m_Decimation = 0;
    std::atomic<uint32_t> m_OutWidth{0};
    std::atomic<uint32_t> m_OutHeight{0};
    uint32_t m_dHMax = 0;  // line length in line-clock periods
    uint32_t m_VMax = 0;   // frame length in lines
    double m_FrameTimeNs = 200000000.0;
    double m_LineTimeNs = 0.0;
    double m_NsPerClock = 0.0;
    uint32_t m_ExposureLines = 0;
    uint32_t m_InputClock = 0;
    uint32_t m_LineClock = 0;
    uint32_t m_BlackLevel = 0;
    uint32_t m_RoiWidth = 0;
    uint32_t m_RoiHeight = 0;
    std::atomic<double> m_ExposureUs{0.0};
    std::atomic<double> m_LineTimeUs{0.0};
    std::atomic<uint32_t> m_Gain{0};
    int32_t m_FrameSpeed = 2;
    SensorInfo m_SensorInfo;
    SensorCfg mSensorCfg;
    // The window last passed to SetRoi.
    uint32_t m_ReqDecimation = 0;
    uint32_t m_ReqRoiX = 0;
    uint32_t m_ReqRoiY = 0;
    uint32_t m_ReqRoiWidth = 0;
    uint32_t m_ReqRoiHeight = 0;
    uint32_t m_ReqOutWidth = 0;
    uint32_t m_ReqOutHeight = 0;
    std::atomic<uint8_t> m_Channels{1};  // sensors side by side in one image
};
