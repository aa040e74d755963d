/*
 * Drives the IMX533 through CTimedExposureSensor, with the FPGA supplying line and frame timing.
 * Initialize sets the FPGA data mode and trigger, then writes four setup tables with fixed pauses
 * between them. After that it places the window, loads the shutter and start tables, and writes
 * the sync timing and FPGA image setup. SetExposureLines chooses a frame length and shutter value
 * against m_VMax and passes the time in microseconds to TakeExposure. SetGain maps milli-dB onto a
 * kStages entry and a 12-bit analog code. Start and stop switch kRegOperation and the FPGA data
 * mode.
 */
#include "IMX533.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x81;
constexpr uint16_t kRegOperation = 0x0000;  // 0x01: standby, 0x00: running

constexpr ExposureGate kGate = {0x019E, 0x04, 0x00, 0x01, true, false, false};

// Every frame written by SetExposureLines is at least the exposure plus these lines, and
// SetFrameSpeed passes the same margin to the limit.
constexpr uint32_t kFrameMargin = 4;  // frame lines beyond a long exposure
constexpr uint32_t kHmax = 1188;
constexpr uint32_t kInputClock = 72000000;

constexpr RegVal kTable1[] = {
    {0x019E, 0x01}, {0x0133, 0x8D}, {0x0368, 0xE1}, {0x0000, 0x04}, {0x0028, 0x04}, {0x0029, 0x00},
    {0x00C6, 0x08}, {0x01C0, 0x0A}, {0x01C5, 0x12}, {0x01C6, 0x12}, {0x01C9, 0xDF}, {0x04AA, 0x03},
    {0x04AB, 0x28}, {0x04CF, 0x02}, {0x067A, 0x33}, {0x00AE, 0x01}, {0x0001, 0x40}, {0x0002, 0x10},
    {0x0005, 0x01}, {0x0187, 0x02}, {0x00A5, 0x01}, {0x0046, 0x07}, {0x00AE, 0x01},
};
// Initialize sends kTable1 to kTable4 in order, with 140, 20 and 10 ms pauses between them; the
// row counts catch a row lost in an edit.
static_assert(IsValidTable(kTable1) && sizeof(kTable1) / sizeof(RegVal) == 23, "table");

constexpr RegVal kTable2[] = {
    {0x0040, 0x0A}, {0x0041, 0x00}, {0x0042, 0x0A}, {0x0043, 0x00}, {0x0053, 0x04}, {0x005B, 0x00},
    {0x0111, 0x02}, {0x0113, 0x00}, {0x004E, 0x00}, {0x00A4, 0x00}, {0x00D4, 0x00}, {0x0501, 0x08},
    {0x0502, 0x05}, {0x0503, 0x00}, {0x00A5, 0x00}, {0x00A6, 0x00}, {0x00A7, 0x00}, {0x0187, 0x00},
    {0x018C, 0x00}, {0x018D, 0x00}, {0x0120, 0x00}, {0x0121, 0x01}, {0x0122, 0x00}, {0x0123, 0x00},
    {0x00AE, 0x01},
};
static_assert(IsValidTable(kTable2) && sizeof(kTable2) / sizeof(RegVal) == 25, "table");

constexpr RegVal kTable3[] = {
    {0x0001, 0x40}, {0x0025, 0x0A}, {0x0052, 0x9B}, {0x0058, 0x8A}, {0x0059, 0x04}, {0x005A, 0x5F},
    {0x0060, 0xE0}, {0x0061, 0x05}, {0x00AB, 0x01}, {0x00CC, 0x3C}, {0x00D1, 0x44}, {0x00D5, 0x01},
    {0x00D7, 0x20}, {0x0112, 0x03}, {0x02F0, 0x89}, {0x02F4, 0x57}, {0x02F6, 0x78}, {0x040E, 0x06},
    {0x041F, 0x66}, {0x048F, 0x5A}, {0x049A, 0x5A}, {0x04C3, 0x00}, {0x04C7, 0x00}, {0x0509, 0x55},
    {0x050F, 0x34}, {0x0512, 0x70}, {0x0513, 0x70}, {0x0514, 0x70}, {0x051F, 0x43}, {0x0553, 0x5A},
    {0x055C, 0x37}, {0x055D, 0x35}, {0x0562, 0x37}, {0x0563, 0x35}, {0x056B, 0x3E}, {0x056C, 0x3C},
    {0x056E, 0x3E}, {0x056F, 0x3C}, {0x0575, 0x02}, {0x0581, 0x02}, {0x0583, 0x21}, {0x0596, 0x37},
    {0x0597, 0x32}, {0x0598, 0x37}, {0x0599, 0x32}, {0x059A, 0x00}, {0x0603, 0x34}, {0x062A, 0x87},
    {0x0630, 0x85}, {0x0635, 0x37}, {0x0636, 0x33}, {0x0637, 0x37}, {0x0638, 0x33}, {0x063A, 0x37},
    {0x063B, 0x33}, {0x063C, 0x37}, {0x063D, 0x33}, {0x063F, 0x37}, {0x0640, 0x33}, {0x0641, 0x37},
    {0x0642, 0x33}, {0x0646, 0x5E}, {0x064A, 0x5E}, {0x066D, 0x77}, {0x066E, 0x77}, {0x0673, 0x77},
    {0x0674, 0x77}, {0x0676, 0x77}, {0x0677, 0x77}, {0x0679, 0x05}, {0x068A, 0x20}, {0x0A2F, 0x73},
    {0x0A36, 0x73}, {0x00AE, 0x01},
};
static_assert(IsValidTable(kTable3) && sizeof(kTable3) / sizeof(RegVal) == 74, "table");

constexpr RegVal kTable4[] = {
    {0x0016, 0xF1}, {0x0017, 0x05}, {0x0030, 0x00}, {0x0031, 0x00}, {0x003E, 0x00}, {0x002D, 0x01},
    {0x004D, 0x08}, {0x01C3, 0x12}, {0x01C4, 0x12}, {0x01C5, 0x12}, {0x01C6, 0x12},
};
static_assert(IsValidTable(kTable4) && sizeof(kTable4) / sizeof(RegVal) == 11, "table");

constexpr RegVal kShutterInit[] = {
    {0x0012, 0x00}, {0x0013, 0x00}, {0x0014, 0x00}, {0x0015, 0x00}, {0x0016, 0xF1}, {0x0017, 0x05},
};
static_assert(IsValidTable(kShutterInit) && sizeof(kShutterInit) / sizeof(RegVal) == 6, "table");

constexpr RegVal kStart[] = {{0x0000, 0x01}, {0x019E, 0x01}};
static_assert(IsValidTable(kStart), "table");

// One gain stage: the decibels the PGA takes are dB - pgaOffset; the rest is
// digital gain and analog-mode settings.
struct GainStage {
    float aboveDb;      // the stage starts above this (the first at or above)
    // When true, a gain equal to aboveDb also selects the stage; the 58, 52 and 46 dB stages start
    // strictly above.
    bool inclusive;
    float pgaOffsetDb;
    uint16_t digital;   // 0x003E
    // mode1C3 is written to both 0x01C3 and 0x01C4, and mode1C5 to both 0x01C5 and 0x01C6.
    uint16_t mode2D, mode4D, mode1C3, mode1C5;
};
// Must stay ordered from the highest threshold down, because SetGain takes the first match. The
// inclusive 0 dB entry catches every remaining gain. Example: 8 dB fails 10 but meets 6, so the
// PGA takes all 8 dB.
constexpr GainStage kStages[] = {
    {58.0f, false, 28.0f, 48, 5, 12, 33, 43},
    {52.0f, false, 22.0f, 32, 5, 12, 33, 43},
    {46.0f, false, 16.0f, 16, 5, 12, 33, 43},
    {10.0f, true, 10.0f, 0, 5, 12, 33, 43},
    {6.0f, true, 0.0f, 0, 4, 10, 18, 18},
    {0.0f, true, 0.0f, 0, 0, 8, 18, 18},
};

}  // namespace

// The line clock equals the 72 MHz input clock. Initialize sets both again, so they hold even if
// they were changed in between.
CIMX533::CIMX533(SensorTypeE type, imginf* dev) : CTimedExposureSensor(type, dev, kGate)
{
    m_ReservedValue = 25;
    m_InputClock = kInputClock;
    m_LineClock = kInputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({10, 160, 0, 60000, 4, 24064, 32, 3008, 32, 3008, 7, 7, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

CIMX533::~CIMX533()
{
    ReleaseTimer();  // no callback may run into a half-destroyed driver
}

void CIMX533::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX533C) {
        assert(false);  // the factory pairs only the IMX533 type with this class
        return;
    }
    FillCapability(cap, 25, 1ull << 25);  // "3008X3008"
}

void CIMX533::ApplyRoi()
{
    CTimedExposureSensor::ApplyRoi();
    // Example: an m_RoiY of 100 gives a sensor start line of 115; WriteWindow and SetRoiOffset
    // both use these stored starts.
    m_StartX = m_RoiX;
    m_StartY = static_cast<uint16_t>(m_RoiY + 15);
}

int CIMX533::ResetSensor()
{
    return ResetOnBoard(kBusAddress);
}

int CIMX533::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // m_ModeBits is ORed with the depth bits into every FPGA data-mode write, here and in
    // StartSensor and StopSensor.
    m_ModeBits = 3;
    m_InputClock = kInputClock;
    m_LineClock = kInputClock;
    WaitMs(10);
    ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kTable1);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(140);
    ret = WriteTable(kTable2);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    ret = WriteTable(kTable3);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(kTable4);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegOperation, 0x01);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(5);
    WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);  // result not looked at
    m_dHMax = kHmax;
    // The frame is the output height plus 41 lines: 3008 rows give 3049. SetExposureLines measures
    // exposures against this value.
    m_VMax = m_OutHeight + 41;
    ret = WriteTable(kShutterInit);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kStart);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    ret = WriteSyncTiming(m_VMax, m_dHMax, 18);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetupImage(1, 18, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                      static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight), kFpgaDdrBytes,
                      static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
}

// x goes in 16-column units as a 9-bit value: x 4000 writes 250 and 0. x 4100 writes 0 to 0x00A6
// and 1 to 0x00A7, because bit 12 of x is bit 8 of x >> 4. The height written is h + 2, in 14
// bits, so 3008 rows write 0xC2 and 0x0B.
int CIMX533::WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    CSensorRegTable t;
    t.Add(0x0005, 0x01)
        .Add(0x00A5, 0x01)
        .Add(0x00A6, (x >> 4) & 0xFF)
        .Add(0x00A7, (x >> 12) & 0x01)
        .Add(0x0006, y & 0xFF)
        .Add(0x0007, (y >> 8) & 0x3F)
        .Add(0x0187, 0x02)
        .Add(0x018C, w & 0xFF)
        .Add(0x018D, (w >> 8) & 0x7F)
        .Add(0x0008, (h + 2) & 0xFF)
        .Add(0x0009, ((h + 2) >> 8) & 0x3F);
    return WriteTable(t);
}

// The window moves without a stream restart; HMAX and VMAX stay.
int CIMX533::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    return WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);
}

// Only stored: the frame rate follows HMAX, VMAX and the exposure.
int CIMX533::SetFrameSpeed(int speed)
{
    return StoreSpeedAndLimit(speed, kFrameMargin);
}

int CIMX533::SetExposureLines(uint32_t lines)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // A 16-bit frame register takes no frame beyond its maximum.
    lines = std::min(std::max(lines, 2u), MaxFrameLines() - kFrameMargin);
    m_ExposureLines = lines;
    const uint32_t needed = lines + kFrameMargin;
    uint32_t frame, shs;
    if (m_VMax >= needed) {
        frame = m_VMax;
        shs = (m_VMax - lines) / 2;
    } else {
        frame = needed;
        shs = 2;
    }
    // The frame length goes to the sync timing before the shutter value. A failure there leaves
    // the shutter untouched, while m_ExposureLines already holds the new count.
    int ret = WriteSyncTiming(frame, m_dHMax, 18);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    DebugLog("imx533 shs1 %#hx\n", static_cast<unsigned short>(shs));
    ret = WriteTable(CSensorRegTable().Add(0x0016, shs & 0xFF).Add(0x0017, (shs >> 8) & 0x7F));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Line time is in nanoseconds, so dividing by 1000 gives microseconds.
    TakeExposure(m_ExposureLines * m_LineTimeNs / 1000.0);
    return CAMERA_STATUS_OK;
}

int CIMX533::SetGain(uint32_t gain)
{
    // Gain is in milli-dB, capped at 60 dB.
    const uint32_t g = std::min<uint32_t>(gain, 60000);
    const float db = static_cast<float>(g) / 1000.0f;
    const GainStage* stage = &kStages[sizeof(kStages) / sizeof(kStages[0]) - 1];
    for (const GainStage& s : kStages) {
        if (s.inclusive ? db >= s.aboveDb : db > s.aboveDb) {
            stage = &s;
            break;
        }
    }
    const float x = db - stage->pgaOffsetDb;
    const float exponent = -x / 20.0f;
    // code = round(4095 * (1 - 10^(-x/20))). Example: 20 dB selects the 10 dB stage, so x is 10
    // and the code is round(4095 - 1294.95) = 2800. 0 dB gives 0, and 60 dB gives x 32 and 3992.
    const uint32_t code =
        static_cast<uint32_t>(std::round(4095.0 - 4095.0 * std::pow(10.0, static_cast<double>(exponent))));
    CSensorRegTable t;
    // The 12-bit code is split, with its high nibble in 0x0031. m_Gain changes only if the whole
    // table is written.
    t.Add(0x0031, (code >> 8) & 0x0F)
        .Add(0x0030, code & 0xFF)
        .Add(0x003E, stage->digital)
        .Add(0x002D, stage->mode2D)
        .Add(0x004D, stage->mode4D)
        .Add(0x01C3, stage->mode1C3)
        .Add(0x01C4, stage->mode1C3)
        .Add(0x01C5, stage->mode1C5)
        .Add(0x01C6, stage->mode1C5);
    const int ret = WriteTable(t);
    if (ret == CAMERA_STATUS_OK) {
        m_Gain = g;
    }
    return ret;
}

int CIMX533::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    // The masked level is scaled by 10 and written to both register pairs. Example: level 64 gives
    // 640, written as 0x80 and 0x02; level 255 gives 2550, written as 0xF6 and 0x09.
    const uint32_t v = m_BlackLevel * 10;
    const uint16_t low = static_cast<uint16_t>(v & 0xFE);
    const uint16_t high = static_cast<uint16_t>((v >> 8) & 0xFF);
    return WriteTable(CSensorRegTable().Add(0x0040, low).Add(0x0041, high).Add(0x0042, low).Add(0x0043, high));
}

int CIMX533::StartSensor()
{
    int ret = WriteSensorReg(kRegOperation, 0x00);
    // The FPGA data mode is switched only on a supported FPGA. MachineWithStart gets the first
    // failure, or OK.
    if (ret == CAMERA_STATUS_OK && IsSupportedFpga()) {
        ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeStart);
    }
    return MachineWithStart(ret);
}

int CIMX533::StopSensor()
{
    // MachineWithStop runs before standby. On an unsupported FPGA only the standby write is done.
    MachineWithStop();
    int ret = WriteSensorReg(kRegOperation, 0x01);
    if (ret != CAMERA_STATUS_OK || !IsSupportedFpga()) {
        return ret;
    }
    ret = SetFpgaDataMode(m_ModeBits | m_DepthBits | kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetFpgaCaptureEnable(0);
    }
    return ret;
}

int CIMX533::SetTriggerMode(int mode)
{
    // On an unsupported FPGA, or for a mode outside 0..2, nothing is sent, yet the mode is still
    // stored and OK returned.
    if (IsSupportedFpga() && mode >= 0 && mode <= 2) {
        const int ret = ApplyFpgaTriggerMode(mode, 10, 50000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        if (mode == 0) {
            // Going back to mode 0 re-applies the stored exposure time.
            SetExposure(m_ExposureUs);  // result not looked at
        }
    }
    m_TriggerMode = mode;
    return CAMERA_STATUS_OK;
}

int CIMX533::SoftTrigger()
{
    return IsSupportedFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_UNSUPPORTED;
}
