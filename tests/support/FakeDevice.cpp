#include "FakeDevice.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "SensorInf.h"
#include "TextUtil.h"

namespace nbxtest {

std::string ToString(const DeviceCall& call)
{
    // Arguments print in hex, e.g. WriteSensorReg(0x3000, 0x1). A negative one, such as the -1
    // that OpenStream logs for a null param, prints as its 64-bit two's-complement pattern.
    std::ostringstream out;
    out << call.op << "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        out << (i ? ", " : "") << "0x" << std::hex << call.args[i] << std::dec;
    }
    out << ")";
    return out.str();
}

std::string ToString(const std::vector<DeviceCall>& calls)
{
    std::string text;
    // One line per call, each ending in a newline; an empty list gives an empty string.
    for (const DeviceCall& call : calls) {
        text += ToString(call) + "\n";
    }
    return text;
}

namespace {

int CopyText32(char* dst, const char* src)
{
    // A null destination answers -6. All 32 bytes are zeroed before the copy, so the bytes past
    // the text read as zero.
    if (dst == nullptr) {
        return -6;
    }
    std::memset(dst, 0, 32);
    CopyText(dst, 32, src);
    return 0;
}

int StoreText32(char* dst, const char* src)
{
    // The setter counterpart of CopyText32: here the caller's source is the pointer tested for
    // null, and the stored field is cleared to 32 zero bytes first.
    if (src == nullptr) {
        return -6;
    }
    std::memset(dst, 0, 32);
    CopyText(dst, 32, src);
    return 0;
}

}  // namespace

int FakeStorage::WriteSN(uint8_t* sn, int index)
{
    // Three serial slots, index 0 to 2, each a raw 32-byte copy with no terminator added.
    if (index < 0 || index > 2 || sn == nullptr) {
        return -6;
    }
    std::memcpy(m_c->serials[index], sn, 32);
    return 0;
}

int FakeStorage::ReadSN(uint8_t* sn, int index)
{
    if (index < 0 || index > 2 || sn == nullptr) {
        return -6;
    }
    std::memcpy(sn, m_c->serials[index], 32);
    return 0;
}

int FakeStorage::GetFriendlyName(char* name) { return CopyText32(name, m_c->friendlyName); }
int FakeStorage::SetFriendlyName(char* name) { return StoreText32(m_c->friendlyName, name); }
int FakeStorage::GetProductName(char* name) { return CopyText32(name, m_c->productName); }
int FakeStorage::SetProductName(char* name) { return StoreText32(m_c->productName, name); }
int FakeStorage::GetProductSeries(char* series) { return CopyText32(series, m_c->productSeries); }
int FakeStorage::SetProductSeries(char* series) { return StoreText32(m_c->productSeries, series); }
int FakeStorage::GetDevicePortType(char* port) { return CopyText32(port, m_c->portType); }
int FakeStorage::SetDevicePortType(char* port) { return StoreText32(m_c->portType, port); }

int FakeStorage::GetDeviceID(uint32_t* id)
{
    if (id == nullptr) {
        return -6;
    }
    *id = m_c->deviceId;
    return 0;
}

int FakeStorage::SetDeviceID(uint32_t id)
{
    m_c->deviceId = id;
    return 0;
}

int FakeStorage::GetDeviceMonoCfg(uint32_t* cfg)
{
    if (cfg == nullptr) {
        return -6;
    }
    *cfg = m_c->monoCfg;
    return 0;
}

int FakeStorage::SetDeviceMonoCfg(uint32_t cfg)
{
    m_c->monoCfg = cfg;
    return 0;
}

int FakeStorage::GetSensorType(SensorTypeE* type)
{
    if (type == nullptr) {
        return -6;
    }
    if (m_c->failSensorType) {
        return -13;
    }
    *type = m_c->sensorType;
    return 0;
}

int FakeStorage::SetSensorType(SensorTypeE type)
{
    m_c->sensorType = type;
    return 0;
}

int FakeStorage::GetDevProCfg(CameraProperty* prop)
{
    if (prop == nullptr) {
        return -6;
    }
    *prop = m_c->property;
    return 0;
}

int FakeStorage::SetDevProCfg(const CameraProperty* prop)
{
    if (prop == nullptr) {
        return -6;
    }
    m_c->property = *prop;
    return 0;
}

int FakeStorage::SaveUserData(uint32_t offset, uint8_t* data, int length)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap. With a 4096-byte user area,
    // offset 0xFFFFFFF0 and length 32 give 0x100000010, which is over the size, so the answer is
    // -6; 32-bit arithmetic would give 16 and pass.
    if (data == nullptr || length <= 0 || offset + static_cast<uint64_t>(length) > m_c->userData.size()) {
        return -6;
    }
    std::memcpy(m_c->userData.data() + offset, data, length);
    return 0;
}

int FakeStorage::LoadUserData(uint32_t offset, uint8_t* data, int length)
{
    // Same bounds as SaveUserData; a read past the end copies nothing.
    if (data == nullptr || length <= 0 || offset + static_cast<uint64_t>(length) > m_c->userData.size()) {
        return -6;
    }
    std::memcpy(data, m_c->userData.data() + offset, length);
    return 0;
}

CameraProperty MakeValidProperty(uint32_t boardId)
{
    // Starts from all zeros, so any field not set below is 0.
    CameraProperty p = {};
    p.aiSaturationRange[0] = 0;
    p.aiSaturationRange[1] = 255;
    p.aiContrastRange[0] = 0;
    p.aiContrastRange[1] = 100;
    p.aiSharpnessRange[0] = 0;
    p.aiSharpnessRange[1] = 100;
    p.iOnePushWb = 1;
    p.iAutoWb = 1;
    p.iAutoExposure = 1;
    p.iTriggerOptionCount = 3;
    // Each option mask has exactly as many low bits set as its count: 7 holds three bits for three
    // trigger options, and 0x1F holds five for five output formats.
    p.uTriggerOptionBits = 7;
    p.iOutputFormatCount = 5;
    p.uOutputFormatBits = 0x1F;
    p.iFrameSpeedCount = 3;
    p.uFrameSpeedBits = 7;
    p.iOutputPinCount = 2;
    p.iTriggerInputCount = 1;
    p.iUserDataSize = 4096;
    p.iDecodingCount = 1;
    p.iIspAuxParamA = 1;
    p.sDefaults.dExposureUs = 10000.0;
    p.sDefaults.dAeExposureMinUs = -1.0;
    p.sDefaults.dAeExposureMaxUs = -1.0;
    p.sDefaults.iAeGainMax = -1;
    p.sDefaults.iLightFrequency = 1;
    p.sDefaults.aiAeWindow[2] = -1;
    p.sDefaults.aiAeWindow[3] = -1;
    p.sDefaults.aiWbGain[0] = p.sDefaults.aiWbGain[1] = p.sDefaults.aiWbGain[2] = 128;
    p.sDefaults.aiWbWindow[2] = -1;
    p.sDefaults.aiWbWindow[3] = -1;
    p.sDefaults.uIspOutMediaType = 0x02180015;
    p.sDefaults.iFrameSpeed = 1;
    p.uFormatCode = 0x1008;
    p.iValid = 1;
    p.uBoardId = boardId;
    return p;
}

FakeDevice::FakeDevice(const std::string& serial, const std::string& symbolicName)
    : CQNDevice(symbolicName.c_str(), "fake camera", "V1.0")
{
    // Only serial slot 0 is filled; Open copies that slot into m_serial.
    CopyText(reinterpret_cast<char*>(storage.serials[0]), 32, serial.c_str());
    CopyText(storage.friendlyName, "Kivra-C1");
    CopyText(storage.productName, "Kivra-C1");
    CopyText(storage.productSeries, "Kivra");
    CopyText(storage.portType, "USB3.0");
    storage.deviceId = 0x12340000;
    storage.sensorType = SENSOR_IMX290C;
    // The constructor only fills this record; FakeStorage is not created until the first Open.
    storage.property = MakeValidProperty();
}

FakeDevice::~FakeDevice()
{
    // Frees the FakeStorage that Open allocated; deleting null does nothing when the device was
    // never opened.
    delete m_pEEPromData;
    m_pEEPromData = nullptr;
}

void FakeDevice::FailAt(int n, int code)
{
    // Arms a failure: the n-th counted call from now answers code. Later calls succeed again,
    // since the test is equality. An n of 0 disarms it.
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_failAt = n;
    m_failCode = code;
    m_callCount = 0;
}

void FakeDevice::ClearLog()
{
    // Clears the log and restarts the count but leaves FailAt armed, so an armed failure counts
    // from here.
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_calls.clear();
    m_counted.clear();
    m_callCount = 0;
}

void FakeDevice::Note(const char* op, std::vector<int64_t> args)
{
    // Recorded but not counted: a noted entry neither advances m_callCount nor appears in
    // CountedCalls, so notes never shift which call FailAt hits.
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_calls.push_back({op, std::move(args)});
    m_counted.push_back(false);
}

std::vector<DeviceCall> FakeDevice::CountedCalls() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::vector<DeviceCall> out;
    for (size_t i = 0; i < m_calls.size(); ++i) {
        // Keeps only the entries added by Log, in the order they were made.
        if (m_counted[i]) {
            out.push_back(m_calls[i]);
        }
    }
    return out;
}

std::vector<DeviceCall> FakeDevice::Calls() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_calls;
}

std::vector<DeviceCall> FakeDevice::CallsNamed(const std::string& op) const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::vector<DeviceCall> out;
    // Matches noted and counted entries alike.
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(out),
                 [&](const DeviceCall& c) { return c.op == op; });
    return out;
}

int FakeDevice::Log(const char* op, std::vector<int64_t> args)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_calls.push_back({op, std::move(args)});
    m_counted.push_back(true);
    ++m_callCount;
    // Example: after FailAt(3, -9), the third counted call returns -9 and is still logged; the
    // fourth returns 0.
    if (m_failAt != 0 && m_callCount == m_failAt) {
        return m_failCode;
    }
    return 0;
}

bool FakeDevice::IsReachable()
{
    // Read without logging, so it never uses up a FailAt count.
    return reachable;
}

int FakeDevice::GetDeviceType(uint16_t* type)
{
    if (type == nullptr) {
        return -6;
    }
    *type = 0x1301;
    return 0;
}

int FakeDevice::GetFirmwareVersion(uint16_t* version)
{
    if (version == nullptr) {
        return -6;
    }
    *version = 0x1234;
    return 0;
}

int FakeDevice::SetSensorBus(uint8_t address, uint8_t widthCode)
{
    // The bus chosen here selects which register map WriteSensorReg and ReadSensorReg use; a
    // failed call keeps the old bus.
    int ret = Log("SetSensorBus", {address, widthCode});
    if (ret == 0) {
        m_bus = address;
    }
    return ret;
}

int FakeDevice::WriteSensorReg(uint16_t reg, uint16_t value)
{
    int ret = Log("WriteSensorReg", {reg, value});
    if (ret == 0) {
        m_sensorRegs[m_bus][reg] = value;
    }
    return ret;
}

int FakeDevice::WriteSensorRegs(const uint16_t* regAndVal, size_t words)
{
    // The Table note gives the pair count: 5 words make 2 pairs, and the odd last word is never
    // read.
    if (noteTables) {
        Note("Table", {static_cast<int64_t>(words / 2)});
    }
    // -1 stays the answer when the table holds no full pair.
    int ret = -1;
    for (size_t i = 0; i + 1 < words; i += 2) {
        // A 0xFFFF register marks a wait. It is logged as Wait with its value and is counted, but
        // nothing is written.
        if (regAndVal[i] == 0xFFFF) {
            Log("Wait", {regAndVal[i + 1]});
            continue;
        }
        ret = WriteSensorReg(regAndVal[i], regAndVal[i + 1]);
        if (ret != 0) {
            return ret;
        }
    }
    return ret;
}

int FakeDevice::ReadSensorReg(uint16_t reg, uint16_t* value)
{
    int ret = Log("ReadSensorReg", {reg});
    if (ret == 0 && value != nullptr) {
        auto& regs = m_sensorRegs[m_bus];
        // A register never written on this bus reads 0.
        auto it = regs.find(reg);
        *value = it == regs.end() ? 0 : it->second;
    }
    return ret;
}

int FakeDevice::WriteFpgaReg(uint32_t reg, uint32_t value)
{
    int ret = Log("WriteFpgaReg", {reg, value});
    if (ret == 0) {
        m_fpgaRegs[reg] = value;
    }
    return ret;
}

int FakeDevice::WriteFpgaRegs(const uint32_t* regAndVal, size_t words)
{
    // Works like WriteSensorRegs but has no wait marker: every pair is a write, and fewer than two
    // words answer -1.
    int ret = -1;
    for (size_t i = 0; i + 1 < words; i += 2) {
        ret = WriteFpgaReg(regAndVal[i], regAndVal[i + 1]);
        if (ret != 0) {
            return ret;
        }
    }
    return ret;
}

int FakeDevice::ReadFpgaReg(uint32_t reg, uint32_t* value)
{
    int ret = Log("ReadFpgaReg", {reg});
    if (ret == 0 && value != nullptr) {
        auto it = m_fpgaRegs.find(reg);
        *value = it == m_fpgaRegs.end() ? 0 : it->second;
    }
    return ret;
}

int FakeDevice::I2cWrite(uint8_t address, const uint8_t* data, uint8_t length)
{
    // The log holds the address, then each data byte in order, so writing bytes 1 and 2 to 0x20
    // logs (0x20, 0x1, 0x2).
    std::vector<int64_t> args{address};
    for (uint8_t i = 0; i < length; ++i) {
        args.push_back(data[i]);
    }
    return Log("I2cWrite", args);
}

int FakeDevice::I2cRead(uint8_t address, uint8_t* data, uint8_t length)
{
    // The buffer is zeroed before the log call, so it reads zeros even when an injected failure is
    // returned.
    if (data != nullptr) {
        std::memset(data, 0, length);
    }
    return Log("I2cRead", {address, length});
}

int FakeDevice::SetGpioDir(uint8_t pin, uint8_t direction) { return Log("SetGpioDir", {pin, direction}); }

int FakeDevice::SetGpio(uint8_t pin, uint8_t level)
{
    int ret = Log("SetGpio", {pin, level});
    if (ret == 0) {
        m_gpio[pin] = level;
    }
    return ret;
}

int FakeDevice::GetGpio(uint8_t pin, uint8_t* level)
{
    int ret = Log("GetGpio", {pin});
    // Returns the last level stored by a successful SetGpio on that pin.
    if (ret == 0 && level != nullptr) {
        *level = m_gpio[pin];
    }
    return ret;
}

int FakeDevice::BeginFpgaConfig() { return Log("BeginFpgaConfig"); }
int FakeDevice::EndFpgaConfig() { return Log("EndFpgaConfig"); }
int FakeDevice::WriteFpgaConfigData(const uint8_t*, uint32_t length) { return Log("WriteFpgaConfigData", {length}); }

int FakeDevice::LoadFpga()
{
    int ret = Log("LoadFpga");
    // An injected failure wins; otherwise the test-set loadFpgaResult is the answer.
    return ret != 0 ? ret : loadFpgaResult;
}

// Reads the live field. Open copies fpgaType into m_fpgaType only on the first open, so a later
// change shows here but not in GetDeviceInfo until the device is opened afresh.
int FakeDevice::GetFpgaType() { return fpgaType; }

int FakeDevice::GetFpgaVersion(uint16_t* version)
{
    // The version is written before the log, so it is filled even on an injected failure.
    if (version != nullptr) {
        *version = fpgaVersion;
    }
    return Log("GetFpgaVersion");
}

int FakeDevice::StartStream() { return Log("StartStream"); }
int FakeDevice::StopStream() { return Log("StopStream"); }

int FakeDevice::SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                               uint8_t c7)
{
    return Log("SetSensorClock", {c0, c1, c2, c3, c4, c5, c6, c7});
}

int FakeDevice::SetFpgaCaptureEnable(int enable) { return Log("SetFpgaCaptureEnable", {enable}); }
int FakeDevice::SetFpgaDataMode(uint16_t mode) { return Log("SetFpgaDataMode", {mode}); }

int FakeDevice::SetFpgaWindow(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                              uint8_t bitsPerPixel)
{
    return Log("SetFpgaWindow", {x, y, width, height, x2, y2, bitsPerPixel});
}

int FakeDevice::SetFpgaSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width)
{
    return Log("SetFpgaSyncTiming", {vmax, hmax, width});
}

int FakeDevice::SetFpgaBuffer(uint32_t start, uint32_t totalBytes, uint32_t slotBytes, uint8_t mode)
{
    return Log("SetFpgaBuffer", {start, totalBytes, slotBytes, mode});
}

int FakeDevice::SetFpgaPixelFormat(uint32_t format) { return Log("SetFpgaPixelFormat", {format}); }
int FakeDevice::SetTriggerTiming(uint16_t low, uint16_t high) { return Log("SetTriggerTiming", {low, high}); }
int FakeDevice::SetTriggerFrameCount(uint32_t frames) { return Log("SetTriggerFrameCount", {frames}); }
int FakeDevice::SetTriggerInputParam(int input, uint32_t value) { return Log("SetTriggerInputParam", {input, value}); }
int FakeDevice::SetTriggerDelay(uint32_t value) { return Log("SetTriggerDelay", {value}); }

int FakeDevice::SetTriggerConfig(uint16_t modeBits, uint16_t signal, int enable, int bit0)
{
    return Log("SetTriggerConfig", {modeBits, signal, enable, bit0});
}

int FakeDevice::GetTriggerConfig(uint16_t* modeBits, uint16_t* signal, uint16_t* enable, uint16_t* bit0)
{
    // enable and bit0 always read 0; the mode bits and the signal come from the test-set fields.
    for (uint16_t* p : {enable, bit0}) {
        if (p != nullptr) {
            *p = 0;
        }
    }
    if (modeBits != nullptr) {
        *modeBits = triggerModeBits;
    }
    if (signal != nullptr) {
        *signal = triggerSignal;
    }
    return Log("GetTriggerConfig");
}

int FakeDevice::SetOutputType(int pin, int type) { return Log("SetOutputType", {pin, type}); }
int FakeDevice::SetOutputDelay(int pin, uint32_t delay) { return Log("SetOutputDelay", {pin, delay}); }
int FakeDevice::SetOutputPolarity(int pin, int flag) { return Log("SetOutputPolarity", {pin, flag}); }
int FakeDevice::SetOutputDuration(int pin, uint32_t duration) { return Log("SetOutputDuration", {pin, duration}); }
int FakeDevice::FpgaSoftTrigger() { return Log("FpgaSoftTrigger"); }
int FakeDevice::FpgaAuxCommand() { return Log("FpgaAuxCommand"); }

int FakeDevice::Open(int mode)
{
    int ret = Log("Open", {mode});
    // openFails turns an otherwise successful Open into that failure. The call is logged and
    // counted either way, and the open count is left unchanged.
    if (ret == 0 && openFails != 0) {
        ret = openFails;
    }
    if (ret != 0) {
        return ret;
    }
    // Only the first of nested opens does the setup; later opens just raise the count.
    if (m_openRef++ == 0) {
        if (m_pEEPromData == nullptr) {
            // Created once and kept across close and reopen until the destructor.
            m_pEEPromData = new FakeStorage(this, &storage);
        }
        std::memcpy(m_serial, storage.serials[0], 32);
        // The stored serial is 32 raw bytes, so the last byte is forced to a terminator.
        m_serial[31] = '\0';
        m_fpgaType = fpgaType;
        ReadDeviceProperty(&m_property);
        BuildDevInfo(&m_devInfo);
    }
    return 0;
}

int FakeDevice::Close()
{
    Log("Close");
    // Close on a device that was never opened logs and answers 0 without the count going negative;
    // the last close also closes the stream.
    if (m_openRef > 0 && --m_openRef == 0) {
        CloseStream(0);
    }
    return 0;
}

int FakeDevice::OpenStream(CFrameBucketProducer* producer, CameraInitParam* param)
{
    // A null param is logged as -1 in place of bReopen.
    int ret = Log("OpenStream", {param != nullptr ? param->bReopen : -1});
    if (ret != 0) {
        return ret;
    }
    ret = InitSensor(param);
    if (ret != 0) {
        return ret;
    }
    // The producer is kept only once the log and the sensor setup have both succeeded.
    m_producer = producer;
    return 0;
}

int FakeDevice::CloseStream(int flag)
{
    // Cleared before logging, so even a failed CloseStream drops the producer.
    m_producer = nullptr;
    return Log("CloseStream", {flag});
}

int FakeDevice::GetDeviceStatus(DeviceStatus* status)
{
    if (status == nullptr) {
        return -6;
    }
    // Not logged. The status is filled even when the device is unreachable, in which case the
    // answer is -13.
    std::memset(status, 0, sizeof(*status));
    status->iOpenCount = m_openRef;
    status->bBusy = busy ? 1 : 0;
    return reachable ? 0 : -13;
}

int FakeDevice::ResetController() { return Log("ResetController"); }
int FakeDevice::WriteEEProm(uint16_t address, const uint8_t*, uint16_t length) { return Log("WriteEEProm", {address, length}); }

int FakeDevice::ReadEEProm(uint16_t address, uint8_t* data, uint16_t length)
{
    if (data != nullptr) {
        // Every read returns 0xFF bytes, whatever was written through WriteEEProm.
        std::memset(data, 0xFF, length);
    }
    return Log("ReadEEProm", {address, length});
}

int FakeDevice::EraseFlash(uint32_t address, uint8_t command) { return Log("EraseFlash", {address, command}); }

int FakeDevice::ReadFlash(uint32_t address, uint32_t length, uint8_t* data)
{
    if (data != nullptr) {
        std::memset(data, 0xFF, length);
    }
    return Log("ReadFlash", {address, length});
}

int FakeDevice::WriteFlash(uint32_t address, uint32_t length, const uint8_t*) { return Log("WriteFlash", {address, length}); }
int FakeDevice::StartCapture() { return Log("StartCapture"); }
int FakeDevice::StopCapture() { return Log("StopCapture"); }
int FakeDevice::SetTriggerSignalType(int input, int type) { return Log("SetTriggerSignalType", {input, type}); }
int FakeDevice::SetOutputMode(int pin, int mode) { return Log("SetOutputMode", {pin, mode}); }
int FakeDevice::SetTriggerBit0(int input, int flag) { return Log("SetTriggerBit0", {input, flag}); }
int FakeDevice::SetOutputLevel(int pin, int level) { return Log("SetOutputLevel", {pin, level}); }
int FakeDevice::SetOutputPwm(int pin, uint32_t period, uint32_t width) { return Log("SetOutputPwm", {pin, period, width}); }

int FakeDevice::GetTriggerInputLevel(int input, int* level)
{
    if (level != nullptr) {
        *level = 0;
    }
    return Log("GetTriggerInputLevel", {input});
}

// Answers -4 without logging, so it never counts toward FailAt.
int FakeDevice::StreamAuxCommand() { return -4; }

int FakeDevice::GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc)
{
    if (info != nullptr) {
        *info = m_devInfo;
    }
    if (misc != nullptr) {
        *misc = m_miscInfo;
        misc->iFpgaType = m_fpgaType;
        // Example: an m_fpgaType of 0 or 303 gives iKind 1; any other type, such as 301, gives 2.
        misc->iKind = (m_fpgaType != 0 && m_fpgaType != 303) ? 2 : 1;
    }
    return 0;
}

int FakeDevice::Upgrade(const char*, UpgradeProgressCallback, void*) { return Log("Upgrade"); }
int FakeDevice::SetDeviceWdr(int type, int level) { return Log("SetDeviceWdr", {type, level}); }
int FakeDevice::ReservedDeviceOp() { return -4; }

void FakeDevice::SetFramesPerTrigger(uint32_t n)
{
    // Logged first, then passed to the base whatever the log answers.
    Log("SetFramesPerTrigger", {n});
    CQNDevice::SetFramesPerTrigger(n);
}

int FakeFactory::GetDeviceList(std::vector<CQNDeviceShared>& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Appends to whatever the caller's vector already holds.
    for (auto& dev : devices) {
        out.push_back(dev);
    }
    return 0;
}

int FakeFactory::UpdateDeviceList(std::list<CQNDeviceShared>& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& dev : devices) {
        // A device is added only when no entry in the list has its symbolic name. Since out grows
        // as the loop goes, two factory devices sharing a name add just the first.
        bool listed = std::any_of(out.begin(), out.end(), [&](const CQNDeviceShared& d) {
            return d->IsSameSymbolicName(dev->GetSymbolicName());
        });
        if (!listed) {
            out.push_back(dev);
        }
    }
    return 0;
}

}  // namespace nbxtest
