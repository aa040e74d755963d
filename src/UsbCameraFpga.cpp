// FPGA check and load at the first stream opening, the configuration bridge,
// and the sensor clock set-up (clock chip, FPGA clock registers or the
// Spartan-6 PLL).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DebugLog.h"
#include "FpgaImages.h"
#include "FpgaType.h"
#include "S6Pll.h"
#include "UsbCamera.h"
#include "UsbProtocol.h"

using namespace usbreq;

namespace {

// Direction codes passed to SetGpioDir; pins that this file samples are switched to kGpioInput
// first, and PROGRAM pins are handed back to input after their pulse.
constexpr uint8_t kGpioOutput = 0;
constexpr uint8_t kGpioInput = 1;

// Configuration pins of the host-configured types.
struct ConfigPins {
    uint8_t program;
    uint8_t done;
    uint8_t init;  // 0: no INIT pin
};

// Types 100, 101 and 107 use GPIO 25/27/23. Type 109 shares PROGRAM and DONE but has no INIT pin,
// which is why BeginFpgaConfig gives it a timed pulse instead of an INIT wait and EndFpgaConfig
// skips the INIT read. Every other type, 7 included, falls to 64/65/67, the pins WriteConfigFlash
// also drives.
ConfigPins PinsFor(int fpgaType)
{
    switch (fpgaType) {
    case 100:
    case 101:
    case 107:
        return {25, 27, 23};
    case 109:
        return {25, 27, 0};
    default:
        return {64, 65, 67};
    }
}

// The first DONE test reads GPIO 27 on these boards, 65 on the others.
uint8_t FirstDonePin(int fpgaType)
{
    switch (fpgaType) {
    case 100:
    case 101:
    case 106:
    case 107:
    case 109:
        return 27;
    default:
        return 65;
    }
}

// Upper bound handed to DecompressFpgaImage for the main-stage image: 2u << 20 is 2,097,152 bytes,
// twice kSmallImageBuffer.
constexpr size_t kImageBuffer = 2u << 20;       // decompression buffer
constexpr size_t kSmallImageBuffer = 1u << 20;  // type 7 second stage, type 108
constexpr size_t kType109Pad = 200;             // zero bytes sent after the 109 image
// Poll counts with no delay between reads, so the time they cover depends only on GPIO round
// trips. EndFpgaConfig accepts DONE only on its first 1001 reads, one fewer than kDoneReads.
constexpr int kInitReads = 1001;
constexpr int kDoneReads = 1002;
// Tested before a bridge load, to decide whether the running design must be reset, and again after
// it, where it is the only success check of LoadFpgaThroughBridge.
constexpr uint32_t kBridgeConfigured = 1u << 13;  // bridge status: FPGA configured

// Bus selected after a configuration.
constexpr uint8_t kFpgaBusHost = 0xD8;
// Self-loading types select this bus after their reset pulse, except 306 and 108, which take
// kFpgaBusHost as host-configured types do after loading.
constexpr uint8_t kFpgaBusSelf = 0x82;
constexpr uint8_t kFpgaBusWidth = 0x21;

// 0xBC without data around the type-7 configuration-flash write.
constexpr uint16_t kFlashPrepare = 4;
constexpr uint16_t kFlashUnlock = 3;
constexpr uint16_t kFlashFinish = 5;

// Clock chip of the 300-series boards.
constexpr uint8_t kClockChipAddress = 0x41;
// Flag passed to I2cWriteFlagged by the clock-chip writes of SetSensorClock, each of which is a
// two-byte register/value pair.
constexpr uint16_t kI2cWriteOnly = 1;

// Spartan-6 PLL dynamic reconfiguration port, reached through FPGA registers.
constexpr uint32_t kRegDrpStrobe = 6;   // 1 read, 2 write, then 0
constexpr uint32_t kRegDrpAddress = 7;  // address * 2 + 1 (bit 0 holds the PLL in reset); 0 releases
constexpr uint32_t kRegDrpWrite = 8;
constexpr uint32_t kRegDrpRead = 9;
constexpr uint32_t kRegPllLock = 131;   // bit 0: locked
// ProgramS6Pll makes at most kPllAttempts write-and-verify rounds. Each verified round polls the
// lock bit up to kPllLockPolls times, 2 ms apart, so the sleeps add at most about 20 ms per round.
constexpr int kPllAttempts = 10;
constexpr int kPllLockPolls = 10;

}  // namespace

int CUsbCamera::GetFpgaType()
{
    return m_fpgaType;
}

// Dispatch by FPGA family; a type that neither predicate accepts returns CAMERA_STATUS_UNSUPPORTED
// before any GPIO is touched.
int CUsbCamera::LoadFpga()
{
    if (IsSelfLoadingFpga(m_fpgaType)) {
        return LoadSelfLoadingFpga();
    }
    if (IsHostConfiguredFpga(m_fpgaType)) {
        return LoadHostConfiguredFpga();
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

// GPIO 23 is driven low for 10 ms, then high, then left for 10 ms before the bus select. A failure
// of these GPIO calls returns its status at once; otherwise success is judged by the FPGA version
// read at the end.
int CUsbCamera::LoadSelfLoadingFpga()
{
    // Reset pulse on GPIO 23.
    int ret = SetGpioDir(23, kGpioOutput);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetGpio(23, 0);
    }
    if (ret == CAMERA_STATUS_OK) {
        SleepMs(10);
        ret = SetGpio(23, 1);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SleepMs(10);
    SetFpgaBus(m_fpgaType == 306 || m_fpgaType == 108 ? kFpgaBusHost : kFpgaBusSelf, kFpgaBusWidth);

    if (m_fpgaType == 108) {
        // The FPGA loads itself unless it reports itself unconfigured; the
        // version read below decides either way.
        FpgaBridgeBegin();
        // Results of these bridge calls are not checked; a failed status read leaves status at 0,
        // which takes the load branch.
        FpgaBridgeQuery();
        uint32_t status = 0;
        FpgaBridgeReadStatus(&status);
        if ((status & kBridgeConfigured) == 0) {
            std::vector<uint8_t> image;
            const nbxfw::FpgaImageInfo* info = FindFpgaImage(108, m_sensorType, nbxfw::kStageFpga);
            // FpgaBridgeEnd is called on this early return as well, so the session opened by
            // FpgaBridgeBegin is closed on both paths out of the block.
            if (DecompressFpgaImage(info, kSmallImageBuffer, 0, &image) != CAMERA_STATUS_OK) {
                DebugLog("fpga image for type 108 unusable\n");
                FpgaBridgeEnd();
                return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
            }
            LoadFpgaThroughBridge(image.data(), static_cast<uint32_t>(image.size()));
        }
        FpgaBridgeEnd();
    }

    uint16_t version = 0;
    // A failed read and an unexpected version both give CAMERA_STATUS_FPGA_VERSION_MISMATCH; the
    // log shows whatever GetFpgaVersion stored.
    if (GetFpgaVersion(&version) != CAMERA_STATUS_OK || !IsExpectedFpgaVersion(m_fpgaType, m_sensorType, version)) {
        DebugLog("fpga version 0x%hx not expected for type %d\n", version, m_fpgaType);
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    return CAMERA_STATUS_OK;
}

// Skips configuration when DONE is already high and the running design reports an expected
// version. Otherwise the images are decompressed, PROGRAM is pulsed and the image is streamed;
// type 7 also writes its configuration flash, and the host bus is selected last. Each failure
// before the flash stage is reported as CAMERA_STATUS_FPGA_VERSION_MISMATCH.
int CUsbCamera::LoadHostConfiguredFpga()
{
    const int type = m_fpgaType;
    const uint8_t donePin = FirstDonePin(type);
    uint8_t done = 0;
    if (SetGpioDir(donePin, kGpioInput) != CAMERA_STATUS_OK || GetGpio(donePin, &done) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    if (done == 1) {
        // Type 101 gets GPIO 23 back as an output here, as EndFpgaConfig does after a fresh load,
        // so both ways out leave the pin in the same direction.
        if (type == 101) {
            SetGpioDir(23, kGpioOutput);
        }
        SetFpgaBus(kFpgaBusHost, kFpgaBusWidth);
        uint16_t version = 0;
        if (GetFpgaVersion(&version) == CAMERA_STATUS_OK && IsExpectedFpgaVersion(type, m_sensorType, version)) {
            return CAMERA_STATUS_OK;
        }
    }

    // Decompress before touching the FPGA: a missing or damaged image must
    // not erase a design that works.
    std::vector<uint8_t> image;
    const nbxfw::FpgaImageInfo* info = FindFpgaImage(type, m_sensorType, nbxfw::kStageFpga);
    // Only type 109 gets kType109Pad zero bytes appended by the decompressor; they travel in the
    // same stream as the image.
    if (info == nullptr ||
        DecompressFpgaImage(info, kImageBuffer, type == 109 ? kType109Pad : 0, &image) != CAMERA_STATUS_OK) {
        DebugLog("no usable fpga image for type %d sensor %d\n", type, m_sensorType);
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    std::vector<uint8_t> flashImage;
    if (type == 7) {
        // The flash image is also decompressed before BeginFpgaConfig, so type 7 never starts the
        // first stage without holding the second.
        const nbxfw::FpgaImageInfo* second = FindFpgaImage(type, m_sensorType, nbxfw::kStageConfigFlash);
        if (second == nullptr || DecompressFpgaImage(second, kSmallImageBuffer, 0, &flashImage) != CAMERA_STATUS_OK) {
            DebugLog("no usable configuration-flash image for type 7\n");
            return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
        }
    }

    if (BeginFpgaConfig() != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    int ret = WriteFpgaConfigData(image.data(), static_cast<uint32_t>(image.size()));
    // Assigning an empty vector gives up the main image's storage before the flash stage, which
    // holds up to kSmallImageBuffer more.
    image = std::vector<uint8_t>();
    // EndFpgaConfig runs only when the stream was fully written, because || stops at the first
    // failure.
    if (ret != CAMERA_STATUS_OK || EndFpgaConfig() != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    if (type == 7) {
        ret = WriteConfigFlash(flashImage.data(), static_cast<uint32_t>(flashImage.size()));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    SetFpgaBus(kFpgaBusHost, kFpgaBusWidth);
    return CAMERA_STATUS_OK;
}

// The three kEraseFlash requests carry no data, and their results are not examined. Only the
// chunked WriteFlash calls and the final DONE read decide the result.
int CUsbCamera::WriteConfigFlash(const uint8_t* image, uint32_t length)
{
    DataOut(kEraseFlash, 0, kFlashPrepare, nullptr, 0);
    DataOut(kEraseFlash, 0, kFlashUnlock, nullptr, 0);
    // Each write covers at most kMaxConfigChunk bytes at its flash address; with a length of 2.5
    // chunks, the third write carries the remaining half chunk.
    for (uint32_t address = 0; address < length; address += kMaxConfigChunk) {
        const uint32_t chunk = std::min<uint32_t>(kMaxConfigChunk, length - address);
        if (WriteFlash(address, chunk, image + address) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_TRANSFER_ERROR;
        }
    }
    DataOut(kEraseFlash, 0, kFlashFinish, nullptr, 0);

    // Reboot the FPGA from the configuration flash and check DONE.
    SetGpioDir(64, kGpioOutput);
    SetGpioDir(65, kGpioInput);
    SetGpioDir(67, kGpioInput);
    // GPIO 16 is held low before PROGRAM (64) is pulsed and released to input. BeginFpgaConfig
    // drives 16 high instead before a host load of type 7.
    SetGpioDir(16, kGpioOutput);
    SetGpio(16, 0);
    SetGpio(64, 0);
    SetGpio(64, 1);
    SetGpioDir(64, kGpioInput);
    // DONE on GPIO 65 is sampled once, after a fixed one-second wait for the FPGA to load itself
    // from flash.
    SleepMs(1000);
    SetGpioDir(65, kGpioInput);
    uint8_t done = 0;
    if (GetGpio(65, &done) != CAMERA_STATUS_OK || done == 0) {
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    return CAMERA_STATUS_OK;
}

// After a failure the later steps still run, but ret keeps the first error. Type 109 gets a
// 100-microsecond PROGRAM low and a 1 ms settle with no INIT wait; the others pulse PROGRAM with
// no delay and then wait for INIT to go high. The bridge is opened last, and its status is the
// result.
int CUsbCamera::BeginFpgaConfig()
{
    const int type = m_fpgaType;
    const ConfigPins pins = PinsFor(type);
    int ret = SetGpioDir(pins.program, kGpioOutput);
    // Arguments are evaluated before step runs, so every GPIO call in the chain is made; step only
    // decides which status survives.
    auto step = [&ret](int result) {
        if (ret == CAMERA_STATUS_OK) {
            ret = result;
        }
    };
    if (type == 109) {
        step(SetGpioDir(pins.done, kGpioInput));
        step(SetGpio(pins.program, 0));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        step(SetGpio(pins.program, 1));
        SleepMs(1);
        step(SetGpioDir(pins.program, kGpioInput));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    } else {
        step(SetGpioDir(pins.done, kGpioInput));
        step(SetGpioDir(pins.init, kGpioInput));
        if (type == 7) {
            step(SetGpioDir(16, kGpioOutput));
            step(SetGpio(16, 1));
        }
        step(SetGpio(pins.program, 0));
        step(SetGpio(pins.program, 1));
        step(SetGpioDir(pins.program, kGpioInput));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // Read failures count as INIT low; there are up to kInitReads back-to-back reads, and the
        // loop stops at the first high one.
        bool initHigh = false;
        for (int i = 0; i < kInitReads && !initHigh; ++i) {
            uint8_t level = 0;
            initHigh = GetGpio(pins.init, &level) == CAMERA_STATUS_OK && level == 1;
        }
        if (!initHigh) {
            DebugLog("fpga INIT never rose\n");
            return CAMERA_STATUS_ERROR;
        }
    }
    return FpgaBridgeBegin();
}

// Reads INIT (where PinsFor gives one) and DONE together. DONE high within the first kDoneReads -
// 1 reads closes the bridge and returns its status, while INIT not high with DONE still low ends
// the wait with an error. Read failures count as low levels.
int CUsbCamera::EndFpgaConfig()
{
    const int type = m_fpgaType;
    const ConfigPins pins = PinsFor(type);
    for (int i = 0; i < kDoneReads; ++i) {
        uint8_t init = 0;
        if (pins.init != 0 && GetGpio(pins.init, &init) != CAMERA_STATUS_OK) {
            init = 0;
        }
        uint8_t done = 0;
        if (GetGpio(pins.done, &done) != CAMERA_STATUS_OK) {
            done = 0;
        }
        // The final pass ignores DONE, so after 1001 low DONE reads with INIT high the loop ends
        // with the DONE log.
        if (i < kDoneReads - 1 && done != 0) {
            if (type == 101) {
                SetGpioDir(23, kGpioOutput);
            }
            return FpgaBridgeEnd();
        }
        if (init != 1) {
            DebugLog("fpga configuration error\n");
            return CAMERA_STATUS_ERROR;
        }
    }
    DebugLog("fpga DONE never rose\n");
    return CAMERA_STATUS_ERROR;
}

// Resets the running design first when the status already shows one configured. It then streams
// the image in chunks, the first carrying kChunkFirst and the last kChunkLast (a one-chunk image
// gets both on a single transfer), and succeeds only if the status bit is set afterwards.
// FpgaBridgeSet results are not checked.
int CUsbCamera::LoadFpgaThroughBridge(const uint8_t* image, uint32_t length)
{
    uint32_t status = 0;
    FpgaBridgeReadStatus(&status);
    if (status & kBridgeConfigured) {
        FpgaBridgeResetDesign();
    }
    FpgaBridgeSet(0x15, 5);
    FpgaBridgeSet(0x12, 5);
    FpgaBridgeSet(0x17, 5);
    for (uint32_t done = 0; done < length;) {
        const uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(kMaxConfigChunk, length - done));
        uint16_t flags = done == 0 ? kChunkFirst : 0;
        if (done + chunk == length) {
            flags |= kChunkLast;
        }
        if (DataOut(kFpgaConfigData, flags, 0, image + done, chunk) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_TRANSFER_ERROR;
        }
        done += chunk;
    }
    FpgaBridgeSet(0x3A, 5);
    FpgaBridgeSet(0x02, 5);
    status = 0;
    FpgaBridgeReadStatus(&status);
    return (status & kBridgeConfigured) ? CAMERA_STATUS_OK : CAMERA_STATUS_TRANSFER_ERROR;
}

// Each FPGA type uses a different subset of the eight bytes. The clock chip of 300-302 and 305
// takes only c4 and that of 304 takes c2 to c4; types 9 and 108 put c0 to c2 into FPGA divider
// registers; 306, 8 and 109 use none; every other type passes all eight to the Spartan-6 PLL.
int CUsbCamera::SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                               uint8_t c7)
{
    const int type = m_fpgaType;
    auto clockChip = [this](uint8_t reg, uint8_t value) {
        const uint8_t data[2] = {reg, value};
        return I2cWriteFlagged(kClockChipAddress, data, sizeof(data), kI2cWriteOnly) == CAMERA_STATUS_OK
                   ? CAMERA_STATUS_OK
                   : CAMERA_STATUS_TRANSFER_ERROR;
    };
    switch (type) {
    case 300:
    case 301:
    case 302:
    case 305:
        return clockChip(200, c4);
    case 304: {
        // The writes to registers 198 to 200 stop at the first failure, which comes back as
        // CAMERA_STATUS_TRANSFER_ERROR.
        int ret = clockChip(198, c2);
        if (ret == CAMERA_STATUS_OK) {
            ret = clockChip(199, c3);
        }
        if (ret == CAMERA_STATUS_OK) {
            ret = clockChip(200, c4);
        }
        return ret;
    }
    case 9:
    case 108: {
        // Dividers counted down from 64.
        const uint32_t m = (64u - c2 / 2u) & 0xFF;
        const uint32_t n = ((64u - c0) & 0xFF) | ((64u - c1) & 0xFF) << 8;
        const uint32_t regM = type == 9 ? 17 : 7;
        const uint32_t regN = type == 9 ? 16 : 6;
        WriteFpgaReg(regM, m);
        WriteFpgaReg(regN, n);
        // M is written a second time with bit 15 added after N. The write statuses are not
        // examined, and this case always returns CAMERA_STATUS_OK.
        WriteFpgaReg(regM, m + 0x8000);
        return CAMERA_STATUS_OK;
    }
    case 306:
    case 8:
    case 109:
        return CAMERA_STATUS_OK;
    default: {
        const uint8_t dividers[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
        return ProgramS6Pll(dividers);
    }
    }
}

// Selects the port word (address shifted left with the reset bit set), pulses the read strobe,
// then takes the low 16 bits of register 9. Only a failure of that last read is reported.
int CUsbCamera::ReadPllPort(uint16_t address, uint16_t* word)
{
    WriteFpgaReg(kRegDrpAddress, address * 2u + 1u);
    WriteFpgaReg(kRegDrpStrobe, 1);
    WriteFpgaReg(kRegDrpStrobe, 0);
    uint32_t value = 0;
    if (ReadFpgaReg(kRegDrpRead, &value) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    *word = static_cast<uint16_t>(value);
    return CAMERA_STATUS_OK;
}

void CUsbCamera::WritePllPort(uint16_t address, uint16_t word)
{
    // Write failures show in the read-back compare.
    WriteFpgaReg(kRegDrpAddress, address * 2u + 1u);
    WriteFpgaReg(kRegDrpWrite, word);
    WriteFpgaReg(kRegDrpStrobe, 2);
    WriteFpgaReg(kRegDrpStrobe, 0);
}

// Only the feedback divider is range-checked here. Each round reads every port word, merges the
// new settings into it through S6PllPortWord, writes all the words and reads them back, repeating
// while any word differs; a verified round releases reset and polls the lock bit.
int CUsbCamera::ProgramS6Pll(const uint8_t dividers[8])
{
    if (dividers[0] < 1 || dividers[0] > kS6PllMaxDivide) {
        DebugLog("pll feedback divider %hhu out of range\n", dividers[0]);
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const S6PllSettings settings = S6PllMakeSettings(dividers);
    uint16_t words[kS6PllPortWords];
    for (int attempt = 0; attempt < kPllAttempts; ++attempt) {
        // Holds the PLL in reset (address 0, bit 0 set) before the first port read of each round.
        WriteFpgaReg(kRegDrpAddress, 1);
        for (size_t i = 0; i < kS6PllPortWords; ++i) {
            uint16_t current = 0;
            if (ReadPllPort(S6PllPortAddress(i), &current) != CAMERA_STATUS_OK) {
                return CAMERA_STATUS_ERROR;
            }
            words[i] = S6PllPortWord(i, current, settings);
        }
        for (size_t i = 0; i < kS6PllPortWords; ++i) {
            WritePllPort(S6PllPortAddress(i), words[i]);
        }
        bool same = true;
        // The compare stops at the first differing word; a failed port read ends all rounds with
        // CAMERA_STATUS_ERROR instead of retrying.
        for (size_t i = 0; i < kS6PllPortWords && same; ++i) {
            uint16_t readBack = 0;
            if (ReadPllPort(S6PllPortAddress(i), &readBack) != CAMERA_STATUS_OK) {
                return CAMERA_STATUS_ERROR;
            }
            same = readBack == words[i];
        }
        if (!same) {
            continue;
        }
        WriteFpgaReg(kRegDrpAddress, 0);  // release the PLL from reset
        for (int poll = 0; poll < kPllLockPolls; ++poll) {
            uint32_t lock = 0;
            if (ReadFpgaReg(kRegPllLock, &lock) == CAMERA_STATUS_OK && (lock & 1) != 0) {
                return CAMERA_STATUS_OK;
            }
            SleepMs(2);
        }
    }
    // Some boards report lock late or not at all and still run: the camera
    // opens, and the missing lock is on record.
    DebugLog("pll did not lock\n");
    return CAMERA_STATUS_OK;
}
