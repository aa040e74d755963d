// Parameter-set files: names, defaults, reading and converting the three
// file forms, refusing damaged and hostile files, atomic writes; and the
// camera's load at open and save at close.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CameraControl.h"
#include "CameraParameterBuilder.h"
#include "ClockedCamera.h"
#include "MediaType.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ClockedCamera;
using nbxtest::StreamingFakeDevice;

namespace {

using Bytes = std::vector<uint8_t>;

// The size works out as a 1224-byte record followed by three tables of 4096 16-bit entries: 1224 +
// 3 * 8192 = 25800.
constexpr size_t kV3Size = 25800;
// ValidV3 stamps this id by default, so its sets match the fake camera. The "another camera's set"
// case swaps in a different id to make the camera refuse the file.
constexpr uint32_t kDeviceId = 0x1234;  // the fake's stored id 0x12340000 >> 16

// Copies the four bytes in host byte order with memcpy, so the offset needs no alignment. The
// caller must keep offset + 4 inside the buffer.
void PutInt(Bytes& b, size_t offset, int32_t v)
{
    std::memcpy(b.data() + offset, &v, 4);
}

// Accepts either file bytes or a record's memory. The tests read a loaded tCameraParamBlock at the
// same offsets they wrote in the file, because they treat the version 3 record's layout as the
// file's first 1224 bytes.
int32_t GetInt(const void* base, size_t offset)
{
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}

// Truncates first, so no tail of a longer earlier file survives at a reused name such as set.bin.
// Empty bytes leave an empty file.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The extra parentheses keep the declaration from parsing as a function. A file that cannot be
// opened yields an empty vector, because both iterators start at end of stream.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns -1 when stat fails, so a missing file can never equal kV3Size. stat follows links.
off_t FileSize(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A valid version 3 file: magic, version, device id; tables 1, 2, 3 filled
// with their number.
Bytes ValidV3(uint32_t deviceId = kDeviceId)
{
    // Zero-filled, so every field not set below loads as 0, such as media type 0 and look-up-table
    // source 0.
    Bytes b(kV3Size, 0);
    // The magic is above INT32_MAX, so it is cast to fit PutInt's signature; the bits are
    // unchanged.
    PutInt(b, 0, static_cast<int32_t>(0xAB673EF1));
    PutInt(b, 4, 3);
    PutInt(b, 8, static_cast<int32_t>(deviceId));
    PutInt(b, 628, 2);       // 60 Hz
    PutInt(b, 956, 4000);    // packet size
    PutInt(b, 968, 5);       // sensor mask
    PutInt(b, 728, 1);       // frame speed
    // Entry i of table t sits at 1224 + t * 8192 + i * 2. For example, table 2, entry 4095 is at
    // 1224 + 16384 + 8190 = 25798, the last two bytes of the file.
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 4096; ++i) {
            const uint16_t v = static_cast<uint16_t>(t + 1);
            std::memcpy(b.data() + 1224 + t * 8192 + i * 2, &v, 2);
        }
    }
    return b;
}

// Value-initialised, so strncpy's zero padding plus the zeroed block leave short names terminated.
// A name as long as its array would get no terminator, which is why FileNames builds its
// unterminated cases with memset instead.
tDevInfo Info(const char* product, const char* friendly = "Friendly", const char* serial = "SN1")
{
    tDevInfo info = {};
    std::strncpy(info.acProductName, product, sizeof(info.acProductName));
    std::strncpy(info.acFriendlyName, friendly, sizeof(info.acFriendlyName));
    std::strncpy(info.acSn, serial, sizeof(info.acSn));
    return info;
}

// Each test gets a fresh working directory. The relative paths such as ./set.bin land in it, and
// workDir.Entries() lists them.
class ParamFileTest : public ::testing::Test {
protected:
    nbxtest::TempWorkDir workDir;
    CameraParameterBuilder builder;
    tCameraParamBlock block = {};
    std::unique_ptr<tLutTables> luts = std::make_unique<tLutTables>();
};

// Checks that a name is built as dir + "/" + source + "_Cfg_" + suffix. Name mode 1 takes the
// friendly name, 2 the serial, and 0 or an unknown mode the product name. Teams 0 to 3 give A to
// D, 255 gives SAVE, and other teams give A.
TEST_F(ParamFileTest, FileNames)
{
    struct Case {
        int nameMode;
        int team;
        tDevInfo info;
        std::string expected;
    };
    // Fills the whole product array with no terminator. The expected name has 32 'P's, so the
    // builder stops at the array's end instead of reading past it.
    tDevInfo unterminated = Info("x");
    std::memset(unterminated.acProductName, 'P', sizeof(unterminated.acProductName));
    const std::string longName(100, 'L');
    tDevInfo longFriendly = Info("x");
    std::memset(longFriendly.acFriendlyName, 'L', sizeof(longFriendly.acFriendlyName));
    // Characters other than letters, digits, '-', '_' and a lone '.' become '_'. Tracing "Kivra
    // C1/é": the space and '/' give one '_' each and é's two UTF-8 bytes give two more. With the
    // separator '_' that makes "Kivra_C1____Cfg". Likewise ".." becomes "__", so "../../etc/x"
    // turns into six underscores followed by "etc_x".
    const Case cases[] = {
        {0, 0, Info("Kivra-C1"), ".//Kivra-C1_Cfg_A.bin"},
        {0, 1, Info("Kivra-C1"), ".//Kivra-C1_Cfg_B.bin"},
        {0, 2, Info("Kivra-C1"), ".//Kivra-C1_Cfg_C.bin"},
        {0, 3, Info("Kivra-C1"), ".//Kivra-C1_Cfg_D.bin"},
        {0, 7, Info("Kivra-C1"), ".//Kivra-C1_Cfg_A.bin"},
        {5, 0, Info("Kivra-C1"), ".//Kivra-C1_Cfg_A.bin"},
        {1, 0, Info("x", "My.Cam_2"), ".//My.Cam_2_Cfg_A.bin"},
        {2, 255, Info("x", "f", "AB12-34"), ".//AB12-34_Cfg_SAVE.bin"},
        {0, 0, Info("../../etc/x"), ".//______etc_x_Cfg_A.bin"},
        {0, 0, Info("a..b"), ".//a__b_Cfg_A.bin"},
        {0, 0, Info("Kivra C1/\xC3\xA9"), ".//Kivra_C1____Cfg_A.bin"},
        {0, 0, unterminated, ".//" + std::string(32, 'P') + "_Cfg_A.bin"},
        {1, 0, longFriendly, ".//" + std::string(64, 'L') + "_Cfg_A.bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraParameterBuilder::ParameterFileName("./", c.nameMode, c.team, c.info), c.expected);
    }
    // A null directory yields an empty name rather than a path.
    EXPECT_EQ(CameraParameterBuilder::ParameterFileName(nullptr, 0, 0, Info("x")), "");
}

TEST_F(ParamFileTest, DefaultsSetOnlyTheFieldsTheFilesOwn)
{
    // Fills the record with 0x5A so that every field DefaultParameters leaves alone can be told
    // apart from one it sets.
    std::memset(&block, 0x5A, sizeof(block));
    ASSERT_EQ(CameraParameterBuilder::DefaultParameters(&block), 0);
    EXPECT_EQ(block.uMagic, 0xAB673EF1u);
    EXPECT_EQ(block.uVersion, 3u);
    EXPECT_EQ(block.sSettings.iLightFrequency, 1);
    EXPECT_EQ(block.sSettings.bHotPixel, 1);
    EXPECT_EQ(block.sSettings.bSensorWdr, 0);
    EXPECT_EQ(block.iFramesPerTrigger, 1);
    EXPECT_EQ(block.iTriggerDelay, 0);
    EXPECT_EQ(block.asTriggerInputs[0].bHold, 0);
    EXPECT_EQ(block.asTriggerInputs[1].bHold, 1);
    EXPECT_EQ(block.asTriggerInputs[1].iSignalType, 1);
    EXPECT_EQ(block.asTriggerInputs[1].iInputParam, 50000);
    EXPECT_EQ(block.asOutputPins[0].uMode, 0);
    EXPECT_EQ(block.asOutputPins[3].uMode, 1);
    EXPECT_EQ(block.asOutputPins[2].iPolarity, 1);
    EXPECT_EQ(block.asOutputPins[2].iDuration, 1000);
    EXPECT_EQ(block.iPacketSize, 9000);
    EXPECT_EQ(block.uSensorMask, 0xFFFFFFFFu);
    EXPECT_EQ(block.iCoolerOn, 0);
    // Not the files' fields: untouched.
    EXPECT_EQ(GetInt(&block, 8), 0x5A5A5A5A);
    EXPECT_EQ(GetInt(&block, 728), 0x5A5A5A5A);
    EXPECT_EQ(GetInt(&block, 1000), 0x5A5A5A5A);
}

TEST_F(ParamFileTest, WritesVersion3AndReadsItBack)
{
    // Marks the last entry of the third table to prove the tables are written in order and in
    // full.
    luts->auLut[2][4095] = 0xBEEF;
    CameraParameterBuilder::DefaultParameters(&block);
    block.uDeviceId = 77;
    block.sSettings.iFrameSpeed = 1;
    block.sSettings.iLightFrequency = 2;
    block.iPacketSize = 4000;
    // Besides writing the file, CreateCfgFile stamps the magic into the caller's block, as the
    // next check shows.
    ASSERT_EQ(builder.CreateCfgFile("./set.bin", &block, luts.get()), 0);
    EXPECT_EQ(block.uMagic, 0xAB673EF1u) << "magic written into the caller's record";
    const Bytes file = ReadFile("set.bin");
    ASSERT_EQ(file.size(), kV3Size);
    EXPECT_EQ(GetInt(file.data(), 0), static_cast<int32_t>(0xAB673EF1));
    EXPECT_EQ(GetInt(file.data(), 4), 3);
    EXPECT_EQ(GetInt(file.data(), 8), 77);
    // Reading the low byte 0xEF at the lower address assumes a little-endian host.
    EXPECT_EQ(file[1224 + 2 * 8192 + 4095 * 2], 0xEF);
    // The write goes through a temporary, and only the final name may remain afterwards.
    EXPECT_EQ(workDir.Entries(), std::vector<std::string>{"set.bin"}) << "no temporary left";

    tCameraParamBlock back = {};
    auto backLuts = std::make_unique<tLutTables>();
    ASSERT_EQ(builder.GetCfgFile("./set.bin", &back, backLuts.get()), 0);
    // Reading the file back reproduces the written record byte for byte, device id included.
    EXPECT_EQ(std::memcmp(&back, &block, sizeof(back)), 0);
    EXPECT_EQ(backLuts->auLut[2][4095], 0xBEEF);
}

// Each case writes one out-of-range or in-range value into an otherwise valid set and reads back
// what the loader keeps.
TEST_F(ParamFileTest, LoadedValuesAreBounded)
{
    struct Case {
        size_t offset;
        int32_t stored;
        int32_t loaded;
    };
    // Packet size at 956: 1502 loads as 1500, 12000 as 9000, 0 and 12001 as 1500, and 4096
    // unchanged. Sensor mask at 968: 0 becomes -1 (all bits). Light frequency at 628: 3 becomes 1.
    // Offset 964 clamps 5000 to 1000. The values at 960, 972 and 976 come back as 0.
    const Case cases[] = {
        {956, 1502, 1500}, {956, 12000, 9000}, {956, 0, 1500},  {956, 12001, 1500}, {956, 4096, 4096},
        {968, 0, -1},      {968, 6, 6},        {628, 3, 1},     {628, 2, 2},        {964, 5000, 1000},
        {964, 300, 300},   {960, 7, 0},        {972, 250, 0},   {976, 1, 0},
    };
    for (const Case& c : cases) {
        Bytes file = ValidV3();
        PutInt(file, c.offset, c.stored);
        WriteFile("set.bin", file);
        ASSERT_EQ(builder.GetCfgFile("./set.bin", &block, luts.get()), 0);
        // The loaded record is read at the file's own offsets; see GetInt.
        EXPECT_EQ(GetInt(&block, c.offset), c.loaded) << "offset " << c.offset << " stored " << c.stored;
    }
    // The two flag bytes are normalised differently: hot pixel 5 loads as 1, but sensor WDR 2
    // loads as 0.
    Bytes file = ValidV3();
    file[804] = 5;  // hot pixel
    file[805] = 2;  // sensor WDR
    WriteFile("set.bin", file);
    ASSERT_EQ(builder.GetCfgFile("./set.bin", &block, luts.get()), 0);
    EXPECT_EQ(block.sSettings.bHotPixel, 1);
    EXPECT_EQ(block.sSettings.bSensorWdr, 0);
}

TEST_F(ParamFileTest, ReadsVersion2AndTaggedFiles)
{
    // Version 2: 1096-byte record, its ints at 808 and 816 move to 808, 812.
    Bytes v2(1096 + 3 * 8192, 0);
    PutInt(v2, 0, static_cast<int32_t>(0xAB673EF1));
    PutInt(v2, 4, 2);
    // Version 2 keeps the device id at offset 8, as version 3 does.
    PutInt(v2, 8, 42);
    PutInt(v2, 728, 1);
    PutInt(v2, 808, 5);
    PutInt(v2, 816, 700);
    PutInt(v2, 956, 1600);  // not carried: version 2 has no packet size
    // The tables follow straight after the 1096-byte version 2 record. The low byte of the first
    // entry is 0x11, which shows up as auLut[0][0].
    v2[1096] = 0x11;
    WriteFile("v2.bin", v2);
    ASSERT_EQ(builder.GetCfgFile("./v2.bin", &block, luts.get()), 0);
    EXPECT_EQ(block.uDeviceId, 42u);
    // The converted record is stamped as version 3. Fields that version 2 lacks, here packet size
    // and sensor mask, get the defaults.
    EXPECT_EQ(block.uVersion, 3u);
    EXPECT_EQ(block.sSettings.iFrameSpeed, 1);
    EXPECT_EQ(block.iFramesPerTrigger, 5);
    EXPECT_EQ(block.iTriggerDelay, 700);
    EXPECT_EQ(block.iPacketSize, 9000);
    EXPECT_EQ(block.uSensorMask, 0xFFFFFFFFu);
    EXPECT_EQ(luts->auLut[0][0], 0x11);

    // The tagged form.
    Bytes old(1640 + 256 + 3 * 8192, 0);
    std::memcpy(old.data() + 1568, "VORavari Better And Better!", 28);
    PutInt(old, 1632, 99);               // device id
    PutInt(old, 48, 2);                  // statistics modes ...
    PutInt(old, 60, 9);                  // ... and pipeline option B
    PutInt(old, 420 + 68, 320);          // custom resolution output width
    PutInt(old, 308, 0x101);             // auto-exposure window visible: low byte
    // The tagged form's settings area starts at 64, while version 3's starts at 568. So version 3
    // offset 720 is found at 64 + 152 = 216.
    PutInt(old, 64 + (720 - 568), 15);   // resolution index in the settings area
    PutInt(old, 64 + (744 - 568), 2);    // look-up-table source: reset on conversion
    old[1896] = 0x22;
    WriteFile("old.bin", old);
    ASSERT_EQ(builder.GetCfgFile("./old.bin", &block, luts.get()), 0);
    EXPECT_EQ(block.uMagic, 0xAB673EF1u);
    EXPECT_EQ(block.uVersion, 3u);
    EXPECT_EQ(block.uDeviceId, 99u);
    EXPECT_EQ(block.iAeStatMode, 2);
    EXPECT_EQ(block.iIspAuxParamB, 9);
    EXPECT_EQ(block.sCustomResolution.iOutWidth, 320);
    EXPECT_EQ(block.bAeWinVisible, 1);
    EXPECT_EQ(block.sSettings.iResolutionIndex, 15);
    // Conversion resets the look-up-table source to 0 and fills gamma 100 and trigger signal type
    // 0, whatever the tagged file holds.
    EXPECT_EQ(block.sSettings.iLutSource, 0);
    EXPECT_EQ(block.sSettings.iGamma, 100);
    EXPECT_EQ(block.asTriggerInputs[0].iSignalType, 0);
    EXPECT_EQ(block.iPacketSize, 9000);
    EXPECT_EQ(luts->auLut[0][0], 0x22);
}

// One file case: a label for the trace, a maker that puts something at the given path, and the
// return code expected from the call under test.
struct BadFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    int expected;
};

// A missing file and a symbolic link both give -23, so a link is not followed even to a valid set.
// Every other rejected file gives -1.
TEST_F(ParamFileTest, DamagedForeignAndHostileFilesGiveDefaultsAndKeepTables)
{
    const BadFile cases[] = {
        {"missing", [](const std::string&) {}, -23},
        {"empty", [](const std::string& p) { WriteFile(p, {}); }, -1},
        {"seven bytes", [](const std::string& p) { WriteFile(p, Bytes(7, 0)); }, -1},
        {"truncated tables",
         [](const std::string& p) {
             Bytes b = ValidV3();
             b.pop_back();
             WriteFile(p, b);
         },
         -1},
        {"trailing byte",
         [](const std::string& p) {
             Bytes b = ValidV3();
             b.push_back(0);
             WriteFile(p, b);
         },
         -1},
        {"version 4",
         [](const std::string& p) {
             Bytes b = ValidV3();
             PutInt(b, 4, 4);
             WriteFile(p, b);
         },
         -1},
        {"no magic, no tag", [](const std::string& p) { WriteFile(p, Bytes(1640 + 256 + 3 * 8192, 0x41)); }, -1},
        {"look-up-table source 3",
         [](const std::string& p) {
             Bytes b = ValidV3();
             PutInt(b, 744, 3);
             WriteFile(p, b);
         },
         -1},
        {"preset table -1",
         [](const std::string& p) {
             Bytes b = ValidV3();
             PutInt(b, 756, -1);
             WriteFile(p, b);
         },
         -1},
        {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, -1},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, -1},
        {"symbolic link to a valid set",
         [](const std::string& p) {
             WriteFile("real.bin", ValidV3());
             (void)!symlink("real.bin", p.c_str());
         },
         -23},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name from its index. The missing case is index 0, which makes it
        // the bad_0.bin checked in the log at the end.
        const std::string path = std::string("./bad_") + std::to_string(&c - cases) + ".bin";
        c.make(path);
        // The record is zeroed and a table entry marked before each read. A rejected file must
        // then leave the device id at 0, since defaults do not set it, and must leave the tables
        // untouched.
        std::memset(&block, 0, sizeof(block));
        luts->auLut[1][7] = 0x77;
        EXPECT_EQ(builder.GetCfgFile(path.c_str(), &block, luts.get()), c.expected);
        EXPECT_EQ(luts->auLut[1][7], 0x77) << "tables reach the caller only from a good file";
        EXPECT_EQ(block.uDeviceId, 0u);
        // Only the -1 cases fill in defaults; after -23 the test makes no claim about the record.
        if (c.expected == -1) {
            EXPECT_EQ(block.iPacketSize, 9000) << "defaults";
        }
    }
    EXPECT_TRUE(nbxtest::SyslogCount("GetCfgFile err:./bad_0.bin") >= 1);
}

TEST_F(ParamFileTest, WritesReplaceALinkAndFailWithoutTouchingTheOldFile)
{
    WriteFile("target.bin", Bytes(10, 1));
    // The link points at a file whose content must survive the write.
    ASSERT_EQ(symlink("target.bin", "link_Cfg_A.bin"), 0);
    ASSERT_EQ(builder.CreateCfgFile("./link_Cfg_A.bin", &block, luts.get()), 0);
    struct stat st = {};
    ASSERT_EQ(lstat("link_Cfg_A.bin", &st), 0);
    // The write renames its temporary over the name, so the link becomes a regular file and its
    // target stays as it was.
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(ReadFile("target.bin"), Bytes(10, 1));

    // The final name cannot be replaced: the write fails, what was there
    // stays, and no temporary is left behind.
    ASSERT_EQ(mkdir("busy.bin", 0755), 0);
    ASSERT_EQ(mkdir("busy.bin/keep", 0755), 0);
    EXPECT_EQ(builder.CreateCfgFile("./busy.bin", &block, luts.get()), -1);
    struct stat kept = {};
    EXPECT_EQ(stat("busy.bin/keep", &kept), 0);
    EXPECT_TRUE(S_ISDIR(kept.st_mode));
    EXPECT_TRUE(nbxtest::SyslogCount("CreateCfgFile err:./busy.bin") >= 1);
    // A missing parent directory fails with -1 instead of creating the path.
    EXPECT_EQ(builder.CreateCfgFile("./no/such/dir/set.bin", &block, luts.get()), -1);
    // A pipe (or a device) at the name is never replaced by a file.
    ASSERT_EQ(mkfifo("pipe.bin", 0644), 0);
    EXPECT_EQ(builder.SaveParameterFile("./pipe.bin", &block, luts.get()), -1);
    ASSERT_EQ(lstat("pipe.bin", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Listing exactly these four names proves that no failed write left a temporary behind.
    EXPECT_EQ(workDir.Entries(),
              (std::vector<std::string>{"busy.bin", "link_Cfg_A.bin", "pipe.bin", "target.bin"}));
    // A null path or a null record is refused with -6 before any file is touched.
    EXPECT_EQ(builder.SaveParameterFile(nullptr, &block, luts.get()), -6);
    EXPECT_EQ(builder.LoadParameterFile("./x", nullptr, luts.get()), -6);
}

// ---------------------------------------------------------------------------
// The camera's sets: loaded at open, saved at close

class CameraParamSetTest : public ::testing::Test {
protected:
    // The log is cleared so that counts such as the exactly-one-error check see only this test's
    // messages.
    void SetUp() override { nbxtest::ClearSyslog(); }
    // Destroying the camera runs its close-time save while this test's directory is still current.
    void TearDown() override { cam.reset(); }
    // Builds a new fake device for each open, so LastParam and the call records describe only this
    // open. Copying size - 1 bytes keeps the product name terminated. CameraInit's result is
    // returned for the caller to assert.
    int Open(const char* product = "Kivra-C1")
    {
        dev = std::make_shared<StreamingFakeDevice>("SN-PARAM");
        std::strncpy(dev->storage.productName, product, sizeof(dev->storage.productName) - 1);
        dev->Open(0);
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        return cam->CameraInit(dev, -1, -1);
    }
    // Destroying the camera is what writes the sets, unless auto save was turned off.
    void Close() { cam.reset(); }

    nbxtest::TempWorkDir workDir;
    std::shared_ptr<StreamingFakeDevice> dev;
    std::unique_ptr<ClockedCamera> cam;
};

TEST_F(CameraParamSetTest, CloseWritesTheSetsAndReopenRestoresThem)
{
    // No saved set exists yet: opening logs exactly one read error for the SAVE name and uses
    // defaults, with frame speed 2.
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(dev->LastParam().iFrameSpeed, 2) << "defaults: the kind of a known FPGA";
    EXPECT_TRUE(nbxtest::SyslogCount("GetCfgFile err:.//Kivra-C1_Cfg_SAVE.bin") == 1);
    ASSERT_EQ(cam->CameraSetFrameSpeed(0), 0);
    ASSERT_EQ(cam->CameraSetPacketSize(4000), 0);
    ResolutionDesc custom = {};
    // Index 255 selects the custom region, here a 320 x 240 window at x 8 with no scaling.
    custom.iIndex = 255;
    custom.iRoiX = 8;
    custom.iOutWidth = custom.iRoiWidth = 320;
    custom.iOutHeight = custom.iRoiHeight = 240;
    ASSERT_EQ(cam->CameraSetResolution(&custom), 0);
    Close();

    // Closing writes two full sets, the team A file and the SAVE file. The SAVE file carries the
    // device id 0x1234 at offset 8.
    EXPECT_EQ(workDir.Entries(), (std::vector<std::string>{"Kivra-C1_Cfg_A.bin", "Kivra-C1_Cfg_SAVE.bin"}));
    EXPECT_EQ(FileSize("Kivra-C1_Cfg_A.bin"), static_cast<off_t>(kV3Size));
    EXPECT_EQ(FileSize("Kivra-C1_Cfg_SAVE.bin"), static_cast<off_t>(kV3Size));
    const Bytes saved = ReadFile("Kivra-C1_Cfg_SAVE.bin");
    EXPECT_EQ(GetInt(saved.data(), 8), static_cast<int32_t>(kDeviceId));

    // The second open reads the SAVE file, so the frame speed, the packet size and the custom
    // region all come back.
    ASSERT_EQ(Open(), 0);
    const CameraInitParam opened = dev->LastParam();
    EXPECT_EQ(opened.iFrameSpeed, 0);
    EXPECT_EQ(opened.iPacketSize, 4000);
    EXPECT_EQ(opened.sResolution.iIndex, 255);
    EXPECT_EQ(opened.sResolution.iRoiX, 8);
    EXPECT_EQ(opened.sResolution.iOutWidth, 320);
}

TEST_F(CameraParamSetTest, AutoSaveOffWritesNothing)
{
    ASSERT_EQ(Open(), 0);
    // With auto save off, closing leaves the directory empty.
    ASSERT_EQ(cam->CameraSetAutoSave(false), 0);
    Close();
    EXPECT_TRUE(workDir.Entries().empty());
}

TEST_F(CameraParamSetTest, UnusableSavedSetsGiveDefaultsAndAWorkingOpen)
{
    // Returns a maker that writes a valid set with one int replaced.
    auto withInt = [](size_t offset, int32_t v) {
        return [offset, v](const std::string& p) {
            Bytes b = ValidV3();
            PutInt(b, offset, v);
            WriteFile(p, b);
        };
    };
    // Every case must still open with 0: the camera discards the unusable set and runs on
    // defaults.
    const BadFile cases[] = {
        {"truncated",
         [](const std::string& p) {
             Bytes b = ValidV3();
             b.resize(5000);
             WriteFile(p, b);
         },
         0},
        {"corrupt magic", withInt(0, 0x12345678), 0},
        {"another camera's set", withInt(8, 0x4321), 0},
        {"custom region wider than the sensor", withInt(28 + 68, 4000), 0},
        {"custom region not its window",
         [](const std::string& p) {
             Bytes b = ValidV3();
             PutInt(b, 28, 255);
             PutInt(b, 28 + 60, 100);  // window 100 x 100
             PutInt(b, 28 + 64, 100);
             PutInt(b, 28 + 68, 640);  // output 640 x 480
             PutInt(b, 28 + 72, 480);
             WriteFile(p, b);
         },
         0},
        {"snapshot origin negative",
         [](const std::string& p) {
             Bytes b = ValidV3();
             PutInt(b, 120, 255);
             PutInt(b, 120 + 52, -64);
             PutInt(b, 120 + 60, 640);
             PutInt(b, 120 + 64, 480);
             PutInt(b, 120 + 68, 640);
             PutInt(b, 120 + 72, 480);
             WriteFile(p, b);
         },
         0},
        {"look-up-table source 9", withInt(744, 9), 0},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, 0},
        {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, 0},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A fresh directory per case keeps the sets from one case's close out of the next.
            // Auto save is also switched off before each close.
            nbxtest::TempWorkDir caseDir;
            c.make("Kivra-C1_Cfg_SAVE.bin");
            // Defaults rather than the file's frame speed 1 or packet size 4000 show that the
            // whole set was dropped, not just the bad field.
            ASSERT_EQ(Open(), c.expected);
            const CameraInitParam opened = dev->LastParam();
            EXPECT_EQ(opened.iFrameSpeed, 2) << "defaults, not the file's 1";
            EXPECT_EQ(opened.iPacketSize, 9000);
            EXPECT_EQ(opened.sResolution.iIndex, 1);
            // A frame must still arrive, so the defaults leave the camera able to capture.
            ASSERT_EQ(cam->CameraStartCapture(), 0);
            ASSERT_EQ(dev->PushPatternFrame(1), 0);
            CFrameBufferShared frame;
            EXPECT_EQ(cam->CameraGetFrame(frame, 100), 0);
            cam->ReleaseFrame(frame);
            cam->CameraSetAutoSave(false);
            Close();
        }
    }
}

TEST_F(CameraParamSetTest, ValidSavedSetIsLoaded)
{
    WriteFile("Kivra-C1_Cfg_SAVE.bin", ValidV3());
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(dev->LastParam().iFrameSpeed, 1);
    EXPECT_EQ(dev->LastParam().iPacketSize, 4000);
    EXPECT_EQ(dev->LastParam().uSensorMask, 5u);
    // The file held media type 0, which the sensor does not offer.
    EXPECT_EQ(dev->LastParam().uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
}

// Values no setter would take, in an otherwise valid file: each goes through
// its setter's clamp or check (the fake camera: frame speeds 0-2, sharpness
// and contrast 0..100, saturation 0..255, white balance 0..511, gain 0..48000,
// target 20..235, exposure 1..100000 lines of 10 us), the camera runs, and the
// set saved at close is the clean one.
TEST_F(CameraParamSetTest, LoadedValuesGoThroughTheSettersChecks)
{
    struct Field {
        const char* name;
        size_t offset;
        int32_t stored;
        int32_t clean;
    };
    const Field fields[] = {
        {"frame speed 99: the default, the kind 2", 728, 99, 2},
        {"sharpness", 732, INT32_MAX, 100},
        {"saturation", 736, INT32_MIN, 0},
        {"contrast", 740, INT32_MAX, 100},
        {"output type: the default BGR8", 724, 0x12345678, 0x02180015},
        {"white balance red", 652, 65535, 511},
        {"white balance blue", 660, -3, 0},
        {"gain", 584, INT32_MIN, 0},
        {"auto-exposure target", 588, 65535, 235},
        {"mirror flag", 788, 7, 1},
        {"trigger delay", 812, -5, 0},
    };
    // All bad values go into one file, so one open must clean every field at once.
    Bytes file = ValidV3();
    for (const Field& f : fields) {
        PutInt(file, f.offset, f.stored);
    }
    // An infinite double is stored as the exposure at 576. Each exposure sent to the device, and
    // the exposure saved at close, is 10000.
    const double infinite = std::numeric_limits<double>::infinity();
    std::memcpy(file.data() + 576, &infinite, sizeof(infinite));  // exposure
    WriteFile("Kivra-C1_Cfg_SAVE.bin", file);

    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(dev->LastParam().iFrameSpeed, 2);
    int value = -1;
    cam->CameraGetSharpness(&value);
    EXPECT_EQ(value, 100);
    uint16_t red = 0, green = 0, blue = 0;
    cam->CameraGetWbGain(&red, &green, &blue);
    EXPECT_EQ(red, 511);
    // The stream opened with a finite exposure, and frames convert.
    for (const nbxtest::DeviceCall& c : dev->CallsNamed("SetExposure")) {
        EXPECT_EQ(c.args[0], 10000);
    }
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    // Three bytes per pixel at 640 x 480 fits the default BGR8 output.
    std::vector<uint8_t> out(640 * 480 * 3);
    EXPECT_EQ(cam->CameraGrabImage(out.data(), nullptr, 500), 0);
    Close();

    // The set saved at close holds the cleaned values, not the file's.
    const Bytes saved = ReadFile("Kivra-C1_Cfg_SAVE.bin");
    ASSERT_EQ(saved.size(), kV3Size);
    for (const Field& f : fields) {
        EXPECT_EQ(GetInt(saved.data(), f.offset), f.clean) << f.name;
    }
    double exposure = 0.0;
    std::memcpy(&exposure, saved.data() + 576, sizeof(exposure));
    EXPECT_EQ(exposure, 10000.0);
}

TEST_F(CameraParamSetTest, CustomRegionWithAHugeResizeIsNotTaken)
{
    Bytes b = ValidV3();
    PutInt(b, 28, 255);
    PutInt(b, 28 + 60, 640);  // window and output 640 x 480
    PutInt(b, 28 + 64, 480);
    PutInt(b, 28 + 68, 640);
    PutInt(b, 28 + 72, 480);
    // The resize size is at +84 and +88 of the region. Offset 720 selects index 255 so that the
    // custom region would be used.
    PutInt(b, 28 + 84, 20000);  // resize 20000 x 20000
    PutInt(b, 28 + 88, 20000);
    PutInt(b, 720, 255);
    WriteFile("Kivra-C1_Cfg_SAVE.bin", b);
    ASSERT_EQ(Open(), 0);
    // A resize of 20000 x 20000 makes the loader drop the set and fall back to resolution 1. No
    // custom region is then registered, so asking for index 255 fails.
    EXPECT_EQ(dev->LastParam().sResolution.iIndex, 1) << "the defaults, not the file's region";
    ResolutionDesc custom = {};
    EXPECT_NE(cam->CameraGetResolution(255, &custom), 0);
    // Nor can a setter make one.
    custom.iIndex = 255;
    custom.iRoiWidth = custom.iOutWidth = 640;
    custom.iRoiHeight = custom.iOutHeight = 480;
    custom.iResizeWidth = custom.iResizeHeight = 20000;
    // The setter refuses the same resize with -6, but takes 1920 x 1080 with the same window.
    EXPECT_EQ(cam->CameraSetResolution(&custom), -6);
    custom.iResizeWidth = 1920;
    custom.iResizeHeight = 1080;
    EXPECT_EQ(cam->CameraSetResolution(&custom), 0);
}

TEST_F(CameraParamSetTest, HostileProductNameWritesOnlyInsideTheDirectory)
{
    // Working from a subdirectory shows whether the "../../" in the product name could reach
    // outside it.
    ASSERT_EQ(mkdir("params", 0755), 0);
    ASSERT_EQ(chdir("params"), 0);
    ASSERT_EQ(Open("../../evil/x"), 0);
    Close();
    ASSERT_EQ(chdir(".."), 0);
    // Only params exists in the test directory. Inside it, both sets are written under the
    // sanitised name at full size.
    EXPECT_EQ(workDir.Entries(), std::vector<std::string>{"params"});
    for (const char* name : {"params/______evil_x_Cfg_A.bin", "params/______evil_x_Cfg_SAVE.bin"}) {
        EXPECT_EQ(FileSize(name), static_cast<off_t>(kV3Size)) << name;
    }
}

}  // namespace
