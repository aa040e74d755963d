/*
 * Drives the IMX294 colour sensor on bus 0x34; exposures past kLongExposureUs are run by the
 * inherited timer and exposure machine. Initialize runs a fixed order: base set-up, mode bits and
 * line clock, FPGA data mode and trigger, the standby, clear and setup tables, black level, then
 * the readout-mode table that sets the HMAX and VMAX which SetFrameSpeed and SetExposureLines
 * read. Grouped writes are wrapped in hold on and off at 0x302B so the sensor takes them together.
 * StartSensor, StopSensor and SoftTrigger pair the wake table and FPGA commands with the machine,
 * which reads the flag OnFrame sets on the USB completion thread.
 */
#include "IMX294.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x34;
constexpr uint16_t kRegHold = 0x302B;  // 1: hold register updates until cleared
constexpr uint16_t kStandbyStopped = 0x1B;

constexpr ExposureGate kGate = {0x3111, 0x01, 0x00, 0x00, false, true, true};

constexpr uint32_t kShutterMargin = 25;  // frame lines beyond the exposure
constexpr uint32_t kMinLines = 4;
// Full sensor height; WriteWindow skips (2822 - h) / 4 above the window.
constexpr uint32_t kSensorHeight = 2822;
// HMAX of the 16-bit mode, set by ApplyReadoutMode; kHmax below is the 8-bit one.
constexpr uint32_t kHmax16 = 1100;
constexpr uint32_t kHmax = 874;

constexpr RegVal kStandbyInit[] = {{0x3033, 0x10}, {0x303C, 0x02}};
static_assert(IsValidTable(kStandbyInit), "table");

// Run once by Initialize, between kStandbyClear and a 150 ms wait; entries go in order, and 0x334C
// and 0x3146 are written twice.
constexpr RegVal kSetup[] = {
    {0x3000, 0x12}, {0x310B, 0x00}, {0x3134, 0x77}, {0x3135, 0x00}, {0x3136, 0x67}, {0x3137, 0x00},
    {0x3138, 0x37}, {0x3139, 0x00}, {0x313A, 0x37}, {0x313B, 0x00}, {0x313C, 0x37}, {0x313D, 0x00},
    {0x313E, 0xDF}, {0x313F, 0x00}, {0x3140, 0x37}, {0x3141, 0x00}, {0x3142, 0x2F}, {0x3143, 0x00},
    {0x334C, 0x01}, {0x3017, 0xA3}, {0x300E, 0x00}, {0x300F, 0x00}, {0x3019, 0x00}, {0x302C, 0x05},
    {0x302D, 0x00}, {0x3033, 0x10}, {0x3084, 0x60}, {0x3085, 0x09}, {0x3086, 0x60}, {0x3087, 0x09},
    {0x30A9, 0xDC}, {0x30AA, 0x05}, {0x30AB, 0x00}, {0x30AC, 0x60}, {0x30AD, 0x09}, {0x30E2, 0x00},
    {0x312F, 0x10}, {0x3130, 0x18}, {0x3131, 0x0B}, {0x3132, 0x08}, {0x3133, 0x0B}, {0x3047, 0x01},
    {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25}, {0x3064, 0x78}, {0x3065, 0x33}, {0x3067, 0x71},
    {0x3088, 0x75}, {0x308A, 0x09}, {0x308B, 0x01}, {0x308C, 0x61}, {0x3146, 0x00}, {0x3234, 0x32},
    {0x3235, 0x00}, {0x3248, 0xBC}, {0x3249, 0x00}, {0x3250, 0xBC}, {0x3251, 0x00}, {0x3258, 0xBC},
    {0x3259, 0x00}, {0x3260, 0xBC}, {0x3261, 0x00}, {0x3274, 0x13}, {0x3275, 0x00}, {0x3276, 0x1F},
    {0x3277, 0x00}, {0x3278, 0x30}, {0x3279, 0x00}, {0x327C, 0x13}, {0x327D, 0x00}, {0x327E, 0x1F},
    {0x327F, 0x00}, {0x3280, 0x30}, {0x3281, 0x00}, {0x3284, 0x13}, {0x3285, 0x00}, {0x3286, 0x1F},
    {0x3287, 0x00}, {0x3288, 0x30}, {0x3289, 0x00}, {0x328C, 0x13}, {0x328D, 0x00}, {0x328E, 0x1F},
    {0x328F, 0x00}, {0x3290, 0x30}, {0x3291, 0x00}, {0x32AE, 0x00}, {0x32AF, 0x00}, {0x32CA, 0x5A},
    {0x32CB, 0x00}, {0x332F, 0x00}, {0x334C, 0x01}, {0x335A, 0x79}, {0x335B, 0x00}, {0x335E, 0x56},
    {0x335F, 0x00}, {0x3360, 0x6A}, {0x3361, 0x00}, {0x336A, 0x56}, {0x336B, 0x00}, {0x33D6, 0x79},
    {0x33D7, 0x00}, {0x340C, 0x6E}, {0x340D, 0x00}, {0x3448, 0x7E}, {0x3449, 0x00}, {0x348E, 0x6F},
    {0x348F, 0x00}, {0x3492, 0x11}, {0x34C4, 0x5A}, {0x34C5, 0x00}, {0x3506, 0x56}, {0x3507, 0x00},
    {0x350C, 0x56}, {0x350D, 0x00}, {0x350E, 0x58}, {0x350F, 0x00}, {0x3549, 0x04}, {0x355D, 0x03},
    {0x355E, 0x03}, {0x3574, 0x56}, {0x3575, 0x00}, {0x3587, 0x01}, {0x35D0, 0x5E}, {0x35D1, 0x00},
    {0x35D4, 0x63}, {0x35D5, 0x00}, {0x366A, 0x1A}, {0x366B, 0x16}, {0x366C, 0x10}, {0x366D, 0x09},
    {0x366E, 0x00}, {0x366F, 0x00}, {0x3670, 0x00}, {0x3671, 0x00}, {0x3676, 0x83}, {0x3677, 0x03},
    {0x3678, 0x00}, {0x3679, 0x04}, {0x367A, 0x2C}, {0x367B, 0x05}, {0x367C, 0x00}, {0x367D, 0x06},
    {0x367E, 0x00}, {0x367F, 0x07}, {0x3680, 0x4B}, {0x3681, 0x07}, {0x3690, 0x27}, {0x3691, 0x00},
    {0x3692, 0x65}, {0x3693, 0x00}, {0x3694, 0x4F}, {0x3695, 0x00}, {0x3696, 0xA1}, {0x3697, 0x00},
    {0x382B, 0x68}, {0x3C00, 0x01}, {0x3C01, 0x01}, {0x3686, 0x00}, {0x3687, 0x00}, {0x36BE, 0x01},
    {0x36BF, 0x00}, {0x36C0, 0x01}, {0x36C1, 0x00}, {0x36C2, 0x01}, {0x36C3, 0x00}, {0x3A54, 0x60},
    {0x3A55, 0x10}, {0x3A43, 0x01}, {0x3A3B, 0x00}, {0x3010, 0x00}, {0x3011, 0x00}, {0x3146, 0x00},
};
static_assert(IsValidTable(kSetup) && sizeof(kSetup) / sizeof(RegVal) == 174, "table");

constexpr RegVal kStandbyClear[] = {
    {0x3111, 0x00}, {0x31E8, 0xF0}, {0x31E9, 0x00}, {0x3122, 0x02}, {0x3129, 0x90}, {0x312A, 0x02},
    {0x311F, 0x00}, {0x3123, 0x01}, {0x3124, 0x00}, {0x3125, 0x01}, {0x3127, 0x02}, {0x312D, 0x02},
    {0x3AC4, 0x01},
};
static_assert(IsValidTable(kStandbyClear) && sizeof(kStandbyClear) / sizeof(RegVal) == 13, "table");

// Replayed by StartSensor and before each soft trigger; the kRegWaitMs entries pause 20 ms and 15
// ms between the writes around them.
constexpr RegVal kWake[] = {
    {0x3000, 0x01}, {0x3033, 0x10}, {0x303C, 0x02}, {0x3000, 0x12}, {0x310B, 0x00}, {kRegWaitMs, 20},
    {0x3000, 0x02}, {0x35E5, 0x9A}, {0x3000, 0x00}, {kRegWaitMs, 15}, {0x3033, 0x10},
};
static_assert(IsValidTable(kWake) && sizeof(kWake) / sizeof(RegVal) == 11, "table");

// Chosen when m_ModeBits is 3 (16-bit depth), kMode8 otherwise; each is two hold groups.
constexpr RegVal kMode16[] = {
    {0x302B, 0x01}, {0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77},
    {0x3068, 0x1A}, {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0C},
    {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00},
    {0x384B, 0x00}, {0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x80}, {0x3ED1, 0x10}, {0x302B, 0x00},
    {0x302B, 0x01}, {0x3084, 0x40}, {0x3085, 0x0A}, {0x3086, 0x40}, {0x3087, 0x0A}, {0x302B, 0x00},
};
static_assert(IsValidTable(kMode16) && sizeof(kMode16) / sizeof(RegVal) == 30, "table");

constexpr RegVal kMode8[] = {
    {0x302B, 0x01}, {0x3004, 0x00}, {0x3005, 0x0B}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77},
    {0x3068, 0x44}, {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0A},
    {0x3580, 0x09}, {0x3581, 0x07}, {0x3583, 0x51}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00},
    {0x384B, 0x00}, {0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x80}, {0x3ED1, 0x10}, {0x302B, 0x00},
    {0x302B, 0x01}, {0x3084, 0xFB}, {0x3085, 0x0B}, {0x3086, 0xFB}, {0x3087, 0x0B}, {0x302B, 0x00},
};
static_assert(IsValidTable(kMode8) && sizeof(kMode8) / sizeof(RegVal) == 30, "table");

// Sets 0x3042 to 8 at start; SetBlackLevel writes the same register later.
constexpr RegVal kBlackInit[] = {{0x302B, 0x01}, {0x3042, 0x08}, {0x302B, 0x00}};
static_assert(IsValidTable(kBlackInit), "table");

// The shutter as the exposure computes it and the one long exposures leave
// in place while the timer runs them.
constexpr RegVal kShutterRest[] = {{0x332C, 0xFF}, {0x332D, 0x00}, {0x334A, 0xFF}, {0x334B, 0x00}, {0x35B6, 0xFF},
                                   {0x35B7, 0x00}, {0x35B8, 0xFA}, {0x35B9, 0x00}, {0x36BC, 0xFF}, {0x36BD, 0x00}};
// Its 0x302C and 0x302D bytes set the computed shutter to 25 lines, the same value
// SetExposureLines uses for frames longer than VMAX.
constexpr RegVal kShutterLong[] = {{0x302B, 0x01}, {0x302C, 0x19}, {0x302D, 0x00}, {0x332C, 0xFE}, {0x332D, 0xFF},
                                   {0x334A, 0xFE}, {0x334B, 0xFF}, {0x35B6, 0xFE}, {0x35B7, 0xFF}, {0x35B8, 0xF9},
                                   {0x35B9, 0xFF}, {0x36BC, 0xFE}, {0x36BD, 0xFF}, {0x302B, 0x00}};
static_assert(IsValidTable(kShutterRest) && IsValidTable(kShutterLong), "table");

// Analog gain code of d dB: 2048 - 2048 x 10^(-d / 20), the exponent in
// single precision, rounded half away from zero.
uint32_t AnalogCode(float db)
{
    // Worked case: 6 dB gives an exponent of -0.3, 10^-0.3 is about 0.5012, and 2048 - 1026.4
    // rounds to 1022; 0 dB gives 0.
    const float exponent = -db / 20.0f;
    return static_cast<uint32_t>(std::round(2048.0 - 2048.0 * std::pow(10.0, static_cast<double>(exponent))));
}

}  // namespace

CIMX294::CIMX294(SensorTypeE type, imginf* dev) : CTimedExposureSensor(type, dev, kGate)
{
    m_ReservedValue = 28;
    m_LineClock = 24000000;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({10, 160, 0, 57000, 4, 22576, 32, 4144, 32, 2822, 7, 7, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

CIMX294::~CIMX294()
{
    ReleaseTimer();  // no callback may run into a half-destroyed driver
}

void CIMX294::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX294C) {
        assert(false);  // the factory pairs only the IMX294 type with this class
        return;
    }
    FillCapability(cap, 28, 0x10000000);  // "4144X2822"
}

// USB completion thread: only the flag the machine reads.
void CIMX294::OnFrame(CFrameBufferShared&)
{
    m_FrameSeen = true;
}

void CIMX294::ApplyRoi()
{
    CTimedExposureSensor::ApplyRoi();
    // WriteWindow and SetRoiOffset take m_StartX and m_StartY from here: the start column sits 48
    // past the ROI, so an ROI at x 100 starts at 148.
    m_StartY = m_RoiY;
    m_StartX = static_cast<uint16_t>(m_RoiX + 48);
}

int CIMX294::ResetSensor()
{
    return ResetOnBoard(kBusAddress);
}

int CIMX294::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // 3 for 16-bit depth, else 0; it is ORed into every data mode written and picks kMode16,
    // kHmax16 and the wider window padding.
    m_ModeBits = m_DepthBits == kDepthBits16 ? 3 : 0;
    // 24 MHz on FPGA type 107, 21.6 MHz on any other.
    m_LineClock = m_FpgaType == 107 ? 24000000 : 21600000;
    WaitMs(10);
    ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kStandbyInit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    ret = WriteTable(kStandbyClear);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kSetup);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(150);
    ret = WriteTable(kBlackInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = ApplyReadoutMode();
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Results not looked at.
    SetFrameSpeed(param->iFrameSpeed);
    SetGain(0);
    SetExposureLines(1);
    WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);
    WaitMs(150);
    ret = WriteSyncTiming(m_VMax, m_dHMax, 18);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetupImage(49, 0, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                      static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight), kFpgaDdrBytes,
                      static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
}

int CIMX294::ApplyReadoutMode()
{
    const int ret = m_ModeBits == 3 ? WriteTable(kMode16) : WriteTable(kMode8);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_dHMax = m_ModeBits == 3 ? kHmax16 : kHmax;
    // VMAX is half the output height plus 35 in integer arithmetic: 2822 lines give 1411 + 35 =
    // 1446.
    m_VMax = m_OutHeight / 2 + 35;
    return CAMERA_STATUS_OK;
}

int CIMX294::WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Worked case, 16-bit mode, x 148, w 4144: column 144 (x rounded down to a multiple of 12),
    // width 4144 + 144 + 16 = 4304.
    const uint32_t column = x / 12 * 12;
    const uint32_t width = w + column + (m_ModeBits == 3 ? 16 : 8);
    // h 1000 gives 1822 / 4 = 455 lines; the full 2822 gives 0.
    const uint32_t skip = (kSensorHeight - h) / 4;  // lines above the window, in pairs of pairs
    CSensorRegTable t;
    // The start line goes in as y / 4, low 8 bits to 0x30E0 and the next 6 to 0x30E1: y 1000
    // writes 250 and 0.
    t.Add(kRegHold, 0x01)
        .Add(0x3035, 0x01)
        .Add(0x30DD, 0x01)
        .Add(RegField(0x3036, 16), column)
        .Add(RegField(0x3038, 16), width)
        .Add(0x30E0, (y >> 2) & 0xFF)
        .Add(0x30E1, (y >> 10) & 0x3F)
        .Add(RegField(0x30DE, 16), skip)
        .Add(kRegHold, 0x00);
    int ret = WriteTable(t);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    CSensorRegTable lines;
    // Runs only after the window group succeeded; h 2822 writes 2884 and 2868.
    lines.Add(kRegHold, 0x01).Add(RegField(0x3130, 16), h + 62).Add(RegField(0x3132, 16), h + 46).Add(kRegHold, 0x00);
    return WriteTable(lines);
}

int CIMX294::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    // The WriteWindow result is dropped: the offset is stored and OK returned even if the write
    // fails.
    WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);
    return CAMERA_STATUS_OK;
}

// The speed does not change the timing; the timing and the limit follow
// HMAX and VMAX.
int CIMX294::SetFrameSpeed(int speed)
{
    return StoreSpeedAndLimit(speed, kShutterMargin);
}

int CIMX294::SetExposureLines(uint32_t lines)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // A 16-bit frame register takes no frame beyond its maximum.
    const uint32_t n = std::min(std::max(lines, kMinLines), MaxFrameLines() - kShutterMargin);
    const double previousUs = m_ExposureUs;
    // Taken from the previous exposure before anything is written; it decides which shutter tables
    // go out.
    const bool wasLong = previousUs >= kLongExposureUs;
    m_ExposureLines = n;
    const uint32_t frame = n + kShutterMargin;
    uint32_t shutter, length;
    // In both branches length minus shutter is n. With VMAX 1446: n 100 gives shutter 1346 in a
    // 1446-line frame; n 2000 gives a frame of 2025 with shutter 25.
    if (frame <= m_VMax) {
        shutter = m_VMax - n;
        length = m_VMax;
    } else {
        shutter = kShutterMargin;
        length = frame;
    }
    const double exposureUs = n * m_LineTimeNs / 1000.0;
    const bool isLong = exposureUs >= kLongExposureUs;
    // The frame length goes out before the shutter, and a failure here leaves the shutter
    // registers untouched.
    int ret = WriteSyncTiming(length, m_dHMax, 18);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Cases: short to long writes only the computed group; long to long only kShutterLong; long to
    // short kShutterLong, then the computed group.
    if (wasLong) {
        ret = WriteTable(kShutterLong);
    }
    // Back from a long exposure the computed shutter follows the fixed one,
    // so that the sensor integrates what GetExposure reports; a long one
    // keeps the fixed shutter, the timer runs it.
    if (ret == CAMERA_STATUS_OK && !(wasLong && isLong)) {
        CSensorRegTable t;
        t.Add(kRegHold, 0x01).Add(RegField(0x302C, 16), shutter).Add(kShutterRest).Add(kRegHold, 0x00);
        ret = WriteTable(t);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Reached only when all writes succeeded, while m_ExposureLines already holds n even on
    // failure.
    TakeExposure(exposureUs);
    return CAMERA_STATUS_OK;
}

int CIMX294::SetGain(uint32_t gain)
{
    const uint32_t g = std::min<uint32_t>(gain, 57000);
    // Gain is in thousandths of a dB: 20000 is 20 dB.
    float d = static_cast<float>(g) / 1000.0f;
    uint16_t hcg = 0, digital = 0;
    // From 12 dB on, HCG takes 12 dB of it. Worked cases: 20000 leaves 8 dB analog and no digital
    // step; 45000 leaves 33, and one step brings it to 27; 57000 takes three steps and also leaves
    // 27, whose code is about 1957.
    if (g >= 12000) {
        hcg = 1;
        d -= 12.0f;
        // 6 dB digital steps above 39 dB, the analog part from what is left.
        for (uint32_t above = 39000; g > above && digital < 3; above += 6000) {
            ++digital;
            d -= 6.0f;
        }
    }
    const uint32_t code = AnalogCode(d);
    CSensorRegTable t;
    t.Add(kRegHold, 0x01).Add(0x3092, hcg).Add(RegField(0x300A, 11), code).Add(0x3012, digital).Add(kRegHold, 0x00);
    const int ret = WriteTable(t);
    if (ret == CAMERA_STATUS_OK) {
        // m_Gain changes only when the writes succeeded.
        m_Gain = g;
    }
    return ret;
}

int CIMX294::SetBlackLevel(int level)
{
    // The low byte is stored before the write and kept even if the write fails.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return WriteTable(CSensorRegTable().Add(kRegHold, 0x01).Add(0x3042, m_BlackLevel).Add(kRegHold, 0x00));
}

int CIMX294::WriteWake()
{
    return WriteTable(kWake);
}

int CIMX294::StartSensor()
{
    // The wake table runs first; the FPGA start needs it to succeed, and MachineWithStart receives
    // whichever status came last.
    int ret = WriteWake();
    if (ret == CAMERA_STATUS_OK && IsSupportedFpga()) {
        ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeStart);
    }
    return MachineWithStart(ret);
}

int CIMX294::StopSensor()
{
    // The exposure machine stops first, then the sensor goes to standby, then the FPGA stops and
    // capture is disabled.
    MachineWithStop();
    int ret = WriteSensorReg(kRegStandby, kStandbyStopped);
    if (ret != CAMERA_STATUS_OK || !IsSupportedFpga()) {
        return ret;
    }
    ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetFpgaCaptureEnable(0);
    }
    return ret;
}

int CIMX294::SetTriggerMode(int mode)
{
    const int ret = SetFpgaTriggerOn(IsSupportedFpga(), mode);
    if (ret == CAMERA_STATUS_OK) {
        // The mode is kept only when the FPGA accepted it.
        m_TriggerMode = mode;
    }
    return ret;
}

int CIMX294::SoftTrigger()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Each soft trigger replays the wake table first; a wake failure returns before any trigger.
    const int ret = WriteWake();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const int trigger = FpgaSoftTrigger();
    // The timer starts whatever FpgaSoftTrigger returned, and that status is what the caller gets.
    if (LongExposureRunning()) {
        StartLongExposureTimer(10);
    }
    return trigger;
}
