// A recording fake of the device interface for unit tests.
//
// Every hardware-access and device operation is appended to a call log (name
// and integer arguments, in order); sensor-bus writes made through a register
// table are logged one pair at a time, with table waits as "Wait" entries.
// Sensor and FPGA registers, GPIO levels and the storage fields live in
// memory. FailAt(n, code) makes the n-th logged call (1-based) answer code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "CameraFactory.h"
#include "CameraInitParam.h"
#include "DeviceTypes.h"
#include "QNDevice.h"
#include "StorageData.h"

namespace nbxtest {

struct DeviceCall {
    std::string op;
    std::vector<int64_t> args;
    bool operator==(const DeviceCall& o) const { return op == o.op && args == o.args; }
};

std::string ToString(const DeviceCall& call);
std::string ToString(const std::vector<DeviceCall>& calls);
// Readable calls in test failure messages.
inline void PrintTo(const DeviceCall& call, std::ostream* os) { *os << ToString(call); }

// The camera-resident storage of a fake device, in memory.
struct FakeStorageContents {
    uint8_t serials[3][32] = {};
    char friendlyName[32] = {};
    char productName[32] = {};
    char productSeries[32] = {};
    char portType[32] = {};
    uint32_t deviceId = 0;
    uint32_t monoCfg = 0;
    SensorTypeE sensorType = SENSOR_NONE;
    CameraProperty property = {};
    std::vector<uint8_t> userData = std::vector<uint8_t>(0x4000, 0);
    bool failSensorType = false;
};

class FakeStorage : public CStorageData {
public:
    FakeStorage(CQNDevice* dev, FakeStorageContents* contents) : CStorageData(dev), m_c(contents) {}
    int FormatHeader() override { return 0; }
    int WriteSN(uint8_t* sn, int index) override;
    int ReadSN(uint8_t* sn, int index) override;
    int GetFriendlyName(char* name) override;
    int SetFriendlyName(char* name) override;
    int GetProductName(char* name) override;
    int SetProductName(char* name) override;
    int GetProductSeries(char* series) override;
    int SetProductSeries(char* series) override;
    int GetDeviceID(uint32_t* id) override;
    int SetDeviceID(uint32_t id) override;
    int GetDevicePortType(char* port) override;
    int SetDevicePortType(char* port) override;
    int GetDeviceMonoCfg(uint32_t* cfg) override;
    int SetDeviceMonoCfg(uint32_t cfg) override;
    int GetSensorType(SensorTypeE* type) override;
    int SetSensorType(SensorTypeE type) override;
    int GetDevProCfg(CameraProperty* prop) override;
    int SetDevProCfg(const CameraProperty* prop) override;
    int GetUserDataSize() override { return static_cast<int>(m_c->userData.size()); }
    int SaveUserData(uint32_t offset, uint8_t* data, int length) override;
    int LoadUserData(uint32_t offset, uint8_t* data, int length) override;

private:
    FakeStorageContents* m_c;
};

// A valid property configuration for tests: every option a camera normally
// offers, defaults as a programmed camera holds them.
CameraProperty MakeValidProperty(uint32_t boardId = 0xAA0C0001);

class FakeDevice : public CQNDevice {
public:
    explicit FakeDevice(const std::string& serial, const std::string& symbolicName = "bus:1:address:1");
    ~FakeDevice() override;

    // Test controls.
    FakeStorageContents storage;
    int fpgaType = 9;
    std::atomic<bool> reachable{true};
    std::atomic<bool> busy{false};
    int openFails = 0;           // answer of Open when non-zero
    int loadFpgaResult = 0;      // answer of LoadFpga
    uint16_t fpgaVersion = 0x2201;
    // What GetTriggerConfig reports.
    uint16_t triggerModeBits = 0;
    uint16_t triggerSignal = 0;
    // When set, WriteSensorRegs first notes "Table" with its pair count.
    bool noteTables = false;
    void FailAt(int n, int code);
    // Appends an entry that does not count as a call (FailAt never hits it):
    // for pauses and markers that tests want to see in order.
    void Note(const char* op, std::vector<int64_t> args = {});
    // Calls without the notes.
    std::vector<DeviceCall> CountedCalls() const;
    void ClearLog();
    std::vector<DeviceCall> Calls() const;
    std::vector<DeviceCall> CallsNamed(const std::string& op) const;
    int OpenCount() const { return m_openRef; }
    CFrameBucketProducer* Producer() const { return m_producer; }
    std::map<uint16_t, uint16_t>& SensorRegs(uint8_t busAddress) { return m_sensorRegs[busAddress]; }
    std::map<uint32_t, uint32_t>& FpgaRegs() { return m_fpgaRegs; }
    std::map<uint8_t, uint8_t>& GpioLevels() { return m_gpio; }

    // imginf
    bool IsReachable() override;
    int GetDeviceType(uint16_t* type) override;
    int GetFirmwareVersion(uint16_t* version) override;
    int SetSensorBus(uint8_t address, uint8_t widthCode) override;
    int WriteSensorReg(uint16_t reg, uint16_t value) override;
    int WriteSensorRegs(const uint16_t* regAndVal, size_t words) override;
    int ReadSensorReg(uint16_t reg, uint16_t* value) override;
    int WriteFpgaReg(uint32_t reg, uint32_t value) override;
    int WriteFpgaRegs(const uint32_t* regAndVal, size_t words) override;
    int ReadFpgaReg(uint32_t reg, uint32_t* value) override;
    int I2cWrite(uint8_t address, const uint8_t* data, uint8_t length) override;
    int I2cRead(uint8_t address, uint8_t* data, uint8_t length) override;
    int SetGpioDir(uint8_t pin, uint8_t direction) override;
    int SetGpio(uint8_t pin, uint8_t level) override;
    int GetGpio(uint8_t pin, uint8_t* level) override;
    int BeginFpgaConfig() override;
    int EndFpgaConfig() override;
    int WriteFpgaConfigData(const uint8_t* data, uint32_t length) override;
    int LoadFpga() override;
    int GetFpgaType() override;
    int GetFpgaVersion(uint16_t* version) override;
    int StartStream() override;
    int StopStream() override;
    int SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                       uint8_t c7) override;
    int SetFpgaCaptureEnable(int enable) override;
    int SetFpgaDataMode(uint16_t mode) override;
    int SetFpgaWindow(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                      uint8_t bitsPerPixel) override;
    int SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width) override;
    int SetFpgaBuffer(uint32_t start, uint32_t totalBytes, uint32_t slotBytes, uint8_t mode) override;
    int SetFpgaPixelFormat(uint32_t format) override;
    int SetTriggerTiming(uint16_t low, uint16_t high) override;
    int SetTriggerFrameCount(uint32_t frames) override;
    int SetTriggerInputParam(int input, uint32_t value) override;
    int SetTriggerDelay(uint32_t value) override;
    int SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0) override;
    int GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0) override;
    int SetOutputType(int pin, int type) override;
    int SetOutputDelay(int pin, uint32_t delay) override;
    int SetOutputPolarity(int pin, int flag) override;
    int SetOutputDuration(int pin, uint32_t duration) override;
    int FpgaSoftTrigger() override;
    int FpgaAuxCommand() override;

    // CQNDevice
    int Open(int mode) override;
    int Close() override;
    int OpenStream(CFrameBucketProducer* producer, CameraInitParam* param) override;
    int CloseStream(int flag) override;
    int GetDeviceStatus(DeviceStatus* status) override;
    int ResetController() override;
    int WriteEEProm(uint16_t address, const uint8_t* data, uint16_t length) override;
    int ReadEEProm(uint16_t address, uint8_t* data, uint16_t length) override;
    int EraseFlash(uint32_t address, uint8_t command) override;
    int ReadFlash(uint32_t address, uint32_t length, uint8_t* data) override;
    int WriteFlash(uint32_t address, uint32_t length, const uint8_t* data) override;
    int StartCapture() override;
    int StopCapture() override;
    int SetTriggerSignalType(int input, int type) override;
    int SetOutputMode(int pin, int mode) override;
    int SetTriggerBit0(int input, int flag) override;
    int SetOutputLevel(int pin, int level) override;
    int SetOutputPwm(int pin, uint32_t period, uint32_t width) override;
    int GetTriggerInputLevel(int input, int* level) override;
    int StreamAuxCommand() override;
    int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc) override;
    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;
    int SetDeviceWdr(int type, int level) override;
    int ReservedDeviceOp() override;
    void SetFramesPerTrigger(uint32_t n) override;

protected:
    // Appends the call; answers the injected failure code for the n-th call.
    int Log(const char* op, std::vector<int64_t> args = {});

private:
    mutable std::mutex m_logMutex;
    std::vector<DeviceCall> m_calls;
    std::vector<bool> m_counted;  // per entry of m_calls: false for notes
    int m_callCount = 0;
    int m_failAt = 0;
    int m_failCode = 0;
    std::atomic<int> m_openRef{0};
    uint8_t m_bus = 0;
    std::map<uint8_t, std::map<uint16_t, uint16_t>> m_sensorRegs;
    std::map<uint32_t, uint32_t> m_fpgaRegs;
    std::map<uint8_t, uint8_t> m_gpio;
    CFrameBucketProducer* m_producer = nullptr;
};

// A transport factory over a list of fake devices the test controls.
class FakeFactory : public CCameraFactory {
public:
    std::vector<std::shared_ptr<FakeDevice>> devices;
    std::mutex mutex;
    int GetDeviceList(std::vector<CQNDeviceShared>& out) override;
    int UpdateDeviceList(std::list<CQNDeviceShared>& out) override;
};

}  // namespace nbxtest
