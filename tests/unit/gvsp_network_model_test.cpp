// The GVSP receiver behind networks that reorder, delay and copy, in front
// of a camera whose block count never starts over within a capture, seeded.
// The camera sends each frame's packets spread over most of its period; the
// network then:
//   jitter       delays 30% of the packets (or 5%) by up to 1 or 3 frame
//                periods;
//   stalls       holds a switch queue for 2 to 15 ms now and then, then
//                lets it go at line rate;
//   overtaken    delays a run of 1 to 4 whole frames by 1 to 4 periods (a
//                path change);
//   fail-over    at times moves the stream to another link: what the old
//                link held comes after the new link's first packets, at
//                line rate;
//   round robin  sends every other packet over a second link 2 to 2.6 frame
//                periods slower;
//   copies       sends runs of 1 to 4 whole frames again, 1 to 10 periods
//                later;
//   mixed        a little of each;
//   slow link    round robin with the second link 3 to 6 periods slower,
//                the leaders (the even ids) on the fast link or on the slow
//                one;
//   leaders trail  round robin with the leaders' link slower by one and a
//                half gaps between packets: each leader comes after its
//                frame's first payload, from the start of every capture;
//   lossy round robin  round robin 2 to 2.6 periods slower, 2% or 5% of the
//                datagrams lost;
//   capture clock  a clean network in front of a camera whose count and
//                clock start over with each capture (frame k of every
//                capture stamped alike), and copies of the stopped capture's
//                last 1 to 4 frames after the new capture's first frame.
// The camera answers resend requests (some answers slow, some twice, so
// they come after their frame completed). Captures stop and start again with
// the camera counting on, or, after a capture that ended 100 to 1,000 blocks
// before the wrap, from 1 (capture clock: from 1 each time); the camera may
// still send its last 1 or 2 frames of the stopped capture after the start.
//
// Judged by the receiver's header: L (the last completed block) only moves
// forward, so no restart of the count is recognised; every frame delivered
// is byte-exact to what the camera sent for its block, once, and of this
// capture (or of the previous one, before any of this one); the lost count is
// the frames sent after the start that were not delivered, between the
// first completion and the last frame delivered (after a frame of the
// stopped capture, from this capture's first completion when that lay more
// than 64 blocks on: a new count); no packet of a block is asked
// for more than three times; every buffer is back at the end. Where every
// packet arrives and nothing is resent, at least 60% of the frames of a
// jitter or round-robin 640 x 480 stream are delivered: 4 frames in flight for
// a map of 3. Behind a slow link, with and without resend, half of the frames,
// or what a map of 3 allows if less: a frame holds its place from its first
// datagram to its last, D + spread (D the slow link's delay, the spread 0.6
// periods), so a place takes a new frame every c = ceil((D + spread) / P)
// periods and at most 3 of c frames complete (D = 3 periods: 3 of 4; 4: 3 of
// 5; 5: 3 of 6, a half; 5.4 to 6: 3 of 7, 43%), less 3 frames for the ends of
// the capture. With leaders that trail: every frame of a capture but its
// first; with a clock that starts over: every frame, none counted lost.
//
// NBX_GVSP_NETWORK_STREAMS (streams per configuration) and
// NBX_GVSP_NETWORK_SEED (the first seed) make a longer run with new seeds.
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

#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "GvspReceiverRig.h"
#include "TestRandom.h"
#include "UDP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nbxtest::TestRandom;

using nbxtest::BlockAfter;

constexpr uint32_t kNewCountBlocks = 64;  // the header's: a new count after frames of the stopped capture
constexpr int64_t kLineUs = 12;           // a 1500-byte datagram at 1 Gbit/s

enum class Net {
    kJitter,
    kStalls,
    kOvertaken,
    kFailover,
    kRoundRobin,
    kCopies,
    kMixed,
    kSlowLink,
    kLeadersTrail,
    kLossyRoundRobin,
    kCaptureClock
};

struct Geometry {
    const char* label;
    uint32_t width;
    uint32_t height;
    uint32_t payload;
};

// 26 datagrams a frame, and a 640 x 480 Mono8 frame in 1500-byte packets
// (1,440 bytes of image each: 214 datagrams).
constexpr Geometry kSmall{"Small", 160, 60, 400};
constexpr Geometry kVga{"Vga", 640, 480, 1440};

struct Frame {
    int capture = 0;      // whose frame it is
    bool stale = false;   // sent after the start of the next capture
    uint16_t block = 0;
    uint64_t timestamp = 0;
    Bytes image;
    std::vector<Bytes> packets;
    int64_t sentUs = 0;
    size_t position = 0;  // in its capture's send order (stale frames first)
    bool delivered = false;
};

struct Arrival {
    int64_t at;  // us
    uint64_t order;
    int frame;
    uint32_t id;
    bool answer;
};
using Later = nbxtest::ArrivesLater<Arrival>;

// A switch queue held, or a link that failed: packets sent from `from` to
// `until` come after `release`, one after the other at line rate.
struct Hold {
    int64_t from;
    int64_t until;
    int64_t release;
    int64_t queued = 0;
};

struct Tally {
    uint64_t streams = 0, captures = 0, sent = 0, delivered = 0, counted = 0, requests = 0, staleDelivered = 0;
    uint64_t floorStreams = 0;  // judged by the floor
    double worstShare = 1.0;    // the fewest of their frames delivered
    double worstOverFloor = 1e9;  // the least share delivered over the floor's
};

class NetworkRun {
public:
    NetworkRun(const Geometry& geometry, Net net, bool resend, uint64_t seed, Tally* tally)
        : m_geometry(geometry), m_net(net), m_resend(resend), m_random(seed, 3), m_tally(tally)
    {
        m_bytes = geometry.width * geometry.height;
        m_payloads = (m_bytes + geometry.payload - 1) / geometry.payload;
        m_periodUs = geometry.width > 200 ? 5000 : m_random.Pick<int64_t>({5000, 10000});
        m_spreadUs = m_periodUs * 3 / 5;
        const bool mixed = net == Net::kMixed;
        m_jitterShare = net == Net::kJitter ? m_random.Pick<double>({0.05, 0.3}) : mixed ? 0.05 : 0.0;
        m_jitterUs = m_periodUs * (net == Net::kJitter ? m_random.Pick<int64_t>({1, 3}) : 1);
        m_stall = net == Net::kStalls ? 0.08 : mixed ? 0.01 : 0.0;
        m_overtaken = net == Net::kOvertaken ? 0.05 : mixed ? 0.01 : 0.0;
        m_failover = net == Net::kFailover ? 0.04 : mixed ? 0.01 : 0.0;
        m_copies = net == Net::kCopies ? 0.06 : mixed ? 0.01 : 0.0;
        m_slowLinkUs = net == Net::kRoundRobin ? 2 * m_periodUs + m_random.Range(0, m_periodUs * 3 / 5) : 0;
        // Every packet arrives where the floor is judged.
        m_drop = FloorApplies() ? 0.0 : m_random.Pick<double>({0.0, 0.0, 0.002});
        m_slowAnswer = m_random.Pick<double>({0.0, 0.1});
        m_doubleAnswer = m_random.Pick<double>({0.0, 0.1});
        if (net == Net::kSlowLink) {
            m_slowLinkUs = m_random.Range(3 * m_periodUs, 6 * m_periodUs);
            m_leadersSlow = m_random.Chance(0.5);
        } else if (net == Net::kLeadersTrail) {
            // One and a half gaps between packets (21 us at 640 x 480): each
            // leader comes after its frame's first payload.
            m_slowLinkUs = m_spreadUs * 3 / (2 * (m_payloads + 2));
            m_leadersSlow = true;
        } else if (net == Net::kLossyRoundRobin) {
            m_slowLinkUs = 2 * m_periodUs + m_random.Range(0, m_periodUs * 3 / 5);
            m_drop = m_random.Pick<double>({0.02, 0.05});
        }
    }

    void Run()
    {
        m_bucket = std::make_unique<CFrameBucket>(6);
        ASSERT_EQ(m_peer.bind("127.0.0.1", 0), 0);
        m_from = m_peer.get_address();
        m_camera = std::make_unique<nbxtest::CFakeGigeCamera>(static_cast<int>(m_geometry.width),
                                                              static_cast<int>(m_geometry.height), 8, m_resend);
        m_receiver = std::make_unique<nbxtest::CClockedGvspReceiver>(m_camera.get(), m_from);
        ASSERT_EQ(m_receiver->InitFrames(static_cast<int>(m_geometry.payload)), 0);
        m_receiver->AttachProducer(m_bucket->GetProducer());
        m_client = m_bucket->CreateBucketClient();

        const bool single = FloorApplies() && m_net != Net::kLeadersTrail && m_net != Net::kCaptureClock;
        const int captures = single ? 1 : static_cast<int>(m_random.Range(1, 3));
        uint64_t countedAll = 0;
        uint16_t next = 1;
        bool nearWrap = false;  // this capture ends 100 to 1,000 blocks before the wrap
        std::vector<int> stale;
        for (int c = 0; c < captures && !::testing::Test::HasFailure(); ++c) {
            const int64_t frames = single ? 200 : m_random.Range(60, 160);
            if (nearWrap) {
                next = BlockAfter(0, -(frames + m_random.Range(100, 1000)));
            }
            RunCapture(c, next, frames, stale);
            countedAll += m_receiver->GetLostFrames();
            if (m_net == Net::kCaptureClock) {
                // From 1 again; the network copies the capture's last frames.
                const size_t n = static_cast<size_t>(m_random.Range(1, 4));
                stale.assign(m_sequence.end() - static_cast<std::ptrdiff_t>(n), m_sequence.end());
                next = 1;
                continue;
            }
            // The camera may still send its last 1 or 2 frames after the
            // start: then it counts on, or, after a capture that ended near
            // the wrap, starts from 1. Without them, the next capture may
            // also end near the wrap.
            uint16_t after = BlockAfter(next, frames);
            stale.clear();
            if (m_random.Chance(0.5)) {
                const int n = static_cast<int>(m_random.Range(1, 2));
                for (int k = 0; k < n; ++k) {
                    stale.push_back(MakeFrame(c, after));
                    m_frames.back().stale = true;
                    after = BlockAfter(after, 1);
                }
            }
            next = nearWrap ? 1 : after;
            nearWrap = !nearWrap && stale.empty() && m_random.Chance(0.5);
        }
        tBucketCounters counters{};
        m_bucket->GetStatistics(&counters);
        EXPECT_EQ(static_cast<uint64_t>(counters.iFramesDropped), countedAll);
        m_receiver->CloseStream();
        EXPECT_EQ(nbxtest::FreeBuffers(*m_bucket), 5) << "buffers held after the stream closed";
        m_bucket->DestroyBucketClient(m_client);
        m_peer.close();
        ++m_tally->streams;
    }

private:
    bool FloorApplies() const
    {
        return (!m_resend && m_geometry.width > 200 && (m_net == Net::kJitter || m_net == Net::kRoundRobin)) ||
               m_net == Net::kSlowLink || m_net == Net::kLeadersTrail || m_net == Net::kCaptureClock;
    }

    // The share of a capture's frames that must be delivered (the header).
    double FloorShare(size_t frames) const
    {
        const double n = static_cast<double>(frames);
        if (m_net == Net::kSlowLink) {
            // A frame holds its place from its first datagram to its last.
            const int64_t cycle = (m_slowLinkUs + m_spreadUs + m_periodUs - 1) / m_periodUs;
            return (std::min(0.5, 3.0 / static_cast<double>(cycle)) * n - 3) / n;
        }
        if (m_net == Net::kLeadersTrail) {
            return (n - 1) / n;
        }
        return m_net == Net::kCaptureClock ? 1.0 : 0.6;
    }

    int MakeFrame(int capture, uint16_t block)
    {
        Frame f;
        f.capture = capture;
        f.block = block;
        // A clock that starts over with each capture stamps frame k of every
        // capture alike.
        const uint64_t serial = m_net == Net::kCaptureClock ? m_captureFrames++ : m_frames.size();
        f.timestamp = 0x6000000000ull + serial * 1013;
        f.image.resize(m_bytes);
        for (uint8_t& b : f.image) {
            b = static_cast<uint8_t>(m_random.Next());
        }
        f.packets.push_back(nbxtest::GvspLeader(block, f.timestamp, m_geometry.width, m_geometry.height));
        for (uint32_t id = 1; id <= m_payloads; ++id) {
            const size_t offset = static_cast<size_t>(id - 1) * m_geometry.payload;
            const size_t size = std::min<size_t>(m_geometry.payload, m_bytes - offset);
            f.packets.push_back(nbxtest::GvspPayload(block, id, f.image.data() + offset, size));
        }
        f.packets.push_back(nbxtest::GvspTrailer(block, m_payloads + 1, m_geometry.height));
        m_byTimestamp.emplace(f.timestamp, static_cast<int>(m_frames.size()));
        m_frames.push_back(std::move(f));
        return static_cast<int>(m_frames.size() - 1);
    }

    void Push(int64_t us, int frame, uint32_t id, bool answer = false)
    {
        m_queue.push(Arrival{us, m_order++, frame, id, answer});
    }

    // What the network makes of frame `n`'s packets, sent from `at` on.
    void Send(int n, int64_t at, int64_t frameDelayUs)
    {
        Frame& f = m_frames[static_cast<size_t>(n)];
        f.sentUs = at;
        const uint32_t count = static_cast<uint32_t>(f.packets.size());
        for (uint32_t id = 0; id < count; ++id) {
            const int64_t sent = at + m_spreadUs * id / count;
            if (m_random.Chance(m_drop)) {
                continue;
            }
            int64_t arrives = sent + 200 + frameDelayUs;
            if (m_jitterShare > 0 && m_random.Chance(m_jitterShare)) {
                arrives += m_random.Range(0, m_jitterUs);
            }
            if (m_slowLinkUs != 0 && (id % 2 == 0) == m_leadersSlow) {
                arrives += m_slowLinkUs;
            }
            for (Hold& h : m_holds) {
                if (sent >= h.from && sent < h.until) {
                    arrives = std::max(arrives, h.release + (h.queued++) * kLineUs);
                }
            }
            Push(arrives, n, id);
        }
    }

    void RunCapture(int capture, uint16_t first, int64_t frames, const std::vector<int>& stale)
    {
        m_capture = capture;
        m_captureFrames = 0;
        m_receiver->BeginCapture();
        if (m_trace) {
            std::printf("capture %d from %u, %zu stale\n", capture, first, stale.size());
        }
        m_sequence.clear();
        m_requests.clear();
        ++m_tally->captures;
        int64_t at = m_nowUs + m_random.Range(200, 2000);
        const bool copies = m_net == Net::kCaptureClock;
        for (int n : copies ? std::vector<int>() : stale) {
            m_sequence.push_back(n);
            Send(n, at, 0);
            at += m_periodUs;
        }
        const int64_t start = at + m_random.Range(1000, 5000);
        if (copies) {
            // Copies of the stopped capture's last frames, whole, at line rate
            // once the new capture's first frame is in.
            int64_t copyAt = start + m_spreadUs + 500;
            for (int n : stale) {
                for (uint32_t id = 0; id < m_frames[static_cast<size_t>(n)].packets.size(); ++id) {
                    Push(copyAt, n, id);
                    copyAt += kLineUs;
                }
            }
        }
        // Switch queues held for 2 to 15 ms; links that fail: what the old
        // one held in the last 2 to 30 ms comes 0.5 to 20 ms after the new
        // one took over.
        m_holds.clear();
        for (int64_t k = 0; k < frames; ++k) {
            const int64_t t = start + k * m_periodUs + m_random.Range(0, m_periodUs);
            if (m_random.Chance(m_stall)) {
                const int64_t until = t + m_random.Range(2000, 15000);
                m_holds.push_back({t, until, until});
            }
            if (m_random.Chance(m_failover)) {
                m_holds.push_back({t - m_random.Range(2000, 30000), t, t + m_random.Range(500, 20000)});
            }
        }
        uint16_t block = first;
        int64_t overtakenLeft = 0, overtakenUs = 0;
        for (int64_t k = 0; k < frames; ++k) {
            const int64_t sent = start + k * m_periodUs;
            const int n = MakeFrame(capture, block);
            m_sequence.push_back(n);
            block = BlockAfter(block, 1);
            if (overtakenLeft == 0 && m_random.Chance(m_overtaken)) {
                overtakenLeft = m_random.Range(1, 4);
                overtakenUs = m_random.Range(1, 4) * m_periodUs + m_spreadUs;
            }
            Send(n, sent, overtakenLeft > 0 ? overtakenUs : 0);
            overtakenLeft -= overtakenLeft > 0 ? 1 : 0;
            if (m_random.Chance(m_copies)) {
                // A run of whole frames again, later, at line rate.
                const int64_t run = std::min<int64_t>(m_random.Range(1, 4), static_cast<int64_t>(m_sequence.size()));
                int64_t copyAt = sent + m_random.Range(1, 10) * m_periodUs;
                for (int64_t r = run; r > 0; --r) {
                    const int copied = m_sequence[m_sequence.size() - static_cast<size_t>(r)];
                    for (uint32_t id = 0; id < m_frames[static_cast<size_t>(copied)].packets.size(); ++id) {
                        Push(copyAt, copied, id);
                        copyAt += kLineUs;
                    }
                }
            }
        }
        for (size_t p = 0; p < m_sequence.size(); ++p) {
            m_frames[static_cast<size_t>(m_sequence[p])].position = p;
        }
        // Quiet at the end: what is on its way comes in.
        const int64_t end = start + frames * m_periodUs + 4 * m_periodUs + 200000;
        Deliver(end);
        m_queue = {};
        m_nowUs = end;
        m_receiver->EndCapture();
        EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
        CheckCapture();
    }

    void Deliver(int64_t end)
    {
        nbxtest::FeedUntil(
            m_queue, m_nowUs, end, *m_receiver, [] { return !::testing::Test::HasFailure(); },
            [&] {
                const uint16_t mark = m_receiver->LastCompleted();
                const bool baseline = m_receiver->HasBaseline();
                m_receiver->OnIdle();
                AfterCall(mark, baseline);
            },
            [&](const Arrival& a) {
                Bytes bytes = m_frames[static_cast<size_t>(a.frame)].packets[a.id];
                if (a.answer) {
                    bytes[0] = 0x01;  // status: resent
                }
                const uint16_t mark = m_receiver->LastCompleted();
                const bool baseline = m_receiver->HasBaseline();
                m_receiver->HandleDatagram(bytes.data(), bytes.size(), m_from);
                AfterCall(mark, baseline);
            });
    }

    // The frame the camera answers a request for `block` from: the last it
    // sent with that id.
    int SentFrame(uint16_t block) const
    {
        for (auto it = m_sequence.rbegin(); it != m_sequence.rend(); ++it) {
            const Frame& f = m_frames[static_cast<size_t>(*it)];
            if (f.block == block && f.sentUs <= m_nowUs) {
                return *it;
            }
        }
        return -1;
    }

    void AfterCall(uint16_t markBefore, bool baselineBefore)
    {
        for (const nbxtest::CFakeGigeCamera::Resend& r : m_camera->Resends()) {
            ++m_tally->requests;
            EXPECT_TRUE(m_resend) << "a request to a camera without resend";
            for (uint32_t id = r.first; id <= r.last; ++id) {
                const int asked = ++m_requests[std::make_pair(r.block, id)];
                EXPECT_LE(asked, 3) << "block " << r.block << " packet " << id << " asked for a fourth time";
            }
            const int n = SentFrame(r.block);
            if (n < 0) {
                continue;
            }
            for (uint32_t id = r.first; id <= r.last && id < m_frames[static_cast<size_t>(n)].packets.size(); ++id) {
                const int copies = m_random.Chance(m_doubleAnswer) ? 2 : 1;
                for (int c = 0; c < copies; ++c) {
                    const int64_t delay = m_random.Chance(m_slowAnswer) ? m_random.Range(20000, 80000)
                                                                       : m_random.Range(300, 5000);
                    Push(m_nowUs + delay, n, id, true);
                }
            }
        }
        m_camera->ClearResends();
        CFrameBufferShared buffer;
        while (m_client->GetFullFrame(buffer, 0) == 0) {
            Delivered(*buffer);
            m_client->ReleaseFrame(buffer);
        }
        // No restart: L only moves forward, never as far as a jump.
        const uint16_t mark = m_receiver->LastCompleted();
        if (m_trace && (mark != markBefore || baselineBefore != m_receiver->HasBaseline())) {
            std::printf("t=%" PRId64 " L %u -> %u lost %u\n", m_nowUs, markBefore, mark, m_receiver->GetLostFrames());
        }
        if (baselineBefore && mark != markBefore) {
            EXPECT_TRUE(nbxtest::BlockSteps(markBefore, mark) >= 1 && nbxtest::BlockSteps(markBefore, mark) <= 1024)
                << "L went from " << markBefore << " to " << mark << ": a restart on a camera that did not restart";
        }
    }

    void Delivered(CFrameBuffer& buffer)
    {
        // The frame the camera sent with this timestamp and block id (with a
        // clock that starts over, one per capture: the bytes tell which).
        const uint64_t timestamp = buffer.GetTimestamp();
        const uint16_t block = static_cast<uint16_t>(buffer.GetFrameNo());
        const auto sent = m_byTimestamp.equal_range(timestamp);
        int serial = -1;
        for (auto it = sent.first; it != sent.second; ++it) {
            const Frame& candidate = m_frames[static_cast<size_t>(it->second)];
            const bool same = buffer.GetFilledLen() == m_bytes &&
                              std::memcmp(buffer.GetBuffer(), candidate.image.data(), m_bytes) == 0;
            if (candidate.block == block && (serial < 0 || same)) {
                serial = it->second;
            }
        }
        if (serial < 0) {
            ADD_FAILURE() << "a frame with a timestamp and block the camera never sent: " << std::hex << timestamp
                          << std::dec << ", block " << block;
            return;
        }
        Frame& f = m_frames[static_cast<size_t>(serial)];
        EXPECT_FALSE(f.delivered) << "block " << f.block << " delivered twice";
        EXPECT_EQ(buffer.GetFilledLen(), m_bytes);
        EXPECT_EQ(std::memcmp(buffer.GetBuffer(), f.image.data(), m_bytes), 0)
            << "block " << f.block << " delivered with bytes not its own";
        if (f.capture != m_capture) {
            EXPECT_TRUE(f.stale && f.capture + 1 == m_capture) << "a frame of an earlier capture, block " << f.block;
            EXPECT_TRUE(m_currentDelivered == 0)
                << "a frame of the stopped capture after one of this capture, block " << f.block;
            ++m_tally->staleDelivered;
        } else {
            if (m_currentDelivered++ == 0) {
                m_firstOwn = serial;
            }
        }
        if (m_firstDelivered < 0) {
            m_firstDelivered = serial;
        }
        f.delivered = true;
        ++m_tally->delivered;
    }

    void CheckCapture()
    {
        // The frames of this capture in send order, after the frames of the
        // stopped capture.
        std::vector<const Frame*> own;
        const Frame* lastDelivered = nullptr;
        for (int n : m_sequence) {
            const Frame& f = m_frames[static_cast<size_t>(n)];
            if (f.capture != m_capture) {
                continue;
            }
            own.push_back(&f);
            if (f.delivered) {
                lastDelivered = &f;
            }
        }
        m_tally->sent += own.size();
        uint64_t expected = 0;
        if (m_firstDelivered >= 0 && lastDelivered != nullptr) {
            const Frame& base = m_frames[static_cast<size_t>(m_firstDelivered)];
            // The count starts after the first completion; after a frame of
            // the stopped capture, after this capture's first completion when
            // that lies more than 64 blocks on (a new count).
            size_t from = base.position + 1;
            const Frame& firstOwn = m_frames[static_cast<size_t>(m_firstOwn)];
            if (base.capture != m_capture && nbxtest::BlockSteps(base.block, firstOwn.block) > kNewCountBlocks) {
                from = firstOwn.position + 1;
            }
            for (int n : m_sequence) {
                const Frame& f = m_frames[static_cast<size_t>(n)];
                expected += f.position >= from && f.position < lastDelivered->position && !f.delivered ? 1 : 0;
            }
        }
        const uint32_t counted = m_receiver->GetLostFrames();
        m_tally->counted += counted;
        if (m_trace) {
            std::printf("not delivered:");
            for (int n : m_sequence) {
                const Frame& f = m_frames[static_cast<size_t>(n)];
                if (!f.delivered) {
                    std::printf(" %u%s", f.block, f.capture != m_capture ? "s" : "");
                }
            }
            std::printf("\n");
        }
        EXPECT_EQ(counted, expected) << "capture " << m_capture << " of " << own.size() << " frames";
        if (FloorApplies()) {
            const double share = static_cast<double>(m_currentDelivered) / static_cast<double>(own.size());
            const double floor = FloorShare(own.size());
            m_tally->worstShare = std::min(m_tally->worstShare, share);
            m_tally->worstOverFloor = std::min(m_tally->worstOverFloor, share - floor);
            ++m_tally->floorStreams;
            EXPECT_GE(share + 1e-9, floor) << m_currentDelivered << " of " << own.size() << " frames delivered (slow link "
                                           << m_slowLinkUs << " us, leaders " << (m_leadersSlow ? "slow" : "fast")
                                           << ")";
        }
        m_currentDelivered = 0;
        m_firstDelivered = -1;
        m_firstOwn = -1;
    }

    const Geometry m_geometry;
    const Net m_net;
    const bool m_resend;
    TestRandom m_random;
    Tally* m_tally;
    uint32_t m_bytes = 0;
    uint32_t m_payloads = 0;
    int64_t m_periodUs = 0, m_spreadUs = 0, m_jitterUs = 0, m_slowLinkUs = 0;
    bool m_leadersSlow = false;  // the even ids take the slow link
    double m_jitterShare = 0, m_stall = 0, m_overtaken = 0, m_failover = 0, m_copies = 0, m_drop = 0,
           m_slowAnswer = 0, m_doubleAnswer = 0;
    std::vector<Hold> m_holds;
    const bool m_trace = std::getenv("NBX_GVSP_NETWORK_TRACE") != nullptr;

    std::unique_ptr<CFrameBucket> m_bucket;
    CFrameBucketClient* m_client = nullptr;
    DEZezorarov::UDP m_peer;
    DEZezorarov::Address m_from;
    std::unique_ptr<nbxtest::CFakeGigeCamera> m_camera;
    std::unique_ptr<nbxtest::CClockedGvspReceiver> m_receiver;

    std::vector<Frame> m_frames;
    std::multimap<uint64_t, int> m_byTimestamp;  // timestamp -> frames sent with it
    uint64_t m_captureFrames = 0;                // frames made in this capture
    std::priority_queue<Arrival, std::vector<Arrival>, Later> m_queue;
    uint64_t m_order = 0;
    int64_t m_nowUs = 0;
    int m_capture = 0;
    std::vector<int> m_sequence;  // this capture's frames as sent
    std::map<std::pair<uint16_t, uint32_t>, int> m_requests;
    int m_firstDelivered = -1;  // of this capture
    int m_firstOwn = -1;        // the first of this capture's own frames delivered
    uint64_t m_currentDelivered = 0;
};

struct Config {
    const Geometry* geometry;
    Net net;
    bool resend;
    const char* name;
};

class GvspNetworkModelTest : public ::testing::TestWithParam<Config> {};

TEST_P(GvspNetworkModelTest, NoRestartNothingTwiceEveryLossCounted)
{
#ifdef NBX_TEST_UNDER_EMULATOR
    const uint64_t defaultStreams = 1;
#else
    const uint64_t defaultStreams = GetParam().geometry == &kVga ? 2 : 8;
#endif
    const uint64_t streams = nbxtest::EnvNumber("NBX_GVSP_NETWORK_STREAMS", defaultStreams);
    const uint64_t firstSeed = nbxtest::EnvNumber("NBX_GVSP_NETWORK_SEED", 1);
    Tally tally;
    for (uint64_t seed = firstSeed; seed < firstSeed + streams && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        NetworkRun(*GetParam().geometry, GetParam().net, GetParam().resend, seed, &tally).Run();
    }
    std::printf("%s: %" PRIu64 " streams, %" PRIu64 " captures, %" PRIu64 " frames sent, %" PRIu64
                " delivered (%" PRIu64 " of a stopped capture), %" PRIu64 " counted lost, %" PRIu64 " resend requests",
                GetParam().name, tally.streams, tally.captures, tally.sent, tally.delivered, tally.staleDelivered,
                tally.counted, tally.requests);
    if (tally.floorStreams != 0) {
        std::printf("; at least %.0f%% delivered in each stream, %.1f points over its floor at least",
                    100.0 * tally.worstShare, 100.0 * tally.worstOverFloor);
    }
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(
    Networks, GvspNetworkModelTest,
    ::testing::Values(Config{&kVga, Net::kJitter, false, "VgaJitter"},
                      Config{&kVga, Net::kRoundRobin, false, "VgaRoundRobin"},
                      Config{&kVga, Net::kRoundRobin, true, "VgaRoundRobinResend"},
                      Config{&kSmall, Net::kJitter, true, "JitterResend"},
                      Config{&kSmall, Net::kJitter, false, "Jitter"},
                      Config{&kSmall, Net::kStalls, true, "StallsResend"},
                      Config{&kSmall, Net::kOvertaken, false, "Overtaken"},
                      Config{&kSmall, Net::kOvertaken, true, "OvertakenResend"},
                      Config{&kSmall, Net::kFailover, false, "Failover"},
                      Config{&kSmall, Net::kFailover, true, "FailoverResend"},
                      Config{&kSmall, Net::kRoundRobin, true, "RoundRobinResend"},
                      Config{&kSmall, Net::kCopies, false, "Copies"},
                      Config{&kSmall, Net::kCopies, true, "CopiesResend"},
                      Config{&kSmall, Net::kMixed, false, "Mixed"},
                      Config{&kSmall, Net::kMixed, true, "MixedResend"},
                      Config{&kVga, Net::kSlowLink, false, "VgaSlowLink"},
                      Config{&kSmall, Net::kSlowLink, false, "SlowLink"},
                      Config{&kSmall, Net::kSlowLink, true, "SlowLinkResend"},
                      Config{&kSmall, Net::kLeadersTrail, false, "LeadersTrail"},
                      Config{&kSmall, Net::kLeadersTrail, true, "LeadersTrailResend"},
                      Config{&kSmall, Net::kLossyRoundRobin, true, "LossyRoundRobinResend"},
                      Config{&kSmall, Net::kCaptureClock, false, "CaptureClock"},
                      Config{&kSmall, Net::kCaptureClock, true, "CaptureClockResend"}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
