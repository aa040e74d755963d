// Firmware upgrades of simulated cameras through the real libusb: a USB 3.0
// camera's SPI flash, and a USB 2.0 camera's boot EEPROM, MachXO2 and FPGA
// configuration flash, reached from the camera layer; then the faults the
// camera can show (erase failures, bits that will not program, a MachXO2
// that stays busy, reports FAIL or reads back different, a bridge whose
// erase fails) and elements refused before anything is sent. Every upgrade
// leaves the camera's identity storage as it was.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/UpgradeTestFiles.h"
#include "CameraApi.h"
#include "CameraObject.h"
#include "LibUsbCameraFactory.h"
#include "SimExportedCamera.h"
#include "UpgradeU2Camera.h"
#include "UsbCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using Bytes = std::vector<uint8_t>;
using nbxtest::BuildJedec;
using nbxtest::BuildUpgradeFile;
using nbxtest::JedecRows;
using nbxtest::JedecParts;
using nbxtest::JoinRows;
using nbxtest::PayloadBytes;
using nbxtest::UpgradeElementParts;
using nbxtest::UpgradeFileParts;

// Device IDs, sensor and boards of the profiles (upper 16 bits of the
// stored device ID).
constexpr uint32_t kMainRoadDeviceId = 0x0290;
constexpr uint32_t kBridgeLoadedDeviceId = 0x0293;
// Every file built by FileFor lists this one sensor. The boards and device IDs are varied instead,
// to make files fit or miss a camera.
constexpr uint32_t kSensor = 14;
// A file pairing kBridgeLoadedDeviceId with this board is refused with -4, so the board is checked
// as well as the device ID.
constexpr uint32_t kMainRoadBoard = 0xAA0C0001;
constexpr uint32_t kBridgeLoadedBoard = 0xAA220008;
// Identity storage: flash blocks and user data; the EEPROM from 0x3800.
constexpr uint32_t kFlashIdentity = 0x10000;
// Identity blocks cover 0x10000 up to 0x20000. The FPGA element starts right at 0x20000, so a
// firmware element of 0x10001 bytes written from 0 overlaps the identity by one byte.
constexpr size_t kFlashIdentitySize = 0x10000;
// Boot images go to the EEPROM from address 0, so a boot payload of 0x3801 bytes reaches one byte
// into this region.
constexpr uint32_t kEepromIdentity = 0x3800;
// 0x8000 - 0x3800 = 0x4800 bytes, which is everything from the identity start to the end of the
// 0x8000 bytes the tests read.
constexpr size_t kEepromIdentitySize = 0x8000 - 0x3800;

using nbxtest::ProgressLog;

// An empty log fails. Repeated percentages pass, because is_sorted only requires a non-decreasing
// run, so 0, 0, 50, 100 is accepted.
bool RunsFromZeroToHundred(const ProgressLog& log)
{
    const std::vector<int>& p = log.percents;
    return !p.empty() && p.front() == 0 && p.back() == 100 && std::is_sorted(p.begin(), p.end());
}

// Takes the payload by value and moves it in, so callers can pass temporaries without a second
// copy.
UpgradeElementParts Element(uint32_t type, Bytes payload)
{
    UpgradeElementParts e;
    e.type = type;
    e.payload = std::move(payload);
    return e;
}

// The device ID and the board are separate parameters so each can be mismatched on its own. The
// camera list always holds the single pair (kSensor, board).
UpgradeFileParts FileFor(uint32_t deviceId, uint32_t board, std::vector<UpgradeElementParts> elements)
{
    UpgradeFileParts f;
    f.deviceId = deviceId;
    f.cameras = {{kSensor, board}};
    f.elements = std::move(elements);
    return f;
}

// Uses EXPECT, not ASSERT, so the path comes back even if the write failed. Files built with the
// default name overwrite each other, which is why a second file that must sit beside the first
// gets its own name.
std::string WriteUpgradeFile(const UpgradeFileParts& parts, const char* name = "upgrade.bin")
{
    const std::string path = std::string("./") + name;
    EXPECT_TRUE(nbxtest::WriteFileBytes(path, BuildUpgradeFile(parts)));
    return path;
}

// Copies the characters only, with no terminating zero, so a JEDEC element's length equals the
// text's length.
Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// An FPGA design of 1000 bytes for `fpgaType` answering `version`; type 108
// opens with 0x1305.
Bytes Design(uint32_t version, uint32_t fpgaType = 108)
{
    return nbxtest::DesignImage(1000, fpgaType, version, kSensor);
}

// A MachXO2-256 configuration (575 rows) with four UFM rows.
JedecParts SmallJedec()
{
    // Rows 0 to 574 are configuration and rows 575 to 578 are UFM, as the JoinRows ranges in the
    // tests show. Resizing to 575 leaves a configuration-only file.
    JedecParts j;
    j.deviceName = "LCMXO2-256HC-4SG32";
    j.rows = JedecRows(575 + 4, 11);
    j.featureRow = {0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0x01};
    j.featureBits = {0x06, 0x20};
    return j;
}

// I2C writes to the MachXO2, in order.
std::vector<Bytes> MachXO2Writes(const nbxsim::SimCamera& cam)
{
    // Requests with bit 7 of bmRequestType clear are host-to-device in USB. The request and value
    // filter selects the MachXO2 I2C writes, so status reads and other traffic are left out.
    std::vector<Bytes> out;
    for (const auto& r : cam.Requests()) {
        if (r.request == 0xD4 && !(r.requestType & 0x80) && r.value == 0x40) {
            out.push_back(r.outData);
        }
    }
    return out;
}

// With in set, only device-to-host requests (bit 7 set) are counted; otherwise only host-to-device
// ones. This lets one request code be counted per direction.
size_t CountRequests(const nbxsim::SimCamera& cam, uint8_t request, bool in)
{
    const auto all = cam.Requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const nbxsim::SimRequestRecord& r) {
        return r.request == request && ((r.requestType & 0x80) != 0) == in;
    }));
}

// --- through the camera layer ------------------------------------------------------

class UpgradeTest : public nbxsim::ExportedCameraTest {
protected:
    // Returns null when the listed camera did not open, so callers' ASSERT_NE stops the test
    // before any upgrade is tried.
    CameraHandle Open()
    {
        OpenListedCamera();
        return m_open ? FindCameraObject(m_id, false)->control : nullptr;
    }
    // What every upgrade must leave: a camera that opens again and streams.
    void ReopenAndStream()
    {
        // The camera is closed and reopened, not left open, so that anything the upgrade changed
        // is loaded again at open time.
        ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
        m_open = false;
        ASSERT_EQ(NBXOpenCamera(m_id), NBX_OK);
        m_open = true;
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        std::vector<unsigned char> frame(1920 * 1080 * 4);
        EXPECT_EQ(NBXGetVideoData(m_id, frame.data(), static_cast<long>(frame.size()), kWorkTimeoutMs), NBX_OK);
        EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    }
};

// Firmware lands at flash 0 and FPGA data at 0x20000. Identity blocks at 0x10000 lie between the
// two and must survive byte for byte.
TEST_F(UpgradeTest, Usb3FlashTakesBothRegionsAndKeepsIdentity)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("UP-U3"));
    CameraHandle handle = Open();
    ASSERT_NE(handle, nullptr);
    const Bytes identity = cam->ReadFlash(kFlashIdentity, kFlashIdentitySize);
    const Bytes firmware = PayloadBytes(3000, 1);
    const Bytes fpga = PayloadBytes(5000, 2);
    const std::string path = WriteUpgradeFile(FileFor(
        kMainRoadDeviceId, kMainRoadBoard, {Element(1, firmware), Element(7, PayloadBytes(100, 3)), Element(2, fpga)}));
    ProgressLog log;
    EXPECT_EQ(CameraUpgrade(handle, path.c_str(), &ProgressLog::Record, &log), 0);
    EXPECT_EQ(cam->ReadFlash(0, firmware.size()), firmware);
    EXPECT_EQ(cam->ReadFlash(0x20000, fpga.size()), fpga);
    // The FPGA region is erased in 0x2000-byte steps: 0x2000 - 5000 = 3192 bytes after the payload
    // must read back as erased 0xFF.
    EXPECT_EQ(cam->ReadFlash(0x20000 + fpga.size(), 0x2000 - fpga.size()), Bytes(0x2000 - fpga.size(), 0xFF));
    EXPECT_EQ(cam->ReadFlash(kFlashIdentity, kFlashIdentitySize), identity);
    EXPECT_TRUE(RunsFromZeroToHundred(log));
    // More than three reports, so progress also moves between 0 and 100, not just at the ends.
    EXPECT_GT(log.percents.size(), 3u);

    // A file for another camera changes nothing.
    const std::string other = WriteUpgradeFile(
        FileFor(kBridgeLoadedDeviceId, kMainRoadBoard, {Element(1, PayloadBytes(3000, 9))}), "other.bin");
    // The refused file leaves the firmware written by the first upgrade in place.
    EXPECT_EQ(CameraUpgrade(handle, other.c_str(), nullptr, nullptr), -4);
    EXPECT_EQ(cam->ReadFlash(0, firmware.size()), firmware);
    // A null handle fails with -6 before the file is used at all.
    EXPECT_EQ(CameraUpgrade(nullptr, path.c_str(), nullptr, nullptr), -6);
    ReopenAndStream();
}

TEST_F(UpgradeTest, Usb2TakesBootEepromMachXO2AndFpgaFlash)
{
    auto cam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("UP-U2"));
    CameraHandle handle = Open();
    ASSERT_NE(handle, nullptr);
    const Bytes identity = cam->ReadEeprom(kEepromIdentity, kEepromIdentitySize);
    // The boot payload goes to EEPROM address 0 and, at 3000 bytes, ends well below the identity
    // at 0x3800.
    const Bytes boot = PayloadBytes(3000, 4);
    const JedecParts jedec = SmallJedec();
    // 1000 bytes, 250 words: "N1WG" and 63 words, 64, 64, then 59 words and
    // 5 erased words; a version that type 108 opens with.
    const Bytes design = Design(0x1305);
    const std::string path = WriteUpgradeFile(FileFor(kBridgeLoadedDeviceId, kBridgeLoadedBoard,
                                                      {Element(1, boot), Element(2, PayloadBytes(64, 5)),
                                                       Element(3, TextBytes(BuildJedec(jedec))), Element(4, design)}));
    ProgressLog log;
    EXPECT_EQ(CameraUpgrade(handle, path.c_str(), &ProgressLog::Record, &log), 0);
    EXPECT_TRUE(RunsFromZeroToHundred(log));

    // The boot image is compared over its own length only, so bytes beyond 3000 are not checked.
    EXPECT_EQ(cam->ReadEeprom(0, boot.size()), boot);
    EXPECT_EQ(cam->ReadEeprom(kEepromIdentity, kEepromIdentitySize), identity);

    // Rows 575 to 578 of the file must go to UFM and not to configuration, so the split point is
    // checked on both sides.
    EXPECT_EQ(cam->MachXO2ConfigRows(), JoinRows(jedec.rows, 0, 575));
    EXPECT_EQ(cam->MachXO2UfmRows(), JoinRows(jedec.rows, 575, 579));
    EXPECT_EQ(cam->MachXO2FeatureRow(), jedec.featureRow);  // the device's differed: programmed
    EXPECT_EQ(cam->MachXO2FeatureBits(), jedec.featureBits);

    Bytes pages = {'N', '1', 'W', 'G'};
    for (size_t w = 0; w < 250; ++w) {  // each word big-endian
        pages.insert(pages.end(), {design[4 * w + 3], design[4 * w + 2], design[4 * w + 1], design[4 * w]});
    }
    // "N1WG" plus 1000 bytes fills 251 words of the 256 in four 64-word pages. Reading 1280 bytes
    // also checks that the whole fifth page stays erased.
    pages.resize(5 * 256, 0xFF);  // 5 erased words end the fourth page; no fifth page
    EXPECT_EQ(cam->ReadBridgeFlash(0, 5 * 256), pages);
    // The FPGA reloaded from its flash runs the new design, and boots it
    // again when the camera opens.
    EXPECT_TRUE(cam->FpgaConfigured());
    // The version is checked before and after the reopen, so it is known both that the FPGA
    // reloaded now and that it boots the same design again.
    EXPECT_EQ(cam->FpgaVersion(), 0x1305);
    ReopenAndStream();
    EXPECT_EQ(cam->FpgaVersion(), 0x1305);
}

// --- faults, on the device itself with the waits cut short ---------------------------

class FastU2Upgrade : public CUpgradeU2Camera {
public:
    using CUpgradeU2Camera::CUpgradeU2Camera;

protected:
    // Every wait returns at once, so fault paths such as 10000 status polls run without delay. The
    // requests themselves are still sent and counted.
    void WaitUs(uint32_t) override {}
};

class UpgradeFaultTest : public nbxsim::SimCameraTest {
protected:
    // Releases the device before the factory that listed it, the reverse of their creation, then
    // lets the base class remove the simulated cameras.
    void TearDown() override
    {
        m_device.reset();
        m_factory.reset();
        SimCameraTest::TearDown();
    }
    // The one listed device, opened by the factory.
    CUsbCamera* Device()
    {
        // The device is created on first use and reused by later calls. If the list does not hold
        // exactly one device, m_device stays null, and the dynamic_cast of null returns null.
        if (!m_device) {
            m_factory = std::make_unique<CLibUsbCameraFactory>();
            std::vector<CQNDeviceShared> devices;
            EXPECT_EQ(m_factory->GetDeviceList(devices), 0);
            EXPECT_EQ(devices.size(), 1u);
            if (devices.size() == 1) {
                m_device = devices[0];
            }
        }
        return dynamic_cast<CUsbCamera*>(m_device.get());
    }

private:
    std::unique_ptr<CLibUsbCameraFactory> m_factory;
    CQNDeviceShared m_device;
};

TEST_F(UpgradeFaultTest, Usb3FlashFaults)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("UP-F3"));
    CUsbCamera* dev = Device();
    ASSERT_NE(dev, nullptr);
    const Bytes identity = cam->ReadFlash(kFlashIdentity, kFlashIdentitySize);
    Bytes fpga = PayloadBytes(5000, 2);
    // Element 2 is written from 0x20000, so payload byte 0x10 lands at 0x20010. Together with
    // SetStuckFlashBits(0x20010, 0x01), that bit stays set and readback differs.
    fpga[0x10] = 0x00;  // needs bit 0 of 0x20010 to program
    const std::string file = WriteUpgradeFile(
        FileFor(kMainRoadDeviceId, kMainRoadBoard, {Element(1, PayloadBytes(3000, 1)), Element(2, fpga)}));
    // The FPGA element comes first, yet sendsErase is false for this file. The oversized firmware
    // must therefore be refused before any element is erased.
    const std::string overIdentity = WriteUpgradeFile(
        FileFor(kMainRoadDeviceId, kMainRoadBoard, {Element(2, fpga), Element(1, PayloadBytes(0x10001, 1))}),
        "over.bin");
    // The 16 MiB flash ends 0x1000000 - 0x20000 bytes above the FPGA data.
    const std::string overFlashEnd = WriteUpgradeFile(
        FileFor(kMainRoadDeviceId, kMainRoadBoard,
                {Element(1, PayloadBytes(3000, 1)), Element(2, PayloadBytes(0x1000000 - 0x20000 + 1, 2))}),
        "beyond.bin");
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string path;
        int expected;
        bool sendsErase;
    };
    const Case cases[] = {
        {"erase fails", [&] { cam->InjectControlFault(0xBC, nbxsim::ControlFault::Stall); }, file, -55, true},
        {"a bit that will not program", [&] { cam->SetStuckFlashBits(0x20010, 0x01); }, file, -55, true},
        {"element over the identity blocks", [] {}, overIdentity, -55, false},
        {"FPGA data beyond the end of the flash", [] {}, overFlashEnd, -55, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        cam->ClearRequests();
        // The full 16 MiB is captured before each case so that refused cases can be compared byte
        // for byte.
        const Bytes before = cam->ReadFlash(0, 0x1000000);
        ProgressLog log;
        EXPECT_EQ(dev->Upgrade(c.path.c_str(), &ProgressLog::Record, &log), c.expected);
        // Erase requests go out only in cases that passed validation; a refused file sends none.
        EXPECT_EQ(CountRequests(*cam, 0xBC, false) != 0, c.sendsErase);
        if (!c.sendsErase) {
            EXPECT_TRUE(cam->ReadFlash(0, 0x1000000) == before);
        }
        EXPECT_EQ(cam->ReadFlash(kFlashIdentity, kFlashIdentitySize), identity);
        // A failed upgrade may report progress but must never reach 100.
        EXPECT_TRUE(log.percents.empty() || log.percents.back() != 100);
    }
}

TEST_F(UpgradeFaultTest, Usb2Faults)
{
    auto cam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("UP-F2"));
    CUsbCamera* dev = Device();
    ASSERT_NE(dev, nullptr);
    const Bytes identity = cam->ReadEeprom(kEepromIdentity, kEepromIdentitySize);
    const Bytes jedecText = TextBytes(BuildJedec(SmallJedec()));
    auto none = [] {};
    // Every MachXO2 programming attempt, failed or not, must end with these two writes, in this
    // order.
    const Bytes disableAndNoOp[] = {{0x26, 0, 0}, {0xFF}};
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<UpgradeElementParts> elements;
        // What reached the camera: EEPROM writes, bridge requests, MachXO2 commands.
        bool eepromWrites, bridge, machXO2;
        // A value of -1 skips the poll count; 1 and 10000 check that a FAIL stops after one read
        // and that a busy device is polled 10000 times.
        int statusPolls;  // MachXO2 status reads, when >= 0
    };
    const Case cases[] = {
        {"EEPROM refuses writes", [&] { cam->SetEepromReadOnly(true); }, {Element(1, PayloadBytes(3000, 1))}, true,
         false, false, -1},
        {"bridge erase fails", [&] { cam->InjectControlFault(0xE3, nbxsim::ControlFault::WrongStatus, 1, 164); },
         {Element(4, Design(0x1305))}, false, true, false, -1},
        {"FPGA flash never configures", none, {Element(4, PayloadBytes(1000, 2))}, false, true, false, -1},
        {"MachXO2 FAIL bit", [&] { cam->SetMachXO2Faults(false, true, -1); }, {Element(3, jedecText)}, false, false,
         true, 1},
        // 10000 polls after the erase.
        {"MachXO2 busy forever", [&] { cam->SetMachXO2Faults(true, false, -1); }, {Element(3, jedecText)}, false,
         false, true, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared before each case's own fault is set, so the fault of one case does
        // not affect the next.
        cam->SetEepromReadOnly(false);
        cam->SetMachXO2Faults(false, false, -1);
        c.fault();
        cam->ClearRequests();
        // A new upgrader for each case, so no state carries over from a previous failure.
        FastU2Upgrade upgrade(dev);
        const std::string path =
            WriteUpgradeFile(FileFor(kBridgeLoadedDeviceId, kBridgeLoadedBoard, c.elements));
        EXPECT_EQ(upgrade.Upgrade(path.c_str(), nullptr, nullptr), -55);
        EXPECT_EQ(CountRequests(*cam, 0xA9, false) != 0, c.eepromWrites);
        EXPECT_EQ(CountRequests(*cam, 0xE3, true) != 0, c.bridge);
        const auto writes = MachXO2Writes(*cam);
        EXPECT_EQ(!writes.empty(), c.machXO2);
        if (c.machXO2) {
            ASSERT_GE(writes.size(), 2u);
            EXPECT_TRUE(std::equal(writes.end() - 2, writes.end(), std::begin(disableAndNoOp)));
        }
        if (c.statusPolls >= 0) {
            // Status polls are counted among the MachXO2 writes by the exact four-byte command.
            EXPECT_EQ(std::count(writes.begin(), writes.end(), Bytes{0x3C, 0, 0, 0}), c.statusPolls);
        }
        if (c.bridge) {
            EXPECT_EQ(cam->Requests().back().index, 161);  // the bridge is left
        }
        EXPECT_EQ(cam->ReadEeprom(kEepromIdentity, kEepromIdentitySize), identity);
    }
}

// Broken and hostile files for a USB 2.0 camera whose boot EEPROM, MachXO2
// and FPGA flash hold a working set: each is refused before anything is
// sent, and every memory stays as it was, byte for byte.
TEST_F(UpgradeFaultTest, Usb2BrokenAndHostileFilesWriteNothing)
{
    auto cam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("UP-H2"));
    CUsbCamera* dev = Device();
    ASSERT_NE(dev, nullptr);
    const JedecParts jedec = SmallJedec();
    const std::string jedecText = BuildJedec(jedec);
    // The camera is first given a working boot image, MachXO2 and FPGA design. Only then can
    // byte-for-byte snapshots show that a refused file wrote nothing.
    ASSERT_EQ(FastU2Upgrade(dev).Upgrade(WriteUpgradeFile(FileFor(kBridgeLoadedDeviceId, kBridgeLoadedBoard,
                                                                   {Element(1, PayloadBytes(3000, 4)),
                                                                    Element(3, TextBytes(jedecText)),
                                                                    Element(4, Design(0x1305))}))
                                             .c_str(),
                                         nullptr, nullptr),
              0);

    // Copies the valid JEDEC parts and changes one thing, so each case breaks a single rule of an
    // otherwise valid file.
    auto jedecWith = [&](auto change) {
        JedecParts parts = jedec;
        change(parts);
        return Element(3, TextBytes(BuildJedec(parts)));
    };
    std::string shortRow = jedecText;
    shortRow.erase(shortRow.find("L000000") + 9, 1);  // the first fuse row loses a fuse
    const UpgradeElementParts boot = Element(1, PayloadBytes(2000, 7));
    const UpgradeElementParts design = Element(4, Design(0x1305));
    auto file = [](std::vector<UpgradeElementParts> elements) {
        return BuildUpgradeFile(FileFor(kBridgeLoadedDeviceId, kBridgeLoadedBoard, std::move(elements)));
    };
    // A valid two-element file, used as the base for the cut and over-promising cases.
    const UpgradeFileParts two = FileFor(kBridgeLoadedDeviceId, kBridgeLoadedBoard, {boot, design});
    struct Case {
        const char* name;
        Bytes file;
        int expected;
    };
    const Case cases[] = {
        {"JEDEC of STX alone", file({Element(3, TextBytes("\x02"))}), -55},
        {"JEDEC of STX and junk", file({Element(3, TextBytes("\x02\r\nnot a fuse file\r\n\x03\r\n"))}), -55},
        {"JEDEC one configuration row short", file({jedecWith([](JedecParts& j) { j.rows.resize(574); })}), -55},
        {"JEDEC without its feature row", file({jedecWith([](JedecParts& j) { j.withFeature = false; })}), -55},
        {"JEDEC with a wrong checksum", file({jedecWith([](JedecParts& j) { j.checksum = "0000"; })}), -55},
        {"JEDEC without ETX", file({Element(3, TextBytes(jedecText.substr(0, jedecText.find('\x03'))))}), -55},
        {"JEDEC with a fuse row one fuse short", file({Element(3, TextBytes(shortRow))}), -55},
        // Fewer rows than the fuse count: the UFM would start in the
        // configuration area.
        {"JEDEC missing its last configuration row", file({jedecWith([](JedecParts& j) {
             // 578 rows remain while the fuse count still claims 579 rows of 128 fuses (74112).
             // The reader must not shift the UFM into the configuration area.
             j.rows.erase(j.rows.begin() + 574);
             j.fuseCount = std::to_string(579 * 128);
         })}),
         -55},
        {"JEDEC one UFM row short", file({jedecWith([](JedecParts& j) {
             // Here all 575 configuration rows stay but only three UFM rows remain, against the
             // same claimed 579 * 128 fuses.
             j.rows.resize(578);
             j.fuseCount = std::to_string(579 * 128);
         })}),
         -55},
        {"boot image, then a broken JEDEC", file({boot, Element(3, TextBytes("\x02"))}), -55},
        {"boot image into the identity", file({Element(1, PayloadBytes(0x3801, 1))}), -55},
        {"FPGA flash of part words", file({design, Element(4, PayloadBytes(1001, 2))}), -55},
        // The marker word and 16 MiB: more than the largest flash holds.
        {"FPGA flash beyond the largest flash", file({boot, Element(4, PayloadBytes(16u << 20, 2))}), -55},
        {"an empty element before the count is reached", file({boot, Element(4, {}), design}), -54},
        {"no element", file({}), -4},
        {"only a type the camera does not take", file({Element(2, PayloadBytes(64, 5))}), -4},
        {"cut after its first element", nbxtest::CutAfterFirstElement(two), -54},
        {"one element where the count promises 0xFFFFFFFF", nbxtest::FirstElementPromisingMore(two), -54},
        {"a design of a version type 108 does not open", file({boot, Element(4, Design(0x1377))}), -4},
        {"a design for another FPGA type", file({boot, Element(4, Design(0x1305, 106))}), -4},
        {"a file for another board",
         BuildUpgradeFile(FileFor(kBridgeLoadedDeviceId, kMainRoadBoard, {boot, design})), -4},
    };
    // Snapshots are taken after the working upgrade, so every case is compared against the same
    // loaded set.
    const Bytes eeprom = cam->ReadEeprom(0, 0x8000);
    const Bytes config = cam->MachXO2ConfigRows();
    const Bytes ufm = cam->MachXO2UfmRows();
    const Bytes featureRow = cam->MachXO2FeatureRow();
    const Bytes featureBits = cam->MachXO2FeatureBits();
    const Bytes bridgeFlash = cam->ReadBridgeFlash(0, 0x10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cam->ClearRequests();
        // Every case overwrites the same file, so a leftover from an earlier case cannot be read.
        const std::string path = "./hostile.bin";
        ASSERT_TRUE(nbxtest::WriteFileBytes(path, c.file));
        ProgressLog log;
        // -55 marks a broken element, -54 a missing or truncated one, and -4 a file with nothing
        // this camera takes or one meant for other hardware.
        EXPECT_EQ(FastU2Upgrade(dev).Upgrade(path.c_str(), &ProgressLog::Record, &log), c.expected);
        // Not even a 0% report is made, since refusal happens before the upgrade starts.
        EXPECT_TRUE(log.percents.empty());
        // Cases such as a valid boot image followed by a broken JEDEC still send no EEPROM write.
        // The whole file is therefore checked before the first element is written.
        EXPECT_EQ(CountRequests(*cam, 0xA9, false), 0u);
        EXPECT_EQ(CountRequests(*cam, 0xE3, true), 0u);
        EXPECT_TRUE(MachXO2Writes(*cam).empty());
        EXPECT_TRUE(cam->ReadEeprom(0, 0x8000) == eeprom);
        EXPECT_TRUE(cam->MachXO2ConfigRows() == config);
        EXPECT_TRUE(cam->MachXO2UfmRows() == ufm);
        EXPECT_EQ(cam->MachXO2FeatureRow(), featureRow);
        EXPECT_EQ(cam->MachXO2FeatureBits(), featureBits);
        EXPECT_TRUE(cam->ReadBridgeFlash(0, 0x10000) == bridgeFlash);
    }
    // The design of version 0x1377, or for FPGA type 106, did not replace the loaded one.
    EXPECT_EQ(cam->FpgaVersion(), 0x1305);
}

TEST_F(UpgradeFaultTest, MachXO2RowDifferenceStopsBeforeTheUfm)
{
    auto cam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("UP-X2"));
    CUsbCamera* dev = Device();
    ASSERT_NE(dev, nullptr);
    const std::string text = BuildJedec(SmallJedec());
    // The third argument is 0 here, where the other tests pass -1. As the test's checks show, this
    // makes readback differ at the first row.
    cam->SetMachXO2Faults(false, false, 0);
    FastU2Upgrade upgrade(dev);
    // ProgramMachXO2 is called directly with the JEDEC text and its length, skipping the upgrade
    // file, and reports the difference as -1.
    EXPECT_EQ(upgrade.ProgramMachXO2(static_cast<int>(text.size()), text.data()), -1);
    const auto writes = MachXO2Writes(*cam);
    ASSERT_GE(writes.size(), 2u);
    // Even after a failed verify, programming ends with the same two closing writes as in
    // Usb2Faults.
    EXPECT_EQ(writes[writes.size() - 2], (Bytes{0x26, 0, 0}));
    EXPECT_EQ(writes.back(), Bytes{0xFF});
    // Verification stopped at the first row: no UFM address, row or feature row.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), Bytes{0x73, 0, 0, 1}), 1);
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(),
                             [](const Bytes& w) { return w[0] == 0x47 || w[0] == 0xC9 || w[0] == 0xE4; }));
}

TEST_F(UpgradeFaultTest, MachXO2WithTheDevicesFeatureRowIsRefreshed)
{
    auto cam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("UP-X3"));
    CUsbCamera* dev = Device();
    ASSERT_NE(dev, nullptr);
    JedecParts jedec = SmallJedec();
    // With only configuration rows, no UFM is written, and the device's UFM reads back empty.
    jedec.rows.resize(575);  // configuration only
    const std::string text = BuildJedec(jedec);
    // The device already holds the file's feature row and bits, so none of the writes checked for
    // below is sent, and only a refresh follows.
    cam->SetMachXO2Feature(jedec.featureRow, jedec.featureBits);
    FastU2Upgrade upgrade(dev);
    EXPECT_EQ(upgrade.ProgramMachXO2(static_cast<int>(text.size()), text.data()), 0);
    const auto writes = MachXO2Writes(*cam);
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const Bytes& w) { return w[0] == 0xE4 || w[0] == 0xF8; }));
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], (Bytes{0x79, 0, 0}));  // refresh, then the status
    // The refresh leaves the device done, with the configuration rows programmed from the file.
    EXPECT_TRUE(cam->MachXO2Done());
    EXPECT_EQ(cam->MachXO2ConfigRows(), JoinRows(jedec.rows, 0, 575));
    EXPECT_TRUE(cam->MachXO2UfmRows().empty());
}

}  // namespace
