// Firmware upgrade of USB 2.0 cameras. Element type 1 is the controller's
// boot EEPROM image (from EEPROM address 0, below the identity at 0x3800),
// type 3 a MachXO2 configuration as JEDEC text, programmed over the
// MachXO2's I2C configuration port (address 0x40, request 0xD4), and type 4
// the FPGA's configuration flash, written through the 0xE3 bridge in
// 256-byte pages, the first of which starts with the marker "N1WG". Other
// types are skipped.
//
// Single-thread: one object per upgrade call.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "LatticeBin.h"
#include "Upgrade.h"

class CUsbCamera;

class CUpgradeU2Camera : public CUpgrade {
public:
    explicit CUpgradeU2Camera(CUsbCamera* dev);

    int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) override;

    // One MachXO2 command; when replyLen > 0 its reply is read back. 0 or -13.
    int MachXO2Command(const uint8_t* cmd, int cmdLen, uint8_t* reply, int replyLen);
    // 0 once the device is not busy; -1 for its FAIL bit or when it stays
    // busy; a failed command's code.
    int MachXO2WaitBusy();
    // Erases, programs and verifies configuration and UFM, then the feature
    // row when the file's differs. 0 or -1 (nothing is sent for a text that
    // does not parse).
    int ProgramMachXO2(int length, const char* jedec);

protected:
    bool HandlesElement(uint32_t type) const override;
    // Element 1 must end below the identity at 0x3800; an element 4 must be
    // whole 32-bit words and, after the marker word, end within the largest
    // flash the boards carry.
    int CheckElement(uint32_t type, uint32_t size) const override;
    // Element 3 must be a complete JEDEC text (its parse is kept for the
    // programming); element 4 is the FPGA design.
    int CheckPayload(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) override;
    int WriteElement(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) override;
    // Waits between device steps; tests replace it.
    virtual void WaitUs(uint32_t us);

private:
    int WriteBootEeprom(uint32_t len, const uint8_t* data);
    int WriteFpgaFlash(uint32_t len, const uint8_t* data);
    int EraseFpgaFlash();
    int WriteFpgaFlashPages(uint32_t len, const uint8_t* data);
    int ReloadFpgaFromFlash();
    // Whether a request answered `ret` (a failure) and the camera no longer
    // answers at all: unplugged, nothing more can reach it.
    bool Gone(int ret);
    int MachXO2Send(std::initializer_list<uint8_t> cmd, uint8_t* reply = nullptr, int replyLen = 0);
    // Programs (verify false) or reads back and compares (verify true) the
    // rows from the first; `done` counts the bytes of both passes.
    int MachXO2Rows(bool ufm, bool verify, const std::vector<uint8_t>& rows, uint64_t* done, uint64_t total,
                    uint32_t length);
    // The whole text parsed, or null (logged).
    static std::unique_ptr<CLatticeBin> ParseJedec(const char* text, int length);
    // ProgramMachXO2 with the text already parsed; `length` is the text's.
    int ProgramMachXO2(const CLatticeBin& bin, uint32_t length);
    int ProgramMachXO2Steps(const CLatticeBin& bin, uint32_t length);

    CUsbCamera* m_usb;  // not owned
    std::map<uint32_t, std::unique_ptr<CLatticeBin>> m_machXO2;  // parsed element 3 by index
};
