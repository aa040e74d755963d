// The GVSP receiver against a reference camera and a faulty network, seeded,
// judged by the rules the receiver's header states. The camera sends frames
// whose bytes and leader timestamps are its own (unique in the run) and
// answers resend requests from what it sent in the current capture, or not at
// all. The network drops, duplicates and reorders datagrams, delays whole
// frames, loses runs of frames, damages bursts of frames in a row (the map
// fills with frames in the window), sends stray datagrams with bytes of their
// own for blocks far from the stream, loses and slows resend answers. The
// camera's count starts over within a capture (at 1, or by a jump back or far
// ahead); captures stop and start again, the camera's ids from 1, counting
// on, or across the 0xFFFF wrap, and whole frames of the stopped capture may
// arrive after the start (a camera still emptying its buffer). A capture ends
// cleanly (a few whole frames, then quiet), is cut in the middle of a frame,
// or ends with a frame owed (skipped by the next one, its missing packet
// never sent nor answered).
//
// The model reads the receiver's state as the header names it (L, whether a
// frame completed since the start, the frames being assembled with what they
// have, the blocks given up in the window) before and after every call, and
// judges by the header's rules: the window (the 4 blocks after L, and after
// each block ahead of L being assembled or given up in the window), what
// starts a frame, which frame a full map gives up, the stray rule, the
// restart of the count. Checked on every stream: each frame delivered is
// byte-exact to what the camera sent for its block, leader timestamp
// included, delivered once, and of the current capture (or of the previous
// one, arriving whole after the start, before any of this capture was
// delivered); L moves only to a block that completed ahead of it, or back to
// the block before a late leader that the evidence of a restart allows; a
// full map gives up a frame past the window that is not about to complete if
// it has one, else the oldest that is neither about to complete nor waiting,
// else the new block; each frame whose packets all arrived (first sending
// or an answer) is delivered unless one of the header's bounds applies
// (counted per bound and printed); after a restart of the count at most 8
// whole frames of the new count are lost, and counted; the lost count is the
// frames skipped in each run of the camera's count, never more than that plus
// the frames of a restarted count before its first delivery and, where that
// delivery lies at most 1,024 blocks ahead of the last block that moved L
// (an outage to the receiver), the blocks between; every buffer is back at
// the end.
//
// NBX_GVSP_MODEL_STREAMS (streams per configuration) and
// NBX_GVSP_MODEL_SEED (the first seed) make a longer run with new seeds;
// NBX_GVSP_MODEL_TRACE prints every call (the datagram, L and the lost count
// before and after, the frames being assembled) and each capture's runs of
// the camera's count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "GvspReceiverRig.h"
#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "SyslogCapture.h"
#include "TestRandom.h"
#include "UDP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nbxtest::CFakeGigeCamera;
using nbxtest::TestRandom;
using Assembling = CGVSPReceiverBySocket::AssemblingFrame;

// The receiver names each frame a full map pushes out in its debug log.
const bool kDebugLogOn = setenv("SDK_LOG", "on", 1) == 0;
const char kPushedOut[] = "Get a frame from reading map11111, previous block id ";
const char kRefused[] = "GVSP frames all completing, block id ";

using nbxtest::GvspHeader;
using nbxtest::GvspLeader;
using nbxtest::GvspPayload;
using nbxtest::GvspTrailer;

using nbxtest::BlockAfter;

// The header's numbers.
constexpr uint32_t kWindow = 4;           // blocks after L, after a frame being assembled or a block given up
constexpr uint32_t kWaitBlocks = 6;       // a frame waiting for a slower path holds its place this far
constexpr uint32_t kJumpBlocks = 1024;    // further ahead: the count started over
constexpr uint64_t kRestartBound = 8;     // frames a restart of the count may cost
constexpr int64_t kFarBehindBlocks = 128;  // given up behind L

// Closer forward than half the cycle: ahead.
bool Ahead(uint16_t from, uint16_t to)
{
    const uint32_t d = nbxtest::BlockSteps(from, to);
    return d != 0 && d < 0x8000;
}

bool WithinWindowAfter(uint16_t from, uint16_t block)
{
    const uint32_t d = nbxtest::BlockSteps(from, block);
    return d != 0 && d <= kWindow;
}

// The receiver's state as the header names it.
struct View {
    bool baseline = false;  // a frame completed since the start
    uint16_t mark = 0;      // L
    std::vector<Assembling> frames;  // being assembled, oldest first
    std::vector<uint16_t> givenUp;   // given up in the window ahead of L
    uint32_t lost = 0;

    bool Has(uint16_t block) const
    {
        return std::any_of(frames.begin(), frames.end(), [&](const Assembling& f) { return f.block == block; });
    }
    // After L, and after each block ahead of it being assembled or given up
    // in the window; before the first completion only after those.
    bool InWindow(uint16_t block) const
    {
        if (baseline && !Ahead(mark, block)) {
            return false;
        }
        if (baseline && WithinWindowAfter(mark, block)) {
            return true;
        }
        auto after = [&](uint16_t from) { return (!baseline || Ahead(mark, from)) && WithinWindowAfter(from, block); };
        return std::any_of(frames.begin(), frames.end(), [&](const Assembling& f) { return after(f.block); }) ||
               std::any_of(givenUp.begin(), givenUp.end(), after);
    }
    bool PastWindow(uint16_t block) const { return baseline && Ahead(mark, block) && !InWindow(block); }
};

struct Geometry {
    const char* label;
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t payload;  // image bytes in a full payload packet
};

// 4, 11 and 24 payload packets (the last one short).
constexpr Geometry kGeometries[] = {
    {"Small", "16x4", 16, 4, 20}, {"Medium", "64x16", 64, 16, 100}, {"Large", "160x60", 160, 60, 400}};

// The header's bounds: where a frame whose packets all arrived may still not
// be delivered.
enum Bound {
    kBeforeFirst,      // a packet before its leader, before the first completion: dropped
    kPastWindow,       // a packet before its leader, past the window: dropped
    kLate,             // a datagram at or behind L, not being assembled: dropped
    kPassedTwice,      // without resend: two later blocks completed first
    kAskedOut,         // with resend: a packet came after its three requests had their time
    kFarBehind,        // more than 128 blocks behind
    kPushedOutBound,   // pushed out of a full map
    kRefusedBound,     // given up for a full map of frames about to complete
    kStraysRule,       // past the window and silent while a block completed
    kFirstCompletion,  // past the window at the first completion
    kCountStartedOver,  // given up or not yet started when the camera's count started over
    kStaleCandidate,    // within the 4 after the previous capture's end, complete behind L
    kBoundCount
};

const char* const kBoundNames[kBoundCount] = {"leader after its packets before the first completion",
                                              "started without a leader past the window",
                                              "not started before a later block completed",
                                              "passed twice without resend",
                                              "asked for three times",
                                              "more than 128 blocks behind",
                                              "pushed out of a full map",
                                              "given up for a full map of frames about to complete",
                                              "past the window and silent",
                                              "past the window at the first completion",
                                              "the camera's count started over",
                                              "within the 4 blocks after the previous capture's end, behind L"};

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
    uint64_t restartsBack = 0;   // the camera's count went back within a capture
    uint64_t restartsAhead = 0;  // ... or jumped far ahead
    uint64_t recognised = 0;     // restarts the receiver told from late frames
    uint64_t jumps = 0;          // completions far ahead taken as a count started over
    uint64_t staleSent = 0;      // frames of the stopped capture sent after the start
    uint64_t staleDelivered = 0;
    uint64_t owedEnds = 0;        // captures that ended with a frame owed
    uint64_t evictions = 0;
    uint64_t evictionsInWindow = 0;  // the map full with frames in the window
    uint64_t refusals = 0;           // new blocks given up for a full map
    uint64_t restartLost = 0;        // whole frames a restart of the count cost
    uint64_t restartLostMost = 0;    // the most of them in one restart
};

// One frame the camera sent, and what the model saw of it.
struct Frame {
    int capture = 0;   // the capture it belongs to
    int sentIn = 0;    // the capture it was sent in (a later one for a frame sent after the start)
    uint16_t block = 0;
    uint64_t timestamp = 0;
    Bytes image;
    std::vector<Bytes> packets;  // by packet id: leader, payloads, trailer
    int64_t sentUs = 0;          // its first packet
    int64_t neverSent = -1;      // a packet the camera never sends nor resends
    int64_t cutAfter = -1;       // the last packet sent of a frame cut by a restart
    int64_t firstDrop = -1;      // a packet lost on its first sending

    std::vector<int64_t> firstEvent;  // by packet id, -1 before it came
    std::vector<int64_t> firstUs;
    std::vector<std::vector<int64_t>> requestMs;  // by packet id
    std::vector<int64_t> events;                  // every datagram of it
    size_t missing = 0;
    bool droppedBeforeFirst = false;  // a packet before its leader, before the first completion
    bool droppedPastWindow = false;   // a packet before its leader, past the window
    std::vector<int64_t> lateEvents;  // datagrams dropped at or behind L
    int64_t completeEvent = -1;       // its packets all arrived
    int64_t deliveredEvent = -1;
    bool movedMark = false;  // its completion moved L
    // Its leader restarted the count: the blocks from this one up to it are
    // counted at least (the latest first block the evidence allows).
    int32_t countedFrom = -1;
    // Given up by a rule that judges the map: the bound and the event.
    std::vector<std::pair<Bound, int64_t>> givenUp;
};

struct Arrival {
    int64_t at;  // us
    uint64_t order;
    Bytes bytes;
    int frame;  // -1: a stray
    uint32_t packetId;
};

using Later = nbxtest::ArrivesLater<Arrival>;

enum class End { kClean, kCut, kOwed };

class StreamRun {
public:
    StreamRun(const Geometry& geometry, bool resend, uint64_t seed, Tally* tally)
        : m_geometry(geometry), m_resend(resend), m_random(seed, 1), m_tally(tally)
    {
        m_bytes = geometry.width * geometry.height;
        m_payloads = (m_bytes + geometry.payload - 1) / geometry.payload;
        m_periodUs = m_random.Pick<int64_t>({10000, 33000});
        m_drop = m_random.Pick<double>({0.0, 0.005, 0.02, 0.05});
        m_duplicate = m_random.Pick<double>({0.0, 0.01, 0.03});
        m_jitterUs = m_random.Pick<int64_t>({0, 500, 2000});
        m_frameDelay = m_random.Pick<double>({0.0, 0.02});
        m_outage = m_random.Pick<double>({0.0, 0.01});
        m_burst = m_random.Pick<double>({0.0, 0.02});
        m_stray = m_random.Pick<double>({0.0, 0.05, 0.15});
        // 1.0: a camera that takes requests and answers none.
        m_answerLoss = m_random.Pick<double>({0.0, 0.1, 0.3, 1.0});
        m_slowAnswer = m_random.Pick<double>({0.0, 0.1});
        m_restart = m_random.Pick<double>({0.0, 0.5});
        m_stale = m_random.Pick<double>({0.0, 0.5});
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
        const uint64_t deliveredBefore = m_tally->delivered;
        m_lastDatagram.assign(0x10000, -1);
        nbxtest::ClearSyslog();

        const int captures = static_cast<int>(m_random.Range(1, 3));
        uint16_t next = m_random.Chance(0.3) ? BlockAfter(0, -m_random.Range(5, 60)) : 1;
        uint64_t countedAll = 0;
        for (int c = 0; c < captures && !::testing::Test::HasFatalFailure(); ++c) {
            if (c > 0) {
                // From 1 again, counting on, or just before the wrap.
                const int mode = static_cast<int>(m_random.Range(0, 2));
                next = NewCaptureStart(mode == 0 ? 1 : mode == 1 ? next : BlockAfter(0, -m_random.Range(5, 60)), next);
            }
            End end = End::kClean;
            if (c + 1 < captures) {
                end = m_random.Pick<End>({End::kClean, End::kCut, End::kOwed});
            } else if (m_random.Chance(0.3)) {
                end = End::kOwed;
            }
            next = RunCapture(c, next, end);
            countedAll += m_receiver->GetLostFrames();
        }
        tBucketCounters counters{};
        m_bucket->GetStatistics(&counters);
        EXPECT_EQ(static_cast<uint64_t>(counters.iFramesDropped), countedAll);
        m_receiver->CloseStream();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        EXPECT_EQ(nbxtest::FreeBuffers(*m_bucket), m_tally->delivered != deliveredBefore ? 5 : 6)
            << "buffers held after the stream closed";
        m_bucket->DestroyBucketClient(m_client);
        m_peer.close();
        ++m_tally->streams;
    }

private:
    // The first block of a new capture. After frames of the stopped capture
    // that come after the start, the header cannot tell a new count that
    // lies 2 to 1,024 blocks ahead of their last one from an outage, nor one
    // that goes back fewer than 2 blocks from late copies: the camera counts
    // on then.
    uint16_t NewCaptureStart(uint16_t wanted, uint16_t countingOn)
    {
        m_staleToSend.clear();
        if (!m_random.Chance(m_stale)) {
            return wanted;
        }
        // The camera still has 1 or 2 frames of the stopped capture.
        const int n = static_cast<int>(m_random.Range(1, 2));
        uint16_t block = countingOn;
        for (int k = 0; k < n; ++k) {
            m_staleToSend.push_back(MakeFrame(m_capture, block, 0));
            block = BlockAfter(block, 1);
        }
        const uint16_t last = BlockAfter(block, -1);
        if (wanted == block) {
            return wanted;
        }
        const uint32_t ahead = nbxtest::BlockSteps(last, wanted);
        const bool back = !Ahead(last, wanted) && nbxtest::BlockSteps(wanted, last) >= 16;
        const bool far = ahead > kJumpBlocks + 100 && ahead < 0x8000 - 300;
        return back || far ? wanted : block;
    }

    // Where the camera's count goes when it starts over within a capture,
    // after `last`: at 1, back, or far ahead, where the header tells it from
    // late copies or an outage.
    uint16_t RestartBlock(uint16_t last)
    {
        const int mode = static_cast<int>(m_random.Range(0, 2));
        if (mode == 0) {
            const uint32_t ahead = nbxtest::BlockSteps(last, 1);
            const bool back = !Ahead(last, 1) && nbxtest::BlockSteps(1, last) >= 16;
            if (back || (ahead > kJumpBlocks + 200 && ahead < 0x8000 - 300)) {
                ++(back ? m_tally->restartsBack : m_tally->restartsAhead);
                return 1;
            }
        }
        if (mode == 1) {
            ++m_tally->restartsBack;
            return BlockAfter(last, -m_random.Range(16, 20000));
        }
        ++m_tally->restartsAhead;
        return BlockAfter(last, m_random.Range(kJumpBlocks + 200, 30000));
    }

    // Sends the capture's frames; answers requests; returns the block id
    // after its last frame.
    uint16_t RunCapture(int capture, uint16_t first, End endMode)
    {
        m_capture = capture;
        m_captureHasPreviousEnd = m_havePreviousEnd;
        m_capturePreviousEnd = m_previousEnd;
        m_receiver->BeginCapture();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        m_lastMove = m_event - 1;
        m_sequence.clear();
        m_sentBlocks.clear();
        m_restartUs = -1;
        m_arrivedBlocks.clear();
        m_deliveries.clear();
        ClearEvidence();
        ++m_tally->captures;

        // Frames of the stopped capture first, as a camera empties its buffer.
        int64_t at = m_nowUs + m_random.Range(200, 2000);
        for (int n : m_staleToSend) {
            Frame& f = m_frames[static_cast<size_t>(n)];
            f.sentIn = capture;
            f.sentUs = at;
            m_sequence.push_back(n);
            Send(n, false, 0, true);
            at += m_periodUs / 2;
            ++m_tally->staleSent;
        }
        m_staleToSend.clear();

        const int64_t frames = m_random.Range(40, 150);
        const int64_t clean = endMode == End::kClean ? 4 : endMode == End::kOwed ? 2 : 0;
        // The count starts over mid-stream, or right after the start.
        const int64_t restartAt =
            m_random.Chance(m_restart) ? (m_random.Chance(0.25) ? m_random.Range(1, 3) : m_random.Range(10, frames - 10))
                                       : -1;
        const int64_t start = at + m_random.Range(3000, 20000);
        int64_t outageLeft = 0;
        int64_t burstLeft = 0;
        uint16_t block = first;
        for (int64_t k = 0; k < frames; ++k) {
            if (k == restartAt) {
                block = RestartBlock(BlockAfter(block, -1));
                m_restartUs = start + k * m_periodUs;
            }
            const bool faulty = k < frames - clean;
            const int index = MakeFrame(capture, block, start + k * m_periodUs);
            m_sequence.push_back(index);
            m_sentBlocks[block].push_back(index);
            block = BlockAfter(block, 1);
            if (faulty && outageLeft == 0 && m_random.Chance(m_outage)) {
                outageLeft = m_random.Range(1, 8);
            }
            const bool lost = faulty && outageLeft > 0;
            outageLeft -= outageLeft > 0 ? 1 : 0;
            if (faulty && burstLeft == 0 && m_random.Chance(m_burst)) {
                burstLeft = m_random.Range(3, 5);
            }
            Frame& f = m_frames[static_cast<size_t>(index)];
            if (burstLeft > 0) {
                // One payload packet lost on its first sending.
                f.firstDrop = static_cast<int64_t>(m_random.Range(1, m_payloads));
                --burstLeft;
            }
            if (k + 1 == restartAt && m_random.Chance(0.5)) {
                // The camera starts over in the middle of this frame.
                f.cutAfter = m_random.Range(0, static_cast<int64_t>(m_payloads));
            }
            if (endMode == End::kOwed && k == frames - 2) {
                // Skipped by the last frame, and still owed at the stop.
                f.neverSent = m_random.Range(1, m_payloads);
            }
            // A whole frame of the old count that comes after the restart
            // was recognised is taken as the new count's (the header).
            const bool beforeRestart = restartAt >= 0 && k < restartAt && k >= restartAt - 4;
            const int64_t delay =
                faulty && !beforeRestart && m_random.Chance(m_frameDelay) ? m_random.Range(1, 3) * m_periodUs : 0;
            Send(index, lost, delay, faulty);
            if (faulty && m_random.Chance(m_stray)) {
                SendStray(m_frames[static_cast<size_t>(index)]);
            }
        }
        const Frame& lastFrame = m_frames[static_cast<size_t>(m_sequence.back())];
        int64_t end = lastFrame.sentUs + m_periodUs + 400000;
        if (endMode == End::kCut) {
            end = lastFrame.sentUs + m_random.Range(0, m_periodUs / 2);
        } else if (endMode == End::kOwed) {
            // Once the last frame is in, before a second one passes the
            // owed frame or its requests run out.
            end = lastFrame.sentUs + m_periodUs / 2 + m_random.Range(3000, 20000);
            ++m_tally->owedEnds;
        }
        Deliver(end);
        // The stop: what is still on its way is discarded with the socket's
        // queue, the camera stops answering, and the frames still assembling
        // go back.
        m_queue = {};
        m_nowUs = end;
        // The capture's end: the newest of L, its frames and its blocks given
        // up in the window.
        const View last = Look();
        if (last.baseline) {
            m_previousEnd = last.mark;
            std::vector<uint16_t> blocks = last.givenUp;
            for (const Assembling& a : last.frames) {
                blocks.push_back(a.block);
            }
            for (uint16_t b : blocks) {
                if (last.InWindow(b) && Ahead(m_previousEnd, b)) {
                    m_previousEnd = b;
                }
            }
            m_havePreviousEnd = true;
        }
        m_receiver->EndCapture();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        CheckCapture(end);
        // Frames the camera still has are those after the last it sent.
        return block;
    }

    int MakeFrame(int capture, uint16_t block, int64_t sentUs)
    {
        Frame f;
        f.capture = capture;
        f.sentIn = capture;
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
        return static_cast<int>(m_frames.size() - 1);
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
            if (lost || (faulty && m_random.Chance(m_drop)) || static_cast<int64_t>(id) == f.neverSent ||
                (f.cutAfter >= 0 && static_cast<int64_t>(id) > f.cutAfter) ||
                static_cast<int64_t>(id) == f.firstDrop) {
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

    View Look()
    {
        View v;
        v.baseline = m_receiver->HasBaseline();
        v.mark = m_receiver->LastCompleted();
        v.frames = m_receiver->AssemblingFrames();
        v.givenUp = m_receiver->GivenUpInWindow();
        v.lost = m_receiver->GetLostFrames();
        return v;
    }

    // Runs the receiver up to `end`: datagrams as they arrive, the idle
    // check after each 30 ms without one.
    void Deliver(int64_t end)
    {
        nbxtest::FeedUntil(
            m_queue, m_nowUs, end, *m_receiver, [] { return !::testing::Test::HasFatalFailure(); },
            [&] {
                const View before = Look();
                m_receiver->OnIdle();
                AfterCall(before, nullptr);
            },
            [&](const Arrival& a) {
                const View before = Look();
                const uint16_t block = static_cast<uint16_t>(a.bytes[2] << 8 | a.bytes[3]);
                if (a.frame >= 0) {
                    Arrived(m_frames[static_cast<size_t>(a.frame)], a.packetId, a.bytes[0] != 0, before);
                } else {
                    NoteEvidence(block, a.bytes[4] == 1, a.bytes[0] != 0, before);
                }
                m_lastDatagram[block] = m_event;
                m_receiver->HandleDatagram(a.bytes.data(), a.bytes.size(), m_from);
                AfterCall(before, &a);
            });
    }

    // The header's evidence of a count that went back, as the model reads
    // it: late blocks whose leader came, then more of them, since L last
    // moved.
    void ClearEvidence()
    {
        m_lateLeaders.clear();
        m_joined.clear();
    }

    void NoteEvidence(uint16_t block, bool leader, bool answer, const View& v)
    {
        // Answers are asked for: no evidence.
        if (answer || !v.baseline || Ahead(v.mark, block) || v.Has(block)) {
            return;
        }
        if (leader) {
            m_lateLeaders.insert(block);
        } else if (m_lateLeaders.count(block) != 0) {
            m_joined.insert(block);
        }
    }

    // The model's view of a datagram of the stream, before the receiver has it.
    void Arrived(Frame& f, uint32_t id, bool answer, const View& v)
    {
        const int64_t event = m_event;
        f.events.push_back(event);
        m_arrivedBlocks[f.block] = static_cast<int>(&f - m_frames.data());
        const bool leader = id == 0;
        NoteEvidence(f.block, leader, answer, v);
        if (!v.Has(f.block)) {
            // Not being assembled: by the table. Before the first completion
            // a packet before its leader starts nothing among the previous
            // capture's last 4 blocks.
            if (!v.baseline) {
                f.droppedBeforeFirst |= !leader && m_captureHasPreviousEnd &&
                                        nbxtest::BlockSteps(f.block, m_capturePreviousEnd) < kWindow;
            } else if (!Ahead(v.mark, f.block)) {
                f.lateEvents.push_back(event);  // unless it restarts the count
            } else if (!leader && !v.InWindow(f.block)) {
                f.droppedPastWindow = true;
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

    // The frame the camera answers a request for `block` from: the last it
    // sent with that id; a stream engine that restarted has nothing of its
    // old count left.
    int SentFrame(uint16_t block) const
    {
        const auto it = m_sentBlocks.find(block);
        int found = -1;
        for (size_t i = 0; it != m_sentBlocks.end() && i < it->second.size(); ++i) {
            const Frame& f = m_frames[static_cast<size_t>(it->second[i])];
            if (f.sentUs <= m_nowUs && (m_restartUs < 0 || m_restartUs > m_nowUs || f.sentUs >= m_restartUs)) {
                found = it->second[i];
            }
        }
        return found;
    }

    Frame* FrameOf(uint16_t block)
    {
        const auto it = m_arrivedBlocks.find(block);
        return it == m_arrivedBlocks.end() ? nullptr : &m_frames[static_cast<size_t>(it->second)];
    }

    bool Silent(uint16_t block) const { return m_lastDatagram[block] < m_lastMove; }

    // What a move of L gives up besides the strays' frames.
    enum class Leave { kNothing, kPastWindow, kOutsideWindow, kAll };

    // L moved to `mark` at `event` (a completion, or a restart of the
    // count): the frames the header gives up then, judged on the map as it
    // was, are marked with their bound.
    void Moved(const View& before, uint16_t completed, uint16_t mark, Leave leaving, Bound leaveBound, int64_t event)
    {
        View v = before;
        v.baseline = true;
        v.mark = mark;
        v.frames.erase(std::remove_if(v.frames.begin(), v.frames.end(),
                                      [&](const Assembling& a) { return a.block == completed; }),
                       v.frames.end());
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < v.frames.size(); ++i) {
                const uint16_t b = v.frames[i].block;
                const bool leave = leaving == Leave::kAll || (leaving == Leave::kPastWindow && v.PastWindow(b)) ||
                                   (leaving == Leave::kOutsideWindow && !v.InWindow(b));
                const bool stray = v.PastWindow(b) && Silent(b);
                if (!leave && !stray) {
                    continue;
                }
                if (Frame* f = FrameOf(b)) {
                    f->givenUp.push_back({leave ? leaveBound : kStraysRule, event});
                }
                v.frames.erase(v.frames.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                break;
            }
        }
        m_lastMove = event;
        ClearEvidence();
    }

    void AfterCall(const View& before, const Arrival* arrival)
    {
        const int64_t event = m_event++;
        // Resend requests: answered from what the camera sent in this
        // capture, some lost, some slow.
        for (const CFakeGigeCamera::Resend& r : m_camera->Resends()) {
            ++m_tally->requests;
            EXPECT_TRUE(m_resend) << "a request to a camera without resend";
            const int n = SentFrame(r.block);
            if (n < 0) {
                continue;
            }
            Frame& f = m_frames[static_cast<size_t>(n)];
            for (uint32_t id = r.first; id <= r.last && id < f.packets.size(); ++id) {
                f.requestMs[id].push_back(m_receiver->now);
                if (static_cast<int64_t>(id) == f.neverSent || m_random.Chance(m_answerLoss)) {
                    continue;
                }
                const int64_t delay = m_random.Chance(m_slowAnswer) ? m_random.Range(20000, 80000)
                                                                   : m_random.Range(300, 5000);
                Bytes answer = f.packets[id];
                answer[0] = 0x01;  // status: resent
                Push(m_nowUs + delay, std::move(answer), n, id);
            }
        }
        m_camera->ClearResends();

        std::vector<Frame*> delivered;
        CFrameBufferShared buffer;
        while (m_client->GetFullFrame(buffer, 0) == 0) {
            Frame* f = Delivered(*buffer, event);
            m_client->ReleaseFrame(buffer);
            if (f == nullptr) {
                return;
            }
            delivered.push_back(f);
        }

        // A full map gives up a frame past the window that is not about to
        // complete if it has one; else the oldest that is neither about to
        // complete (its leader and more than a third of its packets in, not
        // waiting only for packets asked out, and one of them among the
        // stream's last datagrams, as many as it has packets (this datagram
        // counts), or a frame that started before it had a datagram since
        // its last) nor waiting (the new block 1 to 6 blocks after it, its
        // last payload or its trailer in, more than a third of its packets
        // missing or, with resend, an answer for it in; without resend ahead
        // of L, with resend not waiting only for packets asked out); else the
        // new block.
        auto waiting = [&](const Assembling& a, uint16_t block) {
            const uint32_t after = nbxtest::BlockSteps(a.block, block);
            if ((before.baseline && !m_resend && !Ahead(before.mark, a.block)) || after == 0 || after > kWaitBlocks ||
                a.highest + 2 < a.packets) {
                return false;
            }
            return (!m_resend || !a.waitsForNothing) &&
                   (3 * static_cast<uint64_t>(a.packets - a.received) > a.packets || (m_resend && a.answered));
        };
        auto aboutToComplete = [&](const Assembling& a) {
            const auto self = std::find_if(before.frames.begin(), before.frames.end(),
                                           [&](const Assembling& f) { return f.block == a.block; });
            return a.leader && 3 * static_cast<uint64_t>(a.received) > a.packets && !a.waitsForNothing &&
                   (a.quiet + 1 <= a.packets || std::any_of(before.frames.begin(), self, [&](const Assembling& older) {
                        return older.quiet < a.quiet;
                    }));
        };
        for (const nbxtest::SyslogLine& line : nbxtest::SyslogLines()) {
            const size_t pushedAt = line.text.find(kPushedOut);
            const size_t refusedAt = line.text.find(kRefused);
            if (pushedAt == std::string::npos && refusedAt == std::string::npos) {
                continue;
            }
            const bool pushed = pushedAt != std::string::npos;
            const char* number =
                line.text.c_str() + (pushed ? pushedAt + sizeof(kPushedOut) : refusedAt + sizeof(kRefused)) - 1;
            const unsigned block = static_cast<unsigned>(std::strtoul(number, nullptr, 10));
            EXPECT_EQ(before.frames.size(), 3u) << "a frame given up for a map that was not full";
            // The new block: the datagram's.
            const uint16_t arriving =
                arrival != nullptr ? static_cast<uint16_t>(arrival->bytes[2] << 8 | arrival->bytes[3]) : 0;
            const auto past = std::find_if(before.frames.begin(), before.frames.end(), [&](const Assembling& a) {
                return before.PastWindow(a.block) && !aboutToComplete(a);
            });
            const bool anyPast = past != before.frames.end();
            const auto chosen = anyPast ? past
                                        : std::find_if(before.frames.begin(), before.frames.end(), [&](const Assembling& a) {
                                              return !aboutToComplete(a) && !waiting(a, arriving);
                                          });
            ++(pushed ? m_tally->evictions : m_tally->refusals);
            m_tally->evictionsInWindow += pushed && !anyPast ? 1 : 0;
            if (pushed) {
                EXPECT_TRUE(chosen != before.frames.end() && chosen->block == block)
                    << "block " << block << " pushed out, not the frame the header names";
            } else {
                EXPECT_TRUE(chosen == before.frames.end()) << "block " << block << " given up while block "
                                                           << chosen->block << " was neither about to complete nor waiting";
                EXPECT_TRUE(arrival != nullptr && arriving == block)
                    << "block " << block << " given up for a full map, not the new block";
            }
            if (Frame* f = FrameOf(static_cast<uint16_t>(block))) {
                f->givenUp.push_back({pushed ? kPushedOutBound : kRefusedBound, event});
            }
        }
        nbxtest::ClearSyslog();

        // L moves only as the header says.
        const View after = Look();
        if (m_trace) {
            std::printf("#%" PRId64 " %s", event, arrival == nullptr ? "idle" : "");
            if (arrival != nullptr) {
                std::printf("b%u f%u id%u%s", arrival->bytes[2] << 8 | arrival->bytes[3], arrival->bytes[4],
                            arrival->packetId, arrival->frame < 0 ? " stray" : "");
            }
            std::printf(" L %u->%u lost %u->%u map", before.mark, after.mark, before.lost, after.lost);
            for (const Assembling& a : after.frames) {
                std::printf(" %u%s", a.block, a.leader ? "L" : "");
            }
            for (Frame* f : delivered) {
                std::printf(" delivered %u", f->block);
            }
            std::printf("\n");
        }
        Frame* mover = nullptr;
        for (Frame* f : delivered) {
            if (f->block == after.mark) {
                mover = f;
            }
            if (before.baseline && Ahead(before.mark, f->block) && after.mark == before.mark) {
                ADD_FAILURE() << "block " << f->block << " completed ahead of L " << before.mark << " and L stayed";
            }
        }
        if (after.baseline == before.baseline && after.mark == before.mark) {
            return;
        }
        if (mover != nullptr) {
            mover->movedMark = true;
            if (!before.baseline) {
                Moved(before, mover->block, after.mark, Leave::kPastWindow, kFirstCompletion, event);
            } else if (nbxtest::BlockSteps(before.mark, after.mark) > kJumpBlocks) {
                EXPECT_TRUE(Ahead(before.mark, after.mark));
                ++m_tally->jumps;
                Moved(before, mover->block, after.mark, Leave::kOutsideWindow, kCountStartedOver, event);
            } else {
                EXPECT_TRUE(Ahead(before.mark, after.mark)) << "L went back to a block completed late";
                Moved(before, mover->block, after.mark, Leave::kNothing, kStraysRule, event);
            }
            return;
        }
        // Back to the block before a late leader: the evidence must allow it.
        const bool leader = arrival != nullptr && arrival->bytes[4] == 1;
        const uint16_t block = arrival != nullptr ? static_cast<uint16_t>(arrival->bytes[2] << 8 | arrival->bytes[3]) : 0;
        ASSERT_TRUE(leader && before.baseline && after.baseline && BlockAfter(after.mark, 1) == block &&
                    !Ahead(before.mark, block) && !before.Has(block))
            << "L moved from " << before.mark << " to " << after.mark << " without a completion or a restart";
        // The first of two late blocks joined, each within the window after
        // the one before, and the leader within the window after the second.
        int32_t countedFrom = -1;
        for (uint16_t second : m_joined) {
            for (uint16_t firstJoined : m_joined) {
                if (WithinWindowAfter(second, block) && WithinWindowAfter(firstJoined, second) &&
                    (countedFrom < 0 || nbxtest::BlockSteps(firstJoined, block) < nbxtest::BlockSteps(static_cast<uint16_t>(countedFrom), block))) {
                    countedFrom = firstJoined;
                }
            }
        }
        EXPECT_GE(countedFrom, 0) << "the count restarted at " << block << " without two late blocks joined before it";
        EXPECT_LE(after.lost - before.lost, kRestartBound + before.frames.size());
        ++m_tally->recognised;
        if (arrival->frame >= 0) {
            Frame& f = m_frames[static_cast<size_t>(arrival->frame)];
            if (!f.lateEvents.empty() && f.lateEvents.back() == event) {
                f.lateEvents.pop_back();  // it started its frame
            }
            f.countedFrom = countedFrom;
        }
        Moved(before, 0, after.mark, Leave::kAll, kCountStartedOver, event);
    }

    Frame* Delivered(CFrameBuffer& buffer, int64_t event)
    {
        const uint64_t timestamp = buffer.GetTimestamp();
        const size_t serial = (timestamp - 0x5000000000ull) / 977;
        if (timestamp < 0x5000000000ull || serial >= m_frames.size() || m_frames[serial].timestamp != timestamp) {
            ADD_FAILURE() << "a frame with a timestamp the camera never sent: " << std::hex << timestamp;
            return nullptr;
        }
        Frame& f = m_frames[serial];
        if (f.capture != m_capture) {
            // Of the stopped capture: only sent after the start, and only
            // before any frame of this capture was delivered.
            EXPECT_EQ(f.sentIn, m_capture) << "a frame of an earlier capture, block " << f.block;
            EXPECT_TRUE(std::none_of(m_deliveries.begin(), m_deliveries.end(),
                                     [&](int n) { return m_frames[static_cast<size_t>(n)].capture == m_capture; }))
                << "a frame of the stopped capture delivered after one of this capture, block " << f.block;
            ++m_tally->staleDelivered;
        }
        EXPECT_EQ(static_cast<uint16_t>(buffer.GetFrameNo()), f.block);
        EXPECT_EQ(f.deliveredEvent, -1) << "block " << f.block << " delivered twice";
        EXPECT_EQ(buffer.GetFilledLen(), m_bytes);
        EXPECT_EQ(std::memcmp(buffer.GetBuffer(), f.image.data(), m_bytes), 0)
            << "block " << f.block << " delivered with bytes not its own";
        f.deliveredEvent = event;
        m_deliveries.push_back(serial);
        ++m_tally->delivered;
        return &f;
    }

    struct Place {
        size_t segment = 0;
        size_t position = 0;  // in its segment
    };

    // The bounds a frame whose packets all arrived falls under.
    std::vector<Bound> BoundsOf(const Frame& f, const Place& place, const std::map<const Frame*, Place>& places) const
    {
        std::vector<Bound> bounds;
        if (f.droppedBeforeFirst) {
            bounds.push_back(kBeforeFirst);
        }
        if (f.droppedPastWindow) {
            bounds.push_back(kPastWindow);
        }
        if (!f.lateEvents.empty()) {
            bounds.push_back(kLate);
        }
        // Completions of later blocks of its count before its packets were
        // all there.
        std::vector<int64_t> passes;
        for (int n : m_deliveries) {
            const Frame& d = m_frames[static_cast<size_t>(n)];
            const auto it = places.find(&d);
            if (it != places.end() && it->second.segment == place.segment && it->second.position > place.position &&
                d.deliveredEvent < f.completeEvent) {
                passes.push_back(d.deliveredEvent);
                if (d.movedMark && static_cast<int64_t>(it->second.position - place.position) > kFarBehindBlocks &&
                    std::find(bounds.begin(), bounds.end(), kFarBehind) == bounds.end()) {
                    bounds.push_back(kFarBehind);
                }
            }
        }
        std::sort(passes.begin(), passes.end());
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
            if (f.firstEvent[0] > passes.front()) {
                askedOut |= f.requestMs[0].size() < 3;
            }
            if (askedOut) {
                bounds.push_back(kAskedOut);
            }
        }
        // A frame the camera may still have had comes first or not at all.
        if (m_captureHasPreviousEnd && WithinWindowAfter(m_capturePreviousEnd, f.block)) {
            bounds.push_back(kStaleCandidate);
        }
        for (const auto& g : f.givenUp) {
            if (g.second < f.completeEvent && std::find(bounds.begin(), bounds.end(), g.first) == bounds.end()) {
                bounds.push_back(g.first);
            }
        }
        return bounds;
    }

    void CheckCapture(int64_t end)
    {
        // The runs of the camera's count in what it sent this capture: a new
        // one wherever a block does not follow the one before.
        std::vector<std::vector<const Frame*>> segments;
        std::map<const Frame*, Place> places;
        for (int n : m_sequence) {
            const Frame& f = m_frames[static_cast<size_t>(n)];
            if (f.sentUs > end) {
                continue;  // never sent: the capture was cut before it
            }
            if (segments.empty() || BlockAfter(segments.back().back()->block, 1) != f.block) {
                segments.emplace_back();
            }
            places[&f] = Place{segments.size() - 1, segments.back().size()};
            segments.back().push_back(&f);
        }
        // Counted: the blocks L skipped in each run, between the first and
        // the last of its frames that moved L; after the first run that
        // moved L, a run's frames before its first move may be counted too
        // (a restart counts its cost). A restart that went back costs at most
        // 8 whole frames; those from the first block of its evidence on are
        // counted. A run whose first move lies at most 1,024 blocks ahead of
        // the last move before it is an outage to the receiver: the blocks
        // between may be counted too.
        std::vector<size_t> firstMove(segments.size());
        uint64_t skipped = 0, restartMay = 0, restartMust = 0;
        bool moving = false;
        uint16_t lastMove = 0;
        for (size_t s = 0; s < segments.size(); ++s) {
            const std::vector<const Frame*>& seg = segments[s];
            size_t first = seg.size(), last = seg.size();
            for (size_t p = 0; p < seg.size(); ++p) {
                if (seg[p]->movedMark) {
                    first = std::min(first, p);
                    last = p;
                }
            }
            firstMove[s] = moving ? first : 0;
            for (size_t p = first + 1; last != seg.size() && p < last; ++p) {
                skipped += seg[p]->deliveredEvent < 0 ? 1 : 0;
            }
            if (moving) {
                // The leader that restarted the count going back, if one did.
                const Frame* restarted = nullptr;
                for (const Frame* f : seg) {
                    restarted = restarted == nullptr && f->countedFrom >= 0 ? f : restarted;
                }
                uint64_t whole = 0, must = 0;
                for (size_t p = 0; p < first; ++p) {
                    const bool lost = seg[p]->deliveredEvent < 0;
                    const bool isWhole = seg[p]->completeEvent >= 0 && lost;
                    restartMay += lost ? 1 : 0;
                    whole += isWhole ? 1 : 0;
                    const uint16_t from = restarted != nullptr ? static_cast<uint16_t>(restarted->countedFrom) : 0;
                    must += isWhole && restarted != nullptr &&
                                    nbxtest::BlockSteps(from, seg[p]->block) < nbxtest::BlockSteps(from, restarted->block)
                                ? 1
                                : 0;
                }
                EXPECT_LE(whole, kRestartBound) << "capture " << m_capture << ": a restart of the count at block "
                                                << seg.front()->block << " cost " << whole << " whole frames";
                restartMust += must;
                m_tally->restartLost += whole;
                m_tally->restartLostMost = std::max(m_tally->restartLostMost, whole);
                if (first != seg.size()) {
                    const uint32_t ahead = nbxtest::BlockSteps(lastMove, seg[first]->block);
                    if (ahead >= 1 && ahead <= kJumpBlocks) {
                        // The blocks between not already allowed above.
                        uint64_t between = ahead - 1;
                        for (size_t p = 0; p < first; ++p) {
                            const uint32_t d = nbxtest::BlockSteps(lastMove, seg[p]->block);
                            between -= d >= 1 && d < ahead && seg[p]->deliveredEvent < 0 ? 1 : 0;
                        }
                        restartMay += between;
                    }
                }
            }
            if (first != seg.size()) {
                lastMove = seg[last]->block;
            }
            moving |= first != seg.size();
        }
        for (size_t s = 0; s < segments.size(); ++s) {
            for (size_t p = 0; p < segments[s].size(); ++p) {
                const Frame* f = segments[s][p];
                const bool stale = f->capture != m_capture;
                if (!stale) {
                    ++m_tally->sent;
                }
                if (stale || f->completeEvent < 0) {
                    continue;
                }
                ++m_tally->arrivedWhole;
                if (f->deliveredEvent >= 0) {
                    continue;
                }
                std::vector<Bound> bounds = BoundsOf(*f, places[f], places);
                // Before the first move of a run that is not the first to move.
                if (p < firstMove[s]) {
                    bounds.insert(bounds.begin(), kCountStartedOver);
                }
                EXPECT_FALSE(bounds.empty()) << "block " << f->block << " (capture " << f->capture
                                             << ") arrived whole but was not delivered, under no bound";
                if (!bounds.empty()) {
                    ++m_tally->bounds[bounds.front()];
                }
            }
        }
        const uint32_t counted = m_receiver->GetLostFrames();
        m_tally->counted += counted;
        if (m_trace) {
            for (size_t s = 0; s < segments.size(); ++s) {
                std::printf("segment %zu:", s);
                for (const Frame* f : segments[s]) {
                    std::printf(" %u%s%s%s", f->block, f->deliveredEvent >= 0 ? "d" : "", f->movedMark ? "m" : "",
                                f->completeEvent >= 0 ? "w" : "");
                }
                std::printf("\n");
            }
        }
        EXPECT_GE(counted, skipped + restartMust) << "capture " << m_capture << ": " << skipped << " skipped, "
                                                  << restartMust << " lost at a restart";
        EXPECT_LE(counted, skipped + restartMay) << "capture " << m_capture << ": " << skipped << " skipped, at most "
                                                 << restartMay << " before a restarted count's first delivery";
    }

    const Geometry m_geometry;
    const bool m_resend;
    TestRandom m_random;
    Tally* m_tally;
    uint32_t m_bytes = 0;
    uint32_t m_payloads = 0;
    int64_t m_periodUs = 0;
    double m_drop = 0, m_duplicate = 0, m_frameDelay = 0, m_outage = 0, m_burst = 0, m_stray = 0, m_answerLoss = 0,
           m_slowAnswer = 0, m_restart = 0, m_stale = 0;
    int64_t m_jitterUs = 0;
    const bool m_trace = std::getenv("NBX_GVSP_MODEL_TRACE") != nullptr;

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
    std::vector<int64_t> m_lastDatagram;  // by block id: the last call that had a datagram of it

    int m_capture = 0;
    std::vector<int> m_staleToSend;      // frames the camera still has at the start
    std::vector<int> m_sequence;          // frames as sent this capture
    std::map<uint16_t, std::vector<int>> m_sentBlocks;  // block id -> the frames sent with it, for answers
    int64_t m_restartUs = -1;  // when the camera's count started over in this capture
    std::map<uint16_t, int> m_arrivedBlocks;  // block id -> the last frame a datagram came of
    std::vector<int> m_deliveries;
    int64_t m_lastMove = 0;  // the call in which L last moved
    bool m_havePreviousEnd = false;         // a capture delivered a frame
    bool m_captureHasPreviousEnd = false;   // this capture has one before it
    uint16_t m_previousEnd = 0;
    uint16_t m_capturePreviousEnd = 0;
    std::set<uint16_t> m_lateLeaders;
    std::set<uint16_t> m_joined;
};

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
    const uint64_t streams = nbxtest::EnvNumber("NBX_GVSP_MODEL_STREAMS", defaultStreams);
    const uint64_t firstSeed = nbxtest::EnvNumber("NBX_GVSP_MODEL_SEED", 1);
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
    std::printf("  counts started over: %" PRIu64 " back (%" PRIu64 " told from late frames), %" PRIu64
                " far ahead (%" PRIu64 " jumps); %" PRIu64 " whole frames lost to them, at most %" PRIu64
                " in one\n",
                tally.restartsBack, tally.recognised, tally.restartsAhead, tally.jumps, tally.restartLost,
                tally.restartLostMost);
    std::printf("  %" PRIu64 " frames of a stopped capture sent after the start, %" PRIu64
                " delivered first; %" PRIu64 " captures ended with a frame owed; %" PRIu64
                " frames pushed out of a full map, %" PRIu64 " with every frame in the window; %" PRIu64
                " new blocks given up for a full map\n",
                tally.staleSent, tally.staleDelivered, tally.owedEnds, tally.evictions, tally.evictionsInWindow,
                tally.refusals);
}

INSTANTIATE_TEST_SUITE_P(Streams, GvspStreamModelTest,
                         ::testing::Values(Config{0, true}, Config{0, false}, Config{1, true}, Config{1, false},
                                           Config{2, true}, Config{2, false}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             return std::string(kGeometries[info.param.geometry].label) +
                                    (info.param.resend ? "WithResend" : "WithoutResend");
                         });

}  // namespace
