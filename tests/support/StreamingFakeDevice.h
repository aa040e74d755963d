// A recording fake device with a sensor and a frame source: what a camera
// control needs to initialise, stream and lose a device in unit tests.
//
// The sensor logs its operations through the device's call log (op names
// as the device forwarders call them: "Initialize", "SetExposure", ...) and
// answers from the test controls below. PushFrame plays the transport: it
// fills a buffer from the producer the device got at OpenStream and hands
// it over full.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "FrameBucket.h"
#include "SensorInf.h"

namespace nbxtest {

class StreamingFakeDevice;

class StreamingFakeSensor : public SensorInf {
public:
    explicit StreamingFakeSensor(StreamingFakeDevice* dev);

    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int UnInit() override;
    int SetReservedValue(uint32_t value) override;
    int GetLineTimeNs(uint32_t* ns) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int GetExposure(double* us) override;
    int GetLineTime(double* us) override;
    int SetFramePeriod(double us) override;
    int GetFramePeriod(double* us) override;
    int SetFrameSpeed(int speed) override;
    int GetFrameSpeed(int* speed) override;
    int GetFramePeriodRange(int* minUs, int* maxUs) override;
    int GetReservedRange(int* a, int* b) override;
    int GetGainRange(int* min, int* max) override;
    int SetGain(uint32_t gain) override;
    int GetGain(int* gain) override;
    int SetBlackLevel(int level) override;
    int GetBlackLevel(int* level) override;
    int SetWdr(int on) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int GetSensorInfo(SensorInfo* info) override;
    int GetSensorCfg(SensorCfg* cfg) override;
    int GetImageInfo(stImageInfo* info) override;
    int GetImageWidthFactor(uint32_t* factor) override;
    int SetRoi(CameraInitParam* param) override;
    int GetRoi(CameraInitParam* param) override;
    int SetRoiOffset(int x, int y) override;
    int SetAeTarget(int target) override;
    void GetCapability(SensorCapability& cap) override;

private:
    StreamingFakeDevice* m_dev;
};

class StreamingFakeDevice : public FakeDevice {
public:
    // A colour sensor (IMX290 type) offering 1920x1080, 1280x720 and
    // 640x480, 640x480 by default, Bayer GR8 first and GR12.
    explicit StreamingFakeDevice(const std::string& serial, const std::string& symbolicName = "bus:1:address:1");
    ~StreamingFakeDevice() override;

    // Test controls, read by the sensor.
    SensorCapability sensorCap;
    SensorCfg sensorCfg = {};
    std::atomic<double> exposureUs{10000.0};
    std::atomic<double> framePeriodUs{33333.0};
    std::atomic<double> lineTimeUs{10.0};
    std::atomic<bool> sensorSoftTrigger{true};  // false: SetTriggerMode(1) answers -4
    // Frames are the region's width times the driver's width factor, or
    // fixedImageWidth wide when it is set (a driver of one output size).
    std::atomic<uint32_t> imageWidthFactor{1};
    std::atomic<int> fixedImageWidth{0};
    std::atomic<int> startCaptureResult{0};
    std::atomic<int> sensorCfgResult{0};

    // Logs through the device's call log (for the sensor).
    int LogCall(const char* op, std::vector<int64_t> args = {}) { return Log(op, std::move(args)); }
    // The stream the last Initialize opened.
    CameraInitParam LastParam() const;
    // Image information of the stream that is open now.
    stImageInfo CurrentImageInfo() const;
    bool HasProducer() const;
    // Hands over one frame: 0, -1 without a stream, -2 without a free buffer.
    int PushFrame(const std::vector<uint8_t>& image, const stImageInfo& info, uint32_t headerLen = 16);
    // A frame of the current image information, bytes (x + 3 y + seed) & 0xFF.
    int PushPatternFrame(uint8_t seed);
    static std::vector<uint8_t> Pattern(const stImageInfo& info, uint8_t seed);
    // Gives an empty buffer back and counts one lost frame, as a transport
    // does for a short transfer.
    int DropFrame();
    // Sets the pool's status as a transport does (-38: device lost).
    int SetStreamStatus(int status);

    int GetCameraDevParam(tDevCapability* cap, tDevInfo* info, CameraProperty* prop, DeviceMiscInfo* misc) override;
    int InitSensor(CameraInitParam* param) override;
    int OpenStream(CFrameBucketProducer* producer, CameraInitParam* param) override;
    int CloseStream(int flag) override;
    int StartCapture() override;
    // The in-device pipeline's entry points, logged.
    int SetFpgaWbGains(const uint16_t* gains) override;
    int SetFpgaGammaTable(const uint32_t* table) override;

private:
    friend class StreamingFakeSensor;
    mutable std::mutex m_streamMutex;
    CFrameBucketProducer* m_streamProducer = nullptr;
    CameraInitParam m_param = {};
    uint32_t m_frameNo = 0;
};

}  // namespace nbxtest
