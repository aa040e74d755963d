// Camera-resident storage against the memory of a fake USB camera: EEPROM
// layouts 0 and 1, the SPI-flash blocks with their check bytes, user data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DeviceTypes.h"
#include "EEPromData0.h"
#include "EEPromData1.h"
#include "FakeUsbCamera.h"
#include "FlashData.h"
#include "StorageData.h"
#include "UsbProtocol.h"

using nbxtest::FakeUsbCamera;
using nbxtest::UsbFault;

namespace {

// EEPROM address where both layouts start. Layout 1's user data begins 1024 bytes later.
constexpr uint32_t kBase = 0x3800;

// Stores v little-endian: 0x12345678 becomes the bytes 78 56 34 12.
void Put32(std::vector<uint8_t>& mem, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        mem[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Get32(const std::vector<uint8_t>& mem, size_t at)
{
    // The top byte is widened to uint32_t before the shift by 24, because a byte of 0x80 or more
    // promoted to int would be shifted into the sign bit.
    return mem[at] | mem[at + 1] << 8 | mem[at + 2] << 16 | static_cast<uint32_t>(mem[at + 3]) << 24;
}

void PutText(std::vector<uint8_t>& mem, size_t at, const std::string& text, size_t size = 32)
{
    // The whole record is zeroed first, so text shorter than size is followed by NULs.
    std::fill(mem.begin() + at, mem.begin() + at + size, 0);
    std::memcpy(mem.data() + at, text.data(), text.size());
}

std::string Text(const char* buf)
{
    // Stops at the first NUL or after 32 bytes, so an unterminated record still gives a bounded
    // string.
    return std::string(buf, strnlen(buf, 32));
}

// A flash block as the camera stores it: magic, fields, and the check byte
// that makes the 8-bit sum of the block 0xFF.
void SealBlock(std::vector<uint8_t>& mem, size_t at, size_t size, size_t checkAt, uint32_t magic)
{
    Put32(mem, at, magic);
    Put32(mem, at + 4, 0);
    // The check byte is zeroed before summing so that its old value does not count.
    mem[at + checkAt] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + mem[at + i]);
    }
    // Example: if the other bytes sum to 0x3C mod 256, the check byte is 0xFF - 0x3C = 0xC3, and
    // 0x3C + 0xC3 = 0xFF.
    mem[at + checkAt] = static_cast<uint8_t>(0xFF - sum);
}

// Flash offsets of the main block, the parameter block and the user data area.
constexpr size_t kMain = 0x10000;
constexpr size_t kParam = 0x11000;
constexpr size_t kUser = 0x15000;

// A USB 3.0 camera with programmed flash.
std::unique_ptr<FakeUsbCamera> FlashCamera()
{
    auto cam = std::make_unique<FakeUsbCamera>();
    cam->deviceType = 0x1301;
    std::vector<uint8_t>& f = cam->flash;
    // The main block is zeroed so that only the fields written below add to its sum.
    std::fill(f.begin() + kMain, f.begin() + kMain + 1024, 0);
    PutText(f, kMain + 8, "SN-MAIN-0");
    PutText(f, kMain + 40, "Series");
    PutText(f, kMain + 72, "Product");
    PutText(f, kMain + 104, "USB3.0");
    Put32(f, kMain + 136, 1);
    Put32(f, kMain + 140, 0x00420000);
    Put32(f, kMain + 144, 14);
    // The property record starts 152 bytes into the block, and its board ID sits 516 bytes into
    // the record.
    Put32(f, kMain + 152 + 516, 0xAA0C0001);  // property: board id
    // The main block spans 872 bytes, with the check byte at 864. Sealing must follow every field
    // write, or the sum no longer comes to 0xFF.
    SealBlock(f, kMain, 872, 864, 0x55AA0002);
    std::fill(f.begin() + kParam, f.begin() + kParam + 256, 0);
    PutText(f, kParam + 8, "SN-ONE");
    PutText(f, kParam + 40, "SN-TWO");
    PutText(f, kParam + 72, "Friendly");
    // The parameter block spans 108 bytes, with the check byte at 104.
    SealBlock(f, kParam, 108, 104, 0x55AA0001);
    return cam;
}

std::unique_ptr<CStorageData> Make(FakeUsbCamera& cam)
{
    // A null pointer from the factory means it built no storage for this camera.
    return std::unique_ptr<CStorageData>(CreateStorageData(&cam, nullptr));
}

}  // namespace

TEST(StorageFactory, ChoosesTheClassByDeviceTypeAndEEPromMagic)
{
    struct Case {
        uint16_t deviceType;
        uint32_t firstWord;
        const char* expected;  // "layout0", "layout1", "none"
    };
    // For device type 0x1201, only the magic 0xEEAA0001 selects layout 1; all ones, or the
    // neighbouring 0xEEAA0002, fall back to layout 0. An unknown device type gives no storage.
    const Case cases[] = {
        {0x1201, 0xEEAA0001, "layout1"},
        {0x1201, 0xFFFFFFFF, "layout0"},
        {0x1201, 0xEEAA0002, "layout0"},
        {0x9999, 0xEEAA0001, "none"},
    };
    for (const Case& c : cases) {
        FakeUsbCamera cam;
        cam.deviceType = c.deviceType;
        Put32(cam.eeprom, kBase, c.firstWord);
        auto storage = Make(cam);
        SCOPED_TRACE(c.expected);
        if (std::string(c.expected) == "none") {
            EXPECT_EQ(storage, nullptr);
        } else if (std::string(c.expected) == "layout1") {
            EXPECT_NE(dynamic_cast<CEEPromData1*>(storage.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<CEEPromData0*>(storage.get()), nullptr);
        }
    }
}

TEST(StorageFactory, FailedReadsGiveNoStorage)
{
    FakeUsbCamera usb2;
    usb2.deviceType = 0x1201;
    usb2.InjectFault(usbreq::kEEProm, UsbFault::Stall);
    // A stalled EEPROM read, or a timed-out device type read, makes the factory return null.
    EXPECT_EQ(Make(usb2), nullptr);

    FakeUsbCamera gone;
    gone.InjectFault(usbreq::kDeviceType, UsbFault::Timeout);
    EXPECT_EQ(Make(gone), nullptr);
}

TEST(EEPromLayout1, FieldsLiveAtTheirOffsets)
{
    FakeUsbCamera cam;
    cam.deviceType = 0x1201;
    std::vector<uint8_t>& e = cam.eeprom;
    // Layout 1: magic at 0 and 1 at 4, three serials at 8, 40 and 72, then 32-byte records for
    // friendly name, series, product and port type from 104. Mono config is at 232, device ID at
    // 236, sensor type at 240 and the property record at 248.
    Put32(e, kBase, 0xEEAA0001);
    Put32(e, kBase + 4, 1);
    PutText(e, kBase + 8, "SERIAL-0");
    PutText(e, kBase + 40, "SERIAL-1");
    PutText(e, kBase + 72, "SERIAL-2");
    PutText(e, kBase + 104, "Friendly");
    PutText(e, kBase + 136, "Series");
    PutText(e, kBase + 168, "Product");
    PutText(e, kBase + 200, "USB2.0");
    Put32(e, kBase + 232, 7);
    Put32(e, kBase + 236, 0x12345678);
    Put32(e, kBase + 240, 37);
    Put32(e, kBase + 248 + 516, 0xAA220002);
    auto s = Make(cam);
    ASSERT_NE(s, nullptr);

    uint8_t sn[32];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s->ReadSN(sn, i), 0);
        EXPECT_EQ(Text(reinterpret_cast<char*>(sn)), "SERIAL-" + std::to_string(i));
    }
    char text[32];
    ASSERT_EQ(s->GetFriendlyName(text), 0);
    EXPECT_EQ(Text(text), "Friendly");
    ASSERT_EQ(s->GetProductSeries(text), 0);
    EXPECT_EQ(Text(text), "Series");
    ASSERT_EQ(s->GetProductName(text), 0);
    EXPECT_EQ(Text(text), "Product");
    ASSERT_EQ(s->GetDevicePortType(text), 0);
    EXPECT_EQ(Text(text), "USB2.0");
    uint32_t v = 0;
    ASSERT_EQ(s->GetDeviceMonoCfg(&v), 0);
    EXPECT_EQ(v, 7u);
    ASSERT_EQ(s->GetDeviceID(&v), 0);
    EXPECT_EQ(v, 0x12345678u);
    SensorTypeE type = SENSOR_NONE;
    ASSERT_EQ(s->GetSensorType(&type), 0);
    // The raw value 37 at offset 240 reads as SENSOR_IMX290M.
    EXPECT_EQ(type, SENSOR_IMX290M);
    CameraProperty prop;
    ASSERT_EQ(s->GetDevProCfg(&prop), 0);
    EXPECT_EQ(prop.uBoardId, 0xAA220002u);

    // Writes land at the same offsets.
    ASSERT_EQ(s->SetSensorType(SENSOR_IMX533C), 0);
    // SENSOR_IMX533C is stored as 38 at the same offset.
    EXPECT_EQ(Get32(e, kBase + 240), 38u);
    Put32(e, kBase, 0);
    Put32(e, kBase + 4, 0);
    // With the header wiped, FormatHeader writes back the magic and the 1.
    ASSERT_EQ(s->FormatHeader(), 0);
    EXPECT_EQ(Get32(e, kBase), 0xEEAA0001u);
    EXPECT_EQ(Get32(e, kBase + 4), 1u);
}

TEST(EEPromLayout0, SensorTypeIsTheLowHalfOfTheDeviceId)
{
    FakeUsbCamera cam;
    cam.deviceType = 0x1201;
    std::vector<uint8_t>& e = cam.eeprom;
    // The device ID at 1020 supplies the sensor type from its low 16 bits, so 0x12340022 gives
    // 0x22.
    Put32(e, kBase + 1020, 0x12340022);
    PutText(e, kBase + 0, "OLD-SERIAL");
    PutText(e, kBase + 96, "Old friendly");
    PutText(e, kBase + 988, "USB2.0");
    Put32(e, kBase + 984, 3);
    Put32(e, kBase + 192 + 516, 0xAA000001);
    auto s = Make(cam);
    ASSERT_NE(s, nullptr);

    SensorTypeE type = SENSOR_NONE;
    ASSERT_EQ(s->GetSensorType(&type), 0);
    EXPECT_EQ(static_cast<int>(type), 0x22);
    // Layout 0 cannot store a sensor type, but FormatHeader still returns 0.
    EXPECT_EQ(s->SetSensorType(SENSOR_IMX290C), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(s->FormatHeader(), 0);
    uint8_t sn[32];
    ASSERT_EQ(s->ReadSN(sn, 0), 0);
    EXPECT_EQ(Text(reinterpret_cast<char*>(sn)), "OLD-SERIAL");
    char text[32];
    ASSERT_EQ(s->GetFriendlyName(text), 0);
    EXPECT_EQ(Text(text), "Old friendly");
    ASSERT_EQ(s->GetDevicePortType(text), 0);
    EXPECT_EQ(Text(text), "USB2.0");
    uint32_t mono = 0;
    ASSERT_EQ(s->GetDeviceMonoCfg(&mono), 0);
    EXPECT_EQ(mono, 3u);
    CameraProperty prop;
    ASSERT_EQ(s->GetDevProCfg(&prop), 0);
    EXPECT_EQ(prop.uBoardId, 0xAA000001u);

    // The sensor type read fails with the device ID read.
    cam.InjectFault(usbreq::kEEProm, UsbFault::Stall);
    // Once EEPROM reads stall, the device ID cannot be read, and the sensor type fails along with
    // it.
    EXPECT_EQ(s->GetSensorType(&type), CAMERA_STATUS_ERROR);
}

TEST(EEPromTexts, RecordsAreAlwaysTerminated)
{
    FakeUsbCamera cam;
    cam.deviceType = 0x1201;
    Put32(cam.eeprom, kBase, 0xEEAA0001);
    // A damaged record: 32 characters without a NUL.
    std::fill(cam.eeprom.begin() + kBase + 104, cam.eeprom.begin() + kBase + 136, 'F');
    std::fill(cam.eeprom.begin() + kBase + 8, cam.eeprom.begin() + kBase + 40, 'S');
    auto s = Make(cam);
    ASSERT_NE(s, nullptr);

    char name[32];
    ASSERT_EQ(s->GetFriendlyName(name), 0);
    // A 32-character record reads back as 31 characters, because the last byte is forced to NUL.
    EXPECT_EQ(Text(name), std::string(31, 'F'));
    uint8_t sn[32];
    ASSERT_EQ(s->ReadSN(sn, 0), 0);
    EXPECT_EQ(sn[31], 0);

    // Writing 32 characters keeps 31 and a NUL.
    char longText[33];
    std::memset(longText, 'x', 32);
    longText[32] = '\0';
    ASSERT_EQ(s->SetProductName(longText), 0);
    EXPECT_EQ(cam.eeprom[kBase + 168 + 30], 'x');
    // The 32nd byte of the product record is written as NUL, not 'x'.
    EXPECT_EQ(cam.eeprom[kBase + 168 + 31], 0);
    ASSERT_EQ(s->WriteSN(reinterpret_cast<uint8_t*>(longText), 1), 0);
    EXPECT_EQ(cam.eeprom[kBase + 40 + 31], 0);

    // Serial index runs from 0 to 2. Index 3, index -1 and null buffers are bad arguments.
    EXPECT_EQ(s->ReadSN(sn, 3), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->ReadSN(nullptr, 0), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->WriteSN(sn, -1), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->GetFriendlyName(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->SetFriendlyName(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

TEST(EEPromUserData, RangeAndPieces)
{
    FakeUsbCamera cam;
    cam.deviceType = 0x1201;
    Put32(cam.eeprom, kBase, 0xEEAA0001);
    auto s = Make(cam);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetUserDataSize(), 0x4000);

    std::vector<uint8_t> data(0x101, 0x5A);
    // Offset plus length may reach the end exactly: 0x3F00 + 0x100 = 0x4000 passes, and one byte
    // more fails for both save and load.
    EXPECT_EQ(s->SaveUserData(0x3F00, data.data(), 0x100), 0);
    EXPECT_EQ(s->SaveUserData(0x3F00, data.data(), 0x101), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->LoadUserData(0x3F00, data.data(), 0x101), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->LoadUserData(0, nullptr, 4), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->LoadUserData(0, data.data(), 0), CAMERA_STATUS_BAD_ARGUMENT);
    // An offset of 0xFFFFFFFF is refused, although offset + 2 wraps to 1 in 32 bits.
    EXPECT_EQ(s->LoadUserData(0xFFFFFFFF, data.data(), 2), CAMERA_STATUS_BAD_ARGUMENT);
    // The save that passed wrote its last byte at the area's final address.
    EXPECT_EQ(cam.eeprom[kBase + 1024 + 0x3FFF], 0x5A);

    // 1100 bytes move as 512 + 512 + 76 at base + 1024 + offset.
    std::vector<uint8_t> in(1100);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 7);
    }
    cam.ClearRequests();
    ASSERT_EQ(s->SaveUserData(16, in.data(), 1100), 0);
    auto writes = cam.RequestsFor(usbreq::kEEProm);
    ASSERT_EQ(writes.size(), 3u);
    // 1100 bytes go out as 512 + 512 + 76. Each piece is addressed through value, at kBase + 1024
    // + offset plus the bytes already sent.
    EXPECT_EQ(writes[0].value, kBase + 1024 + 16);
    EXPECT_EQ(writes[0].length, 512);
    EXPECT_EQ(writes[1].value, kBase + 1024 + 16 + 512);
    EXPECT_EQ(writes[2].length, 76);
    std::vector<uint8_t> out(1100);
    ASSERT_EQ(s->LoadUserData(16, out.data(), 1100), 0);
    EXPECT_EQ(out, in);
}

TEST(EEPromProperty, CachedAfterTheFirstReadAndAfterAWrite)
{
    FakeUsbCamera cam;
    cam.deviceType = 0x1201;
    Put32(cam.eeprom, kBase, 0xEEAA0001);
    auto s = Make(cam);
    ASSERT_NE(s, nullptr);
    CameraProperty prop;
    ASSERT_EQ(s->GetDevProCfg(&prop), 0);
    cam.ClearRequests();
    ASSERT_EQ(s->GetDevProCfg(&prop), 0);
    // The second read is served from the cache and sends no request.
    EXPECT_TRUE(cam.Requests().empty());
    prop.uBoardId = 0xAA220007;
    ASSERT_EQ(s->SetDevProCfg(&prop), 0);
    // Writing the property updates both the EEPROM and the cache, so the next read sends nothing
    // and sees the new ID.
    EXPECT_EQ(Get32(cam.eeprom, kBase + 248 + 516), 0xAA220007u);
    CameraProperty again;
    cam.ClearRequests();
    ASSERT_EQ(s->GetDevProCfg(&again), 0);
    EXPECT_TRUE(cam.Requests().empty());
    EXPECT_EQ(again.uBoardId, 0xAA220007u);
}

TEST(FlashStorage, ReadsBothBlocks)
{
    auto cam = FlashCamera();
    auto s = Make(*cam);
    ASSERT_NE(s, nullptr);
    uint8_t sn[32];
    ASSERT_EQ(s->ReadSN(sn, 0), 0);
    EXPECT_EQ(Text(reinterpret_cast<char*>(sn)), "SN-MAIN-0");
    ASSERT_EQ(s->ReadSN(sn, 2), 0);
    // Serial 0 comes from the main block, and serial 2 comes from the parameter block's second
    // text.
    EXPECT_EQ(Text(reinterpret_cast<char*>(sn)), "SN-TWO");
    char text[32];
    ASSERT_EQ(s->GetFriendlyName(text), 0);
    EXPECT_EQ(Text(text), "Friendly");
    ASSERT_EQ(s->GetDevicePortType(text), 0);
    EXPECT_EQ(Text(text), "USB3.0");
    uint32_t id = 0;
    ASSERT_EQ(s->GetDeviceID(&id), 0);
    EXPECT_EQ(id, 0x00420000u);
    SensorTypeE type = SENSOR_NONE;
    ASSERT_EQ(s->GetSensorType(&type), 0);
    EXPECT_EQ(type, SENSOR_IMX290C);
    CameraProperty prop;
    ASSERT_EQ(s->GetDevProCfg(&prop), 0);
    EXPECT_EQ(prop.uBoardId, 0xAA0C0001u);
    // The flash storage offers 0xB000 bytes of user data.
    EXPECT_EQ(s->GetUserDataSize(), 0xB000);
}

TEST(FlashStorage, BrokenMainBlockMakesTheStorageUnusable)
{
    struct Case {
        const char* what;
        size_t at;
        uint8_t flip;
    };
    // Flipping a bit in the check byte, the magic or a text field each breaks the main block, and
    // then the factory returns null.
    const Case cases[] = {{"check byte", kMain + 864, 1}, {"magic", kMain, 2}, {"field", kMain + 72, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cam = FlashCamera();
        cam->flash[c.at] ^= c.flip;
        EXPECT_EQ(Make(*cam), nullptr);
    }
    auto unreadable = FlashCamera();
    unreadable->InjectFault(usbreq::kReadFlash, UsbFault::Stall);
    // A stalled flash read also gives no storage.
    EXPECT_EQ(Make(*unreadable), nullptr);
}

TEST(FlashStorage, BrokenParamBlockGivesDefaults)
{
    auto cam = FlashCamera();
    // Flipping the parameter check byte breaks only that block, so the storage still builds.
    cam->flash[kParam + 104] ^= 1;
    auto s = Make(*cam);
    ASSERT_NE(s, nullptr);
    char name[32];
    ASSERT_EQ(s->GetFriendlyName(name), 0);
    // Without a valid parameter block, the friendly name falls back to the product name and serial
    // 1 reads empty.
    EXPECT_EQ(Text(name), "Product");
    uint8_t sn[32];
    ASSERT_EQ(s->ReadSN(sn, 1), 0);
    EXPECT_EQ(Text(reinterpret_cast<char*>(sn)), "");
    // Nothing was written back.
    EXPECT_TRUE(cam->RequestsFor(usbreq::kWriteFlash).empty());
    EXPECT_TRUE(cam->RequestsFor(usbreq::kEraseFlash).empty());
}

TEST(FlashStorage, SettersReachTheFlashOnlyWithASave)
{
    auto cam = FlashCamera();
    const std::vector<uint8_t> before = cam->flash;
    {
        auto s = Make(*cam);
        ASSERT_NE(s, nullptr);
        char product[32] = "New product";
        // This storage sets only the product name and is then destroyed.
        ASSERT_EQ(s->SetProductName(product), 0);
    }
    // The flash is unchanged byte for byte.
    EXPECT_EQ(cam->flash, before);

    auto s = Make(*cam);
    ASSERT_NE(s, nullptr);
    char product[32] = "New product";
    char friendly[32] = "New friendly";
    ASSERT_EQ(s->SetProductName(product), 0);
    ASSERT_EQ(s->SetFriendlyName(friendly), 0);
    EXPECT_EQ(Text(reinterpret_cast<char*>(cam->flash.data() + kMain + 72)), "New product");
    // Once the friendly name is also set, both blocks hold their new texts.
    EXPECT_EQ(Text(reinterpret_cast<char*>(cam->flash.data() + kParam + 72)), "New friendly");
    // Both blocks keep valid check bytes: a fresh storage reads them.
    auto reread = Make(*cam);
    ASSERT_NE(reread, nullptr);
    char text[32];
    ASSERT_EQ(reread->GetProductName(text), 0);
    EXPECT_EQ(Text(text), "New product");
    // The rest of each page is written as zeros.
    EXPECT_EQ(cam->flash[kMain + 900], 0);
    EXPECT_EQ(cam->flash[kParam + 200], 0);
}

TEST(FlashStorage, SaveThatDoesNotReadBackStaysDirty)
{
    auto cam = FlashCamera();
    auto s = Make(*cam);
    ASSERT_NE(s, nullptr);
    // The erase of the parameter page never happens: writes cannot set bits.
    cam->hook = [](const nbxtest::UsbRequest& req, std::vector<uint8_t>*, int* result) {
        // Matches the erase whose payload is 0x11000 little-endian (00 10 01 00), which is the
        // parameter page. It reports 4 bytes moved but skips the erase, so the old text stays in
        // place.
        if (req.request == usbreq::kEraseFlash && req.out.size() == 4 && req.out[2] == 0x01 && req.out[1] == 0x10) {
            *result = 4;
            return true;
        }
        return false;
    };
    char friendly[32] = "zzzz";  // needs bits set that the old text cleared
    // The new text needs bits that only an erase can set, so it never reads back right, and the
    // set returns CAMERA_STATUS_TRANSFER_ERROR.
    EXPECT_EQ(s->SetFriendlyName(friendly), CAMERA_STATUS_TRANSFER_ERROR);
    EXPECT_EQ(cam->RequestsFor(usbreq::kWriteFlash).size(), 9u);  // 3 saves of 3 writes
    // Still dirty: the next save tries again and succeeds once erasing works.
    cam->hook = nullptr;
    cam->ClearRequests();
    // With erasing restored, Save writes the pending block and the new text lands.
    EXPECT_EQ(s->Save(), 0);
    EXPECT_FALSE(cam->RequestsFor(usbreq::kWriteFlash).empty());
    EXPECT_EQ(Text(reinterpret_cast<char*>(cam->flash.data() + kParam + 72)), "zzzz");
}

TEST(FlashUserData, SavingKeepsTheRestOfEachSector)
{
    auto cam = FlashCamera();
    auto s = Make(*cam);
    ASSERT_NE(s, nullptr);
    // Data already in the first two sectors of the area.
    for (size_t i = 0; i < 0x2000; ++i) {
        cam->flash[kUser + i] = static_cast<uint8_t>(i % 251);
    }
    std::vector<uint8_t> data(300, 0xA5);
    // 0xF80 + 300 = 0x10AC crosses the boundary at 0x1000, so two sectors are erased.
    ASSERT_EQ(s->SaveUserData(0xF80, data.data(), 300), 0);  // crosses into the second sector
    for (size_t i = 0; i < 0x2000; ++i) {
        const uint8_t expected = i >= 0xF80 && i < 0xF80 + 300 ? 0xA5 : static_cast<uint8_t>(i % 251);
        // Every byte outside the saved range keeps its old value in both sectors.
        ASSERT_EQ(cam->flash[kUser + i], expected) << "offset " << i;
    }
    EXPECT_EQ(cam->RequestsFor(usbreq::kEraseFlash).size(), 2u);
    std::vector<uint8_t> out(300);
    ASSERT_EQ(s->LoadUserData(0xF80, out.data(), 300), 0);
    EXPECT_EQ(out, data);
    // The area ends at 0xB000: 0xAF00 + 0x100 fits, and 0x101 does not.
    EXPECT_EQ(s->SaveUserData(0xAF00, data.data(), 0x101), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(s->SaveUserData(0xAF00, data.data(), 0x100), 0);
}
