// Sony sensors that run as slaves of the FPGA: the FPGA generates the frame
// and line sync from VMAX and HMAX, the sensor holds only the shutter. An
// exposure longer than the frame stretches the FPGA's frame. One board type
// per driver family has direct sync and exposure-control registers; the
// others take the sync through SetFpgaSyncTiming, whose frame length holds
// 16 bits.
#pragma once

#include <atomic>
#include <cstdint>

#include "SonySensor.h"

class CFpgaSyncedSensor : public CSonySensor {
protected:
    // directBoard: the FPGA type with registers 35-37 (sync) and 39
    // (exposure control); sumDirectResults: its sync writes answer the OR of
    // their results instead of 0.
    CFpgaSyncedSensor(SensorTypeE type, imginf* dev, int directBoard, bool sumDirectResults);

    // Frame of vmax lines of hmax clocks; every caller passes width 18.
    int WriteSyncTiming(uint32_t vmax, uint32_t hmax, uint8_t width);
    // Register 39 of the direct board: bits a, b, c, and a pulse of bit 3
    // when asked; 0 without a write on other boards.
    int SetFpgaExposureControl(bool a, bool b, bool c, bool pulse);
    // Longest frame the board's sync takes.
    uint32_t MaxFrameLines() const { return m_FpgaType == m_DirectBoard ? UINT32_MAX : 0xFFFF; }
    // The exposure maximum in lines so that lines + margin still fit a frame.
    void CapExposureMax(uint32_t margin);

    int m_DirectBoard;
    bool m_SumDirectResults;
    // Read in the USB completion thread (OnFrame) and a timer's thread.
    std::atomic<int> m_TriggerMode{0};
};
