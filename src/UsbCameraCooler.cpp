// Cooler of FPGA type 107: a temperature sensor behind the controller
// (peripheral bus 0x90) and a thermoelectric cooler driven by a PWM on strobe
// output 0. One thread per device steps the drive power towards the target.
#include <algorithm>
#include <chrono>

#include "CameraInitParam.h"
#include "DebugLog.h"
#include "UsbCamera.h"

namespace {

constexpr int kCooledFpgaType = 107;

// Temperature sensor registers: 12-bit two's complement in bits 4-15,
// 0.0625 degrees per step.
constexpr uint8_t kSensorAddress = 0x90;
constexpr uint8_t kSensorWidth = 0x21;
constexpr uint16_t kRegTemperature = 0;
constexpr uint16_t kRegConfig = 1;
constexpr uint16_t kRegLowLimit = 2;
constexpr uint16_t kRegHighLimit = 3;
constexpr uint16_t kConfigRunning = 0x6000;
constexpr uint16_t kConfigShutdown = 1;
constexpr uint16_t kLowLimit = 0xC900;   // -55 degrees
constexpr uint16_t kHighLimit = 0x7FF0;  // 127.9375 degrees

// FPGA register 38: bit 4 drive enabled, bit 5 cleared whenever the drive
// stops; the thread writes 45 when it starts.
constexpr uint32_t kRegCooler = 38;
constexpr uint32_t kCoolerDrive = 1u << 4;
constexpr uint32_t kCoolerBit5 = 1u << 5;
constexpr uint32_t kCoolerStart = 45;

constexpr uint32_t kPwmPeriod = 100000;  // width = power * 1000
constexpr int kMaxPeriodMs = 5000;
// While the sensor cannot be read the thread still sleeps this long, so a
// camera that went away is not polled in a tight loop.
constexpr int kFailedReadWaitMs = 100;

}  // namespace

int CUsbCamera::GetTemperature(float* celsius)
{
    if (m_fpgaType != kCooledFpgaType) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (celsius == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint16_t raw = 0;
    if (ReadPeripheralReg(kRegTemperature, &raw) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    if (raw & 0x8000) {
        *celsius = -static_cast<float>(((~(raw >> 4)) & 0xFFF) + 1) * 0.0625f;
    } else {
        *celsius = static_cast<float>(raw >> 4) * 0.0625f;
    }
    return CAMERA_STATUS_OK;
}

int CUsbCamera::SetTargetTemperature(float celsius)
{
    if (m_fpgaType != kCooledFpgaType) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    m_targetTemperature = celsius;
    return CAMERA_STATUS_OK;
}

int CUsbCamera::GetCoolerPower(int* percent)
{
    if (m_fpgaType != kCooledFpgaType) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (percent == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *percent = m_coolerPower;
    return CAMERA_STATUS_OK;
}

int CUsbCamera::SetCooler(int on)
{
    if (m_fpgaType != kCooledFpgaType) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (on == 0) {
        StopCoolerThread();
        return CAMERA_STATUS_OK;
    }
    if (!m_coolerThread) {
        m_coolerPower = 0;
        m_coolerStop = false;
        m_coolerThread = std::make_unique<std::thread>(&CUsbCamera::CoolerThread, this);
    }
    return CAMERA_STATUS_OK;
}

void CUsbCamera::StopCoolerThread()
{
    if (!m_coolerThread) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_coolerMutex);
        m_coolerStop = true;
    }
    m_coolerCv.notify_all();
    m_coolerThread->join();
    m_coolerThread.reset();
}

void CUsbCamera::CoolerThread()
{
    DebugLog("cooler thread start\n");
    WriteFpgaReg(kRegCooler, kCoolerStart);
    int periodMs = -10000;
    float previous = -1000.0f;
    for (;;) {
        if (m_coolerStop) {
            m_coolerPower = 0;
            UpdateFpgaReg(kRegCooler, kCoolerDrive, 0);
            UpdateFpgaReg(kRegCooler, kCoolerBit5, 0);
            break;
        }
        int waitMs = periodMs;
        float t = 0.0f;
        if (GetTemperature(&t) != CAMERA_STATUS_OK) {
            waitMs = std::max(periodMs, kFailedReadWaitMs);
        } else {
            const float s = m_targetTemperature;
            int power = m_coolerPower;
            const bool moving = previous > -100.0f && power != 0 &&
                                ((s < t && t - previous < -0.15f) || (s > t && t - previous > 0.15f));
            if (moving) {
                // Already heading for the target by more than 0.15 degrees a
                // period: keep the power, look again later.
                if (periodMs <= 4999) {
                    periodMs += 1000;
                }
                periodMs = std::min(periodMs, kMaxPeriodMs);
            } else {
                if (t >= s + 3.0f) {
                    power += 3, periodMs = 3000;
                } else if (t >= s + 2.0f) {
                    power += 2, periodMs = 4000;
                } else if (t >= s + 0.2f) {
                    power += 1, periodMs = 5000;
                } else if (t <= s - 3.0f) {
                    power -= 3, periodMs = 3000;
                } else if (t <= s - 2.0f) {
                    power -= 2, periodMs = 4000;
                } else if (t <= s - 0.2f) {
                    power -= 1, periodMs = 5000;
                } else {
                    periodMs = 3000;
                }
                power = std::clamp(power, 0, 100);
                m_coolerPower = power;
                if (power >= 1) {
                    SetOutputPwm(0, kPwmPeriod, static_cast<uint32_t>(power) * 1000u);
                    UpdateFpgaReg(kRegCooler, 0, kCoolerDrive);
                } else {
                    UpdateFpgaReg(kRegCooler, kCoolerDrive, 0);
                }
            }
            previous = t;
            waitMs = periodMs;
        }
        if (waitMs > 0) {
            std::unique_lock<std::mutex> lock(m_coolerMutex);
            m_coolerCv.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_coolerStop.load(); });
        }
    }
    DebugLog("cooler thread end\n");
}

int CUsbCamera::PrepareTemperatureSensor(const CameraInitParam* param)
{
    if (m_fpgaType == kCooledFpgaType && param != nullptr && param->bReopen == 0) {
        // Results are not examined: the camera streams without its sensor.
        SelectPeripheral(kSensorAddress, kSensorWidth);
        WritePeripheralReg(kRegConfig, kConfigRunning);
        WritePeripheralReg(kRegLowLimit, kLowLimit);
        WritePeripheralReg(kRegHighLimit, kHighLimit);
        UpdateFpgaReg(kRegCooler, kCoolerDrive | kCoolerBit5, 0);
    }
    m_streamPrepared = true;
    return CAMERA_STATUS_OK;
}

int CUsbCamera::ReleaseTemperatureSensor(int flag)
{
    if (!m_streamPrepared) {
        return CAMERA_STATUS_OK;
    }
    if (m_fpgaType == 9) {
        WriteFpgaReg(15, 0x3200);
    } else if (m_fpgaType == kCooledFpgaType && flag == 0) {
        WritePeripheralReg(kRegConfig, kConfigShutdown);
        StopCoolerThread();
        UpdateFpgaReg(kRegCooler, kCoolerDrive | kCoolerBit5, 0);
    }
    m_streamPrepared = false;
    return CAMERA_STATUS_OK;
}
