// The GVSP receiver's resend requests: a table of rows worked out by hand,
// and a seeded comparison with a reference model of the documented resend
// rules over random streams: drop patterns (single packets, bursts, a
// frame's last packets), duplicates and reordering, answers lost, slow or
// never given, requests the camera fails to send, clock steps of 0 to 100 ms,
// up to three frames assembling at once, and frames of many sizes on one
// receiver. Every PACKETRESEND the receiver sends is compared, in order,
// with what the model sends.
//
// The model is written from the rules, not from the receiver's code: after
// each datagram of a frame being assembled (a duplicate too) the frame is
// checked unless it completed; when a leader starts a frame every frame being
// assembled is checked first; the receive thread's idle check (after 30 ms
// without a datagram, and here at random times as well) checks every frame,
// oldest first. A check, for a frame whose leader has come:
// - when the packets accepted are not the highest id + 1: for j from 0 while
//   j < the highest id, an entry neither received nor given up (state 4)
//   whose last request is more than 29 ms old (never asked for: time 0)
//   starts a run; the run extends over the following ids below the highest
//   id that are likewise open and at least 30 ms old; PACKETRESEND (block, j,
//   last of the run) goes out, and when it was sent each entry of the run is
//   asked for once more (0 -> 2 -> 3 -> 4), at now; the scan goes on after
//   the id that ended the run;
// - when no packet was accepted for more than 30 ms: from the highest id + 1
//   the entries received or given up are skipped; the next one starts a run
//   over the open entries after it (a whole missing tail in one request),
//   asked for like a gap's; the last-packet time becomes now either way.
// Leaders are never lost here (a missing leader's requests are another rule,
// in the rows), and a frame completes only after the older ones of its round,
// so that no rule of the blocks (give-ups, the full map) takes part.
//
// NBX_GVSP_RESEND_MODEL_STREAMS (streams) and NBX_GVSP_RESEND_MODEL_SEED
// (the first seed) make a longer run with new seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "GvspReceiverRig.h"
#include "TestRandom.h"
#include "UDP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DEZezorarov::Address;
using nbxtest::TestRandom;

struct Request {
    uint16_t block;
    uint32_t first;
    uint32_t last;
    bool operator==(const Request& o) const { return block == o.block && first == o.first && last == o.last; }
};

std::string Show(const std::vector<Request>& requests, size_t from)
{
    std::ostringstream out;
    for (size_t i = from; i < requests.size(); ++i) {
        out << " (" << requests[i].block << ", " << requests[i].first << ", " << requests[i].last << ")";
    }
    return requests.size() == from ? std::string(" none") : out.str();
}

// Whether the camera fails to send request number `index` of a stream.
bool SendFails(uint64_t seed, size_t index, double rate)
{
    TestRandom r(seed ^ (0xA5A5A5A5ull + index * 0x100000001B3ull), 7);
    return r.Chance(rate);
}

// Records the receiver's requests; some fail to go out.
class ModelCamera : public nbxtest::CFakeGigeCamera {
public:
    ModelCamera(uint64_t seed, double failRate) : CFakeGigeCamera(16, 1, 8, true), m_seed(seed), m_failRate(failRate)
    {
    }
    int SendPacketResend(uint16_t blockId, uint32_t first, uint32_t last) override
    {
        const bool fails = SendFails(m_seed, requests.size(), m_failRate);
        requests.push_back({blockId, first, last});
        return fails ? -1 : 0;
    }
    std::vector<Request> requests;

private:
    uint64_t m_seed;
    double m_failRate;
};

// The resend check for one frame whose leader has come.
struct ModelFrame {
    enum : uint8_t { kMissing = 0, kReceived = 1, kOnce = 2, kTwice = 3, kGivenUp = 4 };
    uint16_t block = 0;
    uint32_t entries = 0;  // leader, payloads, trailer
    std::vector<uint8_t> state;
    std::vector<int64_t> lastRequest;
    uint32_t highest = 0;
    uint32_t count = 0;
    int64_t lastPacket = 0;

    bool Open(uint32_t id) const { return state[id] != kReceived && state[id] != kGivenUp; }
    bool Complete() const { return count == entries; }
    void Receive(uint32_t id, int64_t now)
    {
        if (state[id] == kReceived) {
            return;
        }
        state[id] = kReceived;
        highest = std::max(highest, id);
        lastPacket = now;
        ++count;
    }
    // UpdatePacketResendState: how many were given up.
    uint32_t Update(uint32_t first, uint32_t last, int64_t now)
    {
        uint32_t givenUp = 0;
        for (uint32_t id = first; id <= last; ++id) {
            EXPECT_TRUE(state[id] == kMissing || state[id] == kOnce || state[id] == kTwice);
            state[id] = static_cast<uint8_t>(state[id] == kMissing ? kOnce : state[id] + 1);
            givenUp += state[id] == kGivenUp ? 1 : 0;
            lastRequest[id] = now;
        }
        return givenUp;
    }
};

class ResendModel {
public:
    ResendModel(uint64_t seed, double failRate) : m_seed(seed), m_failRate(failRate) {}

    std::vector<ModelFrame> frames;  // being assembled, oldest first
    std::vector<Request> requests;
    uint64_t givenUp = 0;

    void Check(ModelFrame& f, int64_t now)
    {
        if (f.count != f.highest + 1) {
            auto open = [&](uint32_t id) { return f.Open(id); };
            for (uint32_t j = 0; j < f.highest && j < f.entries;) {
                if (!(open(j) && now - f.lastRequest[j] > 29)) {
                    ++j;
                    continue;
                }
                uint32_t k = j + 1;
                while (k < f.highest && open(k) && now - f.lastRequest[k] >= 30) {
                    ++k;
                }
                Send(f, j, k - 1, now);
                j = k + 1;
            }
        }
        if (now - f.lastPacket > 30) {
            uint32_t id = f.highest + 1;
            while (id < f.entries && !f.Open(id)) {
                ++id;
            }
            if (id < f.entries) {
                uint32_t last = id;
                while (last + 1 < f.entries && f.Open(last + 1)) {
                    ++last;
                }
                Send(f, id, last, now);
            }
            f.lastPacket = now;
        }
    }

    void CheckAll(int64_t now)
    {
        for (ModelFrame& f : frames) {
            Check(f, now);
        }
    }

private:
    void Send(ModelFrame& f, uint32_t first, uint32_t last, int64_t now)
    {
        const bool fails = SendFails(m_seed, requests.size(), m_failRate);
        requests.push_back({f.block, first, last});
        if (!fails) {
            givenUp += f.Update(first, last, now);
        }
    }

    uint64_t m_seed;
    double m_failRate;
};

struct Arrival {
    int64_t at;  // ms
    uint64_t order;
    int frame;  // index in the round
    uint32_t id;
    bool answer;
};

using Later = nbxtest::ArrivesLater<Arrival>;

struct Tally {
    uint64_t streams = 0;
    uint64_t frames = 0;
    uint64_t datagrams = 0;
    uint64_t checks = 0;
    uint64_t requests = 0;
    uint64_t failedSends = 0;
    uint64_t givenUp = 0;  // packets asked for three times
};

constexpr int64_t kIdleMs = 30;  // the receive thread's wait

// One stream: rounds of one to three frames on one receiver, each round's
// frames all completed (the missing packets come at last) before the next.
class StreamRun {
public:
    StreamRun(uint64_t seed, Tally* tally) : m_seed(seed), m_random(seed, 7), m_tally(tally)
    {
        m_payload = m_random.Pick<uint32_t>({20, 64, 200, 1464});
        m_drop = m_random.Pick<double>({0.0, 0.001, 0.01, 0.05, 0.2, 0.5});
        m_burst = m_random.Pick<double>({0.0, 0.0, 0.01, 0.05});
        m_cutTail = m_random.Pick<double>({0.0, 0.2, 0.5});
        m_duplicate = m_random.Pick<double>({0.0, 0.02});
        m_reorder = m_random.Pick<double>({0.0, 0.05, 0.2});
        m_answerLoss = m_random.Pick<double>({0.0, 0.3, 1.0});
        m_answerDelay = m_random.Pick<int64_t>({1, 10, 40});
        m_failRate = m_random.Pick<double>({0.0, 0.0, 0.1, 0.5});
        m_extraIdle = m_random.Pick<double>({0.0, 0.02, 0.1});
        m_rounds = static_cast<int>(m_random.Range(1, 4));
    }

    // Empty when the receiver's requests matched the model's throughout.
    std::string Run()
    {
        m_bucket = std::make_unique<CFrameBucket>(6);
        DEZezorarov::UDP peer;
        if (peer.bind("127.0.0.1", 0) != 0) {
            return "no socket";
        }
        m_from = peer.get_address();
        m_camera = std::make_shared<ModelCamera>(m_seed, m_failRate);
        m_receiver = std::make_unique<nbxtest::CClockedGvspReceiver>(m_camera.get(), m_from);
        m_model = std::make_unique<ResendModel>(m_seed, m_failRate);
        m_receiver->InitFrames(static_cast<int>(m_payload));
        m_receiver->AttachProducer(m_bucket->GetProducer());
        m_receiver->BeginCapture();
        m_receiver->now = 1000;
        m_quietFrom = m_receiver->now;
        for (int round = 0; round < m_rounds && m_failure.empty(); ++round) {
            RunRound();
        }
        // Every frame completed, and each was delivered.
        tBucketCounters counters{};
        m_bucket->GetStatistics(&counters);
        if (m_failure.empty() && static_cast<uint64_t>(counters.iFramesCaptured) != m_started) {
            m_failure = "seed " + std::to_string(m_seed) + ": " + std::to_string(counters.iFramesCaptured) +
                        " frames delivered of " + std::to_string(m_started);
        }
        m_tally->streams += 1;
        m_tally->requests += m_camera->requests.size();
        m_tally->givenUp += m_model->givenUp;
        for (size_t i = 0; i < m_camera->requests.size(); ++i) {
            m_tally->failedSends += SendFails(m_seed, i, m_failRate) ? 1 : 0;
        }
        m_receiver->CloseStream();
        m_receiver.reset();
        peer.close();
        return m_failure;
    }

private:
    struct RoundFrame {
        uint16_t block;
        std::vector<Bytes> packets;  // by packet id
        std::vector<Arrival> held;   // would complete it before an older frame
        bool started = false;
        bool done = false;
    };

    void RunRound()
    {
        // One geometry a round: 1 to 300 payload packets, the last one short
        // or full; the state table grows or is reused.
        const uint32_t payloads = static_cast<uint32_t>(
            m_random.Chance(0.7) ? m_random.Range(1, 40) : m_random.Range(41, m_payload >= 1464 ? 100 : 300));
        const uint32_t bytes = payloads * m_payload - static_cast<uint32_t>(m_random.Range(0, m_payload - 1));
        m_camera->SetGeometry(static_cast<int>(bytes), 1, 8);
        const int count = static_cast<int>(m_random.Range(1, 3));
        m_round.clear();
        for (int k = 0; k < count; ++k) {
            RoundFrame f;
            f.block = m_nextBlock;
            m_nextBlock = m_nextBlock == 0xFFFF ? 1 : static_cast<uint16_t>(m_nextBlock + 1);
            f.packets.push_back(nbxtest::GvspLeader(f.block, 0x1000 + f.block, bytes, 1));
            for (uint32_t id = 1; id <= payloads; ++id) {
                Bytes data;
                for (uint32_t i = (id - 1) * m_payload; i < id * m_payload && i < bytes; ++i) {
                    data.push_back(static_cast<uint8_t>(i * 7 + f.block));
                }
                f.packets.push_back(nbxtest::GvspPayload(f.block, id, data.data(), data.size()));
            }
            f.packets.push_back(nbxtest::GvspTrailer(f.block, payloads + 1, 1));
            m_round.push_back(std::move(f));
        }
        // The first sending: frame after frame, each packet a clock step
        // after the one before; drops, bursts, a cut tail, duplicates and
        // reordering on the way. Leaders always arrive, first in their frame.
        int64_t at = m_receiver->now + m_random.Range(0, 40);
        for (int k = 0; k < count; ++k) {
            const uint32_t n = static_cast<uint32_t>(m_round[k].packets.size());
            // The last `cut` packets lost (the trailer among them).
            const uint32_t cut = m_random.Chance(m_cutTail) ? static_cast<uint32_t>(m_random.Range(1, n - 1)) : 0;
            uint32_t burstLeft = 0;
            for (uint32_t id = 0; id < n; ++id) {
                if (id != 0) {
                    at += Step();
                    if (burstLeft == 0 && m_random.Chance(m_burst)) {
                        burstLeft = static_cast<uint32_t>(m_random.Range(1, std::max<int64_t>(1, n / 3)));
                    }
                    if (burstLeft != 0) {
                        --burstLeft;
                        continue;
                    }
                    if (id >= n - cut || m_random.Chance(m_drop)) {
                        continue;
                    }
                }
                const int64_t delay = id != 0 && m_random.Chance(m_reorder) ? m_random.Range(1, 40) : 0;
                Push({at + delay, 0, k, id, false});
                if (id != 0 && m_random.Chance(m_duplicate)) {
                    Push({at + m_random.Range(0, 20), 0, k, id, false});
                }
            }
            at += m_random.Pick<int64_t>({0, 1, 5, 31, 100});
        }
        Drain();
        // Quiet: a few idle checks, and what their answers bring.
        for (int64_t i = m_random.Range(0, 4); i > 0 && m_failure.empty(); --i) {
            Advance(m_receiver->now + kIdleMs);
            Drain();
        }
        // The rest comes at last, oldest frame first, each packet as a late
        // answer (whatever its requests), until every frame completed.
        for (size_t k = 0; k < m_round.size() && m_failure.empty(); ++k) {
            while (!m_round[k].done && m_failure.empty()) {
                const ModelFrame* f = Find(m_round[k].block);
                uint32_t id = 0;
                if (f != nullptr) {
                    std::vector<uint32_t> missing;
                    for (uint32_t i = 0; i < f->entries; ++i) {
                        if (f->state[i] != ModelFrame::kReceived) {
                            missing.push_back(i);
                        }
                    }
                    id = missing[static_cast<size_t>(m_random.Range(0, static_cast<int64_t>(missing.size()) - 1))];
                }
                Push({m_receiver->now + Step(), 0, static_cast<int>(k), id, true});
                Drain();
            }
        }
    }

    int64_t Step()
    {
        const int64_t r = m_random.Range(0, 99);
        if (r < 50) {
            return 0;
        }
        if (r < 75) {
            return 1;
        }
        if (r < 88) {
            return m_random.Range(2, 10);
        }
        if (r < 97) {
            return m_random.Range(28, 32);
        }
        return m_random.Range(40, 100);
    }

    void Push(Arrival a)
    {
        a.order = m_order++;
        m_queue.push(a);
    }

    ModelFrame* Find(uint16_t block)
    {
        for (ModelFrame& f : m_model->frames) {
            if (f.block == block) {
                return &f;
            }
        }
        return nullptr;
    }

    // Time passes to `ms`: the idle checks of a socket quiet for the wait on
    // the way, and now and then one more.
    void Advance(int64_t ms)
    {
        while (m_failure.empty() && ms - m_quietFrom >= kIdleMs) {
            m_quietFrom += kIdleMs;
            Idle(m_quietFrom);
        }
        if (m_failure.empty() && ms > m_receiver->now && m_random.Chance(m_extraIdle)) {
            Idle(m_random.Range(m_receiver->now + 1, ms));
        }
        m_receiver->now = std::max(m_receiver->now, ms);
    }

    void Idle(int64_t ms)
    {
        m_receiver->now = std::max(m_receiver->now, ms);
        const size_t before = m_model->requests.size();
        m_receiver->OnIdle();
        m_model->CheckAll(m_receiver->now);
        m_tally->checks += m_model->frames.size();
        Compare("idle check", before);
    }

    void Drain()
    {
        while (!m_queue.empty() && m_failure.empty()) {
            const Arrival a = m_queue.top();
            m_queue.pop();
            Advance(a.at);
            if (m_failure.empty()) {
                Deliver(a);
            }
        }
    }

    void Deliver(const Arrival& a)
    {
        RoundFrame& rf = m_round[static_cast<size_t>(a.frame)];
        if (rf.done || (a.id != 0 && !rf.started)) {
            return;  // after it completed (late), or nothing before its leader here
        }
        ModelFrame* f = Find(rf.block);
        if (f != nullptr && f->state[a.id] != ModelFrame::kReceived && f->count + 1 == f->entries) {
            for (int k = 0; k < a.frame; ++k) {
                if (!m_round[static_cast<size_t>(k)].done) {
                    rf.held.push_back(a);  // it would complete this frame before an older one
                    return;
                }
            }
        }
        Bytes bytes = rf.packets[a.id];
        if (a.answer) {
            bytes[0] = 0x01;  // status 0x0100: a resent packet
        }
        const int64_t now = m_receiver->now;
        const size_t before = m_model->requests.size();
        m_receiver->HandleDatagram(bytes.data(), bytes.size(), m_from);
        m_quietFrom = now;
        m_tally->datagrams += 1;
        std::string what;
        if (a.id == 0 && f == nullptr) {
            // A leader starts a frame: the others are checked first.
            m_model->CheckAll(now);
            m_tally->checks += m_model->frames.size();
            ModelFrame nf;
            nf.block = rf.block;
            nf.entries = static_cast<uint32_t>(rf.packets.size());
            nf.state.assign(nf.entries, ModelFrame::kMissing);
            nf.lastRequest.assign(nf.entries, 0);
            nf.lastPacket = now;
            nf.Receive(0, now);
            m_model->frames.push_back(nf);
            m_model->Check(m_model->frames.back(), now);
            m_tally->checks += 1;
            rf.started = true;
            m_tally->frames += 1;
            ++m_started;
            what = "leader of block " + std::to_string(rf.block);
        } else if (f != nullptr) {
            f->Receive(a.id, now);
            what = "packet " + std::to_string(a.id) + " of block " + std::to_string(rf.block);
            if (f->Complete()) {
                m_model->frames.erase(m_model->frames.begin() + (f - m_model->frames.data()));
                rf.done = true;
                // Held packets of the next frame may come now.
                for (RoundFrame& later : m_round) {
                    for (Arrival h : later.held) {
                        h.at = now;
                        Push(h);
                    }
                    later.held.clear();
                }
            } else {
                m_model->Check(*f, now);
                m_tally->checks += 1;
            }
        }
        Compare(what, before);
    }

    void Compare(const std::string& what, size_t before)
    {
        const std::vector<Request>& actual = m_camera->requests;
        const std::vector<Request>& expected = m_model->requests;
        const bool same = actual.size() == expected.size() && std::equal(actual.begin(), actual.end(), expected.begin());
        const size_t assembling = m_model->frames.size();
        if (same && m_receiver->AssemblingCount() == assembling) {
            Answer();
            return;
        }
        std::ostringstream out;
        out << "seed " << m_seed << ", at " << m_receiver->now << " ms after " << what << ": requests";
        out << Show(actual, std::min(before, actual.size())) << "; the model's" << Show(expected, before);
        out << "; frames assembling " << m_receiver->AssemblingCount() << ", the model's " << assembling;
        for (const ModelFrame& f : m_model->frames) {
            out << "; block " << f.block << " highest " << f.highest << " of " << f.entries << ":";
            for (uint32_t id = 0; id < f.entries && id < 80; ++id) {
                out << " " << static_cast<int>(f.state[id]);
                if (f.lastRequest[id] != 0) {
                    out << "@" << f.lastRequest[id];
                }
            }
        }
        m_failure = out.str();
    }

    // The camera answers each request that went out, packet by packet,
    // unless an answer is lost; now and then one is slow.
    void Answer()
    {
        const std::vector<Request>& requests = m_camera->requests;
        for (; m_answered < requests.size(); ++m_answered) {
            if (SendFails(m_seed, m_answered, m_failRate)) {
                continue;
            }
            const Request& r = requests[m_answered];
            int frame = -1;
            for (size_t k = 0; k < m_round.size(); ++k) {
                frame = m_round[k].block == r.block ? static_cast<int>(k) : frame;
            }
            const int64_t delay = m_random.Chance(0.1) ? m_random.Range(20, 80) : m_random.Range(0, m_answerDelay);
            for (uint32_t id = r.first; frame >= 0 && id <= r.last; ++id) {
                if (!m_random.Chance(m_answerLoss)) {
                    Push({m_receiver->now + delay + (m_random.Chance(0.2) ? 1 : 0), 0, frame, id, true});
                }
            }
        }
    }

    uint64_t m_seed;
    TestRandom m_random;
    Tally* m_tally;
    uint32_t m_payload;
    double m_drop;
    double m_burst;
    double m_cutTail;
    double m_duplicate;
    double m_reorder;
    double m_answerLoss;
    int64_t m_answerDelay;
    double m_failRate;
    double m_extraIdle;
    int m_rounds;

    std::unique_ptr<CFrameBucket> m_bucket;
    Address m_from;
    std::shared_ptr<ModelCamera> m_camera;
    std::unique_ptr<nbxtest::CClockedGvspReceiver> m_receiver;
    std::unique_ptr<ResendModel> m_model;
    std::vector<RoundFrame> m_round;
    std::priority_queue<Arrival, std::vector<Arrival>, Later> m_queue;
    uint64_t m_order = 0;
    size_t m_answered = 0;
    uint64_t m_started = 0;
    uint16_t m_nextBlock = 1;
    int64_t m_quietFrom = 0;
    std::string m_failure;
};

// Rows by hand: 16 x 4 Mono8 in 20-byte payloads, ids 1-4 (the last one
// 4 bytes), trailer 5; the clock starts at 1000 ms.
constexpr uint32_t kRowWidth = 16;
constexpr uint32_t kRowHeight = 4;
constexpr int kRowPayload = 20;

Bytes RowPacket(uint16_t block, uint32_t id, uint16_t status)
{
    if (id == 0) {
        return nbxtest::GvspLeader(block, 0x1000 + block, kRowWidth, kRowHeight, 1, status);
    }
    if (id == 5) {
        Bytes b = nbxtest::GvspTrailer(block, 5, kRowHeight);
        b[0] = static_cast<uint8_t>(status >> 8);
        return b;
    }
    Bytes data;
    for (uint32_t i = (id - 1) * kRowPayload; i < id * kRowPayload && i < kRowWidth * kRowHeight; ++i) {
        data.push_back(static_cast<uint8_t>(i * 7 + block));
    }
    return nbxtest::GvspPayload(block, id, data.data(), data.size(), status);
}

// A datagram, time passing (then the idle check, or not), or what the
// camera's next requests answer.
struct RowStep {
    enum Kind { kDatagram, kWait, kIdle, kSendResult } kind;
    uint16_t block;
    uint32_t id;
    uint16_t status;
    int value;
};

RowStep P(uint16_t block, uint32_t id, uint16_t status = 0)
{
    return {RowStep::kDatagram, block, id, status, 0};
}

RowStep Wait(int ms)
{
    return {RowStep::kWait, 0, 0, 0, ms};
}

RowStep Idle(int ms)
{
    return {RowStep::kIdle, 0, 0, 0, ms};
}

RowStep SendResult(int result)
{
    return {RowStep::kSendResult, 0, 0, 0, result};
}

std::vector<RowStep> WholeRow(uint16_t block)
{
    return {P(block, 0), P(block, 1), P(block, 2), P(block, 3), P(block, 4), P(block, 5)};
}

// A request and the time it went out.
struct Timed {
    uint16_t block;
    uint32_t first;
    uint32_t last;
    int64_t atMs;
};

std::string Show(const std::vector<Timed>& requests)
{
    std::ostringstream out;
    for (const Timed& r : requests) {
        out << " (" << r.block << ", " << r.first << ", " << r.last << ") at " << r.atMs;
    }
    return out.str();
}

struct RowCase {
    const char* what;
    std::vector<RowStep> steps;
    std::vector<Timed> requests;  // in order, those that failed included
    std::vector<uint16_t> delivered;
};

TEST(GvspResendRows, RequestsWorkedOutByHand)
{
    const std::vector<RowStep> whole1 = WholeRow(1);
    auto after = [](std::vector<RowStep> first, std::initializer_list<RowStep> rest) {
        first.insert(first.end(), rest);
        return first;
    };
    const RowCase cases[] = {
        // Packet 3 is asked for at 1000; the trailer at 1010 raises the
        // highest id; copies at 1031 and 1061 raise nothing, yet each check
        // finds it 30 ms old.
        {"a gap asked for again once 30 ms old, though no higher packet came",
         {P(1, 0), P(1, 1), P(1, 2), P(1, 4), Wait(10), P(1, 5), Wait(21), P(1, 1), Wait(30), P(1, 2), Wait(30),
          P(1, 1), Idle(31), P(1, 3, 0x0100)},
         {{1, 3, 3, 1000}, {1, 3, 3, 1031}, {1, 3, 3, 1061}},
         {1}},
        // Gaps asked for at 1000 and 1010 are due again each in its turn,
        // at the idle checks of 1030 and 1040.
        {"two gaps asked for at different times, each again 30 ms after its own request",
         {P(1, 0), P(1, 1), P(1, 3), Wait(10), P(1, 5), Idle(20), Idle(10), Idle(30), Idle(30), Idle(30),
          P(1, 2, 0x0100), P(1, 4, 0x0100)},
         {{1, 2, 2, 1000}, {1, 4, 4, 1010}, {1, 2, 2, 1030}, {1, 4, 4, 1040}, {1, 2, 2, 1070}, {1, 4, 4, 1070}},
         {1}},
        // The request that could not be sent goes out at the next check
        // (a copy at 1001), then at 1031 and 1061; the trailer, quiet since
        // 1000, at 1031 and 1091 (the tail's own 30 ms).
        {"a request not sent goes out at the next check",
         {SendResult(-1), P(1, 0), P(1, 1), P(1, 2), P(1, 4), SendResult(0), Wait(1), P(1, 2), Idle(30), Idle(30),
          Idle(30), P(1, 5), P(1, 3, 0x0100)},
         {{1, 3, 3, 1000}, {1, 3, 3, 1001}, {1, 3, 3, 1031}, {1, 5, 5, 1031}, {1, 3, 3, 1061}, {1, 5, 5, 1091}},
         {1}},
        // The tail rule asks for 2-5 at 1031; packet 4 at 1040 makes 2-3 a
        // gap, asked for again at 1061 (30 ms after the tail's request) and
        // 1092; the trailer, asked for by the tail at 1031, once more at 1092
        // (quiet since 1040) and 1123.
        {"a gap the tail rule asked for is due 30 ms after that request",
         {P(1, 0), P(1, 1), Idle(31), Wait(9), P(1, 4, 0x0100), Idle(21), Idle(31), Idle(31), Idle(31), Idle(31)},
         {{1, 2, 5, 1031}, {1, 2, 3, 1061}, {1, 2, 3, 1092}, {1, 5, 5, 1092}, {1, 5, 5, 1123}},
         {}},
        // Asked for three times in one run; the late answers still complete
        // the frame.
        {"a whole missing tail asked for in one request, three times",
         {P(1, 0), P(1, 1), Idle(31), Idle(31), Idle(31), Idle(31), P(1, 3, 0x0100), Idle(31), P(1, 2, 0x0100),
          P(1, 4, 0x0100), P(1, 5, 0x0100)},
         {{1, 2, 5, 1031}, {1, 2, 5, 1062}, {1, 2, 5, 1093}},
         {1}},
        // Four packets before the leader: the leader is asked for; when it
        // comes the packets kept are placed and the gap is asked for at
        // once, then again after 30 ms.
        {"a gap after a missing leader's request",
         after(whole1, {P(2, 1), P(2, 2), P(2, 4), P(2, 5), P(2, 0, 0x0100), Idle(30), P(2, 3, 0x0100)}),
         {{2, 0, 0, 1000}, {2, 3, 3, 1000}, {2, 3, 3, 1030}},
         {1, 2}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFrameBucket bucket(6);
        CFrameBucketClient* client = bucket.CreateBucketClient();
        DEZezorarov::UDP peer;
        ASSERT_EQ(peer.bind("127.0.0.1", 0), 0);
        nbxtest::CFakeGigeCamera camera(kRowWidth, kRowHeight, 8, true);
        nbxtest::CClockedGvspReceiver receiver(&camera, peer.get_address());
        ASSERT_EQ(receiver.InitFrames(kRowPayload), 0);
        receiver.AttachProducer(bucket.GetProducer());
        receiver.BeginCapture();
        std::vector<uint16_t> delivered;
        std::vector<Timed> requests;
        for (const RowStep& step : c.steps) {
            switch (step.kind) {
            case RowStep::kDatagram: {
                const Bytes b = RowPacket(step.block, step.id, step.status);
                receiver.HandleDatagram(b.data(), b.size(), peer.get_address());
                break;
            }
            case RowStep::kWait:
                receiver.now += step.value;
                break;
            case RowStep::kIdle:
                receiver.now += step.value;
                receiver.OnIdle();
                break;
            case RowStep::kSendResult:
                camera.SetResendResult(step.value);
                break;
            }
            CFrameBufferShared frame;
            while (client->GetFullFrame(frame, 0) == 0) {
                delivered.push_back(static_cast<uint16_t>(frame->GetFrameNo()));
                client->ReleaseFrame(frame);
            }
            const std::vector<nbxtest::CFakeGigeCamera::Resend> sent = camera.Resends();
            for (size_t i = requests.size(); i < sent.size(); ++i) {
                requests.push_back({sent[i].block, sent[i].first, sent[i].last, receiver.now});
            }
        }
        EXPECT_EQ(Show(requests), Show(c.requests));
        EXPECT_EQ(delivered, c.delivered);
        receiver.CloseStream();
        bucket.DestroyBucketClient(client);
        peer.close();
    }
}

TEST(GvspResendModelTest, RequestsAsTheRulesSayOverRandomStreams)
{
    const uint64_t streams = nbxtest::EnvNumber("NBX_GVSP_RESEND_MODEL_STREAMS", 400);
    const uint64_t first = nbxtest::EnvNumber("NBX_GVSP_RESEND_MODEL_SEED", 1);
    Tally tally;
    uint64_t failed = 0;
    for (uint64_t seed = first; seed < first + streams; ++seed) {
        StreamRun run(seed, &tally);
        const std::string failure = run.Run();
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            if (++failed >= 5) {
                break;
            }
        }
    }
    std::printf("resend model: %llu streams (seeds %llu-%llu), %llu frames, %llu datagrams, %llu checks, "
                "%llu requests (%llu not sent), %llu packets given up\n",
                static_cast<unsigned long long>(tally.streams), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + streams - 1), static_cast<unsigned long long>(tally.frames),
                static_cast<unsigned long long>(tally.datagrams), static_cast<unsigned long long>(tally.checks),
                static_cast<unsigned long long>(tally.requests), static_cast<unsigned long long>(tally.failedSends),
                static_cast<unsigned long long>(tally.givenUp));
}

}  // namespace
