// Frame-buffer pool under concurrency: a producer stamping every word of each
// frame with its number, readers checking that a frame they hold never
// changes and that they only ever see newer frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "CameraStatus.h"
#include "FrameBucket.h"

namespace {

// 4096 words make a 16384-byte frame; every word is stamped, so a partial overwrite shows anywhere
// in it.
constexpr uint32_t kFrameWords = 4096;

void Stamp(const CFrameBufferShared& buf, uint32_t frameNo)
{
    // Writes straight into the buffer; the producer calls this before SetFrameNo, so a reader
    // holding a buffer that was refilled under it would find words and number disagree.
    auto* words = reinterpret_cast<uint32_t*>(buf->GetBuffer());
    for (uint32_t i = 0; i < kFrameWords; ++i) {
        words[i] = frameNo;
    }
}

// True when every word still carries the frame's number.
bool Intact(const CFrameBufferShared& frame)
{
    const auto* words = reinterpret_cast<const uint32_t*>(frame->GetBuffer());
    // The number is read from the frame itself, so the check needs no knowledge of what the
    // producer sent.
    const uint32_t frameNo = frame->GetFrameNo();
    for (uint32_t i = 0; i < kFrameWords; ++i) {
        if (words[i] != frameNo) {
            return false;
        }
    }
    return true;
}

TEST(FrameBucketStress, HeldFramesNeverChangeAndReadersSeeOnlyNewer)
{
    // Six buffers shared by one producer and three readers, one of which pins a buffer, so at
    // times the producer may find none free.
    CFrameBucket bucket(6);
    CFrameBucketProducer* producer = bucket.GetProducer();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> produced{0};
    std::atomic<uint32_t> noBuffer{0};

    std::thread producerThread([&] {
        uint32_t frameNo = 1;
        while (!stop) {
            CFrameBufferShared buf = producer->GetEmptyFrame();
            // No free buffer at the moment is expected under this load; it is counted but not
            // asserted on.
            if (!buf) {
                ++noBuffer;
                std::this_thread::yield();
                continue;
            }
            // Expected length 16384 in a buffer of 16448 bytes. An ASSERT failing here only
            // returns from this lambda, ending production while the readers run out their time.
            ASSERT_EQ(buf->Prepare(kFrameWords * 4, kFrameWords * 4 + 64), 0);
            Stamp(buf, frameNo);
            buf->SetFrameNo(frameNo);
            buf->SetFilledLen(kFrameWords * 4);
            // Every seventh frame is given back empty and counted as lost, so the frame numbers
            // reaching readers have gaps and the lost counter grows; produced counts only the
            // frames put full.
            if (frameNo % 7 == 0) {
                producer->PutEmptyFrame(buf);  // a short transfer now and then
                producer->AddLostFrames(1);
            } else {
                producer->PutFullFrame(buf);
                ++produced;
            }
            ++frameNo;
        }
    });

    constexpr int kReaders = 3;
    std::atomic<int> corrupt{0};
    std::atomic<int> notNewer{0};
    std::atomic<int> delivered{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            CFrameBucketClient* client = bucket.CreateBucketClient();
            uint32_t lastFrameNo = 0;
            CFrameBufferShared kept;  // reader 0 keeps one frame for the whole run
            // Readers run on wall-clock time, and the producer keeps going until all of them have
            // joined.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
            while (std::chrono::steady_clock::now() < end) {
                CFrameBufferShared frame;
                // Waits up to 20 ms; any non-zero answer (no newer frame in time) is simply
                // retried.
                const int ret = client->GetFullFrame(frame, 20);
                if (ret != 0) {
                    continue;
                }
                ++delivered;
                // Each client must see strictly newer numbers: gaps from the frames given back
                // empty are allowed, equal or older numbers are not.
                if (frame->GetFrameNo() <= lastFrameNo) {
                    ++notNewer;
                }
                lastFrameNo = frame->GetFrameNo();
                if (!Intact(frame)) {
                    ++corrupt;
                }
                // Lets the producer run between two checks of the same held frame; a second
                // failure would mean the buffer was refilled while read-locked.
                std::this_thread::yield();
                if (!Intact(frame)) {
                    ++corrupt;
                }
                // Reader 0 keeps its first frame to the end, so for most of the run the producer
                // cycles through the other five buffers.
                if (r == 0 && !kept) {
                    kept = frame;
                    continue;
                }
                client->ReleaseFrame(frame);
            }
            // The kept frame is checked once more after about 600 ms of refills around it.
            if (kept && !Intact(kept)) {
                ++corrupt;
            }
            if (kept) {
                client->ReleaseFrame(kept);
            }
            bucket.DestroyBucketClient(client);
        });
    }
    for (std::thread& t : readers) {
        t.join();
    }
    // Stopped only after the readers have joined, so no reader is left waiting on a finished
    // producer.
    stop = true;
    producerThread.join();

    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(notNewer.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    tBucketCounters counters = {};
    bucket.GetStatistics(&counters);
    // Captured must equal the frames put full, and the total must be captured plus the lost counts
    // added through AddLostFrames.
    EXPECT_EQ(static_cast<uint32_t>(counters.iFramesCaptured), produced.load());
    EXPECT_EQ(counters.iFramesTotal, counters.iFramesCaptured + counters.iFramesDropped);
}

TEST(FrameBucketStress, WaitingReaderWakesForFrameFromOtherThread)
{
    CFrameBucket bucket(6);
    CFrameBucketProducer* producer = bucket.GetProducer();
    CFrameBucketClient* client = bucket.CreateBucketClient();
    std::thread producerThread([&] {
        // The client is already waiting when the frame arrives, 50 ms in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CFrameBufferShared buf = producer->GetEmptyFrame();
        buf->SetFrameNo(42);
        producer->PutFullFrame(buf);
    });
    CFrameBufferShared frame;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->GetFullFrame(frame, 5000), 0);
    // Well under the 5000 ms wait: the put woke the waiting client instead of the wait timing out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetFrameNo(), 42u);
    client->ReleaseFrame(frame);
    producerThread.join();
    bucket.DestroyBucketClient(client);
}

TEST(FrameBucketStress, ReadersWakeForEveryFrameAndTakeOnlyNewest)
{
    // Frames arrive faster than a reader returns: it wakes, takes the newest,
    // and the frames in between are skipped, never delivered out of order.
    CFrameBucket bucket(6);
    CFrameBucketProducer* producer = bucket.GetProducer();
    CFrameBucketClient* client = bucket.CreateBucketClient();
    std::atomic<bool> stop{false};
    std::thread producerThread([&] {
        // A frame roughly every 200 µs while the reader holds each one for 500 µs, so several
        // frames pass between two reads; n stops at 100000 in any case.
        for (uint32_t n = 1; !stop && n < 100000; ++n) {
            CFrameBufferShared buf = producer->GetEmptyFrame();
            if (!buf) {
                std::this_thread::yield();
                continue;
            }
            buf->SetFrameNo(n);
            producer->PutFullFrame(buf);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint32_t last = 0;
    int got = 0;
    // 200 attempts with 100 ms waits; a wait that expires is just skipped.
    for (int i = 0; i < 200; ++i) {
        CFrameBufferShared frame;
        if (client->GetFullFrame(frame, 100) != 0) {
            continue;
        }
        // Skipped frames are fine; only a number not above the last one is a failure.
        EXPECT_GT(frame->GetFrameNo(), last);
        last = frame->GetFrameNo();
        ++got;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        client->ReleaseFrame(frame);
    }
    stop = true;
    producerThread.join();
    EXPECT_GT(got, 0);
    bucket.DestroyBucketClient(client);
}

}  // namespace
