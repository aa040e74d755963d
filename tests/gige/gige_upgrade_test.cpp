// Firmware upgrade of a GigE camera against the simulated camera in a
// namespace of its own: the flash areas of both flash sizes, the 512-byte
// blocks written and read back, the marker words, the progress figures, and
// the faults (commands refused or lost, a byte that will not program,
// elements longer than their area, files that do not fit the camera), and
// broken files that must write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "GigeFixture.h"
#include "UpgradeTestFiles.h"

namespace {

using nbxgige::Be32s;
using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxsim::SimGigeCamera;
using nbxsim::SimReplyFault;
using nbxtest::BuildUpgradeFile;
using nbxtest::PayloadBytes;
using nbxtest::ProgressLog;
using nbxtest::UpgradeElementParts;
using nbxtest::UpgradeFileParts;
using Bytes = std::vector<uint8_t>;

// Every file built by FileFor carries this id. FilesThatAreNotForTheCamera shows that 0x0291 is
// refused with -4.
constexpr uint32_t kDeviceId = 0x0290;  // the simulated camera's record
// Set both as the simulated sensor type in Start and as the sensor of the file's only camera
// entry, so the file matches the camera.
constexpr uint32_t kSensor = 14;
const Bytes kMark = {0x19, 0x07, 0x19, 0x20};  // 0x20190719, little-endian

// Where a camera kind keeps its areas, and its identity storage (main
// block, parameter block, user data) just below the marker.
struct Layout {
    // Used as the test-name suffix by INSTANTIATE_TEST_SUITE_P and in SCOPED_TRACE.
    const char* name;
    uint32_t board;
    const char* hardwareVersion;
    uint32_t marker;
    // Start addresses where element types 1, 2 and 3 are written. The gaps between them bound the
    // element sizes: 0x14000 and 0x80000 for fpga201, 0x40000 for the 4 MiB kinds.
    uint32_t area[3];
    // The half-open range [identity, identityEnd), snapshotted after Open and compared after every
    // upgrade.
    uint32_t identity, identityEnd;
};

const Layout kFpga201 = {"fpga201", 0xAA310003, "v2.0", 0x5B000, {0x5C000, 0x70000, 0xF0000}, 0x58000, 0x5B000};
// kFpga203 and kFpga204 differ only in board id. Their flash ends at 0x400000, which leaves
// 0x3B000 bytes for element 3.
const Layout kFpga203 = {"fpga203", 0xAA310005, "v3.0", 0x184000, {0x185000, 0x1C5000, 0x3C5000}, 0x102000, 0x184000};
const Layout kFpga204 = {"fpga204", 0xAA310006, "v3.0", 0x184000, {0x185000, 0x1C5000, 0x3C5000}, 0x102000, 0x184000};

// Only type and payload are set; every other field keeps the default of UpgradeElementParts.
UpgradeElementParts Element(uint32_t type, size_t size, uint8_t seed)
{
    UpgradeElementParts e;
    e.type = type;
    e.payload = PayloadBytes(size, seed);
    return e;
}

UpgradeFileParts FileFor(uint32_t board, std::vector<UpgradeElementParts> elements)
{
    UpgradeFileParts f;
    f.deviceId = kDeviceId;
    f.cameras = {{kSensor, board}};
    f.elements = std::move(elements);
    return f;
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// n is capped at the payload size, so a short payload yields all its bytes instead of reading past
// its end.
Bytes Head(const Bytes& payload, size_t n)
{
    return Bytes(payload.begin(), payload.begin() + static_cast<long>(std::min(n, payload.size())));
}

class GigeUpgradeTest : public GigeNetTest {
protected:
    // An opened camera of the kind behind link `link`, its areas holding
    // old contents; a camera started before is let go.
    bool Start(const Layout& layout, int link = 1)
    {
        // Releasing the previous device and clearing the base's device and camera lists lets a
        // loop start a fresh camera on a new link for each case.
        m_dev.reset();
        m_devices.clear();
        m_cameras.clear();
        nbxsim::SimGigeOptions options = DefaultOptions("NBXUPG01", layout.board);
        options.identity.sensorType = kSensor;
        options.hardwareVersion = layout.hardwareVersion;
        m_sim = AddCamera(link, options);
        if (m_sim == nullptr) {
            return false;
        }
        // Two sectors of 0x3C per area let the checks tell erased bytes (0xFF) and untouched bytes
        // apart from written ones.
        for (uint32_t a : layout.area) {
            m_sim->SetFlashBytes(a, Bytes(2 * 4096, 0x3C));
        }
        m_dev = DeviceFor<nbxgige::CSensorlessCamera>(m_sim, link);
        if (m_dev->Open(0) != 0) {
            return false;
        }
        // Snapshot taken after Open and before any upgrade, so IdentityKept compares against what
        // the camera held when opened.
        m_identity = m_sim->FlashBytes(layout.identity, layout.identityEnd - layout.identity);
        m_sim->ClearCommands();
        return true;
    }
    int Upgrade(const UpgradeFileParts& parts, ProgressLog* log = nullptr)
    {
        // Each call overwrites ./upgrade.bin; the progress callback is passed only when a log is
        // given.
        const std::string path = "./upgrade.bin";
        EXPECT_TRUE(nbxtest::WriteFileBytes(path, BuildUpgradeFile(parts)));
        return m_dev->Upgrade(path.c_str(), log != nullptr ? &ProgressLog::Record : nullptr, log);
    }
    bool IdentityKept(const Layout& layout)
    {
        return m_sim->FlashBytes(layout.identity, layout.identityEnd - layout.identity) == m_identity;
    }

    SimGigeCamera* m_sim = nullptr;
    std::shared_ptr<nbxgige::CSensorlessCamera> m_dev;
    Bytes m_identity;
};

class GigeUpgradeLayoutTest : public GigeUpgradeTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(GigeUpgradeLayoutTest, EveryAreaTakesItsElementAndTheMarkerNamesTheImages)
{
    const Layout& l = GetParam();
    ASSERT_TRUE(Start(l));
    const UpgradeElementParts e1 = Element(1, 3000, 1), e2 = Element(2, 5000, 2), e3 = Element(3, 1500, 3);
    ProgressLog log;
    // Type 7 lies between the area types. The checks below expect e1, e2 and e3 in areas 0 to 2
    // regardless of its position in the file.
    ASSERT_EQ(Upgrade(FileFor(l.board, {e1, Element(7, 64, 4), e2, e3}), &log), 0);

    // Each area: the payload, erased to the end of its last sector, the old
    // contents after that sector.
    const UpgradeElementParts* elements[] = {&e1, &e2, &e3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const size_t n = elements[i]->payload.size();
        // Rounds up to whole 4096-byte sectors: 3000 and 1500 end at 4096, 5000 at 8192. For e2
        // that leaves 0 bytes of old contents inside the two preset sectors.
        const size_t sectorsEnd = (n + 4095) / 4096 * 4096;
        EXPECT_EQ(m_sim->FlashBytes(l.area[i], n), elements[i]->payload);
        EXPECT_EQ(m_sim->FlashBytes(l.area[i] + n, sectorsEnd - n), Bytes(sectorsEnd - n, 0xFF));
        EXPECT_EQ(m_sim->FlashBytes(l.area[i] + sectorsEnd, 2 * 4096 - sectorsEnd), Bytes(2 * 4096 - sectorsEnd, 0x3C));
    }
    EXPECT_EQ(m_sim->FlashBytes(l.marker, 8), Concat(kMark, kMark));
    EXPECT_TRUE(IdentityKept(l));
    // 1 + 2 sectors, 1 for the marker twice, 1.
    EXPECT_EQ(m_sim->Commands(0x8001).size(), 6u);
    // Progress starts at 0, never goes down, reaches 99 once the data is written, and only then
    // 100.
    ASSERT_GE(log.percents.size(), 3u);
    EXPECT_EQ(log.percents.front(), 0);
    EXPECT_EQ(log.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(log.percents.begin(), log.percents.end()));
    EXPECT_EQ(log.percents[log.percents.size() - 2], 99);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GigeUpgradeLayoutTest, ::testing::Values(kFpga201, kFpga203, kFpga204),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST_F(GigeUpgradeTest, OneElementIsWrittenInVerifiedBlocks)
{
    // 1500 bytes of type 3: one sector at 0xF0000; blocks at 0xF0000,
    // 0xF0200 and 0xF0400, the last with 476 bytes and 36 erased ones.
    // Progress 512 x 99 / 1500 = 33, 1024 x 99 / 1500 = 67, then 99.
    ASSERT_TRUE(Start(kFpga201));
    // The marker is preset to 1..8 and checked unchanged at the end. A type-3 element alone sets
    // no marker word, and its single erase is the one sector of the payload.
    m_sim->SetFlashBytes(kFpga201.marker, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    const UpgradeElementParts e3 = Element(3, 1500, 9);
    ProgressLog log;
    ASSERT_EQ(Upgrade(FileFor(kFpga201.board, {e3}), &log), 0);
    const auto erases = m_sim->Commands(0x8001);
    ASSERT_EQ(erases.size(), 1u);
    // Erase, write and read payloads begin with big-endian words; here the address 0xF0000
    // followed by 0.
    EXPECT_EQ(erases[0].payload, Be32s({0xF0000, 0}));
    const auto writes = m_sim->Commands(0x8002);
    const auto reads = m_sim->Commands(0x8003);
    ASSERT_EQ(writes.size(), 3u);
    ASSERT_EQ(reads.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Each write carries an 8-byte header (address, 512) plus 512 data bytes, and each
        // read-back request repeats that header.
        EXPECT_EQ(Head(writes[i].payload, 8), Be32s({0xF0000 + 512 * i, 512}));
        EXPECT_EQ(writes[i].payload.size(), 8u + 512u);
        EXPECT_EQ(reads[i].payload, Be32s({0xF0000 + 512 * i, 512}));
    }
    // The last block holds 1500 - 1024 = 476 payload bytes, padded with 512 - 476 = 36 bytes of
    // 0xFF.
    EXPECT_EQ(Bytes(writes[2].payload.begin() + 8, writes[2].payload.begin() + 8 + 476),
              Bytes(e3.payload.begin() + 1024, e3.payload.end()));
    EXPECT_EQ(Bytes(writes[2].payload.begin() + 8 + 476, writes[2].payload.end()), Bytes(36, 0xFF));
    EXPECT_EQ(m_sim->FlashBytes(0xF0000, 1500), e3.payload);
    EXPECT_EQ(log.percents, (std::vector<int>{0, 33, 67, 99, 100}));
    EXPECT_EQ(m_sim->FlashBytes(kFpga201.marker, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(GigeUpgradeTest, EachImageSetsItsOwnMarkerWord)
{
    const Bytes before = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    struct Case {
        uint32_t type;
        Bytes marker;
    };
    const Case cases[] = {
        {1, Concat(kMark, Bytes{0x88, 0x77, 0x66, 0x55})},
        {2, Concat(Bytes{0x44, 0x33, 0x22, 0x11}, kMark)},
    };
    ASSERT_TRUE(Start(kFpga201));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The marker is reset before each case so that only the word of the image just written may
        // change. A byte is planted after the marker to show that its whole sector is erased and
        // rewritten.
        m_sim->SetFlashBytes(kFpga201.marker, before);
        m_sim->SetFlashBytes(kFpga201.marker + 8, Bytes{0xA5});
        ASSERT_EQ(Upgrade(FileFor(kFpga201.board, {Element(c.type, 600, 5)})), 0);
        EXPECT_EQ(m_sim->FlashBytes(kFpga201.marker, 8), c.marker);
        EXPECT_EQ(m_sim->FlashBytes(kFpga201.marker + 8, 1), Bytes{0xFF});  // its sector was erased
    }
}

TEST_F(GigeUpgradeTest, ASkippedLastElementStillEndsTheUpgrade)
{
    // 1024 bytes of type 3, then 1024 of type 7: 512 x 99 / 2048 = 24,
    // 1024 x 99 / 2048 = 49; the skipped element adds no figure of its own.
    ASSERT_TRUE(Start(kFpga201));
    ProgressLog log;
    EXPECT_EQ(Upgrade(FileFor(kFpga201.board, {Element(3, 1024, 6), Element(7, 1024, 7)}), &log), 0);
    EXPECT_EQ(log.percents, (std::vector<int>{0, 24, 49, 100}));
}

// Upgrades that fail or are refused: the answer, whether any flash command
// went out, and that no marker word was set and no 100 % reported.
TEST_F(GigeUpgradeTest, FaultsAndRefusals)
{
    struct Case {
        const char* name;
        const Layout* layout;
        std::vector<UpgradeElementParts> elements;
        std::function<void(SimGigeCamera&)> fault;
        int expected;
        // Whether at least one erase (0x8001) went out.
        bool flashTouched;
    };
    const UpgradeElementParts fw = Element(1, 2000, 1);
    UpgradeElementParts cut = Element(2, 4000, 2);
    // A size far beyond the bytes that follow makes the file too short for this element, which is
    // answered with -54.
    cut.size = 0x7FFFFFF0;  // beyond the end of the file
    // Builds a fault setter for a case; the count defaults to one faulted reply.
    auto inject = [](uint16_t code, SimReplyFault fault, int count = 1) {
        return [=](SimGigeCamera& sim) { sim.InjectReplyFault(code, fault, count); };
    };
    // Size limits are checked before any erase, so those cases return -55 with flashTouched false.
    // Faults with count 3 outlast the tries made, so they also return -55, but only after flash
    // was touched. A single dropped write is sent again and the upgrade still returns 0.
    const Case cases[] = {
        {"element 1 filling its area", &kFpga201, {Element(1, 0x14000, 3)}, nullptr, 0, true},
        {"element 1 one byte longer than its area", &kFpga201, {Element(1, 0x14001, 3)}, nullptr, -55, false},
        {"element 2 longer than its area after a good element", &kFpga201, {fw, Element(2, 0x80001, 4)}, nullptr,
         -55, false},
        {"element 3 past the end of a 4 MiB flash", &kFpga203, {fw, Element(3, 0x3B001, 5)}, nullptr, -55, false},
        {"element 1 into the next area of a 4 MiB flash", &kFpga204, {Element(1, 0x40001, 5)}, nullptr, -55, false},
        {"an element cut short", &kFpga201, {fw, cut}, nullptr, -54, false},
        {"erase refused on every try", &kFpga201, {fw}, inject(0x8001, SimReplyFault::StatusError, 3), -55, true},
        {"write refused on every try", &kFpga201, {fw}, inject(0x8002, SimReplyFault::StatusError, 3), -55, true},
        {"read-back lost on every try", &kFpga201, {fw}, inject(0x8003, SimReplyFault::Drop, 3), -55, true},
        {"read-back short", &kFpga201, {fw}, inject(0x8003, SimReplyFault::ShortPayload), -55, true},
        {"a byte that will not program", &kFpga201, {fw},
         [](SimGigeCamera& sim) { sim.WearFlash(kFpga201.area[0] + 700, 1); }, -55, true},
        {"a lost write sent again", &kFpga201, {fw}, inject(0x8002, SimReplyFault::Drop), 0, true},
    };
    // ++link gives each case a camera on a new link; Start has let the previous one go.
    int link = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(*c.layout, ++link));
        // Snapshot taken before the fault is set, so a failed upgrade can be shown to leave both
        // marker words as they were.
        const Bytes marker = m_sim->FlashBytes(c.layout->marker, 8);
        if (c.fault) {
            c.fault(*m_sim);
        }
        ProgressLog log;
        EXPECT_EQ(Upgrade(FileFor(c.layout->board, c.elements), &log), c.expected);
        EXPECT_EQ(!m_sim->Commands(0x8001).empty(), c.flashTouched);
        EXPECT_TRUE(IdentityKept(*c.layout));
        // On success the first marker word is kMark and area 0 holds element 1's payload. On
        // failure the marker is unchanged and 100 was never the last figure reported.
        if (c.expected == 0) {
            EXPECT_EQ(m_sim->FlashBytes(c.layout->marker, 4), kMark);
            EXPECT_EQ(m_sim->FlashBytes(c.layout->area[0], c.elements[0].payload.size()), c.elements[0].payload);
            EXPECT_EQ(log.percents.back(), 100);
        } else {
            EXPECT_EQ(m_sim->FlashBytes(c.layout->marker, 8), marker);
            EXPECT_TRUE(log.percents.empty() || log.percents.back() != 100);
        }
    }
}

// Broken and hostile files, on both flash sizes: each is refused before a
// flash command goes out, and the whole flash stays as it was.
TEST_F(GigeUpgradeTest, BrokenAndHostileFilesWriteNothing)
{
    struct Kind {
        const Layout* layout;
        // One past the last flash address of the kind: 16 MiB for fpga201 and 4 MiB for fpga203.
        uint32_t flashEnd;
    };
    const Kind kinds[] = {{&kFpga201, 0x1000000}, {&kFpga203, 0x400000}};
    int link = 0;
    for (const Kind& k : kinds) {
        const Layout& l = *k.layout;
        SCOPED_TRACE(l.name);
        ASSERT_TRUE(Start(l, ++link));
        const UpgradeElementParts e1 = Element(1, 2000, 1), e2 = Element(2, 3000, 2);
        UpgradeElementParts badMagic = e2;
        // Only the magic differs from e2, so the file's structure is otherwise the same as that of
        // a good file.
        badMagic.magic = 0xBB7863D1;
        auto file = [&](std::vector<UpgradeElementParts> elements) {
            return BuildUpgradeFile(FileFor(l.board, std::move(elements)));
        };
        const UpgradeFileParts two = FileFor(l.board, {e1, e2});
        struct Case {
            const char* name;
            Bytes file;
            int expected;
        };
        // Malformed structure returns -54, files with nothing the camera takes or for another
        // board return -4, and sizes past an area or the flash return -55. All are decided before
        // any erase or write.
        const Case cases[] = {
            {"cut after its first element", nbxtest::CutAfterFirstElement(two), -54},
            {"one element where the count promises 0xFFFFFFFF", nbxtest::FirstElementPromisingMore(two), -54},
            {"a wrong element magic after a good element", file({e1, badMagic}), -54},
            {"an empty element before the count is reached", file({e1, Element(2, 0, 0), e2}), -54},
            {"no element", file({}), -4},
            {"only a type the camera does not take", file({Element(7, 64, 4)}), -4},
            {"element 1 one byte longer than its area", file({Element(1, l.area[1] - l.area[0] + 1, 3)}), -55},
            {"element 3 beyond the end of the flash after a good element",
             file({e1, Element(3, k.flashEnd - l.area[2] + 1, 4)}), -55},
            {"a file for another board", BuildUpgradeFile(FileFor(0xAA310004, {e1})), -4},
        };
        // Taken once per kind; every case of that kind is compared against the full flash image.
        const Bytes flash = m_sim->FlashBytes(0, m_sim->FlashSize());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            m_sim->ClearCommands();
            ASSERT_TRUE(nbxtest::WriteFileBytes("./hostile.bin", c.file));
            ProgressLog log;
            EXPECT_EQ(m_dev->Upgrade("./hostile.bin", &ProgressLog::Record, &log), c.expected);
            EXPECT_TRUE(log.percents.empty());
            EXPECT_TRUE(m_sim->Commands(0x8001).empty());
            EXPECT_TRUE(m_sim->Commands(0x8002).empty());
            EXPECT_TRUE(m_sim->FlashBytes(0, m_sim->FlashSize()) == flash);
        }
    }
}

// A file for another board or another device id returns -4, and a file that cannot be opened
// returns -22; none of them sends an erase.
TEST_F(GigeUpgradeTest, FilesThatAreNotForTheCamera)
{
    ASSERT_TRUE(Start(kFpga201));
    UpgradeFileParts otherBoard = FileFor(0xAA310004, {Element(1, 100, 1)});
    UpgradeFileParts otherDevice = FileFor(kFpga201.board, {Element(1, 100, 1)});
    otherDevice.deviceId = 0x0291;
    EXPECT_EQ(Upgrade(otherBoard), -4);
    EXPECT_EQ(Upgrade(otherDevice), -4);
    EXPECT_EQ(m_dev->Upgrade("./missing.bin", nullptr, nullptr), -22);
    EXPECT_TRUE(m_sim->Commands(0x8001).empty());
}

}  // namespace
