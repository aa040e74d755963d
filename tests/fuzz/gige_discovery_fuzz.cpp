// Discovery acknowledgements: any datagram; a record that is taken becomes
// device information whose every text is terminated inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DeviceTypes.h"
#include "GigeDiscoveryRecord.h"

namespace {

// The text is terminated when strnlen finds a zero inside its N bytes; a field of 32 bytes without
// one gives 32, which aborts.
template <size_t N>
void CheckText(const char (&text)[N])
{
    if (strnlen(text, N) >= N) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The id is taken big-endian from bytes 6 and 7, so the datagram's own id is the one awaited;
    // shorter inputs wait for 0.
    const uint16_t id = size >= 8 ? static_cast<uint16_t>(data[6] << 8 | data[7]) : 0;
    uint8_t record[gige::kRecordSize];
    if (!gige::ParseDiscoveryAck(data, size, id, record)) {
        return 0;
    }
    tDevInfo info;
    // The 0xAB fill leaves no zero, so a field the fill does not terminate fails CheckText.
    std::memset(&info, 0xAB, sizeof(info));
    DeviceMiscInfo misc;
    std::memset(&misc, 0xAB, sizeof(misc));
    gige::FillDevInfoFromRecord(record, 201, &info, &misc);
    CheckText(info.acProductSeries);
    CheckText(info.acProductName);
    CheckText(info.acFriendlyName);
    CheckText(info.acSensorClass);
    CheckText(info.acPortType);
    CheckText(info.acSn);
    CheckText(info.acAddress);
    CheckText(info.acDriverVersion);
    CheckText(misc.acFirmwareVersion);
    gige::FirmwareVersionFromRecord(record);
    return gige::IsSameCamera(record, record) ? 0 : 1;
}
