/*
 * Maps a board identifier to an FPGA type through a fixed table and sorts types into groups by
 * numeric ranges: loaded by the camera, loaded by the library, and framed with a header.
 * ExpectedFpgaVersions lists the versions a running design may report for a type and sensor, and
 * IsExpectedFpgaVersion checks against that list. ReadFpgaDesignId takes the type and version from
 * a design image's header.
 */
#include "FpgaType.h"

#include "ByteOrder.h"
#include "DeviceTypes.h"
#include "FpgaImageManifest.h"
#include "SensorTypes.h"

namespace {

struct BoardType {
    uint32_t boardId;
    int fpgaType;
};

// Identifiers are matched exactly and the first hit wins; types do not follow identifier order, so
// 0xAA030001 maps to 6 and 0xAA030002 to 5.
constexpr BoardType kBoardTypes[] = {
    {0xAA000001, 1},   {0xAA010001, 2},   {0xAA010002, 3},   {0xAA020001, 4},   {0xAA030001, 6},
    {0xAA030002, 5},   {0xAA040001, 300}, {0xAA040002, 305}, {0xAA050001, 301}, {0xAA060001, 302},
    {0xAA070001, 303}, {0xAA080001, 304}, {0xAA090001, 7},   {0xAA0A0001, 306}, {0xAA0B0001, 8},
    {0xAA0C0001, 9},   {0xAA210001, 100}, {0xAA220001, 103}, {0xAA220002, 102}, {0xAA220003, 101},
    {0xAA220004, 104}, {0xAA220005, 105}, {0xAA220006, 106}, {0xAA220007, 107}, {0xAA220008, 108},
    {0xAA220009, 109},
};

bool InRange(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

}  // namespace

int FpgaTypeFromBoardId(uint32_t boardId)
{
    for (const BoardType& b : kBoardTypes) {
        if (b.boardId == boardId) {
            return b.fpgaType;
        }
    }
    // Type 0 falls in none of the groups below and has no expected version.
    return 0;
}

int GetFpgaType(const CameraProperty* prop)
{
    return prop != nullptr ? FpgaTypeFromBoardId(prop->uBoardId) : 0;
}

bool IsSelfLoadingFpga(int t)
{
    // 108 is the one self-loading type within 100-109, and it is left out of the host-configured
    // group, which takes 100-107 and 109.
    return t == 8 || t == 9 || t == 108 || InRange(t, 300, 306);
}

bool IsHostConfiguredFpga(int t)
{
    return InRange(t, 1, 7) || InRange(t, 100, 107) || t == 109;
}

bool FpgaHasFrameHeader(int t)
{
    return InRange(t, 1, 9) || InRange(t, 100, 109) || InRange(t, 300, 306);
}

int ExpectedFpgaVersions(int t, int sensor, uint16_t versions[2])
{
    auto one = [versions](uint16_t v) {
        versions[0] = v;
        return 1;
    };
    auto two = [versions](uint16_t a, uint16_t b) {
        versions[0] = a;
        versions[1] = b;
        return 2;
    };
    // The self-loading types other than 108 share one version and are handled before the switch.
    if (InRange(t, 300, 306) || t == 8 || t == 9) {
        return one(0x2201);
    }
    switch (t) {
    case 108:
    case 6:
    case 103:
    case 105:
        return one(0x1305);
    case 1:
    case 2:
    case 3:
        return one(0x1207);
    case 4:
        return one(0x1408);
    case 5:
        return one(0x1504);
    case 7:
        return one(0x120A);
    case 102:
        return one(0x1302);
    case 104:
        return one(0x1301);
    case 100:
        // For type 100 the IMX183 test runs before the numeric range test. Other sensors whose
        // type value lies from 24 to 35 accept two versions, and the rest accept only 0x1306.
        if (sensor == SENSOR_IMX183C || sensor == SENSOR_IMX183M) {
            return two(0x1301, 0x1306);
        }
        if (InRange(sensor, 24, 35)) {
            return two(0x1305, 0x1306);
        }
        return one(0x1306);
    case 106:
        if (sensor == SENSOR_IMX290C || sensor == SENSOR_AR0234M || sensor == SENSOR_AR0234C ||
            sensor == SENSOR_IMX290M) {
            return one(0x1300);
        }
        // For types 106, 107 and 109, a sensor not listed gets no accepted version, so its image
        // is always loaded.
        return 0;
    case 107:
        return sensor == SENSOR_IMX533C || sensor == SENSOR_IMX294C ? one(0x1204) : 0;
    case 109:
        return sensor == SENSOR_IMX464C_VOQ || sensor == SENSOR_IMX585C_VOQ ? one(0x1306) : 0;
    default:  // 101 and unknown types: always loaded
        return 0;
    }
}

bool IsExpectedFpgaVersion(int fpgaType, int sensorType, uint16_t version)
{
    uint16_t versions[2] = {};
    // n is 0, 1 or 2, so only filled entries are compared; when n is 0 nothing matches and the
    // answer is false.
    const int n = ExpectedFpgaVersions(fpgaType, sensorType, versions);
    for (int i = 0; i < n; ++i) {
        if (versions[i] == version) {
            return true;
        }
    }
    return false;
}

bool ReadFpgaDesignId(const uint8_t* data, size_t size, FpgaDesignId* id)
{
    // The header must start with the magic and give its own size as exactly kImageHeaderSize, and
    // data must be at least that long before the type and version fields are read; id is written
    // only on success.
    if (data == nullptr || size < nbxfw::kImageHeaderSize || GetLe32(data) != nbxfw::kImageMagic ||
        GetLe32(data + 4) != nbxfw::kImageHeaderSize) {
        return false;
    }
    id->fpgaType = static_cast<int>(GetLe32(data + nbxfw::kImageFpgaTypeAt));
    id->version = GetLe32(data + nbxfw::kImageVersionAt);
    return true;
}
