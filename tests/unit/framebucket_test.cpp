// Frame-buffer pool: cursor rules of producer and readers, counters, status,
// buffer growth.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "CameraStatus.h"
#include "FrameBucket.h"

namespace {

// One step of a pool script.
enum class Op {
    Take,     // producer GetEmptyFrame; arg = expected ring position, -1 none
    Full,     // producer puts the oldest taken buffer full
    Empty,    // producer gives the oldest taken buffer back empty
    Get,      // client `client` GetFullFrame(0 ms); arg = expected position, -1 for -12
    Release,  // client `client` releases the oldest frame it holds
    Reset,    // ResetCursors and every client's ResetCursor (stream closed)
    Skip,     // client `client` SkipFramesSoFar (capture starts)
};

// Brace-initialized as {op, arg, client}; arg and client default to 0, so Take(3) is {Take, 3, 0}.
struct Step {
    Op op;
    int arg = 0;
    int client = 0;
};

// name becomes the test's suffix through the name generator of INSTANTIATE_TEST_SUITE_P, so it
// must be unique and identifier-like; buffers is the pool size.
struct PoolCase {
    const char* name;
    int buffers;
    std::vector<Step> steps;
};

Step Take(int pos) { return {Op::Take, pos}; }
Step Full() { return {Op::Full}; }
Step Empty() { return {Op::Empty}; }
// Get(-1) expects CAMERA_STATUS_WAIT_EXPIRED and no frame; client picks one of the two clients
// every script has.
Step Get(int pos, int client = 0) { return {Op::Get, pos, client}; }
Step Release(int client = 0) { return {Op::Release, 0, client}; }
Step Reset() { return {Op::Reset}; }
Step Skip(int client = 0) { return {Op::Skip, 0, client}; }

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const PoolCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolScript : public ::testing::TestWithParam<PoolCase> {};

// Learns the ring positions of a fresh pool: from the list's end the producer
// visits every buffer in ring order, and a buffer given back empty is not
// offered again at once, so n takes return positions 0..n-1.
std::map<CFrameBuffer*, int> LearnRing(CFrameBucket& bucket, int n)
{
    std::map<CFrameBuffer*, int> ring;
    CFrameBucketProducer* producer = bucket.GetProducer();
    for (int i = 0; i < n; ++i) {
        CFrameBufferShared buf = producer->GetEmptyFrame();
        EXPECT_TRUE(buf) << "position " << i;
        if (!buf) {
            break;
        }
        ring[buf.get()] = i;
        // Given back empty so that the next take moves on to the following buffer instead of
        // finding this one still taken.
        producer->PutEmptyFrame(buf);
    }
    // Clears the producer's position again, so the script's first Take returns position 0, as
    // ResetForgetsPositions shows after a Reset.
    bucket.ResetCursors();
    return ring;
}

TEST_P(PoolScript, FollowsCursorRules)
{
    const PoolCase& c = GetParam();
    CFrameBucket bucket(c.buffers);
    std::map<CFrameBuffer*, int> ring = LearnRing(bucket, c.buffers);
    // n distinct buffers must have been seen; a buffer handed out twice while learning would
    // shrink the map.
    ASSERT_EQ(ring.size(), static_cast<size_t>(c.buffers));

    CFrameBucketProducer* producer = bucket.GetProducer();
    // Both clients exist in every script, so client 1 has a cursor even when only client 0 acts.
    CFrameBucketClient* clients[2] = {bucket.CreateBucketClient(), bucket.CreateBucketClient()};
    // Buffers taken but not yet returned, oldest first, with Full and Empty acting on the front;
    // held does the same per client for frames got but not yet released.
    std::deque<CFrameBufferShared> taken;
    std::deque<CFrameBufferShared> held[2];

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // Failures report the step index within the script.
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
        case Op::Take: {
            CFrameBufferShared buf = producer->GetEmptyFrame();
            // Compares the learned position, or -1 when the producer had no buffer to give.
            ASSERT_EQ(buf ? ring[buf.get()] : -1, s.arg);
            if (buf) {
                // A taken buffer stays in the filling state until it is put full or given back
                // empty.
                EXPECT_EQ(buf->GetState(), FRAME_STATE_FILLING);
                taken.push_back(buf);
            }
            break;
        }
        case Op::Full:
            ASSERT_FALSE(taken.empty());
            EXPECT_EQ(producer->PutFullFrame(taken.front()), 0);
            EXPECT_EQ(taken.front()->GetState(), FRAME_STATE_FULL);
            taken.pop_front();
            break;
        case Op::Empty:
            ASSERT_FALSE(taken.empty());
            EXPECT_EQ(producer->PutEmptyFrame(taken.front()), 0);
            EXPECT_EQ(taken.front()->GetState(), FRAME_STATE_FREE);
            taken.pop_front();
            break;
        case Op::Get: {
            CFrameBufferShared frame;
            // Timeout 0: with no newer frame for this client the call returns
            // CAMERA_STATUS_WAIT_EXPIRED at once.
            const int ret = clients[s.client]->GetFullFrame(frame, 0);
            if (s.arg < 0) {
                EXPECT_EQ(ret, CAMERA_STATUS_WAIT_EXPIRED);
                EXPECT_FALSE(frame);
            } else {
                ASSERT_EQ(ret, 0);
                ASSERT_TRUE(frame);
                EXPECT_EQ(ring[frame.get()], s.arg);
                // A frame handed to a client stays read-locked until released, which is what keeps
                // the producer off it in the scripts.
                EXPECT_TRUE(frame->IsReadLocked());
                held[s.client].push_back(frame);
            }
            break;
        }
        case Op::Release:
            ASSERT_FALSE(held[s.client].empty());
            EXPECT_EQ(clients[s.client]->ReleaseFrame(held[s.client].front()), 0);
            held[s.client].pop_front();
            break;
        case Op::Reset:
            bucket.ResetCursors();
            // The pool's cursors and both clients' cursors are reset together, as when the stream
            // closes.
            clients[0]->ResetCursor();
            clients[1]->ResetCursor();
            break;
        case Op::Skip:
            clients[s.client]->SkipFramesSoFar();
            break;
        }
    }
    bucket.DestroyBucketClient(clients[0]);
    bucket.DestroyBucketClient(clients[1]);
}

// Each script is traced against the learned ring. In ProducerNeverTakesNewestFull, with 3 buffers,
// 0 is put full and becomes the newest frame, 1 and 2 are given back empty, and the next take
// passes over 0 and gives 1. In ReadLockedBufferSkipped, 0 stays read-locked by a client, so after
// 2 the producer goes past 0 to 1, then to 2 again.
const PoolCase kPoolCases[] = {
    {"ProducerCyclesRingWithoutReader", 6,
     {Take(0), Full(), Take(1), Full(), Take(2), Full(), Take(3), Full(), Take(4), Full(), Take(5), Full(),
      Take(0), Full(), Take(1), Full()}},
    {"ProducerNeverTakesNewestFull", 3,
     {Take(0), Full(), Take(1), Empty(), Take(2), Empty(), Take(1)}},
    {"EmptyReturnNotOfferedAgainAtOnce", 6, {Take(0), Empty(), Take(1), Empty(), Take(2)}},
    {"ReaderGetsNewestOfTwo", 6, {Take(0), Full(), Take(1), Full(), Get(1), Get(-1)}},
    {"ReaderHavingNewestGetsNothing", 6, {Take(0), Full(), Get(0), Release(), Get(-1), Get(-1)}},
    {"ReaderBeforeAnyFrame", 6, {Get(-1), Take(0), Get(-1)}},
    {"ReleasedNewestStaysProtected", 3,
     {Take(0), Full(), Get(0), Release(), Take(1), Empty(), Take(2), Empty(), Take(1)}},
    {"ReadLockedBufferSkipped", 3,
     {Take(0), Full(), Get(0), Take(1), Full(), Take(2), Full(), Take(1), Full(), Take(2)}},
    {"AllButLastReadLockedOrFillingGivesNone", 4,
     {Take(0), Full(), Get(0), Take(1), Full(), Get(1), Take(2), Take(3), Take(-1)}},
    {"ReadLockedFillingAndNewestGivesNone", 4,
     {Take(0), Full(), Get(0), Take(1), Full(), Get(1), Take(2), Take(3), Full(), Take(-1)}},
    {"ReaderThatNeverReturnsItsFrame", 4,
     {Take(0), Full(), Get(0), Take(1), Full(), Take(2), Full(), Take(3), Full(), Take(1), Full(), Take(2),
      Full(), Take(3), Full(), Get(3)}},
    {"SlowReaderSkipsFrames", 6,
     {Take(0), Full(), Get(0), Take(1), Full(), Take(2), Full(), Take(3), Full(), Release(), Get(3)}},
    {"SamePositionRefilledIsNew", 2,
     {Take(0), Full(), Get(0), Release(), Take(1), Full(), Take(0), Full(), Get(0)}},
    {"NewerFrameAtReadersPosition", 3,
     {Take(0), Full(), Take(1), Full(), Get(1), Release(), Take(2), Full(), Take(0), Full(), Take(1), Full(),
      Get(1)}},
    {"ProducerAheadOfReaderByOne", 6,
     {Take(0), Full(), Get(0), Take(1), Full(), Get(1), Take(2), Full(), Get(2), Release(), Release(),
      Release(), Take(3)}},
    {"ProducerWrapsPastReader", 3,
     {Take(0), Full(), Take(1), Full(), Get(1), Take(2), Full(), Take(0), Full(), Get(0), Release(), Take(1)}},
    {"TwoClientsEachGetNewestOnce", 6,
     {Take(0), Full(), Get(0, 0), Get(0, 1), Get(-1, 0), Get(-1, 1), Release(0), Take(1), Full(), Get(1, 0),
      Release(1), Get(1, 1)}},
    {"FullFrameKeptWhileOtherClientReads", 3,
     {Take(0), Full(), Get(0, 1), Take(1), Full(), Take(2), Full(), Take(1), Full(), Get(1, 0), Take(2)}},
    {"ResetForgetsPositions", 6,
     {Take(0), Full(), Take(1), Full(), Reset(), Get(-1), Take(0), Full(), Get(0)}},
    {"ResetKeepsReadersFrameLocked", 3,
     {Take(0), Full(), Get(0), Reset(), Take(1), Full(), Take(2), Full(), Take(1)}},
    {"SingleBuffer", 1, {Take(0), Full(), Take(-1), Get(0), Release(), Take(-1)}},
    {"SkipLeavesFramesSoFarToOthers", 6,
     {Take(0), Full(), Take(1), Full(), Skip(0), Get(-1, 0), Get(1, 1), Take(2), Full(), Get(2, 0)}},
    {"SkipBeforeAnyFrame", 3, {Skip(), Get(-1), Take(0), Full(), Get(0)}},
};

// Each case runs as Cursor/PoolScript.FollowsCursorRules/ followed by its name.
INSTANTIATE_TEST_SUITE_P(Cursor, PoolScript, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

TEST(FrameBucket, WaitExpiresAfterItsTimeWhenNoNewerFrame)
{
    CFrameBucket bucket(6);
    CFrameBucketClient* client = bucket.CreateBucketClient();
    CFrameBufferShared frame;
    const auto start = std::chrono::steady_clock::now();
    // No frame ever arrives: the call must wait at least the 120 ms asked for and give up well
    // before a second.
    EXPECT_EQ(client->GetFullFrame(frame, 120), CAMERA_STATUS_WAIT_EXPIRED);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_FALSE(frame);
    bucket.DestroyBucketClient(client);
}

TEST(FrameBucket, LostStatusAnswersAtOnceAndAttachClearsIt)
{
    CFrameBucket bucket(6);
    CFrameBucketProducer* producer = bucket.GetProducer();
    CFrameBucketClient* client = bucket.CreateBucketClient();
    CFrameBufferShared buf = producer->GetEmptyFrame();
    producer->PutFullFrame(buf);

    // A lost status makes the wait answer at once with that status although a full frame is
    // waiting, and the frame passed in (here the same buffer) comes back empty.
    producer->SetStatus(CAMERA_STATUS_DEVICE_LOST);
    CFrameBufferShared frame = buf;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->GetFullFrame(frame, 2000), CAMERA_STATUS_DEVICE_LOST);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(frame);

    // With the status cleared, the frame put earlier is still the newest this client has not seen,
    // and it is delivered.
    producer->SetStatus(0);
    EXPECT_EQ(client->GetFullFrame(frame, 0), 0);
    EXPECT_EQ(frame, buf);
    bucket.DestroyBucketClient(client);
}

TEST(FrameBucket, StatisticsCountCapturedAndLost)
{
    CFrameBucket bucket(6);
    CFrameBucketProducer* producer = bucket.GetProducer();
    // Five frames put full on a fresh pool of six.
    for (int i = 0; i < 5; ++i) {
        producer->PutFullFrame(producer->GetEmptyFrame());
    }
    producer->AddLostFrames(2);
    producer->AddLostFrames(1);
    producer->PutEmptyFrame(producer->GetEmptyFrame());  // given back empty: neither
    tBucketCounters counters = {};
    EXPECT_EQ(bucket.GetStatistics(&counters), 0);
    EXPECT_EQ(counters.iFramesCaptured, 5);
    // 2 + 1 lost frames; the total is captured plus lost, 5 + 3 = 8.
    EXPECT_EQ(counters.iFramesDropped, 3);
    EXPECT_EQ(counters.iFramesTotal, 8);
    bucket.ResetCursors();
    EXPECT_EQ(bucket.GetStatistics(&counters), 0);
    EXPECT_EQ(counters.iFramesTotal, 8) << "counters are never reset";
    // A null output is refused.
    EXPECT_EQ(bucket.GetStatistics(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

TEST(FrameBucket, ForeignAndRepeatedReleasesChangeNothing)
{
    CFrameBucket bucket(3);
    CFrameBucket other(3);
    CFrameBucketProducer* producer = bucket.GetProducer();
    CFrameBucketClient* client = bucket.CreateBucketClient();
    CFrameBufferShared buf = producer->GetEmptyFrame();
    producer->PutFullFrame(buf);
    CFrameBufferShared frame;
    ASSERT_EQ(client->GetFullFrame(frame, 0), 0);

    // Releasing through a pool the frame does not belong to is refused and leaves the read lock in
    // place.
    EXPECT_EQ(other.ReleaseFrame(frame), CAMERA_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(frame->IsReadLocked());
    EXPECT_EQ(client->ReleaseFrame(frame), 0);
    EXPECT_FALSE(frame->IsReadLocked());
    // With its only reader gone the frame becomes free again.
    EXPECT_EQ(frame->GetState(), FRAME_STATE_FREE);
    // A second release of the same frame still returns 0 and does not push the reader count below
    // zero.
    EXPECT_EQ(client->ReleaseFrame(frame), 0);
    EXPECT_EQ(frame->ReaderCount(), 0);
    EXPECT_EQ(client->ReleaseFrame(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    bucket.DestroyBucketClient(client);
}

TEST(FrameBucket, BufferStillHeldOutlivesPool)
{
    CFrameBufferShared kept;
    {
        CFrameBucket bucket(2);
        kept = bucket.GetProducer()->GetEmptyFrame();
        ASSERT_EQ(kept->Prepare(8, 16), 0);
        std::memset(kept->GetBuffer(), 0x5A, 16);
        bucket.CreateBucketClient();  // left listed: the pool frees it
    }
    // The shared pointer keeps the buffer and its bytes alive after the pool is gone.
    EXPECT_EQ(kept->GetBuffer()[15], 0x5A);
}

TEST(FrameBucket, ReserveGrowsFreeBuffersOnlyAndKeepsHeldFrames)
{
    CFrameBucket bucket(3);
    CFrameBucketProducer* producer = bucket.GetProducer();
    CFrameBucketClient* client = bucket.CreateBucketClient();
    // One frame full and being read, one being filled, one spare.
    CFrameBufferShared full = producer->GetEmptyFrame();
    ASSERT_EQ(full->Prepare(16, 16), 0);
    std::memset(full->GetBuffer(), 0x5A, 16);
    full->SetFilledLen(16);
    ASSERT_EQ(producer->PutFullFrame(full), 0);
    CFrameBufferShared read;
    // The client gets the full frame and holds it read-locked through ReserveBuffers.
    ASSERT_EQ(client->GetFullFrame(read, 0), 0);
    CFrameBufferShared filling = producer->GetEmptyFrame();
    ASSERT_EQ(filling->Prepare(16, 16), 0);

    // Asks for 1 MiB buffers; only a buffer that is neither being read nor being filled is grown,
    // so the two in use keep their 16 bytes and their content.
    producer->ReserveBuffers(1 << 20);

    uint32_t size = 0;
    const uint8_t* data = read->GetBuffer(&size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(data[15], 0x5A);
    filling->GetBuffer(&size);
    EXPECT_EQ(size, 16u);
    ASSERT_EQ(producer->PutEmptyFrame(filling), 0);
    // Filling was just given back empty and is not offered again at once, so this take returns the
    // third buffer, which must not be the read-locked one.
    CFrameBufferShared spare = producer->GetEmptyFrame();  // the third, never used
    ASSERT_NE(spare, nullptr);
    ASSERT_NE(spare, read);
    spare->GetBuffer(&size);
    EXPECT_EQ(size, 1u << 20);
    // Already grown: preparing it for a frame of that size keeps its memory.
    const uint8_t* grown = spare->GetBuffer();
    ASSERT_EQ(spare->Prepare(1 << 20, 1 << 20), 0);
    // Same pointer: a Prepare within what the buffer already holds does not reallocate.
    EXPECT_EQ(spare->GetBuffer(), grown);
    client->ReleaseFrame(read);
    bucket.DestroyBucketClient(client);
}

TEST(FrameBuffer, PrepareGrowsAndNeverShrinks)
{
    CFrameBuffer buf;
    uint32_t size = 1;
    uint32_t expected = 1;
    // A buffer that was never prepared has no memory, and both sizes are reported as 0.
    EXPECT_EQ(buf.GetBuffer(&size, &expected), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(expected, 0u);

    // Prepare(expected length, buffer size): 100 bytes of frame in a 4196-byte buffer.
    ASSERT_EQ(buf.Prepare(100, 4196), 0);
    uint8_t* first = buf.GetBuffer(&size, &expected);
    EXPECT_EQ(size, 4196u);
    EXPECT_EQ(expected, 100u);
    buf.SetFilledLen(100);
    // Complete once the filled length reaches the expected 100.
    EXPECT_TRUE(buf.IsComplete());

    // Smaller sizes keep the same memory and its 4196 bytes; only the expected length drops to 50,
    // and the frame is no longer complete.
    ASSERT_EQ(buf.Prepare(50, 1000), 0);
    EXPECT_EQ(buf.GetBuffer(&size, &expected), first);
    EXPECT_EQ(size, 4196u);
    EXPECT_EQ(expected, 50u);
    EXPECT_FALSE(buf.IsComplete());

    ASSERT_EQ(buf.Prepare(9000, 5000), 0);  // room for the whole frame in any case
    buf.GetBuffer(&size, &expected);
    // The buffer grows to the larger of the two values, 9000, so the expected frame always fits.
    EXPECT_EQ(size, 9000u);
    // A negative expected length is refused.
    EXPECT_EQ(buf.Prepare(-1, 10), CAMERA_STATUS_BAD_ARGUMENT);
}

TEST(FrameBuffer, ImageDataStartsAfterHeader)
{
    CFrameBuffer buf;
    ASSERT_EQ(buf.Prepare(116, 4212), 0);
    buf.SetHeaderLen(16);
    uint32_t size = 0;
    EXPECT_EQ(buf.GetImageData(&size), buf.GetBuffer() + 16);
    // Image data is the buffer after the 16-byte header: 4212 - 16 = 4196 bytes.
    EXPECT_EQ(size, 4196u);

    stImageInfo info = {};
    info.iWidth = 10;
    info.iHeight = 10;
    info.uBytes = 100;
    // Image info and timestamp are stored in one call and read back separately.
    buf.SetImageInfo(info, 123456789ULL);
    stImageInfo out = {};
    buf.GetImageInfo(&out);
    EXPECT_EQ(out.uBytes, 100u);
    EXPECT_EQ(buf.GetTimestamp(), 123456789ULL);
    buf.SetFrameNo(77);
    EXPECT_EQ(buf.GetFrameNo(), 77u);
}

TEST(FrameBucketDeathTest, ThirtyTwoBuffersStop)
{
#ifndef NDEBUG
    // Thirty-two buffers trip an assertion whose message contains "frameNum < 32", so 31 is the
    // largest count accepted.
    EXPECT_DEATH(CFrameBucket bucket(32), "frameNum < 32");
#else
    // With NDEBUG the assertion is compiled out, so there is nothing to observe.
    GTEST_SKIP() << "assertions are compiled out of this build";
#endif
}

}  // namespace
