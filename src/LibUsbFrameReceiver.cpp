/*
 * Cycles six fixed frame slots between a free list and a filling list while frames arrive through
 * one bulk transfer. StartStream takes a buffer from the producer and submits its first chunk.
 * Each completion, in libusb's event thread, either queues the next chunk of the same buffer,
 * hands a whole frame to the device and producer, or returns the buffer empty, and then ReadNext
 * starts the next read while the stream runs. StopStream must end the stream before CloseStream
 * and Close drop the slots' buffers.
 */
#include "LibUsbFrameReceiver.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "LibUsbCamera.h"

namespace {

uint64_t MonotonicMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

void CLibUsbFrame::AttachFrameBuf(CFrameBufferShared& buffer, uint32_t maxChunk)
{
    assert(!m_frameBufShared && "!m_frameBufShared");
    m_frameBufShared = buffer;
    uint32_t length = 0;
    buffer->GetBuffer(nullptr, &length);
    // The chunk is never zero unless the buffer is: a 12 MiB data length with 5 MiB chunks gives
    // chunk size 5 MiB and count 3 (5, 5 and 2 MiB); a zero length gives count 0.
    m_chunkSize = std::min(length, std::max(maxChunk, 1u));
    m_chunkCount = m_chunkSize == 0 ? 0 : (length + m_chunkSize - 1) / m_chunkSize;
    m_chunksDone = 0;
    m_received = 0;
}

void CLibUsbFrame::DetachFrameBuf()
{
    assert(m_frameBufShared && "m_frameBufShared");
    m_frameBufShared.reset();
}

CLibUsbFrameReceiver::CLibUsbFrameReceiver(CLibUsbCamera* device, libusb_device_handle* handle,
                                           libusb_transfer* transfer, uint32_t frameLength, uint32_t bufferLength,
                                           uint32_t headerLength, uint32_t maxChunk)
    : m_device(device),
      m_handle(handle),
      m_transfer(transfer),
      m_frameLength(frameLength),
      m_bufferLength(bufferLength),
      m_headerLength(headerLength),
      m_maxChunk(maxChunk)
{
    // Every slot starts free and points back at its receiver, which OnTransferDone reaches through
    // it.
    for (CLibUsbFrame& frame : m_frames) {
        frame.m_receiver = this;
        m_freeList.push_back(&frame);
    }
}

CLibUsbFrameReceiver::~CLibUsbFrameReceiver() = default;

void CLibUsbFrameReceiver::AttachProducer(CFrameBucketProducer* producer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    producer->SetStatus(0);
    m_producer = producer;
}

int CLibUsbFrameReceiver::StartStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_isRun) {
        return 0;
    }
    // Frame numbers start from 0 again on each start.
    m_frameCounter = 0;
    ReadNext();  // without a free buffer the stream stays idle until the next start
    // Set after the first submit; the completion takes the same mutex, so it cannot see the flag
    // before this.
    m_isRun = true;
    return 0;
}

void CLibUsbFrameReceiver::StopStream()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Cleared first so every later completion drops its frame and submits nothing more.
    const bool wasRunning = m_isRun.exchange(false);
    while (!m_fillingList.empty()) {
        // Cancelled again on each pass until the completion empties the filling list; wait_for
        // frees the mutex so that completion can run.
        libusb_cancel_transfer(m_transfer);
        m_idle.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (wasRunning) {
        DebugLog("Stop usb stream\r\n");
    }
}

void CLibUsbFrameReceiver::CloseStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    assert(!m_isRun && "m_isRun == false");
    DebugLog("LibUsbFrameReceiver close stream\n");
}

void CLibUsbFrameReceiver::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    assert(m_fillingList.empty() && "m_fillingList.empty()");
    // Needs StopStream first, since a buffer with a transfer in flight is still being written.
    for (CLibUsbFrame& frame : m_frames) {
        frame.m_frameBufShared.reset();
    }
}

int CLibUsbFrameReceiver::Read(CLibUsbFrame* frame)
{
    uint32_t bufferSize = 0;
    uint32_t dataLength = 0;
    uint8_t* data = frame->m_frameBufShared->GetBuffer(&bufferSize, &dataLength);
    assert(data != nullptr && bufferSize > 0 && "pBuf != __null && frameBufSize > 0");
    if (data == nullptr || bufferSize == 0) {
        return -1;
    }
    const uint32_t offset = frame->m_chunkSize * frame->m_chunksDone;
    // With 5 MiB chunks and two done, the third starts at 10 MiB and reads the remaining 2 MiB of
    // a 12 MiB frame.
    const uint32_t length = std::min(frame->m_chunkSize, dataLength - offset);
    frame->m_inFlight = length;
    // A time-out of 0 lets the transfer wait without limit, so only completion or cancellation
    // ends it; the frame travels in user_data.
    libusb_fill_bulk_transfer(m_transfer, m_handle, kEndpoint, data + offset, static_cast<int>(length),
                              &CLibUsbFrameReceiver::OnTransferDone, frame, 0);
    return libusb_submit_transfer(m_transfer) == LIBUSB_SUCCESS ? 0 : -1;
}

int CLibUsbFrameReceiver::ReadNext()
{
    // A frame still filling goes first: its next chunk is read before a new buffer is taken.
    if (!m_fillingList.empty()) {
        CLibUsbFrame* first = m_fillingList.front();
        if (first->m_chunksDone < first->m_chunkCount) {
            if (Read(first) == 0) {
                return 0;
            }
            // No transfer in flight for it: drop the frame rather than leave it filling.
            m_producer->PutEmptyFrame(first->m_frameBufShared);
            first->DetachFrameBuf();
            m_freeList.splice(m_freeList.end(), m_fillingList, m_fillingList.begin());
            return -1;
        }
    }
    if (m_freeList.empty() || m_producer == nullptr) {
        return -1;
    }
    CFrameBufferShared buffer = m_producer->GetEmptyFrame();
    if (!buffer) {
        return -1;
    }
    CLibUsbFrame* frame = m_freeList.front();
    // On failure the buffer goes back and the slot stays first on the free list.
    if (buffer->Prepare(static_cast<int>(m_frameLength), m_bufferLength) != 0) {
        m_producer->PutEmptyFrame(buffer);
        return -1;
    }
    // Each new frame takes the counter's current value and advances it, so numbers follow the
    // order of submits.
    frame->m_frameNo = static_cast<int>(m_frameCounter);
    buffer->SetFrameNo(m_frameCounter);
    ++m_frameCounter;
    frame->AttachFrameBuf(buffer, m_maxChunk);
    if (Read(frame) != 0) {
        DebugLog("Prepare to read usb frame failed\n");
        m_producer->PutEmptyFrame(buffer);
        frame->DetachFrameBuf();
        return -1;  // the frame is still first on the free list
    }
    // Moving list nodes allocates nothing.
    m_fillingList.splice(m_fillingList.end(), m_freeList, m_freeList.begin());
    return 0;
}

void LIBUSB_CALL CLibUsbFrameReceiver::OnTransferDone(libusb_transfer* transfer)
{
    // user_data is the slot Read set, so a completion finds its receiver without any global state.
    CLibUsbFrame* frame = static_cast<CLibUsbFrame*>(transfer->user_data);
    frame->m_receiver->ReceiveFrameCb(frame, transfer);
}

void CLibUsbFrameReceiver::ReceiveFrameCb(CLibUsbFrame* frame, libusb_transfer* transfer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    assert(!m_fillingList.empty() && "!m_fillingList.empty()");
    assert(m_fillingList.front() == frame && "pUsbFrameInFilling == pUsbFrame");
    if (m_fillingList.empty() || m_fillingList.front() != frame || !frame->m_frameBufShared) {
        return;
    }
    CFrameBufferShared& buffer = frame->m_frameBufShared;
    assert(buffer->GetFrameNo() == static_cast<uint32_t>(frame->m_frameNo) &&
           "frameBuf->GetFrameNo() == pUsbFrame->m_frameNo");

    bool frameEnds = true;
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && m_isRun) {
        const uint32_t actual = static_cast<uint32_t>(std::max(transfer->actual_length, 0));
        // A chunk counts only if it arrived whole; the frame is complete once the received bytes
        // reach the configured frame length.
        if (actual == frame->m_inFlight) {
            frame->m_received += actual;
            if (frame->m_received != m_frameLength) {
                ++frame->m_chunksDone;  // the next chunk goes into the same buffer
                frameEnds = false;
            } else {
                stImageInfo info = {};
                const int ret = m_device->GetImageInfo(&info);
                assert(ret == 0 && "ret == 0");
                uint8_t* data = buffer->GetBuffer();
                uint64_t timestamp;
                uint32_t frameNo;
                // With a 16-byte header the camera's timestamp and the low 32 bits of its frame
                // number are used; otherwise the steady clock and the receiver's counter at
                // completion.
                if (m_headerLength == 16) {
                    timestamp = GetLe64(data);
                    frameNo = static_cast<uint32_t>(GetLe64(data + 8));
                    buffer->SetHeaderLen(16);
                } else {
                    timestamp = MonotonicMicros();
                    frameNo = m_frameCounter;
                    buffer->SetHeaderLen(0);
                }
                buffer->SetImageInfo(info, timestamp);
                buffer->SetFrameNo(frameNo);
                buffer->SetFilledLen(frame->m_received);
                // A frame whose image info could not be read goes back empty instead of to the
                // consumer.
                if (ret == 0) {
                    m_device->OnFrame(buffer);
                    m_producer->PutFullFrame(buffer);
                } else {
                    m_producer->PutEmptyFrame(buffer);
                }
            }
        } else {
            // A short chunk drops the frame; it counts as lost when it carried data.
            m_producer->PutEmptyFrame(buffer);
            if (frame->m_received + actual > 0) {
                m_producer->AddLostFrames(1);
            }
        }
    } else {
        // Cancelled, timed out, stalled, overflowed or gone: dropped uncounted.
        m_producer->PutEmptyFrame(buffer);
    }
    if (frameEnds) {
        frame->DetachFrameBuf();
        m_freeList.splice(m_freeList.end(), m_fillingList, m_fillingList.begin());
    }
    // Only a running stream submits the next read; after StopStream the filling list drains.
    if (m_isRun) {
        ReadNext();
    }
    // Wakes StopStream, which waits for this.
    if (m_fillingList.empty()) {
        m_idle.notify_all();
    }
}
