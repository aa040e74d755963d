// FPGA types of the USB cameras: the type from the board identifier, the
// groups that decide how a type is configured, and the FPGA version each type
// is expected to run.
#pragma once

#include <cstddef>
#include <cstdint>

struct CameraProperty;

// FPGA type from CameraProperty::uBoardId; 0 for an unknown board.
int GetFpgaType(const CameraProperty* prop);
int FpgaTypeFromBoardId(uint32_t boardId);

// The camera configures its FPGA itself: 8, 9, 108, 300-306.
bool IsSelfLoadingFpga(int fpgaType);
// The library sends the image: 1-7, 100-107, 109.
bool IsHostConfiguredFpga(int fpgaType);
// Frames of this type start with the 16-byte header (every USB type).
bool FpgaHasFrameHeader(int fpgaType);

// The versions a running design may report for this type and sensor: fills
// up to two into `versions` and answers how many; 0 means no version is
// accepted and the image is always loaded.
int ExpectedFpgaVersions(int fpgaType, int sensorType, uint16_t versions[2]);
bool IsExpectedFpgaVersion(int fpgaType, int sensorType, uint16_t version);

// The FPGA type and version a design image names in its header; false for
// data without that header (a bare bitstream names neither).
struct FpgaDesignId {
    int fpgaType;
    uint32_t version;
};
bool ReadFpgaDesignId(const uint8_t* data, size_t size, FpgaDesignId* id);
