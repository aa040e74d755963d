// The GVSP stream receiver of a GigE camera: one receive thread takes the
// camera's datagrams from a UDP socket and assembles leader, payload and
// trailer packets straight into frame buffers of the camera's frame bucket,
// asks the camera to resend missing packets, and hands complete frames to
// the bucket. At most 3 frames are assembled at once and 6 frame objects are
// reused, so nothing is allocated per frame once the buffers have grown.
//
// What a datagram does depends on where its block lies against L, the last
// completed block. Only a completed frame moves L, and only forward (a frame
// that completes behind L is delivered late and moves nothing), except when
// the camera's count starts over (below). The window is the 4 blocks after
// L, and after each block ahead of L that is being assembled or was given up
// while in the window (before the first completion of a capture, after
// those alone): what starts a frame, which frame a full map gives up and
// which frames are a stray's are all judged by it. A frame's buffer is laid
// out for the stream's image when the frame starts, so its packets are
// placed as they come, before its leader or after it; the leader must then
// match that image.
//
//   block                      leader                  payload, trailer
//   being assembled            first one: the frame;   placed once per id (a
//                              the same again:         copy with other bytes
//                              ignored; another one:   gives the frame up); one
//                              the frame is given up   of the wrong length, or a
//                                                      trailer not at the last
//                                                      id: dropped
//   ahead, in the window       starts a frame          starts a frame
//   ahead, past the window     starts a frame          dropped
//   at or behind L             dropped (late); it may  dropped (late)
//                              be evidence (below)
//   any, before the first      starts a frame          starts a frame (a leader
//   completion of a capture                            may trail its frame's
//                                                      first packets), but in
//                                                      the 4 blocks up to the
//                                                      previous capture's end
//                                                      (a frame cut by the
//                                                      stop): dropped
//
// What starts no frame, wherever its block lies:
// - a resend answer (status 0x0100): it answers a frame that completed or
//   was given up;
// - a copy of a delivered frame's leader: the same block and the same
//   timestamp (not 0), remembered for the 1,024 blocks before L. Across a
//   start only the stopped capture's last 4 blocks up to its end are
//   remembered (the frames the camera may still have had: a camera whose
//   clock starts over with each capture stamps frame k of every capture
//   alike), and their copies are told only once this capture has a
//   completion and outside its window (where its own frames come);
// - a block given up while it lay in the window ahead of L (or before the
//   first completion, or past the window after it started in the window and
//   was asked for), until L passes it: only a leader starts it again, and
//   only one of another frame (another timestamp), or one of a block
//   nothing was asked for and that was not given up for a full map, so that
//   no packet is asked for more than three times over a block's life (a
//   packet with an error status gives its frame up without this);
// - past the window once this capture has a completion, a leader within the
//   4 blocks after the previous capture's end (a frame the camera still had
//   at the stop).
//
// A full map (3 frames) gives up, for a new block, a frame past the window
// that is not about to complete first; else the oldest frame that is neither
// about to complete nor waiting; else the new block is given up, and what
// more comes of it starts nothing (giving up a waiting frame for a block
// that would wait as long loses both). About to complete: its leader and
// more than a third of its packets are in, it does not wait only for
// packets asked for three times whose time to answer passed, and one came
// among the stream's last datagrams, as many as the frame has packets, or a
// frame that started before it had a datagram after its last one (the
// stream comes out of order). Waiting (for a slower link, or for answers): the new block lies 1
// to 6 blocks after it (the frames that can follow it in the map and the
// window after them: a link up to 6 frame periods slower), its last payload
// or its trailer came, more than a third of its packets are missing (a frame
// that lost a packet or two has nothing more to come) or, with resend, an
// answer for it came (the camera answers); without resend it lies ahead of
// L (passed by a later block it is dead), with resend it does not wait only
// for packets asked for three times whose time to answer passed (answers
// may come after a later block completed). With 3 places a frame that holds
// its place from its first datagram to its last, D + spread, lets 3 of
// every ceil((D + spread) / period) frames complete. The datagrams of a
// block given up for a full map run the resend check of every frame being
// assembled, as those of a block that starts a frame do (a stream that goes
// on beside a full map must not stall its frames' requests).
//
// A packet with an error status gives its frame up. A frame that can no
// longer complete is given up once a later block has completed: without
// resend at the second later completion; with resend when every missing
// packet was asked for three times and the last request had the 30 ms of the
// others to be answered, or when it has no leader and none is asked for; any
// frame more than 128 blocks behind L. A frame past the window that got no
// datagram while a block completed is a stray's and given up; at the first
// completion of a capture every frame past the window is given up (a frame
// of the previous capture, or a stray's), and the blocks given up before
// that lie past it are forgotten.
//
// The camera's count starts over (its stream restarted, or a frame of the
// previous capture was the first to complete after the start):
// - Going back, it is told by its frames behind L. A late leader is evidence
//   only when it is no answer, no copy (of a block delivered, or given up
//   with its leader, with the same timestamp) and no late original: its
//   timestamp is later than that of L's frame (a late original was sent
//   before it). Without timestamps (0) a leader is evidence unless its block
//   is one L skipped or that was given up without its leader. Such a late
//   block joins the evidence when its leader came and then another datagram
//   of it (no answer), while it is one of the last two late blocks whose
//   leader was evidence; it joins in a row when it lies within 4 blocks
//   after the block that joined last, else the evidence starts over with it;
//   a block completing ahead of L clears the evidence. With two blocks
//   joined in a row, the evidence leader of a late block within 4 after the
//   second restarts the count: every frame still assembling is given up, L
//   becomes the block before that leader, the leader starts its frame, and
//   the blocks from the first of the two up to it are counted lost: 2 when
//   the frames come in a row, at most 8. Frames of the new count before the
//   first of the two (its leader or all its other datagrams lost, 4 frames
//   in a row lost after it, a block completing ahead of L meanwhile, or a
//   frame delayed behind them) are lost uncounted, as frames before a first
//   completion.
// - Jumping ahead, a block completing more than 1,024 blocks ahead of L (more
//   frames than an outage of the stream costs) takes L there without
//   counting the blocks between; frames outside its window are given up.
// - What cannot be told apart: a count that goes back to L or L - 1 from
//   late copies of the last frames (its first frames are lost uncounted); a
//   count whose timestamps start over with it (the camera's clock reset),
//   from late originals (its frames are late until its count passes L, or
//   until the camera is found lost); one that jumps 1,024 blocks ahead or
//   less, from an outage (counted as one); a whole frame of the old count
//   that comes after the restart was recognised and was not delivered
//   before, from the new count's; a camera that went back and still answers
//   requests for blocks of its old count can complete a stray's leader ahead
//   of L with them. With leaders that carry no timestamp (0) nothing is a
//   copy: three whole late copies of frames in a row, between two
//   completions, would be taken for a restart, and a count that goes back
//   onto blocks L skipped is late there. After a start, a copy of a frame of
//   the stopped capture other than its last 4 is taken for the new
//   capture's (ahead of L, the blocks before it counted lost), and one of its
//   last 4 that comes before the new capture's first completion is delivered
//   as the first frame; a frame of a count and clock that started over with
//   the capture that lies among the stopped capture's last 4 blocks and
//   comes past the window (after an outage) is taken for a copy.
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
// from its buffer), and the new count then starts over as above. The frames
// the camera may still have had lie within the 4 blocks after the previous
// capture's end (the newest of its L, its frames and its blocks given up in
// the window at the stop): such a frame completes first or not at all
// (completing behind L it is given up). While every completion of the capture lies there, the first
// one past them that lies more than 64 blocks ahead of L, with no frame in
// the 4 blocks after L assembling or given up, is the camera's new count: it
// counts none of the blocks between.
//
// Where a frame whose packets all arrive is still lost: a packet of it other
// than the leader comes before the first completion and before its leader,
// among the 4 blocks up to the previous capture's end; it starts without a
// leader past the window; it has not started when a later block completes
// (late); it meets a give-up rule above; the map is full of frames about to
// complete or waiting, or it is given up for a new block; it was given up
// and its leader may not start it again (or came before); the camera's count
// starts over; its leader is taken for a copy; it lies within the 4 blocks
// after the previous capture's end and completes behind L. A stray datagram
// for a block being assembled or in the window cannot be told from the
// block's own and is taken as such (a copy of a placed packet with other
// bytes gives the frame up, also when both come in one receive call).
//
// Thread-safety: while capturing, the frames, what is remembered of blocks
// and the counters belong to the receive thread; Open/Close/Start/Stop run
// in the caller's thread before it starts or after it was joined. The lost
// count is atomic.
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
    // Blocks before L whose fate is remembered.
    static constexpr size_t kHistory = 1024;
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
        uint32_t received;  // packets placed, leader and trailer included
        uint32_t packets;   // leader, payloads and trailer
        uint32_t highest;   // the highest packet id placed
        uint64_t quiet;     // the camera's datagrams since one of this block
        bool waitsForNothing;  // with resend, everything it misses asked out
        bool answered;      // an answer to a request for it came
    };
    std::vector<AssemblingFrame> AssemblingFrames();  // oldest first
    // Blocks given up while they lay in the window ahead of L (for tests).
    std::vector<uint16_t> GivenUpInWindow() const;
    bool HasBaseline() const { return m_haveBaseline; }
    uint16_t LastCompleted() const { return m_lastCompleted; }

protected:
    virtual int64_t NowMs();

private:
    // What became of a block before L (or of a frame of it delivered late).
    enum Fate : uint8_t {
        FATE_UNKNOWN = 0,
        FATE_DELIVERED,
        FATE_GIVEN_UP_WITH_LEADER,
        FATE_PASSED,  // skipped, or given up without its leader
    };
    struct BlockRecord {
        uint16_t block;
        uint8_t fate;
        bool previous;       // of the previous capture
        uint64_t timestamp;  // of its leader, for a delivered or given-up-with-leader block
    };
    // Blocks given up in the window that are noted at most: the window's
    // reach with room to spare.
    static constexpr size_t kGivenUpKept = 32;
    // A block given up ahead of L: in the window, or past it after a request.
    struct GivenUpBlock {
        uint16_t block;
        bool leader;    // its frame had its leader, with this timestamp
        bool asked;     // a request went out for it
        bool refused;   // given up for a full map
        bool inWindow;  // it lay in the window: the window reaches on after it
        uint64_t timestamp;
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
    // The frame of the datagram's block, started if the rules allow; `leader`
    // is the parsed leader of a leader datagram, else null.
    CGVSPFrame* GetFrame(const gvsp::PacketHeader& header, const gvsp::Leader* leader);
    // Whether a datagram of a block not being assembled may start a frame.
    bool MayStart(const gvsp::PacketHeader& header, const gvsp::Leader* leader) const;
    // Lays the frame's buffer out for the stream's image; false when the
    // stream has none.
    bool PrepareFrame(CGVSPFrame* frame);
    bool IsAheadOfMark(uint16_t block) const;
    // Ahead of L, after L or after a frame ahead of L that has its leader.
    bool InWindow(uint16_t block) const;
    // Ahead of L, outside the window (never before the first completion).
    bool IsPastWindow(uint16_t block) const;
    // A late datagram as evidence of a count that went back; true when it
    // restarted the count (the datagram then starts its frame).
    bool NoteLate(const gvsp::PacketHeader& header, const gvsp::Leader* leader);
    void ClearEvidence();
    // The frame a full map gives up for a new block; null: the new block.
    CGVSPFrame* ChooseEvicted(uint16_t block, int64_t nowMs) const;
    bool AboutToComplete(const CGVSPFrame& frame, int64_t nowMs) const;
    // Still waiting for packets on a slower path or for answers, as against
    // the new block.
    bool Waiting(const CGVSPFrame& frame, uint16_t block, int64_t nowMs) const;
    // The fate of blocks before L.
    void Remember(uint16_t block, Fate fate, uint64_t timestamp);
    // Given up (or skipped), with or without its leader's timestamp.
    void RememberGivenUp(uint16_t block, bool leader, uint64_t timestamp);
    const BlockRecord* Recall(uint16_t block) const;
    bool IsCopy(uint16_t block, const gvsp::Leader& leader) const;
    bool IsEvidence(uint16_t block, const gvsp::Leader& leader) const;
    // Blocks given up ahead of L (`leader`: a refused leader, else null).
    void NoteGivenUp(uint16_t block, const CGVSPFrame* frame);
    void NoteRefused(uint16_t block, const gvsp::Leader* leader);
    const GivenUpBlock* FindGivenUp(uint16_t block) const;
    void ForgetGivenUp(uint16_t block);
    // The newest block of the capture: L, or a frame or a block given up in
    // its window.
    uint16_t CaptureEnd() const;
    // The capture's end is the previous capture's for the next one (once).
    void NoteCaptureEnd();
    // At a start: of the stopped capture only the blocks the camera may still
    // have had are remembered.
    void KeepPreviousCaptureEnd();
    // A new count (a capture start, or the camera's count started over): the
    // blocks given up in the window and the wait for the previous capture's
    // frames were the old count's.
    void ForgetOldCount();
    // Within the 4 blocks up to the previous capture's end: its last frames.
    bool AmongPreviousLast(uint16_t block) const;
    // Within the 4 blocks after the previous capture's end: a frame the
    // camera may still have had at the stop.
    bool IsStaleCandidate(uint16_t block) const;
    // A frame within the 4 blocks after L, before `block` and not one the
    // camera may still have had, is assembling or was given up.
    bool StreamWentOn(uint16_t block) const;
    // Empties the socket's queue (the stream is stopped).
    void DiscardQueued();
    void FillByLeader(CGVSPFrame* frame, const gvsp::Leader& leader);
    void FillByPayload(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data, size_t size);
    void FillByTrailer(CGVSPFrame* frame, const gvsp::PacketHeader& header);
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
    void NoteCompleted(uint16_t block, uint64_t timestamp);
    // L moves forward to `block`, counting the blocks skipped when `count`.
    void MoveForward(uint16_t block, bool count);
    // L becomes `block`, the evidence of a restart is cleared, and frames are
    // given up as `leave` says; then the frames past the window that got
    // nothing since the move before.
    template <typename Pred>
    void MoveMark(uint16_t block, Pred leave);
    void MoveMark(uint16_t block);
    bool CannotComplete(const CGVSPFrame& frame, int64_t nowMs) const;
    // With resend: everything it misses was asked for three times and had
    // its time to be answered.
    bool NothingToWaitFor(const CGVSPFrame& frame, int64_t nowMs) const;
    void GiveUpStale();
    // Gives up each frame being assembled for which abandon(frame) holds.
    template <typename Pred>
    bool AbandonWhere(Pred abandon);
    // After a packet was placed: the frame completes, or what it misses is
    // asked for, or it is given up when it can no longer complete.
    void AfterPacket(CGVSPFrame* frame, int64_t nowMs);
    // The frame leaves the map unfinished: its buffer goes back empty; one
    // lost frame when it was owed. Given up in the window ahead of L (but
    // for an error status), its block is noted; behind L, remembered.
    void AbandonFrame(CGVSPFrame* frame, bool byErrorStatus = false);
    // Every frame leaves the map, the owed ones counted.
    void ReleaseAssembling();
    void RemoveFromReading(CGVSPFrame* frame);
    void AddLost(uint32_t count);

    int m_payloadSize = 0;
    std::unique_ptr<uint8_t[]> m_packet;  // kBatch receive buffers of a packet's capacity
    std::vector<std::unique_ptr<CGVSPFrame>> m_frames;
    std::deque<CGVSPFrame*> m_free;
    std::deque<CGVSPFrame*> m_reading;  // oldest first
    std::vector<BlockRecord> m_history;   // kHistory entries, by block id
    std::vector<GivenUpBlock> m_givenUp;  // at most kGivenUpKept, oldest first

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
    uint64_t m_datagrams = 0;      // the camera's datagrams handled
    uint64_t m_markTimestamp = 0;  // of the leader of L's frame
    // The previous capture's end, while a frame it still had may come.
    bool m_havePreviousEnd = false;
    uint16_t m_previousEnd = 0;
    // Every block completed so far may have been the previous capture's.
    bool m_nearPreviousEnd = false;
    bool m_captureEnded = false;  // EndCapture since the last BeginCapture
    // Evidence of a count that went back: the last two late blocks whose
    // leader came (0: none), and the late blocks joined, first and last.
    uint16_t m_lateLeaders[2] = {0, 0};  // leaders that were evidence
    uint16_t m_joinedFirst = 0;
    uint16_t m_joinedLast = 0;
    uint32_t m_joined = 0;
    std::atomic<uint32_t> m_lostFrames{0};
};
