/*
 * Sends frame timing, line timing and exposure control to the FPGA that drives a slave-mode Sony
 * sensor. On the one board type given at construction it writes the registers directly, and on
 * other boards it hands the timing to SetFpgaSyncTiming. CapExposureMax keeps the exposure limit
 * within the frame length that board's sync accepts.
 */
#include "FpgaSyncedSensor.h"

namespace {

constexpr uint32_t kRegSyncVmax = 35;  // frame length - 1, low 16 bits
constexpr uint32_t kRegSyncHmax = 36;  // line length - 19
constexpr uint32_t kRegSyncVmaxHigh = 37;
constexpr uint32_t kRegExposureControl = 39;
constexpr uint32_t kExposurePulse = 0x08;

}  // namespace

CFpgaSyncedSensor::CFpgaSyncedSensor(SensorTypeE type, imginf* dev, int directBoard, bool sumDirectResults)
    : CSonySensor(type, dev), m_DirectBoard(directBoard), m_SumDirectResults(sumDirectResults)
{
}

int CFpgaSyncedSensor::WriteSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width)
{
    if (m_FpgaType != m_DirectBoard) {
        return SetFpgaSyncTiming(vmax, hmax, width);
    }
    // Example with width 18: vmax 1125 and hmax 2200 write 1124 to register 35, 2181 to 36 and 0
    // to 37, and vmax 0x12345 splits the frame value 0x12344 into 0x2344 and 0x1.
    const uint32_t frame = vmax - 1;
    const int a = WriteFpgaReg(kRegSyncVmax, frame & 0xFFFF);
    const int b = WriteFpgaReg(kRegSyncHmax, hmax - (width + 1u));
    const int c = WriteFpgaReg(kRegSyncVmaxHigh, frame >> 16);
    // All three writes run even when one fails, and without m_SumDirectResults their results are
    // dropped.
    return m_SumDirectResults ? (a | b | c) : CAMERA_STATUS_OK;
}

int CFpgaSyncedSensor::SetFpgaExposureControl(bool a, bool b, bool c, bool pulse)
{
    if (m_FpgaType != m_DirectBoard) {
        return CAMERA_STATUS_OK;
    }
    const uint32_t bits = (a ? 1u : 0u) | (b ? 2u : 0u) | (c ? 4u : 0u);
    if (!pulse) {
        return WriteFpgaReg(kRegExposureControl, bits);
    }
    // The pulse writes bit 3 set and then clear: a and c with a pulse give 0x0D, then 0x05, and
    // the answer ORs both results.
    const int first = WriteFpgaReg(kRegExposureControl, bits | kExposurePulse);
    return first | WriteFpgaReg(kRegExposureControl, bits);
}

void CFpgaSyncedSensor::CapExposureMax(uint32_t margin)
{
    // The maximum is only ever lowered: margin 8 on a board other than the direct one caps it at
    // 65527.
    const uint32_t cap = MaxFrameLines() - margin;
    if (mSensorCfg.uExposureLinesMax > cap) {
        mSensorCfg.uExposureLinesMax = cap;
    }
}
