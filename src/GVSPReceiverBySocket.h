// The GVSP stream receiver of a GigE camera: one receive thread takes the
// camera's datagrams from a UDP socket and assembles leader, payload and
// trailer packets straight into frame buffers of the camera's frame bucket,
// asks the camera to resend missing packets, and hands complete frames to
// the bucket. At most 3 frames are assembled at once; 6 frame objects and a
// fixed pool of copies for packets that come before their leader are reused,
// so nothing is allocated per frame once the buffers have grown.
//
// Lost frames: one for each frame given up unfinished, and the block ids
// skipped between completed frames, each block counted once. So a stray
// datagram costs at most the one frame it starts. Only a completed frame
// moves the last completed block, which decides what is late: a packet of
// a block at or behind it that is not being assembled. A frame that began
// before a later block completed is late when it completes behind that
// block; it neither moves the mark back nor counts anything. One that
// cannot complete any more once a later block has completed (no resend, or
// nothing left to ask for), or that has fallen far behind, is given up, so
// no frame lingers into the next cycle of block ids.
//
// The first frame completed after StartCapture is the baseline: the blocks
// before it are not counted lost, since a camera's count need not start at
// 1 when the host's stream does.
//
// Thread-safety: while capturing, the frames, the pool and the counters
// belong to the receive thread; Open/Close/Start/Stop run in the caller's
// thread before it starts or after it was joined. The lost count is atomic.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "GVSPFrame.h"
#include "GVSPReceiver.h"

class CGVSPReceiverBySocket : public CGVSPReceiver {
public:
    static constexpr int kFrameCount = 6;
    static constexpr size_t kMaxAssembling = 3;
    static constexpr size_t kPendingSlots = kMaxAssembling * CGVSPFrame::kMaxPending;
    // Datagrams taken by one receive call at most.
    static constexpr unsigned kBatch = 16;

    CGVSPReceiverBySocket(CGigeCamera* camera, const DEZezorarov::Address& streamAddress);
    ~CGVSPReceiverBySocket() override;

    // -6 when a full payload packet would not fit the receive buffer.
    int InitFrames(int payloadSize) override;
    void ReleaseFrames() override;
    // -13 when the socket cannot be opened.
    int OpenStream(CFrameBucketProducer* producer) override;
    void CloseStream() override;
    int StartCapture() override;
    void StopCapture() override;

    // The producer side without a socket (OpenStream does both).
    void AttachProducer(CFrameBucketProducer* producer);
    // One datagram as the receive thread handles it (also for tests).
    void HandleDatagram(const uint8_t* data, size_t size, const DEZezorarov::Address& from);
    // What the thread does when the socket stays quiet: resend checks.
    void OnIdle();
    uint32_t GetLostFrames() const { return m_lostFrames; }
    size_t AssemblingCount() const { return m_reading.size(); }
    // Resets the counters as StartCapture does, without a thread (tests).
    void ResetCounters();

protected:
    virtual int64_t NowMs();

private:
    struct PendingPacket {
        uint8_t data[gvsp::kPacketCapacity];
        size_t size;
    };

    // Where a payload packet is expected: the receive thread lets the system
    // put its data straight into the frame buffer there.
    struct Prediction {
        CGVSPFrame* frame;
        uint64_t generation;  // the frame's, when predicted
        uint32_t packetId;
        uint8_t* target;
        size_t capacity;
    };

    void ReceiveThreadFunc();
    // Places for the packets after the last one placed, in id order, while
    // they are unreceived and inside the buffer; how many.
    unsigned PredictBatch(Prediction* predictions, unsigned count) const;
    // Whether a received datagram is the packet predicted for its slot.
    bool IsPredicted(const Prediction& prediction, const uint8_t* header, size_t datagram,
                     const DEZezorarov::Address& from) const;
    // Bookkeeping of a payload whose data is in place, received at nowMs;
    // completes the frame or checks for resends.
    void AcceptPayload(CGVSPFrame* frame, uint32_t packetId, size_t length, int64_t nowMs);
    CGVSPFrame* GetFrame(const gvsp::PacketHeader& header);
    void FillByLeader(CGVSPFrame* frame, const uint8_t* data, size_t size);
    void FillByPayload(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data, size_t size);
    void FillByTrailer(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data, size_t size);
    // Keeps a copy for replay after the leader; false when none is free.
    bool KeepPending(CGVSPFrame* frame, const uint8_t* data, size_t size);
    void FreePending(CGVSPFrame* frame);
    void CheckResend(CGVSPFrame* frame, int64_t nowMs);
    void CheckResendAll();
    void RequestResend(CGVSPFrame* frame, uint32_t first, uint32_t last, bool always);
    void CompleteFrame(CGVSPFrame* frame);
    // The last completed block after `block` completed: counts the blocks
    // skipped on the way and gives up what can no longer complete.
    void NoteCompleted(uint16_t block, bool startedBefore);
    // The last completed block moves forward to `block`.
    void MoveForward(uint16_t block);
    // The last completed block becomes `block`, by any move.
    void MoveMark(uint16_t block);
    bool IsAssembling(uint16_t block) const;
    // A packet of a block that is not being assembled comes too late.
    bool IsLate(const gvsp::PacketHeader& header) const;
    bool CannotComplete(const CGVSPFrame& frame) const;
    void GiveUpStale();
    // Gives up each frame being assembled for which abandon(frame) holds.
    template <typename Pred>
    void AbandonWhere(Pred abandon);
    // After a packet was placed: the frame completes, or what it misses is
    // asked for, or it is given up when it can no longer complete.
    void AfterPacket(CGVSPFrame* frame, int64_t nowMs);
    // The frame leaves the map unfinished: its buffer goes back empty.
    void AbandonFrame(CGVSPFrame* frame);
    void RemoveFromReading(CGVSPFrame* frame);
    void AddLost(uint32_t count);

    int m_payloadSize = 0;
    std::unique_ptr<uint8_t[]> m_packet;  // kBatch receive buffers of a packet's capacity
    std::vector<std::unique_ptr<CGVSPFrame>> m_frames;
    std::deque<CGVSPFrame*> m_free;
    std::deque<CGVSPFrame*> m_reading;  // oldest first
    std::vector<PendingPacket> m_pendingPool;
    std::vector<int> m_pendingFree;

    CFrameBucketProducer* m_producer = nullptr;
    bool m_resendSupported = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_isRun{false};

    CGVSPFrame* m_predictFrame = nullptr;  // frame and id after the last payload placed
    uint32_t m_predictId = 0;
    bool m_haveBaseline = false;  // a frame completed since StartCapture
    uint16_t m_lastCompleted = 0;
    uint64_t m_epoch = 0;  // moves of m_lastCompleted
    // Blocks given up (and counted) that the last completed block has not
    // passed since: counted again neither when skipped nor when given up.
    std::bitset<0x10000> m_givenUp;
    std::atomic<uint32_t> m_lostFrames{0};
};
