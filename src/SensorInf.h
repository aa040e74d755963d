// Sensor-driver interface. A device owns at most one driver and forwards its
// sensor operations to it; the driver reaches the hardware only through the
// device's imginf operations. Drivers hold no locks: their callers serialise
// every operation except OnFrame, which runs in the USB completion thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "CameraInitParam.h"
#include "QNDevice.h"
#include "SensorBoard.h"
#include "SensorRegTable.h"
#include "SensorTypes.h"

class SensorInf {
public:
    SensorInf(SensorTypeE type, imginf* dev);
    virtual ~SensorInf() = default;
    SensorInf(const SensorInf&) = delete;
    SensorInf& operator=(const SensorInf&) = delete;

    virtual int ResetSensor() = 0;
    virtual int Initialize(CameraInitParam* param) = 0;
    virtual int UnInit() = 0;
    virtual int SetReservedValue(uint32_t value) = 0;
    virtual int GetLineTimeNs(uint32_t* ns) = 0;
    virtual int SetExposureLines(uint32_t lines) = 0;
    virtual int SetExposure(double us) = 0;
    virtual int GetExposure(double* us) = 0;
    virtual int GetLineTime(double* us) = 0;
    virtual int SetFramePeriod(double us) = 0;
    virtual int GetFramePeriod(double* us) = 0;
    virtual int SetFrameSpeed(int speed) = 0;
    virtual int GetFrameSpeed(int* speed) = 0;
    virtual int GetFramePeriodRange(int* minUs, int* maxUs) = 0;
    virtual int GetReservedRange(int* a, int* b) = 0;
    virtual int GetGainRange(int* min, int* max) = 0;
    virtual int SetGain(uint32_t gain) = 0;
    virtual int GetGain(int* gain) = 0;
    virtual int SetBlackLevel(int level) = 0;
    virtual int GetBlackLevel(int* level) = 0;
    virtual int SetWdr(int on);
    virtual int GetWdr(int* on);
    virtual int StartSensor() = 0;
    virtual int StopSensor() = 0;
    virtual int SetTriggerMode(int mode) = 0;
    virtual int SoftTrigger() = 0;
    virtual int GetSensorInfo(SensorInfo* info) = 0;
    virtual int GetSensorCfg(SensorCfg* cfg) = 0;
    virtual int GetImageInfo(stImageInfo* info) = 0;
    virtual int SetRoi(CameraInitParam* param) = 0;
    virtual int GetRoi(CameraInitParam* param) = 0;
    virtual int SetRoiOffset(int x, int y);
    virtual int SetAeTarget(int target);
    virtual void GetCapability(SensorCapability& cap) = 0;
    virtual void OnFrame(CFrameBufferShared& frame);
    // The device's stream closed: no OnFrame comes any more. A driver with
    // timers ends them here: once it returns, none of them runs or reaches
    // the device. Called outside the device's transfer mutex. Base: nothing.
    virtual void OnStreamClosed();
    virtual void SetFramesPerTrigger(uint32_t n);
    // Columns of the image per column of the sensor's output: the sensors
    // side by side that the driver took from the board, or two where the
    // board sends two bytes a pixel. Base: 1.
    virtual int GetImageWidthFactor(uint32_t* factor);

    SensorTypeE GetSensorType() const { return m_SensorType; }

protected:
    int SetPixelFormat(uint32_t mediaType);
    int SetupImage(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                   uint32_t ddrBytes, uint8_t bufMode);
    static int BufModeFromParam(int bufferMode);

    // A pause of the calling thread; tests replace it to record the pauses.
    virtual void WaitMs(uint32_t ms);

    // Register tables in one WriteSensorRegs call; the device stops at the
    // first failing write and answers its code.
    int WriteTable(const CSensorRegTable& table) { return WriteSensorRegs(table.Words(), table.WordCount()); }
    template <size_t N>
    int WriteTable(const RegVal (&table)[N])
    {
        return WriteTable(CSensorRegTable(table));
    }

    // Hardware reset pulses shared by the drivers, each ending with a pause
    // for the sensor to wake (endWaitMs, 0: none): a GPIO pin (or two
    // together) driven low then high, or bit 0x10000 of FPGA register 15
    // cleared then set. PulseReset chooses by the board's wiring and drives
    // the board's further line with it; a board without a line does nothing.
    int PulseReset(const SensorReset& reset);
    int PulseResetGpio(uint8_t pin, uint32_t endWaitMs = 10);
    int PulseResetGpioPair(uint8_t pin, uint8_t pin2, uint32_t endWaitMs = 10);
    int PulseResetFpgaReg(uint32_t endWaitMs = 10);
    // The board's reset, then the sensor bus and the sensor's pause to wake
    // (0: none). The first failure answers its code.
    int ResetAndSelectBus(const SensorReset& reset, uint8_t busAddress, uint8_t busWidth, uint32_t wakeMs);
    // A GPIO pin as an output at level.
    int DriveGpio(uint8_t pin, uint8_t level);

    // The sensor clock of a board's clock set.
    int SetSensorClock(const SensorClockSet& clock)
    {
        const uint8_t* b = clock.bytes;
        return SetSensorClock(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }

    // Chip probe of the factory: ResetSensor, then each identifier register
    // read and compared. 0 when every one matches, CAMERA_STATUS_NO_HANDLE
    // (no such chip) otherwise; a failing reset or read answers its code.
    struct ChipId {
        uint16_t reg;
        uint16_t value;
    };
    int ProbeChipIds(std::initializer_list<ChipId> ids);

    // The FPGA's trigger set-up: 0 continuous, 1 software trigger (signal 6),
    // 2 hardware trigger (the signal configured in the FPGA), triggeredEnable
    // as the triggered modes' enable. Other modes answer 0 without a call.
    int ApplyFpgaTriggerConfig(int mode, int triggeredEnable = 1);
    // The same, the triggered modes ending with SetTriggerTiming(timingLow,
    // timingHigh).
    int ApplyFpgaTriggerMode(int mode, uint16_t timingLow, uint16_t timingHigh, int triggeredEnable = 1);

    // Forwarders to the owning device, arguments and results unchanged.
    bool IsReachable() { return m_ImgInf->IsReachable(); }
    int GetDeviceType(uint16_t* type) { return m_ImgInf->GetDeviceType(type); }
    int GetDeviceSN(char* sn) { return m_ImgInf->GetDeviceSN(sn); }
    int GetFirmwareVersion(uint16_t* v) { return m_ImgInf->GetFirmwareVersion(v); }
    int DevWriteSN(uint8_t* sn, int index) { return m_ImgInf->DevWriteSN(sn, index); }
    int DevReadSN(uint8_t* sn, int index) { return m_ImgInf->DevReadSN(sn, index); }
    int DevSaveUserData(uint32_t off, uint8_t* data, int len) { return m_ImgInf->DevSaveUserData(off, data, len); }
    int DevLoadUserData(uint32_t off, uint8_t* data, int len) { return m_ImgInf->DevLoadUserData(off, data, len); }
    int DevGetFriendlyName(char* name) { return m_ImgInf->DevGetFriendlyName(name); }
    int DevSetFriendlyName(char* name) { return m_ImgInf->DevSetFriendlyName(name); }
    int SetSensorBus(uint8_t addr, uint8_t width) { return m_ImgInf->SetSensorBus(addr, width); }
    int WriteSensorReg(uint16_t reg, uint16_t val) { return m_ImgInf->WriteSensorReg(reg, val); }
    int WriteSensorRegs(const uint16_t* regAndVal, size_t words) { return m_ImgInf->WriteSensorRegs(regAndVal, words); }
    int ReadSensorReg(uint16_t reg, uint16_t* val) { return m_ImgInf->ReadSensorReg(reg, val); }
    int WriteFpgaReg(uint32_t reg, uint32_t val) { return m_ImgInf->WriteFpgaReg(reg, val); }
    int WriteFpgaRegs(const uint32_t* regAndVal, size_t words) { return m_ImgInf->WriteFpgaRegs(regAndVal, words); }
    int ReadFpgaReg(uint32_t reg, uint32_t* val) { return m_ImgInf->ReadFpgaReg(reg, val); }
    int SetGpioDir(uint8_t pin, uint8_t dir) { return m_ImgInf->SetGpioDir(pin, dir); }
    int SetGpio(uint8_t pin, uint8_t level) { return m_ImgInf->SetGpio(pin, level); }
    int GetFpgaType() { return m_ImgInf->GetFpgaType(); }
    int SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6, uint8_t c7)
    {
        return m_ImgInf->SetSensorClock(c0, c1, c2, c3, c4, c5, c6, c7);
    }
    int SetFpgaCaptureEnable(int enable) { return m_ImgInf->SetFpgaCaptureEnable(enable); }
    int SetFpgaDataMode(uint16_t mode) { return m_ImgInf->SetFpgaDataMode(mode); }
    int SetFpgaWindow(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t x2, uint16_t y2, uint8_t bpp)
    {
        return m_ImgInf->SetFpgaWindow(x, y, w, h, x2, y2, bpp);
    }
    int SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width) { return m_ImgInf->SetFpgaSyncTiming(vmax, hmax, width); }
    int SetFpgaBuffer(uint32_t start, uint32_t total, uint32_t slot, uint8_t mode)
    {
        return m_ImgInf->SetFpgaBuffer(start, total, slot, mode);
    }
    int SetFpgaPixelFormat(uint32_t format) { return m_ImgInf->SetFpgaPixelFormat(format); }
    int SetTriggerTiming(uint16_t low, uint16_t high) { return m_ImgInf->SetTriggerTiming(low, high); }
    int SetTriggerInputParam(int input, uint32_t value) { return m_ImgInf->SetTriggerInputParam(input, value); }
    int SetTriggerDelay(uint32_t value) { return m_ImgInf->SetTriggerDelay(value); }
    int SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0)
    {
        return m_ImgInf->SetTriggerConfig(modeBits, signal, enable, bit0);
    }
    int GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0)
    {
        return m_ImgInf->GetTriggerConfig(modeBits, signal, enable, bit0);
    }
    int SetOutputDelay(int pin, uint32_t delay) { return m_ImgInf->SetOutputDelay(pin, delay); }
    int SetOutputDuration(int pin, uint32_t duration) { return m_ImgInf->SetOutputDuration(pin, duration); }
    int FpgaSoftTrigger() { return m_ImgInf->FpgaSoftTrigger(); }
    int FpgaAuxCommand() { return m_ImgInf->FpgaAuxCommand(); }

    imginf* m_ImgInf;  // the owning device, not owned
    SensorTypeE m_SensorType;
    // Read by GetImageInfo in the USB completion thread as well.
    std::atomic<uint32_t> m_PixelFormat{0};
    uint16_t m_DepthBits = 0;
    // Touched by OnFrame in the USB completion thread as well.
    std::atomic<uint32_t> m_FramesPerTrigger{1};
    std::atomic<uint32_t> m_FrameCounter{0};
};

// Factory by stored sensor type. A code without a driver gives null (0 for
// IsSensorPresent); types whose chip is probed give null when the probe does
// not find it.
SensorInf* CreateSensor(SensorTypeE type, imginf* dev);
SensorInf* CreateSensorNoProbe(SensorTypeE type, imginf* dev);
int IsSensorPresent(SensorTypeE type, imginf* dev);
// The info record of a type without building a driver; a type without one
// gets a zeroed record and CAMERA_STATUS_NO_SENSOR.
int GetSensorInfoByType(SensorTypeE type, SensorInfo* info);
// The record a driver built for type keeps as its own (GetSensorInfo): the
// driver's own model and size class where they differ from the info record,
// and the type itself as uType; all zero for a type without one.
SensorInfo MakeDriverSensorInfo(SensorTypeE type);
