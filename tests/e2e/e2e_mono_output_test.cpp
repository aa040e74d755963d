// A mono camera's output type through the shipped library: after opening it
// is one of the image types the camera lists ({MONO8, MONO12} for the
// IMX297 and IMX335 mono cameras), and a buffer of width x height bytes
// takes its frames. A parameter set stored with a colour type opens with the
// first listed type instead; one stored with a listed type keeps it.
#include <algorithm>
#include <ostream>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct MonoCase {
    const char* name;
    int sensorType;  // on FPGA type 100
};

void PrintTo(const MonoCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonoOutputTest : public nbxsim::ExportedCameraTest, public ::testing::WithParamInterface<MonoCase> {
protected:
    // Plugs the camera in and opens it as a caller would, without choosing
    // a type.
    void PlugAndOpen()
    {
        nbxsim::SimProfile profile;
        ASSERT_TRUE(nbxsim::TableProfile(GetParam().sensorType, 100, "E2E-MONO-01", &profile));
        AddCamera(profile);
        ASSERT_NO_FATAL_FAILURE(OpenListedCamera());
        ASSERT_EQ(NBXSetROIFormat(m_id, 0, 0, kWidth, kHeight, 1), NBX_OK);
    }
    // Closes (which saves the parameter set) and opens again.
    void Reopen()
    {
        ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
        m_open = false;
        ASSERT_NO_FATAL_FAILURE(OpenListedCamera());
        ASSERT_EQ(NBXSetROIFormat(m_id, 0, 0, kWidth, kHeight, 1), NBX_OK);
    }

    std::vector<int> ListedTypes()
    {
        NBX_CAMERA_PROPERTY prop{};
        EXPECT_EQ(NBXGetCameraProperty(m_id, &prop), NBX_OK);
        EXPECT_EQ(prop.ColorSensor, 0);
        std::vector<int> types;
        for (int i = 0; i < 8 && prop.ImageTypeList[i] != -1; ++i) {
            types.push_back(prop.ImageTypeList[i]);
        }
        return types;
    }
    int OutputType()
    {
        int type = -1;
        EXPECT_EQ(NBXGetOutputImageType(m_id, &type), NBX_OK);
        return type;
    }

    // A frame into a buffer of exactly the type's size.
    void ReadsAFrame(size_t bytesPerPixel)
    {
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        std::vector<unsigned char> buf(static_cast<size_t>(kWidth) * kHeight * bytesPerPixel);
        EXPECT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), kWorkTimeoutMs), NBX_OK);
        ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    }
};

TEST_P(MonoOutputTest, OpensWithATypeItLists)
{
    ASSERT_NO_FATAL_FAILURE(PlugAndOpen());
    const std::vector<int> listed = ListedTypes();
    EXPECT_EQ(listed, std::vector<int>({NBX_IMAGE_MONO8, NBX_IMAGE_MONO12}));
    // The first listed: the type of the camera's default media type.
    EXPECT_EQ(OutputType(), NBX_IMAGE_MONO8);
    ASSERT_NO_FATAL_FAILURE(ReadsAFrame(1));
}

// A set saved with the colour type (which the setter takes from a mono
// camera, and which earlier versions opened with) opens with the first
// listed type; the rest of the set is kept. A set saved with a listed type
// keeps it.
TEST_P(MonoOutputTest, StoredTypeOpensAsOneItLists)
{
    ASSERT_NO_FATAL_FAILURE(PlugAndOpen());
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_COLOR24), NBX_OK);
    ASSERT_EQ(OutputType(), NBX_IMAGE_COLOR24);
    ASSERT_EQ(NBXSetControlValue(m_id, NBX_GAIN, 12, 0), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    EXPECT_EQ(OutputType(), NBX_IMAGE_MONO8);
    long gain = 0;
    int isAuto = 0;
    EXPECT_EQ(NBXGetControlValue(m_id, NBX_GAIN, &gain, &isAuto), NBX_OK);
    EXPECT_EQ(gain, 12);
    ASSERT_NO_FATAL_FAILURE(ReadsAFrame(1));

    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_MONO12), NBX_OK);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    EXPECT_EQ(OutputType(), NBX_IMAGE_MONO12);
    ASSERT_NO_FATAL_FAILURE(ReadsAFrame(2));
}

const MonoCase kMonoCases[] = {
    {"Imx297Mono", 43},
    {"Imx335Mono", 41},
};
INSTANTIATE_TEST_SUITE_P(Cases, MonoOutputTest, ::testing::ValuesIn(kMonoCases),
                         [](const ::testing::TestParamInfo<MonoCase>& info) { return info.param.name; });

}  // namespace
