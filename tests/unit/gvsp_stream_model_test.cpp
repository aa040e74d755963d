// The GVSP receiver against a reference camera and a faulty network, seeded.
// The camera sends frames whose bytes and leader timestamps are its own
// (unique in the run) and answers resend requests from what it sent in the
// current capture. The network drops, duplicates and reorders datagrams,
// delays whole frames, loses runs of frames, sends stray datagrams with bytes
// of their own for blocks far from the stream, loses and slows resend
// answers; captures stop and start again, the camera's ids from 1, counting
// on, or across the 0xFFFF wrap. A capture either ends cleanly (a few whole
// frames, then quiet) or is cut in the middle of a frame.
//
// Checked on every stream: each frame delivered is byte-exact to what the
// camera sent for its block in the current capture, leader timestamp
// included, and is delivered once; each frame whose packets all arrived
// (first sending or an answer) is delivered unless one of the receiver's
// documented bounds applies (counted per bound and printed); the lost count
// is the frames of the capture after its first delivered one that were not
// delivered (a clean end), never more (a cut); every buffer is back at the
// end.
//
// NBX_GVSP_MODEL_STREAMS (streams per configuration) and
// NBX_GVSP_MODEL_SEED (the first seed) make a longer run with new seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "GvspReceiverRig.h"
#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "SyslogCapture.h"
#include "UDP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nbxtest::CFakeGigeCamera;

// The receiver names each frame a full map pushes out in its debug log.
const bool kDebugLogOn = setenv("SDK_LOG", "on", 1) == 0;
const char kPushedOut[] = "Get a frame from reading map11111, previous block id ";

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
    int64_t Range(int64_t lo, int64_t hi)
    {
        return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
    template <typename T>
    T Pick(std::initializer_list<T> values)
    {
        return values.begin()[Next() % values.size()];
    }

private:
    uint64_t m_state;
};

using nbxtest::GvspHeader;
using nbxtest::GvspLeader;
using nbxtest::GvspPayload;
using nbxtest::GvspTrailer;

uint16_t BlockAfter(uint16_t block, int64_t steps)
{
    const int64_t cycle = 0xFFFF;
    return static_cast<uint16_t>(((block - 1 + steps) % cycle + cycle) % cycle + 1);
}

struct Geometry {
    const char* label;
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t payload;  // image bytes in a full payload packet
};

// 4, 11 and 24 payload packets (the last one short); the largest has more
// than the 16 packets kept before a leader.
constexpr Geometry kGeometries[] = {
    {"Small", "16x4", 16, 4, 20}, {"Medium", "64x16", 64, 16, 100}, {"Large", "160x60", 160, 60, 400}};

// The receiver's documented bounds: where a frame whose packets all arrived
// may still not be delivered.
enum Bound {
    kBeforeFirst,     // its leader after its other packets, before the first completion
    kPendingBound,    // more than 16 packets before its leader
    kPastWindow,      // without a leader past the window
    kLate,            // not started before a later block completed
    kPassedTwice,     // without resend: two later blocks completed first
    kAskedOut,        // with resend: a packet came after its three requests had their time
    kFarBehind,       // more than 128 blocks behind
    kPushedOutBound,  // pushed out of a full map
    kStraysRule,      // past the window and silent while a block completed
    kBoundCount
};

const char* const kBoundNames[kBoundCount] = {"leader after its packets before the first completion",
                                              "more than 16 packets before the leader",
                                              "started without a leader past the window",
                                              "not started before a later block completed",
                                              "passed twice without resend",
                                              "asked for three times",
                                              "more than 128 blocks behind",
                                              "pushed out of a full map",
                                              "past the window and silent"};

struct Tally {
    uint64_t streams = 0;
    uint64_t captures = 0;
    uint64_t sent = 0;
    uint64_t delivered = 0;
    uint64_t counted = 0;
    uint64_t arrivedWhole = 0;  // frames whose packets all arrived
    uint64_t bounds[kBoundCount] = {};
    uint64_t strays = 0;
    uint64_t requests = 0;
};

// One frame the camera sent, and what the model saw of it.
struct Frame {
    int capture = 0;
    int64_t index = 0;  // in its capture
    uint16_t block = 0;
    uint64_t timestamp = 0;
    Bytes image;
    std::vector<Bytes> packets;  // by packet id: leader, payloads, trailer
    int64_t sentUs = 0;          // its first packet

    std::vector<int64_t> firstEvent;  // by packet id, -1 before it came
    std::vector<int64_t> firstUs;
    std::vector<std::vector<int64_t>> requestMs;  // by packet id
    std::vector<int64_t> events;                  // every datagram of it
    size_t missing = 0;
    int nonLeaderBeforeLeader = 0;
    bool nonLeaderBeforeFirstCompletion = false;  // and before its leader
    bool nonLeaderPastWindow = false;             // before its leader
    int64_t startEvent = -1;
    int64_t completeEvent = -1;  // its packets all arrived
    int64_t deliveredEvent = -1;
    std::vector<int64_t> pushedOut;
};

struct Arrival {
    int64_t us;
    uint64_t order;
    Bytes bytes;
    int frame;  // -1: a stray
    uint32_t packetId;
};

struct Later {
    bool operator()(const Arrival& a, const Arrival& b) const
    {
        return a.us != b.us ? a.us > b.us : a.order > b.order;
    }
};

struct Move {
    int64_t event;
    int64_t index;
};

constexpr int64_t kIdleUs = 30000;  // the receive thread's wait
constexpr int64_t kWindow = 4;

class StreamRun {
public:
    StreamRun(const Geometry& geometry, bool resend, uint64_t seed, Tally* tally)
        : m_geometry(geometry), m_resend(resend), m_random(seed), m_tally(tally)
    {
        m_bytes = geometry.width * geometry.height;
        m_payloads = (m_bytes + geometry.payload - 1) / geometry.payload;
        m_periodUs = m_random.Pick<int64_t>({10000, 33000});
        m_drop = m_random.Pick<double>({0.0, 0.005, 0.02, 0.05});
        m_duplicate = m_random.Pick<double>({0.0, 0.01, 0.03});
        m_jitterUs = m_random.Pick<int64_t>({0, 500, 2000});
        m_frameDelay = m_random.Pick<double>({0.0, 0.02});
        m_outage = m_random.Pick<double>({0.0, 0.01});
        m_stray = m_random.Pick<double>({0.0, 0.05, 0.15});
        m_answerLoss = m_random.Pick<double>({0.0, 0.1, 0.3});
        m_slowAnswer = m_random.Pick<double>({0.0, 0.1});
    }

    void Run()
    {
        ASSERT_TRUE(kDebugLogOn);
        m_bucket = std::make_unique<CFrameBucket>(6);
        ASSERT_EQ(m_peer.bind("127.0.0.1", 0), 0);
        m_from = m_peer.get_address();
        m_camera = std::make_unique<CFakeGigeCamera>(static_cast<int>(m_geometry.width),
                                                     static_cast<int>(m_geometry.height), 8, m_resend);
        m_receiver = std::make_unique<nbxtest::CClockedGvspReceiver>(m_camera.get(), m_from);
        ASSERT_EQ(m_receiver->InitFrames(static_cast<int>(m_geometry.payload)), 0);
        m_receiver->AttachProducer(m_bucket->GetProducer());
        m_client = m_bucket->CreateBucketClient();
        nbxtest::ClearSyslog();

        const int captures = static_cast<int>(m_random.Range(1, 3));
        uint16_t next = m_random.Chance(0.3) ? BlockAfter(0, -m_random.Range(5, 60)) : 1;
        uint64_t countedAll = 0;
        for (int c = 0; c < captures && !::testing::Test::HasFatalFailure(); ++c) {
            if (c > 0) {
                // From 1 again, counting on, or just before the wrap.
                const int mode = static_cast<int>(m_random.Range(0, 2));
                next = mode == 0 ? 1 : mode == 1 ? next : BlockAfter(0, -m_random.Range(5, 60));
            }
            const bool cut = c + 1 < captures && m_random.Chance(0.5);
            next = RunCapture(c, next, cut);
            countedAll += m_receiver->GetLostFrames();
        }
        tBucketCounters counters{};
        m_bucket->GetStatistics(&counters);
        EXPECT_EQ(static_cast<uint64_t>(counters.iFramesDropped), countedAll);
        m_receiver->CloseStream();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        EXPECT_EQ(nbxtest::FreeBuffers(*m_bucket), 5) << "buffers held after the stream closed";
        m_bucket->DestroyBucketClient(m_client);
        m_peer.close();
        ++m_tally->streams;
    }

private:
    // Sends the capture's frames; answers requests; returns the block id
    // after its last frame.
    uint16_t RunCapture(int capture, uint16_t first, bool cut)
    {
        m_capture = capture;
        m_receiver->BeginCapture();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        m_captureFrames.clear();
        m_blockToFrame.clear();
        m_deliveries.clear();
        m_moves.clear();
        ++m_tally->captures;

        const int64_t frames = m_random.Range(40, 150);
        const int64_t clean = cut ? 0 : 4;  // whole frames at the end
        const int64_t start = m_nowUs + m_random.Range(1000, 20000);
        int64_t outageLeft = 0;
        for (int64_t k = 0; k < frames; ++k) {
            const bool faulty = k < frames - clean;
            const int index = MakeFrame(capture, k, BlockAfter(first, k), start + k * m_periodUs);
            if (faulty && outageLeft == 0 && m_random.Chance(m_outage)) {
                outageLeft = m_random.Range(1, 8);
            }
            const bool lost = faulty && outageLeft > 0;
            outageLeft -= outageLeft > 0 ? 1 : 0;
            const int64_t delay = faulty && m_random.Chance(m_frameDelay) ? m_random.Range(1, 3) * m_periodUs : 0;
            Send(index, lost, delay, faulty);
            if (faulty && m_random.Chance(m_stray)) {
                SendStray(m_frames[static_cast<size_t>(index)]);
            }
        }
        const Frame& lastFrame = m_frames[static_cast<size_t>(m_captureFrames.back())];
        const int64_t end = cut ? lastFrame.sentUs + m_random.Range(0, m_periodUs / 2)
                                : lastFrame.sentUs + m_periodUs + 400000;
        Deliver(end);
        // The stop: what is still on its way is discarded with the socket's
        // queue, and the camera stops answering.
        m_queue = {};
        m_nowUs = end;
        CheckCapture(cut, end);
        return BlockAfter(first, frames);
    }

    int MakeFrame(int capture, int64_t index, uint16_t block, int64_t sentUs)
    {
        Frame f;
        f.capture = capture;
        f.index = index;
        f.block = block;
        f.timestamp = 0x5000000000ull + m_frames.size() * 977;
        f.sentUs = sentUs;
        f.image.resize(m_bytes);
        for (uint8_t& b : f.image) {
            b = static_cast<uint8_t>(m_random.Next());
        }
        f.packets.push_back(GvspLeader(block, f.timestamp, m_geometry.width, m_geometry.height));
        const bool pad = m_random.Chance(0.3);
        for (uint32_t id = 1; id <= m_payloads; ++id) {
            const size_t offset = static_cast<size_t>(id - 1) * m_geometry.payload;
            const size_t size = std::min<size_t>(m_geometry.payload, m_bytes - offset);
            Bytes p = GvspPayload(block, id, f.image.data() + offset, size);
            if (pad) {
                p.resize(gvsp::kHeaderSize + m_geometry.payload, 0xA5);  // a padded last packet
            }
            f.packets.push_back(p);
        }
        f.packets.push_back(GvspTrailer(block, m_payloads + 1, m_geometry.height));
        const size_t ids = f.packets.size();
        f.firstEvent.assign(ids, -1);
        f.firstUs.assign(ids, -1);
        f.requestMs.assign(ids, {});
        f.missing = ids;
        m_frames.push_back(std::move(f));
        const int n = static_cast<int>(m_frames.size() - 1);
        m_captureFrames.push_back(n);
        m_blockToFrame[block] = n;
        return n;
    }

    void Push(int64_t us, Bytes bytes, int frame, uint32_t id)
    {
        m_queue.push(Arrival{us, m_order++, std::move(bytes), frame, id});
    }

    void Send(int index, bool lost, int64_t delayUs, bool faulty)
    {
        const Frame& f = m_frames[static_cast<size_t>(index)];
        const int64_t spacing = m_periodUs / 2 / static_cast<int64_t>(f.packets.size());
        for (uint32_t id = 0; id < f.packets.size(); ++id) {
            const int64_t sent = f.sentUs + id * spacing;
            if (lost || (faulty && m_random.Chance(m_drop))) {
                continue;
            }
            const int copies = faulty && m_random.Chance(m_duplicate) ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                const int64_t jitter = faulty && m_jitterUs > 0 ? m_random.Range(0, m_jitterUs) : 0;
                Push(sent + 200 + jitter + delayUs, f.packets[id], index, id);
            }
        }
    }

    // A datagram from the camera's address for a block far from the stream,
    // with bytes of its own.
    void SendStray(const Frame& near)
    {
        // Half of them for blocks the stream reaches within the capture.
        const int64_t far = m_random.Chance(0.5) ? 200 : 30000;
        const int64_t offset = m_random.Range(32, far) * (m_random.Chance(0.6) ? 1 : -1);
        const uint16_t block = BlockAfter(near.block, offset);
        Bytes b;
        switch (m_random.Range(0, 5)) {
        case 0:
            b = GvspLeader(block, 0x7000000000ull + m_random.Range(0, 1 << 30), m_geometry.width,
                             m_geometry.height);
            break;
        case 1:
            b = GvspLeader(block, 0x7000000000ull, m_geometry.width + 8, m_geometry.height);
            break;
        case 2:
        case 3: {
            Bytes data(static_cast<size_t>(m_random.Range(1, m_geometry.payload)));
            for (uint8_t& x : data) {
                x = static_cast<uint8_t>(m_random.Next());
            }
            b = GvspPayload(block, static_cast<uint32_t>(m_random.Range(1, m_payloads)), data.data(), data.size());
            break;
        }
        case 4:
            b = GvspTrailer(block, static_cast<uint32_t>(m_random.Range(1, m_payloads + 1)), m_geometry.height);
            break;
        default:
            b = GvspHeader(0x8001, block, 3, 1);
            b.resize(b.size() + 4, 0);
            break;
        }
        Push(near.sentUs + m_random.Range(0, m_periodUs), std::move(b), -1, 0);
        ++m_tally->strays;
    }

    // Runs the receiver up to `end`: datagrams as they arrive, the idle
    // check after each 30 ms without one.
    void Deliver(int64_t end)
    {
        while (!::testing::Test::HasFatalFailure()) {
            const int64_t next = m_queue.empty() ? end : std::min(end, m_queue.top().us);
            while (next - m_nowUs >= kIdleUs) {
                m_nowUs += kIdleUs;
                m_receiver->now = m_nowUs / 1000;
                m_receiver->OnIdle();
                AfterCall(m_receiver->AssemblingCount());
            }
            if (m_queue.empty() || m_queue.top().us > end) {
                return;
            }
            Arrival a = m_queue.top();
            m_queue.pop();
            m_nowUs = std::max(m_nowUs, a.us);
            m_receiver->now = m_nowUs / 1000;
            if (a.frame >= 0) {
                Arrived(m_frames[static_cast<size_t>(a.frame)], a.packetId);
            }
            const size_t assembling = m_receiver->AssemblingCount();
            m_receiver->HandleDatagram(a.bytes.data(), a.bytes.size(), m_from);
            AfterCall(assembling);
        }
    }

    bool Baseline() const { return !m_deliveries.empty(); }
    // Frame index of the last completed block.
    int64_t Last() const { return m_moves.empty() ? -1 : m_moves.back().index; }

    // The model's view of a datagram of the stream, before the receiver has it.
    void Arrived(Frame& f, uint32_t id)
    {
        const int64_t event = m_event;
        f.events.push_back(event);
        const bool leader = id == 0;
        if (!leader && f.firstEvent[0] < 0) {
            ++f.nonLeaderBeforeLeader;
            f.nonLeaderBeforeFirstCompletion |= !Baseline();
            f.nonLeaderPastWindow |= Baseline() && f.index - Last() > kWindow;
        }
        if (f.startEvent < 0) {
            const bool ahead = !Baseline() || f.index > Last();
            const bool starts = leader ? ahead : Baseline() && f.index > Last() && f.index - Last() <= kWindow;
            if (starts) {
                f.startEvent = event;
            }
        }
        if (f.firstEvent[id] < 0) {
            f.firstEvent[id] = event;
            f.firstUs[id] = m_nowUs;
            if (--f.missing == 0) {
                f.completeEvent = event;
            }
        }
    }

    void AfterCall(size_t assemblingBefore)
    {
        const int64_t event = m_event++;
        // Resend requests: answered from what the camera sent in this
        // capture, some lost, some slow.
        for (const CFakeGigeCamera::Resend& r : m_camera->Resends()) {
            ++m_tally->requests;
            EXPECT_TRUE(m_resend) << "a request to a camera without resend";
            const auto it = m_blockToFrame.find(r.block);
            if (it == m_blockToFrame.end()) {
                continue;
            }
            Frame& f = m_frames[static_cast<size_t>(it->second)];
            for (uint32_t id = r.first; id <= r.last && id < f.packets.size(); ++id) {
                f.requestMs[id].push_back(m_receiver->now);
                if (f.sentUs > m_nowUs || m_random.Chance(m_answerLoss)) {
                    continue;
                }
                const int64_t delay = m_random.Chance(m_slowAnswer) ? m_random.Range(20000, 80000)
                                                                   : m_random.Range(300, 5000);
                Bytes answer = f.packets[id];
                answer[0] = 0x01;  // status: resent
                Push(m_nowUs + delay, std::move(answer), it->second, id);
            }
        }
        m_camera->ClearResends();

        CFrameBufferShared buffer;
        while (m_client->GetFullFrame(buffer, 0) == 0) {
            Delivered(*buffer, event);
            m_client->ReleaseFrame(buffer);
        }

        for (const nbxtest::SyslogLine& line : nbxtest::SyslogLines()) {
            const size_t at = line.text.find(kPushedOut);
            if (at == std::string::npos) {
                continue;
            }
            EXPECT_EQ(assemblingBefore, 3u) << "a frame pushed out of a map that was not full";
            const unsigned block = static_cast<unsigned>(std::strtoul(line.text.c_str() + at + sizeof(kPushedOut) - 1,
                                                                      nullptr, 10));
            const auto it = m_blockToFrame.find(static_cast<uint16_t>(block));
            if (it != m_blockToFrame.end()) {
                m_frames[static_cast<size_t>(it->second)].pushedOut.push_back(event);
            }
        }
        nbxtest::ClearSyslog();
    }

    void Delivered(CFrameBuffer& buffer, int64_t event)
    {
        const uint64_t timestamp = buffer.GetTimestamp();
        const size_t serial = (timestamp - 0x5000000000ull) / 977;
        ASSERT_TRUE(timestamp >= 0x5000000000ull && serial < m_frames.size() &&
                    m_frames[serial].timestamp == timestamp)
            << "a frame with a timestamp the camera never sent: " << std::hex << timestamp;
        Frame& f = m_frames[serial];
        ASSERT_EQ(f.capture, m_capture) << "a frame of an earlier capture, block " << f.block;
        ASSERT_EQ(static_cast<uint16_t>(buffer.GetFrameNo()), f.block);
        ASSERT_EQ(f.deliveredEvent, -1) << "block " << f.block << " delivered twice";
        ASSERT_EQ(buffer.GetFilledLen(), m_bytes);
        ASSERT_EQ(std::memcmp(buffer.GetBuffer(), f.image.data(), m_bytes), 0)
            << "block " << f.block << " delivered with bytes not its own";
        f.deliveredEvent = event;
        if (m_deliveries.empty() || f.index > Last()) {
            m_moves.push_back({event, f.index});
        }
        m_deliveries.push_back({event, f.index});
        ++m_tally->delivered;
    }

    // The bounds a frame whose packets all arrived falls under.
    std::vector<Bound> BoundsOf(const Frame& f) const
    {
        std::vector<Bound> bounds;
        if (f.nonLeaderBeforeFirstCompletion) {
            bounds.push_back(kBeforeFirst);
        }
        if (f.nonLeaderBeforeLeader > 16) {
            bounds.push_back(kPendingBound);
        }
        if (f.nonLeaderPastWindow) {
            bounds.push_back(kPastWindow);
        }
        for (const Move& m : m_moves) {
            if (m.index > f.index && (f.startEvent < 0 || m.event < f.startEvent)) {
                bounds.push_back(kLate);
                break;
            }
        }
        // Completions of later blocks before the frame's packets were all there.
        std::vector<int64_t> passes;
        for (const Move& d : m_deliveries) {
            if (d.index > f.index && d.event < f.completeEvent) {
                passes.push_back(d.event);
            }
        }
        if (!m_resend && passes.size() >= 2) {
            bounds.push_back(kPassedTwice);
        }
        if (m_resend && !passes.empty()) {
            bool askedOut = false;
            for (size_t id = 0; id < f.packets.size(); ++id) {
                const std::vector<int64_t>& asked = f.requestMs[id];
                askedOut |= asked.size() >= 3 && f.firstUs[id] / 1000 >= asked[2] + 30;
            }
            // No leader and none asked for when a later block completed.
            if (f.startEvent >= 0 && f.firstEvent[0] > passes.front()) {
                askedOut |= f.requestMs[0].empty() || f.requestMs[0].size() < 3;
            }
            if (askedOut) {
                bounds.push_back(kAskedOut);
            }
        }
        for (const Move& m : m_moves) {
            if (m.event < f.completeEvent && m.index - f.index > 128) {
                bounds.push_back(kFarBehind);
                break;
            }
        }
        for (int64_t e : f.pushedOut) {
            if (e < f.completeEvent) {
                bounds.push_back(kPushedOutBound);
                break;
            }
        }
        for (size_t i = 0; i + 1 < m_moves.size(); ++i) {
            const Move& before = m_moves[i];
            const Move& after = m_moves[i + 1];
            if (f.startEvent < 0 || f.startEvent > before.event || after.event > f.completeEvent ||
                f.index - after.index <= kWindow) {
                continue;
            }
            const bool silent = std::none_of(f.events.begin(), f.events.end(),
                                             [&](int64_t e) { return e > before.event && e < after.event; });
            if (silent) {
                bounds.push_back(kStraysRule);
                break;
            }
        }
        return bounds;
    }

    void CheckCapture(bool cut, int64_t end)
    {
        const int64_t firstDelivered = m_deliveries.empty() ? -1 : m_deliveries.front().index;
        uint64_t notDelivered = 0;
        for (int n : m_captureFrames) {
            const Frame& f = m_frames[static_cast<size_t>(n)];
            if (f.sentUs > end) {
                continue;  // never sent: the capture was cut before it
            }
            ++m_tally->sent;
            if (firstDelivered >= 0 && f.index > firstDelivered && f.deliveredEvent < 0) {
                ++notDelivered;
            }
            if (f.completeEvent < 0) {
                continue;
            }
            ++m_tally->arrivedWhole;
            if (f.deliveredEvent >= 0) {
                continue;
            }
            const std::vector<Bound> bounds = BoundsOf(f);
            EXPECT_FALSE(bounds.empty()) << "block " << f.block << " (frame " << f.index << " of capture " << f.capture
                                         << ") arrived whole but was not delivered, under no bound";
            if (!bounds.empty()) {
                ++m_tally->bounds[bounds.front()];
            }
        }
        const uint32_t counted = m_receiver->GetLostFrames();
        m_tally->counted += counted;
        if (cut) {
            // Frames still assembling at the stop are never counted.
            EXPECT_LE(counted, notDelivered) << "capture " << m_capture << " (cut)";
        } else {
            EXPECT_EQ(counted, notDelivered) << "capture " << m_capture;
            EXPECT_EQ(m_receiver->AssemblingCount(), 0u) << "capture " << m_capture;
        }
    }

    const Geometry m_geometry;
    const bool m_resend;
    Random m_random;
    Tally* m_tally;
    uint32_t m_bytes = 0;
    uint32_t m_payloads = 0;
    int64_t m_periodUs = 0;
    double m_drop = 0, m_duplicate = 0, m_frameDelay = 0, m_outage = 0, m_stray = 0, m_answerLoss = 0,
           m_slowAnswer = 0;
    int64_t m_jitterUs = 0;

    std::unique_ptr<CFrameBucket> m_bucket;
    CFrameBucketClient* m_client = nullptr;
    DEZezorarov::UDP m_peer;
    DEZezorarov::Address m_from;
    std::unique_ptr<CFakeGigeCamera> m_camera;
    std::unique_ptr<nbxtest::CClockedGvspReceiver> m_receiver;

    std::vector<Frame> m_frames;  // every frame of the run
    std::priority_queue<Arrival, std::vector<Arrival>, Later> m_queue;
    uint64_t m_order = 0;
    int64_t m_nowUs = 0;
    int64_t m_event = 0;  // receiver calls so far

    int m_capture = 0;
    std::vector<int> m_captureFrames;
    std::map<uint16_t, int> m_blockToFrame;
    std::vector<Move> m_deliveries;
    std::vector<Move> m_moves;  // deliveries that moved the last completed block
};

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

struct Config {
    size_t geometry;
    bool resend;
};

class GvspStreamModelTest : public ::testing::TestWithParam<Config> {};

TEST_P(GvspStreamModelTest, FramesExactOnceAndCountedOnce)
{
#ifdef NBX_TEST_UNDER_EMULATOR
    const uint64_t defaultStreams = 3;
#else
    const uint64_t defaultStreams = 12;
#endif
    const uint64_t streams = EnvNumber("NBX_GVSP_MODEL_STREAMS", defaultStreams);
    const uint64_t firstSeed = EnvNumber("NBX_GVSP_MODEL_SEED", 1);
    const Geometry& geometry = kGeometries[GetParam().geometry];
    Tally tally;
    for (uint64_t seed = firstSeed; seed < firstSeed + streams && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StreamRun(geometry, GetParam().resend, seed * 8 + GetParam().geometry * 2 + GetParam().resend, &tally).Run();
    }
    uint64_t bounded = 0;
    for (uint64_t n : tally.bounds) {
        bounded += n;
    }
    std::printf("%s, %s: %" PRIu64 " streams, %" PRIu64 " captures, %" PRIu64 " frames sent, %" PRIu64
                " delivered, %" PRIu64 " counted lost, %" PRIu64 " strays, %" PRIu64 " resend requests; %" PRIu64
                " arrived whole, %" PRIu64 " of them not delivered:\n",
                geometry.name, GetParam().resend ? "resend" : "no resend", tally.streams, tally.captures, tally.sent,
                tally.delivered, tally.counted, tally.strays, tally.requests, tally.arrivedWhole, bounded);
    for (int b = 0; b < kBoundCount; ++b) {
        if (tally.bounds[b] != 0) {
            std::printf("  %" PRIu64 " %s\n", tally.bounds[b], kBoundNames[b]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, GvspStreamModelTest,
                         ::testing::Values(Config{0, true}, Config{0, false}, Config{1, true}, Config{1, false},
                                           Config{2, true}, Config{2, false}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             return std::string(kGeometries[info.param.geometry].label) +
                                    (info.param.resend ? "WithResend" : "WithoutResend");
                         });

}  // namespace
