// The discovery record and the device information it gives, from records
// built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceTypes.h"
#include "GigeDiscoveryRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminator; the zeroed record supplies the end of each text.
void Text(Bytes& r, size_t offset, const std::string& text)
{
    std::memcpy(&r[offset], text.data(), text.size());
}

// A camera in boot mode at 198.18.1.2/24, serial "NBXG00AB12".
Bytes SampleRecord()
{
    // All 248 bytes start at zero, so unset fields are zero and every short text is terminated.
    Bytes r(248, 0);
    r[1] = 2;  // protocol version 2.1
    r[3] = 1;
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
    std::memcpy(&r[10], mac, 6);
    r[23] = 1;  // persistent IP
    const uint8_t ip[4] = {198, 18, 1, 2}, mask[4] = {255, 255, 255, 0}, gw[4] = {198, 18, 1, 254};
    std::memcpy(&r[36], ip, 4);
    std::memcpy(&r[52], mask, 4);
    std::memcpy(&r[68], gw, 4);
    Text(r, 72, "Nbx Vision");
    Text(r, 104, "Kivra-G1");
    Text(r, 136, "v1.2.3.4");
    r[169] = 5;
    r[170] = 2;
    r[171] = 0;  // boot loader
    Text(r, 172, "Kivra");
    r[191] = 14;  // IMX290C
    r[192] = 0x02;
    r[193] = 0x90;
    r[194] = 0x20;  // device type 0x2001
    r[195] = 0x01;
    r[196] = 0x01;  // firmware 0x0105
    r[197] = 0x05;
    Text(r, 216, "NBXG00AB12");
    Text(r, 232, "bench");
    return r;
}

// Puts an 8-byte header before the record: status, answer and request id, each high byte first,
// with fixed bytes 0x00 0xF8 between the answer and the id.
Bytes Ack(const Bytes& record, uint16_t status, uint16_t answer, uint16_t id)
{
    Bytes a = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status), static_cast<uint8_t>(answer >> 8),
               static_cast<uint8_t>(answer), 0x00, 0xF8, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    for (uint8_t b : record) {
        a.push_back(b);
    }
    return a;
}

TEST(GigeRecord, DiscoveryCommandAsBytes)
{
    uint8_t cmd[8];
    // Builds the 8-byte command for request id 10001.
    gige::BuildDiscoveryCmd(cmd, 10001);
    EXPECT_EQ(Bytes(cmd, cmd + 8), (Bytes{0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x27, 0x11}));
}

TEST(GigeRecord, OnlyCompleteSuccessfulAnswersToTheLastCommand)
{
    const Bytes record = SampleRecord();
    struct Case {
        const char* what;
        Bytes data;
        bool accepted;
    };
    // Drops the last byte of the record, so the answer is complete apart from it.
    Bytes shortAck = Ack(record, 0, 3, 10001);
    shortAck.pop_back();
    const Case cases[] = {
        {"complete", Ack(record, 0, 3, 10001), true},
        {"one byte short", shortAck, false},
        {"header only", Ack(Bytes(), 0, 3, 10001), false},
        {"error status", Ack(record, 0x8001, 3, 10001), false},
        {"other answer", Ack(record, 0, 5, 10001), false},
        {"older request id", Ack(record, 0, 3, 10000), false},
    };
    for (const Case& c : cases) {
        // out starts as 0xCC; when the answer is accepted it must hold exactly the record that
        // follows the header, and after a refusal it is not checked.
        Bytes out(248, 0xCC);
        // 10001 is the id the answer must carry, so an answer with id 10000 is refused.
        EXPECT_EQ(gige::ParseDiscoveryAck(c.data.data(), c.data.size(), 10001, out.data()), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(out, record);
        }
    }
}

TEST(GigeRecord, DeviceInformation)
{
    const Bytes record = SampleRecord();
    tDevInfo info;
    // Filled with 0x55, so a field left unwritten would keep that pattern; uSensorType coming back
    // 0 shows the field is cleared.
    std::memset(&info, 0x55, sizeof(info));
    DeviceMiscInfo misc{};
    // The 201 passed here comes back as misc.iFpgaType.
    gige::FillDevInfoFromRecord(record.data(), 201, &info, &misc);
    EXPECT_STREQ(info.acProductSeries, "Kivra");
    EXPECT_STREQ(info.acSensorClass, "CMOS_2M");
    EXPECT_EQ(info.uDeviceType, 0x2001);
    EXPECT_EQ(info.uFirmwareVersion, 0x0105);
    EXPECT_EQ(info.uDeviceId, 0x0290u);
    EXPECT_STREQ(info.acPortType, "GigE 1000M Full");
    EXPECT_STREQ(info.acProductName, "Kivra-G1");
    // The record has r[171] = 0 and the name gets "(boot)"; the test that follows sets it to 1 and
    // gets the plain name.
    EXPECT_STREQ(info.acFriendlyName, "bench(boot)");
    EXPECT_STREQ(info.acAddress, "198.18.1.2:255.255.255.0:198.18.1.254");
    EXPECT_STREQ(info.acDescription, "GigE Vision");
    EXPECT_STREQ(info.acDriverVersion, "v2.1");
    EXPECT_STREQ(info.acSn, "NBXG00AB12");
    // 0x12 is read from the last two serial characters, "12", as in the LinkWordFromSerial table
    // further on.
    EXPECT_EQ(info.uLinkWord, 0x12u);
    EXPECT_EQ(info.uSensorType, 0u);  // zeroed, not from the record
    EXPECT_STREQ(misc.acFirmwareVersion, "v32.1.1.5");
    EXPECT_EQ(misc.iKind, 2);
    EXPECT_EQ(misc.iFpgaType, 201);
}

TEST(GigeRecord, TextsAreBoundedByTheirFields)
{
    Bytes record = SampleRecord();
    // Three 32-byte text fields with no zero byte in them; the product name read from the model
    // field comes out as 31 characters.
    std::memset(&record[72], 'M', 32 + 32 + 32);   // manufacturer, model, version: no terminator
    std::memset(&record[172], 'S', 16);            // series
    std::memset(&record[216], '7', 16 + 16);       // serial and user name run into each other
    record[171] = 1;
    tDevInfo info;
    gige::FillDevInfoFromRecord(record.data(), 0, &info, nullptr);
    // The serial stops at 16 characters even though the '7's run on into the user name; the
    // friendly name is 16 characters with no suffix, and the link word 0x77 comes from the
    // serial's last two characters.
    EXPECT_EQ(std::string(info.acSn), std::string(16, '7').substr(0, 16));
    EXPECT_EQ(std::string(info.acFriendlyName), std::string(16, '7'));
    EXPECT_EQ(std::string(info.acProductName), std::string(31, 'M'));
    EXPECT_EQ(std::string(info.acProductSeries), std::string(16, 'S'));
    EXPECT_EQ(info.uLinkWord, 0x77u);
    char out[17];
    // out has 17 bytes: the 16 characters of the field and a terminator.
    gige::RecordText(record.data(), 216, 16, out);
    EXPECT_EQ(std::string(out), std::string(16, '7'));
}

TEST(GigeRecord, SmallTables)
{
    const struct {
        uint8_t code;
        const char* text;
    } speeds[] = {{0, "unlink"},          {1, "GigE 10M Full"},   {2, "GigE 10M Half"},  {3, "GigE 100M Full"},
                  {4, "GigE 100M Half"},  {5, "GigE 1000M Full"}, {6, "GigE 1000M Half"}, {7, "unlink"}};
    // Codes 1 to 6 are named; 0 and 7 both give "unlink".
    for (const auto& s : speeds) {
        EXPECT_STREQ(gige::LinkSpeedText(s.code), s.text) << int(s.code);
    }
    const struct {
        uint32_t board;
        int type;
    } boards[] = {{0xAA310001, 200}, {0xAA310002, 200}, {0xAA310003, 201}, {0xAA310004, 202},
                  {0xAA310005, 203}, {0xAA310006, 204}, {0xAA310007, 0},   {0xAA0C0001, 0}};
    // The first six board ids map to types; the last two give 0.
    for (const auto& b : boards) {
        EXPECT_EQ(gige::GigeFpgaTypeFromBoardId(b.board), b.type) << std::hex << b.board;
    }
    const struct {
        const char* serial;
        uint32_t word;
    } links[] = {{"AB12", 0x12}, {"XYZff", 0xFF}, {"12", 0x12}, {"7", 0}, {"", 0}, {"Q-", 0}};
    // The last two characters are read as hex: "AB12" gives 0x12 and "XYZff" gives 0xFF; a single
    // character, an empty text or non-hex "Q-" gives 0.
    for (const auto& l : links) {
        EXPECT_EQ(gige::LinkWordFromSerial(l.serial), l.word) << l.serial;
    }
    const struct {
        const char* text;
        uint16_t version;
    } versions[] = {{"v1.2.3.4", 0x1234}, {"", 0x1000}, {"v17.2", 0x1200}, {"garbage", 0x1000}};
    for (const auto& v : versions) {
        Bytes record(248, 0);
        Text(record, 136, v.text);
        EXPECT_EQ(gige::FirmwareVersionFromRecord(record.data()), v.version) << v.text;
    }
}

}  // namespace
