// MachXO2 JEDEC text: the split of fuse rows into configuration and UFM by
// device, fuse bit order, the feature row and bits, the fuse checksum, line
// ends, and texts that are refused before anything would be sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LatticeBin.h"
#include "UpgradeTestFiles.h"

using nbxtest::BuildJedec;
using nbxtest::JedecRows;
using nbxtest::JedecParts;
using nbxtest::JoinRows;
using Bytes = std::vector<uint8_t>;

namespace {

int Parse(CLatticeBin& bin, const std::string& text)
{
    return bin.init(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TEST(LatticeBinTest, RowsSplitByTheNamedDevice)
{
    struct Case {
        std::string deviceName;
        int device;
        uint32_t configRows;
        bool diamondLayout = false;  // as Lattice Diamond lays the text out
    };
    const Case cases[] = {
        {"LCMXO2-256HC-4SG32", 0, 575},  {"LCMXO2-640HC", 1, 1152},   {"LCMXO2-1200HC-4SG32", 3, 2175},
        {"LCMXO2-2000ZE", 5, 3200},      {"LCMXO2-4000HC", 7, 5760},  {"LCMXO2-7000HE", 8, 9216},
        {"LFE5U-25F", 3, 2175},          {"", 3, 2175},  // no device-name note: a MachXO2-1200
        {"LCMXO2-1200HC-4TG144C", 3, 2175, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceName + (c.diamondLayout ? ", Diamond's layout" : ""));
        JedecParts parts;
        parts.deviceName = c.deviceName;
        parts.rows = JedecRows(c.configRows + 3, 1);
        CLatticeBin bin;
        ASSERT_EQ(Parse(bin, c.diamondLayout ? nbxtest::BuildDiamondJedec(parts, c.configRows) : BuildJedec(parts)), 0);
        EXPECT_EQ(bin.get(), 1);
        EXPECT_EQ(bin.DeviceIndex(), c.device);
        EXPECT_EQ(bin.ConfigBytes(), c.configRows * 16);
        EXPECT_EQ(bin.UfmBytes(), 3u * 16);
        EXPECT_EQ(bin.ConfigData(), JoinRows(parts.rows, 0, c.configRows));
        EXPECT_EQ(bin.UfmData(), JoinRows(parts.rows, c.configRows, c.configRows + 3));
    }

    // LCMXO2-1200HC with 2175 + 512 rows: 34800 configuration bytes, 8192 UFM.
    JedecParts parts;
    parts.deviceName = "LCMXO2-1200HC-4TG144C";
    parts.rows = JedecRows(2175 + 512, 2);
    CLatticeBin bin;
    ASSERT_EQ(Parse(bin, BuildJedec(parts)), 0);
    EXPECT_EQ(bin.ConfigBytes(), 34800u);
    EXPECT_EQ(bin.UfmBytes(), 8192u);
}

TEST(LatticeBinTest, FusesAreReadMostSignificantBitFirstAndFeaturesReversed)
{
    // A MachXO2-256: 575 configuration rows, the first with fuses 0 and 127
    // set, the rest clear. Checksum by hand: fuse 0 is bit 0 of byte 0 (1),
    // fuse 127 bit 7 of byte 15 (0x80): 0x0081.
    const std::string row = "1" + std::string(126, '0') + "1";          // 0x80, 0 ... 0, 0x01
    const std::string feature = "E" + std::string(63, '0') + "1";       // last fuse first: byte 0 = 0x80
    const std::string bits = "0100000000000001";                        // reversed: 0x80, 0x02
    for (const std::string nl : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(nl == "\r" ? "CR" : nl == "\n" ? "LF" : "CRLF");
        std::string text = "\x02" + nl + nl + "NOTE DEVICE NAME:\tLCMXO2-256HC-4SG32*" + nl + "L000000" + nl + row + nl;
        for (int r = 1; r < 575; ++r) {
            text += std::string(128, '0') + nl;
        }
        text += "*" + nl + "C0081*" + nl + feature + nl + bits + "*" + nl + "\x03";
        CLatticeBin bin;
        ASSERT_EQ(Parse(bin, text), 0);
        Bytes expectedRows(575 * 16, 0);
        expectedRows[0] = 0x80;
        expectedRows[15] = 0x01;
        EXPECT_EQ(bin.ConfigData(), expectedRows);
        EXPECT_EQ(bin.UfmBytes(), 0u);
        EXPECT_EQ(Bytes(bin.FeatureRow(), bin.FeatureRow() + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(bin.FeatureBits(), bin.FeatureBits() + 2), (Bytes{0x80, 0x02}));
    }

    // Written by the test's own encoder and read back.
    JedecParts parts;
    parts.rows = JedecRows(575, 7);
    parts.featureRow = {0x00, 0x01, 0x20, 0x40, 0x00, 0x00, 0x80, 0xF1};
    parts.featureBits = {0x04, 0x60};
    CLatticeBin bin;
    ASSERT_EQ(Parse(bin, BuildJedec(parts)), 0);
    EXPECT_EQ(Bytes(bin.FeatureRow(), bin.FeatureRow() + 8), parts.featureRow);
    EXPECT_EQ(Bytes(bin.FeatureBits(), bin.FeatureBits() + 2), parts.featureBits);
}

namespace {

// A MachXO2-256 (575 configuration rows) with two UFM rows.
JedecParts Small()
{
    JedecParts parts;
    parts.rows = JedecRows(575 + 2, 3);
    return parts;
}

// `text` with the first `what` replaced by `with`.
std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

}  // namespace

// Only a whole text is taken: anything less would program a device that
// cannot start.
TEST(LatticeBinTest, TextsThatAreNotWholeAreRefused)
{
    const std::string good = BuildJedec(Small());
    const std::string firstRow = nbxtest::FuseChars(Small().rows[0]);
    const std::string rowsStart = "L000000\r\n";
    auto with = [](auto change) {
        JedecParts parts = Small();
        change(parts);
        return BuildJedec(parts);
    };
    JedecParts tooManyUfm = Small();
    tooManyUfm.rows = JedecRows(575 + 2049, 3);
    JedecParts fullUfm = tooManyUfm;
    fullUfm.rows.resize(575 + 2048);
    const uint16_t sum = nbxtest::JedecChecksum(Small().rows);
    char lower[8];
    std::snprintf(lower, sizeof(lower), "%04x", sum);
    char wrong[8];
    std::snprintf(wrong, sizeof(wrong), "%04X", static_cast<uint16_t>(sum + 1));
    JedecParts nameAfterRows = Small();
    nameAfterRows.deviceName.clear();
    struct Case {
        const char* name;
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"whole", good, 0},
        {"empty", "", -1},
        {"line ends only", "\r\n\r\n", -1},
        {"no STX", good.substr(1), -1},
        {"STX alone", "\x02", -1},
        {"STX and junk", "\x02\r\nhello, world\r\n\x7f\xff\r\n\x03\r\n", -1},
        {"one configuration row short", with([](JedecParts& p) { p.rows.resize(574); }), -1},
        {"configuration rows only", with([](JedecParts& p) { p.rows.resize(575); }), 0},
        // The fuse count is the rows of configuration and UFM together; a
        // row missing shifts the UFM into the configuration area. Each
        // checksum is over the rows present.
        {"the last configuration row missing", with([](JedecParts& p) {
             p.rows.erase(p.rows.begin() + 574);
             p.fuseCount = std::to_string(577 * 128);
         }), -1},
        {"one UFM row short", with([](JedecParts& p) {
             p.rows.resize(576);
             p.fuseCount = std::to_string(577 * 128);
         }), -1},
        {"one row more than the fuse count", with([](JedecParts& p) { p.fuseCount = std::to_string(576 * 128); }), -1},
        {"no fuse count", with([](JedecParts& p) { p.fuseCount = ""; }), 0},
        {"fuse count not a number", with([](JedecParts& p) { p.fuseCount = "73856x"; }), -1},
        {"two fuse counts that differ", Replaced(good, "G0*", "QF73728*\r\nG0*"), -1},
        {"a pin count", Replaced(good, "G0*", "QP32*\r\nG0*"), 0},
        {"a fuse row one fuse short", Replaced(good, rowsStart + firstRow, rowsStart + firstRow.substr(1)), -1},
        {"a fuse row one fuse long", Replaced(good, rowsStart + firstRow, rowsStart + firstRow + "0"), -1},
        {"a fuse row with another character", Replaced(good, rowsStart + firstRow.substr(0, 5), rowsStart + firstRow.substr(0, 4) + "2"), -1},
        {"a fuse row closing the field", Replaced(good, rowsStart + firstRow, rowsStart + firstRow + "*"), 0},
        {"no feature row", with([](JedecParts& p) { p.withFeature = false; }), -1},
        {"feature row one fuse short", Replaced(good, "\r\nE0", "\r\nE"), -1},
        {"feature bits one fuse short", Replaced(good, "0000000000000000*", "000000000000000*"), -1},
        {"feature bits line missing", good.substr(0, good.find("\r\nE") + 2) + "E" + std::string(64, '0') + "\r\n\x03\r\n", -1},
        {"no checksum", with([](JedecParts& p) { p.checksum = ""; }), 0},
        {"checksum in lower case", with([&](JedecParts& p) { p.checksum = lower; }), 0},
        {"checksum one off", with([&](JedecParts& p) { p.checksum = wrong; }), -1},
        {"checksum not hex", with([](JedecParts& p) { p.checksum = "12G4"; }), -1},
        {"checksum short", with([](JedecParts& p) { p.checksum = "123"; }), -1},
        {"no ETX", good.substr(0, good.find('\x03')), -1},
        {"lines after ETX are not read", good + "0101\r\nE1\r\n", 0},
        {"device name after the fuse rows",
         Replaced(BuildJedec(nameAfterRows), "C", "NOTE DEVICE NAME:\tLCMXO2-256HC-4SG32*\r\nC"), -1},
        {"more UFM rows than the buffer holds", BuildJedec(tooManyUfm), -1},
        {"UFM buffer full", BuildJedec(fullUfm), 0},
        // A line is read up to 1024 characters; the rest is not a new line.
        {"overlong note", Replaced(good, "NOTE Diamond", "NOTE " + std::string(1100, 'x') + firstRow), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLatticeBin bin;
        EXPECT_EQ(Parse(bin, c.text), c.expected);
        EXPECT_EQ(bin.get(), c.expected == 0 ? 1 : 0);
    }
    EXPECT_EQ(CLatticeBin().init(nullptr, 10), -1);
}
