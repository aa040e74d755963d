// Moves frames from bulk endpoint 0x82 into buffers of the frame-buffer
// pool. One bulk transfer (the device's) is in flight at a time; a frame
// above 5 MiB is read as several consecutive chunks into the same buffer.
// Frames of FPGA types with a header start with 16 bytes: timestamp (u64)
// and frame number (u64), little-endian.
//
// Thread-safety: m_mutex guards the lists, the counters and the transfer.
// Completions run in whichever thread handles libusb events and take the
// mutex; StopStream releases it while it waits for the cancellation.
#pragma once

#include <libusb.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "FrameBucket.h"

class CLibUsbCamera;
class CLibUsbFrameReceiver;

// One frame being received.
class CLibUsbFrame {
public:
    void AttachFrameBuf(CFrameBufferShared& buffer, uint32_t maxChunk);
    void DetachFrameBuf();

    CLibUsbFrameReceiver* m_receiver = nullptr;
    int m_frameNo = 0;
    CFrameBufferShared m_frameBufShared;
    uint32_t m_chunkSize = 0;
    uint32_t m_chunkCount = 0;
    uint32_t m_chunksDone = 0;
    uint32_t m_inFlight = 0;  // length of the chunk in flight
    uint32_t m_received = 0;
};

class CLibUsbFrameReceiver {
public:
    static constexpr uint8_t kEndpoint = 0x82;
    static constexpr uint32_t kMaxChunk = 0x500000;  // 5 MiB
    static constexpr size_t kFrameCount = 6;

    // The handle and transfer belong to the device and outlive the receiver.
    // Frames above maxChunk bytes are read in chunks of that size (tests
    // choose smaller chunks than the device's).
    CLibUsbFrameReceiver(CLibUsbCamera* device, libusb_device_handle* handle, libusb_transfer* transfer,
                         uint32_t frameLength, uint32_t bufferLength, uint32_t headerLength,
                         uint32_t maxChunk = kMaxChunk);
    ~CLibUsbFrameReceiver();
    CLibUsbFrameReceiver(const CLibUsbFrameReceiver&) = delete;
    CLibUsbFrameReceiver& operator=(const CLibUsbFrameReceiver&) = delete;

    void AttachProducer(CFrameBucketProducer* producer);
    int StartStream();
    // Returns once no transfer is in flight.
    void StopStream();
    void CloseStream();
    void Close();

private:
    int Read(CLibUsbFrame* frame);
    int ReadNext();
    void ReceiveFrameCb(CLibUsbFrame* frame, libusb_transfer* transfer);
    // libusb completion: runs in the event-handling thread; takes only the
    // receiver's mutex and the pool's, never sleeps or sends requests.
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer);

    CLibUsbCamera* m_device;
    libusb_device_handle* m_handle;
    libusb_transfer* m_transfer;
    CFrameBucketProducer* m_producer = nullptr;  // not owned
    std::array<CLibUsbFrame, kFrameCount> m_frames;
    std::list<CLibUsbFrame*> m_freeList;
    std::list<CLibUsbFrame*> m_fillingList;
    std::mutex m_mutex;
    std::condition_variable m_idle;  // the filling list became empty
    std::atomic<bool> m_isRun{false};
    const uint32_t m_frameLength;
    const uint32_t m_bufferLength;
    const uint32_t m_headerLength;
    const uint32_t m_maxChunk;
    uint32_t m_frameCounter = 0;
};
