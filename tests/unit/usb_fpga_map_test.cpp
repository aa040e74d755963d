// FPGA register maps per FPGA type: the writes each operation sends.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "FakeUsbCamera.h"
#include "FpgaType.h"

using nbxtest::FakeUsbCamera;
using Writes = std::vector<std::pair<int, int>>;

namespace {

// Collects, in send order, the (index, value) pairs of every 0xD6 request the fake recorded. 0xD6
// is the request WriteFpgaReg uses in the protocol test, so index is the FPGA register and value
// what was written there.
Writes FpgaWrites(const FakeUsbCamera& cam)
{
    Writes out;
    for (const auto& r : cam.RequestsFor(0xD6)) {
        out.emplace_back(r.index, r.value);
    }
    return out;
}

}  // namespace

TEST(FpgaType, FromBoardId)
{
    // Board IDs paired with the FPGA type each must map to. The mapping does not follow ID order:
    // 0xAA030001 gives 6 while 0xAA030002 gives 5. IDs outside the table, such as 0, 0xFFFFFFFF,
    // 0xAA220010 and 0xAA0C0002, must give 0.
    const std::pair<uint32_t, int> table[] = {
        {0xAA000001, 1},   {0xAA010001, 2},   {0xAA010002, 3},   {0xAA020001, 4},   {0xAA030001, 6},
        {0xAA030002, 5},   {0xAA040001, 300}, {0xAA040002, 305}, {0xAA050001, 301}, {0xAA060001, 302},
        {0xAA070001, 303}, {0xAA080001, 304}, {0xAA090001, 7},   {0xAA0A0001, 306}, {0xAA0B0001, 8},
        {0xAA0C0001, 9},   {0xAA210001, 100}, {0xAA220001, 103}, {0xAA220002, 102}, {0xAA220003, 101},
        {0xAA220004, 104}, {0xAA220005, 105}, {0xAA220006, 106}, {0xAA220007, 107}, {0xAA220008, 108},
        {0xAA220009, 109}, {0xAA220010, 0},   {0, 0},            {0xFFFFFFFF, 0},   {0xAA0C0002, 0},
    };
    for (const auto& [board, type] : table) {
        // The board ID is printed in hex so a failing row names the ID that mapped wrong.
        EXPECT_EQ(FpgaTypeFromBoardId(board), type) << std::hex << board;
    }
    // A null argument gives type 0.
    EXPECT_EQ(GetFpgaType(nullptr), 0);
}

TEST(FpgaMap, WindowOnOldAndNewTypes)
{
    FakeUsbCamera old(1);
    EXPECT_EQ(old.SetFpgaWindow(16, 8, 1920, 1080, 0, 0, 12), 0);
    // Type 1 uses the old map: register 25 takes the second argument (8) and 26 the first (16).
    // The last two writes hold the frame size in bytes as a high and a low word: 1920 x 1080
    // pixels at 12 bits is 3110400 bytes, and 47 * 65536 + 30208 = 3110400.
    EXPECT_EQ(FpgaWrites(old), (Writes{{25, 8}, {26, 16}, {27, 0}, {28, 0}, {33, 47}, {34, 30208}}));

    FakeUsbCamera nine(9);
    EXPECT_EQ(nine.SetFpgaWindow(16, 8, 1920, 1080, 0, 0, 12), 0);
    // Type 9 sends the same byte count to registers 1 and 2. It then writes 0x1008, which packs 16
    // in the high byte above 8, and after that 16 and 8 to registers 13 and 14.
    EXPECT_EQ(FpgaWrites(nine), (Writes{{1, 47}, {2, 30208}, {12, 0x1008}, {13, 16}, {14, 8}}));

    FakeUsbCamera t304(304);
    t304.SetFpgaWindow(16, 8, 100, 50, 0, 0, 8);
    // At 8 bits the byte count equals the pixel count: 100 x 50 = 5000, with high word 0.
    EXPECT_EQ(FpgaWrites(t304), (Writes{{1, 0}, {2, 5000}, {3, 0x1008}, {4, 100}, {5, 50}}));

    FakeUsbCamera t306(306);
    t306.SetFpgaWindow(16, 8, 100, 50, 0, 0, 8);
    // Type 306 differs from 304 only in registers 4 and 5, which add the offsets to the size: 100
    // + 16 = 116 and 50 + 8 = 58.
    EXPECT_EQ(FpgaWrites(t306), (Writes{{1, 0}, {2, 5000}, {3, 0x1008}, {4, 116}, {5, 58}}));

    FakeUsbCamera t303(303);  // 303 follows the old window map
    t303.SetFpgaWindow(0, 0, 100, 50, 2, 3, 8);
    EXPECT_EQ(FpgaWrites(t303), (Writes{{25, 0}, {26, 0}, {27, 2}, {28, 3}, {33, 0}, {34, 5000}}));

    FakeUsbCamera failing(1);
    failing.InjectFault(0xD6, nbxtest::UsbFault::Stall);
    // A stalled register write comes back as -13, the code the protocol test expects for any
    // transfer failure.
    EXPECT_EQ(failing.SetFpgaWindow(0, 0, 100, 50, 0, 0, 8), -13);
}

TEST(FpgaMap, BufferTimingModeCapture)
{
    FakeUsbCamera old(106);
    old.SetFpgaBuffer(0x12345, 0x20000, 0x30004, 2);
    old.SetFpgaSyncTiming(0x10465, 2200, 200);
    old.SetFpgaDataMode(3);
    old.SetFpgaCaptureEnable(0);
    // Each 32-bit buffer value goes out as a high word and then the low 16 bits: 0x12345 as 1 and
    // 0x2345, 0x20000 as 2 and 0. The third value's high word arrives as 0x8003, which is 3 with
    // bit 15 set. The timing writes equal 0x10465 - 1 cut to 16 bits (0x464), 2200 - 200 - 1
    // (1999) and 200 - 1 (199). Capture enable 0 writes 1 to register 7.
    EXPECT_EQ(FpgaWrites(old), (Writes{{0, 1}, {1, 0x2345}, {2, 2}, {3, 0}, {4, 0x8003}, {5, 4},
                                       {35, 0x464}, {36, 1999}, {37, 199}, {19, 3}, {7, 1}}));

    FakeUsbCamera nine(9);
    EXPECT_EQ(nine.SetFpgaBuffer(1, 2, 3, 0), 0);
    EXPECT_EQ(nine.SetFpgaSyncTiming(1, 2, 3), 0);
    nine.SetFpgaCaptureEnable(1);
    nine.SetFpgaDataMode(5);
    // On type 9, buffer and timing setup return 0 without sending anything, and capture enable
    // sends nothing either. Only the data mode reaches the FPGA, in register 0.
    EXPECT_EQ(FpgaWrites(nine), (Writes{{0, 5}}));
}

TEST(FpgaMap, TriggerOperations)
{
    FakeUsbCamera t300(300);
    EXPECT_EQ(t300.SetTriggerFrameCount(0), 0);
    EXPECT_EQ(FpgaWrites(t300), (Writes{{3, 1}}));

    FakeUsbCamera nine(9);
    // Type 9 delays must fit in 24 bits. 0x1000000 is refused with -7 before any request goes out.
    EXPECT_EQ(nine.SetTriggerDelay(0x1000000), -7);
    EXPECT_TRUE(nine.Requests().empty());
    EXPECT_EQ(nine.SetTriggerDelay(0x123456), 0);
    // The low 16 bits go first, to register 6, and then the top byte 0x12 goes to register 5.
    EXPECT_EQ(FpgaWrites(nine), (Writes{{6, 0x3456}, {5, 0x12}}));

    FakeUsbCamera old(1);
    old.SetTriggerFrameCount(0x12345);
    old.SetTriggerTiming(10, 20);
    old.SetTriggerInputParam(0, 0x50006);
    old.SetTriggerDelay(0x70008);
    // On type 1, the frame count, the input parameter and the delay are each split into a high and
    // a low word in consecutive registers (0x50006 as 5 and 6). The two timing values are written
    // whole to registers 17 and 18.
    EXPECT_EQ(FpgaWrites(old), (Writes{{10, 1}, {11, 0x2345}, {17, 10}, {18, 20}, {12, 5}, {13, 6}, {14, 7}, {15, 8}}));

    FakeUsbCamera eight(8);  // 8 has the trigger timing, not the frame count
    EXPECT_EQ(eight.SetTriggerTiming(5, 6), 0);
    // -4 means the FPGA type has no register for the operation.
    EXPECT_EQ(eight.SetTriggerFrameCount(2), -4);
    FakeUsbCamera reduced(304);
    EXPECT_EQ(reduced.SetTriggerTiming(5, 6), 0);
    // Type 304 reports success for trigger timing but sends no request.
    EXPECT_TRUE(reduced.Requests().empty());
    EXPECT_EQ(reduced.SetTriggerDelay(1), -4);
    FakeUsbCamera unknown(0);
    EXPECT_EQ(unknown.SetTriggerConfig(0, 0, 1, 0), -4);
    EXPECT_EQ(unknown.FpgaAuxCommand(), -4);
}

TEST(FpgaMap, TriggerWordFields)
{
    FakeUsbCamera old(100);
    old.SetTriggerConfig(0x3FF, 5, 1, 1);
    // Register 16 packs the mode in bits 6-15 (0x3FF << 6 = 0xFFC0), the signal in bits 1-3, the
    // enable in bit 4 and the last argument in bit 0.
    EXPECT_EQ(old.fpgaRegs[16], 0xFFC0 | (5 << 1) | 0x10 | 1);
    old.SetTriggerConfig(0x21, 2, 0, 0);
    // A second call replaces every field instead of OR-ing into the old word, so the bits set
    // earlier are gone.
    EXPECT_EQ(old.fpgaRegs[16], (0x21 << 6) | (2 << 1));
    uint16_t mode = 0, signal = 0, enable = 9, bit0 = 9;
    // The outputs are preset to nonzero values so the test can see that each one is really
    // overwritten.
    EXPECT_EQ(old.GetTriggerConfig(&mode, &signal, &enable, &bit0), 0);
    EXPECT_EQ(mode, 0x21);
    EXPECT_EQ(signal, 2);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(bit0, 0);
    EXPECT_EQ(old.GetTriggerConfig(nullptr, nullptr, nullptr, nullptr), 0);

    // Signal type 0-4 is signal 1-5; bit 0 is stored inverted.
    FakeUsbCamera nine(9);
    EXPECT_EQ(nine.SetTriggerSignalType(0, 4), 0);
    EXPECT_EQ(nine.fpgaRegs[10], 5 << 1);
    EXPECT_EQ(nine.SetTriggerSignalType(0, 5), -6);
    EXPECT_EQ(nine.SetTriggerBit0(0, 0), 0);
    EXPECT_EQ(nine.fpgaRegs[10], (5 << 1) | 1);
    EXPECT_EQ(nine.SetTriggerBit0(0, 1), 0);
    EXPECT_EQ(nine.fpgaRegs[10], 5 << 1);

    // Output pins: function and polarity fields inside the mode bits.
    FakeUsbCamera pins(9);
    EXPECT_EQ(pins.SetOutputType(1, 1), 0);
    EXPECT_EQ(pins.fpgaRegs[10], 1 << 11);
    EXPECT_EQ(pins.SetOutputLevel(0, 1), 0);
    EXPECT_EQ(pins.fpgaRegs[10], (1 << 11) | (2 << 6));
    EXPECT_EQ(pins.SetOutputMode(0, 255), 0);
    EXPECT_EQ(pins.fpgaRegs[10], (1 << 11) | (6 << 6));
    EXPECT_EQ(pins.SetOutputPolarity(1, 1), 0);
    // Each output setter changes only its own field of register 10. Level 1 puts 2 in the field at
    // bit 6, mode 255 replaces that value with 6, and pin 1's bits 11 and 15 stay untouched
    // throughout.
    EXPECT_EQ(pins.fpgaRegs[10], (1 << 15) | (1 << 11) | (6 << 6));
    EXPECT_EQ(pins.SetOutputMode(0, 3), -6);
    // Mode 3 is out of range (-6), and pin 2 does not exist (-4).
    EXPECT_EQ(pins.SetOutputMode(2, 2), -4);
    EXPECT_EQ(pins.SetOutputType(0, 2), -6);
    pins.ClearRequests();
    EXPECT_EQ(pins.SetOutputMode(1, 1), 0);
    // This call returns 0 without sending any request.
    EXPECT_TRUE(pins.Requests().empty());

    int level = 0;
    pins.fpgaRegs[130] = 1;
    EXPECT_EQ(pins.GetTriggerInputLevel(0, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(pins.GetTriggerInputLevel(1, &level), -4);
    pins.ClearRequests();
    pins.FpgaSoftTrigger();
    pins.FpgaAuxCommand();
    // Soft trigger and aux command both write register 128, with 1 and 2 respectively.
    EXPECT_EQ(FpgaWrites(pins), (Writes{{128, 1}, {128, 2}}));
}

TEST(FpgaMap, StrobeTiming)
{
    FakeUsbCamera old(1);
    EXPECT_EQ(old.SetOutputPwm(0, 1000, 5000), 0);
    // On type 1, PWM writes 0 and 1000 to registers 22 and 23 and again to 20 and 21. The 5000
    // appears in no write.
    EXPECT_EQ(FpgaWrites(old), (Writes{{22, 0}, {23, 1000}, {20, 0}, {21, 1000}}));
    old.ClearRequests();
    old.SetOutputDelay(1, 0x10002);
    old.SetOutputDuration(1, 0x30004);
    EXPECT_EQ(FpgaWrites(old), (Writes{{31, 1}, {32, 2}, {29, 3}, {30, 4}}));
    EXPECT_EQ(old.SetOutputDelay(2, 1), -4);

    FakeUsbCamera nine(9);
    nine.fpgaRegs[7] = 0xAB12;
    EXPECT_EQ(nine.SetOutputDelay(0, 0x340005), 0);
    // Type 9 puts bits 16-23 of the delay in the high byte of register 7 and its low 16 bits in
    // register 9. The low byte of register 7 is kept, so 0xAB12 becomes 0x3412.
    EXPECT_EQ(nine.fpgaRegs[7], 0x3412);
    EXPECT_EQ(nine.fpgaRegs[9], 5);
    EXPECT_EQ(nine.SetOutputDuration(0, 0x560007), 0);
    // Duration puts its bits 16-23 in the low byte of register 7 and its low word in register 8,
    // keeping the delay's 0x34 in the high byte.
    EXPECT_EQ(nine.fpgaRegs[7], 0x3456);
    EXPECT_EQ(nine.fpgaRegs[8], 7);
    EXPECT_EQ(nine.SetOutputDelay(0, 0x1000000), -7);
    EXPECT_EQ(nine.SetOutputDuration(1, 5), -4);
    nine.ClearRequests();
    EXPECT_EQ(nine.SetOutputPwm(0, 0x20010, 0x10020), 0);
    // PWM reuses the delay and duration registers. 0x20010 sends 0x10 to register 9 and 2 to the
    // high byte of register 7; 0x10020 sends 0x20 to register 8 and 1 to the low byte. Register 7
    // is written last, as one word.
    EXPECT_EQ(FpgaWrites(nine), (Writes{{9, 0x10}, {8, 0x20}, {7, 0x0201}}));

    FakeUsbCamera reduced(306);
    EXPECT_EQ(reduced.SetOutputPwm(0, 1, 1), -4);
    EXPECT_EQ(reduced.SetOutputDelay(0, 1), -4);
}

TEST(FpgaMap, GuideWdrAndVersion)
{
    FakeUsbCamera t105(105);
    EXPECT_EQ(t105.PulseGuide(2, 20000), 0);
    EXPECT_EQ(FpgaWrites(t105), (Writes{{132, 0x8E20}}));
    FakeUsbCamera nine(9);
    EXPECT_EQ(nine.PulseGuide(0, 10), -4);
    EXPECT_EQ(nine.SetDeviceWdr(1, 80), 0);
    EXPECT_EQ(nine.SetDeviceWdr(1, -3), 0);
    // The high byte of register 15 stays 0x32 and the low byte follows the level within bounds: 80
    // becomes 0x32 and -3 becomes 0.
    EXPECT_EQ(FpgaWrites(nine), (Writes{{15, 0x3232}, {15, 0x3200}}));
    EXPECT_EQ(nine.SetDeviceWdr(2, 10), -4);
    FakeUsbCamera t1(1);
    EXPECT_EQ(t1.SetDeviceWdr(1, 10), -4);

    nine.fpgaRegs[129] = 0x2201;
    uint16_t version = 0;
    EXPECT_EQ(nine.GetFpgaVersion(&version), 0);
    EXPECT_EQ(version, 0x2201);
    nine.InjectFault(0xD7, nbxtest::UsbFault::Stall);
    version = 0x5555;
    // 0xD7 is the register-read request, so its stall fails the version read with -13.
    EXPECT_EQ(nine.GetFpgaVersion(&version), -13);
    EXPECT_EQ(version, 0);  // stored even when the read failed
}

TEST(FpgaMap, ColourPipelineOfType109)
{
    FakeUsbCamera other(9);
    FpgaStatistics stats;
    // Type 9 refuses the colour operations with -4 before looking at the arguments, so even a null
    // gains pointer gives -4 rather than -6.
    EXPECT_EQ(other.GetFpgaStatistics(&stats), -4);
    EXPECT_EQ(other.SetFpgaWbGains(nullptr), -4);
    EXPECT_EQ(other.EnableFpgaColorMatrix(1), -4);

    FakeUsbCamera cam(109);
    cam.fpgaRegs[41] = 0x10;
    const uint16_t gains[4] = {100, 200, 300, 400};
    EXPECT_EQ(cam.SetFpgaWbGains(gains), 0);
    // The gains go to registers 42-45 in order. Register 41 is then rewritten with bit 2 added to
    // its existing 0x10: 0x10 | 0x04 = 0x14.
    EXPECT_EQ(FpgaWrites(cam), (Writes{{42, 100}, {43, 200}, {44, 300}, {45, 400}, {41, 0x14}}));
    cam.ClearRequests();
    const int window[4] = {1, 2, 3, 4};
    cam.SetFpgaWbWindow(window);
    EXPECT_EQ(FpgaWrites(cam), (Writes{{46, 1}, {47, 2}, {48, 3}, {49, 4}}));
    uint16_t matrix[12];
    for (int i = 0; i < 12; ++i) {
        matrix[i] = static_cast<uint16_t>(i + 1);
    }
    cam.SetFpgaColorMatrix(matrix);
    EXPECT_EQ(cam.fpgaRegs[51], 1);
    // The twelve matrix entries fill registers 51 through 62, with entry 1 in 51 and entry 12 in
    // 62.
    EXPECT_EQ(cam.fpgaRegs[62], 12);
    // Registers 41 and 50 are cleared so the next checks see only the bits that the following
    // three calls add.
    cam.fpgaRegs[41] = 0;
    cam.fpgaRegs[50] = 0;
    cam.EnableFpgaColorMatrix(1);
    cam.SetFpgaHotPixel(1, 0x1234);
    cam.SetFpgaSharpness(1, 7);
    EXPECT_EQ(cam.fpgaRegs[41], (1 << 3) | (1 << 1) | (1 << 4));
    // Register 50 holds the sharpness 7 in its high byte and the low byte 0x34 of the hot-pixel
    // value.
    EXPECT_EQ(cam.fpgaRegs[50], 0x0734);
    cam.SetFpgaSharpness(0, 7);
    // Turning sharpness off clears bit 4 and leaves the other two enable bits set.
    EXPECT_EQ(cam.fpgaRegs[41], (1 << 3) | (1 << 1));
    // Statistics need a sensor for the image size.
    EXPECT_EQ(cam.GetFpgaStatistics(&stats), CAMERA_STATUS_NO_SENSOR);
    EXPECT_EQ(cam.GetFpgaStatistics(nullptr), -6);
}
