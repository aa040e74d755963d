/*
 * Builds the GVCP discovery request and turns its acknowledgement into the 248-byte record. It
 * then reads device information out of that record copy. ParseDiscoveryAck checks status, answer
 * code and request id before copying the record. The other functions read fields from the copy,
 * text fields through RecordText and numbers as big-endian words. Two records name the same camera
 * when both serial and manufacturer texts match.
 */
#include "GigeDiscoveryRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "DeviceTypes.h"
#include "GvcpProtocol.h"
#include "SensorInf.h"
#include "TextUtil.h"

namespace gige {

namespace {

void FormatAddress(const uint8_t* p, char* out, size_t size)
{
    // out needs 16 bytes for the longest form, four three-digit parts with dots and a terminator.
    std::snprintf(out, size, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

}  // namespace

void RecordText(const uint8_t* record, size_t offset, size_t size, char* out)
{
    // strnlen stops at size, so a field that fills its whole width without a terminator still
    // yields size characters, terminated at out[size].
    const size_t n = strnlen(reinterpret_cast<const char*>(record + offset), size);
    std::memcpy(out, record + offset, n);
    out[n] = '\0';
}

bool IsSameCamera(const uint8_t* a, const uint8_t* b)
{
    char sa[kShortTextSize + 1], sb[kShortTextSize + 1], ma[kLongTextSize + 1], mb[kLongTextSize + 1];
    RecordText(a, REC_SERIAL, kShortTextSize, sa);
    RecordText(b, REC_SERIAL, kShortTextSize, sb);
    RecordText(a, REC_MANUFACTURER, kLongTextSize, ma);
    RecordText(b, REC_MANUFACTURER, kLongTextSize, mb);
    return std::strcmp(sa, sb) == 0 && std::strcmp(ma, mb) == 0;
}

void BuildDiscoveryCmd(uint8_t out[kDiscoveryCmdSize], uint16_t requestId)
{
    gvcp::PutCommandHeader(out, gvcp::kFlagBroadcastAck, gvcp::DISCOVERY_CMD, 0, requestId);
}

bool ParseDiscoveryAck(const uint8_t* data, size_t size, uint16_t requestId, uint8_t* record)
{
    if (data == nullptr || size < kDiscoveryAckSize) {
        return false;
    }
    // The first word is the status and must be 0, the second is the discovery answer code, and the
    // fourth is the request id. Only the total size is checked, not the header's length word.
    if (GetBe16(data) != 0 || GetBe16(data + 2) != gvcp::DISCOVERY_ACK || GetBe16(data + 6) != requestId) {
        return false;
    }
    std::memcpy(record, data + gvcp::kHeaderSize, kRecordSize);
    return true;
}

const char* LinkSpeedText(uint8_t code)
{
    static const char* const kTexts[] = {"GigE 10M Full",   "GigE 10M Half",   "GigE 100M Full",
                                         "GigE 100M Half",  "GigE 1000M Full", "GigE 1000M Half"};
    // Codes 1-6 index the table; for example, 5 gives GigE 1000M Full, while 0 and codes above 6
    // give unlink.
    return code >= 1 && code <= 6 ? kTexts[code - 1] : "unlink";
}

int GigeFpgaTypeFromBoardId(uint32_t boardId)
{
    struct BoardType {
        uint32_t boardId;
        int fpgaType;
    };
    static constexpr BoardType kTypes[] = {
        {0xAA310001, 200}, {0xAA310002, 200}, {0xAA310003, 201},
        {0xAA310004, 202}, {0xAA310005, 203}, {0xAA310006, 204},
    };
    // This is a linear search. Two identifiers map to type 200, and an unknown one gives 0.
    for (const BoardType& t : kTypes) {
        if (t.boardId == boardId) {
            return t.fpgaType;
        }
    }
    return 0;
}

uint16_t FirmwareVersionFromRecord(const uint8_t* record)
{
    char text[kLongTextSize + 1];
    RecordText(record, REC_DEVICE_VERSION, kLongTextSize, text);
    unsigned v[4] = {1, 0, 0, 0};
    std::sscanf(text, "v%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    return static_cast<uint16_t>((v[0] & 15) << 12 | (v[1] & 15) << 8 | (v[2] & 15) << 4 | (v[3] & 15));
}

uint32_t LinkWordFromSerial(const char* serial)
{
    const size_t n = std::strlen(serial);
    if (n < 2) {
        return 0;
    }
    const char tail[3] = {serial[n - 2], serial[n - 1], '\0'};
    // strtoul stops at the first non-hex character; for example, a serial ending in 3F gives 63
    // and one ending in 1Z gives 1.
    return static_cast<uint32_t>(std::strtoul(tail, nullptr, 16));
}

void FillDevInfoFromRecord(const uint8_t* record, int fpgaType, tDevInfo* info, DeviceMiscInfo* misc)
{
    // The info struct is zeroed first, so every field not set below stays zero.
    std::memset(info, 0, sizeof(*info));
    char text[kLongTextSize + 1];
    RecordText(record, REC_SERIES, kShortTextSize, text);
    CopyText(info->acProductSeries, text);
    SensorInfo sensor = {};
    GetSensorInfoByType(static_cast<SensorTypeE>(GetBe32(record + REC_SENSOR_TYPE)), &sensor);
    sensor.szClass[sizeof(sensor.szClass) - 1] = '\0';
    CopyText(info->acSensorClass, sensor.szClass);
    info->uDeviceType = GetBe16(record + REC_DEVICE_TYPE);
    info->uFirmwareVersion = GetBe16(record + REC_FIRMWARE);
    info->uDeviceId = GetBe16(record + REC_DEVICE_ID);
    CopyText(info->acPortType, LinkSpeedText(record[REC_LINK_SPEED]));
    RecordText(record, REC_MODEL, kLongTextSize, text);
    CopyText(info->acProductName, text);
    RecordText(record, REC_USER_NAME, kShortTextSize, text);
    // A boot byte of 0 appends (boot) to the user name.
    std::snprintf(info->acFriendlyName, sizeof(info->acFriendlyName), "%s%s", text,
                  record[REC_BOOT] == 0 ? "(boot)" : "");
    char ip[16], mask[16], gateway[16];
    FormatAddress(record + REC_CURRENT_IP, ip, sizeof(ip));
    FormatAddress(record + REC_SUBNET_MASK, mask, sizeof(mask));
    FormatAddress(record + REC_GATEWAY, gateway, sizeof(gateway));
    // The address text is the current IP, subnet mask and gateway in dotted form, joined by
    // colons.
    std::snprintf(info->acAddress, sizeof(info->acAddress), "%s:%s:%s", ip, mask, gateway);
    CopyText(info->acDescription, "GigE Vision");
    std::snprintf(info->acDriverVersion, sizeof(info->acDriverVersion), "v%hu.%hu",
                  static_cast<unsigned short>(GetBe16(record + REC_SPEC_MAJOR)),
                  static_cast<unsigned short>(GetBe16(record + REC_SPEC_MINOR)));
    RecordText(record, REC_SERIAL, kShortTextSize, text);
    CopyText(info->acSn, text);
    info->uLinkWord = LinkWordFromSerial(info->acSn);
    if (misc != nullptr) {
        // Each byte of the device-type and firmware words becomes one part; for example, bytes 1,
        // 2, 3 and 4 give v1.2.3.4.
        std::snprintf(misc->acFirmwareVersion, sizeof(misc->acFirmwareVersion), "v%hu.%hu.%hu.%hu",
                      static_cast<unsigned short>(record[REC_DEVICE_TYPE]),
                      static_cast<unsigned short>(record[REC_DEVICE_TYPE + 1]),
                      static_cast<unsigned short>(record[REC_FIRMWARE]),
                      static_cast<unsigned short>(record[REC_FIRMWARE + 1]));
        misc->iKind = 2;
        misc->iFpgaType = fpgaType;
    }
}

}  // namespace gige
