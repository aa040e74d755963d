// The recording fake device with a transfer mutex around every call a
// driver makes, as the USB device holds one around each control transfer
// and around the stream's set-up (the sensor's Initialize): for concurrency
// tests where a timer thread and the camera's thread both reach the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "FakeDevice.h"

namespace nbxtest {

class TransferFakeDevice : public FakeDevice {
public:
    explicit TransferFakeDevice(int fpga) : FakeDevice("SN0001") { fpgaType = fpga; }
    std::recursive_mutex transfer;

#define NBX_LOCKED(call)                                     \
    {                                                        \
        std::lock_guard<std::recursive_mutex> lock(transfer); \
        return FakeDevice::call;                             \
    }
    int SetSensorBus(uint8_t a, uint8_t w) override NBX_LOCKED(SetSensorBus(a, w))
    int WriteSensorReg(uint16_t r, uint16_t v) override NBX_LOCKED(WriteSensorReg(r, v))
    int WriteSensorRegs(const uint16_t* p, size_t n) override NBX_LOCKED(WriteSensorRegs(p, n))
    int ReadSensorReg(uint16_t r, uint16_t* v) override NBX_LOCKED(ReadSensorReg(r, v))
    int WriteFpgaReg(uint32_t r, uint32_t v) override NBX_LOCKED(WriteFpgaReg(r, v))
    int ReadFpgaReg(uint32_t r, uint32_t* v) override NBX_LOCKED(ReadFpgaReg(r, v))
    int SetGpioDir(uint8_t p, uint8_t d) override NBX_LOCKED(SetGpioDir(p, d))
    int SetGpio(uint8_t p, uint8_t l) override NBX_LOCKED(SetGpio(p, l))
    int OpenStream(CFrameBucketProducer* p, CameraInitParam* param) override NBX_LOCKED(OpenStream(p, param))
#undef NBX_LOCKED

    // Writes of the FPGA's exposure-control register 39.
    int ExposureControlWrites()
    {
        int n = 0;
        for (const DeviceCall& c : CallsNamed("WriteFpgaReg")) {
            n += c.args[0] == 39 ? 1 : 0;
        }
        return n;
    }
};

}  // namespace nbxtest
