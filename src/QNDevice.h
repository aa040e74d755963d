// The abstract camera device. Everything the library does to a camera goes
// through one object derived from CQNDevice; the USB and GigE transports
// implement the transport-specific operations. The base holds no lock but
// its close mutex (innermost): its callers serialise a camera's operations
// (camera object mutex, transport transfer mutex).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CameraStatus.h"
#include "DeviceCallScope.h"
#include "DeviceTypes.h"
#include "SensorTypes.h"

class CFrameBuffer;
using CFrameBufferShared = std::shared_ptr<CFrameBuffer>;
class CFrameBucketProducer;
class CStorageData;
class SensorInf;
struct CameraInitParam;
struct NetworkConfig;

// Hardware access used by the sensor drivers: sensor bus and registers, FPGA
// registers, I2C, GPIO, clocks, FPGA window, buffer and trigger set-up.
class imginf {
public:
    virtual ~imginf() = default;

    virtual bool IsReachable() = 0;
    virtual int GetDeviceType(uint16_t* type) = 0;
    virtual int GetDeviceSN(char* sn) = 0;
    virtual int GetFirmwareVersion(uint16_t* version) = 0;
    virtual int DevWriteSN(uint8_t* sn, int index) = 0;
    virtual int DevReadSN(uint8_t* sn, int index) = 0;
    virtual int DevSaveUserData(uint32_t offset, uint8_t* data, int length) = 0;
    virtual int DevLoadUserData(uint32_t offset, uint8_t* data, int length) = 0;
    virtual int DevGetFriendlyName(char* name) = 0;
    virtual int DevSetFriendlyName(char* name) = 0;
    virtual int SetSensorBus(uint8_t address, uint8_t widthCode) = 0;
    virtual int WriteSensorReg(uint16_t reg, uint16_t value) = 0;
    // regAndVal holds `words` 16-bit words read as (register, value) pairs;
    // register 0xFFFF waits value milliseconds.
    virtual int WriteSensorRegs(const uint16_t* regAndVal, size_t words) = 0;
    virtual int ReadSensorReg(uint16_t reg, uint16_t* value) = 0;
    virtual int WriteFpgaReg(uint32_t reg, uint32_t value) = 0;
    virtual int WriteFpgaRegs(const uint32_t* regAndVal, size_t words) = 0;
    virtual int ReadFpgaReg(uint32_t reg, uint32_t* value) = 0;
    virtual int I2cWrite(uint8_t address, const uint8_t* data, uint8_t length) = 0;
    virtual int I2cRead(uint8_t address, uint8_t* data, uint8_t length) = 0;
    virtual int SetGpioDir(uint8_t pin, uint8_t direction) = 0;
    virtual int SetGpio(uint8_t pin, uint8_t level) = 0;
    virtual int GetGpio(uint8_t pin, uint8_t* level) = 0;
    virtual int BeginFpgaConfig() = 0;
    virtual int EndFpgaConfig() = 0;
    virtual int WriteFpgaConfigData(const uint8_t* data, uint32_t length) = 0;
    virtual int LoadFpga() = 0;
    virtual int GetFpgaType() = 0;
    virtual int GetFpgaVersion(uint16_t* version) = 0;
    virtual int StartStream() = 0;
    virtual int StopStream() = 0;
    virtual int SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                               uint8_t c7) = 0;
    virtual int SetFpgaCaptureEnable(int enable) = 0;
    virtual int SetFpgaDataMode(uint16_t mode) = 0;
    virtual int SetFpgaWindow(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                              uint8_t bitsPerPixel) = 0;
    virtual int SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width) = 0;
    virtual int SetFpgaBuffer(uint32_t start, uint32_t totalBytes, uint32_t slotBytes, uint8_t mode) = 0;
    virtual int SetFpgaPixelFormat(uint32_t format) = 0;
    virtual int SetTriggerTiming(uint16_t low, uint16_t high) = 0;
    virtual int SetTriggerFrameCount(uint32_t frames) = 0;
    virtual int SetTriggerInputParam(int input, uint32_t value) = 0;
    virtual int SetTriggerDelay(uint32_t value) = 0;
    virtual int SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0) = 0;
    virtual int GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0) = 0;
    virtual int SetOutputType(int pin, int type) = 0;
    virtual int SetOutputDelay(int pin, uint32_t delay) = 0;
    virtual int SetOutputPolarity(int pin, int flag) = 0;
    virtual int SetOutputDuration(int pin, uint32_t duration) = 0;
    virtual int FpgaSoftTrigger() = 0;
    virtual int FpgaAuxCommand() = 0;
};

class CQNDevice : public imginf, public std::enable_shared_from_this<CQNDevice> {
public:
    // The caller guarantees the texts fit (255, 255 and 31 characters).
    CQNDevice(const char* symbolicName, const char* description, const char* driverVersion);
    ~CQNDevice() override;
    CQNDevice(const CQNDevice&) = delete;
    CQNDevice& operator=(const CQNDevice&) = delete;

    // imginf operations the base implements.
    int GetDeviceSN(char* sn) override;
    int DevWriteSN(uint8_t* sn, int index) override;
    int DevReadSN(uint8_t* sn, int index) override;
    int DevSaveUserData(uint32_t offset, uint8_t* data, int length) override;
    int DevLoadUserData(uint32_t offset, uint8_t* data, int length) override;
    int DevGetFriendlyName(char* name) override;
    int DevSetFriendlyName(char* name) override;

    // Device operations.
    virtual int Open(int mode) = 0;
    virtual int Close() = 0;
    virtual int OpenStream(CFrameBucketProducer* producer, CameraInitParam* param) = 0;
    virtual int CloseStream(int flag) = 0;
    virtual int InitSensor(CameraInitParam* param);
    virtual int UnInitSensor();
    virtual int GetDeviceStatus(DeviceStatus* status) = 0;
    virtual int ResetController() = 0;
    virtual int GetDescription(char* out);
    virtual int SetReservedValue(uint32_t value);
    virtual int GetLineTimeNs(uint32_t* ns);
    virtual int SetExposureLines(uint32_t lines);
    virtual int SetExposure(double us);
    virtual int GetExposure(double* us);
    virtual int GetLineTime(double* us);
    virtual int SetFramePeriod(double us);
    virtual int GetFramePeriod(double* us);
    virtual int SetFrameSpeed(int speed);
    virtual int GetFrameSpeed(int* speed);
    virtual int GetFramePeriodRange(int* minUs, int* maxUs);
    virtual int GetReservedRange(int* a, int* b);
    virtual int GetGainRange(int* min, int* max);
    virtual int SetGain(uint32_t gain);
    virtual int GetGain(int* gain);
    virtual int SetBlackLevel(int level);
    virtual int GetBlackLevel(int* level);
    virtual int SetWdr(int on);
    virtual int GetWdr(int* on);
    virtual int Img_Enable();
    virtual int Img_Disable();
    virtual int SetTriggerMode(int mode);
    virtual int SoftTrigger();
    virtual int GetSensorInfo(SensorInfo* info);
    virtual int GetSensorCfg(SensorCfg* cfg);
    virtual int GetImageInfo(stImageInfo* info);
    virtual int GetImageWidthFactor(uint32_t* factor);
    virtual int SetRoi(CameraInitParam* param);
    virtual int GetRoi(CameraInitParam* param);
    virtual int SetRoiOffset(int x, int y);
    virtual void SetFramesPerTrigger(uint32_t n);
    virtual void OnFrame(CFrameBufferShared& frame);
    virtual int SetAeTarget(int target);
    virtual int WriteEEProm(uint16_t address, const uint8_t* data, uint16_t length) = 0;
    virtual int ReadEEProm(uint16_t address, uint8_t* data, uint16_t length) = 0;
    virtual int EraseFlash(uint32_t address, uint8_t command) = 0;
    virtual int ReadFlash(uint32_t address, uint32_t length, uint8_t* data) = 0;
    virtual int WriteFlash(uint32_t address, uint32_t length, const uint8_t* data) = 0;
    virtual bool IsSameDevice(const char* serial);
    virtual bool IsBusy();
    virtual int GetCameraDevParam(tDevCapability* cap, tDevInfo* info, CameraProperty* prop, DeviceMiscInfo* misc);
    virtual int DevSetProductName(char* name);
    virtual int DevGetProductName(char* name);
    virtual int DevSetProductSeries(char* series);
    virtual int DevGetProductSeries(char* series);
    virtual int DevGetDeviceID(uint32_t* id);
    virtual int DevSetDeviceID(uint32_t id);
    virtual int DevGetDevicePortType(char* port);
    virtual int DevSetDevicePortType(char* port);
    virtual int DevGetDeviceMonoCfg(uint32_t* cfg);
    virtual int DevSetDeviceMonoCfg(uint32_t cfg);
    virtual int DevGetSensorType(SensorTypeE* type);
    virtual int DevSetSensorType(SensorTypeE type);
    virtual const char* GetSymbolicName();
    virtual bool IsSameSymbolicName(const char* name);
    virtual bool HasSameSymbolicName(const CQNDevice* other);
    virtual int GetDriverVersion(char* out);
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    virtual int SetTriggerSignalType(int input, int type) = 0;
    virtual int SetOutputMode(int pin, int mode) = 0;
    virtual int SetTriggerBit0(int input, int flag) = 0;
    virtual int SetOutputLevel(int pin, int level) = 0;
    virtual int SetOutputPwm(int pin, uint32_t period, uint32_t width) = 0;
    virtual int GetTriggerInputLevel(int input, int* level) = 0;
    virtual int StreamAuxCommand() = 0;
    virtual int GetNetworkConfig(NetworkConfig* config);
    virtual int SetNetworkConfig(const NetworkConfig* config);
    virtual int SetPacketDelay(uint32_t delay);
    virtual int PulseGuide(int direction, int milliseconds);
    virtual int SetCooler(int on);
    virtual int SetTargetTemperature(float celsius);
    virtual int GetTemperature(float* celsius);
    virtual int GetCoolerPower(int* percent);
    virtual int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc) = 0;
    virtual int GetDeviceProperty(CameraProperty* prop);
    virtual int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) = 0;
    virtual int SetDeviceWdr(int type, int level) = 0;
    virtual int ReservedDeviceOp() = 0;
    virtual int GetFpgaStatistics(FpgaStatistics* stats);
    virtual int SetFpgaWbGains(const uint16_t* gains);
    virtual int SetFpgaWbWindow(const int* window);
    virtual int SetFpgaColorMatrix(const uint16_t* matrix);
    virtual int EnableFpgaColorMatrix(int on);
    virtual int SetFpgaGammaTable(const uint32_t* table);
    virtual int SetFpgaHotPixel(int on, int threshold);
    virtual int SetFpgaSharpness(int on, int level);
    // A close of the camera (or the decision that it is lost) begins and
    // ends; closes nest. While one is under way, a request of any thread
    // gives up on a device that timed out since the first of them began:
    // a sensor's timer must not hold the close up either.
    void BeginClose();
    void EndClose();

    // Helpers for the transports and the storage.
    CStorageData* GetEEPromData();
    SensorInf* GetSensor() const { return m_pSensor.get(); }
    // The storage's user-data area, stored by the transport's first Open.
    int GetUserDataSize() const { return m_userDataSize; }

protected:
    // A request of a transport whose requests wait for an answer, while it
    // lives (taken under the transport's request lock). It answers at once
    // with the time-out's code instead of being sent (GivesUp) when the
    // device timed out during this thread's call (CDeviceCallScope) or
    // during a close under way, or the call was stopped (CCallStop).
    class CRequest {
    public:
        explicit CRequest(CQNDevice& device);
        ~CRequest();
        CRequest(const CRequest&) = delete;
        CRequest& operator=(const CRequest&) = delete;
        bool GivesUp() const { return m_givesUp; }

    private:
        CCallStop* m_stop;  // entered, left at the end
        bool m_givesUp;
    };
    // Noting a request that timed out.
    void NoteTimeOut();

    // Fill the records at the transport's first Open.
    int BuildDevInfo(tDevInfo* info);
    int ReadDeviceProperty(CameraProperty* prop);
    // Check or load the FPGA (when withFpga), then create the driver.
    int CreateSensorWithFpga(SensorTypeE type, bool withFpga);

    std::string m_symbolicName;
    std::string m_description;
    std::string m_driverVersion;
    std::unique_ptr<SensorInf> m_pSensor;
    int m_fpgaType = 0;
    SensorTypeE m_sensorType = SENSOR_NONE;
    CStorageData* m_pEEPromData = nullptr;  // made by the transport's first Open, deleted by its last Close
    int m_userDataSize = 0;
    char m_serial[33] = {};
    CameraProperty m_property = {};
    tDevInfo m_devInfo = {};
    DeviceMiscInfo m_miscInfo = {};

private:
    bool TimedOutDuringCall();

    // The sequence (CDeviceCallScope) of the latest time-out, 0 for none.
    std::atomic<uint64_t> m_lastTimeOut{0};
    // Guards the two below; held around nothing else (taken under a
    // transport's request lock).
    std::mutex m_closeMutex;
    int m_closes = 0;             // closes under way
    uint64_t m_closeBegan = 0;    // the sequence when the first of them began
};

using CQNDeviceShared = std::shared_ptr<CQNDevice>;

// Tells the device that a close is underway while it lives; the close is
// a call of its own (CDeviceCallScope) too.
class CDeviceCloseScope {
public:
    explicit CDeviceCloseScope(CQNDevice* device) : m_device(device)
    {
        if (m_device != nullptr) {
            m_device->BeginClose();
        }
    }
    ~CDeviceCloseScope()
    {
        if (m_device != nullptr) {
            m_device->EndClose();
        }
    }
    CDeviceCloseScope(const CDeviceCloseScope&) = delete;
    CDeviceCloseScope& operator=(const CDeviceCloseScope&) = delete;

private:
    CDeviceCallScope m_call;
    CQNDevice* m_device;
};

// Capability building shared by the device base and its tests.
int BuildCameraCapability(tDevCapability* cap, const CameraProperty* prop, SensorTypeE sensorType,
                          const SensorCapability& sensorCap);
int BuildResolutionList(tDevCapability* cap, const CameraProperty* prop, SensorTypeE sensorType);
int MakeMediaTypeArray(int* count, std::vector<tSdkBayerType>* out, const std::vector<uint32_t>& mediaTypes);
