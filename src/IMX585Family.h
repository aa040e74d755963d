// The IMX585 and IMX464 drivers: built the same way, on FPGA types 109 and
// 201, differing in their tables, window registers and a few values (the
// model record). In software-trigger mode each trigger starts the read-out
// and it stops again after the frames per trigger; OnFrame only counts, and
// the stop runs on the stop timer's thread, since a control transfer cannot
// complete inside the USB completion callback. The stop timer lives from
// the software-trigger mode's setting to the stream's close.
#pragma once

#include <atomic>
#include <cstdint>

#include "FpgaSyncedSensor.h"

class CTimer;

struct Imx585FamilyModel {
    SensorTypeE types[2];
    SensorTypeE editionType;  // black-level register, exposures up to 2000 s
    uint32_t reservedValue;
    SensorLimits limits;
    uint32_t shutterOffset;  // K: frame lines beyond the exposure
    SensorReg shutter;       // low register, written top byte first
    SensorReg gain;          // 0.3 dB steps
    uint16_t hcgReg;
    uint32_t hcgAboveMilliDb;  // high conversion gain for gains above this
    uint32_t hcgMilliDb;       // what it adds
    SensorReg blackLevel;
    uint32_t defaultResolution;
    uint64_t resolutionMask;
    int wbR, wbB;
};

class CIMX585Family : public CFpgaSyncedSensor {
public:
    ~CIMX585Family() override;

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;
    void OnFrame(CFrameBufferShared& frame) override;
    // The close stopped the read-out: a stop still due is dropped and the
    // stop timer ends (a trigger mode set again creates it).
    void OnStreamClosed() override;

protected:
    CIMX585Family(SensorTypeE type, imginf* dev, const Imx585FamilyModel& model);

    // The class's register tables after the standby write; sets the mode's
    // HMAX and VMAX.
    virtual int WriteModeTables() = 0;
    virtual int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) = 0;

    bool IsSupportedFpga() const { return m_FpgaType == 109 || m_FpgaType == 201; }
    bool IsEdition() const { return m_SensorType == m_Model.editionType; }
    int StartStreaming();
    int StopStreaming();
    // The stop timer's thread: the read-out stop that OnFrame asked for.
    void OnStopTimer(CTimer* timer);
    // The timer of OnStopTimer, idle until OnFrame asks; null when the
    // timer service has none.
    virtual CTimer* CreateStopTimer();
    void DestroyStopTimer();
    // Forgets a stop OnFrame asked for and the frames counted, under the
    // stop timer's lock: a stop already running ends first.
    void DropPendingStop();

    const Imx585FamilyModel& m_Model;
    uint32_t m_ModeHMax = 0;  // HMAX and VMAX of the mode, which the speed scales
    uint32_t m_ModeVMax = 0;
    std::atomic<CTimer*> m_StopTimer{nullptr};
    std::atomic<bool> m_StopPending{false};
};
