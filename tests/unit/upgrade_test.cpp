// Upgrade files and the USB 3.0 flash upgrade against a fake camera's NOR
// flash: the reader's codes, files that lie or are cut short, files for
// other cameras, elements that would reach the identity blocks, page and
// erase layout, and progress figures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeUsbCamera.h"
#include "TempWorkDir.h"
#include "UpgradeTestFiles.h"
#include "UpgradeU2Camera.h"
#include "UpgradeU3Camera.h"
#include "UsbProtocol.h"

using nbxtest::BuildUpgradeFile;
using nbxtest::FakeUsbCamera;
using nbxtest::PayloadBytes;
using nbxtest::ProgressLog;
using nbxtest::UpgradeElementParts;
using nbxtest::UpgradeFileParts;
using nbxtest::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kDeviceId = 0x0290;
constexpr uint32_t kSensor = 14;
constexpr uint32_t kBoard = 0xAA0C0001;
constexpr size_t kMain = 0x10000;
constexpr size_t kIdentityEnd = 0x20000;  // main block, parameter block, user data
constexpr size_t kFlashSize = 16u << 20;
constexpr size_t kFpgaData = 0x20000;

void Put32(Bytes& mem, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        mem[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A flash block sealed with its magic and the check byte that makes the
// 8-bit sum of its bytes 0xFF.
void Seal(Bytes& mem, size_t at, size_t size, size_t checkAt, uint32_t magic)
{
    Put32(mem, at, magic);
    mem[at + checkAt] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + mem[at + i]);
    }
    mem[at + checkAt] = static_cast<uint8_t>(0xFF - sum);
}

// A USB 3.0 camera (FPGA type 9 unless said otherwise) with a 16 MiB flash,
// identity blocks (sensor 14, board 0xAA0C0001) and old firmware in the
// regions an upgrade writes.
std::unique_ptr<FakeUsbCamera> Usb3Camera(int fpgaType = 9)
{
    auto cam = std::make_unique<FakeUsbCamera>(fpgaType);
    Bytes& f = cam->flash;
    f.assign(kFlashSize, 0xFF);
    for (size_t i = 0; i < 0x30000; ++i) {
        f[i] = static_cast<uint8_t>(0xA0 + i % 7);  // old contents
    }
    std::fill(f.begin() + kMain, f.begin() + kMain + 1024, 0);
    Put32(f, kMain + 144, kSensor);
    Put32(f, kMain + 152 + 516, kBoard);
    Seal(f, kMain, 872, 864, 0x55AA0002);
    std::fill(f.begin() + 0x11000, f.begin() + 0x11000 + 256, 0);
    Seal(f, 0x11000, 108, 104, 0x55AA0001);
    cam->SetDeviceIdForTest(kDeviceId);
    EXPECT_TRUE(cam->MakeStorageForTest());
    return cam;
}

// A USB 2.0 camera whose FPGA (type 108) boots from a configuration flash
// behind the bridge; identity in EEPROM layout 1 at 0x3800.
std::unique_ptr<FakeUsbCamera> Usb2Camera()
{
    auto cam = std::make_unique<FakeUsbCamera>(108);
    cam->deviceType = 0x1201;
    Bytes& e = cam->eeprom;
    std::fill(e.begin() + 0x3800, e.begin() + 0x3800 + 1024, 0);
    Put32(e, 0x3800, 0xEEAA0001);
    Put32(e, 0x3800 + 240, kSensor);
    Put32(e, 0x3800 + 248 + 516, kBoard);
    cam->SetDeviceIdForTest(kDeviceId);
    EXPECT_TRUE(cam->MakeStorageForTest());
    return cam;
}

class FastU2Upgrade : public CUpgradeU2Camera {
public:
    using CUpgradeU2Camera::CUpgradeU2Camera;

protected:
    void WaitUs(uint32_t) override {}
};

UpgradeFileParts ForThisCamera(std::vector<UpgradeElementParts> elements)
{
    UpgradeFileParts f;
    f.deviceId = kDeviceId;
    f.cameras = {{13, kBoard}, {kSensor, kBoard}};
    f.elements = std::move(elements);
    return f;
}

UpgradeElementParts Element(uint32_t type, size_t size, uint8_t seed)
{
    UpgradeElementParts e;
    e.type = type;
    e.payload = PayloadBytes(size, seed);
    return e;
}

class UpgradeTest : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes, const char* name = "fw.bin")
    {
        const std::string path = m_dir.Path() + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    int Upgrade(FakeUsbCamera& cam, const Bytes& file, ProgressLog* log = nullptr)
    {
        return cam.Upgrade(Write(file).c_str(), log != nullptr ? &ProgressLog::Record : nullptr, log);
    }

    nbxtest::TempWorkDir m_dir;
};

Bytes Range(const Bytes& mem, size_t at, size_t n)
{
    return Bytes(mem.begin() + at, mem.begin() + at + n);
}

// Descriptors of this process open on `path`.
int OpenDescriptorsOn(const std::string& path)
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char link[1024] = {};
            const std::string fd = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(fd.c_str(), link, sizeof(link) - 1) > 0 && path == link) {
                ++n;
            }
        }
        closedir(d);
    }
    return n;
}

}  // namespace

// --- the reader --------------------------------------------------------------

TEST_F(UpgradeTest, ReaderAnswersItsCodesAndClosesRefusedFiles)
{
    auto cam = Usb3Camera();
    CUpgradeU3Camera reader(cam.get());
    UpgradeFileHeader header = {};
    EXPECT_EQ(reader.OpenUpgradeFile((m_dir.Path() + "/missing.bin").c_str(), &header), -1);
    EXPECT_EQ(reader.OpenUpgradeFile(Write(Bytes(12, 0xD1)).c_str(), &header), -2);

    Bytes wrongMagic = BuildUpgradeFile(ForThisCamera({}));
    wrongMagic[3] = 0xBC;
    const std::string path = Write(wrongMagic, "wrong.bin");
    EXPECT_EQ(reader.OpenUpgradeFile(path.c_str(), &header), -3);
    EXPECT_EQ(OpenDescriptorsOn(path), 0);

    // D1 63 78 BB opens; the file stays open until closed.
    const std::string good = Write(BuildUpgradeFile(ForThisCamera({Element(1, 8, 1)})), "good.bin");
    ASSERT_EQ(reader.OpenUpgradeFile(good.c_str(), &header), 0);
    EXPECT_EQ(header.deviceId, kDeviceId);
    EXPECT_EQ(header.totalBytes, 8u);
    EXPECT_EQ(header.elementCount, 1u);
    EXPECT_EQ(header.cameraCount, 2u);
    EXPECT_EQ(OpenDescriptorsOn(good), 1);
    std::list<Tag_UpgradeCameraInfo> cameras;
    ASSERT_EQ(reader.ReadSupportCameraList(&header, cameras), 0);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras.back().sensorType, kSensor);
    EXPECT_EQ(cameras.back().boardId, kBoard);
    reader.CloseUpgradeFile();
    EXPECT_EQ(OpenDescriptorsOn(good), 0);

    UpgradeElmentHeader el = {};
    BYTE* data = nullptr;
    EXPECT_EQ(reader.ReadUpgradeFile(&el, &data), -1);  // no open file
}

TEST_F(UpgradeTest, PayloadWordsAreUnscrambledWithTheirOwnKeys)
{
    // Written byte by byte: an element of 10 bytes, keys 0x11223344,
    // 0xA5A5A5A5, 0, 0. Word 0 is stored as 0, word 1 as 0xFFFFFFFF, and
    // bytes 8 and 9 are taken as stored.
    Bytes file = {0xD1, 0x63, 0x78, 0xBB, 0x90, 0x02, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                  14,   0,    0,    0,    0x01, 0x00, 0x0C, 0xAA,
                  0xDD, 0x63, 0x78, 0xBB, 0, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0,
                  0x44, 0x33, 0x22, 0x11, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xFF};
    auto cam = Usb3Camera();
    CUpgradeU3Camera reader(cam.get());
    UpgradeFileHeader header = {};
    ASSERT_EQ(reader.OpenUpgradeFile(Write(file).c_str(), &header), 0);
    std::list<Tag_UpgradeCameraInfo> cameras;
    ASSERT_EQ(reader.ReadSupportCameraList(&header, cameras), 0);
    UpgradeElmentHeader el = {};
    BYTE* data = nullptr;
    ASSERT_EQ(reader.ReadUpgradeFile(&el, &data), 10);
    EXPECT_EQ(el.type, 1u);
    EXPECT_EQ(Bytes(data, data + 10), (Bytes{0x44, 0x33, 0x22, 0x11, 0x5A, 0x5A, 0x5A, 0x5A, 0xEE, 0xFF}));
    reader.FreeReadDataBuffer(data);
    EXPECT_EQ(reader.ReadUpgradeFile(&el, &data), 0);  // nothing left
    EXPECT_EQ(data, nullptr);
}

TEST_F(UpgradeTest, SupportedCameraRecordsMustHoldSensorAndBoardTogether)
{
    struct Case {
        const char* name;
        uint32_t deviceId;
        std::vector<std::pair<uint32_t, uint32_t>> cameras;
        bool fits;
    };
    const Case cases[] = {
        {"listed", kDeviceId, {{kSensor, kBoard}}, true},
        {"among others", kDeviceId, {{38, 0xAA220007}, {kSensor, kBoard}}, true},
        {"other device id", 0x0291, {{kSensor, kBoard}}, false},
        {"sensor of one record, board of another", kDeviceId, {{kSensor, 0xAA0C0002}, {13, kBoard}}, false},
        {"other board", kDeviceId, {{kSensor, 0xAA0C0002}}, false},
        {"no cameras", kDeviceId, {}, false},
    };
    auto cam = Usb3Camera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeFileParts parts;
        parts.deviceId = c.deviceId;
        parts.cameras = c.cameras;
        CUpgradeU3Camera reader(cam.get());
        UpgradeFileHeader header = {};
        ASSERT_EQ(reader.OpenUpgradeFile(Write(BuildUpgradeFile(parts)).c_str(), &header), 0);
        EXPECT_EQ(reader.IsUpgradeFileForCamera(&header), c.fits);
    }
}

// --- whole upgrades ------------------------------------------------------------

namespace {

// An FPGA design element that names its FPGA type and version.
UpgradeElementParts Design(uint32_t fpgaType, uint32_t version)
{
    UpgradeElementParts e;
    e.type = 2;
    e.payload = nbxtest::DesignImage(3000, fpgaType, version, kSensor);
    return e;
}

}  // namespace

// Every file a USB 3.0 camera may be handed: the answer, and either every
// element in its region or the whole flash as it was (nothing is written
// unless all of the file can be).
TEST_F(UpgradeTest, UpgradeFilesAsATable)
{
    const UpgradeElementParts fw = Element(1, 3000, 1);
    const UpgradeElementParts fpga = Element(2, 5000, 2);
    const Bytes valid = BuildUpgradeFile(ForThisCamera({fw, fpga}));
    const size_t list = 20 + 2 * 8;  // file header and two camera records
    const size_t second = list + 32 + fw.payload.size();
    auto cut = [&](size_t n) { return Bytes(valid.begin(), valid.begin() + n); };
    auto parts = [&](auto change) {
        UpgradeFileParts s = ForThisCamera({fw, fpga});
        change(s);
        return BuildUpgradeFile(s);
    };
    const UpgradeElementParts fwAtLimit = Element(1, 0x10000, 3);
    const UpgradeElementParts fwOverIdentity = Element(1, 0x10001, 4);
    const UpgradeElementParts fpgaToFlashEnd = Element(2, kFlashSize - kFpgaData, 5);
    const UpgradeElementParts fpgaOverFlashEnd = Element(2, kFlashSize - kFpgaData + 1, 6);
    // FPGA type 9 opens with version 0x2201 only.
    const UpgradeElementParts design = Design(9, 0x2201);
    const UpgradeElementParts empty = Element(2, 0, 0);
    Bytes withJunk = valid;
    withJunk.insert(withJunk.end(), {0xDD, 0x63, 0x78, 0xBB, 0xFF, 0xFF});

    struct Case {
        const char* name;
        Bytes file;
        int expected;
        std::vector<UpgradeElementParts> written;  // what the regions hold after a success
    };
    const Case cases[] = {
        {"one element", BuildUpgradeFile(ForThisCamera({fw})), 0, {fw}},
        {"two elements", valid, 0, {fw, fpga}},
        {"skipped types between and after",
         BuildUpgradeFile(ForThisCamera({Element(3, 100, 5), fw, Element(7, 64, 6), fpga, Element(9, 10, 7)})), 0,
         {fw, fpga}},
        {"firmware up to the identity blocks", BuildUpgradeFile(ForThisCamera({fwAtLimit})), 0, {fwAtLimit}},
        {"FPGA data up to the end of the flash", BuildUpgradeFile(ForThisCamera({fpgaToFlashEnd})), 0,
         {fpgaToFlashEnd}},
        {"a design the camera opens", BuildUpgradeFile(ForThisCamera({fw, design})), 0, {fw, design}},
        {"element count of one", parts([](UpgradeFileParts& s) { s.elementCount = 1; }), 0, {fw}},
        {"bytes after the last counted element", withJunk, 0, {fw, fpga}},
        // An empty element ends the elements where the count or the file
        // ends; before both, it would drop the elements after it.
        {"an empty element where the count is reached",
         parts([&](UpgradeFileParts& s) {
             s.elements = {fw, empty, fpga};
             s.elementCount = 2;
         }),
         0, {fw}},
        {"an empty element last in the file, before the count",
         parts([&](UpgradeFileParts& s) {
             s.elements = {fw, empty};
             s.elementCount = 5;
         }),
         0, {fw}},
        {"an empty element before the count is reached", BuildUpgradeFile(ForThisCamera({fw, empty, fpga})), -54, {}},
        {"an empty element first", BuildUpgradeFile(ForThisCamera({empty, fw})), -54, {}},
        // Nothing for this camera to write.
        {"no element", BuildUpgradeFile(ForThisCamera({})), -4, {}},
        {"an empty element alone", BuildUpgradeFile(ForThisCamera({empty})), -4, {}},
        {"only types the camera does not take", BuildUpgradeFile(ForThisCamera({Element(3, 100, 5), Element(7, 64, 6)})),
         -4, {}},
        {"wrong file magic", parts([](UpgradeFileParts& s) { s.magic = 0xBB7863D2; }), -4, {}},
        {"wrong magic of the second element",
         parts([](UpgradeFileParts& s) { s.elements[1].magic = 0xBB7863D1; }), -54, {}},
        {"empty file", Bytes(), -23, {}},
        {"cut in the file header", cut(12), -23, {}},
        {"cut after the file header", cut(20), -4, {}},
        {"cut after the camera list", cut(list), -54, {}},
        {"cut in the first element header", cut(list + 16), -54, {}},
        {"cut after the first element header", cut(list + 32), -54, {}},
        {"cut in the first payload", cut(list + 32 + 100), -54, {}},
        {"cut after the first element", cut(second), -54, {}},
        {"cut in the second element header", cut(second + 31), -54, {}},
        {"cut in the second payload", cut(valid.size() - 1), -54, {}},
        {"element count beyond the file", parts([](UpgradeFileParts& s) { s.elementCount = 3; }), -54, {}},
        {"one element where the count promises 0xFFFFFFFF", nbxtest::FirstElementPromisingMore(ForThisCamera({fw, fpga})),
         -54, {}},
        {"camera count beyond the file", parts([](UpgradeFileParts& s) { s.cameraCount = 0x20000000; }), -4, {}},
        {"payload size beyond the file", parts([](UpgradeFileParts& s) { s.elements[1].size = 0xFFFFFFF0; }), -54,
         {}},
        {"another device id", parts([](UpgradeFileParts& s) { s.deviceId = 0x0291; }), -4, {}},
        {"another board", parts([](UpgradeFileParts& s) { s.cameras = {{kSensor, 0xAA220002}}; }), -4, {}},
        {"firmware into the identity blocks", BuildUpgradeFile(ForThisCamera({fpga, fwOverIdentity})), -55, {}},
        {"FPGA data beyond the end of the flash", BuildUpgradeFile(ForThisCamera({fw, fpgaOverFlashEnd})), -55, {}},
        {"a design of a version the camera does not open", BuildUpgradeFile(ForThisCamera({fw, Design(9, 0x2200)})),
         -4, {}},
        {"a design with a version wider than the register",
         BuildUpgradeFile(ForThisCamera({fw, Design(9, 0x12201)})), -4, {}},
        {"a design for another FPGA type", BuildUpgradeFile(ForThisCamera({fw, Design(8, 0x2201)})), -4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Usb3Camera();
        const Bytes before = cam->flash;
        ProgressLog log;
        EXPECT_EQ(Upgrade(*cam, c.file, &log), c.expected);
        const Bytes& after = cam->flash;
        EXPECT_EQ(Range(after, kMain, kIdentityEnd - kMain), Range(before, kMain, kIdentityEnd - kMain));
        if (c.expected != 0) {
            EXPECT_TRUE(after == before);
            EXPECT_TRUE(log.percents.empty());  // refused before anything was written
            continue;
        }
        for (const UpgradeElementParts& e : c.written) {
            EXPECT_EQ(Range(after, e.type == 1 ? 0 : kFpgaData, e.payload.size()), e.payload);
        }
        ASSERT_FALSE(log.percents.empty());
        EXPECT_EQ(log.percents.front(), 0);
        EXPECT_EQ(log.percents.back(), 100);
    }
}

// The design check is for FPGAs that boot their design themselves: a
// host-configured FPGA gets the library's own image at every open.
TEST_F(UpgradeTest, DesignsOfHostConfiguredFpgasAreNotChecked)
{
    auto cam = Usb3Camera(106);
    const UpgradeElementParts design = Design(106, 0x1377);
    EXPECT_EQ(Upgrade(*cam, BuildUpgradeFile(ForThisCamera({design}))), 0);
    EXPECT_EQ(Range(cam->flash, kFpgaData, design.payload.size()), design.payload);
}

TEST_F(UpgradeTest, RegionIsErasedBySectorAndWrittenByVerifiedPage)
{
    // An element of type 2 with 5000 bytes: sectors 0x20000 and 0x21000;
    // pages at 0x20000, 0x20400, 0x20800, 0x20C00 and 0x21000, the last
    // with 904 new bytes and the rest of the page left erased.
    auto cam = Usb3Camera();
    const UpgradeElementParts fpga = Element(2, 5000, 9);
    cam->ClearRequests();
    ASSERT_EQ(Upgrade(*cam, BuildUpgradeFile(ForThisCamera({fpga}))), 0);
    std::vector<uint32_t> erased;
    for (const auto& r : cam->RequestsFor(usbreq::kEraseFlash)) {
        ASSERT_EQ(r.out.size(), 4u);
        EXPECT_EQ(r.index, 0);  // 4 KiB sector
        erased.push_back(r.out[0] | r.out[1] << 8 | r.out[2] << 16 | static_cast<uint32_t>(r.out[3]) << 24);
    }
    EXPECT_EQ(erased, (std::vector<uint32_t>{0x20000, 0x21000}));
    std::vector<uint32_t> pages;
    for (const auto& r : cam->RequestsFor(usbreq::kWriteFlash)) {
        EXPECT_EQ(r.out.size(), 1024u);
        pages.push_back(static_cast<uint32_t>(r.value) << 16 | r.index);
    }
    EXPECT_EQ(pages, (std::vector<uint32_t>{0x20000, 0x20400, 0x20800, 0x20C00, 0x21000}));
    EXPECT_EQ(cam->RequestsFor(usbreq::kReadFlash).size(), 5u);
    const Bytes last = cam->RequestsFor(usbreq::kWriteFlash).back().out;
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 904), Bytes(fpga.payload.begin() + 4096, fpga.payload.end()));
    EXPECT_EQ(Bytes(last.begin() + 904, last.end()), Bytes(120, 0xFF));
    EXPECT_EQ(Range(cam->flash, 0x20000, 5000), fpga.payload);
    EXPECT_EQ(Range(cam->flash, 0x20000 + 5000, 0x2000 - 5000), Bytes(0x2000 - 5000, 0xFF));
}

TEST_F(UpgradeTest, WriterFailuresAnswerTheirCodes)
{
    const Bytes file = BuildUpgradeFile(ForThisCamera({Element(1, 3000, 1), Element(2, 2000, 2)}));
    struct Case {
        const char* name;
        uint8_t request;
        int skip;  // requests of that kind that pass first
        int expected;
    };
    const Case cases[] = {
        {"first erase", usbreq::kEraseFlash, 0, -55},
        {"second element's erase", usbreq::kEraseFlash, 1, -55},
        {"page write", usbreq::kWriteFlash, 2, -55},
        {"read back", usbreq::kReadFlash, 0, -55},
        {"device type", usbreq::kDeviceType, 0, -13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Usb3Camera();
        int seen = 0;
        cam->hook = [&](const nbxtest::UsbRequest& r, Bytes*, int* result) {
            if (r.request != c.request || seen++ != c.skip) {
                return false;
            }
            *result = LIBUSB_ERROR_PIPE;
            return true;
        };
        const Bytes identity = Range(cam->flash, kMain, kIdentityEnd - kMain);
        ProgressLog log;
        EXPECT_EQ(Upgrade(*cam, file, &log), c.expected);
        EXPECT_EQ(Range(cam->flash, kMain, kIdentityEnd - kMain), identity);
        EXPECT_TRUE(log.percents.empty() || log.percents.back() != 100);
    }

    // A bit that will not program shows in the read-back.
    auto cam = Usb3Camera();
    FakeUsbCamera* model = cam.get();
    cam->hook = [model](const nbxtest::UsbRequest& r, Bytes*, int*) {
        if (r.request == usbreq::kWriteFlash && r.value == 0 && r.index == 0x0400) {
            model->flash[0x0410] = 0;  // stuck at 0 where the page needs a 1
        }
        return false;
    };
    EXPECT_EQ(Upgrade(*cam, file), -55);
}

TEST_F(UpgradeTest, DevicesWithoutAnUpgradeAnswerUnsupported)
{
    auto cam = Usb3Camera();
    cam->deviceType = 0x2001;
    EXPECT_EQ(Upgrade(*cam, BuildUpgradeFile(ForThisCamera({Element(1, 100, 1)}))), -4);
    EXPECT_TRUE(cam->RequestsFor(usbreq::kEraseFlash).empty());
}

TEST_F(UpgradeTest, OnlyRegularFilesAreOpened)
{
    auto cam = Usb3Camera();
    const std::string fifo = m_dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const char* const paths[] = {
        "missing.bin",
        nullptr,
        ".",          // a directory
        "/dev/zero",  // a device
        "fifo",       // no writer: an open that waited for one would never return
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path != nullptr ? path : "null");
        const std::string full = path == nullptr ? "" : path[0] == '/' ? path : m_dir.Path() + "/" + path;
        EXPECT_EQ(cam->Upgrade(path != nullptr ? full.c_str() : nullptr, nullptr, nullptr), -22);
    }
    EXPECT_TRUE(cam->RequestsFor(usbreq::kEraseFlash).empty());
}

TEST_F(UpgradeTest, Usb2FpgaFlashStopsWhereTheCameraIsGone)
{
    // 1000 bytes are 250 words in four pages ("N1WG" and 63 words, then 64
    // each). The camera is unplugged after the second page: the pages sent
    // are 63 and 127 words (25 % and 50 %) of the file's only element, 24 %
    // and 49 % of its total.
    auto cam = Usb2Camera();
    cam->ClearRequests();
    int pages = 0;
    size_t calls = 0;
    size_t goneAt = 0;
    cam->hook = [&](const nbxtest::UsbRequest& r, Bytes*, int* result) {
        ++calls;
        if (goneAt != 0) {
            *result = LIBUSB_ERROR_NO_DEVICE;
            return true;
        }
        if (r.request == usbreq::kFpgaBridge && r.index == usbreq::kBridgeData && !r.in && r.value == 26 << 8 &&
            ++pages == 2) {
            goneAt = calls + 1;  // from the next request on
        }
        return false;
    };
    const std::string path = Write(BuildUpgradeFile(ForThisCamera({Element(4, 1000, 1)})));
    ProgressLog log;
    EXPECT_EQ(FastU2Upgrade(cam.get()).Upgrade(path.c_str(), &ProgressLog::Record, &log), -55);
    EXPECT_EQ(log.percents, (std::vector<int>{0, 24, 49}));
    // The request that found it gone, the check whether it still answers,
    // and leaving the bridge.
    ASSERT_NE(goneAt, 0u);
    EXPECT_EQ(cam->Requests().size() - (goneAt - 1), 3u);
}

TEST_F(UpgradeTest, Usb2FpgaFlashElementMustFitTheLargestFlash)
{
    // The flash holds the marker word, then the design: 16 MiB - 4 bytes
    // fill the largest flash the boards carry; a word more is refused
    // before the bridge is asked for anything. The erase fails, so a design
    // that is taken goes no further than that.
    struct Case {
        const char* name;
        size_t size;
        bool erased;
    };
    const Case cases[] = {
        {"filling the flash", (16u << 20) - 4, true},
        {"one word more than the flash holds", 16u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Usb2Camera();
        cam->ClearRequests();
        cam->hook = [](const nbxtest::UsbRequest& r, Bytes*, int* result) {
            if (r.request != usbreq::kFpgaBridge || r.index != usbreq::kBridgeErase) {
                return false;
            }
            *result = LIBUSB_ERROR_PIPE;
            return true;
        };
        const std::string path = Write(BuildUpgradeFile(ForThisCamera({Element(4, c.size, 1)})));
        EXPECT_EQ(FastU2Upgrade(cam.get()).Upgrade(path.c_str(), nullptr, nullptr), -55);
        const auto bridge = cam->RequestsFor(usbreq::kFpgaBridge);
        EXPECT_EQ(std::any_of(bridge.begin(), bridge.end(),
                              [](const nbxtest::UsbRequest& r) { return r.index == usbreq::kBridgeErase; }),
                  c.erased);
        EXPECT_EQ(bridge.empty(), !c.erased);
    }
}

// --- progress ------------------------------------------------------------------

TEST_F(UpgradeTest, ProgressCountsBytesAgainstTheFilesTotal)
{
    struct Case {
        const char* name;
        std::vector<UpgradeElementParts> elements;
        std::optional<uint32_t> total;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // T = 10000 in pages of 1024: 1024 * 99 / 10000 = 10, 2048 -> 20,
        // ... 8192 -> 81, 9216 -> 91, 10000 -> 99; then the end.
        {"one element of 10000 bytes", {Element(1, 10000, 1)}, std::nullopt,
         {0, 10, 20, 30, 40, 50, 60, 70, 81, 91, 99, 100}},
        // The skipped 2000 bytes count as written: 2000 * 99 / 3024 = 65
        // (not reported, nothing was written), then 3024 -> 99.
        {"skipped element first", {Element(5, 2000, 2), Element(1, 1024, 3)}, std::nullopt, {0, 99, 100}},
        // A skipped last element ends the upgrade like any other.
        {"skipped element last", {Element(1, 1024, 3), Element(5, 2000, 2)}, std::nullopt, {0, 33, 100}},
        {"no total", {Element(1, 3000, 4)}, 0u, {0, 100}},
        // A total that is too small holds the figure at 99 until the end.
        {"total too small", {Element(1, 3000, 4)}, 1000u, {0, 99, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Usb3Camera();
        UpgradeFileParts parts = ForThisCamera(c.elements);
        parts.totalBytes = c.total;
        ProgressLog log;
        EXPECT_EQ(Upgrade(*cam, BuildUpgradeFile(parts), &log), 0);
        EXPECT_EQ(log.percents, c.expected);
    }
    // Without a progress function the upgrade runs the same.
    auto cam = Usb3Camera();
    EXPECT_EQ(Upgrade(*cam, BuildUpgradeFile(ForThisCamera({Element(1, 3000, 4)}))), 0);
}
