/*
 * Simulates a USB camera for tests. HandleControl records each control request, applies any
 * injected fault and passes it to Dispatch, which routes it to handlers for the EEPROM, the
 * flashes, sensor and FPGA registers, GPIO-driven FPGA loading, the 0xE3 bridge, I2C devices and
 * the temperature sensor. Loaded images count only when JudgeImage finds an FpgaImageHeader whose
 * stage, design type, sensor bit, length and CRC fit this profile. Tick, EmitFrames, triggers and
 * exposure pulses put frame descriptions into a one-frame FIFO, and FillBulkIn cuts the frame into
 * bulk-IN packets. m_mutex guards the state; the ...Locked and private helpers expect it held, and
 * the data listener runs with it released.
 */
#include "SimCamera.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "FpgaImageHeader.h"
#include "SimSensorBus.h"

namespace nbxsim {
namespace {

// Status byte carried by register and bus answers; a WrongStatus fault swaps it with kStatusCmd.
constexpr uint8_t kStatusReg = 8;   // register and bus accesses
constexpr uint8_t kStatusCmd = 0;   // commands
// 4 MiB limit for a received image; ConfigData marks the image bad instead of growing past it.
constexpr size_t kMaxConfigBytes = 4u << 20;
// Limit for both the request log and the FPGA write log; on reaching it the older half is dropped,
// so long tests keep bounded memory.
constexpr size_t kMaxRequestRecords = 400000;
// FrameRecords keeps at most this many; ProduceFrame drops the oldest beyond it.
constexpr size_t kMaxFrameRecords = 256;
// BridgeReload reads the bridge flash only when its first little-endian word equals this.
constexpr uint32_t kBridgeMarker = 0x4757314E;
// Only status bit BridgeStatus models, set while the FPGA holds a design.
constexpr uint32_t kBridgeConfiguredBit = 0x2000;
constexpr size_t kBridgePageSize = 256;  // 64 words per flash page
// After a 0x70 or 0xC9 row write, the 0x3C status poll reports busy until real time passes this.
constexpr uint64_t kMachXO2RowProgramUs = 150;  // busy after a row is programmed

// Little-endian read of four bytes; every caller here checks there are at least four.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Spartan-6 PLL port: where the bits of each counter word sit in the 16-bit
// port words (address, then "portbit=SOURCE.bit" pairs).
// Sources: FB feedback, DIV input divider, O0-O5 outputs, F filter, L lock.
struct PllMapRow {
    // Index into the 32-word port array.
    uint8_t addr;
    // Space-separated items, parsed by PllBits.
    const char* bits;
};
// Parsed once by PllBits; a port bit not listed in any row is one the host keeps, and power-on
// fills it with a fixed pattern.
const PllMapRow kPllMap[] = {
    {0x05, "15=O0.19 13=O0.18 11=O0.16 10=O0.17 9=O0.15 8=O0.14"},
    {0x06, "15=O1.4 14=O1.5 13=O1.3 12=O1.12 11=O1.1 10=O1.2 9=O1.19 7=O1.17 6=O1.16 5=O1.14 "
           "4=O1.15 2=O1.13"},
    {0x07, "12=O1.11 11=O1.9 10=O1.10 9=O1.8 8=O1.7 7=O1.6 6=O1.20 4=O1.13 1=O1.21 0=O1.22"},
    {0x08, "15=O2.22 13=O2.5 12=O2.21 11=O2.12 10=O2.4 9=O2.3 8=O2.2 7=O2.0 6=O2.19 5=O2.17 "
           "4=O2.18 3=O2.15 2=O2.16 1=O2.14"},
    {0x09, "15=O3.14 14=O3.15 13=O0.21 12=O0.22 9=O2.10 7=O2.9 6=O2.8 5=O2.6 4=O2.7 3=O2.13 "
           "2=O2.20"},
    {0x0A, "14=O3.13 11=O3.21 10=O3.22 9=O3.5 8=O3.4 7=O3.12 6=O3.2 5=O3.0 4=O3.1 3=O3.18 "
           "2=O3.19 1=O3.17"},
    {0x0B, "15=O0.5 14=O4.19 13=O4.14 12=O4.17 11=O4.15 10=O4.16 9=O0.4 7=O3.11 6=O3.10 5=O3.9 "
           "3=O3.7 2=O3.8 1=O3.20 0=O3.6"},
    {0x0C, "15=O4.7 14=O4.8 13=O4.20 12=O4.6 10=O4.13 7=O4.22 6=O4.21 5=O4.4 4=O4.5 3=O4.3 "
           "2=O4.12 1=O4.1 0=O4.2"},
    {0x0D, "15=O5.2 14=O5.3 13=O5.0 12=O5.1 11=O5.18 10=O5.19 9=O5.17 8=O5.16 7=O5.15 6=O0.3 "
           "5=O0.0 4=O0.2 2=O4.11 1=O4.9 0=O4.10"},
    {0x0E, "15=O5.10 14=O5.11 13=O5.8 12=O5.9 11=O5.6 10=O5.7 9=O5.20 8=O5.13 5=O5.22 3=O5.5 "
           "2=O5.21 1=O5.12 0=O5.4"},
    {0x0F, "15=FB.4 14=FB.5 13=FB.3 12=FB.12 11=FB.1 10=FB.2 9=FB.0 8=FB.19 7=FB.18 6=FB.17 "
           "5=FB.15 4=FB.16 3=O0.12 2=O0.1"},
    {0x10, "14=O0.9 13=O0.11 12=O0.10 11=FB.10 10=FB.11 9=FB.9 8=FB.8 7=FB.7 6=FB.6 5=FB.13 "
           "4=FB.20 1=FB.21 0=FB.22"},
    {0x11, "9=O3.3 8=O3.16 7=O2.11 6=O2.1 5=O1.18 4=O1.0 3=O0.6 2=O0.20 1=O0.8 0=O0.7"},
    {0x12, "11=O5.14 10=FB.14 9=O4.0 8=O4.18"},
    {0x13, "15=DIV.11 13=DIV.10 11=DIV.7 10=DIV.8 9=DIV.0 7=DIV.5 6=DIV.2 4=DIV.13"},
    {0x14, "15=L.1 14=L.2 12=L.0"},
    {0x15, "14=DIV.12 3=L.38 1=L.32 0=L.39"},
    {0x16, "15=L.15 14=L.13 13=L.27 12=L.16 10=L.10 8=DIV.9 7=DIV.1 5=DIV.6 3=DIV.3 1=DIV.4"},
    {0x17, "5=L.17 3=L.8 2=L.9 1=L.23 0=L.22"},
    {0x18, "15=F.6 14=F.7 13=F.0 11=F.2 10=F.1 9=F.3 8=F.9 7=F.8 6=L.26 2=L.19 1=L.18"},
    {0x19, "15=L.24 14=L.25 13=L.21 12=L.14 11=L.11 10=L.12 9=L.20 8=L.6 7=L.35 6=L.36 5=L.37 "
           "4=L.3 3=L.33 2=L.31 1=L.34 0=L.30"},
    {0x1A, "1=L.28 0=L.29"},
    {0x1D, "15=L.7 14=L.4 12=L.5"},
};

// One parsed item: bit portBit of port word addr carries bit `bit` of counter or field `source`.
struct PllBit {
    uint8_t addr;
    uint8_t portBit;
    int source;  // 0 FB, 1 DIV, 2-7 O0-O5, 8 F, 9 L
    uint8_t bit;
};

// Parses kPllMap on first use into one entry per item; a function-local static is initialized only
// once, even when first calls race.
const std::vector<PllBit>& PllBits()
{
    // Never destroyed: the camera serves the library until the process is gone.
    static const std::vector<PllBit>& bits = *new std::vector<PllBit>([] {
        std::vector<PllBit> out;
        for (const auto& row : kPllMap) {
            // Items are split on whitespace.
            std::istringstream in(row.bits);
            std::string item;
            while (in >> item) {
                // For "15=O0.19" eq is 2 and dot is 5, so src is "O0", the port bit 15 and the
                // source bit 19.
                const size_t eq = item.find('=');
                const size_t dot = item.find('.');
                const std::string src = item.substr(eq + 1, dot - eq - 1);
                // Stays -1 for an unknown source name; PllCounterWords then skips the entry.
                int source = -1;
                if (src == "FB")
                    source = 0;
                else if (src == "DIV")
                    source = 1;
                else if (src[0] == 'O')
                    source = 2 + (src[1] - '0');
                else if (src == "F")
                    source = 8;
                else if (src == "L")
                    source = 9;
                // Row 0x05's first item becomes {5, 15, 2, 19}.
                out.push_back({row.addr, static_cast<uint8_t>(std::stoi(item.substr(0, eq))), source,
                               static_cast<uint8_t>(std::stoi(item.substr(dot + 1)))});
            }
        }
        return out;
    }());
    return bits;
}

// Counter words (23 bits) of the eight counters as the port holds them.
std::array<uint32_t, 8> PllCounterWords(const std::array<uint16_t, 32>& port)
{
    // Starts at zero so only listed port bits that are set show up.
    std::array<uint32_t, 8> words{};
    for (const PllBit& b : PllBits()) {
        // Only FB, DIV and the six outputs (0-7) are counters; F (8) and L (9) are skipped.
        if (b.source < 0 || b.source > 7)
            continue;
        // Copies each set port bit to its counter bit; bits of the same counter may come from
        // several port words.
        if (port[b.addr] & (1u << b.portBit))
            words[b.source] |= 1u << b.bit;
    }
    return words;
}

// Divider a counter word stands for: 1 with the no-count bit, else high + low time.
int CounterDivider(uint32_t word)
{
    // With bit 12 set the counter is bypassed and divides by one.
    if (word & (1u << 12))
        return 1;
    // Low count in bits 0-5 plus high count in bits 6-11: word 0x0C3 has 3 and 3, giving 6.
    return static_cast<int>((word & 0x3F) + ((word >> 6) & 0x3F));
}

}  // namespace

// Falls back to FindFpgaType(0) when the profile's type is unknown; the other methods dereference
// m_fpga without a check.
SimCamera::SimCamera(const SimProfile& profile)
    : m_profile(profile),
      m_fpga(FindFpgaType(profile.fpgaType) != nullptr ? FindFpgaType(profile.fpgaType) : FindFpgaType(0))
{
    m_flash = profile.flash;
    m_eeprom = profile.eeprom;
    // Only type 7 gets a 1 MiB erased configuration flash; the 0xBC selection and erase commands
    // and the master-mode load work only when it is non-empty.
    if (profile.fpgaType == 7)
        m_configFlash.assign(1u << 20, 0xFF);
    m_selfLoadVersion = profile.selfLoadVersion;
    m_framePeriodUs = profile.framePeriodUs;
    m_patternWidth = profile.patternWidth;
    m_bytesPerSample = profile.bytesPerSample;
    // PowerOnLocked expects the mutex held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = true;
    PowerOnLocked();
}

uint16_t SimCamera::MaxPacketSize() const
{
    // High speed uses 512-byte bulk packets, the super speeds 1024, as Descriptors reports.
    return m_profile.speed == SimSpeed::High ? 512 : 1024;
}

// Steady clock, so it never goes back; frame pacing and the 0x40 busy time use it directly.
uint64_t SimCamera::RealUs() const
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t SimCamera::NowUsLocked() const
{
    // Device time since power-on: the manual counter when the clock is manual, else real time
    // since PowerOnLocked.
    return m_manualClock ? m_manualNowUs : RealUs() - m_powerOnRealUs;
}

uint64_t SimCamera::NowUs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return NowUsLocked();
}

bool SimCamera::IsSelfLoading() const
{
    return m_fpga->selfLoading;
}

bool SimCamera::IsHostConfigured() const
{
    // A type with a PROGRAM pin gets its image from the host through GPIO and 0xE4.
    return m_fpga->programPin >= 0;
}

bool SimCamera::HasPllPort() const
{
    return m_fpga->clock == SimClockHw::Pll;
}

// --- power and reset -------------------------------------------------------

void SimCamera::PowerOnLocked()
{
    // Device time restarts at zero, for frame timestamps and the thermal model.
    m_powerOnRealUs = RealUs();
    m_manualNowUs = 0;
    // Every pin level is forgotten: ReadGpio then reads 0 and Gpio returns -1.
    m_gpioLevel.clear();
    m_gpioDir.clear();
    m_fpgaRegs.clear();
    m_phase = ConfigPhase::Idle;
    m_configError = false;
    m_configData.clear();
    m_bridgeHistory.clear();
    m_bridgeSramWrite = false;
    m_bridgeFlashMode = false;
    m_configFlashSelected = false;
    m_controllerHeld = false;
    m_fpgaBus = 0;
    m_sensorBus = 0;
    m_peripheralBus = 0;
    // The sensor's identifier registers, then what a test preset.
    m_sensorRegs.clear();
    // Identifier registers with value 0 are not set, and IsChipIdRegister skips them too, so such
    // a register is writable.
    if (const SimSensorBus* bus = FindSensorBus(m_profile.sensorType); bus != nullptr && bus->onBus) {
        for (const SimChipId& id : bus->ids) {
            if (id.value != 0)
                m_sensorRegs[bus->busAddr][id.reg] = id.value;
        }
    }
    // Presets go in after the identifiers and win on the same register; m_sensorPresets is not
    // cleared here, so they return on every power-on.
    for (const auto& file : m_sensorPresets) {
        for (const auto& reg : file.second)
            m_sensorRegs[file.first][reg.first] = reg.second;
    }
    m_clockChipRegs.clear();
    m_regClock = {};
    m_tempRegs.clear();
    // Power-on starts at ambient with the thermal clock at 0, matching the device clock.
    m_temperature = m_ambient;
    m_thermalUs = 0;
    m_lastTempRaw = 0;
    m_xo2Enabled = false;
    m_xo2Reply.clear();
    m_pllReset = false;
    m_pllLocked = false;
    m_pllAddr = 0;
    // Power-up port words: a fixed pattern in the bits the host keeps, zero
    // counters, so an unprogrammed PLL decodes as insane.
    std::array<uint16_t, 32> listed{};
    // Collects, for each port word, the bits the map lists.
    for (const PllBit& b : PllBits())
        listed[b.addr] |= static_cast<uint16_t>(1u << b.portBit);
    // Listed bits start at 0 and the rest take 0x5A5A xor the address in both bytes: word 2 has
    // 0x5858 in its unlisted bits.
    for (size_t a = 0; a < m_pllPort.size(); ++a)
        m_pllPort[a] = static_cast<uint16_t>((0x5A5Au ^ (a * 0x0101u)) & ~listed[a]);
    // A self-loading FPGA boots from its own flash; a host-configured one
    // waits for its image.
    if (!IsSelfLoading() && !IsHostConfigured()) {
        // Neither self-loading nor host-configured: the FPGA counts as configured from power-on,
        // with version 0.
        m_fpgaConfigured = true;
        m_fpgaVersion = 0;
    } else if (IsSelfLoading()) {
        // Type 108 boots only from a valid flash, either stated by the profile or found by
        // BridgeReload; m_ownFlashValid is not reset here, so it outlives power cycles.
        m_fpgaConfigured = m_profile.fpgaType != 108 || m_profile.bridgeFlashValid || m_ownFlashValid;
        m_fpgaVersion = m_fpgaConfigured ? m_selfLoadVersion : 0;
    } else {
        m_fpgaConfigured = false;
        m_fpgaVersion = 0;
    }
    m_streamOn = false;
    m_triggeredPending = 0;
    m_wasRunning = false;
    m_frameCounter = 0;
    // Drops any queued frame and any transfer in progress.
    FlushFrames();
}

void SimCamera::PowerOn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = true;
    PowerOnLocked();
}

void SimCamera::PowerOff()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unplugged, FillBulkIn sends nothing and Running is false; registers and memories stay until
    // PowerOn.
    m_plugged = false;
    m_streamOn = false;
    FlushFrames();
}

void SimCamera::UsbReset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A USB reset only drops frames; configuration, registers and streaming state stay.
    FlushFrames();
}

void SimCamera::FlushFrames()
{
    // Empties the one-frame FIFO and the transfer in progress.
    m_fifoFull = false;
    ResetTx();
}

void SimCamera::SetDataListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex; RunListenerIfNeeded calls it without the mutex.
    m_listener = std::move(listener);
}

void SimCamera::RunListenerIfNeeded(std::unique_lock<std::mutex>& lock)
{
    // m_notify is set by ProduceFrame, SetFramePeriodUs and InjectTrigger.
    if (!m_notify)
        return;
    m_notify = false;
    // Copied so the call can run unlocked even if SetDataListener replaces it meanwhile; with the
    // mutex free the listener can call back into the camera.
    std::function<void()> listener = m_listener;
    lock.unlock();
    if (listener)
        listener();
    // Relocked before returning, as the caller's unique_lock expects.
    lock.lock();
}

// --- control requests --------------------------------------------------------

SimControlReply SimCamera::HandleControl(const SimSetup& s, const uint8_t* out, size_t outLen)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // At 400000 records the oldest 200000 are dropped.
    if (m_requests.size() >= kMaxRequestRecords)
        m_requests.erase(m_requests.begin(), m_requests.begin() + kMaxRequestRecords / 2);
    // OUT requests record their payload; IN requests record none.
    m_requests.push_back({s.requestType, s.request, s.value, s.index, s.length,
                          std::vector<uint8_t>(out, out + (s.IsIn() ? 0 : outLen))});
    // SetSilentFrom: this request and every later one time out, until SetSilent(false).
    if (m_silentFrom == s.request) {
        m_silent = true;
        m_silentFrom = -1;
    }
    if (m_silent)
        return SimControlReply{SimControlReply::Timeout, {}};

    // The first matching injected fault wins; index -1 matches any wIndex, and each use spends one
    // of its count.
    bool haveFault = false;
    ControlFault fault = ControlFault::Stall;
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->request == s.request && (it->index < 0 || it->index == s.index)) {
            fault = it->fault;
            haveFault = true;
            // Erasing invalidates it, so the loop breaks at once.
            if (--it->count <= 0)
                m_faults.erase(it);
            break;
        }
    }
    // Stall and Timeout faults answer before Dispatch, so the request has no effect on the device.
    if (haveFault && fault == ControlFault::Stall) {
        SimControlReply r;
        r.outcome = SimControlReply::Stall;
        return r;
    }
    if (haveFault && fault == ControlFault::Timeout) {
        SimControlReply r;
        r.outcome = SimControlReply::Timeout;
        return r;
    }

    SimControlReply reply = Dispatch(s, out, outLen);
    // IN data longer than wLength is cut to wLength.
    if (reply.outcome == SimControlReply::Ok && s.IsIn() && reply.data.size() > s.length)
        reply.data.resize(s.length);
    // ShortReply and WrongStatus only alter a reply whose request Dispatch has already carried
    // out.
    if (haveFault && reply.outcome == SimControlReply::Ok && !reply.data.empty()) {
        if (fault == ControlFault::ShortReply) {
            reply.data.pop_back();
        } else if (fault == ControlFault::WrongStatus) {
            // The status byte ends 3-byte register answers and starts I2C reads.
            size_t pos = reply.data.size() == 3 ? 2 : 0;
            // A status byte flips to the other status value; any other byte becomes kStatusReg.
            reply.data[pos] = reply.data[pos] == kStatusReg ? kStatusCmd : kStatusReg;
        }
    }
    // Runs the listener after the reply is built, with the lock dropped.
    RunListenerIfNeeded(lock);
    return reply;
}

SimControlReply SimCamera::Status(uint8_t status)
{
    // Default outcome with a single status byte.
    SimControlReply r;
    r.data.push_back(status);
    return r;
}

// Little-endian word; withStatus appends kStatusReg, giving the 3-byte register answer whose last
// byte WrongStatus changes.
SimControlReply SimCamera::Word(uint16_t v, bool withStatus)
{
    SimControlReply r;
    r.data.push_back(static_cast<uint8_t>(v & 0xFF));
    r.data.push_back(static_cast<uint8_t>(v >> 8));
    if (withStatus)
        r.data.push_back(kStatusReg);
    return r;
}

SimControlReply SimCamera::Dispatch(const SimSetup& s, const uint8_t* out, size_t outLen)
{
    SimControlReply stall;
    stall.outcome = SimControlReply::Stall;
    // Type bits 00 in bmRequestType: standard requests.
    if ((s.requestType & 0x60) == 0)
        return StandardRequest(s);
    // Only vendor requests to the device, 0x40 or 0xC0, go on; class requests and other recipients
    // stall.
    if ((s.requestType & 0x7F) != 0x40)
        return stall;
    const bool in = s.IsIn();
    switch (s.request) {
    case 0xA0:  // controller CPU hold / release
        // Must be an OUT write of at least one byte to wValue 0xE600.
        if (in || s.value != 0xE600 || outLen < 1)
            return stall;
        if (out[0] == 1) {
            m_controllerHeld = true;
        } else if (out[0] == 0 && m_controllerHeld) {
            m_controllerHeld = false;
            ++m_controllerResets;
        }
        return {};
    case 0xA9: {  // EEPROM
        // wValue is the byte address, and the span of wLength bytes must fit the EEPROM.
        const size_t addr = s.value;
        // An empty EEPROM stalls every access.
        if (m_eeprom.empty() || addr + s.length > m_eeprom.size())
            return stall;
        if (in) {
            SimControlReply r;
            r.data.assign(m_eeprom.begin() + addr, m_eeprom.begin() + addr + s.length);
            return r;
        }
        if (m_eepromReadOnly)
            return stall;
        std::copy(out, out + outLen, m_eeprom.begin() + addr);
        return {};
    }
    // Both only answer a command status.
    case 0xB0:
    case 0xBB:
        return in ? Status(kStatusCmd) : stall;
    case 0xB6:
        // Firmware version as a bare word, without status byte.
        return in ? Word(m_profile.firmwareVersion, false) : stall;
    case 0xB7:
        if (!in)
            return stall;
        // Streaming on is needed but not enough: Running also needs a design, the data-mode bit
        // and a frame size.
        m_streamOn = true;
        return Status(kStatusCmd);
    case 0xB8:
        if (!in)
            return stall;
        // Stopping also cancels pending triggered frames and drops queued data.
        m_streamOn = false;
        m_triggeredPending = 0;
        FlushFrames();
        return Status(kStatusCmd);
    case 0xB9:
        return in ? Word(m_profile.deviceType, false) : stall;
    case 0xBC: {  // flash erase and configuration-flash selection
        if (in)
            return stall;
        // The type-7 configuration flash is the FPGA's own, with or without
        // an SPI flash for the camera's storage.
        if (s.index == 4 && !m_configFlash.empty()) {
            // Index 4 routes later erases, reads and programs to the configuration flash; index 5
            // routes them back to m_flash.
            m_configFlashSelected = true;
            return {};
        }
        if (s.index == 5 && !m_configFlash.empty()) {
            m_configFlashSelected = false;
            return {};
        }
        if (s.index == 3 && !m_configFlash.empty()) {
            // Index 3 erases the whole configuration flash to 0xFF.
            std::fill(m_configFlash.begin(), m_configFlash.end(), 0xFF);
            return {};
        }
        // Sector erase takes index 0 and a 4-byte address; it stalls without an SPI flash even
        // when the configuration flash is selected.
        if (m_flash.empty() || s.index != 0 || outLen < 4)
            return stall;
        std::vector<uint8_t>& mem = m_configFlashSelected ? m_configFlash : m_flash;
        // Masks the address down to a multiple of kFlashSectorSize, so any address inside a sector
        // erases that sector.
        const uint32_t addr = Get32(out) & ~static_cast<uint32_t>(kFlashSectorSize - 1);
        if (addr + kFlashSectorSize > mem.size())
            return stall;
        std::fill(mem.begin() + addr, mem.begin() + addr + kFlashSectorSize, 0xFF);
        return {};
    }
    case 0xBD: {
        const std::vector<uint8_t>& mem = m_configFlashSelected ? m_configFlash : m_flash;
        // Address is wValue in the high bits and wIndex in the low 16: value 0x0001, index 0x2000
        // reads from 0x12000.
        const size_t addr = static_cast<size_t>(s.value) << 16 | s.index;
        if (!in || mem.empty() || addr + s.length > mem.size())
            return stall;
        SimControlReply r;
        r.data.assign(mem.begin() + addr, mem.begin() + addr + s.length);
        return r;
    }
    case 0xBE: {
        const std::vector<uint8_t>& mem = m_configFlashSelected ? m_configFlash : m_flash;
        const size_t addr = static_cast<size_t>(s.value) << 16 | s.index;
        if (in || mem.empty() || addr + outLen > mem.size())
            return stall;
        // Programs rather than copies: bits only clear, so the host has to erase first.
        FlashProgram(static_cast<uint32_t>(addr), out, outLen);
        return {};
    }
    case 0xD0:
        if (!in)
            return stall;
        // Sensor writes arrive as IN requests; the bus chosen by 0xD3 decides address and width.
        WriteSensorRegister(s.index, s.value);
        return Status(kStatusReg);
    case 0xD1:
        if (!in)
            return stall;
        return Word(ReadSensorRegister(s.index), true);
    case 0xD3:
        if (!in)
            return stall;
        // Low byte is the sensor's bus address, high byte the width code Read/WriteSensorRegister
        // apply.
        m_sensorBus = s.value;
        return Status(kStatusCmd);
    case 0xD4:
        // wValue's low byte is the I2C address; an OUT write carries the bytes to send.
        if (in)
            return I2cRead(static_cast<uint8_t>(s.value), s.length);
        return I2cWrite(static_cast<uint8_t>(s.value), s.index, out, outLen);
    case 0xD6:
        if (!in)
            return stall;
        // Without a design the write is dropped and the reply carries kStatusCmd instead of
        // kStatusReg.
        if (!FpgaRegistersReadable())
            return Status(kStatusCmd);
        WriteFpgaRegister(s.index, s.value);
        return Status(kStatusReg);
    case 0xD7:
        if (!in)
            return stall;
        if (!FpgaRegistersReadable()) {
            SimControlReply r;  // an unconfigured FPGA does not answer
            r.data = {0, 0, kStatusCmd};
            return r;
        }
        return Word(ReadFpgaRegister(s.index), true);
    case 0xD8:
        if (!in)
            return stall;
        m_fpgaBus = s.value;
        return Status(kStatusCmd);
    case 0xDA:
        if (!in)
            return stall;
        // The temperature sensor answers only at peripheral address 0x90; other addresses get a
        // status and no effect.
        if ((m_peripheralBus & 0xFF) == 0x90) {
            UpdateThermal();
            // Register 1 set to 1 makes TemperatureRaw repeat its last conversion.
            m_tempRegs[static_cast<uint8_t>(s.index)] = s.value;
        }
        return Status(kStatusReg);
    case 0xDB: {
        if (!in)
            return stall;
        // No sensor at this address: zero with register status.
        if ((m_peripheralBus & 0xFF) != 0x90)
            return Word(0, true);
        // Register 0 is the live reading; other registers echo what was written, 0 if never.
        if (s.index == 0)
            return Word(TemperatureRaw(), true);
        auto it = m_tempRegs.find(static_cast<uint8_t>(s.index));
        return Word(it == m_tempRegs.end() ? 0 : it->second, true);
    }
    case 0xDC:
        if (!in)
            return stall;
        m_peripheralBus = s.value;
        return Status(kStatusCmd);
    case 0xE0:
        if (!in)
            return stall;
        // wValue's low byte is the pin, high byte the level.
        SetGpio(s.value & 0xFF, s.value >> 8);
        return Status(kStatusCmd);
    case 0xE1: {
        if (!in)
            return stall;
        SimControlReply r;
        // A single level byte without status.
        r.data.push_back(static_cast<uint8_t>(ReadGpio(s.value & 0xFF)));
        return r;
    }
    case 0xE2:
        if (!in)
            return stall;
        // Low byte pin, high byte direction.
        SetGpioDir(s.value & 0xFF, s.value >> 8);
        return Status(kStatusCmd);
    case 0xE3:
        // The bridge picks its command by wIndex.
        return Bridge(s, out, outLen);
    case 0xE4:
        if (in)
            return stall;
        // wValue carries chunk flags, judged in ConfigData.
        ConfigData(s.value, out, outLen);
        return {};
    default:
        return stall;
    }
}

SimControlReply SimCamera::StandardRequest(const SimSetup& s)
{
    SimControlReply r;
    switch (s.request) {
    case 0x00:  // GET_STATUS
        r.data = {0, 0};
        return r;
    case 0x06: {  // GET_DESCRIPTOR: device and configuration only
        // The device descriptor is the first 18 bytes; type 2 returns all the rest, which
        // HandleControl cuts to wLength.
        const std::vector<uint8_t> all = Descriptors(m_profile);
        const uint8_t type = static_cast<uint8_t>(s.value >> 8);
        if (type == 1)
            r.data.assign(all.begin(), all.begin() + 18);
        else if (type == 2)
            r.data.assign(all.begin() + 18, all.end());
        else
            r.outcome = SimControlReply::Stall;
        return r;
    }
    case 0x08:  // GET_CONFIGURATION
        r.data = {1};
        return r;
    // Accepted with an empty reply and no effect.
    case 0x01:  // CLEAR_FEATURE
    case 0x09:  // SET_CONFIGURATION
    case 0x0B:  // SET_INTERFACE
        return r;
    default:
        r.outcome = SimControlReply::Stall;
        return r;
    }
}

// --- memories ----------------------------------------------------------------

void SimCamera::FlashProgram(uint32_t addr, const uint8_t* data, size_t len)
{
    // The same memory 0xBD and 0xBE chose.
    std::vector<uint8_t>& mem = m_configFlashSelected ? m_configFlash : m_flash;
    for (size_t i = 0; i < len; ++i) {
        // The stuck mask is OR-ed into the data, so those bits are never cleared: stored 0xFF,
        // data 0x00, mask 0x01 gives 0x01.
        uint8_t stuck = 0;
        // Stuck bits apply to the SPI flash only.
        if (!m_configFlashSelected) {
            auto it = m_stuckBits.find(static_cast<uint32_t>(addr + i));
            if (it != m_stuckBits.end())
                stuck = it->second;
        }
        // NOR: programming only clears bits; a stuck bit never clears.
        mem[addr + i] &= static_cast<uint8_t>(data[i] | stuck);
    }
}

// --- GPIO and FPGA configuration --------------------------------------------

int SimCamera::ProgramPin() const
{
    return m_fpga->programPin;
}

bool SimCamera::IsDonePin(int pin) const
{
    // 106 tests DONE on 27 first and on 65 while configuring: both show it.
    return pin >= 0 && (pin == m_fpga->donePin || pin == m_fpga->firstDonePin);
}

bool SimCamera::IsInitPin(int pin) const
{
    return pin >= 0 && pin == m_fpga->initPin;
}

void SimCamera::SetGpio(int pin, int level)
{
    // A pin never set counts as -1, so its first high level is no rising edge for the GPIO 23
    // check.
    auto it = m_gpioLevel.find(pin);
    const int previous = it == m_gpioLevel.end() ? -1 : it->second;
    m_gpioLevel[pin] = level;
    // PROGRAM low starts a load; a later high level while Programming ends it through
    // ReleaseProgram.
    if (IsHostConfigured() && pin == ProgramPin()) {
        if (level == 0) {
            // PROGRAM low clears the design.
            m_fpgaConfigured = false;
            m_fpgaVersion = 0;
            m_fpgaRegs.clear();
            m_configError = false;
            m_configData.clear();
            m_configDataBad = false;
            // Programming keeps INIT low until PROGRAM is released.
            m_phase = ConfigPhase::Programming;
        } else if (m_phase == ConfigPhase::Programming) {
            ReleaseProgram();
        }
    }
    if (IsSelfLoading() && pin == 23 && level != 0 && previous == 0) {
        // Rising edge of the FPGA reset: reboot from its own flash.
        m_fpgaRegs.clear();
        // The same boot rule as power-on, but the version prefers the image BridgeReload found
        // over the self-load version.
        m_fpgaConfigured = m_profile.fpgaType != 108 || m_profile.bridgeFlashValid || m_ownFlashValid;
        m_fpgaVersion = !m_fpgaConfigured ? 0 : m_ownFlashValid ? m_ownFlashVersion : m_selfLoadVersion;
    }
}

void SimCamera::SetGpioDir(int pin, int dir)
{
    // Direction 1 releases the pin, which ends Programming just as driving it high does.
    m_gpioDir[pin] = dir;
    // A released PROGRAM pin floats high.
    if (dir == 1 && IsHostConfigured() && pin == ProgramPin() && m_phase == ConfigPhase::Programming)
        ReleaseProgram();
}

void SimCamera::ReleaseProgram()
{
    // INIT then reads low for m_initDelayReads polls; INT_MAX is never counted down, so INIT stays
    // low.
    m_initReadsLeft = m_initDelayReads;
    auto mode = m_gpioLevel.find(16);
    // Type 7 with GPIO 16 driven low is master mode; unset or high means the host sends the image.
    if (m_profile.fpgaType == 7 && mode != m_gpioLevel.end() && mode->second == 0) {
        // Master mode: the FPGA loads its configuration flash by itself.
        uint16_t version = 0;
        m_phase = ConfigPhase::Idle;
        // The flash may hold more than the image, so the length is not exact, and no padding is
        // checked.
        if (JudgeImage(m_configFlash, kFpgaImageStageConfigFlash, 0, false, &version)) {
            m_fpgaConfigured = true;
            m_fpgaVersion = version;
        } else {
            m_configError = true;
        }
        return;
    }
    // 0xE4 chunks now collect until DONE or INIT is read or bridge request 161 arrives.
    m_phase = ConfigPhase::Receiving;
}

int SimCamera::ReadGpio(int pin)
{
    // DONE and INIT of host-configured types follow the configuration state; other pins return the
    // level last set.
    if (IsHostConfigured() && (IsDonePin(pin) || IsInitPin(pin))) {
        // Reading DONE or INIT ends reception: the bytes so far are judged at once, so the host
        // must send the whole image before polling either pin.
        if (m_phase == ConfigPhase::Receiving && !m_configData.empty())
            JudgeConfigData();
        if (IsDonePin(pin))
            return m_fpgaConfigured ? 1 : 0;
        // INIT is low while PROGRAM is held.
        if (m_phase == ConfigPhase::Programming)
            return 0;
        if (m_initReadsLeft > 0) {
            if (m_initReadsLeft != INT_MAX)
                --m_initReadsLeft;
            return 0;
        }
        // INIT is high unless the last load failed.
        return m_configError ? 0 : 1;
    }
    auto it = m_gpioLevel.find(pin);
    // An unset or negative level reads 0.
    return it == m_gpioLevel.end() || it->second < 0 ? 0 : it->second;
}

void SimCamera::ConfigData(uint16_t flags, const uint8_t* data, size_t len)
{
    // Bridge SRAM write mode, entered through BridgeSet, takes precedence over GPIO reception.
    if (m_bridgeSramWrite) {
        // Through the bridge: 1 marks the first chunk, 0x500 the last.
        if (flags & 1) {
            m_configData.clear();
            m_bridgeChunkSeen = true;
            m_bridgeLastSeen = false;
        } else if (!m_bridgeChunkSeen || m_bridgeLastSeen) {
            m_configDataBad = true;
        }
        // Only bits 0x001, 0x100 and 0x400 may be set; either of the latter two marks the last
        // chunk.
        if ((flags & ~0x501u) != 0)
            m_configDataBad = true;
        if (flags & 0x500)
            m_bridgeLastSeen = true;
    } else if (m_phase == ConfigPhase::Receiving) {
        // Plain GPIO reception takes flags 0 only.
        if (flags != 0)
            m_configDataBad = true;
    } else {
        return;  // nobody listens
    }
    // A chunk that would pass 4 MiB is dropped and the image marked bad.
    if (m_configData.size() + len > kMaxConfigBytes) {
        m_configDataBad = true;
        return;
    }
    m_configData.insert(m_configData.end(), data, data + len);
}

// Decodes the header and accepts only the given stage, this camera's design type, a sensorSet bit
// for its sensor, the expected length, zero padding after the payload and a matching payload CRC;
// on success it stores the low 16 bits of version.
bool SimCamera::JudgeImage(const std::vector<uint8_t>& image, uint32_t stage, size_t padBytes,
                           bool exact, uint16_t* version) const
{
    FpgaImageHeader h;
    if (!DecodeFpgaImageHeader(image.data(), image.size(), &h))
        return false;
    if (h.stage != stage || h.fpgaType != DesignFpgaType(m_profile.fpgaType))
        return false;
    // Sensor codes of 64 and up fit no bit and are refused; code 5 needs bit 5, as in sensorSet
    // 0x20.
    if (m_profile.sensorType >= 64 || ((h.sensorSet >> m_profile.sensorType) & 1) == 0)
        return false;
    // With exact, the length must be header plus payload plus padding: a 1000-byte payload with
    // type 109's 200 bytes of padding needs exactly 1248 bytes.
    const size_t expected = kFpgaImageHeaderSize + static_cast<size_t>(h.payloadLength) + padBytes;
    if (exact ? image.size() != expected : image.size() < expected)
        return false;
    const uint8_t* payload = image.data() + kFpgaImageHeaderSize;
    // Each padding byte must be zero.
    for (size_t i = 0; i < padBytes; ++i)
        if (payload[h.payloadLength + i] != 0)
            return false;
    if (FpgaImageCrc32(payload, h.payloadLength) != h.payloadCrc32)
        return false;
    *version = static_cast<uint16_t>(h.version);
    return true;
}

void SimCamera::JudgeConfigData()
{
    uint16_t version = 0;
    // Type 109 expects 200 zero bytes after the payload; other types none.
    const size_t pad = m_profile.fpgaType == 109 ? 200 : 0;
    // Recorded for failed loads too, for FpgaBytesReceived.
    m_lastConfigBytes = m_configData.size();
    const bool valid = !m_configDataBad &&
                       JudgeImage(m_configData, kFpgaImageStageFpga, pad, true, &version);
    m_phase = ConfigPhase::Idle;
    m_configData.clear();
    m_configDataBad = false;
    // A failed load keeps DONE low, drops INIT and counts in FpgaLoadFailures.
    if (!valid) {
        m_configError = true;  // INIT drops: CRC error
        ++m_loadFailures;
        return;
    }
    ++m_loads;
    // With the knob set the load counts, yet DONE stays low and registers unreadable.
    if (m_doneNeverRises)
        return;
    m_fpgaConfigured = true;
    m_fpgaVersion = version;
}

// --- the 0xE3 configuration bridge ------------------------------------------

uint32_t SimCamera::BridgeStatus() const
{
    return m_fpgaConfigured ? kBridgeConfiguredBit : 0;
}

SimControlReply SimCamera::Bridge(const SimSetup& s, const uint8_t* out, size_t outLen)
{
    SimControlReply stall;
    stall.outcome = SimControlReply::Stall;
    switch (s.index) {
    // Both acknowledge; 161 also judges a pending GPIO-path image, as reading DONE or INIT would.
    case 160:
    case 161:
        if (!s.IsIn())
            return stall;
        if (s.index == 161 && IsHostConfigured() && m_phase == ConfigPhase::Receiving &&
            !m_configData.empty())
            JudgeConfigData();
        return Status(kStatusCmd);
    case 162:
        if (!s.IsIn())
            return stall;
        // wValue's low byte is the bridge command, the high byte its argument; BridgeSet
        // interprets them.
        BridgeSet(static_cast<uint8_t>(s.value & 0xFF), static_cast<uint8_t>(s.value >> 8));
        return Status(kStatusCmd);
    case 163: {
        const uint8_t selector = static_cast<uint8_t>(s.value >> 8);
        if (s.IsIn()) {
            // After BridgeSet(0x11, 5) reads return a fixed constant; otherwise the status word,
            // four bytes little-endian.
            const uint32_t word = m_bridgeReadSel == 0x11 ? 0x0A1B2C3Du : BridgeStatus();
            SimControlReply r;
            for (int i = 0; i < 4; ++i)
                r.data.push_back(static_cast<uint8_t>(word >> (8 * i)));
            return r;
        }
        // Selector in wValue's high byte: 200 sets the page address for the next page write.
        if (selector == 200 && outLen >= 4) {
            m_bridgePageAddr = Get32(out);
            return {};
        }
        if (selector == 26) {
            // A page program (0x71) or flash mode takes a page: NOR, so
            // programming only clears bits of what the erase left.
            const bool program = !m_bridgeHistory.empty() && m_bridgeHistory.back() == 0x71;
            if (program || m_bridgeFlashMode) {
                // Pages are keyed by the address from selector 200; a new page starts erased, and
                // resize leaves an existing one as it is.
                auto& page = m_bridgeFlash[m_bridgePageAddr];
                page.resize(kBridgePageSize, 0xFF);
                // Data past 256 bytes is ignored; a short write leaves the rest of the page
                // unchanged.
                for (size_t i = 0; i < outLen && i < kBridgePageSize; ++i)
                    page[i] &= out[i];
            }
            return {};
        }
        return stall;
    }
    case 164:  // erase the configuration flash, in flash mode only
        if (!s.IsIn())
            return stall;
        // Outside flash mode 164 is acknowledged without erasing.
        if (m_bridgeFlashMode) {
            m_bridgeFlash.clear();
            // Erasing also forgets the image BridgeReload found, so a later type-108 boot needs
            // the profile's valid flash.
            m_ownFlashValid = false;
        }
        return Status(kStatusCmd);
    default:
        return stall;
    }
}

void SimCamera::BridgeSet(uint8_t a, uint8_t b)
{
    // Argument 5 with command 0x41 or 0x11 chooses what a 163 IN read returns.
    if (b == 5 && (a == 0x41 || a == 0x11))
        m_bridgeReadSel = a;
    // Keeps the last eight commands; sequences match against the end of this history.
    m_bridgeHistory.push_back(a);
    if (m_bridgeHistory.size() > 8)
        m_bridgeHistory.erase(m_bridgeHistory.begin());
    auto tail = [this](std::initializer_list<uint8_t> seq) {
        if (m_bridgeHistory.size() < seq.size())
            return false;
        return std::equal(seq.begin(), seq.end(), m_bridgeHistory.end() - seq.size());
    };
    // A sequence fires on the command that completes it; the if-else order decides which of
    // several matches acts.
    if (tail({0x15, 0x12, 0x17})) {  // enter SRAM write
        // In SRAM write mode 0xE4 chunks follow the bridge flag rules in ConfigData.
        m_bridgeSramWrite = true;
        m_bridgeChunkSeen = false;
        m_bridgeLastSeen = false;
        m_configData.clear();
        m_configDataBad = false;
    } else if (tail({0x15, 0x05})) {  // erase SRAM
        // Clears the design but keeps register values.
        m_fpgaConfigured = false;
        m_fpgaVersion = 0;
    } else if (tail({0x15, 0x75})) {  // flash programming
        m_bridgeFlashMode = true;
    } else if (tail({0x3A, 0x02})) {  // leave configuration
        // Leaving with no SRAM write pending does nothing; otherwise the image must be complete,
        // exact in length and unpadded.
        if (m_bridgeSramWrite) {
            m_bridgeSramWrite = false;
            uint16_t version = 0;
            m_lastConfigBytes = m_configData.size();
            if (!m_configDataBad && m_bridgeLastSeen &&
                JudgeImage(m_configData, kFpgaImageStageFpga, 0, true, &version)) {
                ++m_loads;
                m_fpgaConfigured = true;
                m_fpgaVersion = version;
            } else {
                ++m_loadFailures;
                // A failed load counts and also leaves the FPGA without a design.
                m_fpgaConfigured = false;
            }
            m_configData.clear();
        }
    } else if (tail({0x3C, 0x02})) {  // reload from flash
        BridgeReload();
    }
}

void SimCamera::BridgeReload()
{
    // Leaves flash mode and clears the design; it stays cleared unless the flash holds a valid
    // image.
    m_bridgeFlashMode = false;
    m_fpgaConfigured = false;
    m_fpgaVersion = 0;
    // Page 0 must exist, hold a whole word and start with kBridgeMarker.
    auto first = m_bridgeFlash.find(0);
    if (first == m_bridgeFlash.end() || first->second.size() < 4 ||
        Get32(first->second.data()) != kBridgeMarker)
        return;
    // Payload words follow the marker, byte-swapped, page after page.
    std::vector<uint8_t> payload;
    // Page keys step by 64 words; reading stops at the first missing page, so a gap ends the
    // image.
    for (uint32_t addr = 0;; addr += 64) {
        auto page = m_bridgeFlash.find(addr);
        if (page == m_bridgeFlash.end())
            break;
        // Skips page 0's marker word and reverses each word: stored 11 22 33 44 becomes 44 33 22
        // 11.
        for (size_t w = addr == 0 ? 1 : 0; w + 1 <= page->second.size() / 4; ++w) {
            const uint8_t* p = &page->second[w * 4];
            payload.insert(payload.end(), {p[3], p[2], p[1], p[0]});
        }
    }
    uint16_t version = 0;
    // Not exact: trailing bytes of the last page may follow the image.
    if (JudgeImage(payload, kFpgaImageStageFpga, 0, false, &version)) {
        m_ownFlashValid = true;
        m_ownFlashVersion = version;
        m_fpgaConfigured = true;
        m_fpgaVersion = version;
    }
}

// --- FPGA registers ------------------------------------------------------------

bool SimCamera::FpgaRegistersReadable() const
{
    // Registers answer only while a design is loaded.
    return m_fpgaConfigured;
}

void SimCamera::WriteFpgaRegister(uint16_t reg, uint16_t value)
{
    // Writes to 129 are dropped and not logged; reads return m_fpgaVersion instead.
    if (reg == 129)
        return;  // version, read-only
    // Every other write, PLL ones included, goes to the log FpgaWrites returns.
    m_fpgaWrites.emplace_back(reg, value);
    if (m_fpgaWrites.size() > kMaxRequestRecords)
        m_fpgaWrites.erase(m_fpgaWrites.begin(), m_fpgaWrites.begin() + kMaxRequestRecords / 2);
    // On PLL boards registers 6, 7 and 8 drive the port and skip the side effects below.
    if (HasPllPort() && (reg == 6 || reg == 7 || reg == 8)) {
        PllWrite(reg, value);
        return;
    }
    // Cooler registers: the thermal model first catches up to now, so the old duty governs the
    // time before this write.
    if (reg == 20 || reg == 21 || reg == 22 || reg == 23 || reg == 38)
        UpdateThermal();
    m_fpgaRegs[reg] = value;
    // Latches a new clock setting on boards whose clock is set through registers.
    ClockRegisterWrite(reg, value);
    // In trigger mode, writing 1 to register 128 queues FramesPerTrigger frames.
    if (reg == 128 && value == 1 && Triggered()) {
        m_triggeredPending += FramesPerTrigger();
        ArmTriggeredFrames();
    }
    // Exposure control of type 107: a pulse of bit 3 while the host holds
    // the exposure (bit 0) ends it and reads one frame out.
    if (reg == kRegExposureControl && ExposureGated() && (value & 0x08) && Running() && FramesFlow())
        ProduceFrame();
}

// Only type 107 holds frames while bit 0 of the exposure control register is set; Tick and
// MicrosToNextFrame then pause timed frames.
bool SimCamera::ExposureGated() const
{
    if (m_profile.fpgaType != 107)
        return false;
    auto it = m_fpgaRegs.find(kRegExposureControl);
    return it != m_fpgaRegs.end() && (it->second & 0x01) != 0;
}

uint16_t SimCamera::ReadFpgaRegister(uint16_t reg)
{
    if (reg == 129)
        return m_fpgaVersion;
    if (HasPllPort() && reg == 131)
        return static_cast<uint16_t>((m_fpgaRegs[131] & ~1u) | (m_pllLocked && !m_pllReset ? 1 : 0));
    auto it = m_fpgaRegs.find(reg);
    return it == m_fpgaRegs.end() ? 0 : it->second;
}

void SimCamera::PllWrite(uint16_t reg, uint16_t value)
{
    // Kept so reads of 6 to 8 return what was written.
    m_fpgaRegs[reg] = value;
    if (reg == 7) {
        // Bit 0 set: bits 1-5 pick the port word and the PLL goes into reset; 0x0B selects word 5.
        if (value & 1) {
            m_pllAddr = static_cast<uint16_t>((value >> 1) & 0x1F);
            m_pllReset = true;
            m_pllLocked = false;
        } else if (value == 0) {
            m_pllReset = false;
            m_pllLocked = !m_pllNeverLocks && PllCountersSane();
        }
    } else if (reg == 6) {
        // 1 copies the selected port word into register 9; 2 stores register 8 into it.
        if (value == 1)
            m_fpgaRegs[9] = m_pllPort[m_pllAddr];
        else if (value == 2)
            m_pllPort[m_pllAddr] = m_fpgaRegs[8];
    }
}

bool SimCamera::PllCountersSane() const
{
    // A counter passes when bypassed or with both counts non-zero: 0x041 passes, 0x040 fails, and
    // the power-on zeros fail.
    for (uint32_t word : PllCounterWords(m_pllPort)) {
        const bool noCount = (word & (1u << 12)) != 0;
        if (!noCount && ((word & 0x3F) == 0 || ((word >> 6) & 0x3F) == 0))
            return false;
    }
    return true;
}

// Types 9 and 108: M (output / 2) and N (feedback, input) as 64 minus the
// divider; bit 15 of the M write loads them.
void SimCamera::ClockRegisterWrite(uint16_t reg, uint16_t value)
{
    uint16_t mReg = 0;
    uint16_t nReg = 0;
    // FpgaRegs16 boards use registers 17 and 16, FpgaRegs6 boards 7 and 6; other clocks ignore
    // this.
    if (m_fpga->clock == SimClockHw::FpgaRegs16) {
        mReg = 17;
        nReg = 16;
    } else if (m_fpga->clock == SimClockHw::FpgaRegs6) {
        mReg = 7;
        nReg = 6;
    } else {
        return;
    }
    // Only an M write with bit 15 latches, so N must be written first.
    if (reg != mReg || (value & 0x8000) == 0)
        return;
    const uint16_t n = RegOr0(nReg);
    // Each byte holds 64 minus its divider: N 0x3C3E and M low byte 0x38 give {2, 4, 8}.
    m_regClock = {static_cast<uint8_t>(64 - (n & 0xFF)), static_cast<uint8_t>(64 - (n >> 8)),
                  static_cast<uint8_t>(64 - (value & 0xFF))};
}

// --- sensor bus -------------------------------------------------------------------

bool SimCamera::IsChipIdRegister(uint8_t busAddr, uint16_t reg) const
{
    // Chip ID registers are those of this profile's sensor at its own bus address, without
    // zero-valued IDs.
    const SimSensorBus* bus = FindSensorBus(m_profile.sensorType);
    if (bus == nullptr || !bus->onBus || bus->busAddr != busAddr)
        return false;
    for (const SimChipId& id : bus->ids) {
        if (id.value != 0 && id.reg == reg)
            return true;
    }
    return false;
}

// The width code of the selected bus: data bytes in the high nibble,
// address bytes in the low one; one byte drops the high byte.
void SimCamera::WriteSensorRegister(uint16_t reg, uint16_t value)
{
    const uint8_t addr = static_cast<uint8_t>(m_sensorBus & 0xFF);
    const uint8_t width = static_cast<uint8_t>(m_sensorBus >> 8);
    // An address width of 1 keeps the low byte: 0x1234 becomes 0x34.
    if ((width & 0x0F) == 1)
        reg &= 0xFF;
    // A data width of 1 keeps the low byte of the value.
    if ((width >> 4) == 1)
        value &= 0xFF;
    // ID writes are dropped, while the reply still carries kStatusReg.
    if (IsChipIdRegister(addr, reg))
        return;  // read-only
    m_sensorRegs[addr][reg] = value;
}

uint16_t SimCamera::ReadSensorRegister(uint16_t reg) const
{
    const uint8_t addr = static_cast<uint8_t>(m_sensorBus & 0xFF);
    // Reads mask the address as writes do; stored values were already masked on write.
    if (((m_sensorBus >> 8) & 0x0F) == 1)
        reg &= 0xFF;
    // An unknown bus address or register reads 0.
    auto file = m_sensorRegs.find(addr);
    if (file == m_sensorRegs.end())
        return 0;
    auto it = file->second.find(reg);
    return it == file->second.end() ? 0 : it->second;
}

// --- I2C: clock chip and MachXO2 --------------------------------------------

SimControlReply SimCamera::I2cWrite(uint8_t addr, uint16_t flag, const uint8_t* data, size_t len)
{
    (void)flag;
    // Register and value pairs for the clock chip, taken only on boards with that clock.
    if (addr == 0x41 && len >= 2 && m_fpga->clock == SimClockHw::ClockChip) {
        m_clockChipWrites.emplace_back(data[0], data[1]);
        m_clockChipRegs[data[0]] = data[1];
    } else if (addr == 0x40 && len >= 1)
        MachXO2Command(data, len);
    return {};
}

SimControlReply SimCamera::I2cRead(uint8_t addr, uint16_t len)
{
    SimControlReply r;
    // The reply is padded with zeros to the requested length.
    r.data.assign(len, 0);
    if (len == 0)
        return r;
    // The first byte is status; the 0x40 reply follows, cut to len - 1 bytes.
    r.data[0] = kStatusReg;
    if (addr == 0x40) {
        for (size_t i = 0; i + 1 < len && i < m_xo2Reply.size(); ++i)
            r.data[i + 1] = m_xo2Reply[i];
    }
    return r;
}

void SimCamera::MachXO2Command(const uint8_t* d, size_t len)
{
    const uint8_t cmd = d[0];
    // Every command clears the last reply, so a read returns data only for the command just before
    // it.
    m_xo2Reply.clear();
    // Row data follows the 4 command bytes and is at most 16 bytes long.
    auto row = [&](size_t off) { return std::vector<uint8_t>(d + off, d + std::min(len, off + 16)); };
    // Erasing and programming need the configuration interface enabled.
    static const uint8_t kNeedsEnable[] = {0x0E, 0x70, 0xC9, 0x5E, 0xE4, 0xF8};
    // Without enable these commands are ignored entirely and set no busy time.
    if (!m_xo2Enabled && std::find(std::begin(kNeedsEnable), std::end(kNeedsEnable), cmd) != std::end(kNeedsEnable))
        return;
    switch (cmd) {
    case 0x74:
    case 0xC6:
        m_xo2Enabled = true;
        break;
    case 0x26:
        m_xo2Enabled = false;
        break;
    case 0xE7:
        m_xo2Reply = m_xo2Feature.empty() ? std::vector<uint8_t>(8, 0) : m_xo2Feature;
        break;
    case 0xFB:
        m_xo2Reply = m_xo2FeatureBits.empty() ? std::vector<uint8_t>(2, 0) : m_xo2FeatureBits;
        break;
    // Erase clears both arrays and DONE; the next three status polls report busy.
    case 0x0E:
        m_xo2Cfg.clear();
        m_xo2Ufm.clear();
        m_xo2Done = false;
        m_xo2BusyPolls = 3;
        break;
    case 0x3C: {
        // Busy while polls remain, until the row program time has passed, or always when the test
        // asks.
        bool busy = m_xo2BusyForever || m_xo2BusyPolls > 0 || RealUs() < m_xo2BusyUntilUs;
        if (m_xo2BusyPolls > 0)
            --m_xo2BusyPolls;
        // Status byte 2: 0x01 DONE, 0x10 busy, 0x20 fail.
        uint8_t b2 = static_cast<uint8_t>((m_xo2Done ? 0x01 : 0) | (busy ? 0x10 : 0) |
                                          (m_xo2Fail ? 0x20 : 0));
        m_xo2Reply = {0, 0, b2, 0};
        break;
    }
    case 0x46:
        m_xo2CfgAddr = 0;
        break;
    case 0x47:
        m_xo2UfmAddr = 0;
        break;
    case 0x70:
        // Rows keep their address and length; a short row is padded with 0xFF when read back.
        m_xo2Cfg[m_xo2CfgAddr++] = row(4);
        m_xo2BusyUntilUs = RealUs() + kMachXO2RowProgramUs;
        break;
    case 0xC9:
        m_xo2Ufm[m_xo2UfmAddr++] = row(4);
        m_xo2BusyUntilUs = RealUs() + kMachXO2RowProgramUs;
        break;
    case 0x73:
    case 0xCA: {
        auto& mem = cmd == 0x73 ? m_xo2Cfg : m_xo2Ufm;
        uint32_t& a = cmd == 0x73 ? m_xo2CfgAddr : m_xo2UfmAddr;
        auto it = mem.find(a);
        // Unwritten rows read as sixteen 0xFF bytes; each read advances the address.
        m_xo2Reply = it == mem.end() ? std::vector<uint8_t>(16, 0xFF) : it->second;
        m_xo2Reply.resize(16, 0xFF);
        // The test knob flips bit 0 of the first byte of that configuration row on read.
        if (cmd == 0x73 && static_cast<int>(a) == m_xo2CorruptRow)
            m_xo2Reply[0] ^= 0x01;
        ++a;
        break;
    }
    case 0x5E:
        m_xo2Done = true;
        break;
    case 0xE4:
        // Takes the bytes after the 4 command bytes.
        m_xo2Feature.assign(d + std::min<size_t>(len, 4), d + len);
        break;
    case 0xF8:
        m_xo2FeatureBits.assign(d + std::min<size_t>(len, 4), d + len);
        break;
    default:  // 0xCE, 0x79 refresh, 0xFF no-op
        break;
    }
}

// --- temperature sensor and cooler ------------------------------------------

double SimCamera::CoolerDutyLocked() const
{
    auto reg = [this](uint16_t r) {
        auto it = m_fpgaRegs.find(r);
        return it == m_fpgaRegs.end() ? 0u : static_cast<uint32_t>(it->second);
    };
    // Duty only on cooled profiles with bit 0x10 of register 38; period in 22:23 and width in
    // 20:21, high word first.
    if (!m_profile.cooled || (reg(38) & 0x10) == 0)
        return 0.0;
    const uint32_t period = reg(22) << 16 | reg(23);
    const uint32_t width = reg(20) << 16 | reg(21);
    if (period == 0)
        return 0.0;
    // Width over period, at most 1: width 0:0x4000 over period 1:0 gives 0.25.
    return std::min(1.0, static_cast<double>(width) / period);
}

void SimCamera::UpdateThermal()
{
    const uint64_t now = NowUsLocked();
    // dt is 0 when the clock has not moved past the last update.
    const double dt = now > m_thermalUs ? (now - m_thermalUs) / 1e6 : 0.0;
    m_thermalUs = now;
    // Equilibrium is ambient minus deltaTMax scaled by duty: 25 - 40 x 0.25 = 15.
    const double eq = m_ambient - m_deltaTMax * CoolerDutyLocked();
    // First-order approach with time constant tau, closing about 63% of the gap each tau; tau 0 or
    // less jumps straight to equilibrium.
    m_temperature = m_tau <= 0 ? eq : eq + (m_temperature - eq) * std::exp(-dt / m_tau);
}

uint16_t SimCamera::TemperatureRaw()
{
    auto cfg = m_tempRegs.find(1);
    // Register 1 at 1 means shut down: the last conversion repeats, unless there was none yet.
    if (cfg != m_tempRegs.end() && cfg->second == 1 && m_lastTempRaw != 0)
        return m_lastTempRaw;  // shut down: keeps the last conversion
    UpdateThermal();
    // Clamped to -55 to 127.9375, rounded to 1/16 degree and shifted left 4 as signed 16 bits:
    // 25.5 is 408 steps, raw 0x1980.
    const double t = std::max(-55.0, std::min(127.9375, m_temperature));
    const int steps = static_cast<int>(std::lround(t / 0.0625));
    m_lastTempRaw = static_cast<uint16_t>(static_cast<int16_t>(steps * 16));
    return m_lastTempRaw;
}

// --- frames --------------------------------------------------------------------

uint16_t SimCamera::RegOr0(uint16_t reg) const
{
    auto it = m_fpgaRegs.find(reg);
    return it == m_fpgaRegs.end() ? 0 : it->second;
}

bool SimCamera::Running() const
{
    // Frames need the device plugged, streaming and configured.
    if (!m_plugged || !m_streamOn || !m_fpgaConfigured)
        return false;
    // Bit 7 of the data mode register starts data unless the board makes frames without registers;
    // a zero frame size still stops it.
    const bool run = m_fpga->framesWithoutRegisters || (RegOr0(m_fpga->dataModeReg) & 0x80) != 0;
    return run && FrameBytes() > 0;
}

uint16_t SimCamera::TriggerWord() const
{
    return RegOr0(m_fpga->triggerWordReg);
}

bool SimCamera::Triggered() const
{
    const uint16_t w = TriggerWord();
    // Triggered when bit 4 is set and the field in bits 1-3 is non-zero: 0x12 is triggered, 0x10
    // is not.
    return (w & 0x10) != 0 && ((w >> 1) & 7) != 0;
}

uint32_t SimCamera::FrameBytes() const
{
    // Two registers, high word first: 0x0001 and 0x2C00 give 76800 bytes.
    const uint32_t bytes = static_cast<uint32_t>(RegOr0(m_fpga->frameBytesHi)) << 16 | RegOr0(m_fpga->frameBytesLo);
    // Register-less boards with zero registers use the sensor output: 640 x 480 samples at 2 bytes
    // give 614400.
    if (bytes == 0 && m_fpga->framesWithoutRegisters) {
        const SimSensorOutput out = SensorOutputLocked();
        return out.rowSamples * out.rows * (m_profile.bytesPerSample == 2 ? 2 : 1);
    }
    return bytes;
}

// Boards without frame registers store what the sensor sends: the output its
// registers program where the sensor tells it, else the profile's geometry.
SimSensorOutput SimCamera::SensorOutputLocked() const
{
    SimSensorOutput out = {m_profile.patternWidth, m_profile.patternHeight};
    const SimSensorBus* bus = FindSensorBus(m_profile.sensorType);
    if (bus == nullptr || !bus->onBus)
        return out;
    ProgrammedSensorOutput(m_profile.sensorType, SensorRegsLocked(), &out);
    return out;
}

// The sensor's own register file (at its bus address), 0 where unwritten.
std::function<uint16_t(uint16_t)> SimCamera::SensorRegsLocked() const
{
    const SimSensorBus* bus = FindSensorBus(m_profile.sensorType);
    // The iterator is taken now and read through by the returned function, so that function must
    // be used before m_sensorRegs is cleared.
    const auto file = bus != nullptr && bus->onBus ? m_sensorRegs.find(bus->busAddr) : m_sensorRegs.end();
    return [this, file](uint16_t r) -> uint16_t {
        if (file == m_sensorRegs.end())
            return 0;
        const auto it = file->second.find(r);
        return it == file->second.end() ? 0 : it->second;
    };
}

std::pair<uint32_t, uint32_t> SimCamera::PatternGeometryLocked() const
{
    // SetPatternGeometry's width and bytes per sample override registers and survive power cycles.
    if (m_patternFixed)
        return {m_patternWidth, m_bytesPerSample == 2 ? 2u : 1u};
    // Register-less boards with no frame size use the sensor's row samples.
    if (m_fpga->framesWithoutRegisters && (RegOr0(m_fpga->frameBytesHi) | RegOr0(m_fpga->frameBytesLo)) == 0)
        return {SensorOutputLocked().rowSamples, m_profile.bytesPerSample == 2 ? 2u : 1u};
    // Otherwise bytes per sample follow the data mode depth, and the width the FPGA window that
    // matches the sample count.
    const uint32_t bps = SampleBitsLocked() > 8 ? 2 : 1;
    return {RowWidth(FrameBytes() / bps), bps};
}

// 8, or 12 and 16 for the data mode's depth bits 0x20 and 0x30 (two bytes
// a sample), leaving out those the sensor's driver sets for itself; boards
// without registers send the profile's samples.
uint32_t SimCamera::SampleBitsLocked() const
{
    if (m_fpga->framesWithoutRegisters)
        return m_profile.bytesPerSample == 2 ? 16 : 8;
    const SimSensorBus* bus = FindSensorBus(m_profile.sensorType);
    const uint16_t own = bus != nullptr ? bus->ownDepthFieldBits : 0;
    const uint16_t depth = RegOr0(m_fpga->dataModeReg) & 0x30 & static_cast<uint16_t>(~own);
    // Bit 0x10 alone gives 8; masking an own bit 0x10 out of 0x30 leaves 0x20, 12 bits.
    return depth == 0x30 ? 16 : (depth & 0x20) != 0 ? 12 : 8;
}

// The row width the FPGA stores: its window width, divided by the
// decimation or times the channels side by side that make the frame's
// samples; the profile's width when the registers tell no such window.
uint32_t SimCamera::RowWidth(uint32_t samples) const
{
    FpgaWindow window;
    // The profile's width when no window matches.
    return FindFpgaWindow(samples, &window) ? window.rowWidth : m_profile.patternWidth;
}

bool SimCamera::FindFpgaWindow(uint32_t samples, FpgaWindow* out) const
{
    struct Window {
        int64_t x, y, w, h;
    };
    std::vector<Window> windows;
    auto reg = [this](uint16_t r) { return static_cast<int64_t>(RegOr0(r)); };
    switch (m_fpga->window) {
    // Old layout: x in 26, y in 25, width in 27, height in 28.
    case SimWindowRegs::Old:
        windows.push_back({reg(26), reg(25), reg(27), reg(28)});
        break;
    // x start in the high byte and y in the low byte of register 3; size in 4 and 5.
    case SimWindowRegs::XySize:
        // Only the low bytes of the start are known.
        windows.push_back({reg(3) >> 8, reg(3) & 0xFF, reg(4), reg(5)});
        break;
    case SimWindowRegs::XyEnd:
    case SimWindowRegs::XyEndSize: {
        // Width and height are end minus start.
        const bool xyEnd = m_fpga->window == SimWindowRegs::XyEnd;
        const int64_t xy = xyEnd ? reg(12) : reg(3);
        const int64_t endX = xyEnd ? reg(13) : reg(4);
        const int64_t endY = xyEnd ? reg(14) : reg(5);
        // The x/y word keeps only the low bytes of the start.
        for (int64_t i = 0; i < 16; ++i) {
            for (int64_t j = 0; j < 16; ++j) {
                // 256 candidate starts, each coordinate's low byte plus 0 to 15 times 256: low
                // byte 0x10 gives 16, 272, ..., 3856.
                const int64_t x = (xy >> 8) + 256 * i;
                const int64_t y = (xy & 0xFF) + 256 * j;
                windows.push_back({x, y, endX - x, endY - y});
            }
        }
        break;
    }
    case SimWindowRegs::None:
        break;
    }
    // The first window and factor that give the sample count win; XyEnd candidates are tried with
    // x lowest first, then y.
    for (const Window& win : windows) {
        // Skips candidates whose start lies past the end.
        if (win.w <= 0 || win.h <= 0)
            continue;
        // Decimation 1-4 divides both sides: a 1280 x 960 window holding 76800 samples matches at
        // 4, row width 320.
        for (int64_t d = 1; d <= 4; ++d) {
            if (win.w % d == 0 && win.h % d == 0 && (win.w / d) * (win.h / d) == samples) {
                *out = {win.x, win.y, static_cast<uint32_t>(win.w / d), static_cast<uint32_t>(d), 1};
                return true;
            }
        }
        // Else 2-4 channels side by side widen the row: 320 x 240 holding 153600 samples gives row
        // width 640 with 2 channels.
        for (int64_t c = 2; c <= 4; ++c) {
            if (win.w * c * win.h == samples) {
                *out = {win.x, win.y, static_cast<uint32_t>(win.w * c), 1, static_cast<uint32_t>(c)};
                return true;
            }
        }
    }
    return false;
}

SimSceneGeometry SimCamera::SceneGeometryLocked(const std::pair<uint32_t, uint32_t>& pattern) const
{
    SimSceneGeometry g;
    g.chartWidth = m_profile.chartWidth;
    g.chartHeight = m_profile.chartHeight;
    SimSensorColour colour;
    // The chart's offset adds the sensor's colour start for this board.
    if (FindSensorColour(m_profile.sensorType, m_profile.fpgaType, &colour)) {
        g.chartX = colour.startX + static_cast<int64_t>(m_profile.chartX);
        g.chartY = colour.startY + static_cast<int64_t>(m_profile.chartY);
    }
    // Two-byte samples report at least 12 bits; one-byte samples 8.
    g.sampleBits = pattern.second == 2 ? std::max<uint32_t>(SampleBitsLocked(), 12) : 8;
    FpgaWindow window;
    const uint32_t samples = FrameBytes() / pattern.second;
    // Window origin, decimation and channels apply only to frames sized by registers; fixed or
    // register-less patterns keep the defaults.
    if (!m_patternFixed && !m_fpga->framesWithoutRegisters && FindFpgaWindow(samples, &window)) {
        g.originX = window.x;
        g.originY = window.y;
        g.decimation = window.decimation;
        g.channels = window.channels;
    }
    // The row is split evenly among the channels.
    g.channelWidth = pattern.first / g.channels;
    int64_t x = 0;
    int64_t y = 0;
    // The sensor's own window start adds to the FPGA origin.
    ProgrammedSensorWindow(m_profile.sensorType, SensorRegsLocked(), &x, &y);
    g.originX += x;
    g.originY += y;
    return g;
}

uint32_t SimCamera::FramesPerTrigger() const
{
    uint32_t n = 1;
    // Boards with no frame count register take one frame per trigger.
    if (m_fpga->frameCountLo != 0) {
        const uint32_t hi = m_fpga->frameCountHi != 0 ? RegOr0(m_fpga->frameCountHi) : 0;
        n = hi << 16 | RegOr0(m_fpga->frameCountLo);
    }
    // A count of 0 still gives one frame.
    return n == 0 ? 1 : n;
}

void SimCamera::ArmTriggeredFrames()
{
    // With no frame period, pending frames come out at once while frames can flow.
    if (m_framePeriodUs == 0) {
        while (m_triggeredPending > 0 && Running() && FramesFlow()) {
            --m_triggeredPending;
            ProduceFrame();
        }
        return;
    }
    const uint64_t now = RealUs();
    // Timed mode: Tick makes the frames; a past deadline moves up to now so the next Tick sends
    // the first triggered frame.
    if (m_nextFrameRealUs < now)
        m_nextFrameRealUs = now;
}

// Queues a frame description only; BuildFrameBytes makes its bytes when sending starts.
void SimCamera::ProduceFrame()
{
    FrameDesc d;
    // Frame numbers start at 1 after each power-on.
    d.number = ++m_frameCounter;
    d.timestampUs = NowUsLocked();
    // Faults apply to the next frames in the order injected; fault means nothing without hasFault.
    d.hasFault = !m_frameFaults.empty();
    d.fault = FrameFault::Short;
    if (d.hasFault) {
        d.fault = m_frameFaults.front();
        m_frameFaults.pop_front();
    }
    ++m_framesProduced;
    // Stores the watched sensor register values at the moment of the frame.
    m_frameRecords.push_back(SimFrameRecord{d.number, d.timestampUs, WatchedNow()});
    if (m_frameRecords.size() > kMaxFrameRecords)
        m_frameRecords.pop_front();
    // A frame still in the FIFO is replaced and counted as dropped; one already being sent sits in
    // m_tx and is unaffected.
    if (m_fifoFull)
        ++m_framesDropped;  // the one-frame FIFO keeps the newest
    m_fifo = d;
    m_fifoFull = true;
    m_notify = true;
}

// Advances timed frames: at most one ProduceFrame a call, then the listener runs if a frame was
// made.
void SimCamera::Tick()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool running = Running();
    const uint64_t now = RealUs();
    // When running starts, the first frame is due one period later.
    if (running && !m_wasRunning)
        m_nextFrameRealUs = now + m_framePeriodUs;
    m_wasRunning = running;
    // Timed frames only while frames flow and the host does not hold the exposure.
    if (running && m_framePeriodUs > 0 && FramesFlow() && !ExposureGated() && now >= m_nextFrameRealUs) {
        if (Triggered()) {
            // Trigger mode: one frame per period while triggered frames are pending.
            if (m_triggeredPending > 0) {
                --m_triggeredPending;
                ProduceFrame();
                m_nextFrameRealUs = now + m_framePeriodUs;
            }
        } else {
            // Frames the sensor made while the host was late are lost in the device.
            const uint64_t due = (now - m_nextFrameRealUs) / m_framePeriodUs + 1;
            m_frameCounter += due - 1;
            m_framesDropped += due - 1;
            m_framesProduced += due - 1;
            ProduceFrame();
            m_nextFrameRealUs += due * m_framePeriodUs;
        }
    }
    RunListenerIfNeeded(lock);
}

int64_t SimCamera::MicrosToNextFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // -1 means no timed frame will come: not running, no period, stopped, held exposure, or a
    // trigger with none pending.
    if (!Running() || m_framePeriodUs == 0 || !FramesFlow() || ExposureGated())
        return -1;
    if (Triggered() && m_triggeredPending == 0)
        return -1;
    const uint64_t now = RealUs();
    // Until Tick has seen running start, a full period is reported.
    if (!m_wasRunning)
        return static_cast<int64_t>(m_framePeriodUs);
    return m_nextFrameRealUs > now ? static_cast<int64_t>(m_nextFrameRealUs - now) : 0;
}

uint8_t SimCamera::PatternByte(uint64_t frameNo, uint64_t byteIndex, uint32_t widthSamples,
                               uint32_t bytesPerSample)
{
    // The byte BuildFrameBytes writes at byteIndex: sample k of row y is column + 3y + frame.
    // Width 4, frame 2, one byte per sample: byte 9 is column 1 of row 2, value 9.
    const uint64_t bps = bytesPerSample == 2 ? 2 : 1;
    const uint64_t w = widthSamples == 0 ? 1 : widthSamples;
    const uint64_t k = byteIndex / bps;
    const uint64_t v = k % w + 3 * (k / w) + frameNo;
    if (bps == 1)
        return static_cast<uint8_t>(v & 0xFF);
    const uint16_t sample = static_cast<uint16_t>(v & 0xFFF);
    // Two-byte samples keep 12 bits, low byte first: 0x1234 gives 0x34 then 0x02.
    return static_cast<uint8_t>(byteIndex % 2 == 0 ? sample & 0xFF : sample >> 8);
}

void SimCamera::BuildFrameBytes(const FrameDesc& d, std::vector<uint8_t>* out) const
{
    // Type 0 boards send no 16-byte header.
    const bool header = m_profile.fpgaType != 0;
    const size_t headerLen = header ? 16 : 0;
    size_t total = headerLen + FrameBytes();
    // Short halves the frame, ZeroLength sends nothing, and any other fault makes it one packet
    // too long.
    if (d.hasFault) {
        if (d.fault == FrameFault::Short)
            total /= 2;
        else if (d.fault == FrameFault::ZeroLength)
            total = 0;
        else
            total += MaxPacketSize();
    }
    out->assign(total, 0);
    if (total == 0)
        return;
    uint8_t hdr[16];
    // Header: timestamp, then frame number, each 8 bytes little-endian.
    for (int i = 0; i < 8; ++i) {
        hdr[i] = static_cast<uint8_t>(d.timestampUs >> (8 * i));
        hdr[8 + i] = static_cast<uint8_t>(d.number >> (8 * i));
    }
    // A frame cut short may end inside the header.
    std::memcpy(out->data(), hdr, std::min(headerLen, total));
    const auto geometry = PatternGeometryLocked();
    SimSensorColour colour;
    if (m_profile.scene == SimScene::Chart && FindSensorColour(m_profile.sensorType, m_profile.fpgaType, &colour) &&
        total > headerLen) {
        // The colour pipeline of type 109 applies its white-balance gains
        // (registers 42-45 by cell position) once register 41 bit 2 is set.
        uint16_t gains[4];
        const bool deviceGains = m_profile.fpgaType == 109 && (RegOr0(41) & 4) != 0;
        for (int k = 0; k < 4; ++k)
            gains[k] = RegOr0(static_cast<uint16_t>(42 + k));
        // The chart fills the payload after the header, replacing the counting pattern.
        RenderChart(colour, SceneGeometryLocked(geometry), d.number, geometry.first, geometry.second,
                    deviceGains ? gains : nullptr, out->data() + headerLen, total - headerLen);
        return;
    }
    // The pattern row by row: consecutive bytes of a row differ by one sample.
    const uint32_t bps = geometry.second;
    // A zero width counts as one sample per row.
    const uint64_t rowBytes = static_cast<uint64_t>(geometry.first == 0 ? 1 : geometry.first) * bps;
    uint8_t* p = out->data() + headerLen;
    const uint64_t imageLen = total > headerLen ? total - headerLen : 0;
    for (uint64_t start = 0; start < imageLen; start += rowBytes) {
        const uint64_t y = start / rowBytes;
        const uint64_t end = std::min(imageLen, start + rowBytes);
        // Each row starts at 3y plus the frame number and rises by one per sample, wrapping at 256
        // for one-byte samples: frame 1, width 4 gives rows 1 2 3 4 and 4 5 6 7.
        uint64_t v = 3 * y + d.number;
        if (bps == 1) {
            for (uint64_t i = start; i < end; ++i, ++v)
                p[i] = static_cast<uint8_t>(v);
        } else {
            for (uint64_t i = start; i < end; i += 2, ++v) {
                const uint16_t s = static_cast<uint16_t>(v & 0xFFF);
                p[i] = static_cast<uint8_t>(s & 0xFF);
                // A row cut by the frame's end may stop after a low byte.
                if (i + 1 < end)
                    p[i + 1] = static_cast<uint8_t>(s >> 8);
            }
        }
    }
}

void SimCamera::StartNextTxFrame()
{
    // Bytes are built when sending starts, from registers as they are then, not when the frame was
    // made.
    BuildFrameBytes(m_fifo, &m_tx.bytes);
    m_fifoFull = false;
    m_tx.offset = 0;
    // A length that is a multiple of the packet size, zero included, needs a zero-length packet to
    // end the frame.
    m_tx.zlpPending = m_tx.bytes.size() % MaxPacketSize() == 0;
    m_tx.active = true;
}

void SimCamera::FinishTx()
{
    ResetTx();
    ++m_framesSent;
}

void SimCamera::ResetTx()
{
    // The frame's memory is kept for the next: a sanitizer's allocator maps
    // and unmaps a block this large each time, touching every page anew.
    std::vector<uint8_t> bytes = std::move(m_tx.bytes);
    bytes.clear();
    // A default TxFrame resets offset and flags; the cleared buffer then goes back in.
    m_tx = TxFrame();
    m_tx.bytes = std::move(bytes);
}

// Fills one bulk-IN transfer of up to length bytes from the current frame, packet by packet; false
// means there is nothing to send.
bool SimCamera::FillBulkIn(uint32_t length, SimBulkFill* fill)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fill->data.clear();
    fill->overflow = false;
    // Unplugged or silent devices, or a zero-length request, send nothing.
    if (!m_plugged || m_silent || length == 0)
        return false;
    if (!m_tx.active) {
        // Nothing queued and nothing in progress: no data this time.
        if (!m_fifoFull)
            return false;
        StartNextTxFrame();
    }
    const size_t mps = MaxPacketSize();
    size_t space = length;
    // Reserves no more than this transfer can take.
    fill->data.reserve(std::min<size_t>(length, m_tx.bytes.size() - m_tx.offset));
    while (true) {
        const size_t remaining = m_tx.bytes.size() - m_tx.offset;
        if (remaining == 0) {
            // Frame done and buffer exactly full with a ZLP owed: return now, and the next call
            // sends the ZLP as an empty fill.
            if (m_tx.zlpPending && space == 0 && !fill->data.empty())
                return true;  // buffer full; the ZLP goes to the next transfer
            // The frame ends here: with data the transfer ends short of the buffer, and without
            // data this empty fill is the ZLP.
            FinishTx();       // the ZLP (or nothing) ends this transfer
            return true;
        }
        // Buffer full mid-frame: the rest goes in later transfers.
        if (space == 0)
            return true;  // exactly filled; the frame continues
        // Copies as many full packets at once as both allow: space 5000, mps 1024, remaining 3000
        // gives 2 packets.
        const size_t full = std::min(space / mps, remaining / mps);
        if (full > 0) {
            const size_t n = full * mps;
            fill->data.insert(fill->data.end(), m_tx.bytes.begin() + m_tx.offset,
                              m_tx.bytes.begin() + m_tx.offset + n);
            m_tx.offset += n;
            space -= n;
            continue;
        }
        // The next packet: a full one, or the frame's short tail.
        const size_t packet = std::min(mps, remaining);
        // Space that is no packet multiple, such as 1000 with mps 1024: the packet is skipped and
        // overflow reported.
        if (packet > space) {
            // Babble: the packet does not fit and is lost.
            m_tx.offset += packet;
            fill->overflow = true;
            // An overflow on the last packet ends the frame unless a ZLP is still owed.
            if (m_tx.offset == m_tx.bytes.size() && !m_tx.zlpPending)
                FinishTx();
            return true;
        }
        fill->data.insert(fill->data.end(), m_tx.bytes.begin() + m_tx.offset,
                          m_tx.bytes.begin() + m_tx.offset + packet);
        m_tx.offset += packet;
        space -= packet;
        // A short packet can only be the frame's last, and it ends both frame and transfer.
        if (packet < mps) {
            FinishTx();  // short packet ends frame and transfer
            return true;
        }
    }
}

// --- knobs ---------------------------------------------------------------------

void SimCamera::InjectControlFault(uint8_t request, ControlFault fault, int count, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of 0 or less adds nothing.
    if (count > 0)
        m_faults.push_back({request, index, fault, count});
}

void SimCamera::InjectFrameFault(FrameFault fault, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each later frame takes the next queued fault.
    for (int i = 0; i < count; ++i)
        m_frameFaults.push_back(fault);
}

void SimCamera::SetFramesStopped(bool stopped)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_framesStopped = stopped;
}

void SimCamera::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Silence stops both control answers and bulk data.
    m_silent = silent;
}

void SimCamera::SetSilentFrom(uint8_t request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silentFrom = request;
}

void SimCamera::SetFramePeriodUs(uint64_t periodUs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_framePeriodUs = periodUs;
    // The next timed frame comes one new period from now.
    m_nextFrameRealUs = RealUs() + periodUs;
    m_notify = true;  // the transport re-plans its timer
    RunListenerIfNeeded(lock);
}

void SimCamera::EmitFrames(int n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Produces frames at once, stopping early when frames can no longer flow.
    for (int i = 0; i < n && Running() && FramesFlow(); ++i)
        ProduceFrame();
    RunListenerIfNeeded(lock);
}

void SimCamera::InjectTrigger()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Triggers outside trigger mode are ignored.
    if (Triggered()) {
        m_triggeredPending += FramesPerTrigger();
        ArmTriggeredFrames();
        m_notify = true;
    }
    RunListenerIfNeeded(lock);
}

void SimCamera::SetPatternGeometry(uint32_t widthSamples, uint32_t bytesPerSample)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fixed geometry survives power cycles; nothing here turns it off.
    m_patternFixed = true;
    m_patternWidth = widthSamples;
    m_bytesPerSample = bytesPerSample;
}

void SimCamera::SetInitDelayReads(int reads)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applied at the next PROGRAM release; INT_MAX keeps INIT low for good.
    m_initDelayReads = reads;
}

void SimCamera::SetDoneNeverRises(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_doneNeverRises = on;
}

void SimCamera::SetPllNeverLocks(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pllNeverLocks = on;
}

void SimCamera::SetSelfLoadVersion(uint16_t version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect at the next power-on or reset pulse, not now.
    m_selfLoadVersion = version;
}

void SimCamera::SetStuckFlashBits(uint32_t addr, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bits set in the mask stay 1 through programming of the SPI flash; erase and raw writes
    // ignore them.
    m_stuckBits[addr] = mask;
}

void SimCamera::SetEepromReadOnly(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eepromReadOnly = on;
}

void SimCamera::SetAmbientTemperature(double celsius)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The model first catches up under the old ambient, so the change acts from this moment.
    UpdateThermal();
    m_ambient = celsius;
}

void SimCamera::SetTemperature(double celsius)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateThermal();
    m_temperature = celsius;
}

void SimCamera::SetThermalModel(double deltaTMax, double timeConstantS)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateThermal();
    m_deltaTMax = deltaTMax;
    m_tau = timeConstantS;
}

void SimCamera::SetManualClock(bool manual)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entering manual mode freezes device time at its current value; leaving it returns to real
    // time, which may jump.
    if (manual && !m_manualClock)
        m_manualNowUs = RealUs() - m_powerOnRealUs;
    m_manualClock = manual;
}

void SimCamera::AdvanceClockUs(uint64_t us)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts only in manual mode; entering manual mode overwrites it.
    m_manualNowUs += us;
}

void SimCamera::SetMachXO2Faults(bool busyForever, bool failBit, int corruptRow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_xo2BusyForever = busyForever;
    m_xo2Fail = failBit;
    m_xo2CorruptRow = corruptRow;
}

void SimCamera::PresetSensorRegister(uint8_t busAddr, uint16_t reg, uint16_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set in both: the live register now, the preset for every later power-on.
    m_sensorPresets[busAddr][reg] = value;
    m_sensorRegs[busAddr][reg] = value;
}

void SimCamera::WatchSensorRegisters(const std::vector<uint16_t>& regs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // ProduceFrame records these registers' values with each frame.
    m_watchedRegs = regs;
}

// --- inspection ----------------------------------------------------------------

std::vector<SimRequestRecord> SimCamera::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void SimCamera::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Also clears the FPGA write log.
    m_requests.clear();
    m_fpgaWrites.clear();
}

uint16_t SimCamera::FpgaRegister(uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return reg == 129 ? m_fpgaVersion : RegOr0(reg);
}

std::vector<std::pair<uint16_t, uint16_t>> SimCamera::FpgaWrites() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fpgaWrites;
}

bool SimCamera::FpgaConfigured() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fpgaConfigured;
}

uint16_t SimCamera::FpgaVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fpgaVersion;
}

int SimCamera::FpgaLoads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loads;
}

int SimCamera::FpgaLoadFailures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadFailures;
}

uint64_t SimCamera::FpgaBytesReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastConfigBytes;
}

uint16_t SimCamera::SensorRegister(uint8_t busAddr, uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto file = m_sensorRegs.find(busAddr);
    if (file == m_sensorRegs.end())
        return 0;
    auto it = file->second.find(reg);
    return it == file->second.end() ? 0 : it->second;
}

int SimCamera::Gpio(int pin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_gpioLevel.find(pin);
    // -1 means never set, where ReadGpio reports 0.
    return it == m_gpioLevel.end() ? -1 : it->second;
}

bool SimCamera::StreamOn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamOn;
}

bool SimCamera::Plugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

uint64_t SimCamera::FramesProduced() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesProduced;
}

std::vector<SimFrameRecord> SimCamera::FrameRecords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<SimFrameRecord>(m_frameRecords.begin(), m_frameRecords.end());
}

uint64_t SimCamera::LastFrameNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 before any frame since creation or after records were dropped.
    return m_frameRecords.empty() ? 0 : m_frameRecords.back().number;
}

std::vector<uint16_t> SimCamera::WatchedRegisters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WatchedNow();
}

std::vector<uint16_t> SimCamera::WatchedNow() const
{
    std::vector<uint16_t> values;
    for (uint16_t reg : m_watchedRegs)
        values.push_back(ReadSensorRegister(reg));
    return values;
}

uint64_t SimCamera::FramesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesSent;
}

uint64_t SimCamera::FramesDroppedInDevice() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesDropped;
}

uint64_t SimCamera::ControllerResets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controllerResets;
}

namespace {
// Clipped to the memory: a start past the end gives nothing, a span past it is cut.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& mem, uint32_t addr, size_t len)
{
    if (addr >= mem.size())
        return {};
    const size_t end = std::min(mem.size(), static_cast<size_t>(addr) + len);
    return std::vector<uint8_t>(mem.begin() + addr, mem.begin() + end);
}
}  // namespace

std::vector<uint8_t> SimCamera::ReadFlash(uint32_t addr, size_t len) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Slice(m_flash, addr, len);
}

std::vector<uint8_t> SimCamera::ReadEeprom(uint32_t addr, size_t len) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Slice(m_eeprom, addr, len);
}

std::vector<uint8_t> SimCamera::ReadConfigFlash(uint32_t addr, size_t len) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Slice(m_configFlash, addr, len);
}

void SimCamera::WriteFlashRaw(uint32_t addr, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Raw writes ignore NOR rules and stuck bits; a write past the end is dropped whole.
    if (addr + data.size() <= m_flash.size())
        std::copy(data.begin(), data.end(), m_flash.begin() + addr);
}

void SimCamera::WriteEepromRaw(uint32_t addr, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (addr + data.size() <= m_eeprom.size())
        std::copy(data.begin(), data.end(), m_eeprom.begin() + addr);
}

std::array<uint8_t, 8> SimCamera::PllDividers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::array<uint8_t, 8> out{};
    const auto words = PllCounterWords(m_pllPort);
    for (size_t i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(CounterDivider(words[i]));
    return out;
}

bool SimCamera::PllLocked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Locked only when out of reset.
    return m_pllLocked && !m_pllReset;
}

double SimCamera::Temperature()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateThermal();
    return m_temperature;
}

double SimCamera::CoolerDuty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CoolerDutyLocked();
}

std::vector<std::pair<uint8_t, uint8_t>> SimCamera::ClockChipWrites() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clockChipWrites;
}

uint8_t SimCamera::ClockChipRegister(uint8_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_clockChipRegs.find(reg);
    return it == m_clockChipRegs.end() ? 0 : it->second;
}

std::array<uint8_t, 3> SimCamera::RegisterClock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_regClock;
}

SimSceneGeometry SimCamera::SceneGeometry() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SceneGeometryLocked(PatternGeometryLocked());
}

std::pair<uint32_t, uint32_t> SimCamera::PatternGeometry() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PatternGeometryLocked();
}

bool SimCamera::MachXO2Done() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_xo2Done;
}

namespace {

std::vector<uint8_t> RowsInOrder(const std::map<uint32_t, std::vector<uint8_t>>& rows)
{
    std::vector<uint8_t> out;
    if (rows.empty())
        return out;
    // Sized up to the highest row, with gaps as 0xFF: rows 0 and 2 give 48 bytes, row 1 erased.
    out.assign((static_cast<size_t>(rows.rbegin()->first) + 1) * 16, 0xFF);
    for (const auto& row : rows)
        std::copy(row.second.begin(), row.second.end(), out.begin() + row.first * 16);
    return out;
}

}  // namespace

std::vector<uint8_t> SimCamera::MachXO2ConfigRows() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RowsInOrder(m_xo2Cfg);
}

std::vector<uint8_t> SimCamera::MachXO2UfmRows() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RowsInOrder(m_xo2Ufm);
}

std::vector<uint8_t> SimCamera::MachXO2FeatureRow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_xo2Feature;
}

std::vector<uint8_t> SimCamera::MachXO2FeatureBits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_xo2FeatureBits;
}

void SimCamera::SetMachXO2Feature(const std::vector<uint8_t>& row, const std::vector<uint8_t>& bits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_xo2Feature = row;
    m_xo2FeatureBits = bits;
}

std::vector<uint8_t> SimCamera::ReadBridgeFlash(uint32_t addr, size_t len) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> out(len, 0xFF);
    for (size_t i = 0; i < len; ++i) {
        const size_t byte = addr + i;
        // Page keys count words, 64 per 256-byte page: byte 300 is key 64, offset 44.
        auto page = m_bridgeFlash.find(static_cast<uint32_t>(byte / kBridgePageSize * (kBridgePageSize / 4)));
        // Unwritten bytes and short pages read as 0xFF.
        if (page != m_bridgeFlash.end() && byte % kBridgePageSize < page->second.size())
            out[i] = page->second[byte % kBridgePageSize];
    }
    return out;
}

// Device descriptor, then the configuration with interface 0 and bulk IN 0x82.
std::vector<uint8_t> Descriptors(const SimProfile& p)
{
    // Super speeds report USB 3: control packet exponent 9 (512 bytes), 1024-byte bulk packets and
    // a companion descriptor.
    const bool super = p.speed != SimSpeed::High;
    const uint16_t mps = super ? 1024 : 512;
    // SuperPlus reports bcdUSB 0x0320; the others 0x0300 or 0x0200.
    const uint8_t bcdLow = p.speed == SimSpeed::SuperPlus ? 0x20 : 0x00;
    std::vector<uint8_t> d = {18, 1, bcdLow, static_cast<uint8_t>(super ? 0x03 : 0x02), 0xFF, 0, 0,
                              static_cast<uint8_t>(super ? 9 : 64),
                              static_cast<uint8_t>(p.vendorId & 0xFF),
                              static_cast<uint8_t>(p.vendorId >> 8),
                              static_cast<uint8_t>(p.productId & 0xFF),
                              static_cast<uint8_t>(p.productId >> 8), 0x00, 0x01, 0, 0, 0, 1};
    // Configuration, interface and endpoint descriptors plus the 6-byte companion: 25 or 31 bytes.
    const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 + (super ? 6 : 0));
    const std::vector<uint8_t> cfg = {9, 2, static_cast<uint8_t>(total & 0xFF),
                                      static_cast<uint8_t>(total >> 8), 1, 1, 0, 0x80, 50,
                                      9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
                                      7, 5, 0x82, 2, static_cast<uint8_t>(mps & 0xFF),
                                      static_cast<uint8_t>(mps >> 8), 0};
    d.insert(d.end(), cfg.begin(), cfg.end());
    if (super) {
        // Companion with bMaxBurst 15, sixteen packets per burst.
        const std::vector<uint8_t> companion = {6, 0x30, 15, 0, 0, 0};
        d.insert(d.end(), companion.begin(), companion.end());
    }
    return d;
}

}  // namespace nbxsim
