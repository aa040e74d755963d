/*
 * Simulates a GigE Vision camera over UDP inside a network namespace: a GVCP control port, a GVSP
 * stream port and a spare socket for replies from a foreign port. Serve polls both ports, passes
 * each command to Handle, which records it, runs one-shot hooks, applies queued reply faults and
 * calls Execute to update registers, memory, flash, sensor, I2C, GPIO and FPGA state. Frames come
 * from StreamLoop or EmitFrames through SendFrame, which keeps the last 16 frames so ResendLoop
 * can answer resend requests. A single mutex protects all of this state; the test-side accessors
 * take it, and the methods named Locked expect the caller to hold it already.
 */
#include "SimGigeCamera.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "SimNetns.h"
#include "SimSensorBus.h"

namespace nbxsim {

namespace {

// The well-known GVCP port; the constructor binds it to receive commands.
constexpr uint16_t kGvcpPort = 13956;
// Size in bytes of the discovery record built by RecordLocked.
constexpr size_t kRecordSize = 248;
constexpr size_t kFlash4M = 4u << 20;
// Status returned when a flash erase, write or read reaches past the end of m_flash.
constexpr uint16_t kStatusInvalidAddress = 0x8003;

// Block ids run 1..0xFFFF, then 1 again.
uint16_t NextBlockId(uint16_t block) { return block == 0xFFFF ? 1 : static_cast<uint16_t>(block + 1); }

// GVCP numbers are big-endian.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void Add16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void Add32(std::vector<uint8_t>& v, uint32_t x)
{
    Add16(v, static_cast<uint16_t>(x >> 16));
    Add16(v, static_cast<uint16_t>(x));
}
// A GVSP packet's header: status 0, block, format, packet id.
std::vector<uint8_t> GvspHeader(uint16_t block, uint8_t format, uint32_t id)
{
    std::vector<uint8_t> h;
    Add16(h, 0);
    Add16(h, block);
    h.push_back(format);
    h.push_back(static_cast<uint8_t>(id >> 16));
    Add16(h, static_cast<uint16_t>(id));
    return h;
}
void Put16(uint8_t* p, uint16_t x)
{
    p[0] = static_cast<uint8_t>(x >> 8);
    p[1] = static_cast<uint8_t>(x);
}
void Put32(uint8_t* p, uint32_t x)
{
    Put16(p, static_cast<uint16_t>(x >> 16));
    Put16(p + 2, static_cast<uint16_t>(x));
}
void PutText(uint8_t* p, size_t size, const std::string& text)
{
    std::memcpy(p, text.data(), text.size() < size ? text.size() : size);
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives the address in network byte order, as stored in sin_addr; text that fails to parse leaves
// it at 0.
uint32_t ParseIp(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a.s_addr;
}

// Port 0 lets the system choose a port, which is how the foreign-reply socket gets a source port
// different from the GVCP one.
int BoundSocket(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Declares the lock as a statement before expr, so when used as a whole function body the mutex
// stays held until the function returns.
#define NBX_SIM_LOCKED(expr)                   \
    std::lock_guard<std::mutex> lock(m_mutex); \
    expr

SimGigeCamera::SimGigeCamera(const SimGigeOptions& options, const NetNamespace& ns) : m_options(options)
{
    // A version string of "v3.0" picks the 4 MiB flash and higher block addresses; every other
    // version uses kFlashSize.
    const bool big = options.hardwareVersion == "v3.0";
    // Filled with 0xFF, the value of erased NOR flash, before the two identity blocks are written
    // over it.
    m_flash.assign(big ? kFlash4M : kFlashSize, 0xFF);
    const uint32_t mainAddr = big ? 0x102000 : 0x58000;
    const uint32_t paramAddr = big ? 0x103000 : 0x59000;
    // The whole 1024-byte area is zeroed first, so bytes past the end of the built block read as
    // 0, not 0xFF.
    std::memset(&m_flash[mainAddr], 0, 1024);
    std::vector<uint8_t> block = BuildMainBlock(options.identity);
    std::memcpy(&m_flash[mainAddr], block.data(), block.size());
    std::memset(&m_flash[paramAddr], 0, 256);
    block = BuildParamBlock(options.identity);
    std::memcpy(&m_flash[paramAddr], block.data(), block.size());

    // The sensor answers its chip identifiers, which no write changes.
    if (const SimSensorBus* bus = FindSensorBus(options.identity.sensorType)) {
        for (const SimChipId& id : bus->ids) {
            if (id.value != 0) {
                m_sensor[id.reg] = id.value;
                m_chipIds.insert(id.reg);
            }
        }
    }

    m_ip = ParseIp(options.ip);
    m_mask = ParseIp(options.mask);
    m_gateway = ParseIp(options.gateway);
    // Copies at most 32 characters of the hardware version into sparse memory, with no terminator
    // added.
    SetMemoryLocked(0x30024, std::vector<uint8_t>(options.hardwareVersion.begin(),
                                                  options.hardwareVersion.begin() +
                                                      std::min<size_t>(options.hardwareVersion.size(), 32)));
    // Register 0x0938 is read by ExpirePrivilege as the controller timeout in milliseconds; 0x0D04
    // starts at packet size 1500, which PayloadBytes turns into 1464 payload bytes.
    m_registers[0x0934] = options.gvcpCapability;
    m_registers[0x0938] = 3000;
    m_registers[0x0D1C] = options.streamSourcePort;
    m_registers[0x0D20] = options.streamCapability;
    m_registers[0x0D04] = 1500;

    // Opened from inside the namespace, so the sockets belong to its network stack.
    ns.Run([this] {
        m_fd = BoundSocket(kGvcpPort);
        m_foreignFd = BoundSocket(0);
        m_streamFd = BoundSocket(m_options.streamSourcePort);
    });
    m_nextBlock = options.firstBlockId != 0 ? options.firstBlockId : 1;
    // With no GVCP socket no thread starts, and the destructor's joinable checks skip the joins.
    if (m_fd >= 0) {
        m_thread = std::thread(&SimGigeCamera::Serve, this);
        m_resendThread = std::thread(&SimGigeCamera::ResendLoop, this);
        if (options.framePeriodUs > 0) {
            m_streamThread = std::thread(&SimGigeCamera::StreamLoop, this);
        }
    }
}

// m_stop is set under the lock so ResendLoop cannot miss the notify between its check and its
// wait.
SimGigeCamera::~SimGigeCamera()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_resendWake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_resendThread.joinable()) {
        m_resendThread.join();
    }
    if (m_streamThread.joinable()) {
        m_streamThread.join();
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    for (int fd : {m_foreignFd, m_streamFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The 10 ms poll timeout bounds how long stopping takes and how often the control privilege is
// checked.
void SimGigeCamera::Serve()
{
    uint8_t buffer[2048];
    while (!m_stop) {
        pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_streamFd, POLLIN, 0}};
        const int ready = poll(pfd, 2, 10);
        // Called on every pass, timeouts included, so control lapses even when the host sends
        // nothing.
        ExpirePrivilege();
        if (ready <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        // Any datagram on the stream port records its sender, the address StreamTarget uses when
        // the destination register is 0xFFFFFFFF.
        if ((pfd[1].revents & POLLIN) != 0) {
            // The host's greeting (or keep-alive) on the stream port.
            if (recvfrom(m_streamFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_learnedHost = from.sin_addr.s_addr;
                m_hostGreeted = true;
                ++m_greetings;
            }
        }
        if ((pfd[0].revents & POLLIN) != 0) {
            size = sizeof(from);
            const ssize_t n =
                recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n > 0) {
                Handle(buffer, static_cast<size_t>(n), from);
            }
        }
    }
}

void SimGigeCamera::ExpirePrivilege()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_controlled && NowMs() - m_lastControllerMs > static_cast<int64_t>(m_registers[0x0938])) {
        m_controlled = false;
        m_registers[0x0A00] = 0;
    }
}

// Drops datagrams under 8 bytes or whose first byte is not 0x42; everything else is recorded, even
// when it gets no reply.
void SimGigeCamera::Handle(const uint8_t* data, size_t size, const sockaddr_in& from)
{
    if (size < 8 || data[0] != 0x42) {
        return;
    }
    SimGvcpCommand cmd;
    cmd.flags = data[1];
    cmd.code = Be16(data + 2);
    cmd.requestId = Be16(data + 6);
    const size_t length = Be16(data + 4);
    // The payload is clamped to what arrived: a 20-byte datagram whose header claims 100 bytes
    // keeps 12.
    cmd.payload.assign(data + 8, data + 8 + (8 + length <= size ? length : size - 8));
    cmd.from = from;

    std::unique_lock<std::mutex> lock(m_mutex);
    m_commands.push_back(cmd);
    auto hook = m_hooks.find(cmd.code);
    if (hook != m_hooks.end()) {
        // The hook is removed before it runs and runs without the lock, so it fires once and may
        // call the locked accessors.
        const std::function<void()> run = std::move(hook->second);
        m_hooks.erase(hook);
        lock.unlock();
        run();
        lock.lock();
    }
    // A silent camera records commands and runs hooks but sends no reply and does not refresh its
    // controller's activity time.
    if (m_silent) {
        return;
    }
    // Only the controller's own address and port refresh its activity time; other hosts' commands
    // do not keep its privilege alive.
    if (m_controlled && from.sin_addr.s_addr == m_controller.sin_addr.s_addr &&
        from.sin_port == m_controller.sin_port) {
        m_lastControllerMs = NowMs();
    }
    SimReplyFault fault = SimReplyFault::Drop;
    bool faulty = false;
    auto f = m_faults.find(cmd.code);
    // One queued fault is used per command of that code, so a count of 3 affects the next three
    // commands only.
    if (f != m_faults.end() && !f->second.empty()) {
        fault = f->second.front();
        f->second.pop_front();
        faulty = true;
    }
    // A dropped reply skips Execute too, so the command has no effect on the camera's state.
    if (faulty && fault == SimReplyFault::Drop) {
        return;
    }
    uint16_t status = 0;
    std::vector<uint8_t> reply;
    if (!Execute(cmd.code, cmd.payload, from, &status, &reply)) {
        return;
    }
    // Codes of 0x8000 and above answer with their own code; others answer with code + 1, for
    // example 0x0080 with 0x0081.
    const uint16_t answer = cmd.code >= 0x8000 ? cmd.code : static_cast<uint16_t>(cmd.code + 1);
    if (!faulty) {
        SendAck(m_fd, from, status, answer, cmd.requestId, reply);
        return;
    }
    switch (fault) {
    case SimReplyFault::StatusError:
        SendAck(m_fd, from, 0x8006, answer, cmd.requestId, {});
        break;
    case SimReplyFault::Truncated:
        // Cuts the last byte of the datagram while the length field still states the full payload.
        SendAck(m_fd, from, status, answer, cmd.requestId, reply, 1);
        break;
    case SimReplyFault::ShortPayload:
        reply.resize(reply.size() >= 2 ? reply.size() - 2 : 0);
        SendAck(m_fd, from, status, answer, cmd.requestId, reply);
        break;
    case SimReplyFault::StaleFirst:
        // The first answer carries the previous request id, so the host must ignore it and wait
        // for the second.
        SendAck(m_fd, from, status, answer, static_cast<uint16_t>(cmd.requestId - 1), reply);
        SendAck(m_fd, from, status, answer, cmd.requestId, reply);
        break;
    case SimReplyFault::ForeignFirst: {
        // The same answer carrying 0xEE bytes, sent from the socket with the other source port,
        // arrives before the real one.
        std::vector<uint8_t> other(reply.size(), 0xEE);
        SendAck(m_foreignFd, from, status, answer, cmd.requestId, other);
        SendAck(m_fd, from, status, answer, cmd.requestId, reply);
        break;
    }
    case SimReplyFault::Drop:
        break;
    }
}

// The length field always gives the full payload size; cut only shortens the datagram that is
// sent.
void SimGigeCamera::SendAck(int fd, const sockaddr_in& to, uint16_t status, uint16_t answer, uint16_t ackId,
                            const std::vector<uint8_t>& payload, size_t cut)
{
    std::vector<uint8_t> msg;
    Add16(msg, status);
    Add16(msg, answer);
    Add16(msg, static_cast<uint16_t>(payload.size()));
    Add16(msg, ackId);
    msg.insert(msg.end(), payload.begin(), payload.end());
    msg.resize(msg.size() - cut);
    sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void SimGigeCamera::WriteRegister(uint32_t address, uint32_t value, const sockaddr_in& from)
{
    // Any non-zero write gives control to the writer without checking who held it; a repeat write
    // from the same controller counts as a heartbeat.
    if (address == 0x0A00) {
        if (value != 0) {
            if (m_controlled && from.sin_addr.s_addr == m_controller.sin_addr.s_addr &&
                from.sin_port == m_controller.sin_port) {
                ++m_heartbeats;
            }
            m_controlled = true;
            m_controller = from;
            m_lastControllerMs = NowMs();
        } else {
            m_controlled = false;
        }
    }
    if (address == 0x0D00) {
        const bool on = value != 0;
        // For example, with m_nextBlock 10 and two frames held, blocks 10 and 11 are sent first
        // later under the old session, and new frames start at 12.
        if (!on && m_streamOn && m_holdAtStop > 0) {
            // Frames of this acquisition still in the camera's buffer: they
            // keep their ids, and the count goes on after them.
            m_heldLeft = m_holdAtStop;
            m_heldBlock = m_nextBlock;
            m_heldSession = m_session;
            for (int i = 0; i < m_holdAtStop; ++i) {
                m_nextBlock = NextBlockId(m_nextBlock);
            }
            m_holdAtStop = 0;
        }
        if (on && !m_streamOn) {
            // The first start of all keeps session 0 and the history; only later restarts begin a
            // new acquisition.
            if (m_everStreamed) {
                // A new acquisition: new bytes, a history and losses of its own.
                ++m_session;
                m_history.clear();
                m_lostBlock = 0;
                if (m_options.restartIdsOnStart) {
                    m_nextBlock = m_options.firstBlockId != 0 ? m_options.firstBlockId : 1;
                }
            }
            m_everStreamed = true;
        }
        m_streamOn = on;
    }
    // Every written value is stored, the control and stream registers included, so later reads
    // return it.
    m_registers[address] = value;
    // A write with the top bit set sends one test packet at the requested size.
    if (address == 0x0D04 && (value & 0x80000000u) != 0) {
        SendTestPacket(value);
    }
}

size_t SimGigeCamera::PayloadBytes() const
{
    // SCPS less the IP, UDP and GVSP headers.
    const int packetSize = static_cast<int>(m_registers.at(0x0D04) & 0xFFFF);
    // 36 bytes go to the headers; the default 1500 gives 1464, and any size of 36 or less gives 0,
    // which stops frames.
    return packetSize > 36 ? static_cast<size_t>(packetSize - 36) : 0;
}

bool SimGigeCamera::StreamTarget(sockaddr_in* to)
{
    const uint32_t scda = m_registers[0x0D18];
    const uint32_t scp = m_registers[0x0D00];
    // Returns false when no port is set, when no address is set, or when the address is 0xFFFFFFFF
    // and no host has greeted the stream port yet.
    if (scp == 0 || (scda == 0xFFFFFFFF && !m_hostGreeted) || scda == 0) {
        return false;
    }
    *to = sockaddr_in{};
    to->sin_family = AF_INET;
    to->sin_port = htons(static_cast<uint16_t>(scp));
    // The register value is in host byte order and needs htonl; the learned address is already in
    // network order.
    to->sin_addr.s_addr = scda == 0xFFFFFFFF ? m_learnedHost : htonl(scda);
    return true;
}

void SimGigeCamera::SendTestPacket(uint32_t scps)
{
    const int size = static_cast<int>(scps & 0xFFFF);
    sockaddr_in to{};
    // A packet larger than the path carries is lost on the way.
    if (size > m_options.pathMtuPacket || size < 28 || !StreamTarget(&to)) {
        return;
    }
    std::vector<uint8_t> packet(static_cast<size_t>(size - 28), 0);
    sendto(m_streamFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// Returns false when no acknowledge should go out; otherwise *status and *out form the reply, and
// out may stay empty.
bool SimGigeCamera::Execute(uint16_t code, const std::vector<uint8_t>& in, const sockaddr_in& from, uint16_t* status,
                            std::vector<uint8_t>* out)
{
    const uint8_t* p = in.data();
    const size_t n = in.size();
    switch (code) {
    case 0x0002:  // DISCOVERY
        *out = RecordLocked();
        return true;
    case 0x0004: {  // FORCEIP
        // Needs the full 56-byte payload and this camera's MAC at offset 2; a request for another
        // camera gets no reply.
        if (n < 56 || std::memcmp(p + 2, m_options.mac, 6) != 0) {
            return false;
        }
        uint32_t ip, mask, gateway;
        std::memcpy(&ip, p + 20, 4);
        std::memcpy(&mask, p + 36, 4);
        std::memcpy(&gateway, p + 52, 4);
        // The address fields are copied raw in network order; an address of 0 clears the
        // persistent flag and keeps the current settings.
        m_persistentIp = ip != 0;
        if (ip != 0) {
            m_ip = ip;
            m_mask = mask;
            m_gateway = gateway;
        }
        return true;
    }
    case 0x0080:  // READREG
        for (size_t i = 0; i + 4 <= n; i += 4) {
            Add32(*out, m_registers[Be32(p + i)]);
        }
        return true;
    case 0x0082:  // WRITEREG
        for (size_t i = 0; i + 8 <= n; i += 8) {
            WriteRegister(Be32(p + i), Be32(p + i + 4), from);
        }
        // Answers with the number of complete address/value pairs; a trailing partial pair is
        // ignored.
        Add32(*out, static_cast<uint32_t>(n / 8));
        return true;
    case 0x0084: {  // READMEM: address, 4 zero bytes, 0, count
        if (n < 12) {
            *status = 0x8002;
            return true;
        }
        const uint32_t address = Be32(p);
        const uint16_t count = Be16(p + 10);
        // The answer repeats the 8-byte address header, followed by count bytes of memory.
        out->assign(p, p + 8);
        const std::vector<uint8_t> bytes = MemoryLocked(address, count);
        out->insert(out->end(), bytes.begin(), bytes.end());
        return true;
    }
    case 0x0086: {  // WRITEMEM: address, 4 zero bytes, data; answers the bytes written
        if (n < 8) {
            *status = 0x8002;
            return true;
        }
        SetMemoryLocked(Be32(p), std::vector<uint8_t>(p + 8, p + n));
        Add16(*out, 0);
        Add16(*out, static_cast<uint16_t>(n - 8));
        return true;
    }
    case 0x0040:  // PACKETRESEND: never acknowledged
        // Queued only when capability bit 0x4 is set; ResendLoop sends the packets, and the
        // command never gets an acknowledge.
        if (n >= 12 && (m_options.gvcpCapability & 0x4) != 0) {
            m_resends.push_back(ResendRequest{Be16(p + 2), Be32(p + 4), Be32(p + 8)});
            m_resendWake.notify_one();
        }
        return false;
    case 0x8000:
    case 0x8013:
    case 0x8014:
    case 0x8015:
    case 0x8016:
        return true;
    case 0x8001: {  // erase a 4 KiB sector; worn bytes keep their value
        // Rounds down to the 4 KiB sector: 0x1234 erases 0x1000 to 0x1FFF.
        const uint64_t address = Be32(p) & ~0xFFFu;
        if (n < 8 || address + 4096 > m_flash.size()) {
            *status = kStatusInvalidAddress;
            return true;
        }
        for (uint64_t a = address; a < address + 4096; ++a) {
            if (m_wornFlash.count(a) == 0) {
                m_flash[a] = 0xFF;
            }
        }
        ++m_flashErases;
        return true;
    }
    case 0x8002: {  // write: NOR programming only clears bits
        const uint64_t address = n >= 8 ? Be32(p) : 0;
        const uint32_t length = n >= 8 ? Be32(p + 4) : 0;
        // The 64-bit address avoids wrapping in address + length; the length must also fit within
        // the payload received.
        if (n < 8 || length > n - 8 || address + length > m_flash.size()) {
            *status = kStatusInvalidAddress;
            return true;
        }
        for (uint32_t i = 0; i < length; ++i) {
            if (m_wornFlash.count(address + i) == 0) {
                // ANDing can only clear bits: writing 0x0F over 0xF0 gives 0x00 until the sector
                // is erased again.
                m_flash[address + i] &= p[8 + i];
            }
        }
        return true;
    }
    case 0x8003: {  // read
        const uint64_t address = n >= 8 ? Be32(p) : 0;
        const uint32_t length = n >= 8 ? Be32(p + 4) : 0;
        if (n < 8 || address + length > m_flash.size()) {
            *status = kStatusInvalidAddress;
            return true;
        }
        out->assign(m_flash.begin() + address, m_flash.begin() + address + length);
        return true;
    }
    case 0x8006:
        return true;
    case 0x8007:  // bus word, then register/value pairs
        // Starts at offset 2, after the bus word; 0xFFFF entries and chip-id registers are
        // skipped, so identifiers never change.
        for (size_t i = 2; i + 4 <= n; i += 4) {
            if (Be16(p + i) != 0xFFFF && m_chipIds.count(Be16(p + i)) == 0) {
                m_sensor[Be16(p + i)] = Be16(p + i + 2);
            }
        }
        return true;
    case 0x8008:
        Add16(*out, m_sensor[Be16(p + 2)]);
        return true;
    case 0x800C: {
        // Byte 0 selects the I2C address and byte 1 the count; bytes past the stored data read as
        // 0.
        std::vector<uint8_t>& data = m_i2c[p[0]];
        for (uint8_t i = 0; i < p[1]; ++i) {
            out->push_back(i < data.size() ? data[i] : 0);
        }
        return true;
    }
    case 0x800D:
        return true;
    case 0x800E:
        m_gpio[p[0]] = p[1];
        return true;
    case 0x800F:
        out->push_back(m_gpio[p[0]]);
        return true;
    case 0x8010:
        for (size_t i = 0; i + 8 <= n; i += 8) {
            if (Be32(p + i) != 0xFFFFFFFF) {
                m_fpga[Be32(p + i)] = Be32(p + i + 4);
            }
        }
        return true;
    case 0x8011:
        Add32(*out, m_fpga[Be32(p)]);
        return true;
    case 0x8012: {
        const uint32_t reg = Be32(p), mask = Be32(p + 4), value = Be32(p + 8);
        // Only masked bits change: an old value of 0xF0 with mask 0x0F and value 0x03 becomes
        // 0xF3.
        m_fpga[reg] = (m_fpga[reg] & ~mask) | (value & mask);
        return true;
    }
    default:
        *status = 0x8001;  // not implemented
        return true;
    }
}

// Worked values: block 2, offset 0, session 0 gives 26. Since 7 × 256 wraps to 0, the bytes repeat
// every 256 offsets.
uint8_t SimGigeCamera::PatternByte(uint16_t block, size_t offset, uint32_t session)
{
    return static_cast<uint8_t>(offset * 7 + block * 13 + session * 101);
}

uint32_t SimGigeCamera::Session()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

// The period is a sleep after each frame, so the real interval also includes the time taken to
// send.
void SimGigeCamera::StreamLoop()
{
    while (!m_stop) {
        SendFrame();
        std::this_thread::sleep_for(std::chrono::microseconds(m_options.framePeriodUs));
    }
}

bool SimGigeCamera::SendFrame()
{
    sockaddr_in to{};
    uint32_t width, height, bytes, format;
    size_t payload;
    uint16_t block;
    uint32_t session;
    uint64_t lossState;
    double lossRatio;
    uint32_t lostPacket = 0;  // 0: none (the leader is never lost for good)
    {
        // Only the frame's parameters under the lock: commands (resends
        // included) are answered while a large frame is built and sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!StreamTarget(&to)) {
            return false;
        }
        width = m_fpga[6];
        height = m_fpga[7];
        // Frame size comes from FPGA register 14 when set, otherwise width × height; the format
        // defaults to 0x01080001.
        bytes = m_fpga[14] != 0 ? m_fpga[14] : width * height;
        format = m_fpga[8] != 0 ? m_fpga[8] : 0x01080001;
        payload = PayloadBytes();
        // A target with no size or no payload still returns true: the stream counts as on, but
        // nothing is sent.
        if (width == 0 || height == 0 || payload == 0) {
            return true;
        }
        if (m_heldLeft > 0) {
            // Kept at the stop: sent before the new acquisition's frames.
            block = m_heldBlock;
            session = m_heldSession;
            m_heldBlock = NextBlockId(m_heldBlock);
            --m_heldLeft;
        } else {
            block = m_nextBlock;
            session = m_session;
            m_nextBlock = NextBlockId(m_nextBlock);
        }
        // The loss draws of this frame's packets, reserved in order.
        const uint64_t packets = (bytes + payload - 1) / payload + 2;
        lossState = m_lossState;
        lossRatio = m_lossRatio;
        m_lossState += packets * 0x9E3779B97F4A7C15ull;
        // Packet ids index packets directly, leader 0, so a lost packet id of 0 cannot mark the
        // leader as lost.
        if (block == m_lostBlock) {
            lostPacket = m_lostPacket;
        }
    }
    // Leader, trailer and data packets carry formats 1, 2 and 3; the trailer's id is the data
    // packet count + 1.
    auto header = [block](uint8_t f, uint32_t id) { return GvspHeader(block, f, id); };
    auto packets = std::make_shared<std::vector<std::vector<uint8_t>>>();
    std::vector<uint8_t> leader = header(1, 0);
    Add16(leader, 0);
    Add16(leader, 1);  // image
    // In microseconds: no two frames share one, as on a camera's clock.
    const uint64_t stamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    Add32(leader, static_cast<uint32_t>(stamp >> 32));
    Add32(leader, static_cast<uint32_t>(stamp));
    Add32(leader, format);
    Add32(leader, width);
    Add32(leader, height);
    Add32(leader, 0);
    Add32(leader, 0);
    Add32(leader, 0);
    packets->push_back(leader);
    // The pattern repeats every 256 bytes: each packet's data is one
    // copy out of a row that long plus a packet, not a byte at a time
    // (a sanitized build spent seconds a frame on that under load).
    std::vector<uint8_t> row(256 + payload);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = PatternByte(block, i, session);
    }
    const uint32_t count = static_cast<uint32_t>((bytes + payload - 1) / payload);
    for (uint32_t id = 1; id <= count; ++id) {
        std::vector<uint8_t> packet = header(3, id);
        // Packet id 2 at 464 bytes starts at offset 464, copied from row index 464 % 256 = 208;
        // the row's extra payload bytes keep each copy in bounds.
        const size_t start = payload * (id - 1);
        const size_t n = std::min(payload, static_cast<size_t>(bytes) - start);
        const uint8_t* from = row.data() + start % 256;
        packet.insert(packet.end(), from, from + n);
        packets->push_back(std::move(packet));
    }
    std::vector<uint8_t> trailer = header(2, count + 1);
    Add16(trailer, 0);
    Add16(trailer, 1);
    Add32(trailer, height);
    packets->push_back(trailer);
    // Counts packets already passed, sent or dropped; ResendLoop resends nothing beyond it.
    auto sent = std::make_shared<std::atomic<uint32_t>>(0);
    {
        // In the history before the first packet goes: a camera answers a
        // resend for any packet it has sent, the frame's own included.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_history.push_back(SentFrame{block, packets, sent});
        // Only the last 16 frames can be resent; requests for older blocks are ignored.
        if (m_history.size() > 16) {
            m_history.pop_front();
        }
    }
    bool dropped = false;
    for (size_t id = 0; id < packets->size(); ++id) {
        const std::vector<uint8_t>& packet = (*packets)[id];
        if (Drop(&lossState, lossRatio)) {
            dropped = true;
        } else if (lostPacket != 0 && id == lostPacket) {
            dropped = true;
        } else {
            sendto(m_streamFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        sent->fetch_add(1);  // a dropped packet was sent too: it may be asked for
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_sentFrames;
    m_damagedFrames += dropped ? 1 : 0;
    return true;
}

// Stops at the first frame that has no stream target and returns false; frames skipped for lack of
// size still count as sent.
bool SimGigeCamera::EmitFrames(int n, int gapUs)
{
    for (int i = 0; i < n; ++i) {
        if (!SendFrame()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    return true;
}

void SimGigeCamera::LoseForGood(uint16_t block, uint32_t packetId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lostBlock = block;
    m_lostPacket = packetId;
}

// The bytes are the bitwise inverse of the expected pattern at the same offsets, so accepting this
// packet would corrupt the frame. Returns whether the whole datagram was sent.
bool SimGigeCamera::EmitStray(uint16_t block, uint32_t packetId)
{
    sockaddr_in to{};
    size_t payload = 0;
    uint32_t session = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!StreamTarget(&to)) {
            return false;
        }
        payload = PayloadBytes();
        session = m_session;
    }
    std::vector<uint8_t> packet = GvspHeader(block, 3, packetId);
    for (size_t i = payload * (packetId - 1); i < payload * packetId; ++i) {
        packet.push_back(static_cast<uint8_t>(~PatternByte(block, i, session)));
    }
    return sendto(m_streamFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(packet.size());
}

// Next 0 becomes 1; the new session changes the pattern, and clearing the history keeps old frames
// from being resent under reused ids.
void SimGigeCamera::RestartBlockIds(uint16_t next)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextBlock = next != 0 ? next : 1;
    ++m_session;
    m_history.clear();
}

void SimGigeCamera::HoldAtStop(int frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdAtStop = frames;
}

void SimGigeCamera::SetLoss(double ratio, uint32_t seed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lossRatio = ratio;
    // Seed 0 gives state 1; each seed gives a fixed sequence of drops.
    m_lossState = seed * 2654435761u + 1;
}

bool SimGigeCamera::Drop(uint64_t* state, double ratio)
{
    if (ratio <= 0) {
        return false;
    }
    // A small seeded generator (SplitMix64): the same drops every run.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits divided by 2^53 give a value in [0, 1); a ratio of 0.25 drops about one
    // packet in four.
    return static_cast<double>(z >> 11) / 9007199254740992.0 < ratio;
}

// The lock is held except while waiting and while sending, so StreamTarget and m_history are read
// under it.
void SimGigeCamera::ResendLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_resends.empty()) {
            m_resendWake.wait(lock);
            continue;
        }
        const ResendRequest request = m_resends.front();
        m_resends.pop_front();
        sockaddr_in to{};
        if (!StreamTarget(&to)) {
            continue;
        }
        SentFrame frame{};
        // Looks through the whole history so the newest frame with that block wins when ids
        // repeat.
        for (const SentFrame& f : m_history) {
            if (f.block == request.block) {
                frame = f;
            }
        }
        if (!frame.packets) {
            continue;
        }
        // Packets not sent yet are coming anyway: asked for early by a
        // host that saw the stream pause, they would go twice.
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{request.last} + 1, frame.sent->load()));
        if (request.first >= end) {
            continue;
        }
        // The count includes a packet lost for good, even though the loop below skips it.
        m_resentPackets += static_cast<int>(end - request.first);
        const uint32_t lost = request.block == m_lostBlock ? m_lostPacket : 0;
        lock.unlock();
        for (uint32_t id = request.first; id < end; ++id) {
            if (lost != 0 && id == lost) {
                continue;
            }
            // A copy, so setting the status byte leaves the stored packet unchanged for later
            // resends.
            std::vector<uint8_t> packet = (*frame.packets)[id];
            packet[0] = 0x01;  // status 0x0100: resent
            sendto(m_streamFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        lock.lock();
    }
}

int SimGigeCamera::StreamGreetings() { NBX_SIM_LOCKED(return m_greetings;) }
int SimGigeCamera::SentFrames() { NBX_SIM_LOCKED(return m_sentFrames;) }
int SimGigeCamera::DamagedFrames() { NBX_SIM_LOCKED(return m_damagedFrames;) }
int SimGigeCamera::ResentPackets() { NBX_SIM_LOCKED(return m_resentPackets;) }

// Fields sit at fixed offsets in the 248-byte record; the IP, mask and gateway are copied raw in
// network order, and text is cut at the field size without a terminator.
std::vector<uint8_t> SimGigeCamera::RecordLocked() const
{
    std::vector<uint8_t> r(kRecordSize, 0);
    Put16(&r[0], m_options.versionMajor);
    Put16(&r[2], m_options.versionMinor);
    std::memcpy(&r[10], m_options.mac, 6);
    Put32(&r[20], m_persistentIp ? 1 : 0);
    std::memcpy(&r[36], &m_ip, 4);
    std::memcpy(&r[52], &m_mask, 4);
    std::memcpy(&r[68], &m_gateway, 4);
    PutText(&r[72], 32, m_options.manufacturer);
    PutText(&r[104], 32, m_options.model);
    PutText(&r[136], 32, m_options.deviceVersion);
    r[169] = m_options.linkSpeed;
    // Reports 2 while a controller holds the privilege, 0 otherwise.
    r[170] = m_controlled ? 2 : 0;
    r[171] = m_options.boot;
    PutText(&r[172], 16, m_options.series);
    Put32(&r[188], m_options.identity.sensorType);
    Put16(&r[192], m_options.deviceId);
    Put16(&r[194], m_options.deviceType);
    Put16(&r[196], m_options.firmware);
    PutText(&r[216], 16, m_options.identity.serial);
    PutText(&r[232], 16, m_options.userName);
    return r;
}

std::vector<uint8_t> SimGigeCamera::Record()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RecordLocked();
}


uint32_t SimGigeCamera::Register(uint32_t address) { NBX_SIM_LOCKED(return m_registers[address];) }
void SimGigeCamera::SetRegister(uint32_t address, uint32_t value) { NBX_SIM_LOCKED(m_registers[address] = value;) }
uint32_t SimGigeCamera::FpgaRegister(uint32_t reg) { NBX_SIM_LOCKED(return m_fpga[reg];) }
void SimGigeCamera::SetFpgaRegister(uint32_t reg, uint32_t value) { NBX_SIM_LOCKED(m_fpga[reg] = value;) }
uint16_t SimGigeCamera::SensorRegister(uint16_t reg) { NBX_SIM_LOCKED(return m_sensor[reg];) }
uint8_t SimGigeCamera::Gpio(uint8_t pin) { NBX_SIM_LOCKED(return m_gpio[pin];) }
void SimGigeCamera::SetGpio(uint8_t pin, uint8_t level) { NBX_SIM_LOCKED(m_gpio[pin] = level;) }
void SimGigeCamera::SetI2cData(uint8_t address, const std::vector<uint8_t>& data) { NBX_SIM_LOCKED(m_i2c[address] = data;) }
bool SimGigeCamera::HasController() { NBX_SIM_LOCKED(return m_controlled;) }
int SimGigeCamera::HeartbeatWrites() { NBX_SIM_LOCKED(return m_heartbeats;) }
std::vector<SimGvcpCommand> SimGigeCamera::Commands() { NBX_SIM_LOCKED(return m_commands;) }
void SimGigeCamera::ClearCommands() { NBX_SIM_LOCKED(m_commands.clear();) }
void SimGigeCamera::SetSilent(bool silent) { NBX_SIM_LOCKED(m_silent = silent;) }

void SimGigeCamera::SetRecordIp(const std::string& ip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ip = ParseIp(ip);
}

void SimGigeCamera::OnNextCommand(uint16_t code, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks[code] = std::move(hook);
}

void SimGigeCamera::InjectReplyFault(uint16_t code, SimReplyFault fault, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < count; ++i) {
        m_faults[code].push_back(fault);
    }
}

std::vector<SimGvcpCommand> SimGigeCamera::Commands(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SimGvcpCommand> list;
    for (const SimGvcpCommand& c : m_commands) {
        if (c.code == code) {
            list.push_back(c);
        }
    }
    return list;
}

// Memory is sparse: bytes never written read as 0.
std::vector<uint8_t> SimGigeCamera::MemoryLocked(uint32_t address, size_t length) const
{
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < length; ++i) {
        auto byte = m_memory.find(address + i);
        bytes.push_back(byte != m_memory.end() ? byte->second : 0);
    }
    return bytes;
}

void SimGigeCamera::SetMemoryLocked(uint32_t address, const std::vector<uint8_t>& data)
{
    for (size_t i = 0; i < data.size(); ++i) {
        m_memory[address + static_cast<uint32_t>(i)] = data[i];
    }
}

std::vector<uint8_t> SimGigeCamera::Memory(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return MemoryLocked(address, length);
}

void SimGigeCamera::SetMemory(uint32_t address, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMemoryLocked(address, data);
}

std::vector<uint8_t> SimGigeCamera::FlashBytes(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<uint8_t>(m_flash.begin() + address, m_flash.begin() + address + length);
}

size_t SimGigeCamera::FlashSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash.size();
}

// Worn bytes ignore both erase and write in Execute, so they keep their current value;
// SetFlashBytes still changes them.
void SimGigeCamera::WearFlash(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < length; ++i) {
        m_wornFlash.insert(static_cast<uint64_t>(address) + i);
    }
}

int SimGigeCamera::FlashErases()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flashErases;
}

void SimGigeCamera::SetFlashBytes(uint32_t address, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(&m_flash[address], data.data(), data.size());
}

}  // namespace nbxsim
