// Camera control on a fake device, through the camera layer: cross lines and
// overlays, the display placeholders, user data and identity in the camera,
// parameter sets in files and teams, and the reserved operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AviProbe.h"
#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraParamBlock.h"
#include "ClockedCamera.h"
#include "FakeCameraTest.h"
#include "MediaType.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::StreamingFakeDevice;

namespace {

using Bytes = std::vector<uint8_t>;


// Builds on FakeCameraTest, which supplies Init, H and dev; this fixture adds only a check for a
// stream reopen.
class CameraStorageTest : public nbxtest::FakeCameraTest {
protected:
    // True when the device log holds a CloseStream call whose only argument is 1; tests clear the
    // log first, so the result reflects one operation.
    bool Reopened() const
    {
        for (const nbxtest::DeviceCall& call : dev->Calls()) {
            if (call.op == "CloseStream" && call.args == std::vector<int64_t>{1}) {
                return true;
            }
        }
        return false;
    }
};

// ---------------------------------------------------------------------------
// Cross lines, overlays and the display

TEST_F(CameraStorageTest, CrossLineSlots)
{
    ASSERT_EQ(Init(), 0);
    // Slots -1, 9 and INT32_MIN answer -6 for both set and get, while slots 0 and 8 are taken.
    for (int slot : {-1, 9, INT32_MIN}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(CameraSetCrossLine(H(), slot, 1, 1, 0, 1), -6);
        EXPECT_EQ(CameraGetCrossLine(H(), slot, nullptr, nullptr, nullptr, nullptr), -6);
    }
    // Slot 8 gets colour 0x00332211 with enabled 7.
    ASSERT_EQ(CameraSetCrossLine(H(), 8, 10, 20, 0x00332211, 7), 0);
    // Switched off, the line keeps its place and colour.
    ASSERT_EQ(CameraSetCrossLine(H(), 8, 99, 99, 0x00FFFFFF, 0), 0);
    int x = 0;
    int y = 0;
    uint32_t colour = 0;
    int enabled = -1;
    ASSERT_EQ(CameraGetCrossLine(H(), 8, &x, &y, &colour, &enabled), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(colour, 0x00332211u);
    EXPECT_EQ(enabled, 0);
    // Enabled 7 reads back as 1, and null out pointers for the other values are accepted.
    ASSERT_EQ(CameraSetCrossLine(H(), 0, 1, 2, 0, 7), 0);
    ASSERT_EQ(CameraGetCrossLine(H(), 0, nullptr, nullptr, nullptr, &enabled), 0);
    EXPECT_EQ(enabled, 1);
}

TEST_F(CameraStorageTest, OverlayDrawsCrossLinesInTheFramesOrder)
{
    ASSERT_EQ(Init(), 0);
    // Red 0x11, green 0x22, blue 0x33; a line on the edge (x 0) is not drawn.
    ASSERT_EQ(CameraSetCrossLine(H(), 0, 3, 2, 0x00332211, 1), 0);
    ASSERT_EQ(CameraSetCrossLine(H(), 1, 0, 4, 0x00FFFFFF, 1), 0);
    // For each colour format, column 3 and row 2 must hold the line's colour in that format's byte
    // order, with 0 as any fourth byte; every other pixel stays 0, including column 0, where slot
    // 1's line sits.
    struct Case {
        uint32_t mediaType;
        int bytesPerPixel;
        Bytes pixel;
    };
    const Case cases[] = {{CAMERA_MEDIA_TYPE_RGB8, 3, {0x11, 0x22, 0x33}},
                          {CAMERA_MEDIA_TYPE_BGR8, 3, {0x33, 0x22, 0x11}},
                          {CAMERA_MEDIA_TYPE_RGBA8, 4, {0x11, 0x22, 0x33, 0}},
                          {CAMERA_MEDIA_TYPE_BGRA8, 4, {0x33, 0x22, 0x11, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        Bytes image(8 * 6 * c.bytesPerPixel, 0);
        const stImageInfo info = nbxtest::ImageInfo(8, 6, c.mediaType, image.size());
        ASSERT_EQ(CameraDrawOverlay(H(), image.data(), &info), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                const uint8_t* p = &image[(y * 8 + x) * c.bytesPerPixel];
                const Bytes got(p, p + c.bytesPerPixel);
                const Bytes expected = (x == 3 || y == 2) ? c.pixel : Bytes(c.bytesPerPixel, 0);
                ASSERT_EQ(got, expected) << "x " << x << " y " << y;
            }
        }
    }
    // Not a colour frame: left as it is.
    Bytes mono(8 * 6, 0);
    const stImageInfo monoInfo = nbxtest::ImageInfo(8, 6, CAMERA_MEDIA_TYPE_MONO8, mono.size());
    EXPECT_EQ(CameraDrawOverlay(H(), mono.data(), &monoInfo), 0);
    EXPECT_EQ(mono, Bytes(8 * 6, 0));
}

TEST_F(CameraStorageTest, WindowOverlaysNeedADisplay)
{
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(CameraSetAeWinVisible(H(), 1), -6);
    // A null window pointer is enough for display init, after which visibility is accepted.
    ASSERT_EQ(CameraDisplayInit(H(), nullptr), 0);
    ASSERT_EQ(CameraSetAeWinVisible(H(), 1), 0);
    // No window set: the whole image, a yellow frame along its edges.
    Bytes image(5 * 4 * 3, 0);
    const stImageInfo info = nbxtest::ImageInfo(5, 4, CAMERA_MEDIA_TYPE_RGB8, image.size());
    ASSERT_EQ(CameraDrawOverlay(H(), image.data(), &info), 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = &image[(y * 5 + x) * 3];
            const bool edge = x == 0 || x == 4 || y == 0 || y == 3;
            // Yellow (255, 255, 0) on the four edges of the 5x4 image, and the inside left black.
            ASSERT_EQ(Bytes(p, p + 3), edge ? Bytes({255, 255, 0}) : Bytes({0, 0, 0})) << x << "," << y;
        }
    }
    // The white-balance window on top, in cyan.
    ASSERT_EQ(CameraSetWbWinVisible(H(), 1), 0);
    ASSERT_EQ(CameraDrawOverlay(H(), image.data(), &info), 0);
    // Pixel 0, 0 lies on both frames and turns cyan, so the white-balance window is drawn after
    // the exposure window.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 3), Bytes({0, 255, 255}));
}

TEST_F(CameraStorageTest, DisplayOperationsBeforeAndAfterInit)
{
    ASSERT_EQ(Init(), 0);
    CameraDisplayCallback first = [](CameraControl*, uint8_t*, stImageInfo*, void*) {};
    CameraDisplayCallback second = [](CameraControl*, uint8_t*, stImageInfo*, void*) {};
    const Bytes bgr(4 * 2 * 3, 1);
    const stImageInfo bgrInfo = nbxtest::ImageInfo(4, 2, CAMERA_MEDIA_TYPE_BGR8, bgr.size());
    struct Case {
        const char* name;
        int before;
        int after;
        std::function<int()> call;
    };
    // Each call's answer before display init and after: most answer -5 before, the callback setter
    // -6, and the two mode calls 0 either way.
    const Case cases[] = {
        {"play", -5, 0, [&] { return CameraDisplayPlay(H(), 1); }},
        {"start", -5, 0, [&] { return CameraDisplayStart(H()); }},
        {"stop", -5, 0, [&] { return CameraDisplayStop(H()); }},
        {"query", -5, 0, [&] { return CameraDisplayQuery(H()); }},
        {"callback", -6, 0, [&] { return CameraSetDisplayCallback(H(), first, nullptr, nullptr); }},
        {"frame", -5, 0, [&] { return DisplayFrame(H(), bgr.data(), &bgrInfo); }},
        {"mode", 0, 0, [&] { return CameraSetDisplayMode(H(), 1, 2); }},
        {"reset mode", 0, 0, [&] { return CameraResetDisplayMode(H()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.before);
    }
    ASSERT_EQ(CameraDisplayInit(H(), reinterpret_cast<void*>(0x1234)), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.after);
    }
    CameraDisplayCallback previous = nullptr;
    // The callback that was replaced comes back through the last argument; a null callback answers
    // -6.
    ASSERT_EQ(CameraSetDisplayCallback(H(), second, nullptr, &previous), 0);
    EXPECT_EQ(previous, first);
    EXPECT_EQ(CameraSetDisplayCallback(H(), nullptr, nullptr, &previous), -6);

    // Paused: start and stop refuse; other modes leave the state.
    ASSERT_EQ(CameraDisplayPlay(H(), 0), 0);
    EXPECT_EQ(CameraDisplayStart(H()), -1);
    EXPECT_EQ(CameraDisplayPlay(H(), 7), 0);
    EXPECT_EQ(CameraDisplayStop(H()), -1);
    ASSERT_EQ(CameraDisplayPlay(H(), 1), 0);
    EXPECT_EQ(CameraDisplayStart(H()), 0);

    // Frames the display cannot read, or whose information promises more.
    const stImageInfo yuv = nbxtest::ImageInfo(4, 2, CAMERA_MEDIA_TYPE_YUV422, bgr.size());
    // YUV422 is refused, and so is BGR8 at 40x20, which needs 2400 bytes where only 24 are given;
    // a 4x2 Bayer frame with 8 bytes answers 0.
    EXPECT_EQ(DisplayFrame(H(), bgr.data(), &yuv), -6);
    const stImageInfo big = nbxtest::ImageInfo(40, 20, CAMERA_MEDIA_TYPE_BGR8, bgr.size());
    EXPECT_EQ(DisplayFrame(H(), bgr.data(), &big), -6);
    const stImageInfo bayer = nbxtest::ImageInfo(4, 2, CAMERA_MEDIA_TYPE_BAYGR8, 8);
    EXPECT_EQ(DisplayFrame(H(), bgr.data(), &bayer), 0);
}

TEST(DisplayCode, OfEachMediaType)
{
    // Each display code read from the mapping; MONO8 and Bayer GR8 have none and answer -6, while
    // MONO maps to 0.
    const std::pair<uint32_t, int> cases[] = {
        {CAMERA_MEDIA_TYPE_MONO, 0},  {CAMERA_MEDIA_TYPE_RGB8, 1},   {CAMERA_MEDIA_TYPE_BGR8, 2},
        {CAMERA_MEDIA_TYPE_RGBA8, 3}, {CAMERA_MEDIA_TYPE_BGRA8, 4},  {CAMERA_MEDIA_TYPE_MONO8, -6},
        {CAMERA_MEDIA_TYPE_BAYGR8, -6}};
    for (const auto& c : cases) {
        EXPECT_EQ(CameraControl::DisplayCodeOfMediaType(c.first), c.second) << std::hex << c.first;
    }
}

// ---------------------------------------------------------------------------
// User data and identity

TEST_F(CameraStorageTest, UserDataRangesAreCheckedWithoutWrapping)
{
    ASSERT_EQ(Init(), 0);  // 4096 bytes of user data
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) {
        // The index times 13, cut to a byte, so neighbouring bytes differ and a copy shifted by
        // one would not match.
        data[i] = static_cast<uint8_t>(i * 13);
    }
    ASSERT_EQ(CameraSaveUserData(H(), 0, data.data(), 4096), 0);
    Bytes back(4096, 0);
    ASSERT_EQ(CameraLoadUserData(H(), 0, back.data(), 4096), 0);
    EXPECT_EQ(back, data);
    // Offset 4000 with 96 bytes ends exactly at 4096 and is accepted.
    ASSERT_EQ(CameraLoadUserData(H(), 4000, back.data(), 96), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 96), Bytes(data.begin() + 4000, data.end()));

    struct Case {
        const char* name;
        uint32_t offset;
        int length;
        uint8_t* data;
    };
    // Every case is refused for both save and load: 1 + 4096 = 4097 runs past the end; offset 4096
    // leaves no room; 0xFFFFFFFF + 2 wraps to 1 in 32 bits and must still be refused; a negative
    // length and null data fail too.
    const Case cases[] = {
        {"one beyond the end", 1, 4096, data.data()},
        {"offset at the end", 4096, 1, data.data()},
        {"offset that wraps", 0xFFFFFFFFu, 2, data.data()},
        {"negative length", 0, -1, data.data()},
        {"null data", 0, 16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraSaveUserData(H(), c.offset, c.data, c.length), -6);
        EXPECT_EQ(CameraLoadUserData(H(), c.offset, c.data, c.length), -6);
    }
}

TEST_F(CameraStorageTest, CameraWithoutUserDataAnswersUnsupported)
{
    // With a user-data size of 0, save and load both answer -4.
    dev->storage.property.iUserDataSize = 0;
    ASSERT_EQ(Init(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(CameraSaveUserData(H(), 0, &byte, 1), -4);
    EXPECT_EQ(CameraLoadUserData(H(), 0, &byte, 1), -4);
}

TEST_F(CameraStorageTest, SerialNumbersAndFriendlyName)
{
    nbxtest::ClockedCamera unopened(GetCameraMgr());
    char name[32] = {};
    // Not initialised: the getter answers -5 and the setter -1.
    EXPECT_EQ(CameraGetFriendlyName(&unopened, name), -5);
    EXPECT_EQ(CameraSetFriendlyName(&unopened, "Nowhere"), -1);  // no device took it

    ASSERT_EQ(Init(), 0);
    // Serial indexes 0, 3 and -1 answer -6, while index 2 is written and read back.
    for (int index : {0, 3, -1}) {
        EXPECT_EQ(CameraWriteSN(H(), "X", index), -6) << index;
    }
    ASSERT_EQ(CameraWriteSN(H(), "SECOND-7", 2), 0);
    char serial[32] = {};
    ASSERT_EQ(CameraReadSN(H(), serial, 2), 0);
    EXPECT_STREQ(serial, "SECOND-7");

    ASSERT_EQ(CameraSetFriendlyName(H(), "Bench camera"), 0);
    ASSERT_EQ(CameraGetFriendlyName(H(), name), 0);
    EXPECT_STREQ(name, "Bench camera");
    // The 40-character name is cut to its first 31 characters, which fit the 32-byte buffer with
    // the terminator.
    ASSERT_EQ(CameraSetFriendlyName(H(), "a name of forty characters, too long...."), 0);
    ASSERT_EQ(CameraGetFriendlyName(H(), name), 0);
    EXPECT_STREQ(name, "a name of forty characters, too");
    // A null out buffer is accepted by the getter, but a null name is refused by the setter.
    EXPECT_EQ(CameraGetFriendlyName(H(), nullptr), 0);
    EXPECT_EQ(CameraSetFriendlyName(H(), nullptr), -6);
}

// ---------------------------------------------------------------------------
// Parameter sets

TEST_F(CameraStorageTest, ParameterFileRoundTripAndForeignFiles)
{
    ASSERT_EQ(Init(), 0);
    // The file is saved under naming mode 2 with gamma 150, then both gamma and naming mode are
    // changed.
    ASSERT_EQ(CameraSetParameterNameMode(H(), 2), 0);
    ASSERT_EQ(CameraSetGamma(H(), 150), 0);
    ASSERT_EQ(CameraSaveParameterToFile(H(), "mine.bin"), 0);
    ASSERT_EQ(CameraSetGamma(H(), 60), 0);
    ASSERT_EQ(CameraSetParameterNameMode(H(), 1), 0);

    dev->ClearLog();
    // Loading brings gamma back to 150 and closes the stream to reopen it, while the naming mode
    // stays 1.
    ASSERT_EQ(CameraLoadParameter(H(), "mine.bin"), 0);
    int gamma = 0;
    ASSERT_EQ(CameraGetGamma(H(), &gamma), 0);
    EXPECT_EQ(gamma, 150);
    EXPECT_TRUE(Reopened());
    int mode = -1;
    ASSERT_EQ(CameraGetParameterNameMode(H(), &mode), 0);
    EXPECT_EQ(mode, 1);  // the camera's own naming mode stays

    // The same file with another camera's device id.
    Bytes file = nbxtest::ReadFileBytes("mine.bin");
    ASSERT_GE(file.size(), 12u);
    // Flipping byte 8 with 0x5A makes the file's device id differ from this camera's; the load
    // answers -40, logs once and leaves the stream alone.
    file[8] ^= 0x5A;
    std::ofstream("other.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    dev->ClearLog();
    EXPECT_EQ(CameraLoadParameter(H(), "other.bin"), -40);
    EXPECT_EQ(nbxtest::SyslogCount("CameraLoadParameter Fail!!!"), 1);
    EXPECT_FALSE(Reopened());

    // A missing file answers -23; saving into a missing directory or to a null path answers -1.
    EXPECT_EQ(CameraLoadParameter(H(), "missing.bin"), -23);
    EXPECT_EQ(CameraSaveParameterToFile(H(), "missing/dir.bin"), -1);
    EXPECT_EQ(CameraSaveParameterToFile(H(), nullptr), -1);
}

TEST_F(CameraStorageTest, ParameterTeams)
{
    ASSERT_EQ(Init(), 0);
    int team = -1;
    dev->ClearLog();
    // Loading a team that was never saved answers -23, logs once and does not touch the stream.
    EXPECT_EQ(CameraLoadParameterTeam(H(), 2), -23);  // never saved
    EXPECT_EQ(nbxtest::SyslogCount("load param failed."), 1);
    EXPECT_FALSE(Reopened());

    // Teams 2 and 1 are saved with sharpness 3 and 1; loading team 2 brings back 3, reopens the
    // stream and makes 2 the current team.
    ASSERT_EQ(CameraSetSharpness(H(), 3), 0);
    ASSERT_EQ(CameraSaveParameter(H(), 2), 0);
    ASSERT_EQ(CameraSetSharpness(H(), 1), 0);
    ASSERT_EQ(CameraSaveParameter(H(), 1), 0);
    dev->ClearLog();
    ASSERT_EQ(CameraLoadParameterTeam(H(), 2), 0);
    EXPECT_TRUE(Reopened());
    int sharpness = -1;
    ASSERT_EQ(CameraGetSharpness(H(), &sharpness), 0);
    EXPECT_EQ(sharpness, 3);
    ASSERT_EQ(CameraGetCurrentParameterTeam(H(), &team), 0);
    EXPECT_EQ(team, 2);

    // Team 255: the camera's defaults; naming mode and team stay.
    ASSERT_EQ(CameraSetWbGain(H(), 300, 200, 100), 0);
    ASSERT_EQ(CameraSetBufferMode(H(), 3), 0);
    ASSERT_EQ(CameraDisplayInit(H(), nullptr), 0);
    ASSERT_EQ(CameraSetAeWinVisible(H(), 1), 0);
    // Team 255 brings back the sensor capability's white-balance gains, buffer mode 0 and a hidden
    // window, while the current team stays 2.
    ASSERT_EQ(CameraLoadParameterTeam(H(), 255), 0);
    uint16_t gains[3] = {};
    ASSERT_EQ(CameraGetWbGain(H(), &gains[0], &gains[1], &gains[2]), 0);
    const SensorCapability& sc = dev->sensorCap;
    EXPECT_EQ(gains[0], sc.iWbGainR);
    EXPECT_EQ(gains[1], sc.iWbGainG);
    EXPECT_EQ(gains[2], sc.iWbGainB);
    int buffer = -1;
    ASSERT_EQ(CameraGetBufferMode(H(), &buffer), 0);
    EXPECT_EQ(buffer, 0);
    int visible = -1;
    ASSERT_EQ(CameraGetAeWinVisible(H(), &visible), 0);
    EXPECT_EQ(visible, 0);
    ASSERT_EQ(CameraGetCurrentParameterTeam(H(), &team), 0);
    EXPECT_EQ(team, 2);
    // A null out pointer is accepted with 0.
    EXPECT_EQ(CameraGetCurrentParameterTeam(H(), nullptr), 0);
}

TEST_F(CameraStorageTest, ParameterSetsNeedAnInitialisedCamera)
{
    nbxtest::ClockedCamera unopened(GetCameraMgr());
    // Without initialisation, both load forms answer -5.
    EXPECT_EQ(CameraLoadParameter(&unopened, "any.bin"), -5);
    EXPECT_EQ(CameraLoadParameterTeam(&unopened, 0), -5);
}

// ---------------------------------------------------------------------------
// Placeholders

TEST_F(CameraStorageTest, ReservedOperationsAnswerFixedValues)
{
    ASSERT_EQ(Init(), 0);
    int flag = 7;
    // The getter writes 0 over the 7, and setting the flag answers 0.
    EXPECT_EQ(CameraGetReservedFlag(H(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(CameraSetReservedFlag(H(), 1), 0);
    // Reserved command 1 answers -1 and 0 answers -6; the query answers -1, commands A and B
    // answer -6, and the no-op answers 0.
    EXPECT_EQ(CameraReservedCommand(H(), 1), -1);
    EXPECT_EQ(CameraReservedCommand(H(), 0), -6);
    EXPECT_EQ(CameraReservedQuery(H()), -1);
    EXPECT_EQ(cam->CameraReservedCommandA(), -6);
    EXPECT_EQ(cam->CameraReservedCommandB(), -6);
    EXPECT_EQ(cam->CameraReservedNop(), 0);
    tCameraParamBlock a = {};
    tCameraParamBlock b = {};
    // The id and a byte deep in the reserved area are set so the memcmp shows the whole block
    // copied; a null source answers -6.
    a.uDeviceId = 0x1234;
    a.reserved[243] = 9;
    EXPECT_EQ(CameraControl::CameraCopyParameterBlock(&a, &b), 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(CameraControl::CameraCopyParameterBlock(nullptr, &b), -6);
    // Every handle operation refuses a null handle.
    EXPECT_EQ(CameraReservedQuery(nullptr), -6);
    EXPECT_EQ(CameraGetReservedFlag(nullptr, &flag), -6);
    EXPECT_EQ(CameraSetCrossLine(nullptr, 0, 0, 0, 0, 0), -6);
    EXPECT_EQ(CameraLoadParameterTeam(nullptr, 0), -6);
}

}  // namespace
