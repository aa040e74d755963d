// A USB camera whose control requests are answered by an in-memory model,
// for unit tests of everything CUsbCamera builds on ioctl: request packing
// and status rules, storage layouts, FPGA register maps, FPGA loading, the
// PLL port and the cooler.
//
// The model keeps FPGA, sensor and peripheral registers, GPIO levels, an
// EEPROM, a NOR flash (a write can only clear bits; an erase sets a 4 KiB
// sector to 0xFF), the bridge and the configuration data it received. Every
// request is logged. Replies pass through the library's own result check, so
// faults (stall, time-out, short reply, wrong status) behave as on the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "UsbCamera.h"

namespace nbxtest {

struct UsbRequest {
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    bool in = false;
    uint16_t length = 0;
    std::vector<uint8_t> out;
};

enum class UsbFault { Stall, Timeout, WrongStatus, ShortReply };

class FakeUsbCamera : public CUsbCamera {
public:
    explicit FakeUsbCamera(int fpgaType = 9, SensorTypeE sensor = SENSOR_IMX290C);
    ~FakeUsbCamera() override;

    // Model state. Guarded by Lock() while the camera may run a thread.
    bool handleOpen = true;
    uint16_t deviceType = 0x1301;
    uint16_t firmwareVersion = 0x1234;
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(0x10000, 0xFF);
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x200000, 0xFF);
    std::map<uint16_t, uint16_t> fpgaRegs;
    std::map<uint16_t, uint16_t> sensorRegs;
    std::map<uint16_t, uint16_t> peripheralRegs;
    std::map<uint8_t, uint8_t> gpio;          // levels read back by 0xE1
    std::map<uint16_t, uint16_t> pllPort;     // DRP words by address
    bool pllLocks = true;
    uint32_t bridgeStatus = 0;                // 0xE3 status word
    std::vector<uint8_t> configData;          // bytes of 0xE4 requests
    std::vector<uint16_t> configChunkFlags;   // wValue of each 0xE4 request
    // Called for every request before the model; answer true to take it
    // over (reply and result set by the hook).
    std::function<bool(const UsbRequest&, std::vector<uint8_t>* reply, int* result)> hook;

    void SetFpgaTypeForTest(int type) { m_fpgaType = type; }
    void SetSensorTypeForTest(SensorTypeE type) { m_sensorType = type; }
    // What Open would set up: the device ID GetDeviceInfo reports, and the
    // storage object read from the model's memory (false when none fits).
    void SetDeviceIdForTest(uint32_t id) { m_devInfo.uDeviceId = id; }
    bool MakeStorageForTest();
    // The next `count` requests with this code fail this way.
    void InjectFault(uint8_t request, UsbFault fault, int count = 1);
    std::vector<UsbRequest> Requests() const;
    std::vector<UsbRequest> RequestsFor(uint8_t request) const;
    void ClearRequests();
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_mutex); }

    int ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
              const void* out) override;

    // Device operations without a wire: trivial.
    int Open(int) override { return 0; }
    int Close() override { return 0; }
    int OpenStream(CFrameBucketProducer*, CameraInitParam* param) override { return PrepareTemperatureSensor(param); }
    int CloseStream(int flag) override { return ReleaseTemperatureSensor(flag); }
    int GetDeviceStatus(DeviceStatus* status) override;
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc) override;

    using CUsbCamera::ProgramS6Pll;

private:
    // Answers one request from the model: a byte count or a libusb error.
    int Answer(const UsbRequest& req, std::vector<uint8_t>* reply);
    void WriteFpga(uint16_t reg, uint16_t value);

    mutable std::mutex m_mutex;
    std::vector<UsbRequest> m_requests;
    std::map<uint8_t, std::deque<UsbFault>> m_faults;
};

}  // namespace nbxtest
