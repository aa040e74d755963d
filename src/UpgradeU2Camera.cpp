/*
 * Upgrades USB 2.0 cameras through RunUpgrade, with a separate path for each element type. Type 1
 * goes to the EEPROM in 1 KiB chunks. Type 3 is JEDEC text that CheckPayload parses and keeps by
 * element index, so that WriteElement can program it into the MachXO2 over I2C. Type 4 is an FPGA
 * design written word by word, with bytes reversed, into the configuration flash behind the
 * bridge, after which the FPGA is reloaded from it. Every size and payload check runs before the
 * first write.
 */
#include "UpgradeU2Camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ByteOrder.h"
#include "CameraStatus.h"
#include "DebugLog.h"
#include "LatticeBin.h"
#include "UsbCamera.h"

namespace {

// Type 1 is written from address 0, so this limit also keeps every chunk address within the 16
// bits WriteEEProm takes.
constexpr uint32_t kBootEepromLimit = 0x3800;  // identity storage starts here
constexpr uint32_t kEepromChunk = 1024;

// FPGA configuration flash behind the bridge.
constexpr uint32_t kBridgeConfigured = 1u << 13;  // bridge status: FPGA configured
constexpr uint32_t kFlashPageWords = 64;
constexpr uint32_t kFlashPageBytes = kFlashPageWords * 4;
constexpr uint8_t kPageMarker[4] = {'N', '1', 'W', 'G'};  // first word of the first page
constexpr uint8_t kSelectorPageAddress = 200;
constexpr uint8_t kSelectorPageData = 26;
// With 100 ms between status reads, the FPGA gets about two seconds to come up configured after
// the reload.
constexpr int kReloadPolls = 20;

// MachXO2 configuration port.
constexpr uint8_t kMachXO2Address = 0x40;
constexpr uint16_t kI2cNoReply = 1;   // 0xD4 flag of a command without reply
constexpr uint16_t kI2cReplies = 0;   // ... of a command whose reply is read next
constexpr uint16_t kI2cReadReply = 1;
// With 1 ms between polls, a part that stays busy is given up after roughly ten seconds plus the
// transfer time of the polls.
constexpr int kBusyPolls = 10000;
constexpr uint8_t kStatusDone = 0x01;
constexpr uint8_t kStatusBusy = 0x10;
constexpr uint8_t kStatusFail = 0x20;
constexpr uint32_t kRowWaitUs = 200;

}  // namespace

CUpgradeU2Camera::CUpgradeU2Camera(CUsbCamera* dev) : CUpgrade(dev), m_usb(dev) {}

int CUpgradeU2Camera::Upgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    return RunUpgrade(path, progress, user);
}

void CUpgradeU2Camera::WaitUs(uint32_t us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

bool CUpgradeU2Camera::HandlesElement(uint32_t type) const
{
    return type == 1 || type == 3 || type == 4;
}

int CUpgradeU2Camera::CheckElement(uint32_t type, uint32_t size) const
{
    if (type == 1 && size > kBootEepromLimit) {
        DebugLog("upgrade element 1 of %u bytes does not fit below 0x%x\n", size, kBootEepromLimit);
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    if (type != 4) {
        return CAMERA_STATUS_OK;
    }
    // The flash takes whole words; a part word would be lost.
    if (size % 4 != 0) {
        DebugLog("upgrade element 4 of %u bytes is not whole words\n", size);
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    // The design follows the first page's marker word. The erase comes
    // first, so a design the flash cannot hold is refused here.
    return CheckFits(type, size, sizeof(kPageMarker), kLargestBoardFlash);
}

int CUpgradeU2Camera::CheckPayload(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size)
{
    if (type == 4) {
        return CheckFpgaDesign(data, size);
    }
    if (type != 3) {
        return CAMERA_STATUS_OK;
    }
    // Parsing here, before anything is written, turns malformed JEDEC text into a refused file
    // rather than a failure partway through the upgrade; the parsed design is kept under the
    // element's index for WriteElement.
    std::unique_ptr<CLatticeBin> bin = ParseJedec(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!bin) {
        return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
    }
    m_machXO2[index] = std::move(bin);
    return CAMERA_STATUS_OK;
}

int CUpgradeU2Camera::WriteElement(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size)
{
    switch (type) {
    case 1:
        return WriteBootEeprom(size, data);
    case 3: {
        // The index finds the design CheckPayload parsed for this same element; size still goes
        // along as the element size for progress.
        const auto parsed = m_machXO2.find(index);
        return parsed != m_machXO2.end() ? ProgramMachXO2(*parsed->second, size) : CAMERA_STATUS_ERROR;
    }
    default:
        return WriteFpgaFlash(size, data);
    }
}

int CUpgradeU2Camera::WriteBootEeprom(uint32_t len, const uint8_t* data)
{
    for (uint32_t address = 0; address < len;) {
        // Chunks are at most 1 KiB: for 2500 bytes they are 1024, 1024 and 452 bytes at addresses
        // 0, 1024 and 2048.
        const uint16_t n = static_cast<uint16_t>(std::min(kEepromChunk, len - address));
        if (m_usb->WriteEEProm(static_cast<uint16_t>(address), data + address, n) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
        ReportWritten(n);
        address += n;
    }
    return CAMERA_STATUS_OK;
}

int CUpgradeU2Camera::EraseFpgaFlash()
{
    uint32_t status = 0;
    if (m_usb->FpgaBridgeReadStatus(&status) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    if (status & kBridgeConfigured) {
        m_usb->FpgaBridgeResetDesign();
    }
    m_usb->FpgaBridgeSet(0x15, 5);
    m_usb->FpgaBridgeSet(0x75, 5);
    if (m_usb->FpgaBridgeErase() != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    m_usb->FpgaBridgeSet(0x3A, 5);
    m_usb->FpgaBridgeSet(0x02, 5);
    m_usb->FpgaBridgeSet(0x3C, 5);
    m_usb->FpgaBridgeSet(0x02, 5);
    WaitUs(500 * 1000);
    // An erased flash leaves the FPGA unconfigured.
    if (m_usb->FpgaBridgeReadStatus(&status) != CAMERA_STATUS_OK || (status & kBridgeConfigured) != 0) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}

bool CUpgradeU2Camera::Gone(int ret)
{
    // A failed request counts only when the camera also no longer answers, so a failure while it
    // is still reachable lets the caller go on.
    return ret != CAMERA_STATUS_OK && !m_usb->IsReachable();
}

int CUpgradeU2Camera::WriteFpgaFlash(uint32_t len, const uint8_t* data)
{
    // FpgaBridgeEnd runs whether the erase, the page writes or the reload failed, so the session
    // begun here is closed on every path.
    m_usb->FpgaBridgeBegin();
    int result = EraseFpgaFlash();
    if (result == CAMERA_STATUS_OK) {
        result = WriteFpgaFlashPages(len, data);
    }
    if (result == CAMERA_STATUS_OK) {
        result = ReloadFpgaFromFlash();
    }
    m_usb->FpgaBridgeEnd();
    return result;
}

int CUpgradeU2Camera::WriteFpgaFlashPages(uint32_t len, const uint8_t* data)
{
    // A failed page request is not an error of its own: the reload only
    // configures the FPGA from a complete, intact design. A camera that is
    // gone ends the write at once.
    if (Gone(m_usb->FpgaBridgeSet(0x15, 5))) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    const uint32_t words = len / 4;
    uint32_t word = 0;
    // Page 0 gives its first word to the marker and holds 63 data words, and later pages hold 64.
    // For example, a 1024-byte design has 256 words: page 0 takes 63, the pages at word addresses
    // 64, 128 and 192 take 64 each, and the page at 256 takes the last word plus 0xFF filler.
    for (uint32_t pageAddr = 0; word < words; pageAddr += kFlashPageWords) {
        WaitUs(1000);
        uint8_t addr[4];
        PutLe32(addr, pageAddr);
        // Unused words of the last page are written as erased flash.
        uint8_t page[kFlashPageBytes];
        std::memset(page, 0xFF, sizeof(page));
        uint32_t slot = 0;
        if (pageAddr == 0) {
            std::memcpy(page, kPageMarker, sizeof(kPageMarker));
            slot = 1;
        }
        for (; slot < kFlashPageWords && word < words; ++slot, ++word) {
            const uint8_t* w = data + 4 * word;
            // Bytes are reversed within each word: file bytes 01 02 03 04 land in the page as 04
            // 03 02 01.
            const uint8_t swapped[4] = {w[3], w[2], w[1], w[0]};
            std::memcpy(page + 4 * slot, swapped, sizeof(swapped));
        }
        // Each page is sent as two bridge settings, then its 4-byte little-endian word address
        // under the address selector, then its 256 bytes under the data selector; only an
        // unreachable camera stops the loop.
        if (Gone(m_usb->FpgaBridgeSet(0x15, 8)) || Gone(m_usb->FpgaBridgeSet(0x71, kSelectorPageAddress)) ||
            Gone(m_usb->FpgaBridgeWrite(addr, sizeof(addr), kSelectorPageAddress)) ||
            Gone(m_usb->FpgaBridgeWrite(page, sizeof(page), kSelectorPageData))) {
            return CAMERA_STATUS_TRANSFER_ERROR;
        }
        // The share of words placed so far is reported for the whole element: 255 of 256 gives 99,
        // and only the last page reaches 100, which counts the element as written.
        ReportElementPercent(static_cast<int>(static_cast<uint64_t>(word) * 100 / words), len);
    }
    return CAMERA_STATUS_OK;
}

int CUpgradeU2Camera::ReloadFpgaFromFlash()
{
    if (Gone(m_usb->FpgaBridgeSet(0x3A, 5)) || Gone(m_usb->FpgaBridgeSet(0x02, 5))) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    // These two setting pairs are the same ones EraseFpgaFlash sends after its erase, here split
    // by a 100 ms pause.
    WaitUs(100 * 1000);
    if (Gone(m_usb->FpgaBridgeSet(0x3C, 5)) || Gone(m_usb->FpgaBridgeSet(0x02, 5))) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    // Success comes with the first status that shows the FPGA configured. A read that fails while
    // the camera is reachable is retried, and only a camera that has gone ends the polling early.
    for (int i = 0; i < kReloadPolls; ++i) {
        WaitUs(100 * 1000);
        uint32_t status = 0;
        const int ret = m_usb->FpgaBridgeReadStatus(&status);
        if (ret == CAMERA_STATUS_OK && (status & kBridgeConfigured) != 0) {
            return CAMERA_STATUS_OK;
        }
        if (Gone(ret)) {
            break;
        }
    }
    return CAMERA_STATUS_TRANSFER_ERROR;
}

// --- MachXO2 -------------------------------------------------------------------

int CUpgradeU2Camera::MachXO2Command(const uint8_t* cmd, int cmdLen, uint8_t* reply, int replyLen)
{
    // The limits match the transfer fields: the command length is passed as 16 bits and the reply
    // length as 8 bits.
    if (cmd == nullptr || cmdLen <= 0 || cmdLen > 0xFFFF || replyLen < 0 || replyLen > 0xFE) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The write's flag tells whether a reply read follows; with replyLen 0, reply is never touched
    // and may be null.
    if (m_usb->I2cWriteFlagged(kMachXO2Address, cmd, static_cast<uint16_t>(cmdLen),
                               replyLen == 0 ? kI2cNoReply : kI2cReplies) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    if (replyLen > 0 &&
        m_usb->I2cReadFlagged(kMachXO2Address, reply, static_cast<uint8_t>(replyLen), kI2cReadReply) !=
            CAMERA_STATUS_OK) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CUpgradeU2Camera::MachXO2Send(std::initializer_list<uint8_t> cmd, uint8_t* reply, int replyLen)
{
    return MachXO2Command(cmd.begin(), static_cast<int>(cmd.size()), reply, replyLen);
}

int CUpgradeU2Camera::MachXO2WaitBusy()
{
    for (int i = 0; i < kBusyPolls; ++i) {
        uint8_t status[4] = {};
        const int ret = MachXO2Send({0x3C, 0, 0, 0}, status, sizeof(status));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // Byte 2 of the status holds the flags; a failure flag ends the wait at once, even with
        // busy still set.
        if (status[2] & kStatusFail) {
            return CAMERA_STATUS_ERROR;
        }
        if ((status[2] & kStatusBusy) == 0) {
            return CAMERA_STATUS_OK;
        }
        WaitUs(1000);
    }
    DebugLog("MachXO2 stays busy\n");
    return CAMERA_STATUS_ERROR;
}

int CUpgradeU2Camera::MachXO2Rows(bool ufm, bool verify, const std::vector<uint8_t>& rows, uint64_t* done,
                                  uint64_t total, uint32_t length)
{
    // Address to the first row of configuration (0x46) or UFM (0x47).
    if (MachXO2Send({static_cast<uint8_t>(ufm ? 0x47 : 0x46), 0, 0, 0}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    // One opcode per area and pass, sent once per row in data order after the address request
    // above; the write pass puts the row after the 4-byte command, and the verify pass reads a row
    // back and compares it.
    const uint8_t command = ufm ? (verify ? 0xCA : 0xC9) : (verify ? 0x73 : 0x70);
    for (size_t at = 0; at < rows.size(); at += CLatticeBin::kRowBytes) {
        const uint8_t* row = &rows[at];
        if (verify) {
            uint8_t back[CLatticeBin::kRowBytes];
            if (MachXO2Send({command, 0, 0, 0x01}, back, sizeof(back)) != CAMERA_STATUS_OK ||
                std::memcmp(back, row, sizeof(back)) != 0) {
                DebugLog("MachXO2 %s row %u differs\n", ufm ? "ufm" : "config",
                         static_cast<unsigned>(at / CLatticeBin::kRowBytes));
                return CAMERA_STATUS_ERROR;
            }
        } else {
            uint8_t cmd[4 + CLatticeBin::kRowBytes] = {command, 0, 0, 0x01};
            std::memcpy(cmd + 4, row, CLatticeBin::kRowBytes);
            if (MachXO2Command(cmd, sizeof(cmd), nullptr, 0) != CAMERA_STATUS_OK) {
                return CAMERA_STATUS_ERROR;
            }
            WaitUs(kRowWaitUs);
            if (MachXO2WaitBusy() != CAMERA_STATUS_OK) {
                return CAMERA_STATUS_ERROR;
            }
        }
        *done += CLatticeBin::kRowBytes;
        // done runs across all four passes against both areas counted twice. With 992
        // configuration and 32 UFM bytes, total is 2048, and the passes end at 48, 96, 98 and 100
        // percent, provided the data vectors hold the byte counts ConfigBytes and UfmBytes give.
        ReportElementPercent(static_cast<int>(*done * 100 / total), length);
    }
    return CAMERA_STATUS_OK;
}

int CUpgradeU2Camera::ProgramMachXO2Steps(const CLatticeBin& bin, uint32_t length)
{
    if (MachXO2Send({0x74, 0x08, 0x00}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    uint8_t deviceFeatureRow[8] = {};
    uint8_t deviceFeatureBits[2] = {};
    // The part's 8-byte feature row and 2-byte feature bits are read before the erase, so they can
    // be compared with the design's at the end.
    if (MachXO2Send({0xE7, 0, 0, 0}, deviceFeatureRow, sizeof(deviceFeatureRow)) != CAMERA_STATUS_OK ||
        MachXO2Send({0xFB, 0, 0, 0}, deviceFeatureBits, sizeof(deviceFeatureBits)) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    // Erase configuration flash and UFM.
    if (MachXO2Send({0x0E, 0x0C, 0, 0}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    WaitUs(1000 * 1000);
    if (MachXO2WaitBusy() != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    const uint64_t total = 2 * (static_cast<uint64_t>(bin.ConfigBytes()) + bin.UfmBytes());
    uint64_t done = 0;
    // Configuration rows are written and verified before any UFM row, so a configuration mismatch
    // stops before the UFM is programmed.
    if (MachXO2Rows(false, false, bin.ConfigData(), &done, total, length) != CAMERA_STATUS_OK ||
        MachXO2Rows(false, true, bin.ConfigData(), &done, total, length) != CAMERA_STATUS_OK ||
        MachXO2Rows(true, false, bin.UfmData(), &done, total, length) != CAMERA_STATUS_OK ||
        MachXO2Rows(true, true, bin.UfmData(), &done, total, length) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    // Program DONE.
    if (MachXO2Send({0x5E, 0, 0, 0}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    WaitUs(10 * 1000);
    if (MachXO2Send({0xCE, 0, 0, 0}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    WaitUs(2 * 1000);
    uint8_t status[4] = {};
    if (MachXO2Send({0x3C, 0, 0, 0}, status, sizeof(status)) != CAMERA_STATUS_OK ||
        (status[2] & kStatusDone) == 0 || (status[2] & (kStatusBusy | kStatusFail)) != 0) {
        return CAMERA_STATUS_ERROR;
    }
    // When the part's feature row or bits differ from the design's, both are rewritten and the
    // function returns success without the boot sequence below.
    if (std::memcmp(deviceFeatureRow, bin.FeatureRow(), sizeof(deviceFeatureRow)) != 0 ||
        std::memcmp(deviceFeatureBits, bin.FeatureBits(), sizeof(deviceFeatureBits)) != 0) {
        uint8_t featureRow[4 + 8] = {0xE4, 0, 0, 0};
        std::memcpy(featureRow + 4, bin.FeatureRow(), 8);
        uint8_t featureBits[4 + 2] = {0xF8, 0, 0, 0};
        std::memcpy(featureBits + 4, bin.FeatureBits(), 2);
        if (MachXO2Send({0x26, 0, 0}) != CAMERA_STATUS_OK || MachXO2Send({0xC6, 0x08, 0}) != CAMERA_STATUS_OK ||
            MachXO2Command(featureRow, sizeof(featureRow), nullptr, 0) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
        WaitUs(kRowWaitUs);
        if (MachXO2Command(featureBits, sizeof(featureBits), nullptr, 0) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_ERROR;
        }
        WaitUs(kRowWaitUs);
        MachXO2WaitBusy();
        return CAMERA_STATUS_OK;
    }
    // Same feature row: leave programming mode and boot the new design.
    if (MachXO2Send({0x26, 0, 0}) != CAMERA_STATUS_OK || MachXO2Send({0x79, 0, 0}) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_ERROR;
    }
    WaitUs(10 * 1000);
    if (MachXO2Send({0x3C, 0, 0, 0}, status, sizeof(status)) != CAMERA_STATUS_OK ||
        (status[2] & 0x3F) != kStatusDone) {
        return CAMERA_STATUS_ERROR;
    }
    return CAMERA_STATUS_OK;
}

std::unique_ptr<CLatticeBin> CUpgradeU2Camera::ParseJedec(const char* text, int length)
{
    // init answers 0 for accepted text; any other answer gives null, which both callers treat as a
    // refusal.
    auto bin = std::make_unique<CLatticeBin>();
    if (bin->init(text, length) != 0) {
        DebugLog("MachXO2 jedec text refused\n");
        return nullptr;
    }
    return bin;
}

int CUpgradeU2Camera::ProgramMachXO2(int length, const char* jedec)
{
    // Parses the text itself, without the per-index store, and uses length both as the text length
    // and as the element size for progress.
    const std::unique_ptr<CLatticeBin> bin = ParseJedec(jedec, length);
    return bin ? ProgramMachXO2(*bin, static_cast<uint32_t>(length)) : CAMERA_STATUS_ERROR;
}

int CUpgradeU2Camera::ProgramMachXO2(const CLatticeBin& bin, uint32_t length)
{
    // Cleanup answers are ignored, and the caller sees CAMERA_STATUS_ERROR whichever step failed.
    if (ProgramMachXO2Steps(bin, length) == CAMERA_STATUS_OK) {
        return CAMERA_STATUS_OK;
    }
    // Disable the configuration interface, then a no-op.
    MachXO2Send({0x26, 0, 0});
    MachXO2Send({0xFF});
    return CAMERA_STATUS_ERROR;
}
