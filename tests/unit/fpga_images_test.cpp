// The embedded FPGA images: the manifest against the table of images and
// expected versions, and every embedded image decompressing to exactly its
// listed length with a self-describing header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sim/FpgaImageHeader.h"
#include "CameraStatus.h"
#include "FpgaImages.h"
#include "FpgaType.h"

namespace {

// One lookup key (FPGA type, sensor type, stage) and the decompressed length its image must have;
// since an image lists several types in fpgaTypes and a set of sensors in sensorSet, several rows
// may lead to the same image.
struct Row {
    int fpgaType;
    int sensorType;
    uint32_t stage;
    uint32_t decompressed;
};

// The image table: type, a sensor it serves, stage, decompressed bytes.
const Row kRows[] = {
    {1, 14, 1, 440344},   {2, 14, 1, 440344},   {101, 14, 1, 440344}, {3, 1, 1, 443682},    {4, 1, 1, 441862},
    {5, 1, 1, 445294},    {6, 1, 1, 444774},    {7, 1, 1, 129412},    {7, 1, 2, 447854},    {100, 22, 1, 431262},
    {100, 23, 1, 431262}, {100, 24, 1, 442780}, {100, 27, 1, 442780}, {100, 28, 1, 445282}, {100, 29, 1, 445282},
    {100, 30, 1, 445796}, {100, 31, 1, 445796}, {100, 32, 1, 443488}, {100, 35, 1, 443488}, {100, 21, 1, 405008},
    {100, 36, 1, 405008}, {102, 1, 1, 427024},  {103, 1, 1, 444842},  {104, 1, 1, 445844},  {105, 1, 1, 444292},
    {106, 14, 1, 451998}, {106, 37, 1, 451998}, {106, 15, 1, 451838}, {106, 19, 1, 451838}, {107, 38, 1, 301189},
    {107, 39, 1, 286184}, {109, 56, 1, 1016361}, {109, 58, 1, 1016361}, {108, 1, 1, 577174},
};

}  // namespace

TEST(FpgaImageManifest, LengthsPerTypeAndSensor)
{
    for (const Row& r : kRows) {
        // Stage is part of the key: type 7 with sensor 1 has two images, stage 1 of 129412 bytes
        // and stage 2 of 447854.
        const nbxfw::FpgaImageInfo* image = FindFpgaImage(r.fpgaType, r.sensorType, r.stage);
        ASSERT_NE(image, nullptr) << r.fpgaType << "/" << r.sensorType;
        EXPECT_EQ(image->decompressedLength, r.decompressed) << image->name;
    }
    // Types and sensors without an image.
    EXPECT_EQ(FindFpgaImage(107, 40, 1), nullptr);
    EXPECT_EQ(FindFpgaImage(109, 55, 1), nullptr);
    // Type 9 has an expected version in ExpectedVersions but no embedded image, so the manifest
    // answers nullptr for it.
    EXPECT_EQ(FindFpgaImage(9, 14, 1), nullptr);
    EXPECT_EQ(FindFpgaImage(0, 14, 1), nullptr);
    // Type 1 has only a stage-1 image, so asking for stage 2 finds nothing.
    EXPECT_EQ(FindFpgaImage(1, 14, 2), nullptr);
}

TEST(FpgaImageManifest, ExpectedVersions)
{
    struct Case {
        int fpgaType;
        int sensorType;
        std::vector<uint16_t> accepted;  // empty: always loaded
    };
    // Types without embedded images, such as 300, 306 and 8, still have expected versions, and a
    // type's list can depend on the sensor: type 100 accepts two versions for sensors 22, 23, 24
    // and 35 but only one for 36 and 14, and type 106 has none for sensor 15.
    const Case cases[] = {
        {300, 1, {0x2201}}, {306, 1, {0x2201}}, {8, 1, {0x2201}},   {9, 14, {0x2201}},  {108, 1, {0x1305}},
        {1, 1, {0x1207}},   {3, 1, {0x1207}},   {4, 1, {0x1408}},   {5, 1, {0x1504}},   {6, 1, {0x1305}},
        {103, 1, {0x1305}}, {105, 1, {0x1305}}, {7, 1, {0x120A}},   {102, 1, {0x1302}}, {104, 1, {0x1301}},
        {100, 22, {0x1301, 0x1306}}, {100, 23, {0x1301, 0x1306}}, {100, 24, {0x1305, 0x1306}},
        {100, 35, {0x1305, 0x1306}}, {100, 36, {0x1306}}, {100, 14, {0x1306}},
        {106, 14, {0x1300}}, {106, 19, {0x1300}}, {106, 20, {0x1300}}, {106, 37, {0x1300}}, {106, 15, {}},
        {107, 38, {0x1204}}, {107, 39, {0x1204}}, {107, 40, {}}, {109, 56, {0x1306}}, {109, 58, {0x1306}},
        {109, 57, {}}, {101, 1, {}},
    };
    for (const Case& c : cases) {
        // Room for two, the most any case lists; zeroed so that a count of 0 compares as an empty
        // list.
        uint16_t versions[2] = {};
        // Returns how many versions it wrote into versions; 0 means the design is always loaded,
        // with no version to check.
        const int n = ExpectedFpgaVersions(c.fpgaType, c.sensorType, versions);
        EXPECT_EQ(std::vector<uint16_t>(versions, versions + n), c.accepted) << c.fpgaType << "/" << c.sensorType;
    }
}

TEST(FpgaImageManifest, EveryImageRunsAVersionItsCamerasAccept)
{
    // A loaded design must pass the next opening's check, or every opening
    // would load it again.
    for (const nbxfw::FpgaImageInfo& image : nbxfw::kFpgaImages) {
        // Zero entries in fpgaTypes are skipped, so only the types the image actually lists are
        // checked.
        for (uint16_t type : image.fpgaTypes) {
            if (type == 0) {
                continue;
            }
            // Sensors 1 through 58 are tried against the image's sensor bit set; a sensor above 58
            // in sensorSet would go unchecked.
            for (int sensor = 1; sensor <= 58; ++sensor) {
                if ((image.sensorSet & nbxfw::SensorBit(sensor)) == 0) {
                    continue;
                }
                uint16_t versions[2];
                // Pairs with no expected versions load every time anyway, so there is no check for
                // the image to pass.
                if (ExpectedFpgaVersions(type, sensor, versions) > 0) {
                    EXPECT_TRUE(IsExpectedFpgaVersion(type, sensor, image.version))
                        << image.name << " type " << type << " sensor " << sensor;
                }
            }
        }
    }
}

TEST(FpgaImages, EachDecompressesToItsLengthWithItsHeader)
{
    for (const nbxfw::FpgaImageInfo& image : nbxfw::kFpgaImages) {
        SCOPED_TRACE(image.name);
        std::vector<uint8_t> data;
        // 2u << 20 is a limit of 2097152 bytes, above the largest image (1016361), with no pad; 0
        // is success.
        ASSERT_EQ(DecompressFpgaImage(&image, 2u << 20, 0, &data), 0);
        ASSERT_EQ(data.size(), image.decompressedLength);
        nbxsim::FpgaImageHeader header;
        ASSERT_TRUE(nbxsim::DecodeFpgaImageHeader(data.data(), data.size(), &header));
        // The header carries only one type, so an image serving several types is matched on
        // fpgaTypes[0].
        EXPECT_EQ(header.fpgaType, image.fpgaTypes[0]);
        EXPECT_EQ(header.stage, image.stage);
        EXPECT_EQ(header.sensorSet, image.sensorSet);
        EXPECT_EQ(header.version, image.version);
        // The decompressed image is exactly header plus payload, with nothing trailing.
        EXPECT_EQ(header.payloadLength + nbxsim::kFpgaImageHeaderSize, image.decompressedLength);
        // The CRC covers the payload only, starting right after the header.
        EXPECT_EQ(header.payloadCrc32,
                  nbxsim::FpgaImageCrc32(data.data() + nbxsim::kFpgaImageHeaderSize, header.payloadLength));
    }
}

TEST(FpgaImages, DecompressionChecksItsBuffer)
{
    const nbxfw::FpgaImageInfo* image = FindFpgaImage(109, 56, 1);
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> data;
    // A pad of 200 bytes is appended after the image: 1016361 + 200 = 1016561 bytes, the pad
    // ending in zero.
    ASSERT_EQ(DecompressFpgaImage(image, 2u << 20, 200, &data), 0);
    ASSERT_EQ(data.size(), 1016361u + 200);
    EXPECT_EQ(data.back(), 0);
    // Too small a buffer, or no room for the pad: refused, nothing kept.
    EXPECT_EQ(DecompressFpgaImage(image, 1000000, 0, &data), CAMERA_STATUS_FPGA_VERSION_MISMATCH);
    EXPECT_TRUE(data.empty());
    // One byte short: image plus pad needs 1016561 and the limit is 1016560, so the limit must
    // cover the pad too.
    EXPECT_EQ(DecompressFpgaImage(image, 1016361 + 199, 200, &data), CAMERA_STATUS_FPGA_VERSION_MISMATCH);
    // A null image gets the same status as a buffer that is too small.
    EXPECT_EQ(DecompressFpgaImage(nullptr, 2u << 20, 0, &data), CAMERA_STATUS_FPGA_VERSION_MISMATCH);
}
