/*
 * Implements the frame pool: buffers that grow on demand, thin producer and client wrappers that
 * forward into the bucket, and the bucket that moves buffers between them. The producer takes a
 * buffer with GetEmptyFrame (state filling), then returns it with PutEmptyFrame, or with
 * PutFullFrame, which stamps a rising sequence, records it as newest and wakes waiting readers. A
 * client's GetFullFrame takes the newest full frame whose sequence is above the client's last one
 * and raises its reader count; ReleaseFrame counts down, and the last reader sets the buffer free
 * again. One mutex guards cursors, states, sequences and the client list, and the condition
 * variable carries both new frames and the abort.
 */
#include "FrameBucket.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>

#include "CameraStatus.h"

// The old block is freed before the new one is allocated, so only one is ever held; on failure the
// size is 0 and the data null, so a later call tries again. A buffer already large enough is kept:
// 100 bytes held and 50 needed returns true with nothing changed.
bool CFrameBuffer::Grow(uint32_t needed, bool touch)
{
    if (m_bufferSize >= needed) {
        return true;
    }
    m_data.reset();
    m_bufferSize = 0;
    m_data.reset(new (std::nothrow) uint8_t[needed]);
    if (!m_data) {
        return false;
    }
    if (touch) {
        std::memset(m_data.get(), 0, needed);
    }
    m_bufferSize = needed;
    return true;
}

// Room is the larger of the two sizes: expectedLen 1000 with bufferSize 0 grows to 1000 bytes. A
// negative length fails before anything changes.
int CFrameBuffer::Prepare(int expectedLen, uint32_t bufferSize)
{
    if (expectedLen < 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Never less room than the frame the producer is about to write.
    if (!Grow(std::max(bufferSize, static_cast<uint32_t>(expectedLen)), false)) {
        return CAMERA_STATUS_ERROR;
    }
    m_expectedLen = static_cast<uint32_t>(expectedLen);
    m_filledLen = 0;
    return CAMERA_STATUS_OK;
}

void CFrameBuffer::SetImageInfo(const stImageInfo& info, uint64_t timestamp)
{
    m_imageInfo = info;
    m_timestamp = timestamp;
}

void CFrameBuffer::GetImageInfo(stImageInfo* info) const
{
    if (info != nullptr) {
        *info = m_imageInfo;
    }
}

uint8_t* CFrameBuffer::GetBuffer(uint32_t* bufferSize, uint32_t* expectedLen)
{
    if (bufferSize != nullptr) {
        *bufferSize = m_bufferSize;
    }
    if (expectedLen != nullptr) {
        *expectedLen = m_expectedLen;
    }
    return m_data.get();
}

uint8_t* CFrameBuffer::GetImageData(uint32_t* size)
{
    // The header is clamped to the buffer, so the size cannot wrap: a 64-byte header on an empty
    // buffer gives size 0 and a null pointer.
    const uint32_t header = std::min(m_headerLen, m_bufferSize);
    if (size != nullptr) {
        *size = m_bufferSize - header;
    }
    return m_data ? m_data.get() + header : nullptr;
}

CFrameBufferShared CFrameBucketProducer::GetEmptyFrame()
{
    return m_bucket->GetEmptyFrame();
}

int CFrameBucketProducer::PutEmptyFrame(const CFrameBufferShared& frame)
{
    return m_bucket->PutEmptyFrame(frame);
}

int CFrameBucketProducer::PutFullFrame(const CFrameBufferShared& frame)
{
    return m_bucket->PutFullFrame(frame);
}

void CFrameBucketProducer::ReserveBuffers(uint32_t bytes)
{
    m_bucket->ReserveBuffers(bytes);
}

void CFrameBucketProducer::SetStatus(int status)
{
    // Written without the bucket mutex; m_status is atomic and GetFullFrame reads it before
    // locking.
    m_bucket->m_status = status;
}

void CFrameBucketProducer::AddLostFrames(uint32_t count)
{
    m_bucket->m_lost += static_cast<int>(count);
}

CFrameBucketClient::CFrameBucketClient(CFrameBucket* bucket)
    : m_bucket(bucket), m_cursor(CFrameBucket::kEnd), m_lastSequence(0)
{
}

int CFrameBucketClient::GetFullFrame(CFrameBufferShared& frame, int ms)
{
    return m_bucket->GetFullFrame(this, frame, ms);
}

int CFrameBucketClient::ReleaseFrame(const CFrameBufferShared& frame)
{
    return m_bucket->ReleaseFrame(frame);
}

void CFrameBucketClient::ResetCursor()
{
    // Taken under the bucket mutex because TakeNewest writes the cursor under the same lock.
    std::lock_guard<std::mutex> lock(m_bucket->m_mutex);
    // The sequence stays: frames after a reopen are newer in any case.
    m_cursor = CFrameBucket::kEnd;
}

uint64_t CFrameBucketClient::SkipFramesSoFar()
{
    std::lock_guard<std::mutex> lock(m_bucket->m_mutex);
    // After this, TakeNewest accepts only frames put full later, because only those carry a
    // sequence above this value.
    m_lastSequence = std::max(m_lastSequence, m_bucket->m_sequence);
    return m_bucket->m_sequence;
}

CFrameBucket::CFrameBucket(int frameNum) : m_producer(this)
{
    assert(frameNum < 32 && "frameNum < 32");
    // The assert only acts in debug builds; the clamp keeps release builds in range: -3 gives an
    // empty pool, 40 gives 31 buffers.
    frameNum = std::clamp(frameNum, 0, 31);
    m_frameList.reserve(frameNum);
    for (int i = 0; i < frameNum; ++i) {
        m_frameList.push_back(std::make_shared<CFrameBuffer>());
    }
}

CFrameBucket::~CFrameBucket()
{
    // Buffers still held elsewhere live on until their last reference goes.
    for (CFrameBucketClient* client : m_clients) {
        // Clients never passed to DestroyBucketClient are deleted here, so any pointer to them
        // still held elsewhere dangles.
        delete client;
    }
    m_clients.clear();
}

CFrameBucketClient* CFrameBucket::CreateBucketClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* client = new CFrameBucketClient(this);
    m_clients.push_back(client);
    return client;
}

void CFrameBucket::DestroyBucketClient(CFrameBucketClient* client)
{
    assert(client != nullptr && "client != __null");
    if (client == nullptr) {
        return;
    }
    CFrameBufferShared held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_clients.begin(), m_clients.end(), client);
        if (it == m_clients.end()) {
            return;
        }
        m_clients.erase(it);
        // The held reference is moved out under the lock and dropped only when `held` leaves
        // scope, after the lock is released.
        held = std::move(client->m_heldFrame);
    }
    delete client;
}

int CFrameBucket::GetStatistics(tBucketCounters* counters) const
{
    if (counters == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Each counter is loaded once, so the total reported equals the sum of the two values
    // reported.
    const int captured = m_captured.load();
    const int lost = m_lost.load();
    counters->iFramesCaptured = captured;
    counters->iFramesDropped = lost;
    counters->iFramesTotal = captured + lost;
    return CAMERA_STATUS_OK;
}

uint64_t CFrameBucket::ResetCursors()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fillCursor = kEnd;
    m_lastFullCursor = kEnd;
    return m_sequence;
}

int CFrameBucket::IndexOf(const CFrameBuffer* frame) const
{
    for (size_t i = 0; i < m_frameList.size(); ++i) {
        if (m_frameList[i].get() == frame) {
            return static_cast<int>(i);
        }
    }
    return kEnd;
}

void CFrameBucket::ReserveBuffers(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CFrameBufferShared& buf : m_frameList) {
        // Only free buffers nobody reads are grown, because Grow discards the data it replaces.
        if (buf->m_state == FRAME_STATE_FREE && buf->m_readers == 0) {
            buf->Grow(bytes, true);  // a failure leaves the growing to Prepare
        }
    }
}

CFrameBufferShared CFrameBucket::GetEmptyFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int n = static_cast<int>(m_frameList.size());
    if (n == 0) {
        return nullptr;
    }
    // Ring order from the buffer after the one handed out last, which itself
    // is not offered again at once.
    const int start = m_fillCursor == kEnd ? 0 : (m_fillCursor + 1) % n;
    const int count = m_fillCursor == kEnd ? n : n - 1;
    for (int k = 0; k < count; ++k) {
        const int i = (start + k) % n;
        CFrameBuffer* buf = m_frameList[i].get();
        // The newest full frame stays for readers, a buffer being filled is skipped, and a read
        // one keeps its data until released.
        if (i == m_lastFullCursor || buf->m_state == FRAME_STATE_FILLING || buf->m_readers > 0) {
            continue;
        }
        // A full frame that is not the newest and that nobody reads is lost
        // to readers here.
        m_fillCursor = i;
        buf->m_state = FRAME_STATE_FILLING;
        return m_frameList[i];
    }
    return nullptr;
}

int CFrameBucket::PutEmptyFrame(const CFrameBufferShared& frame)
{
    if (!frame) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A linear scan over at most 31 buffers.
    if (IndexOf(frame.get()) == kEnd) {
        assert(!"it != m_frameList.end()");
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    frame->m_state = FRAME_STATE_FREE;
    return CAMERA_STATUS_OK;
}

int CFrameBucket::PutFullFrame(const CFrameBufferShared& frame)
{
    if (!frame) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    ++m_captured;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int index = IndexOf(frame.get());
        if (index == kEnd) {
            assert(!"it != m_frameList.end()");
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        frame->m_state = FRAME_STATE_FULL;
        // Pre-increment makes the first full frame 1, so 0 on a buffer means it was never put
        // full.
        frame->m_sequence = ++m_sequence;
        m_lastFullCursor = index;
    }
    // Notified after the lock is released, so woken readers do not block on it at once.
    m_cond.notify_all();
    return CAMERA_STATUS_OK;
}

bool CFrameBucket::TakeNewest(CFrameBucketClient* client, CFrameBufferShared& frame)
{
    // Example: with a client's last sequence 5 and the newest 5, nothing is returned; once 6 is
    // put full it is taken and its reader count rises.
    if (m_lastFullCursor == kEnd) {
        return false;
    }
    const CFrameBufferShared& newest = m_frameList[m_lastFullCursor];
    // A newer frame, not merely another position: a buffer can come round
    // again with a new frame in it.
    if (newest->m_sequence <= client->m_lastSequence) {
        return false;
    }
    client->m_cursor = m_lastFullCursor;
    client->m_lastSequence = newest->m_sequence;
    newest->m_readers++;
    frame = newest;
    return true;
}

int CFrameBucket::GetFullFrame(CFrameBucketClient* client, CFrameBufferShared& frame, int ms)
{
    frame.reset();
    // A failed status, such as a lost device, returns without waiting or locking.
    const int status = m_status;
    if (status != CAMERA_STATUS_OK) {
        return status;
    }
    CFrameBufferShared result;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_aborted) {
            return CAMERA_STATUS_NOT_INITED;
        }
        // With ms zero or negative this is a single poll.
        if (!TakeNewest(client, result) && ms > 0) {
            // Steady clock, condition re-checked on every wake-up: spurious
            // wake-ups and wall-clock steps neither cut the wait nor hang it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            m_cond.wait_until(lock, deadline, [&] { return m_aborted || TakeNewest(client, result); });
        }
        // An abort during the wait still delivers a frame that was already taken.
        if (m_aborted && !result) {
            return CAMERA_STATUS_NOT_INITED;
        }
        if (result) {
            // The client keeps a reference to the last frame it was given.
            client->m_heldFrame = result;
        }
    }
    if (!result) {
        return CAMERA_STATUS_WAIT_EXPIRED;
    }
    frame = std::move(result);
    return CAMERA_STATUS_OK;
}

void CFrameBucket::AbortWaits()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so a reader between its predicate check and its wait cannot miss it.
        m_aborted = true;
    }
    m_cond.notify_all();
}

int CFrameBucket::ReleaseFrame(const CFrameBufferShared& frame)
{
    return ReleaseFrame(frame.get());
}

int CFrameBucket::ReleaseFrame(CFrameBuffer* frame)
{
    if (frame == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IndexOf(frame) == kEnd) {
        return CAMERA_STATUS_BAD_ARGUMENT;  // a frame of an earlier pool
    }
    // Only a held frame counts down; a stray second release changes nothing.
    int readers = frame->m_readers.load();
    if (readers <= 0) {
        return CAMERA_STATUS_OK;
    }
    frame->m_readers = readers - 1;
    // The last reader frees the buffer; if it is the newest full frame, GetEmptyFrame still skips
    // it through m_lastFullCursor.
    if (readers == 1) {
        frame->m_state = FRAME_STATE_FREE;
    }
    return CAMERA_STATUS_OK;
}
