// The frame-buffer pool between a transport (the producer) and the camera's
// readers (clients). A fixed ring of buffers: the producer takes the next
// buffer in ring order that nobody fills or reads and is not the newest full
// frame; a reader always gets the newest full frame, and only one newer than
// the last it had. A slow reader skips frames instead of queueing them.
//
// Thread-safe: producer calls come from the transport's thread, reader calls
// from the caller's threads. One plain mutex guards cursors, states and the
// client list; reader counts, counters and the status are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "SensorTypes.h"

enum FrameBufferState : int {
    FRAME_STATE_FREE = 0,
    FRAME_STATE_FILLING = 1,
    FRAME_STATE_FULL = 2,
};

// One frame. Its data grows on demand and never shrinks.
class CFrameBuffer {
public:
    CFrameBuffer() = default;
    CFrameBuffer(const CFrameBuffer&) = delete;
    CFrameBuffer& operator=(const CFrameBuffer&) = delete;

    // Makes room for bufferSize bytes (old contents are not kept when it
    // grows); expected length := expectedLen, filled length := 0.
    // -6 for a negative length, -1 when memory runs out.
    int Prepare(int expectedLen, uint32_t bufferSize);

    void SetState(int state) { m_state = state; }
    int GetState() const { return m_state; }
    void ReadLock() { ++m_readers; }
    void ReadUnlock() { --m_readers; }
    bool IsReadLocked() const { return m_readers > 0; }
    int ReaderCount() const { return m_readers; }

    void SetImageInfo(const stImageInfo& info, uint64_t timestamp);
    void GetImageInfo(stImageInfo* info) const;
    void SetFrameNo(uint32_t frameNo) { m_frameNo = frameNo; }
    uint32_t GetFrameNo() const { return m_frameNo; }
    void SetFilledLen(uint32_t len) { m_filledLen = len; }
    uint32_t GetFilledLen() const { return m_filledLen; }
    void SetHeaderLen(uint32_t len) { m_headerLen = len; }
    uint32_t GetHeaderLen() const { return m_headerLen; }
    bool IsComplete() const { return m_filledLen == m_expectedLen; }

    // The data; optionally its allocated size and the expected length.
    uint8_t* GetBuffer(uint32_t* bufferSize = nullptr, uint32_t* expectedLen = nullptr);
    // The data after the transport header; optionally the bytes behind it.
    uint8_t* GetImageData(uint32_t* size = nullptr);
    uint64_t GetTimestamp() const { return m_timestamp; }

    // Order in which frames were put full (1, 2, ...), 0 before the first.
    uint64_t GetSequence() const { return m_sequence; }

private:
    friend class CFrameBucket;

    // At least `needed` bytes of room (the data is lost when it grows); with
    // `touch` new room is written once. False when memory runs out.
    bool Grow(uint32_t needed, bool touch);

    int m_state = FRAME_STATE_FREE;
    uint32_t m_frameNo = 0;
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_bufferSize = 0;
    uint32_t m_expectedLen = 0;
    uint32_t m_filledLen = 0;
    uint32_t m_headerLen = 0;
    stImageInfo m_imageInfo = {};
    std::atomic<int> m_readers{0};
    uint64_t m_timestamp = 0;
    uint64_t m_sequence = 0;  // written under the bucket mutex
};

using CFrameBufferShared = std::shared_ptr<CFrameBuffer>;

struct tBucketCounters {
    int32_t iFramesTotal;     // captured + dropped
    int32_t iFramesCaptured;
    int32_t iFramesDropped;
};

class CFrameBucket;

// The transport's side of a pool.
class CFrameBucketProducer {
public:
    explicit CFrameBucketProducer(CFrameBucket* bucket) : m_bucket(bucket) {}
    CFrameBucketProducer(const CFrameBucketProducer&) = delete;
    CFrameBucketProducer& operator=(const CFrameBucketProducer&) = delete;

    // The next buffer to fill (state filling), or empty when there is none.
    CFrameBufferShared GetEmptyFrame();
    // Gives a buffer back unfilled. 0; -6 for a buffer not of this pool.
    int PutEmptyFrame(const CFrameBufferShared& frame);
    // Hands a complete frame to the readers. 0; -6 for a buffer not of this pool.
    int PutFullFrame(const CFrameBufferShared& frame);
    // Grows every free buffer to `bytes` and writes its new pages once, so
    // the first frames of a stream are not slowed by allocation and page
    // faults. For a transport about to start; frames held are not touched.
    void ReserveBuffers(uint32_t bytes);
    // 0 when the transport attaches, -38 when it finds the device lost.
    void SetStatus(int status);
    void AddLostFrames(uint32_t count);

private:
    CFrameBucket* m_bucket;  // owns this producer
};

// A reader of a pool.
class CFrameBucketClient {
public:
    // The newest full frame newer than the last one this client had, read
    // locked, waiting at most ms milliseconds. 0; -12 none in time; the
    // pool's status (-38) at once when the device is lost. frame is empty
    // unless the answer is 0.
    int GetFullFrame(CFrameBufferShared& frame, int ms);
    // Gives back a frame from GetFullFrame. 0; -6 for an empty reference.
    int ReleaseFrame(const CFrameBufferShared& frame);
    void ResetCursor();
    // Only frames put full from now on are delivered to this client (a
    // capture starts: what came before is stale). Answers the sequence of
    // the newest frame put full so far.
    uint64_t SkipFramesSoFar();

private:
    friend class CFrameBucket;
    explicit CFrameBucketClient(CFrameBucket* bucket);

    CFrameBucket* m_bucket;
    int m_cursor;             // position of the last frame delivered
    uint64_t m_lastSequence;  // sequence of the last frame delivered
    CFrameBufferShared m_heldFrame;
};

class CFrameBucket {
public:
    // frameNum must be below 32.
    explicit CFrameBucket(int frameNum);
    ~CFrameBucket();
    CFrameBucket(const CFrameBucket&) = delete;
    CFrameBucket& operator=(const CFrameBucket&) = delete;

    // Owned by the bucket; give it back with DestroyBucketClient.
    CFrameBucketClient* CreateBucketClient();
    void DestroyBucketClient(CFrameBucketClient* client);
    CFrameBucketProducer* GetProducer() { return &m_producer; }
    int GetStatistics(tBucketCounters* counters) const;
    // Forget the fill and newest-full positions (the stream closed). Answers
    // the sequence of the newest frame put full: that frame and every older
    // one came from the stream that closed.
    uint64_t ResetCursors();
    int ReleaseFrame(const CFrameBufferShared& frame);
    int ReleaseFrame(CFrameBuffer* frame);
    int GetStatus() const { return m_status; }
    // Ends every reader's wait now and every later one at once (-5): the
    // camera is closing.
    void AbortWaits();

private:
    friend class CFrameBucketProducer;
    friend class CFrameBucketClient;

    static constexpr int kEnd = -1;  // a cursor at the list's end

    CFrameBufferShared GetEmptyFrame();
    int PutEmptyFrame(const CFrameBufferShared& frame);
    int PutFullFrame(const CFrameBufferShared& frame);
    int GetFullFrame(CFrameBucketClient* client, CFrameBufferShared& frame, int ms);
    void ReserveBuffers(uint32_t bytes);
    // Index of the buffer in m_frameList, kEnd when it is not ours.
    int IndexOf(const CFrameBuffer* frame) const;
    bool TakeNewest(CFrameBucketClient* client, CFrameBufferShared& frame);  // caller holds m_mutex

    std::atomic<int> m_status{0};
    std::vector<CFrameBufferShared> m_frameList;  // ring order, never changed
    std::list<CFrameBucketClient*> m_clients;
    CFrameBucketProducer m_producer;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_fillCursor = kEnd;
    int m_lastFullCursor = kEnd;
    uint64_t m_sequence = 0;  // of the newest frame put full
    bool m_aborted = false;   // guarded by m_mutex
    std::atomic<int> m_captured{0};
    std::atomic<int> m_lost{0};
};

using CFrameBucketShared = std::shared_ptr<CFrameBucket>;
