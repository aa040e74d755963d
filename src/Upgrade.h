// Upgrade files and the element loop every transport's upgrade shares.
//
// File layout, little-endian throughout:
//   header   20 bytes: magic 0xBB7863D1, device ID, total payload bytes of all
//            elements (the base of the progress percentage), element count,
//            supported-camera count N;
//   cameras  N records of 8 bytes: sensor type, board identifier;
//   elements one after the other: a 32-byte header (magic 0xBB7863DD, a word
//            nobody reads, payload size, element type, four key words), then
//            the payload. Payload word i is stored XORed with key word i % 4;
//            bytes after the last whole word are stored as they are.
//
// A subclass says which element types it writes and how (HandlesElement,
// CheckElement, CheckPayload, WriteElement) and implements Upgrade with
// RunUpgrade.
//
// Single-thread: one object per upgrade call, in the caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

#include "DeviceTypes.h"

class CQNDevice;
typedef uint8_t BYTE;

constexpr uint32_t kUpgradeFileMagic = 0xBB7863D1;
constexpr uint32_t kUpgradeElementMagic = 0xBB7863DD;
constexpr uint32_t kUpgradeFileHeaderSize = 20;
constexpr uint32_t kUpgradeCameraInfoSize = 8;
constexpr uint32_t kUpgradeElementHeaderSize = 32;
// No request tells the size of a camera's SPI flash (where the camera kind
// does not fix it) or of the FPGA's configuration flash behind the USB 2.0
// bridge: an element must end within the largest flash the boards carry.
constexpr uint64_t kLargestBoardFlash = 16u << 20;

struct UpgradeFileHeader {
    uint32_t magic;
    uint32_t deviceId;      // must equal the camera's tDevInfo.uDeviceId
    uint32_t totalBytes;    // payload bytes of all elements
    uint32_t elementCount;
    uint32_t cameraCount;
};

struct Tag_UpgradeCameraInfo {
    uint32_t sensorType;
    uint32_t boardId;
};

struct UpgradeElmentHeader {
    uint32_t magic;
    uint32_t reserved;
    uint32_t size;  // payload bytes
    uint32_t type;  // what the payload is and where it goes, per transport
    uint32_t key[4];
};

class CUpgrade {
public:
    explicit CUpgrade(CQNDevice* dev);
    virtual ~CUpgrade();
    CUpgrade(const CUpgrade&) = delete;
    CUpgrade& operator=(const CUpgrade&) = delete;

    // 0; -22 file cannot be opened (or is no regular file); -23 header
    // short; -4 not an upgrade file, not for this camera, no element of a
    // type the camera takes, or an FPGA design the camera would not open
    // with; -54 an element cannot be read, the file ends before its element
    // count, or an empty element stands before both; -55 an element is
    // refused or its writer failed. Nothing is written unless every element
    // was read and accepted.
    virtual int Upgrade(const char* path, UpgradeProgressCallback progress, void* user) = 0;

    // 0 with the file positioned after the header; -1 cannot open or no
    // regular file, -2 short header, -3 wrong magic (the file is closed on
    // -2 and -3).
    int OpenUpgradeFile(const char* path, UpgradeFileHeader* pFileHeader);
    int CloseUpgradeFile();
    // Replaces `list` with the header's N records and leaves the file at the
    // first element; -1 when the file does not hold N records.
    int ReadSupportCameraList(UpgradeFileHeader* pFileHeader, std::list<Tag_UpgradeCameraInfo>& list);
    // The next element, unscrambled: answers its payload size and hands out
    // the payload (release it with FreeReadDataBuffer); 0 when no element is
    // left (or the element is empty); -1 without an open file, for a short
    // header, a wrong magic, or a payload size beyond the end of the file.
    int ReadUpgradeFile(UpgradeElmentHeader* pElHeader, BYTE** ppFileData);
    void FreeReadDataBuffer(BYTE* pFileData);
    // Whether the header's device ID is the camera's and a supported-camera
    // record holds the camera's stored sensor type and board identifier.
    bool IsUpgradeFileForCamera(UpgradeFileHeader* pFileHeader);

protected:
    // The whole upgrade: opens and checks the file, reads every element the
    // subclass handles and checks it before the first is written, reports 0,
    // writes the elements in order (skipping the types the subclass does not
    // handle), reports 100. The file is closed on every exit.
    int RunUpgrade(const char* path, UpgradeProgressCallback progress, void* user);

    virtual bool HandlesElement(uint32_t type) const = 0;
    // Both checks run for every element the subclass handles, in file order,
    // before anything is written: CheckElement with the size alone, before
    // the payload is read, then CheckPayload with the payload. Each answers
    // 0 or what the upgrade answers for the refused file. CheckPayload may
    // keep what it worked out for the WriteElement of the same index (the
    // element's place in the file).
    virtual int CheckElement(uint32_t type, uint32_t size) const;
    virtual int CheckPayload(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size);
    // 0 or a negative code.
    virtual int WriteElement(uint32_t index, uint32_t type, const uint8_t* data, uint32_t size) = 0;

    // 0 when `size` bytes of element `type` placed at `start` end at or
    // below `end`; else logged and CAMERA_STATUS_UPGRADE_WRITE_FAILED.
    static int CheckFits(uint32_t type, uint32_t size, uint64_t start, uint64_t end);

    // A design the camera's FPGA boots by itself (a self-loading type) must
    // be one that opening the camera accepts: when the data names its FPGA
    // type and version, they must be the camera's type and a version it
    // expects. 0, or logged and CAMERA_STATUS_UNSUPPORTED.
    int CheckFpgaDesign(const uint8_t* data, uint32_t size) const;

    // Erases the 4 KiB sectors that [start, start + length) touches, then
    // writes the data in blocks of blockSize bytes (at most kMaxFlashBlock),
    // each read back and compared. A short last block is filled with erased
    // bytes (0xFF), which program nothing. Each block's data bytes are
    // reported as written. 0, or CAMERA_STATUS_ERROR at the first failure.
    int WriteVerifiedFlash(uint32_t start, uint32_t length, const uint8_t* data, uint32_t blockSize);
    static constexpr uint32_t kMaxFlashBlock = 1024;

    // Progress by bytes: `bytes` more of the file's payload are written.
    void ReportWritten(uint32_t bytes);
    // Progress inside one element of `elementSize` bytes: `percent` (0-100)
    // of it is done; 100 counts the element as written.
    void ReportElementPercent(int percent, uint32_t elementSize);

    CQNDevice* m_pDevice;  // not owned

private:
    // An element as the check before the first write left it: the payload of
    // a type the subclass handles, none for a skipped one.
    struct CheckedElement {
        uint32_t type;
        uint32_t size;
        std::unique_ptr<BYTE[]> data;
    };

    // 1 with the element header read and checked, 0 at the end of the file,
    // -1 for a short header, a wrong magic or a size beyond the file's end.
    int ReadElementHeader(UpgradeElmentHeader* el);
    // The payload of the element whose header was just read, unscrambled;
    // -1 when it cannot be read.
    int ReadElementPayload(const UpgradeElmentHeader& el, BYTE** data);
    uint64_t BytesLeft() const;
    // Reads the header's count of elements (an empty one that is the last
    // counted or the last in the file ends them early) and checks each; 0,
    // or the upgrade's answer for a refused file.
    int CheckAllElements(std::vector<CheckedElement>* elements);
    void Report(uint64_t written);

    std::unique_ptr<FILE, int (*)(FILE*)> m_file{nullptr, &std::fclose};
    uint64_t m_fileSize = 0;
    UpgradeFileHeader m_header = {};
    uint64_t m_bytesWritten = 0;
    uint32_t m_lastPercent = 0;
    UpgradeProgressCallback m_progress = nullptr;
    void* m_user = nullptr;
};
