// MachXO2 JEDEC text: the split of fuse rows into configuration and UFM by
// device, fuse bit order, the feature row and bits, line ends, and texts
// that are refused before anything would be sent.
#include <gtest/gtest.h>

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
    };
    const Case cases[] = {
        {"LCMXO2-256HC-4SG32", 0, 575},  {"LCMXO2-640HC", 1, 1152},   {"LCMXO2-1200HC-4SG32", 3, 2175},
        {"LCMXO2-2000ZE", 5, 3200},      {"LCMXO2-4000HC", 7, 5760},  {"LCMXO2-7000HE", 8, 9216},
        {"LFE5U-25F", 3, 2175},          {"", 3, 2175},  // no device-name note: a MachXO2-1200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceName);
        JedecParts parts;
        parts.deviceName = c.deviceName;
        parts.rows = JedecRows(c.configRows + 3, 1);
        CLatticeBin bin;
        ASSERT_EQ(Parse(bin, BuildJedec(parts)), 0);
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
    const std::string row = "1" + std::string(126, '0') + "1";          // 0x80, 0 ... 0, 0x01
    const std::string feature = "E" + std::string(63, '0') + "1";       // last fuse first: byte 0 = 0x80
    const std::string bits = "0100000000000001";                        // reversed: 0x80, 0x02
    for (const std::string nl : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(nl == "\r" ? "CR" : nl == "\n" ? "LF" : "CRLF");
        const std::string text = "\x02" + nl + nl + "L000000" + nl + row + nl + feature + nl + bits + "*" + nl + "\x03";
        CLatticeBin bin;
        ASSERT_EQ(Parse(bin, text), 0);
        Bytes expectedRow(16, 0);
        expectedRow[0] = 0x80;
        expectedRow[15] = 0x01;
        EXPECT_EQ(bin.ConfigData(), expectedRow);
        EXPECT_EQ(Bytes(bin.FeatureRow(), bin.FeatureRow() + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(bin.FeatureBits(), bin.FeatureBits() + 2), (Bytes{0x80, 0x02}));
    }

    // Written by the test's own encoder and read back.
    JedecParts parts;
    parts.rows = JedecRows(2, 7);
    parts.featureRow = {0x00, 0x01, 0x20, 0x40, 0x00, 0x00, 0x80, 0xF1};
    parts.featureBits = {0x04, 0x60};
    CLatticeBin bin;
    ASSERT_EQ(Parse(bin, BuildJedec(parts)), 0);
    EXPECT_EQ(Bytes(bin.FeatureRow(), bin.FeatureRow() + 8), parts.featureRow);
    EXPECT_EQ(Bytes(bin.FeatureBits(), bin.FeatureBits() + 2), parts.featureBits);
}

TEST(LatticeBinTest, MalformedTextsAreRefused)
{
    const std::string row(128, '1');
    const std::string feature = "E" + std::string(64, '0');
    const std::string bits(16, '0');
    JedecParts tooManyUfm;
    tooManyUfm.rows = JedecRows(575 + 2049, 3);  // a MachXO2-256 has 575 configuration rows
    JedecParts fullUfm = tooManyUfm;
    fullUfm.rows.resize(575 + 2048);
    struct Case {
        const char* name;
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"empty", "", -1},
        {"line ends only", "\r\n\r\n", -1},
        {"no STX", "NOTE x\n" + row + "\n\x03", -1},
        {"short fuse row", "\x02\n" + row.substr(1) + "\n\x03", -1},
        {"short feature row", "\x02\nE" + std::string(63, '0') + "\n" + bits + "\n\x03", -1},
        {"feature bits missing at the end", "\x02\n" + feature, -1},
        {"feature bits line missing", "\x02\n" + feature + "\n\n", -1},
        {"short feature bits", "\x02\n" + feature + "\n" + bits.substr(1) + "\n\x03", -1},
        {"more UFM rows than the buffer holds", BuildJedec(tooManyUfm), -1},
        {"UFM buffer full", BuildJedec(fullUfm), 0},
        {"lines after ETX are not read", "\x02\n" + row + "\n\x03\n0101\n", 0},
        {"no ETX", "\x02\n" + row + "\n", 0},
        // A line is read up to 1024 characters; the rest is not a new line.
        {"overlong note", "\x02\nNOTE " + std::string(1100, 'x') + row + "\n\x03", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLatticeBin bin;
        EXPECT_EQ(Parse(bin, c.text), c.expected);
        EXPECT_EQ(bin.get(), c.expected == 0 ? 1 : 0);
    }
    CLatticeBin bin;
    ASSERT_EQ(Parse(bin, "\x02\nNOTE " + std::string(1100, 'x') + row + "\n\x03"), 0);
    EXPECT_EQ(bin.ConfigBytes(), 0u);
    EXPECT_EQ(bin.init(nullptr, 10), -1);
}
