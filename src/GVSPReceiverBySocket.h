// The GVSP stream receiver of a GigE camera: one receive thread takes the
// camera's datagrams from a UDP socket and assembles leader, payload and
// trailer packets straight into frame buffers of the camera's frame bucket,
// asks the camera to resend missing packets, and hands complete frames to
// the bucket. At most 3 frames are assembled at once; 6 frame objects and a
// fixed pool of copies for packets that come before their leader are reused,
// so nothing is allocated per frame once the buffers have grown.
//
// What a datagram does depends on where its block lies against L, the last
// completed block. Only a completed frame moves L, and only forward (a frame
// that completes behind L is delivered late and moves nothing), except when
// the camera's count starts over (below). The window is the 4 blocks after
// L, and after each frame ahead of L that has its leader: what starts a
// frame, which frame a full map gives up and which frames are a stray's are
// all judged by it. Resend answers (status 0x0100) are handled as the
// datagrams they carry.
//
//   block                      leader                  payload, trailer
//   being assembled            first one: the frame;   placed once per id; one
//                              the same again:         of the wrong length, or a
//                              ignored; another one:   trailer not at the last
//                              the frame is given up   id: dropped; before the
//                                                      leader: a copy is kept
//   ahead, in the window       starts a frame          starts a frame
//   ahead, past the window     starts a frame          dropped
//   at or behind L             dropped (late), kept    dropped (late), kept as
//                              as evidence below       evidence below
//   any, before the first      starts a frame          dropped
//   completion of a capture
//
// A block given up is treated by its place: behind L its datagrams are late,
// ahead they may start it again. A frame that can no longer complete is given
// up once a later block has completed: without resend at the second later
// completion; with resend when every missing packet was asked for three times
// and the last request had the 30 ms of the others to be answered, or when it
// has no leader and none is asked for; any frame more than 128 blocks behind
// L. A frame past the window that got no datagram while a block completed is
// a stray's and given up; at the first completion of a capture every frame
// past the window is given up (a frame of the previous capture, or a
// stray's). A full map (3 frames) gives up a frame past the window first,
// else the oldest. A packet with an error status gives its frame up.
//
// The camera's count starts over (its stream restarted, or a frame of the
// previous capture was the first to complete after the start):
// - Going back, it is told by its frames behind L. A late block joins the
//   evidence when its leader came and then another datagram of it, while it
//   is one of the last two late blocks whose leader came; it joins in a row
//   when it lies within 4 blocks after the block that joined last, else the
//   evidence starts over with it; a block completing ahead of L clears the
//   evidence. With two blocks joined in a row, the leader of a late block
//   within 4 after the second restarts the count: every frame still
//   assembling is given up, L becomes the block before that leader, the
//   leader starts its frame, and the blocks from the first of the two up to
//   it are counted lost: 2 when the frames come in a row, at most 8. Frames
//   of the new count before the first of the two (its leader or all its
//   other datagrams lost, 4 frames in a row lost after it, a block
//   completing ahead of L meanwhile, or a frame delayed behind them) are
//   lost uncounted, as frames before a first completion.
// - Jumping ahead, a block completing more than 1,024 blocks ahead of L (more
//   frames than an outage of the stream costs) takes L there without
//   counting the blocks between; frames outside its window are given up.
// - A count that goes back to L or L - 1 cannot be told from late copies of
//   the last frames (its first frames are lost uncounted), nor one that
//   jumps 1,024 blocks ahead or less from an outage (counted as one); three
//   whole late copies of frames in a row, one after the other between two
//   completions, would be taken for a restart; a whole frame of the old count
//   that comes after the restart was recognised is taken as the new count's;
//   a camera that went back and still answers requests for blocks of its old
//   count can complete a stray's leader ahead of L with them.
//
// Lost frames: the blocks L skips when it moves forward, each once; one being
// assembled then is owed, and counted when it is given up or given back at
// the stop, the start or the stream's close. A restart counts as above.
// Nothing else is counted: a stray, a late datagram, or a frame given up or
// given back ahead of L that L has not skipped. The first frame completed
// after StartCapture is the baseline: blocks before it are not counted (a
// camera's count need not start at 1 when the host's does). StopCapture
// discards what is queued in the socket and gives back every frame still
// assembling, so nothing of a capture reaches the next one; a frame of the
// previous capture that arrives whole after the start, before any of the new
// one completed, is delivered as the first frame (the camera still sending
// from its buffer), and the new count then starts over as above.
//
// Where a frame whose packets all arrive is still lost: its leader comes
// after its other packets before the first completion, or after more than
// 16 of them (48 for all frames); it starts without a leader past the
// window; it has not started when a later block completes (late); it meets
// a give-up rule above; the map is full; the camera's count starts over. A
// stray datagram for a block being assembled or in the window cannot be told
// from the block's own and is taken as such.
//
// Thread-safety: while capturing, the frames, the pool and the counters
// belong to the receive thread; Open/Close/Start/Stop run in the caller's
// thread before it starts or after it was joined. The lost count is atomic.
#pragma once

#include <atomic>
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
    // What StartCapture does before its thread starts (also for tests): the
    // frames still assembling go back (the owed ones counted), the counters
    // and the baseline start over.
    void BeginCapture();
    // What StopCapture does once its thread was joined (also for tests): the
    // frames still assembling go back, the owed ones counted.
    void EndCapture();

    // The receiver's state as its rules name it (for tests).
    struct AssemblingFrame {
        uint16_t block;
        bool leader;
    };
    std::vector<AssemblingFrame> AssemblingFrames() const;  // oldest first
    bool HasBaseline() const { return m_haveBaseline; }
    uint16_t LastCompleted() const { return m_lastCompleted; }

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
    // Whether a datagram of a block not being assembled may start a frame.
    bool MayStart(const gvsp::PacketHeader& header) const;
    bool IsAheadOfMark(uint16_t block) const;
    // Ahead of L, after L or after a frame ahead of L that has its leader.
    bool InWindow(uint16_t block) const;
    // Ahead of L, outside the window (never before the first completion).
    bool IsPastWindow(uint16_t block) const;
    // A late datagram as evidence of a count that went back; true when it
    // restarted the count (the datagram then starts its frame).
    bool NoteLate(const gvsp::PacketHeader& header);
    void ClearEvidence();
    // The frame a full map gives up for a new one.
    CGVSPFrame* ChooseEvicted() const;
    // Empties the socket's queue (the stream is stopped).
    void DiscardQueued();
    void FillByLeader(CGVSPFrame* frame, const uint8_t* data, size_t size);
    void FillByPayload(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data, size_t size);
    void FillByTrailer(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data, size_t size);
    // Keeps a copy for replay after the leader; false when none is free.
    bool KeepPending(CGVSPFrame* frame, const uint8_t* data, size_t size);
    void FreePending(CGVSPFrame* frame);
    // Asks for what the frame misses once its leader came: every run of ids
    // below the highest id accepted that are neither received nor given up
    // and were never asked for, or last asked for 30 ms ago or more, is one
    // request (a request that could not be sent is tried at the next check);
    // after 30 ms without a packet accepted, the missing ids after the
    // highest one, as one run. A packet is asked for three times at most
    // (the third gives it up). The work of a check is what changed since
    // the one before and the ids it asks for, not the ids below the highest.
    void CheckResend(CGVSPFrame* frame, int64_t nowMs);
    void CheckResendAll();
    // Sends PACKETRESEND for ids first to last; when it went out (or
    // `always`), the frame notes the request. Whether it was noted.
    bool RequestResend(CGVSPFrame* frame, uint32_t first, uint32_t last, bool always);
    void CompleteFrame(CGVSPFrame* frame);
    // After `block` completed: L moves (counting the blocks skipped), the
    // frames behind it are passed, and what can no longer complete is given up.
    void NoteCompleted(uint16_t block);
    // L moves forward to `block`.
    void MoveForward(uint16_t block);
    // L becomes `block`, the evidence of a restart is cleared, and frames are
    // given up as `leave` says; then the frames past the window that got
    // nothing since the move before.
    template <typename Pred>
    void MoveMark(uint16_t block, Pred leave);
    void MoveMark(uint16_t block);
    bool CannotComplete(const CGVSPFrame& frame, int64_t nowMs) const;
    void GiveUpStale();
    // Gives up each frame being assembled for which abandon(frame) holds.
    template <typename Pred>
    bool AbandonWhere(Pred abandon);
    // After a packet was placed: the frame completes, or what it misses is
    // asked for, or it is given up when it can no longer complete.
    void AfterPacket(CGVSPFrame* frame, int64_t nowMs);
    // The frame leaves the map unfinished: its buffer goes back empty; one
    // lost frame when it was owed.
    void AbandonFrame(CGVSPFrame* frame);
    // Every frame leaves the map, the owed ones counted.
    void ReleaseAssembling();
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
    uint16_t m_lastCompleted = 0;  // L
    uint64_t m_epoch = 0;          // moves of L
    // Evidence of a count that went back: the last two late blocks whose
    // leader came (0: none), and the late blocks joined, first and last.
    uint16_t m_lateLeaders[2] = {0, 0};
    uint16_t m_joinedFirst = 0;
    uint16_t m_joinedLast = 0;
    uint32_t m_joined = 0;
    std::atomic<uint32_t> m_lostFrames{0};
};
