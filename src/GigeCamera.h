// A GigE Vision camera of the maker: its copy of the discovery record, the
// GVCP command channel on its control socket (port 13956), the heartbeat that
// keeps the control privilege, and while a stream is open one GVSP receiver.
// The hardware-access operations of the device interface become vendor
// commands (sensor bus, FPGA registers, GPIO, flash).
//
// Thread-safety: every exchange on the control socket holds m_cmdMutex
// (callers, the heartbeat in its own thread, packet resends from the
// receive thread). m_recordMutex guards the record and the command address;
// lock order m_cmdMutex before m_recordMutex, and before the device base's
// close mutex and a call's stop mutex, which a command takes. Once one
// command of a call went unanswered through all its tries, the call's later
// commands answer -12 at once (CQNDevice::CRequest). IsReachable and ForceIP use
// sockets of their own. Open, Close and the stream operations are serialised
// by the caller (camera object mutex). m_producerMutex guards the producer
// that the heartbeat may mark lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Address.h"
#include "GigeDiscoveryRecord.h"
#include "QNDevice.h"
#include "UDP.h"

class CGVSPReceiver;

class CGigeCamera : public CQNDevice {
public:
    static constexpr uint16_t kDeviceType = 0x2001;
    static constexpr int kDefaultPacketSize = 9000;
    static constexpr int kPacketOverhead = 36;  // IP 20, UDP 8, GVSP header 8
    static constexpr int kHeartbeatMs = 3000;
    static constexpr uint32_t kHeartbeatTimeoutMs = 5000;

    CGigeCamera(const char* symbolicName, const char* description, const char* driverVersion, const char* ifName,
                const uint8_t* record);
    ~CGigeCamera() override;

    // Discovery heard the camera again: new record and command address.
    void UpdateRecord(const uint8_t* record);
    void GetRecord(uint8_t* record);
    const std::string& GetHostInterface() const { return m_ifName; }
    DEZezorarov::Address GetCommandAddress();
    int GetPacketSize() const { return m_packetSize; }
    int OpenRefCount() const { return m_openRef; }

    // Device lifecycle and stream.
    int Open(int mode) override;
    int Close() override;
    int OpenStream(CFrameBucketProducer* producer, CameraInitParam* param) override;
    int CloseStream(int flag) override;
    int StartCapture() override;
    int StopCapture() override;
    int StartStream() override;
    int StopStream() override;
    bool IsReachable() override;
    bool IsBusy() override;
    int GetDeviceStatus(DeviceStatus* status) override;
    int GetDeviceType(uint16_t* type) override;
    int GetFirmwareVersion(uint16_t* version) override;
    int GetNetworkConfig(NetworkConfig* config) override;
    int SetNetworkConfig(const NetworkConfig* config) override;
    int SetPacketDelay(uint32_t delay) override;
    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;

    // Hardware access (vendor commands and FPGA registers).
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
    int ResetController() override;
    int WriteEEProm(uint16_t address, const uint8_t* data, uint16_t length) override;
    int ReadEEProm(uint16_t address, uint8_t* data, uint16_t length) override;
    int EraseFlash(uint32_t address, uint8_t command) override;
    int ReadFlash(uint32_t address, uint32_t length, uint8_t* data) override;
    int WriteFlash(uint32_t address, uint32_t length, const uint8_t* data) override;
    int SetTriggerSignalType(int input, int type) override;
    int SetOutputMode(int pin, int mode) override;
    int SetTriggerBit0(int input, int flag) override;
    int SetOutputLevel(int pin, int level) override;
    int SetOutputPwm(int pin, uint32_t period, uint32_t width) override;
    int GetTriggerInputLevel(int input, int* level) override;
    int StreamAuxCommand() override;
    int SetDeviceWdr(int type, int level) override;
    int ReservedDeviceOp() override;
    int GetFpgaStatistics(FpgaStatistics* stats) override;
    int SetFpgaWbGains(const uint16_t* gains) override;
    int SetFpgaWbWindow(const int* window) override;
    int SetFpgaColorMatrix(const uint16_t* matrix) override;
    int EnableFpgaColorMatrix(int on) override;
    int SetFpgaGammaTable(const uint32_t* table) override;

    // GigE additions.
    virtual int WriteFpgaRegMasked(uint32_t reg, uint32_t mask, uint32_t value);
    virtual int SendPacketResend(uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);
    virtual bool IsPacketResendSupported();
    // Addresses in network byte order.
    virtual int ForceIP(int persistent, uint32_t ip, uint32_t mask, uint32_t gateway);
    virtual CGVSPReceiver* CreateGVSPReceiver(const DEZezorarov::Address& streamAddress) = 0;

    // Command channel.
    int ReadReg(uint32_t address, uint32_t* value);
    // One READREG for `count` addresses (at most 253); the values by address.
    int ReadRegs(const uint32_t* addresses, size_t count, std::map<uint32_t, uint32_t>* values);
    int WriteReg(uint32_t address, uint32_t value);
    // words 32-bit words read as (address, value) pairs, one message.
    int WriteRegs(const uint32_t* regAndVal, size_t words);
    int ReadMem(uint32_t address, uint8_t* data, uint16_t count);
    // Up to 540 bytes. The message always carries 540 data bytes: for a
    // shorter write the 540 bytes from `address` are read first and the
    // bytes after the caller's are written back as read, all under one hold
    // of the command channel, so that no other writer's bytes are
    // overwritten with older ones. A short write therefore fails when fewer
    // than 540 bytes can be read from `address` (near the end of readable
    // memory).
    int WriteMem(uint32_t address, const uint8_t* data, uint16_t length);

    // The packet-size probe against the stream address (result ignored by
    // OpenStream); packet size afterwards in GetPacketSize.
    int ProbePacketSize(const DEZezorarov::Address& streamAddress);

    uint16_t GetRequestId() const { return m_requestId; }

protected:
    // One heartbeat tick.
    void OnGvcpTimer();
    // The heartbeat runs in a thread of its own while the camera is open: a
    // camera that stops answering waits out its acknowledgements there, not
    // in a thread that other cameras share.
    bool StartHeartbeat();
    void StopHeartbeat();
    void HeartbeatThread();

    // One READREG; the values in address order.
    int ReadRegValues(const uint32_t* addresses, size_t count, uint32_t* values);

    // Exchanges. The caller of SendCmd and ReceiveAck holds m_cmdMutex.
    int SendCmd(uint16_t command, const uint8_t* payload, uint16_t length);
    int ReceiveAck(uint16_t answer, uint8_t* out, uint16_t* length, int timeoutMs);
    int SendCmdWithRetry(uint16_t command, const uint8_t* payload, uint16_t length, uint16_t answer, uint8_t* out,
                         uint16_t* outLength, int timeoutMs);
    // SendCmdWithRetry for a caller that holds m_cmdMutex.
    int ExchangeLocked(uint16_t command, const uint8_t* payload, uint16_t length, uint16_t answer, uint8_t* out,
                       uint16_t* outLength, int timeoutMs);
    int ReadMemLocked(uint32_t address, uint8_t* data, uint16_t count);
    // A vendor command (acknowledged with its own code) without reply data.
    int Vendor(uint16_t command, const uint8_t* payload, uint16_t length, int timeoutMs = 100);
    // A vendor command whose reply must be exactly `size` bytes.
    int VendorRead(uint16_t command, const uint8_t* payload, uint16_t length, uint8_t* out, uint16_t size,
                   int timeoutMs = 100);
    int WriteI2C(uint16_t bus, const uint16_t* regAndVal, size_t words);
    // Register 20's output or trigger fields through one masked write.
    int WriteTriggerField(uint32_t mask, uint32_t value);
    int OutputFieldMask(int pin, uint32_t* mask, int* shift);
    // The last-close steps (Close and the destructor).
    void CloseOpened();
    // Gives up the control privilege after a failure (CCP = 0).
    void ReleasePrivilege();

    std::atomic<int> m_openRef{0};
    const std::string m_ifName;
    std::mutex m_recordMutex;
    uint8_t m_record[gige::kRecordSize];
    std::mutex m_cmdMutex;
    DEZezorarov::UDP m_gvcpSocket;
    DEZezorarov::Address m_cmdAddress;  // guarded by m_recordMutex
    uint8_t m_msgBuf[1024];
    std::atomic<uint16_t> m_requestId{1};
    std::atomic<bool> m_streamOpened{false};
    std::atomic<bool> m_streamStarted{false};
    int m_packetSize = kDefaultPacketSize;
    std::mutex m_producerMutex;
    CFrameBucketProducer* m_producer = nullptr;  // guarded by m_producerMutex; cleared by CloseStream
    CGVSPReceiver* m_gvspReceiver = nullptr;
    std::thread m_heartbeat;
    std::mutex m_heartbeatMutex;
    std::condition_variable m_heartbeatCv;
    std::atomic<bool> m_heartbeatStop{false};  // set under m_heartbeatMutex
    bool m_strobe = false;
    bool m_probe = false;
    uint32_t m_gvcpCapability = 0;
};
