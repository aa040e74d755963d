// GVSP reassembly as a table of packet sequences fed to the receiver with a
// test clock: frames come out byte-exact or not at all, resend requests and
// lost frames as worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GvspReceiverRig.h"
#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"
#include "SyslogCapture.h"
#include "UDP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DEZezorarov::Address;
using nbxtest::CFakeGigeCamera;
using Resend = CFakeGigeCamera::Resend;
using ClockedReceiver = nbxtest::CClockedGvspReceiver;

// 16 x 4 Mono8: 64 bytes in payloads of 20 bytes (ids 1-4, the last one 4
// bytes), trailer id 5, a state table of 6 entries.
constexpr int kWidth = 16;
constexpr int kHeight = 4;
constexpr int kImageBytes = kWidth * kHeight;
constexpr int kPayload = 20;

// A frame's bytes; `salt` tells apart two frames of one block id (its
// leader's timestamp carries it).
uint8_t Pattern(uint16_t block, size_t i, uint8_t salt = 0)
{
    return static_cast<uint8_t>(i * 7 + block * 13 + salt * 101);
}

constexpr uint64_t kTimestamp = 0x1200345678;

using nbxtest::GvspHeader;

Bytes Leader(uint16_t block, uint32_t width = kWidth, uint16_t payloadType = 1, uint16_t status = 0,
             uint8_t salt = 0)
{
    return nbxtest::GvspLeader(block, kTimestamp + salt, width, kHeight, payloadType, status);
}

Bytes Payload(uint16_t block, uint32_t id, uint16_t status = 0, uint8_t salt = 0)
{
    Bytes data;
    const size_t start = static_cast<size_t>(kPayload) * (id - 1);
    for (size_t i = start; i < start + kPayload && i < static_cast<size_t>(kImageBytes); ++i) {
        data.push_back(Pattern(block, i, salt));
    }
    return nbxtest::GvspPayload(block, id, data.data(), data.size(), status);
}

// The last payload packet as a camera that pads it to a full payload sends it.
Bytes PaddedLast(uint16_t block)
{
    Bytes b = Payload(block, 4);
    b.resize(gvsp::kHeaderSize + kPayload, 0xEE);
    return b;
}

Bytes Garbage(uint16_t block, uint32_t id, size_t bytes)
{
    Bytes b = GvspHeader(0, block, 3, id);
    b.resize(b.size() + bytes, 0xEE);
    return b;
}

Bytes Trailer(uint16_t block, uint32_t id = 5)
{
    return nbxtest::GvspTrailer(block, id, kHeight);
}

std::vector<Bytes> WholeFrame(uint16_t block, uint8_t salt = 0)
{
    return {Leader(block, kWidth, 1, 0, salt), Payload(block, 1, 0, salt), Payload(block, 2, 0, salt),
            Payload(block, 3, 0, salt), Payload(block, 4, 0, salt), Trailer(block)};
}

// Blocks first to last, ids wrapping from 0xFFFF to 1.
std::vector<uint16_t> Blocks(uint16_t first, uint16_t last)
{
    std::vector<uint16_t> blocks{first};
    while (blocks.back() != last) {
        blocks.push_back(blocks.back() == 0xFFFF ? 1 : static_cast<uint16_t>(blocks.back() + 1));
    }
    return blocks;
}

// Block lists can be long: the first difference, not every element.
::testing::AssertionResult SameBlocks(const std::vector<uint16_t>& actual, const std::vector<uint16_t>& expected)
{
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (diff.first == actual.end() && diff.second == expected.end()) {
        return ::testing::AssertionSuccess();
    }
    const size_t at = static_cast<size_t>(diff.first - actual.begin());
    auto shown = [](const std::vector<uint16_t>& v, size_t i) {
        return i < v.size() ? std::to_string(v[i]) : std::string("(end)");
    };
    return ::testing::AssertionFailure() << actual.size() << " blocks delivered, " << expected.size()
                                         << " expected; first difference at " << at << ": " << shown(actual, at)
                                         << " instead of " << shown(expected, at);
}

// What a step does to the capture.
enum Control { kNoControl, kStopAndStart, kStop, kStartOnly };

// One step: a datagram (from the camera unless `foreign`), time passing
// followed by the receive thread's idle check, whole frames of the blocks
// first to last, or the capture stopped, started, or both.
struct Step {
    Bytes packet;
    int idleAfterMs = -1;
    bool foreign = false;
    uint16_t first = 0;
    uint16_t last = 0;
    uint8_t salt = 0;
    Control control = kNoControl;
};

Step Control(enum Control control)
{
    Step s;
    s.control = control;
    return s;
}

Step Restart()
{
    return Control(kStopAndStart);
}

Step Idle(int ms)
{
    return Step{Bytes(), ms, false};
}

Step Whole(uint16_t first, uint16_t last, uint8_t salt = 0)
{
    return Step{Bytes(), -1, false, first, last, salt};
}

struct Case;

class GvspReassemblyTest : public ::testing::Test {
protected:
    void Start(bool resend)
    {
        m_bucket = std::make_unique<CFrameBucket>(6);
        m_peer = DEZezorarov::UDP();
        ASSERT_EQ(m_peer.bind("127.0.0.1", 0), 0);
        m_camera = std::make_shared<CFakeGigeCamera>(kWidth, kHeight, 8, resend);
        m_receiver = std::make_unique<ClockedReceiver>(m_camera.get(), m_peer.get_address());
        ASSERT_EQ(m_receiver->InitFrames(kPayload), 0);
        ASSERT_EQ(m_receiver->OpenStream(m_bucket->GetProducer()), 0);
        m_receiver->BeginCapture();
        m_client = m_bucket->CreateBucketClient();
        m_delivered.clear();
    }

    void Stop()
    {
        if (m_receiver) {
            m_receiver->CloseStream();
            m_receiver.reset();
        }
        if (m_client != nullptr) {
            m_bucket->DestroyBucketClient(m_client);
            m_client = nullptr;
        }
        m_peer.close();
    }

    void TearDown() override { Stop(); }

    void Run(const std::vector<Step>& steps)
    {
        const Address camera("127.0.0.1", 20202);
        const Address stranger("127.0.0.2", 20202);
        for (const Step& s : steps) {
            if (s.control != kNoControl) {
                // As StopCapture and StartCapture do around the thread.
                if (s.control != kStartOnly) {
                    m_receiver->EndCapture();
                }
                if (s.control != kStop) {
                    m_receiver->BeginCapture();
                }
            } else if (s.idleAfterMs >= 0) {
                m_receiver->now += s.idleAfterMs;
                m_receiver->OnIdle();
            } else if (s.first != 0) {
                for (uint16_t block : Blocks(s.first, s.last)) {
                    for (const Bytes& b : WholeFrame(block, s.salt)) {
                        m_receiver->HandleDatagram(b.data(), b.size(), camera);
                    }
                    Collect();
                }
            } else {
                m_receiver->HandleDatagram(s.packet.data(), s.packet.size(), s.foreign ? stranger : camera);
            }
            Collect();
        }
    }

    // Takes every frame the bucket got, checking each byte against its
    // block and its leader's salt.
    void Collect()
    {
        CFrameBufferShared frame;
        while (m_client->GetFullFrame(frame, 0) == 0) {
            uint32_t size = 0, expected = 0;
            const uint8_t* data = frame->GetBuffer(&size, &expected);
            const uint16_t block = static_cast<uint16_t>(frame->GetFrameNo());
            const uint64_t salt = frame->GetTimestamp() - kTimestamp;
            EXPECT_EQ(frame->GetFilledLen(), static_cast<uint32_t>(kImageBytes));
            EXPECT_LT(salt, 256u);
            size_t wrong = 0;
            for (size_t i = 0; i < static_cast<size_t>(kImageBytes); ++i) {
                wrong += data[i] != Pattern(block, i, static_cast<uint8_t>(salt));
            }
            EXPECT_EQ(wrong, 0u) << "block " << block;
            stImageInfo info;
            frame->GetImageInfo(&info);
            EXPECT_EQ(info.iWidth, kWidth);
            m_delivered.push_back(block);
            m_client->ReleaseFrame(frame);
        }
    }

    // Runs the case and checks what came out.
    void RunCase(const Case& c);

    uint32_t BucketLost() const
    {
        tBucketCounters counters{};
        m_bucket->GetStatistics(&counters);
        return static_cast<uint32_t>(counters.iFramesDropped);
    }

    DEZezorarov::UDP m_peer;
    std::unique_ptr<CFrameBucket> m_bucket;
    CFrameBucketClient* m_client = nullptr;
    std::shared_ptr<CFakeGigeCamera> m_camera;
    std::unique_ptr<ClockedReceiver> m_receiver;
    std::vector<uint16_t> m_delivered;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<uint16_t> delivered;
    uint32_t lost;
    std::vector<Resend> resends;
    size_t assembling = 0;  // frames still being assembled at the end
    bool resend = true;     // the camera takes PACKETRESEND
    uint32_t lostBefore = 0;  // counted in captures before the last start
};

void GvspReassemblyTest::RunCase(const Case& c)
{
    SCOPED_TRACE(c.what);
    Start(c.resend);
    Run(c.steps);
    EXPECT_TRUE(SameBlocks(m_delivered, c.delivered));
    EXPECT_EQ(m_receiver->GetLostFrames(), c.lost);
    EXPECT_EQ(BucketLost(), c.lostBefore + c.lost);
    EXPECT_EQ(m_receiver->AssemblingCount(), c.assembling);
    // No buffer is held but by a frame being assembled and the newest
    // full frame.
    EXPECT_EQ(nbxtest::FreeBuffers(*m_bucket), 6 - static_cast<int>(c.assembling) - (c.delivered.empty() ? 0 : 1));
    const std::vector<Resend> resends = m_camera->Resends();
    EXPECT_EQ(resends.size(), c.resends.size());
    for (size_t i = 0; i < resends.size() && i < c.resends.size(); ++i) {
        EXPECT_TRUE(resends[i] == c.resends[i]) << i << ": " << resends[i].block << " " << resends[i].first << "-"
                                                << resends[i].last;
    }
    Stop();
}

std::vector<Step> Steps(std::initializer_list<std::vector<Bytes>> frames)
{
    std::vector<Step> steps;
    for (const auto& f : frames) {
        for (const Bytes& b : f) {
            steps.push_back(Step{b});
        }
    }
    return steps;
}

template <typename T>
std::vector<T> Join(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::vector<Step> Partial(uint16_t block)
{
    return {Step{Leader(block)}, Step{Payload(block, 1)}};
}

// Whole frames of the blocks first to last, each leader after the frame's
// first payload (a link of the leaders a little slower).
std::vector<Step> LeadersAfterFirstPayload(uint16_t first, uint16_t last, uint8_t salt = 0)
{
    std::vector<Step> steps;
    for (uint16_t block : Blocks(first, last)) {
        for (const Bytes& b : {Payload(block, 1, 0, salt), Leader(block, kWidth, 1, 0, salt), Payload(block, 2, 0, salt),
                               Payload(block, 3, 0, salt), Payload(block, 4, 0, salt), Trailer(block)}) {
            steps.push_back(Step{b});
        }
    }
    return steps;
}

// Every packet of the block but payload 3.
std::vector<Step> WithoutPayload3(uint16_t block)
{
    return {{Leader(block)}, {Payload(block, 1)}, {Payload(block, 2)}, {Payload(block, 4)}, {Trailer(block)}};
}

TEST_F(GvspReassemblyTest, SequencesOfDatagrams)
{
    const Case cases[] = {
        {"in order", Steps({WholeFrame(1)}), {1}, 0, {}},
        {"reordered",
         {Whole(1, 1), {Payload(2, 3)}, {Leader(2)}, {Payload(2, 1)}, {Trailer(2)}, {Payload(2, 4)},
          {Payload(2, 2)}},
         {1, 2}, 0, {{2, 1, 2}, {2, 4, 4}}},
        {"duplicated",
         {{Leader(1)}, {Payload(1, 1)}, {Payload(1, 1)}, {Leader(1)}, {Payload(1, 2)}, {Payload(1, 3)},
          {Payload(1, 3)}, {Payload(1, 4)}, {Trailer(1)}, {Trailer(1)}},
         {1}, 0, {}},
        {"missing payload resent, asked again after 30 ms",
         {{Leader(1)}, {Payload(1, 1)}, {Payload(1, 2)}, {Payload(1, 4)}, {Trailer(1)}, Idle(29), Idle(2),
          {Payload(1, 3, 0x0100)}},
         {1}, 0, {{1, 3, 3}, {1, 3, 3}}},
        {"missing payload given up after three requests",
         {{Leader(1)}, {Payload(1, 1)}, {Payload(1, 2)}, {Payload(1, 4)}, {Trailer(1)}, Idle(31), Idle(31),
          Idle(31), Idle(31)},
         {}, 0, {{1, 3, 3}, {1, 3, 3}, {1, 3, 3}}, 1},
        // Requests for a missing leader are spaced as any others: at the
        // fourth packet waiting, then every 30 ms.
        {"missing leader asked for with more than three waiting",
         {Whole(1, 1), {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 3)}, {Payload(2, 4)}, {Trailer(2)}, Idle(29),
          Idle(2), Idle(31), Idle(31), {Leader(2, kWidth, 1, 0x0100)}},
         {1, 2}, 0, {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
        {"a missing leader asked for once, not at each packet",
         {Whole(1, 1), {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 3)}, {Payload(2, 4)}, {Trailer(2)},
          {Leader(2, kWidth, 1, 0x0100)}},
         {1, 2}, 0, {{2, 0, 0}}},
        {"missing trailer asked for when quiet",
         {{Leader(1)}, {Payload(1, 1)}, {Payload(1, 2)}, {Payload(1, 3)}, {Payload(1, 4)}, Idle(31),
          {Trailer(1)}},
         {1}, 0, {{1, 5, 5}}},
        // The answer to the third request has the 30 ms the others had.
        {"the third request answered 2 ms after it went out",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 3), Idle(31), Idle(31), Idle(2), {Payload(2, 3, 0x0100)}}}),
         {1, 3, 2}, 0, {{2, 3, 3}, {2, 3, 3}, {2, 3, 3}}},
        {"the third request unanswered for 30 ms",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 3), Idle(31), Idle(31), Idle(29), Idle(1)}}),
         {1, 3}, 1, {{2, 3, 3}, {2, 3, 3}, {2, 3, 3}}},
        {"block ids wrap from 0xFFFF to 1", Steps({WholeFrame(0xFFFE), WholeFrame(0xFFFF), WholeFrame(1),
                                                   WholeFrame(2)}),
         {0xFFFE, 0xFFFF, 1, 2}, 0, {}},
        {"skipped blocks across the wrap", Steps({WholeFrame(0xFFFE), WholeFrame(2)}), {0xFFFE, 2}, 2, {}},
        {"the first completed frame is the baseline", Steps({WholeFrame(65401), WholeFrame(65402)}), {65401, 65402},
         0, {}},
        {"the first blocks after the start are 4 and 5", Steps({WholeFrame(4), WholeFrame(5)}), {4, 5}, 0, {}, 0,
         false},
        {"a stray datagram before the first frame sets no baseline",
         Join({{{Payload(10, 1)}}, Steps({WholeFrame(4), WholeFrame(5)})}), {4, 5}, 0, {}, 0, false},
        {"late packets of a delivered block",
         Join({Steps({WholeFrame(5)}), {{Payload(5, 2)}, {Leader(4)}, {Payload(4, 1)}}, Steps({WholeFrame(6)})}),
         {5, 6}, 0, {}},
        {"a frame finished late is no loss",
         {{Leader(7)}, {Payload(7, 1)}, {Payload(7, 3)}, {Payload(7, 4)}, {Trailer(7)}, {Leader(8)},
          {Payload(8, 1)}, {Payload(8, 2)}, {Payload(8, 3)}, {Payload(8, 4)}, {Trailer(8)}, {Payload(7, 2)}},
         {8, 7}, 0, {{7, 2, 2}}},
        {"a block behind the last completed one is late, however far",
         Steps({WholeFrame(5000), WholeFrame(3)}), {5000}, 0, {}},
        // A leader long after its frame was delivered, as a late answer or
        // a duplicate: it starts nothing and asks for nothing.
        {"a leader 70 blocks late", {Whole(1, 100), {Leader(30)}}, Blocks(1, 100), 0, {}},
        {"a stray payload far ahead with bytes of its own", {Whole(1, 20), {Payload(60, 2, 0, 7)}, Whole(21, 100)},
         Blocks(1, 100), 0, {}},
        // The stray's frame got nothing while block 21 completed: given up
        // at block 22, long before block 60's own leader comes.
        {"a stray leader far ahead with a timestamp of its own",
         {Whole(1, 20), {Leader(60, kWidth, 1, 0, 9)}, {Payload(60, 2, 0, 9)}, Whole(21, 100)}, Blocks(1, 100), 0,
         {{60, 1, 1}}},
        {"a stray leader 30000 blocks ahead", {Whole(1, 1), {Leader(30001)}, Whole(2, 4)}, {1, 2, 3, 4}, 0, {}},
        {"a short payload takes no packet's place",
         {Whole(1, 1), {Leader(2)}, {Garbage(2, 2, 5)}, {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 3)},
          {Payload(2, 4)}, {Trailer(2)}},
         {1, 2}, 0, {}},
        {"a trailer at another id takes no packet's place",
         {Whole(1, 1), {Leader(2)}, {Trailer(2, 3)}, {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 3)},
          {Payload(2, 4)}, {Trailer(2)}},
         {1, 2}, 0, {}},
        // Two leaders claim block 2: neither is trusted. Its rest starts a
        // frame without one, given up at the second later completion.
        {"a second leader unlike the first gives the frame up",
         {Whole(1, 1), {Leader(2)}, {Payload(2, 1)}, {Leader(2, kWidth, 1, 0, 9)}, {Payload(2, 2)}, {Payload(2, 3)},
          {Payload(2, 4)}, {Trailer(2)}, Whole(3, 4)},
         {1, 3, 4}, 1, {}, 0, false},
        // The cut frame goes back at the start, so the new block 500 is not
        // spliced onto its packets.
        {"a capture stopped and started again, the camera's ids from 1",
         Join({{Whole(1, 499)}, Partial(500), {Restart(), Whole(1, 600, 1)}}), Join({Blocks(1, 499), Blocks(1, 600)}),
         0, {}},
        {"a capture stopped and started again, the camera counting on",
         Join({{Whole(1, 499)}, Partial(500), {Restart(), Whole(501, 600, 1)}}),
         Join({Blocks(1, 499), Blocks(501, 600)}), 0, {}},
        {"the rest of a cut frame after the start",
         Join({{Whole(1, 499)}, Partial(500),
               {Restart(), {Payload(500, 2)}, {Payload(500, 3)}, {Payload(500, 4)}, {Trailer(500)}, Whole(1, 600, 1)}}),
         Join({Blocks(1, 499), Blocks(1, 600)}), 0, {}},
        {"a frame given up is not counted again when a later one completes",
         Join({Steps({WholeFrame(1)}), {{Leader(2)}, {Payload(2, 1, 0x8001)}}, Steps({WholeFrame(3)})}), {1, 3}, 1,
         {}},
        // Blocks 2 and 3 are owed when 5 completes (4 is skipped); 2 is
        // counted when block 7 pushes it out.
        {"a fourth block pushes out the oldest unfinished frame",
         Join({{Whole(1, 1)}, Partial(2), Partial(3), {Whole(5, 5)}, Partial(6), Partial(7)}), {1, 5}, 2, {}, 3},
        // Block 2 is pushed out ahead of the last completed block, then 3
        // for the resent 2; only 3 is counted, when 4 skips it.
        {"a frame pushed out and sent again whole",
         Join({{Whole(1, 1)}, Partial(2), Partial(3), Partial(4), Partial(5),
               {Whole(2, 2), {Payload(4, 2)}, {Payload(4, 3)}, {Payload(4, 4)}, {Trailer(4)}, {Payload(5, 2)},
                {Payload(5, 3)}, {Payload(5, 4)}, {Trailer(5)}, Whole(3, 3)}}),
         {1, 2, 4, 5}, 1, {}, 0, false},
        {"an error status gives the frame up",
         {Whole(1, 1), {Leader(2)}, {Payload(2, 1)}, {Payload(2, 2, 0x8001)}, {Payload(2, 3)}, {Payload(2, 4)},
          {Trailer(2)}},
         {1}, 0, {}, 1},
        // Its rest starts a frame without a leader, given up in turn.
        {"the rest of a frame given up is not counted again",
         {Whole(1, 1), {Leader(2)}, {Payload(2, 1)}, {Payload(2, 2, 0x8001)}, {Payload(2, 3)}, {Payload(2, 4)},
          {Trailer(2)}, Whole(3, 3)},
         {1, 3}, 1, {}},
        {"a leader of another geometry gives the frame up",
         {Whole(1, 1), {Leader(2, 32)}, {Payload(2, 1)}, Whole(3, 3)}, {1, 3}, 1, {}},
        // A frame is late, never a restart, when it completes behind a
        // block that completed after it began.
        {"a frame completed 70 blocks late by a resend",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 72), {Payload(2, 3, 0x0100)}, Whole(73, 73)}}),
         Join({{1}, Blocks(3, 72), {2, 73}}), 0, {{2, 3, 3}}},
        // Without resend a frame waits for the second later completion:
        // a packet reordered behind the next frame's last one still makes it.
        {"a payload behind the next frame without resend",
         {Whole(1, 1), {Leader(2)}, {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 3)}, Whole(3, 3), {Payload(2, 4)},
          {Trailer(2)}, Whole(4, 4)},
         {1, 3, 2, 4}, 0, {}, 0, false},
        // Given up when block 4 completes; its payload comes late.
        {"a payload 70 blocks late without resend",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 72), {Payload(2, 3)}, Whole(73, 73)}}),
         Join({{1}, Blocks(3, 73)}), 1, {}, 0, false},
        // Given up when block 131 completes, 129 blocks on.
        {"a resent payload 1000 blocks late",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 1002), {Payload(2, 3, 0x0100)}, Whole(1003, 1003)}}),
         Join({{1}, Blocks(3, 1003)}), 1, {{2, 3, 3}}},
        {"a stray payload 64 blocks ahead", {Whole(1, 5), {Payload(69, 2)}, Whole(6, 80)}, Blocks(1, 80), 0,
         {}, 0, false},
        {"the leader of block 3 before block 2",
         {Whole(1, 1), {Leader(3)}, Whole(2, 2), {Payload(3, 1)}, {Payload(3, 2)}, {Payload(3, 3)}, {Payload(3, 4)},
          {Trailer(3)}, Whole(4, 4)},
         {1, 2, 3, 4}, 0, {}, 0, false},
        {"a packet that never comes costs its frame once two later ones complete",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 200)}}), Join({{1}, Blocks(3, 200)}), 1, {}, 0, false},
        {"a block id used again gets a frame of its own",
         Join({{Whole(1, 1)}, WithoutPayload3(2), {Whole(3, 0xFFFF), Whole(1, 2, 1)}}),
         Join({{1}, Blocks(3, 0xFFFF), {1, 2}}), 1, {}, 0, false},
    };
    for (const Case& c : cases) {
        RunCase(c);
    }
}

// A camera whose count goes back or jumps, the window the full map and the
// stray rule judge by, and frames skipped by a later one counted when they
// are given back.
TEST_F(GvspReassemblyTest, CountsThatStartOverTheWindowAndLossesAtTheStop)
{
    const Case cases[] = {
        // Blocks 1 and 2 of the new count are the evidence, lost and
        // counted; its leader of block 3 restarts the count.
        {"the camera's count starts at 1 again within a capture", {Whole(1, 30000), Whole(1, 30100, 1)},
         Join({Blocks(1, 30000), Blocks(3, 30100)}), 2, {}},
        {"the camera's count starts at 1 again, far ahead of the last completed block",
         {Whole(40001, 40040), Whole(1, 100, 1)}, Join({Blocks(40001, 40040), Blocks(1, 100)}), 0, {}},
        {"a frame of the stopped capture completes first after the start",
         {Whole(1, 499), Restart(), Whole(500, 500), Whole(1, 600, 1)}, Join({Blocks(1, 499), {500}, Blocks(3, 600)}),
         2, {}},
        {"a frame of the stopped capture completes first, the new count far ahead",
         {Whole(40001, 40010), Restart(), Whole(40011, 40011), Whole(1, 100, 1)},
         Join({Blocks(40001, 40011), Blocks(1, 100)}), 0, {}},
        {"a frame of the stopped capture completes first, the camera counting on",
         {Whole(1, 499), Restart(), Whole(500, 500), Whole(501, 600, 1)}, Blocks(1, 600), 0, {}},
        // Without its leader the first frame is no evidence: it is lost
        // uncounted, as before a first completion; 2 and 4 are, and the
        // missing 3 is counted with them.
        {"a restart whose first frames come without a leader, or not at all",
         {Whole(1, 300), {Payload(1, 1, 0, 1)}, {Payload(1, 2, 0, 1)}, {Trailer(1)}, Whole(2, 2, 1), Whole(4, 50, 1)},
         Join({Blocks(1, 300), Blocks(5, 50)}), 3, {}},
        {"a count that goes back by two blocks", {Whole(1, 10), Whole(8, 20, 1)}, Join({Blocks(1, 10), Blocks(10, 20)}),
         2, {}},
        // Blocks 9 and 10 of the new count cannot be told from late copies
        // of the last two frames: lost uncounted.
        {"a count that goes back by one block", {Whole(1, 10), Whole(9, 20, 1)}, Blocks(1, 20), 0, {}},
        {"two late copies of frames are no restart", {Whole(1, 100), Whole(50, 51), Whole(101, 102)}, Blocks(1, 102), 0,
         {}},
        {"a jump of 1,025 blocks ahead is a count that started over", {Whole(1, 100), Whole(1126, 1130)},
         Join({Blocks(1, 100), Blocks(1126, 1130)}), 0, {}},
        {"a jump of 1,024 blocks ahead is an outage", {Whole(1, 100), Whole(1124, 1130)},
         Join({Blocks(1, 100), Blocks(1124, 1130)}), 1023, {}},
        // Every frame here has the same timestamp: a camera whose count and
        // clock start over with each capture stamps frame k of every capture
        // alike. Of the stopped capture only its last 4 frames (97-100) are
        // remembered, and the new capture's come in its window: its own.
        {"a camera whose count and clock start over with each capture", {Whole(1, 100), Restart(), Whole(1, 100)},
         Join({Blocks(1, 100), Blocks(1, 100)}), 0, {}},
        {"a camera whose count and clock start over, captures of 2,000 frames", {Whole(1, 2000), Restart(), Whole(1, 2000)},
         Join({Blocks(1, 2000), Blocks(1, 2000)}), 0, {}},
        // Before a capture's first completion nothing is a copy of the
        // stopped capture's frames.
        {"one frame a capture, the count and clock starting over", {Whole(1, 1), Restart(), Whole(1, 1), Restart(), Whole(1, 1)},
         {1, 1, 1}, 0, {}},
        // 499 and 500 come after the new capture's first completion, past
        // its window, with their own timestamps: copies.
        {"copies of the stopped capture's last frames, the count and clock starting over",
         {Whole(1, 500), Restart(), Whole(1, 1), Whole(499, 500), Whole(2, 40)}, Join({Blocks(1, 500), Blocks(1, 40)}),
         0, {}},
        // 31 was skipped by 32: owed, counted when the restart gives it up.
        {"a restart gives up the frames of the old count, counting the skipped ones",
         Join({{Whole(1, 30)}, WithoutPayload3(31), {Whole(32, 32), Whole(1, 10, 1)}}),
         Join({Blocks(1, 30), {32}, Blocks(3, 10)}), 3, {}, 0, false},
        {"a restart gives up a frame of the old count not skipped, uncounted",
         Join({{Whole(1, 30)}, Partial(31), {Whole(1, 10, 1)}}), Join({Blocks(1, 30), Blocks(3, 10)}), 2, {}, 0,
         false},
        // Block 500 of the stopped capture is past the window when the new
        // block 1 completes: given up, its rest dropped, nothing counted.
        {"a frame of the stopped capture past the window of the first completion",
         {Whole(1, 499), Restart(), {Leader(500)}, {Payload(500, 1)}, Whole(1, 1, 1), {Payload(500, 2)},
          {Payload(500, 3)}, {Payload(500, 4)}, {Trailer(500)}, Whole(2, 600, 1)},
         Join({Blocks(1, 499), Blocks(1, 600)}), 0, {}},
        // Block 11 was skipped by block 12 and is still assembling when the
        // capture ends: counted when it is given back.
        {"a skipped frame given back at the stop",
         Join({{Whole(1, 10)}, WithoutPayload3(11), {Whole(12, 12), Idle(100), Control(kStop)}}),
         Join({Blocks(1, 10), {12}}), 1, {}, 0, false},
        {"a skipped frame given back at the stop, then a start",
         Join({{Whole(1, 10)}, WithoutPayload3(11), {Whole(12, 12), Idle(100), Restart()}}),
         Join({Blocks(1, 10), {12}}), 0, {}, 0, false, 1},
        {"a skipped frame given back at a start without a stop",
         Join({{Whole(1, 10)}, WithoutPayload3(11), {Whole(12, 12), Idle(100), Control(kStartOnly)}}),
         Join({Blocks(1, 10), {12}}), 0, {}, 0, false, 1},
        {"a skipped frame given back at the stop before its second request ran out",
         Join({{Whole(1, 10)}, WithoutPayload3(11), {Whole(12, 12), Idle(31), Control(kStop)}}),
         Join({Blocks(1, 10), {12}}), 1, {{11, 3, 3}, {11, 3, 3}}},
        {"a frame not skipped is not counted at the stop",
         Join({{Whole(1, 10)}, WithoutPayload3(11), {Idle(100), Control(kStop)}}), Blocks(1, 10), 0, {}, 0, false},
        // Block 7 lies in the window after 3, which has its leader: the full
        // map gives up the oldest, 2, for the stray's leader, which is given
        // up in turn once silent while block 8 completed.
        {"a full map keeps a frame in the window after a frame with its leader",
         Join({{Whole(1, 1)}, WithoutPayload3(2), WithoutPayload3(3),
               {{Leader(7)}, {Payload(7, 1)}, {Payload(7, 2)}, {Payload(7, 3)}, {Leader(20000)}, {Payload(7, 4)},
                {Trailer(7)}, Whole(8, 9)}}),
         {1, 7, 8, 9}, 5, {}, 0, false},
        // Block 3 still waits for its answer.
        {"a full map keeps a frame in the window after a frame with its leader, with resend",
         Join({{Whole(1, 1)}, WithoutPayload3(2), WithoutPayload3(3),
               {{Leader(7)}, {Payload(7, 1)}, {Payload(7, 2)}, {Payload(7, 3)}, {Leader(20000)}, {Payload(7, 4)},
                {Trailer(7)}, Whole(8, 9)}}),
         {1, 7, 8, 9}, 4, {{2, 3, 3}, {3, 3, 3}}, 1},
        // Block 10 lies in the window after 6 when block 3 completes.
        {"the stray rule keeps a frame in the window after a frame with its leader",
         Join({{Whole(1, 1)}, WithoutPayload3(2), WithoutPayload3(6), WithoutPayload3(10),
               {{Payload(2, 3, 0x0100)}, Whole(3, 3), {Payload(6, 3, 0x0100)}, {Payload(10, 3, 0x0100)},
                Whole(11, 11)}}),
         {1, 2, 3, 6, 10, 11}, 5, {{2, 3, 3}, {6, 3, 3}, {10, 3, 3}}},
    };
    for (const Case& c : cases) {
        RunCase(c);
    }
}

// Frames 18, 19 and 20 each come as payloads 1, 3, 4 and the trailer, then
// the leader and payload 2: both are asked for before the originals come,
// and the answers come after 20 completed.
std::vector<Step> LeadersAndPayloadsAskedForThenAnswered()
{
    std::vector<Step> steps{Whole(1, 17)};
    for (uint16_t b = 18; b <= 20; ++b) {
        for (const Bytes& p : {Payload(b, 1), Payload(b, 3), Payload(b, 4), Trailer(b), Leader(b), Payload(b, 2)}) {
            steps.push_back(Step{p});
        }
    }
    for (uint16_t b = 18; b <= 20; ++b) {
        steps.push_back(Step{Leader(b, kWidth, 1, 0x0100)});
        steps.push_back(Step{Payload(b, 2, 0x0100)});
    }
    steps.push_back(Whole(21, 30));
    return steps;
}

// A network that reorders, copies and delays, in front of a camera whose
// count never starts over: copies, late originals and answers restart
// nothing, no frame comes out twice, and the lost count is the frames not
// delivered. A full map keeps frames that are about to complete; a block
// given up in the window is not started again by its own packets or
// answers; two frames that claim one block are never mixed.
TEST_F(GvspReassemblyTest, ANetworkThatReordersCopiesAndDelays)
{
    const std::vector<Step> copiesWhileAssembling{
        Whole(1, 20), {Leader(21)}, {Payload(21, 1)}, {Leader(18)}, {Payload(18, 1)}, {Leader(19)}, {Payload(19, 1)},
        {Leader(20)}, {Payload(21, 2)}, {Payload(21, 3)}, {Payload(21, 4)}, {Trailer(21)}, Whole(22, 30)};
    // 13 overtakes 10, 11 and 12 (a path change): they are late.
    const std::vector<Step> overtaken{Whole(1, 9), Whole(13, 13), Whole(10, 12), Whole(14, 30)};
    const std::vector<Step> overtakenWhileAssembling{
        Whole(1, 9),         Whole(13, 13),       {Leader(14)},  {Payload(14, 1)}, {Payload(14, 2)},
        Whole(10, 12),       {Payload(14, 3)},    {Payload(14, 4)}, {Trailer(14)}, Whole(15, 30)};
    const std::vector<Step> overtakenAcrossTheWrap{Whole(0xFFF0, 0xFFFC), Whole(1, 1), Whole(0xFFFD, 0xFFFF),
                                                   Whole(2, 20)};
    const Case cases[] = {
        {"copies of leaders while a frame assembles", copiesWhileAssembling, Blocks(1, 30), 0, {}},
        {"copies of leaders while a frame assembles, without resend", copiesWhileAssembling, Blocks(1, 30), 0, {}, 0,
         false},
        {"leaders and payloads asked for, the originals first, the answers late",
         LeadersAndPayloadsAskedForThenAnswered(), Blocks(1, 30), 0,
         {{18, 0, 0}, {18, 2, 2}, {19, 0, 0}, {19, 2, 2}, {20, 0, 0}, {20, 2, 2}}},
        {"whole frames overtaken", overtaken, Join({Blocks(1, 9), Blocks(13, 30)}), 3, {}},
        {"whole frames overtaken while the next one assembles", overtakenWhileAssembling,
         Join({Blocks(1, 9), Blocks(13, 30)}), 3, {}},
        {"whole frames overtaken across the wrap", overtakenAcrossTheWrap, Join({Blocks(0xFFF0, 0xFFFC), Blocks(1, 20)}),
         3, {}},
        // The old frames are copies of delivered ones, with their timestamps.
        {"copies of the stopped capture's last frames after the new count's first",
         {Whole(1, 500), Restart(), Whole(501, 501, 1), Whole(498, 500), Whole(502, 530, 1)},
         Join({Blocks(1, 500), Blocks(501, 530)}), 0, {}},
        {"copies of the stopped capture's last frames after a new count from 1",
         {Whole(1, 500), Restart(), Whole(1, 1, 1), Whole(499, 500), Whole(2, 40, 1)},
         Join({Blocks(1, 500), Blocks(1, 40)}), 0, {}},
        // Before the first completion a payload starts its frame, the
        // leader coming after it.
        {"leaders after their frame's first payload from the start", LeadersAfterFirstPayload(1, 30), Blocks(1, 30), 0, {},
         0, false},
        {"leaders after their frame's first payload from the start, with resend", LeadersAfterFirstPayload(1, 30),
         Blocks(1, 30), 0, {}},
        // 501-504 may be the stopped capture's: 501 completes first, and 505
        // one block on is no new count.
        {"leaders after their frame's first payload after a start, the camera counting on",
         Join({{Whole(1, 500), Restart()}, LeadersAfterFirstPayload(501, 530, 1)}), Blocks(1, 530), 0, {}, 0, false},
        {"leaders after their frame's first payload after a start, the camera's count from 1",
         Join({{Whole(1, 500), Restart()}, LeadersAfterFirstPayload(1, 30, 1)}), Join({Blocks(1, 500), Blocks(1, 30)}), 0,
         {}, 0, false},
        // 16 starts after 13 and asks for its leader three times; 13 goes
        // with an error status; the map full of 16 and the leaders of 30
        // and 40 (past the window) gives 16 up for 50. Once L is 12 block 16
        // lies in the window again: its packets start nothing and ask
        // nothing. 30, 40 and 50 are strays' (30 given up for 11).
        {"a block given up past the window after its requests is not asked for again",
         {Whole(1, 10),          {Leader(13)},  {Payload(13, 1)}, {Payload(16, 1)}, {Payload(16, 2)}, {Payload(16, 3)},
          {Payload(16, 4)},      {Payload(13, 2, 0x8001)},          Idle(31),         Idle(31),         {Leader(30)},
          {Leader(40)},          {Leader(50)},  Whole(11, 12),    {Payload(16, 1)}, {Payload(16, 2)}, {Payload(16, 3)},
          {Payload(16, 4)}},
         Blocks(1, 12), 0, {{16, 0, 0}, {16, 0, 0}, {16, 0, 0}}},
        // 0xFF01 may be the stopped capture's: the new count 255 blocks on is
        // no outage.
        {"a frame of the stopped capture near the wrap, then a new count from 1",
         {Whole(0xFE00, 0xFF00), Restart(), Whole(0xFF01, 0xFF01), Whole(1, 40, 1)},
         Join({Blocks(0xFE00, 0xFF01), Blocks(1, 40)}), 0, {}},
        {"a frame of the stopped capture, then the camera counting on with two lost",
         {Whole(1, 499), Restart(), Whole(500, 500), Whole(503, 520, 1)},
         Join({Blocks(1, 500), Blocks(503, 520)}), 2, {}},
        // 2, 3 and 4 each have their leader and more than half of their
        // packets, and have just had one: block 5 is given up for them, and
        // its own packets start nothing; L passes it at 6.
        {"a full map of frames about to complete gives up the new block",
         {Whole(1, 1),      {Leader(2)},     {Leader(3)},      {Leader(4)},      {Payload(2, 1)},  {Payload(3, 1)},
          {Payload(4, 1)},  {Payload(2, 2)}, {Payload(3, 2)},  {Payload(4, 2)},  {Payload(2, 3)},  {Payload(3, 3)},
          {Payload(4, 3)},  {Leader(5)},     {Payload(5, 1)},  {Payload(2, 4)},  {Trailer(2)},     {Payload(5, 2)},
          {Payload(3, 4)},  {Trailer(3)},    {Payload(5, 3)},  {Payload(4, 4)},  {Trailer(4)},     {Payload(5, 4)},
          {Trailer(5)},     Whole(6, 6)},
         {1, 2, 3, 4, 6}, 1, {}},
        // Block 2 waits for packet 3 and has had nothing while 7 datagrams
        // came: the full map gives it up for 5. Its answer and a copy of the
        // whole frame would start it again and ask again: they start nothing.
        {"a frame given up in the window after a request: its answer and its copies start nothing",
         {Whole(1, 1),      {Leader(2)},      {Payload(2, 1)},  {Payload(2, 2)},  {Payload(2, 4)},  {Trailer(2)},
          {Leader(3)},      {Payload(3, 1)},  {Leader(4)},      {Payload(4, 1)},  {Payload(3, 2)},  {Payload(4, 2)},
          {Leader(5)},      {Payload(2, 3, 0x0100)},            Whole(2, 2),      {Payload(3, 3)},  {Payload(3, 4)},
          {Trailer(3)},     {Payload(4, 3)},  {Payload(4, 4)},  {Trailer(4)},     {Payload(5, 1)},  {Payload(5, 2)},
          {Payload(5, 3)},  {Payload(5, 4)},  {Trailer(5)}},
         {1, 3, 4, 5}, 1, {{2, 3, 3}}},
        // The same, but the answer to packet 2 of the two asked for came:
        // the camera answers, and block 2 waits for packet 3's answer. It
        // keeps its place (3 and 4 are about to complete) and block 5 is
        // given up; the answer completes 2, the copy of the whole frame and
        // 5's packets start nothing.
        {"a full map keeps a frame the camera answers: the new block gives way",
         {Whole(1, 1),      {Leader(2)},      {Payload(2, 1)},  {Payload(2, 4)},  {Trailer(2)},
          {Payload(2, 2, 0x0100)},            {Leader(3)},      {Payload(3, 1)},  {Leader(4)},      {Payload(4, 1)},
          {Payload(3, 2)},  {Payload(4, 2)},  {Leader(5)},      {Payload(2, 3, 0x0100)},            Whole(2, 2),
          {Payload(3, 3)},  {Payload(3, 4)},  {Trailer(3)},     {Payload(4, 3)},  {Payload(4, 4)},  {Trailer(4)},
          {Payload(5, 1)},  {Payload(5, 2)},  {Payload(5, 3)},  {Payload(5, 4)},  {Trailer(5)}},
         {1, 2, 3, 4}, 0, {{2, 2, 3}}},
        // 2 and 3 miss packet 3, asked for three times; 4 misses its tail,
        // asked for three times, the last just now. A copy of 2's payload 1
        // has just come, yet 2 waits for nothing: the full map gives it up
        // for 5 (4 has a third of its packets, no more). At 5's completion
        // 3 is given up too; 4 still has its last request's time.
        {"a full map gives up a frame that waits for nothing, however recent",
         {Whole(1, 1),       {Leader(2)},     {Payload(2, 1)}, {Payload(2, 2)}, {Payload(2, 4)}, {Trailer(2)},
          {Leader(3)},       {Payload(3, 1)}, {Payload(3, 2)}, {Payload(3, 4)}, {Trailer(3)},    {Leader(4)},
          {Payload(4, 1)},   Idle(31),        Idle(31),        Idle(31),        {Payload(2, 1, 0x0100)},
          Whole(5, 5)},
         {1, 5}, 2,
         {{2, 3, 3}, {3, 3, 3}, {2, 3, 3}, {3, 3, 3}, {4, 2, 5}, {2, 3, 3}, {3, 3, 3}, {4, 2, 5}, {4, 2, 5}}, 1},
        // Payload 1 of a frame with other bytes (the camera's count started
        // over): the frame is given up before the new frame's packets fill
        // its gaps, and they start nothing.
        {"a packet of another frame for an id already placed gives the frame up",
         {Whole(1, 29), {Leader(30)}, {Payload(30, 1)}, {Payload(30, 2)}, {Payload(30, 1, 0, 1)}, {Payload(30, 3, 0, 1)},
          {Payload(30, 4, 0, 1)}, {Trailer(30)}, Whole(31, 32, 1)},
         Join({Blocks(1, 29), {31, 32}}), 1, {}, 0, false},
    };
    for (const Case& c : cases) {
        RunCase(c);
    }
}

// The stream's close gives back a skipped frame too, and counts it.
TEST_F(GvspReassemblyTest, ASkippedFrameGivenBackAtTheCloseIsCounted)
{
    Start(false);
    Run(Join({{Whole(1, 10)}, WithoutPayload3(11), {Whole(12, 12)}}));
    EXPECT_EQ(m_receiver->GetLostFrames(), 0u);
    EXPECT_EQ(m_receiver->AssemblingCount(), 1u);
    m_receiver->CloseStream();
    EXPECT_EQ(m_receiver->GetLostFrames(), 1u);
    EXPECT_EQ(BucketLost(), 1u);
    EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
}

TEST_F(GvspReassemblyTest, MalformedPacketsAreDropped)
{
    Start(true);
    nbxtest::ClearSyslog();
    Bytes shortLeader = Leader(1);
    shortLeader.resize(43);
    Bytes tooLong = Payload(1, 2);
    tooLong.push_back(0xEE);  // 21 bytes of data
    Bytes headerOnly = GvspHeader(0, 1, 3, 1);
    headerOnly.pop_back();
    Bytes otherFormat = GvspHeader(0, 1, 9, 2);
    Run({
        {headerOnly},                              // 7 bytes
        {shortLeader},                             // 43-byte leader starts the frame, fills nothing
        {Leader(1, kWidth, 2)},                    // not an image payload
        {Garbage(1, 2, kPayload), -1, true},       // another sender
        {Garbage(1, 0, kPayload)},                 // packet id 0
        {Garbage(1, 200, kPayload)},               // beyond the state table
        {tooLong},                                 // longer than a payload
        {Garbage(0, 1, kPayload)},                 // block id 0
        {GvspHeader(0, 1, 5, 2)},                  // H.264
        {GvspHeader(0, 1, 6, 2)},                  // multi-zone
        {otherFormat},                             // unknown
        {Leader(1)},
        {Garbage(1, 5, kPayload)},                 // offset past the buffer
        {Payload(1, 1)},
        {Leader(1)},                               // the same leader again changes nothing
        {Payload(1, 2)},
        {Payload(1, 3)},
        {Garbage(1, 4, 2), -1, true},
        {Payload(1, 4)},
        {Trailer(1)},
    });
    EXPECT_EQ(m_delivered, (std::vector<uint16_t>{1}));
    EXPECT_EQ(m_receiver->GetLostFrames(), 0u);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] The payload type is not a image payload\r\n"));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GVSP format 264\r\n"));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GVSP format MI\r\n"));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GVSP default\r\n"));
}

TEST_F(GvspReassemblyTest, APaddedLastPacketEndsAtTheImage)
{
    // Buffers of the image's size, and buffers larger than the image (as
    // after the region shrank): the padding is never part of the frame.
    for (const uint32_t bufferBytes : {0u, 4u * kImageBytes}) {
        SCOPED_TRACE(bufferBytes);
        Start(true);
        m_bucket->GetProducer()->ReserveBuffers(bufferBytes);
        std::vector<Step> steps;
        for (uint16_t block = 1; block <= 3; ++block) {
            for (const Bytes& b : {Leader(block), Payload(block, 1), Payload(block, 2), Payload(block, 3),
                                   PaddedLast(block), Trailer(block)}) {
                steps.push_back(Step{b});
            }
        }
        Run(steps);
        EXPECT_EQ(m_delivered, (std::vector<uint16_t>{1, 2, 3}));
        EXPECT_EQ(m_receiver->GetLostFrames(), 0u);
        Stop();
    }
}

TEST_F(GvspReassemblyTest, AnAllInPacketNeverCompletesWithOldData)
{
    Start(true);
    std::vector<Step> steps;
    for (uint16_t block = 1; block <= 7; ++block) {  // every buffer of the ring full once
        for (const Bytes& b : WholeFrame(block)) {
            steps.push_back(Step{b});
        }
    }
    steps.push_back(Step{GvspHeader(0, 8, 4, 0)});
    Run(steps);
    EXPECT_EQ(m_delivered, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(m_receiver->AssemblingCount(), 1u);
}

TEST_F(GvspReassemblyTest, PacketsBeforeTheLeaderAreBounded)
{
    Start(true);
    std::vector<Step> steps{Whole(1, 1)};
    for (int i = 0; i < 200; ++i) {
        steps.push_back(Step{Payload(2, 1 + i % 4)});
        if (i % 50 == 49) {
            steps.push_back(Idle(31));
        }
    }
    for (const Bytes& b : WholeFrame(2)) {
        steps.push_back(Step{b});
    }
    Run(steps);
    EXPECT_EQ(m_delivered, (std::vector<uint16_t>{1, 2}));
    // The leader was asked for three times, 31 ms apart, then given up on.
    EXPECT_EQ(m_camera->Resends().size(), 3u);
}

TEST_F(GvspReassemblyTest, WithoutResendLostFramesAreCountedOnce)
{
    Start(false);
    // Blocks 2 and 4 lose a payload packet; 6 is never seen at all.
    auto damaged = [](uint16_t block) {
        std::vector<Bytes> f = WholeFrame(block);
        f.erase(f.begin() + 2);
        return f;
    };
    Run(Steps({WholeFrame(1), damaged(2), WholeFrame(3), damaged(4), WholeFrame(5), WholeFrame(7),
               WholeFrame(8), WholeFrame(9), WholeFrame(10)}));
    EXPECT_EQ(m_delivered, (std::vector<uint16_t>{1, 3, 5, 7, 8, 9, 10}));
    EXPECT_TRUE(m_camera->Resends().empty());
    // 2 and 4 given up when 3 and 5 complete, 6 skipped; nothing waits.
    EXPECT_EQ(m_receiver->GetLostFrames(), 3u);
    EXPECT_EQ(m_receiver->AssemblingCount(), 0u);
    // Frames that never finish push nothing more out.
    Run(Join({Partial(11), Partial(12), Partial(13)}));
    EXPECT_EQ(m_receiver->GetLostFrames(), 3u);
    EXPECT_EQ(BucketLost(), 3u);
}

// The receive thread takes datagrams from its socket several at a time and
// lets the system put each one at the place predicted for it. Everything is
// queued before the thread starts, so the batches are the same every run and
// cross frame boundaries, duplicates, reordering and strangers.
TEST(GvspSocketTest, DatagramsTakenInBatchesAreReassembledExactly)
{
    DEZezorarov::UDP camera;
    ASSERT_EQ(camera.bind("127.0.0.1", 0), 0);
    DEZezorarov::UDP stranger;
    ASSERT_EQ(stranger.bind("127.0.0.2", 0), 0);
    CFakeGigeCamera fake(kWidth, kHeight, 8, false);
    CFrameBucket bucket(31);  // every frame of the run keeps its buffer
    // Larger than the image, as after the region shrank: the padded last
    // packet's place is cut at the image, not at the buffer.
    bucket.GetProducer()->ReserveBuffers(4 * kImageBytes);
    CGVSPReceiverBySocket receiver(&fake, camera.get_address());
    ASSERT_EQ(receiver.InitFrames(kPayload), 0);
    ASSERT_EQ(receiver.OpenStream(bucket.GetProducer()), 0);
    const Address to("127.0.0.1", receiver.GetLocalPort());

    struct Order {
        const char* what;
        std::function<void(uint16_t)> send;
        bool delivered;
    };
    auto from = [&](DEZezorarov::UDP& socket, const Bytes& b) { socket.send(to, b.data(), b.size()); };
    auto send = [&](const std::vector<Bytes>& packets) {
        for (const Bytes& b : packets) {
            from(camera, b);
        }
    };
    const Order orders[] = {
        {"in order", [&](uint16_t b) { send(WholeFrame(b)); }, true},
        {"swapped", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 3), Payload(b, 2), Payload(b, 4), Trailer(b)}); }, true},
        {"duplicate", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 2), Payload(b, 2), Payload(b, 3), Payload(b, 4), Trailer(b)}); }, true},
        {"duplicate out of order", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 3), Payload(b, 3), Payload(b, 2), Payload(b, 4), Trailer(b)}); }, true},
        {"late duplicate", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 2), Payload(b, 3), Payload(b, 1), Payload(b, 4), Trailer(b)}); }, true},
        {"trailer first", [&](uint16_t b) { send({Leader(b), Trailer(b), Payload(b, 1), Payload(b, 2), Payload(b, 3), Payload(b, 4)}); }, true},
        {"before the leader", [&](uint16_t b) { send({Payload(b, 1), Payload(b, 2), Leader(b), Payload(b, 3), Payload(b, 4), Trailer(b)}); }, true},
        {"too long, then right", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Garbage(b, 2, kPayload + 10), Payload(b, 2), Payload(b, 3), Payload(b, 4), Trailer(b)}); }, true},
        {"stranger, then right",
         [&](uint16_t b) {
             send({Leader(b), Payload(b, 1)});
             from(stranger, Garbage(b, 2, kPayload));
             send({Payload(b, 2), Payload(b, 3), Payload(b, 4), Trailer(b)});
         },
         true},
        {"resent", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 2, 0x0100), Payload(b, 3), Payload(b, 4), Trailer(b)}); }, true},
        {"padded last packet", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 2), Payload(b, 3), PaddedLast(b), Trailer(b)}); }, true},
        {"error status", [&](uint16_t b) { send({Leader(b), Payload(b, 1), Payload(b, 2, 0x8001)}); }, false},
    };
    std::vector<uint16_t> expected;
    uint16_t block = 1;
    for (int round = 0; round < 2; ++round) {
        for (const Order& o : orders) {
            o.send(block);
            if (o.delivered) {
                expected.push_back(block);
            }
            ++block;
        }
    }

    ASSERT_EQ(receiver.StartCapture(), 0);
    tBucketCounters counters{};
    for (int i = 0; i < 500 && static_cast<size_t>(counters.iFramesCaptured) < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bucket.GetStatistics(&counters);
    }
    receiver.StopCapture();
    EXPECT_EQ(static_cast<size_t>(counters.iFramesCaptured), expected.size());
    // The error-status frames, once a later block completes: that of the
    // first round; the second round's is the last block sent.
    EXPECT_EQ(receiver.GetLostFrames(), 1u);

    // Every buffer the bucket holds: the newest through a reader, the others
    // through the producer's side, which hands out full frames nobody reads.
    std::vector<CFrameBufferShared> buffers;
    CFrameBucketClient* client = bucket.CreateBucketClient();
    CFrameBufferShared newest;
    ASSERT_EQ(client->GetFullFrame(newest, 0), 0);
    buffers.push_back(newest);
    while (CFrameBufferShared b = bucket.GetProducer()->GetEmptyFrame()) {
        buffers.push_back(b);
    }
    std::vector<uint16_t> exact;
    for (const CFrameBufferShared& b : buffers) {
        if (b->GetFilledLen() != static_cast<uint32_t>(kImageBytes)) {
            continue;
        }
        const uint16_t id = static_cast<uint16_t>(b->GetFrameNo());
        const uint8_t* data = b->GetBuffer();
        size_t wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(kImageBytes); ++i) {
            wrong += data[i] != Pattern(id, i);
        }
        EXPECT_EQ(wrong, 0u) << orders[(id - 1) % std::size(orders)].what << " (block " << id << ")";
        exact.push_back(id);
    }
    std::sort(exact.begin(), exact.end());
    EXPECT_EQ(exact, expected);
    client->ReleaseFrame(newest);
    bucket.DestroyBucketClient(client);
    receiver.CloseStream();
}

// On the receive thread: a datagram for a packet id with other bytes, then
// the packet itself, in one burst right after the leader. The thread places
// packets where it predicts them, several in one receive call; whichever
// comes first is placed and the other compared, so the frame is given up
// and never delivered with the other bytes. Odd blocks come so, even blocks
// whole: every even block is delivered byte-exact and every odd one from 3
// on is lost and counted (1 comes before the first completion).
TEST(GvspSocketTest, AnotherDatagramForAPacketInOneBatchGivesTheFrameUp)
{
    constexpr uint32_t kW = 64, kH = 32, kBytes = kW * kH, kSize = 256;  // 8 payloads, trailer id 9
    constexpr int kFrames = 100;
    DEZezorarov::UDP camera;
    ASSERT_EQ(camera.bind("127.0.0.1", 0), 0);
    CFakeGigeCamera fake(kW, kH, 8, false);
    CFrameBucket bucket(6);
    CGVSPReceiverBySocket receiver(&fake, camera.get_address());
    ASSERT_EQ(receiver.InitFrames(kSize), 0);
    ASSERT_EQ(receiver.OpenStream(bucket.GetProducer()), 0);
    CFrameBucketClient* client = bucket.CreateBucketClient();
    const Address to("127.0.0.1", receiver.GetLocalPort());
    auto pattern = [](uint16_t block, size_t i, uint8_t salt) {
        return static_cast<uint8_t>(i * 7 + block * 13 + salt * 101);
    };
    auto payload = [&](uint16_t block, uint32_t id, uint8_t salt) {
        Bytes data;
        for (size_t i = kSize * (id - 1); i < kSize * id; ++i) {
            data.push_back(pattern(block, i, salt));
        }
        return nbxtest::GvspPayload(block, id, data.data(), data.size());
    };
    auto send = [&](const Bytes& b) { camera.send(to, b.data(), b.size()); };
    ASSERT_EQ(receiver.StartCapture(), 0);
    int good = 0;
    for (uint16_t block = 1; block <= kFrames && !::testing::Test::HasFailure(); ++block) {
        send(nbxtest::GvspLeader(block, kTimestamp, kW, kH));
        // The leader alone: the thread has placed it before the burst comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool twice = block % 2 == 1;
        std::vector<Bytes> burst;
        if (twice) {
            burst = {payload(block, 2, 1), payload(block, 2, 0), payload(block, 1, 0)};
        } else {
            burst = {payload(block, 1, 0), payload(block, 2, 0)};
        }
        for (uint32_t id = 3; id <= 8; ++id) {
            burst.push_back(payload(block, id, 0));
        }
        burst.push_back(nbxtest::GvspTrailer(block, 9, kH));
        for (const Bytes& b : burst) {
            send(b);
        }
        if (twice) {
            continue;
        }
        ++good;
        CFrameBufferShared frame;
        ASSERT_EQ(client->GetFullFrame(frame, 5000), 0) << "block " << block;
        EXPECT_EQ(frame->GetFrameNo(), block);
        size_t wrong = frame->GetFilledLen() == kBytes ? 0 : kBytes;
        for (size_t i = 0; i < kBytes && wrong == 0; ++i) {
            wrong += frame->GetBuffer()[i] != pattern(block, i, 0);
        }
        EXPECT_EQ(wrong, 0u) << "block " << block;
        client->ReleaseFrame(frame);
    }
    receiver.StopCapture();
    tBucketCounters counters{};
    bucket.GetStatistics(&counters);
    EXPECT_EQ(counters.iFramesCaptured, good);
    EXPECT_EQ(receiver.GetLostFrames(), static_cast<uint32_t>(kFrames / 2 - 1));
    bucket.DestroyBucketClient(client);
    receiver.CloseStream();
}

TEST_F(GvspReassemblyTest, PayloadSizesThatDoNotFitAreRefused)
{
    DEZezorarov::UDP peer;
    peer.bind("127.0.0.1", 0);
    CFakeGigeCamera camera(kWidth, kHeight, 8, true);
    CGVSPReceiverBySocket receiver(&camera, peer.get_address());
    EXPECT_EQ(receiver.InitFrames(9193), -6);
    EXPECT_EQ(receiver.InitFrames(0), -6);
    EXPECT_EQ(receiver.InitFrames(9192), 0);
    peer.close();
}

}  // namespace
