// The camera side of the USB protocol, as a plain object: vendor control
// requests, storage, FPGA, sensor and peripheral state, and the frame stream
// on bulk endpoint 0x82. It knows nothing about usbfs; SimTestbed translates
// URBs into calls of this class.
//
// Thread-safe: every public operation takes the camera's own mutex. The
// testbed calls it from umockdev's worker thread while a test inspects it or
// injects faults from its own thread.
#ifndef NBX_TESTS_SIM_SIM_CAMERA_H
#define NBX_TESTS_SIM_SIM_CAMERA_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SimFpgaTypes.h"
#include "SimProfile.h"
#include "SimScene.h"
#include "SimSensorBus.h"

namespace nbxsim {

struct SimSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool IsIn() const { return (requestType & 0x80) != 0; }
};

struct SimControlReply {
    enum Outcome { Ok, Stall, Timeout };
    Outcome outcome = Ok;
    std::vector<uint8_t> data;  // IN reply (may be shorter than wLength)
};

// One vendor request as the camera saw it.
struct SimRequestRecord {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> outData;  // OUT data stage
};

// Faults applied to the next matching control requests, in order.
enum class ControlFault {
    Stall,        // LIBUSB_ERROR_PIPE on the host
    Timeout,      // never answered; the host times out
    WrongStatus,  // status byte flipped (8 <-> 0)
    ShortReply,   // IN reply one byte short
};

// Faults applied to the next frames the camera produces, in order.
enum class FrameFault {
    Short,       // frame cut to half its length: a short transfer on the host
    ZeroLength,  // a zero-length packet instead of the frame
    Oversize,    // frame one packet longer than programmed: an overflow
};

// One frame as the camera read it out: what identifies it and the settings
// it was read out with.
struct SimFrameRecord {
    uint64_t number;                // its header's frame number (its pattern's offset)
    uint64_t timestampUs;           // its header's timestamp, on the camera's clock
    std::vector<uint16_t> watched;  // the watched sensor registers at its read-out
};

// Outcome of filling one bulk IN transfer.
struct SimBulkFill {
    bool overflow = false;
    std::vector<uint8_t> data;
};

class SimCamera {
public:
    explicit SimCamera(const SimProfile& profile);

    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    const SimProfile& Profile() const { return m_profile; }
    uint16_t MaxPacketSize() const;

    // --- called by the transport -------------------------------------------
    SimControlReply HandleControl(const SimSetup& setup, const uint8_t* outData, size_t outLen);
    // Hands out the data of one IN transfer of `length` bytes on 0x82 by the
    // packet rules; false while the camera has nothing to send.
    bool FillBulkIn(uint32_t length, SimBulkFill* fill);
    // Produces the frames that are due on the camera's clock.
    void Tick();
    // Microseconds until the next frame is due on the real clock, or -1.
    int64_t MicrosToNextFrame();
    void PowerOn();   // plug in: FPGA and sensor as after power-up, storage kept
    void PowerOff();
    void UsbReset();  // drops queued and partly sent frames; keeps state
    // Called (without the camera lock) when new bulk data becomes available.
    void SetDataListener(std::function<void()> listener);

    // --- knobs ---------------------------------------------------------------
    void InjectControlFault(uint8_t request, ControlFault fault, int count = 1, int index = -1);
    void InjectFrameFault(FrameFault fault, int count = 1);
    void SetFramesStopped(bool stopped);
    // A camera that stops answering: every control request is recorded and
    // never answered (the host times out), and no frame is read out or sent.
    void SetSilent(bool silent);
    // The camera goes silent at the next request of this code (that one
    // unanswered already), as a camera that stops answering during a call.
    void SetSilentFrom(uint8_t request);
    // 0: frames come only from EmitFrames().
    void SetFramePeriodUs(uint64_t periodUs);
    // Produces `n` frames now (when the stream runs), one after the other.
    void EmitFrames(int n);
    // External trigger input: emits the frames of one trigger in trigger mode.
    void InjectTrigger();
    // Fixes the pattern geometry from now on, whatever the FPGA holds.
    void SetPatternGeometry(uint32_t widthSamples, uint32_t bytesPerSample);
    void SetInitDelayReads(int reads);  // INIT stays low this many reads
    void SetDoneNeverRises(bool on);    // configuration never completes
    void SetPllNeverLocks(bool on);
    void SetSelfLoadVersion(uint16_t version);
    void SetStuckFlashBits(uint32_t addr, uint8_t mask);  // bits that stay 1
    void SetEepromReadOnly(bool on);  // EEPROM writes stall
    void SetAmbientTemperature(double celsius);
    void SetTemperature(double celsius);
    void SetThermalModel(double deltaTMax, double timeConstantS);
    void SetManualClock(bool manual);   // timestamps and cooling on a test clock
    void AdvanceClockUs(uint64_t us);
    void SetMachXO2Faults(bool busyForever, bool failBit, int corruptRow);
    // What the MachXO2 answers for its feature row (8 bytes) and bits (2).
    void SetMachXO2Feature(const std::vector<uint8_t>& row, const std::vector<uint8_t>& bits);
    void PresetSensorRegister(uint8_t busAddr, uint16_t reg, uint16_t value);
    // From now on every frame read out records these sensor registers (of
    // the bus address selected then) as they stand at its read-out.
    void WatchSensorRegisters(const std::vector<uint16_t>& regs);

    // --- inspection ----------------------------------------------------------
    std::vector<SimRequestRecord> Requests() const;
    void ClearRequests();
    uint16_t FpgaRegister(uint16_t reg) const;
    std::vector<std::pair<uint16_t, uint16_t>> FpgaWrites() const;  // in order
    bool FpgaConfigured() const;
    uint16_t FpgaVersion() const;
    int FpgaLoads() const;         // images accepted since construction
    int FpgaLoadFailures() const;  // images rejected since construction
    uint64_t FpgaBytesReceived() const;  // 0xE4 bytes of the last load
    uint16_t SensorRegister(uint8_t busAddr, uint16_t reg) const;
    int Gpio(int pin) const;       // level driven by the host, -1 never driven
    bool StreamOn() const;
    bool Plugged() const;
    uint64_t FramesProduced() const;
    uint64_t FramesSent() const;           // completely handed to the host
    uint64_t FramesDroppedInDevice() const;  // overwritten in the one-frame FIFO
    // The last 256 frames read out, oldest first.
    std::vector<SimFrameRecord> FrameRecords() const;
    // The number of the newest frame read out (0: none yet).
    uint64_t LastFrameNumber() const;
    // The watched sensor registers as they stand now, in the watched order.
    std::vector<uint16_t> WatchedRegisters() const;
    uint64_t ControllerResets() const;     // 0xA0 release writes
    std::vector<uint8_t> ReadFlash(uint32_t addr, size_t len) const;
    std::vector<uint8_t> ReadEeprom(uint32_t addr, size_t len) const;
    std::vector<uint8_t> ReadConfigFlash(uint32_t addr, size_t len) const;
    void WriteFlashRaw(uint32_t addr, const std::vector<uint8_t>& data);
    void WriteEepromRaw(uint32_t addr, const std::vector<uint8_t>& data);
    // Dividers decoded from the PLL port: feedback, input, outputs 0-5.
    std::array<uint8_t, 8> PllDividers() const;
    bool PllLocked() const;
    double Temperature();
    double CoolerDuty() const;
    std::vector<std::pair<uint8_t, uint8_t>> ClockChipWrites() const;
    uint8_t ClockChipRegister(uint8_t reg) const;  // last value written, 0 never
    // Dividers latched from the clock registers of types 9 and 108:
    // feedback, input, output / 2; all 0 before the first load strobe.
    std::array<uint8_t, 3> RegisterClock() const;
    // Row width in samples and bytes per sample of the next frame's pattern.
    std::pair<uint32_t, uint32_t> PatternGeometry() const;
    // Where the next frame lies on the sensor's array (the chart's scene).
    SimSceneGeometry SceneGeometry() const;
    bool MachXO2Done() const;
    // Rows programmed since the last erase, 16 bytes each, in address order
    // (rows never programmed read as 0xFF).
    std::vector<uint8_t> MachXO2ConfigRows() const;
    std::vector<uint8_t> MachXO2UfmRows() const;
    std::vector<uint8_t> MachXO2FeatureRow() const;
    std::vector<uint8_t> MachXO2FeatureBits() const;
    // The FPGA's configuration flash behind the 0xE3 bridge (erased: 0xFF).
    std::vector<uint8_t> ReadBridgeFlash(uint32_t addr, size_t len) const;
    uint64_t NowUs() const;

    // Image bytes of frame `frameNo` at byte index `byteIndex` (row-major
    // with the pattern width), the camera's deterministic test pattern.
    static uint8_t PatternByte(uint64_t frameNo, uint64_t byteIndex, uint32_t widthSamples,
                               uint32_t bytesPerSample);

private:
    struct PendingFault {
        uint8_t request;
        int index;
        ControlFault fault;
        int count;
    };
    struct FrameDesc {
        uint64_t number;
        uint64_t timestampUs;
        bool hasFault;
        FrameFault fault;
    };
    struct TxFrame {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        bool zlpPending = false;
        bool active = false;
    };
    enum class ConfigPhase { Idle, Programming, Receiving };

    // All with m_mutex held.
    void PowerOnLocked();
    SimControlReply Dispatch(const SimSetup& s, const uint8_t* out, size_t outLen);
    SimControlReply StandardRequest(const SimSetup& s);
    SimControlReply Status(uint8_t status);
    SimControlReply Word(uint16_t v, bool withStatus);
    bool FpgaRegistersReadable() const;
    void WriteSensorRegister(uint16_t reg, uint16_t value);
    uint16_t ReadSensorRegister(uint16_t reg) const;
    std::vector<uint16_t> WatchedNow() const;  // m_mutex held
    bool IsChipIdRegister(uint8_t busAddr, uint16_t reg) const;
    void ClockRegisterWrite(uint16_t reg, uint16_t value);
    void WriteFpgaRegister(uint16_t reg, uint16_t value);
    uint16_t ReadFpgaRegister(uint16_t reg);
    uint16_t RegOr0(uint16_t reg) const;
    int ProgramPin() const;
    bool IsDonePin(int pin) const;
    bool IsInitPin(int pin) const;
    void SetGpio(int pin, int level);
    void SetGpioDir(int pin, int dir);
    int ReadGpio(int pin);
    void ReleaseProgram();
    void ConfigData(uint16_t flags, const uint8_t* data, size_t len);
    void JudgeConfigData();
    bool JudgeImage(const std::vector<uint8_t>& image, uint32_t stage, size_t padBytes, bool exact,
                    uint16_t* version) const;
    SimControlReply Bridge(const SimSetup& s, const uint8_t* out, size_t outLen);
    void BridgeSet(uint8_t a, uint8_t b);
    uint32_t BridgeStatus() const;
    void BridgeReload();
    void FlashProgram(uint32_t addr, const uint8_t* data, size_t len);
    SimControlReply I2cWrite(uint8_t addr, uint16_t flag, const uint8_t* data, size_t len);
    SimControlReply I2cRead(uint8_t addr, uint16_t len);
    void MachXO2Command(const uint8_t* data, size_t len);
    void PllWrite(uint16_t reg, uint16_t value);
    bool PllCountersSane() const;
    double CoolerDutyLocked() const;
    void UpdateThermal();
    uint16_t TemperatureRaw();
    bool Running() const;
    // Frames are read out (not stopped, not silent).
    bool FramesFlow() const { return !m_framesStopped && !m_silent; }
    uint16_t TriggerWord() const;
    bool Triggered() const;
    // The host runs the exposure through register 39 (FPGA type 107): no
    // free-running frames.
    bool ExposureGated() const;
    static constexpr uint16_t kRegExposureControl = 39;
    uint32_t FrameBytes() const;
    SimSensorOutput SensorOutputLocked() const;
    std::function<uint16_t(uint16_t)> SensorRegsLocked() const;
    std::pair<uint32_t, uint32_t> PatternGeometryLocked() const;
    uint32_t SampleBitsLocked() const;
    uint32_t RowWidth(uint32_t samples) const;
    // The FPGA window whose decimated or side-by-side size makes `samples`.
    struct FpgaWindow {
        int64_t x, y;
        uint32_t rowWidth, decimation, channels;
    };
    bool FindFpgaWindow(uint32_t samples, FpgaWindow* out) const;
    // For the next frame, whose pattern geometry is `pattern`.
    SimSceneGeometry SceneGeometryLocked(const std::pair<uint32_t, uint32_t>& pattern) const;
    uint32_t FramesPerTrigger() const;
    void ArmTriggeredFrames();
    void ProduceFrame();
    void StartNextTxFrame();
    void ResetTx();
    void FinishTx();
    void BuildFrameBytes(const FrameDesc& d, std::vector<uint8_t>* out) const;
    void FlushFrames();
    void RunListenerIfNeeded(std::unique_lock<std::mutex>& lock);
    uint64_t NowUsLocked() const;
    uint64_t RealUs() const;
    bool IsSelfLoading() const;
    bool IsHostConfigured() const;
    bool HasPllPort() const;

    const SimProfile m_profile;
    const SimFpgaType* const m_fpga;  // the board's row (type 0's for an unknown type)
    mutable std::mutex m_mutex;
    std::function<void()> m_listener;
    bool m_notify = false;

    bool m_plugged = true;
    uint64_t m_powerOnRealUs = 0;
    bool m_manualClock = false;
    uint64_t m_manualNowUs = 0;

    // Memories.
    std::vector<uint8_t> m_flash;
    std::vector<uint8_t> m_eeprom;
    std::vector<uint8_t> m_configFlash;  // type-7 FPGA configuration flash
    std::map<uint32_t, uint8_t> m_stuckBits;
    bool m_eepromReadOnly = false;
    bool m_configFlashSelected = false;

    // Controller.
    std::vector<SimRequestRecord> m_requests;
    std::deque<PendingFault> m_faults;
    uint64_t m_controllerResets = 0;
    bool m_controllerHeld = false;
    std::map<int, int> m_gpioLevel;
    std::map<int, int> m_gpioDir;
    uint16_t m_fpgaBus = 0;
    uint16_t m_peripheralBus = 0;

    // FPGA.
    bool m_fpgaConfigured = false;
    uint16_t m_fpgaVersion = 0;
    uint16_t m_selfLoadVersion = 0;
    std::map<uint16_t, uint16_t> m_fpgaRegs;
    std::vector<std::pair<uint16_t, uint16_t>> m_fpgaWrites;
    ConfigPhase m_phase = ConfigPhase::Idle;
    int m_initReadsLeft = 0;
    int m_initDelayReads = 2;
    bool m_configError = false;
    bool m_doneNeverRises = false;
    std::vector<uint8_t> m_configData;
    bool m_configDataBad = false;
    uint64_t m_lastConfigBytes = 0;
    int m_loads = 0;
    int m_loadFailures = 0;
    // 0xE3 bridge.
    std::vector<uint8_t> m_bridgeHistory;  // instruction bytes of recent sets
    uint8_t m_bridgeReadSel = 0;           // 0x41 status, 0x11 id
    bool m_bridgeSramWrite = false;
    bool m_bridgeChunkSeen = false;
    bool m_bridgeLastSeen = false;
    bool m_bridgeFlashMode = false;
    uint32_t m_bridgePageAddr = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_bridgeFlash;  // pages by word address
    bool m_ownFlashValid = false;  // type 108: design programmed into its flash
    uint16_t m_ownFlashVersion = 0;
    // PLL port.
    std::array<uint16_t, 32> m_pllPort{};
    uint16_t m_pllAddr = 0;
    bool m_pllReset = false;
    bool m_pllLocked = false;
    bool m_pllNeverLocks = false;

    // Sensor.
    std::map<uint8_t, std::map<uint16_t, uint16_t>> m_sensorRegs;
    std::map<uint8_t, std::map<uint16_t, uint16_t>> m_sensorPresets;
    uint16_t m_sensorBus = 0;

    // Peripherals.
    std::map<uint8_t, uint16_t> m_tempRegs;
    double m_ambient = 25.0;
    double m_deltaTMax = 35.0;
    double m_tau = 5.0;
    double m_temperature = 25.0;
    uint64_t m_thermalUs = 0;
    uint16_t m_lastTempRaw = 0x1900;
    std::vector<std::pair<uint8_t, uint8_t>> m_clockChipWrites;
    std::map<uint8_t, uint8_t> m_clockChipRegs;
    std::array<uint8_t, 3> m_regClock{};
    // MachXO2.
    bool m_xo2Enabled = false;
    bool m_xo2Done = true;
    int m_xo2BusyPolls = 0;          // busy for this many status reads (erase)
    uint64_t m_xo2BusyUntilUs = 0;   // busy until then on the real clock (row programming)
    bool m_xo2BusyForever = false;
    bool m_xo2Fail = false;
    int m_xo2CorruptRow = -1;
    uint32_t m_xo2CfgAddr = 0;
    uint32_t m_xo2UfmAddr = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_xo2Cfg;
    std::map<uint32_t, std::vector<uint8_t>> m_xo2Ufm;
    std::vector<uint8_t> m_xo2Feature;
    std::vector<uint8_t> m_xo2FeatureBits;
    std::vector<uint8_t> m_xo2Reply;

    // Frames.
    bool m_streamOn = false;
    bool m_wasRunning = false;
    bool m_framesStopped = false;
    bool m_silent = false;
    int m_silentFrom = -1;  // request code, -1 for none
    uint64_t m_framePeriodUs = 40000;
    uint64_t m_nextFrameRealUs = 0;
    uint64_t m_frameCounter = 0;
    uint32_t m_triggeredPending = 0;
    std::deque<FrameFault> m_frameFaults;
    bool m_fifoFull = false;
    FrameDesc m_fifo{};
    TxFrame m_tx;
    uint64_t m_framesProduced = 0;
    uint64_t m_framesSent = 0;
    uint64_t m_framesDropped = 0;
    std::vector<uint16_t> m_watchedRegs;
    std::deque<SimFrameRecord> m_frameRecords;
    bool m_patternFixed = false;  // SetPatternGeometry was called
    uint32_t m_patternWidth = 1920;
    uint32_t m_bytesPerSample = 1;
};

}  // namespace nbxsim

#endif
