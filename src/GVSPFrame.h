// One frame being assembled from GVSP packets: the frame buffer it fills,
// what arrived so far and the state of every packet id for resend requests.
// Reused across frames: Reset keeps the state table's memory.
#pragma once

#include <cstdint>
#include <vector>

#include "FrameBucket.h"
#include "GvspProtocol.h"

enum GvspPacketState : uint8_t {
    PACKET_MISSING = 0,
    PACKET_RECEIVED = 1,
    PACKET_REQUESTED_ONCE = 2,
    PACKET_REQUESTED_TWICE = 3,
    PACKET_GIVEN_UP = 4,  // requested three times
};

struct GvspPacketEntry {
    uint8_t state;
    // Listed among the ids due for a request (CGVSPFrame::m_due).
    bool due;
    int64_t lastRequestMs;

    // Received or given up: nothing more is asked for or waited for.
    bool Done() const { return state == PACKET_RECEIVED || state == PACKET_GIVEN_UP; }
};

// A resend request that went out: ids first to last asked for at atMs.
struct GvspRequestRecord {
    uint32_t first;
    uint32_t last;
    int64_t atMs;
};

class CGVSPFrame {
public:
    enum Flags : uint8_t {
        FLAG_LEADER = 1,
        FLAG_PAYLOAD = 2,
        FLAG_TRAILER = 4,
        FLAG_ALL = 7,
    };

    // A packet is asked for again once its last request is this old.
    static constexpr int64_t kResendSpacingMs = 30;

    // Starts over for blockId: nothing received, no buffer, the state table
    // kept (zeroed).
    void Reset(uint16_t blockId, int64_t nowMs);
    // Makes sure the state table has `entries` entries (grows only).
    void SizeStates(size_t entries);
    void MarkReceived(uint32_t packetId, int64_t nowMs);
    bool IsComplete() const;
    // The gap scan's list at nowMs: m_due holds, in ascending order, every
    // id below the highest id accepted that is neither received nor given
    // up and that was never asked for or last asked for at least
    // kResendSpacingMs ago. The work is that of what changed since the last
    // call: the ids that came below the highest id, and the requests whose
    // spacing has passed.
    void CollectDue(int64_t nowMs);
    // Ids first to last were asked for at nowMs: each one's request count
    // goes up (the third request gives it up), and the request is noted for
    // CollectDue.
    void NoteRequested(uint32_t first, uint32_t last, int64_t nowMs);

    uint16_t m_blockId = 0;
    // Counts Resets: a place predicted for this frame is still this
    // assembly's while the count is unchanged.
    uint64_t m_generation = 0;
    // The receiver's count of moves of its last completed block when a
    // datagram of this block last came: a frame far ahead that got nothing
    // while a block completed is a stray's, not the stream's.
    uint64_t m_activeEpoch = 0;
    // Completions of later blocks since the frame started.
    uint32_t m_passedBy = 0;
    // Skipped by the last completed block while assembling: counted lost
    // when given up.
    bool m_owed = false;
    // A resend request went out for it.
    bool m_asked = false;
    // An answer to a request for it came: the camera answers.
    bool m_answered = false;
    // It started in the window: the stream's, not a stray's.
    bool m_startedInWindow = false;
    // The receiver's count of the camera's datagrams when one of this block
    // last came: a frame still receiving is about to complete.
    uint64_t m_lastDatagram = 0;
    uint8_t m_flags = 0;
    uint32_t m_count = 0;      // packets accepted
    uint32_t m_highestId = 0;  // highest packet id accepted
    int64_t m_lastPacketMs = 0;
    gvsp::Leader m_leader = {};
    CFrameBufferShared m_buffer;
    uint64_t m_bytesCopied = 0;
    uint64_t m_expected = 0;  // the image's bytes, from the stream's geometry
    stImageInfo m_info = {};   // the stream's image when the frame started
    std::vector<GvspPacketEntry> m_states;  // allocated size
    size_t m_entries = 0;                   // entries in use
    // Resend bookkeeping. Ids below m_firstMissing are all received or given
    // up. Ids below m_sorted have been looked at since they came below the
    // highest id: each open one (neither received nor given up) is in m_due,
    // or its last request is still in m_requests (from m_requestsHead on,
    // oldest first; a request leaves once it is 30 ms old). Ids after the
    // highest one and before m_tailFrom are given up. The list and the
    // requests keep their memory across frames (room for one of each per
    // packet id, made when the table grows).
    uint32_t m_firstMissing = 0;
    uint32_t m_sorted = 0;
    uint32_t m_tailFrom = 0;
    std::vector<uint32_t> m_due;
    std::vector<GvspRequestRecord> m_requests;
    size_t m_requestsHead = 0;
    // When a packet was last asked for the third time: given up packets had
    // as long for their answer as the others once this is 30 ms old.
    int64_t m_lastGiveUpMs = 0;
};
