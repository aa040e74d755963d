// A USB camera seen through its vendor control requests: register and bus
// access, GPIO, EEPROM and flash, FPGA register maps per FPGA type, FPGA
// configuration, clocks and the cooler. Everything goes through the one
// transfer primitive ioctl, which CLibUsbCamera implements over libusb.
//
// Thread-safety: every request takes m_transferMutex (recursive), so single
// requests of one device are serialised; read-modify-write sequences are
// serialised by the caller (camera object mutex). The cooler thread issues
// requests like any other caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QNDevice.h"

class CUsbCamera : public CQNDevice {
public:
    CUsbCamera(const char* symbolicName, const char* description, const char* driverVersion);
    ~CUsbCamera() override;

    // One vendor control request: IN with inLen bytes into `in` when inLen is
    // not 0, else OUT with outLen bytes from `out`. 0, -13 or -56 (no handle).
    virtual int ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
                      const void* out) = 0;
    virtual int SetFpgaBus(uint8_t address, uint8_t widthCode);
    virtual int ReadStatus();

    // Vendor requests (imginf).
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
    int WriteFpgaConfigData(const uint8_t* data, uint32_t length) override;
    int StartStream() override;
    int StopStream() override;

    // Vendor requests (device).
    int ResetController() override;
    int WriteEEProm(uint16_t address, const uint8_t* data, uint16_t length) override;
    int ReadEEProm(uint16_t address, uint8_t* data, uint16_t length) override;
    int EraseFlash(uint32_t address, uint8_t command) override;
    int ReadFlash(uint32_t address, uint32_t length, uint8_t* data) override;
    int WriteFlash(uint32_t address, uint32_t length, const uint8_t* data) override;
    int ResetPIPO();
    int SelectPeripheral(uint8_t address, uint8_t widthCode);
    int WritePeripheralReg(uint16_t reg, uint16_t value);
    int ReadPeripheralReg(uint16_t reg, uint16_t* value);

    // FPGA type, version and configuration.
    int GetFpgaType() override;
    int GetFpgaVersion(uint16_t* version) override;
    int LoadFpga() override;
    int BeginFpgaConfig() override;
    int EndFpgaConfig() override;
    int SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                       uint8_t c7) override;
    int FpgaBridgeBegin();
    int FpgaBridgeEnd();
    int FpgaBridgeSet(uint8_t a, uint8_t b);
    int FpgaBridgeRead(uint8_t* buffer, uint16_t length);
    int FpgaBridgeWrite(const uint8_t* buffer, uint16_t length, uint8_t selector);
    int FpgaBridgeReadStatus(uint32_t* status);
    int FpgaBridgeQuery();
    int FpgaBridgeErase();
    // Stops the design that runs (bridge status bit 13) before a new one goes in.
    void FpgaBridgeResetDesign();
    int LoadFpgaThroughBridge(const uint8_t* image, uint32_t length);

    // FPGA register maps.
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
    int SetTriggerSignalType(int input, int type) override;
    int SetOutputMode(int pin, int mode) override;
    int SetTriggerBit0(int input, int flag) override;
    int SetOutputLevel(int pin, int level) override;
    int SetOutputPwm(int pin, uint32_t period, uint32_t width) override;
    int GetTriggerInputLevel(int input, int* level) override;
    int PulseGuide(int direction, int milliseconds) override;
    int SetDeviceWdr(int type, int level) override;
    int GetFpgaStatistics(FpgaStatistics* stats) override;
    int SetFpgaWbGains(const uint16_t* gains) override;
    int SetFpgaWbWindow(const int* window) override;
    int SetFpgaColorMatrix(const uint16_t* matrix) override;
    int EnableFpgaColorMatrix(int on) override;
    int SetFpgaGammaTable(const uint32_t* table) override;
    int SetFpgaHotPixel(int on, int threshold) override;
    int SetFpgaSharpness(int on, int level) override;

    // Cooler of FPGA type 107.
    int SetCooler(int on) override;
    int SetTargetTemperature(float celsius) override;
    int GetTemperature(float* celsius) override;
    int GetCoolerPower(int* percent) override;
    // Stream set-up and clean-up of the temperature sensor and cooler.
    int PrepareTemperatureSensor(const CameraInitParam* param);
    int ReleaseTemperatureSensor(int flag);
    // I2C with the 0xD4 transaction flag in wIndex (0 for plain accesses).
    int I2cWriteFlagged(uint8_t address, const uint8_t* data, uint16_t length, uint16_t flag);
    int I2cReadFlagged(uint8_t address, uint8_t* data, uint8_t length, uint16_t flag);

    // Transport constants.
    int StreamAuxCommand() override;
    int ReservedDeviceOp() override;
    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;

protected:
    // Request helpers: every status and length rule in one place.
    // A request answered by one status byte that must equal `ack`.
    int StatusRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t ack);
    // A register read: 16-bit value then status byte 8.
    int RegisterRead(uint8_t request, uint16_t index, uint16_t* value);
    // A data request: any failure is -13.
    int DataIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length);
    int DataOut(uint8_t request, uint16_t value, uint16_t index, const void* data, uint16_t length);

    // Read-modify-write of one FPGA register: clears `clear`, sets `set`.
    int UpdateFpgaReg(uint32_t reg, uint32_t clear, uint32_t set);
    uint32_t TriggerWordReg() const;

    // Host-configured FPGA load and the Spartan-6 PLL.
    int LoadHostConfiguredFpga();
    int LoadSelfLoadingFpga();
    int WriteConfigFlash(const uint8_t* image, uint32_t length);
    int ProgramS6Pll(const uint8_t dividers[8]);
    int ReadPllPort(uint16_t address, uint16_t* word);
    void WritePllPort(uint16_t address, uint16_t word);

    // Stops and joins the cooler thread when it runs. Derived destructors
    // call it while their ioctl still works.
    void StopCoolerThread();

    std::recursive_mutex m_transferMutex;  // every request; stream set-up
    bool m_streamPrepared = false;

private:
    void CoolerThread();

    // Lock order: m_coolerMutex is never held across a request.
    std::atomic<int> m_coolerPower{0};
    std::atomic<float> m_targetTemperature{0.0f};
    std::atomic<bool> m_coolerStop{false};
    std::unique_ptr<std::thread> m_coolerThread;  // set and reset by the caller's thread only
    std::mutex m_coolerMutex;
    std::condition_variable m_coolerCv;
};
