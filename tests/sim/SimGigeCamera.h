// A simulated GigE camera of the maker, for tests: it answers GVCP on UDP
// port 13956 (discovery, FORCEIP, READREG, WRITEREG, READMEM, WRITEMEM, the
// vendor commands 0x8000-0x8016) from inside a network namespace that the
// test made, keeps registers, memory (the hardware version text at 0x30024;
// a WRITEMEM stores every data byte it carries), FPGA and sensor registers
// (the sensor type's chip identifiers among them), GPIO and an SPI flash
// holding the camera's parameter storage (4 MiB for hardware version "v3.0",
// 16 MiB otherwise; commands outside it answer "invalid address"; worn
// bytes neither erase nor program), and drops the control
// privilege when no heartbeat comes within the heartbeat time-out.
//
// Written from the protocol, without the library's codec, so that it judges
// the library instead of repeating it. Test code only. Thread-safe: one
// serving thread, every accessor takes the state mutex.
#ifndef NBX_TESTS_SIM_SIM_GIGE_CAMERA_H
#define NBX_TESTS_SIM_SIM_GIGE_CAMERA_H

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimStorage.h"

namespace nbxsim {

class NetNamespace;

struct SimGigeOptions {
    Identity identity;                  // flash storage: serial, names, sensor type, property
    std::string manufacturer = "Nbx Vision";
    std::string model = "Kivra-G1";
    std::string deviceVersion = "v1.2.3.4";
    std::string userName = "bench";
    std::string series = "Kivra";
    std::string hardwareVersion = "v2.0";  // "v3.0": the 4 MiB flash layout
    uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
    uint8_t linkSpeed = 5;              // "GigE 1000M Full"
    uint8_t boot = 1;                   // 0: boot loader runs
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 0;
    uint16_t deviceId = 0x0290;
    uint16_t deviceType = 0x2001;
    uint16_t firmware = 0x0105;
    uint32_t gvcpCapability = 0x4;      // bit 2: PACKETRESEND
    uint32_t streamCapability = 0;      // bit 21 strobe, bit 20 packet-size probe
    uint16_t streamSourcePort = 20202;
    int pathMtuPacket = 1500;           // the largest test packet the path carries
    std::string ip = "198.18.1.2";      // the camera's own address (dotted)
    std::string mask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    // Streaming: the first block id, and the frame period while acquiring
    // (0: frames only by EmitFrames).
    uint16_t firstBlockId = 1;
    int framePeriodUs = 0;
    // Each start of the stream after a stop begins a new session of frame
    // bytes; with this set its block ids start at firstBlockId again.
    bool restartIdsOnStart = false;
};

// A received command as the camera saw it.
struct SimGvcpCommand {
    uint8_t flags;
    uint16_t code;
    uint16_t requestId;
    std::vector<uint8_t> payload;
    sockaddr_in from;
};

enum class SimReplyFault {
    Drop,           // no answer
    StatusError,    // status 0x8006 (access denied)
    Truncated,      // one byte less than the header declares
    ShortPayload,   // a reply payload two bytes short (declared so)
    StaleFirst,     // an answer with the previous request id first, then the real one
    ForeignFirst,   // an answer from another port with other data first, then the real one
};

class SimGigeCamera {
public:
    // Sockets are made inside ns (the namespace the camera's link ends in).
    SimGigeCamera(const SimGigeOptions& options, const NetNamespace& ns);
    ~SimGigeCamera();
    SimGigeCamera(const SimGigeCamera&) = delete;
    SimGigeCamera& operator=(const SimGigeCamera&) = delete;

    bool IsRunning() const { return m_fd >= 0; }

    // Registers (bootstrap and camera-specific).
    uint32_t Register(uint32_t address);
    void SetRegister(uint32_t address, uint32_t value);
    uint32_t FpgaRegister(uint32_t reg);
    void SetFpgaRegister(uint32_t reg, uint32_t value);
    uint16_t SensorRegister(uint16_t reg);
    uint8_t Gpio(uint8_t pin);
    void SetGpio(uint8_t pin, uint8_t level);
    void SetI2cData(uint8_t address, const std::vector<uint8_t>& data);
    std::vector<uint8_t> Memory(uint32_t address, size_t length);
    void SetMemory(uint32_t address, const std::vector<uint8_t>& data);
    std::vector<uint8_t> FlashBytes(uint32_t address, size_t length);
    void SetFlashBytes(uint32_t address, const std::vector<uint8_t>& data);
    size_t FlashSize();
    // Bytes that keep their value through erases and writes from now on.
    void WearFlash(uint32_t address, size_t length);
    int FlashErases();  // sectors erased

    // The discovery record as the camera would send it now.
    std::vector<uint8_t> Record();
    bool HasController();
    int HeartbeatWrites();  // CCP := 2 writes by the controller after the first

    std::vector<SimGvcpCommand> Commands();
    // Commands of one code, in order.
    std::vector<SimGvcpCommand> Commands(uint16_t code);
    void ClearCommands();

    // The next `count` commands of `code` meet the fault.
    void InjectReplyFault(uint16_t code, SimReplyFault fault, int count = 1);
    // Runs `hook` once, in the serving thread, when the next command of
    // `code` has arrived and before it is carried out.
    void OnNextCommand(uint16_t code, std::function<void()> hook);
    // Answers nothing at all while set.
    void SetSilent(bool silent);
    // A new current address in the record (the link keeps its address).
    void SetRecordIp(const std::string& ip);

    // Streaming. Frames go to SCP at SCDA (or at the address that greeted
    // the stream port for 0xFFFFFFFF) while SCP is set, with the geometry of
    // FPGA registers 6 and 7 (width, height) and 14 (bytes), in packets of
    // SCPS bytes. Image byte i of block b is PatternByte(b, i, session):
    // session 0 until the stream channel (SCP) is stopped and started again
    // or the block count restarts (RestartBlockIds), each a new session.
    static uint8_t PatternByte(uint16_t block, size_t offset, uint32_t session = 0);
    uint32_t Session();
    // Sends n frames now (false when the stream channel is not set up).
    bool EmitFrames(int n, int gapUs = 500);
    // Seeded loss of first transmissions (resent packets always arrive).
    void SetLoss(double ratio, uint32_t seed);
    // Packet `packetId` of block `block` is never sent, nor resent.
    void LoseForGood(uint16_t block, uint32_t packetId);
    // One payload datagram of block `block` alone, with bytes that are not
    // that block's, as a stray from the stream port (false when the stream
    // channel is not set up).
    bool EmitStray(uint16_t block, uint32_t packetId);
    // The camera's block count starts over at `next` while it streams, as a
    // stream engine that restarted: the frames after it count from there,
    // with bytes of a new session; the frames before are not resent.
    void RestartBlockIds(uint16_t next);
    // When the stream channel is next stopped, the camera keeps the next
    // `frames` frames of that acquisition (their block ids and session) and
    // sends them first once the stream is started again, before the frames
    // of the new acquisition: a camera still emptying its buffer.
    void HoldAtStop(int frames);
    int SentFrames();
    int DamagedFrames();  // frames with at least one packet dropped
    int ResentPackets();
    // Datagrams the host sent to the stream port (greeting, keep-alives).
    int StreamGreetings();

private:
    void Serve();
    void Handle(const uint8_t* data, size_t size, const sockaddr_in& from);
    // Builds the reply payload of a command; false: no acknowledgement.
    bool Execute(uint16_t code, const std::vector<uint8_t>& in, const sockaddr_in& from, uint16_t* status,
                 std::vector<uint8_t>* out);
    void SendAck(int fd, const sockaddr_in& to, uint16_t status, uint16_t answer, uint16_t ackId,
                 const std::vector<uint8_t>& payload, size_t cut = 0);
    void WriteRegister(uint32_t address, uint32_t value, const sockaddr_in& from);
    void ExpirePrivilege();
    // Where stream packets go: SCDA, or the greeting's address for 0xFFFFFFFF.
    bool StreamTarget(sockaddr_in* to);
    // Image bytes a payload packet carries at the packet size set (SCPS).
    size_t PayloadBytes() const;
    void SendTestPacket(uint32_t scps);
    void StreamLoop();
    // Sends one frame; false when the stream channel is not set up.
    bool SendFrame();
    static bool Drop(uint64_t* state, double ratio);
    void ResendLoop();
    std::vector<uint8_t> RecordLocked() const;
    std::vector<uint8_t> MemoryLocked(uint32_t address, size_t length) const;
    void SetMemoryLocked(uint32_t address, const std::vector<uint8_t>& data);

    SimGigeOptions m_options;
    int m_fd = -1;         // GVCP, port 13956
    int m_foreignFd = -1;  // another port, for foreign answers
    int m_streamFd = -1;   // the stream channel's source port
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    std::mutex m_mutex;
    std::map<uint32_t, uint32_t> m_registers;
    std::map<uint32_t, uint8_t> m_memory;  // bytes never written read 0
    std::map<uint32_t, uint32_t> m_fpga;
    std::map<uint16_t, uint16_t> m_sensor;
    std::set<uint16_t> m_chipIds;  // read-only sensor registers
    std::map<uint8_t, uint8_t> m_gpio;
    std::map<uint8_t, std::vector<uint8_t>> m_i2c;
    std::vector<uint8_t> m_flash;
    std::set<uint64_t> m_wornFlash;
    int m_flashErases = 0;
    std::vector<SimGvcpCommand> m_commands;
    std::map<uint16_t, std::deque<SimReplyFault>> m_faults;
    std::map<uint16_t, std::function<void()>> m_hooks;
    bool m_silent = false;
    bool m_controlled = false;
    sockaddr_in m_controller{};
    int64_t m_lastControllerMs = 0;
    int m_heartbeats = 0;
    uint32_t m_ip = 0, m_mask = 0, m_gateway = 0;  // network order
    uint32_t m_learnedHost = 0;  // where the host greeted the stream port from
    bool m_hostGreeted = false;
    uint16_t m_nextBlock = 1;
    uint32_t m_session = 0;
    int m_holdAtStop = 0;      // frames to keep at the next stop
    int m_heldLeft = 0;        // kept frames still to send, from m_heldBlock
    uint16_t m_heldBlock = 0;
    uint32_t m_heldSession = 0;
    bool m_streamOn = false;     // SCP set
    bool m_everStreamed = false;
    double m_lossRatio = 0.0;
    uint16_t m_lostBlock = 0;  // with m_lostPacket: never sent
    uint32_t m_lostPacket = 0;
    uint64_t m_lossState = 0;
    int m_sentFrames = 0;
    int m_damagedFrames = 0;
    int m_resentPackets = 0;
    int m_greetings = 0;
    struct SentFrame {
        uint16_t block;
        // By packet id; shared with a send still going on.
        std::shared_ptr<const std::vector<std::vector<uint8_t>>> packets;
        // Packets sent so far: only those are resent.
        std::shared_ptr<std::atomic<uint32_t>> sent;
    };
    std::deque<SentFrame> m_history;  // the last frames, for resends
    struct ResendRequest {
        uint16_t block;
        uint32_t first, last;
    };
    // Resends go out from their own thread, as from a camera's stream
    // engine: commands are answered while a long run is resent.
    std::deque<ResendRequest> m_resends;
    std::condition_variable m_resendWake;
    std::thread m_streamThread;
    std::thread m_resendThread;
    bool m_persistentIp = false;
};

}  // namespace nbxsim

#endif
