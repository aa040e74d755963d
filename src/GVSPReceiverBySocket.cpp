#include "GVSPReceiverBySocket.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "GigeCamera.h"
#include "SocketException.h"

using DEZezorarov::Address;

namespace {

constexpr int kReceiveWaitMs = 30;
constexpr int64_t kKeepAliveMs = 5000;
constexpr int64_t kResendSpacingMs = CGVSPFrame::kResendSpacingMs;  // between requests of one packet
constexpr int64_t kTailQuietMs = 30;      // no packet for this long: ask for the next one
// More packets than this in without their leader: the leader is asked for.
constexpr uint32_t kPacketsBeforeLeaderRequest = 3;
// Blocks after the last completed one in which a datagram other than a
// leader starts a frame: the frames a lost leader or a resend can hold up.
constexpr uint32_t kWindowBlocks = 4;
// Later completions a frame waits for without resend: a packet reordered
// behind the next frame's last one still makes it.
constexpr uint32_t kPassesWithoutResend = 2;
// A frame this far behind the last completed block is given up even while
// resends are still out: room for a resend to come back at high frame
// rates, and far from the next use of its block id.
constexpr uint32_t kGiveUpBehindBlocks = 128;
// Half the cycle of block ids: closer forward is ahead, the rest behind.
constexpr uint32_t kAheadLimit = 0x8000;
// Late blocks that came as a stream comes (a leader, then more of the
// block), each within the window after the one before: with this many, the
// next late leader in the window after them restarts the camera's count.
constexpr uint32_t kRestartJoined = 2;
// A completion further ahead of L than this is the camera's count starting
// over, not an outage: more frames than the stream loses while it still runs.
constexpr uint32_t kJumpBlocks = 1024;
// Blocks after the previous capture's end that may be frames the camera still
// sends after the stop: those it had, and those lost on the way at the stop.
constexpr uint32_t kStaleBlocks = kWindowBlocks;
// After them, a completion further ahead than this with nothing seen between
// is a new count: more whole frames than are lost right after a start.
constexpr uint32_t kNewCountBlocks = 64;
// A frame waiting for packets on a slower path holds its place against new
// blocks this far after it: the frames that can follow it in the map and the
// window after them (a link that many frame periods slower).
constexpr uint32_t kWaitBlocks = CGVSPReceiverBySocket::kMaxAssembling - 1 + kWindowBlocks;

// A block `distance` steps forward from a reference block lies ahead of it.
bool IsAhead(uint32_t distance)
{
    return distance != 0 && distance < kAheadLimit;
}

// `block` lies in the window after `from`.
bool InWindowAfter(uint16_t from, uint16_t block)
{
    const uint32_t distance = gvsp::BlockDistance(from, block);
    return distance != 0 && distance <= kWindowBlocks;
}

uint16_t BlockBefore(uint16_t block)
{
    return block == 1 ? 0xFFFF : static_cast<uint16_t>(block - 1);
}

uint16_t BlockAfter(uint16_t block)
{
    return block == 0xFFFF ? 1 : static_cast<uint16_t>(block + 1);
}

bool SameLeader(const gvsp::Leader& a, const gvsp::Leader& b)
{
    return a.payloadType == b.payloadType && a.timestamp == b.timestamp && a.pixelFormat == b.pixelFormat &&
           a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.offsetX == b.offsetX && a.offsetY == b.offsetY &&
           a.paddingX == b.paddingX && a.paddingY == b.paddingY;
}

}  // namespace

CGVSPReceiverBySocket::CGVSPReceiverBySocket(CGigeCamera* camera, const Address& streamAddress)
    : CGVSPReceiver(camera, streamAddress)
{
}

CGVSPReceiverBySocket::~CGVSPReceiverBySocket()
{
    StopCapture();
    ReleaseFrames();
}

int64_t CGVSPReceiverBySocket::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int CGVSPReceiverBySocket::InitFrames(int payloadSize)
{
    // A full payload packet and its header must fit the receive buffer.
    if (payloadSize <= 0 || static_cast<size_t>(payloadSize) + gvsp::kHeaderSize > gvsp::kPacketCapacity) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_payloadSize = payloadSize;
    m_packet.reset(new uint8_t[gvsp::kPacketCapacity * kBatch]);
    for (int i = 0; i < kFrameCount; ++i) {
        m_frames.push_back(std::make_unique<CGVSPFrame>());
        m_free.push_back(m_frames.back().get());
    }
    m_history.assign(kHistory, BlockRecord{});
    m_givenUp.clear();
    m_givenUp.reserve(kGivenUpKept);
    return CAMERA_STATUS_OK;
}

void CGVSPReceiverBySocket::ReleaseFrames()
{
    m_predictFrame = nullptr;
    m_packet.reset();
    m_reading.clear();
    m_free.clear();
    m_frames.clear();
    m_history.clear();
    m_history.shrink_to_fit();
    m_givenUp.clear();
}

int CGVSPReceiverBySocket::OpenStream(CFrameBucketProducer* producer)
{
    if (OpenSocket() != 0) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    AttachProducer(producer);
    return CAMERA_STATUS_OK;
}

void CGVSPReceiverBySocket::AttachProducer(CFrameBucketProducer* producer)
{
    m_producer = producer;
    if (m_producer != nullptr) {
        m_producer->SetStatus(0);
    }
    m_resendSupported = m_camera->IsPacketResendSupported();
}

void CGVSPReceiverBySocket::CloseStream()
{
    assert(!m_isRun && "m_isRun == false");
    StopCapture();
    CloseSocket();
    ReleaseAssembling();
    // The next stream's blocks owe nothing to this one's.
    std::fill(m_history.begin(), m_history.end(), BlockRecord{});
    ForgetOldCount();
    m_havePreviousEnd = false;
}

void CGVSPReceiverBySocket::ReleaseAssembling()
{
    while (!m_reading.empty()) {
        AbandonFrame(m_reading.front());
    }
}

bool CGVSPReceiverBySocket::StreamWentOn(uint16_t block) const
{
    // Right after L, and not what the camera may still have had.
    auto between = [&](uint16_t b) {
        return InWindowAfter(m_lastCompleted, b) && gvsp::BlockDistance(m_lastCompleted, b) <
                                                        gvsp::BlockDistance(m_lastCompleted, block) &&
               !IsStaleCandidate(b);
    };
    return std::any_of(m_reading.begin(), m_reading.end(), [&](const CGVSPFrame* f) { return between(f->m_blockId); }) ||
           std::any_of(m_givenUp.begin(), m_givenUp.end(), [&](const GivenUpBlock& g) { return between(g.block); });
}

bool CGVSPReceiverBySocket::AmongPreviousLast(uint16_t block) const
{
    return m_havePreviousEnd && gvsp::BlockDistance(block, m_previousEnd) < kStaleBlocks;
}

bool CGVSPReceiverBySocket::IsStaleCandidate(uint16_t block) const
{
    const uint32_t after = gvsp::BlockDistance(m_previousEnd, block);
    return m_havePreviousEnd && after != 0 && after <= kStaleBlocks;
}

uint16_t CGVSPReceiverBySocket::CaptureEnd() const
{
    uint16_t end = m_lastCompleted;
    auto take = [&](uint16_t block) {
        if (InWindow(block) && IsAhead(gvsp::BlockDistance(end, block))) {
            end = block;
        }
    };
    for (const CGVSPFrame* frame : m_reading) {
        take(frame->m_blockId);
    }
    for (const GivenUpBlock& given : m_givenUp) {
        if (given.inWindow) {
            take(given.block);
        }
    }
    return end;
}

void CGVSPReceiverBySocket::NoteCaptureEnd()
{
    if (m_haveBaseline && !m_captureEnded) {
        m_previousEnd = CaptureEnd();
        m_havePreviousEnd = true;
    }
    m_captureEnded = true;
}

void CGVSPReceiverBySocket::BeginCapture()
{
    NoteCaptureEnd();
    KeepPreviousCaptureEnd();
    // A frame cut by the stop must not take the new capture's packets of
    // its block id, nor become its baseline.
    ReleaseAssembling();
    ForgetOldCount();
    m_haveBaseline = false;
    m_lastCompleted = 0;
    ++m_epoch;
    ClearEvidence();
    m_lostFrames = 0;
    m_captureEnded = false;
}

void CGVSPReceiverBySocket::KeepPreviousCaptureEnd()
{
    // The camera's count and clock may start over with the capture (frame k
    // of every capture stamped alike): only copies of the frames the camera
    // may still have had at the stop are told.
    for (BlockRecord& record : m_history) {
        if (record.fate != FATE_UNKNOWN && AmongPreviousLast(record.block)) {
            record.previous = true;
        } else {
            record = BlockRecord{};
        }
    }
}

void CGVSPReceiverBySocket::ForgetOldCount()
{
    m_givenUp.clear();
    m_nearPreviousEnd = false;
}

void CGVSPReceiverBySocket::EndCapture()
{
    NoteCaptureEnd();
    // Nothing more of them comes: the camera was stopped and the socket's
    // queue emptied. A frame a later block skipped is lost now.
    ReleaseAssembling();
}

std::vector<CGVSPReceiverBySocket::AssemblingFrame> CGVSPReceiverBySocket::AssemblingFrames()
{
    const int64_t now = NowMs();
    std::vector<AssemblingFrame> frames;
    for (const CGVSPFrame* frame : m_reading) {
        frames.push_back({frame->m_blockId, (frame->m_flags & CGVSPFrame::FLAG_LEADER) != 0, frame->m_count,
                          static_cast<uint32_t>(frame->m_entries), frame->m_highestId,
                          m_datagrams - frame->m_lastDatagram,
                          m_resendSupported && NothingToWaitFor(*frame, now), frame->m_answered});
    }
    return frames;
}

std::vector<uint16_t> CGVSPReceiverBySocket::GivenUpInWindow() const
{
    std::vector<uint16_t> blocks;
    for (const GivenUpBlock& given : m_givenUp) {
        if (given.inWindow) {
            blocks.push_back(given.block);
        }
    }
    return blocks;
}

int CGVSPReceiverBySocket::StartCapture()
{
    if (m_isRun) {
        return CAMERA_STATUS_OK;
    }
    BeginCapture();
    m_stop = false;
    m_isRun = true;
    m_thread = std::thread(&CGVSPReceiverBySocket::ReceiveThreadFunc, this);
    return CAMERA_STATUS_OK;
}

void CGVSPReceiverBySocket::StopCapture()
{
    if (m_isRun.exchange(false)) {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        DiscardQueued();
        EndCapture();
    }
}

void CGVSPReceiverBySocket::DiscardQueued()
{
    // The camera was told to stop before the receiver: what is queued now
    // belongs to the capture that ended.
    if (!m_socket.IsOpened() || !m_socket.IsBound() || m_packet == nullptr) {
        return;
    }
    try {
        Address from;
        size_t length = gvsp::kPacketCapacity;
        // Bounded, in case a camera streams on regardless.
        for (int n = 0; n < 0x10000 && DEZezorarov::ReceiveQueued(m_socket.GetFd(), from, m_packet.get(), length);
             ++n) {
            length = gvsp::kPacketCapacity;
        }
    } catch (const DEZezorarov::SocketException&) {
    }
}

void CGVSPReceiverBySocket::ReceiveThreadFunc()
{
    // The pool's buffers get their size and their pages from this thread,
    // before the first datagram: growing or first touching them while the
    // stream runs stalls the loop as the socket fills.
    stImageInfo info = {};
    if (m_producer != nullptr && m_camera->GetImageInfo(&info) == CAMERA_STATUS_OK) {
        m_producer->ReserveBuffers(info.uBytes);
    }
    int64_t lastKeepAlive = NowMs();
    Prediction predictions[kBatch];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch][3];
    sockaddr_in names[kBatch];
    bool matched[kBatch];
    auto slotOf = [this](size_t k) { return m_packet.get() + gvsp::kPacketCapacity * k; };
    for (unsigned k = 0; k < kBatch; ++k) {
        msgs[k] = mmsghdr{};
        msgs[k].msg_hdr.msg_name = &names[k];
        msgs[k].msg_hdr.msg_iov = iov[k];
        msgs[k].msg_hdr.msg_iovlen = 3;
        iov[k][0] = {slotOf(k), gvsp::kHeaderSize};
    }
    // Slots offered per call: two more than the last call took, so a
    // receiver that keeps up sets up few and one that fell behind catches up
    // a batch at a time.
    unsigned offer = 2;
    while (!m_stop) {
        const unsigned predicted = PredictBatch(predictions, offer);
        for (unsigned k = 0; k < offer; ++k) {
            // Header, then the predicted place, then the rest of the slot: a
            // datagram of any size up to the capacity is received whole.
            const size_t head = k < predicted ? predictions[k].capacity : 0;
            iov[k][1] = {k < predicted ? predictions[k].target : nullptr, head};
            iov[k][2] = {slotOf(k) + gvsp::kHeaderSize + head, gvsp::kPacketCapacity - gvsp::kHeaderSize - head};
            msgs[k].msg_hdr.msg_namelen = sizeof(names[k]);  // the system rewrites it
        }
        size_t got = 0;
        try {
            got = m_socket.receive_batch(kReceiveWaitMs, msgs, offer);
        } catch (const DEZezorarov::SocketException&) {
            DebugLog("gvsp receive error\r\n");
            break;
        }
        if (got != 0) {
            // One time for the batch: its datagrams came in together.
            const int64_t now = NowMs();
            // Whether a datagram before slot k has the block, format and
            // packet id of its header (only the headers: nothing of the batch
            // is handled yet). Predicted ones are each another id.
            auto ClaimedBefore = [&](size_t k) {
                for (size_t j = 0; j < k; ++j) {
                    if (!matched[j] && msgs[j].msg_len >= gvsp::kHeaderSize &&
                        std::memcmp(slotOf(j) + 2, slotOf(k) + 2, gvsp::kHeaderSize - 2) == 0) {
                        return true;
                    }
                }
                return false;
            };
            // First every datagram that is not its slot's predicted packet
            // gets back what went to the predicted place: handling an
            // earlier datagram may write into a later slot's place. So does
            // a predicted packet that an earlier datagram of the batch claims
            // too: that one is placed first, and the two are compared.
            for (size_t k = 0; k < got; ++k) {
                const size_t datagram = msgs[k].msg_len;
                uint8_t* slot = slotOf(k);
                matched[k] = k < predicted && datagram <= gvsp::kPacketCapacity &&
                             IsPredicted(predictions[k], slot, datagram, Address(names[k])) &&
                             !ClaimedBefore(k);
                if (k < predicted && !matched[k] && datagram > gvsp::kHeaderSize) {
                    const size_t length = datagram - gvsp::kHeaderSize;
                    const size_t moved = length < predictions[k].capacity ? length : predictions[k].capacity;
                    std::memcpy(slot + gvsp::kHeaderSize, predictions[k].target, moved);
                }
            }
            // Then in arrival order.
            for (size_t k = 0; k < got; ++k) {
                const size_t datagram = msgs[k].msg_len;
                if (datagram > gvsp::kPacketCapacity) {
                    continue;  // larger than any packet of this stream
                }
                const Prediction& p = predictions[k];
                if (matched[k]) {
                    ++m_datagrams;
                    if (GetBe16(slotOf(k)) == gvsp::kStatusResent) {
                        p.frame->m_answered = true;
                    }
                    // Still this assembly: an earlier datagram of the batch
                    // may have given the frame up. (One of its id made it
                    // unmatched, so it is still missing.)
                    if (p.frame->m_generation == p.generation &&
                        p.frame->m_states[p.packetId].state != PACKET_RECEIVED) {
                        const size_t length = datagram - gvsp::kHeaderSize;
                        AcceptPayload(p.frame, p.packetId, length < p.capacity ? length : p.capacity, now);
                    }
                } else {
                    HandleDatagram(slotOf(k), datagram, Address(names[k]));
                }
            }
            offer = static_cast<unsigned>(got) + 2 < kBatch ? static_cast<unsigned>(got) + 2 : kBatch;
            continue;
        }
        offer = 2;
        OnIdle();
        const int64_t now = NowMs();
        if (now - lastKeepAlive >= kKeepAliveMs) {
            // Keeps the path to the camera's stream port open while idle.
            const uint8_t keepAlive = 0;
            try {
                m_socket.send(m_streamAddress, &keepAlive, 1);
            } catch (const DEZezorarov::SocketException&) {
            }
            lastKeepAlive = now;
        }
    }
}

unsigned CGVSPReceiverBySocket::PredictBatch(Prediction* predictions, unsigned count) const
{
    CGVSPFrame* frame = m_predictFrame;
    if (frame == nullptr || frame->m_buffer == nullptr || frame->m_expected == 0) {
        return 0;
    }
    // The image ends the frame's data; a buffer may be larger.
    const uint64_t imageEnd = frame->m_expected;
    uint8_t* data = frame->m_buffer->GetBuffer();
    unsigned n = 0;
    for (uint32_t id = m_predictId; n < count; ++id, ++n) {
        if (id == 0 || id >= frame->m_entries || frame->m_states[id].state == PACKET_RECEIVED) {
            break;
        }
        const uint64_t offset = static_cast<uint64_t>(m_payloadSize) * (id - 1);
        if (offset >= imageEnd) {
            break;
        }
        const uint64_t room = imageEnd - offset;
        predictions[n].frame = frame;
        predictions[n].generation = frame->m_generation;
        predictions[n].packetId = id;
        predictions[n].target = data + offset;
        predictions[n].capacity =
            static_cast<size_t>(room < static_cast<uint64_t>(m_payloadSize) ? room : m_payloadSize);
    }
    return n;
}

bool CGVSPReceiverBySocket::IsPredicted(const Prediction& prediction, const uint8_t* header, size_t datagram,
                                        const Address& from) const
{
    gvsp::PacketHeader parsed;
    return datagram >= gvsp::kHeaderSize && gvsp::ParseHeader(header, datagram, &parsed) &&
           from.ip_be() == m_streamAddress.ip_be() && parsed.format == gvsp::FORMAT_PAYLOAD &&
           !gvsp::IsErrorStatus(parsed.status) && parsed.blockId == prediction.frame->m_blockId &&
           parsed.packetId == prediction.packetId && datagram - gvsp::kHeaderSize >= prediction.capacity &&
           datagram - gvsp::kHeaderSize <= static_cast<size_t>(m_payloadSize);
}

void CGVSPReceiverBySocket::OnIdle()
{
    CheckResendAll();
}

void CGVSPReceiverBySocket::CheckResendAll()
{
    const int64_t now = NowMs();
    for (CGVSPFrame* frame : m_reading) {
        CheckResend(frame, now);
    }
    GiveUpStale();
}

void CGVSPReceiverBySocket::AddLost(uint32_t count)
{
    m_lostFrames += count;
    if (m_producer != nullptr) {
        m_producer->AddLostFrames(count);
    }
}

void CGVSPReceiverBySocket::HandleDatagram(const uint8_t* data, size_t size, const Address& from)
{
    gvsp::PacketHeader header;
    // Only the camera's datagrams, whole headers, and block ids in 1..0xFFFF.
    if (m_packet == nullptr || from.ip_be() != m_streamAddress.ip_be() ||
        !gvsp::ParseHeader(data, size, &header) || header.blockId == 0) {
        return;
    }
    ++m_datagrams;
    gvsp::Leader leader;
    // A leader too short to read starts its frame as any leader, and fills
    // nothing.
    const bool readable = header.format == gvsp::FORMAT_LEADER && gvsp::ParseLeader(data, size, &leader);
    CGVSPFrame* frame = GetFrame(header, readable ? &leader : nullptr);
    if (frame == nullptr) {
        return;
    }
    frame->m_activeEpoch = m_epoch;
    frame->m_lastDatagram = m_datagrams;
    if (gvsp::IsErrorStatus(header.status)) {
        AbandonFrame(frame, true);
        return;
    }
    frame->m_answered = frame->m_answered || header.status == gvsp::kStatusResent;
    switch (header.format) {
    case gvsp::FORMAT_LEADER:
        if (readable) {
            FillByLeader(frame, leader);
        }
        break;
    case gvsp::FORMAT_TRAILER:
        FillByTrailer(frame, header);
        break;
    case gvsp::FORMAT_PAYLOAD:
        FillByPayload(frame, header, data, size);
        break;
    case gvsp::FORMAT_ALL_IN:
        // Nothing is copied from it, so it completes nothing by itself.
        frame->m_flags = CGVSPFrame::FLAG_ALL;
        break;
    case gvsp::FORMAT_H264:
        DebugLog("GVSP format 264\r\n");
        return;
    case gvsp::FORMAT_MULTI_ZONE:
        DebugLog("GVSP format MI\r\n");
        return;
    default:
        DebugLog("GVSP default\r\n");
        CheckResendAll();
        return;
    }
    if (frame->m_blockId != header.blockId || frame->m_buffer == nullptr) {
        return;  // the frame was given up while filling
    }
    AfterPacket(frame, NowMs());
}

bool CGVSPReceiverBySocket::IsAheadOfMark(uint16_t block) const
{
    return IsAhead(gvsp::BlockDistance(m_lastCompleted, block));
}

bool CGVSPReceiverBySocket::InWindow(uint16_t block) const
{
    // Before the first completion there is no L: only what follows frames.
    if (m_haveBaseline) {
        if (!IsAheadOfMark(block)) {
            return false;
        }
        if (InWindowAfter(m_lastCompleted, block)) {
            return true;
        }
    }
    auto after = [&](uint16_t from) {
        return (!m_haveBaseline || IsAheadOfMark(from)) && InWindowAfter(from, block);
    };
    for (const CGVSPFrame* frame : m_reading) {
        if (after(frame->m_blockId)) {
            return true;
        }
    }
    // A block given up in the window was the stream's: it goes on after it.
    return std::any_of(m_givenUp.begin(), m_givenUp.end(),
                       [&](const GivenUpBlock& g) { return g.inWindow && after(g.block); });
}

bool CGVSPReceiverBySocket::IsPastWindow(uint16_t block) const
{
    return m_haveBaseline && IsAheadOfMark(block) && !InWindow(block);
}

bool CGVSPReceiverBySocket::MayStart(const gvsp::PacketHeader& header, const gvsp::Leader* leader) const
{
    const uint16_t block = header.blockId;
    const bool isLeader = header.format == gvsp::FORMAT_LEADER;
    if (header.status == gvsp::kStatusResent) {
        return false;  // it answers a frame that completed or was given up
    }
    if (leader != nullptr && IsCopy(block, *leader)) {
        return false;
    }
    if (const GivenUpBlock* given = FindGivenUp(block)) {
        // Its own late packets would start it without those that came
        // before; its leader again only as another frame's, or where its
        // requests would not be asked again and nothing of it was refused.
        const bool another = given->leader && leader != nullptr && leader->timestamp != given->timestamp;
        if (!isLeader || (!another && (given->asked || given->refused))) {
            return false;
        }
    }
    if (isLeader) {
        if (!m_haveBaseline) {
            return true;
        }
        // Anywhere ahead (a stream that went on while nothing came through
        // is followed), but never at or behind L: a block there was
        // delivered, given up or counted; nor a frame the camera still had
        // at the stop, once this capture is under way.
        return IsAheadOfMark(block) && (InWindow(block) || !IsStaleCandidate(block));
    }
    // Without a leader only where the stream is: in the window; a lone
    // datagram far off is a stray's. Before any frame completed (a leader
    // may trail its frame's first packets), anywhere but among the last
    // blocks of the previous capture: a frame cut by the stop.
    return m_haveBaseline ? InWindow(block) : !AmongPreviousLast(block);
}

void CGVSPReceiverBySocket::Remember(uint16_t block, Fate fate, uint64_t timestamp)
{
    if (!m_history.empty()) {
        m_history[block % kHistory] = BlockRecord{block, fate, false, timestamp};
    }
}

void CGVSPReceiverBySocket::RememberGivenUp(uint16_t block, bool leader, uint64_t timestamp)
{
    Remember(block, leader ? FATE_GIVEN_UP_WITH_LEADER : FATE_PASSED, leader ? timestamp : 0);
}

const CGVSPReceiverBySocket::BlockRecord* CGVSPReceiverBySocket::Recall(uint16_t block) const
{
    if (m_history.empty()) {
        return nullptr;
    }
    const BlockRecord& record = m_history[block % kHistory];
    return record.fate != FATE_UNKNOWN && record.block == block ? &record : nullptr;
}

bool CGVSPReceiverBySocket::IsCopy(uint16_t block, const gvsp::Leader& leader) const
{
    const BlockRecord* record = Recall(block);
    if (record == nullptr || record->fate != FATE_DELIVERED || leader.timestamp == 0 ||
        record->timestamp != leader.timestamp) {
        return false;
    }
    // Of the previous capture: before this one's first completion, or where
    // its own frames come, it is this capture's frame (a clock that started
    // over with the capture).
    return !record->previous || (m_haveBaseline && !InWindow(block));
}

bool CGVSPReceiverBySocket::IsEvidence(uint16_t block, const gvsp::Leader& leader) const
{
    const BlockRecord* record = Recall(block);
    const bool stamped = record != nullptr && record->fate != FATE_PASSED;
    if (stamped && leader.timestamp != 0 && leader.timestamp == record->timestamp) {
        return false;  // a copy of a frame delivered or given up
    }
    if (leader.timestamp != 0 && m_markTimestamp != 0) {
        // A late original was sent before L's frame; a new count's frame
        // after it.
        return leader.timestamp > m_markTimestamp;
    }
    // Without timestamps: anything but a block L skipped.
    return record == nullptr || stamped;
}

void CGVSPReceiverBySocket::NoteGivenUp(uint16_t block, const CGVSPFrame* frame)
{
    GivenUpBlock noted{block, false, false, false, false, 0};
    if (const GivenUpBlock* before = FindGivenUp(block)) {
        noted = *before;
        ForgetGivenUp(block);
    }
    noted.inWindow = noted.inWindow || InWindow(block);
    if (frame != nullptr) {
        if ((frame->m_flags & CGVSPFrame::FLAG_LEADER) != 0) {
            noted.leader = true;
            noted.timestamp = frame->m_leader.timestamp;
        }
        noted.asked = noted.asked || frame->m_asked;
    }
    if (m_givenUp.size() == kGivenUpKept) {
        m_givenUp.erase(m_givenUp.begin());
    }
    m_givenUp.push_back(noted);
}

void CGVSPReceiverBySocket::NoteRefused(uint16_t block, const gvsp::Leader* leader)
{
    NoteGivenUp(block, nullptr);
    GivenUpBlock& noted = m_givenUp.back();
    noted.refused = true;
    if (leader != nullptr && !noted.leader) {
        noted.leader = true;
        noted.timestamp = leader->timestamp;
    }
}

const CGVSPReceiverBySocket::GivenUpBlock* CGVSPReceiverBySocket::FindGivenUp(uint16_t block) const
{
    for (const GivenUpBlock& given : m_givenUp) {
        if (given.block == block) {
            return &given;
        }
    }
    return nullptr;
}

void CGVSPReceiverBySocket::ForgetGivenUp(uint16_t block)
{
    m_givenUp.erase(std::remove_if(m_givenUp.begin(), m_givenUp.end(),
                                   [block](const GivenUpBlock& g) { return g.block == block; }),
                    m_givenUp.end());
}

void CGVSPReceiverBySocket::ClearEvidence()
{
    m_lateLeaders[0] = m_lateLeaders[1] = 0;
    m_joinedFirst = m_joinedLast = 0;
    m_joined = 0;
}

bool CGVSPReceiverBySocket::NoteLate(const gvsp::PacketHeader& header, const gvsp::Leader* leader)
{
    const uint16_t block = header.blockId;
    if (header.status != 0) {
        return false;  // answers are asked for: no evidence of anything
    }
    if (header.format == gvsp::FORMAT_LEADER) {
        if (leader == nullptr || !IsEvidence(block, *leader)) {
            return false;
        }
        if (m_joined >= kRestartJoined && InWindowAfter(m_joinedLast, block)) {
            // The camera's count went back: what is assembling is the old
            // count's, and this leader starts the new count's frame.
            const uint16_t first = m_joinedFirst;
            const uint32_t cost = gvsp::BlockDistance(first, block);
            ReleaseAssembling();
            ForgetOldCount();
            MoveMark(BlockBefore(block));
            m_markTimestamp = leader->timestamp;
            // The evidence's blocks are behind L now: what more comes of them
            // is late.
            for (uint16_t b = first; b != block; b = BlockAfter(b)) {
                Remember(b, FATE_PASSED, 0);
            }
            AddLost(cost);
            DebugLog("GVSP block ids start over at %u, lost frame num %u\r\n", block, m_lostFrames.load());
            return true;
        }
        if (block != m_lateLeaders[1]) {
            m_lateLeaders[0] = m_lateLeaders[1];
            m_lateLeaders[1] = block;
        }
        return false;
    }
    if (header.format != gvsp::FORMAT_PAYLOAD && header.format != gvsp::FORMAT_TRAILER) {
        return false;
    }
    // More of a late block whose leader was evidence: the block joins the
    // evidence, once.
    uint16_t* noted = block == m_lateLeaders[1] ? &m_lateLeaders[1]
                      : block == m_lateLeaders[0] ? &m_lateLeaders[0]
                                                   : nullptr;
    if (noted == nullptr || (m_joined != 0 && block == m_joinedLast)) {
        return false;
    }
    *noted = 0;
    if (m_joined != 0 && InWindowAfter(m_joinedLast, block)) {
        // The last two joined are the evidence.
        m_joinedFirst = m_joined >= kRestartJoined ? m_joinedLast : m_joinedFirst;
        m_joined = m_joined >= kRestartJoined ? kRestartJoined : m_joined + 1;
    } else {
        m_joinedFirst = block;
        m_joined = 1;
    }
    m_joinedLast = block;
    return false;
}

bool CGVSPReceiverBySocket::AboutToComplete(const CGVSPFrame& frame, int64_t nowMs) const
{
    if ((frame.m_flags & CGVSPFrame::FLAG_LEADER) == 0 || 3 * static_cast<uint64_t>(frame.m_count) <= frame.m_entries ||
        (m_resendSupported && NothingToWaitFor(frame, nowMs))) {
        return false;
    }
    // Still receiving: one of its packets came among the stream's last, as
    // many as it has; or a frame that started before it had one since (the
    // stream comes out of order: its own may yet come, as the older frame's
    // did).
    if (m_datagrams - frame.m_lastDatagram <= frame.m_entries) {
        return true;
    }
    for (const CGVSPFrame* older : m_reading) {
        if (older == &frame) {
            return false;
        }
        if (older->m_lastDatagram > frame.m_lastDatagram) {
            return true;
        }
    }
    return false;
}

bool CGVSPReceiverBySocket::Waiting(const CGVSPFrame& frame, uint16_t block, int64_t nowMs) const
{
    // The new block not beyond what a link kWaitBlocks frame periods slower
    // holds in flight; without resend nothing completed after it (its
    // answers, with resend, may come after a later block completed).
    const uint32_t after = gvsp::BlockDistance(frame.m_blockId, block);
    const bool passed = m_haveBaseline && !IsAheadOfMark(frame.m_blockId);
    if ((passed && !m_resendSupported) || after == 0 || after > kWaitBlocks) {
        return false;
    }
    // Its packets reach the frame's end (its last payload or its trailer
    // came: not a frame cut short), and more than a third of them are still
    // to come (the rest of a round robin, a jitter: a frame that lost a
    // packet or two has nothing more to come), or, with resend, an answer
    // for it came (the camera answers). With resend, it still waits for an
    // answer or for a packet not yet asked for three times.
    if (frame.m_highestId + 2 < frame.m_entries ||
        (m_resendSupported && NothingToWaitFor(frame, nowMs))) {
        return false;
    }
    const uint64_t missing = frame.m_entries - std::min<uint64_t>(frame.m_count, frame.m_entries);
    return 3 * missing > frame.m_entries || (m_resendSupported && frame.m_answered);
}

CGVSPFrame* CGVSPReceiverBySocket::ChooseEvicted(uint16_t block, int64_t nowMs) const
{
    // A stray's first; the stream's own frames past the window (it went on
    // far ahead while nothing completed) complete as any other.
    for (CGVSPFrame* frame : m_reading) {
        if (IsPastWindow(frame->m_blockId) && !AboutToComplete(*frame, nowMs)) {
            return frame;
        }
    }
    // A frame that waits for a slower path keeps its place: giving it up for
    // a frame that would wait as long loses both.
    for (CGVSPFrame* frame : m_reading) {
        if (!AboutToComplete(*frame, nowMs) && !Waiting(*frame, block, nowMs)) {
            return frame;
        }
    }
    return nullptr;
}

CGVSPFrame* CGVSPReceiverBySocket::GetFrame(const gvsp::PacketHeader& header, const gvsp::Leader* leader)
{
    for (auto it = m_reading.rbegin(); it != m_reading.rend(); ++it) {
        if ((*it)->m_blockId == header.blockId) {
            return *it;
        }
    }
    if (gvsp::IsErrorStatus(header.status)) {
        DebugLog("Can't get a frame.\r\n");
        return nullptr;
    }
    // A late datagram starts a frame only when it shows the camera's count
    // went back.
    if (!MayStart(header, leader) &&
        (!m_haveBaseline || IsAheadOfMark(header.blockId) || !NoteLate(header, leader))) {
        const GivenUpBlock* given = FindGivenUp(header.blockId);
        if (given != nullptr && given->refused) {
            // The stream goes on beside a full map: its frames are checked
            // as for a block that starts one, or their requests would stall.
            CheckResendAll();
        }
        return nullptr;
    }
    if (m_reading.size() >= kMaxAssembling) {
        CGVSPFrame* evicted = ChooseEvicted(header.blockId, NowMs());
        if (evicted == nullptr) {
            // Every frame is about to complete or waits: this block gives
            // way, and what more comes of it starts nothing.
            DebugLog("GVSP frames all completing, block id %u given up\r\n", header.blockId);
            if (!m_haveBaseline || InWindow(header.blockId)) {
                NoteRefused(header.blockId, leader);
            }
            CheckResendAll();
            return nullptr;
        }
        DebugLog("Get a frame from reading map11111, previous block id %u, block id %u\r\n", evicted->m_blockId,
                 header.blockId);
        AbandonFrame(evicted);
    }
    CheckResendAll();
    assert(!m_free.empty() && "false");  // 6 frames, at most 3 assembling
    if (m_free.empty()) {
        DebugLog("Can't get a gvsp frame buffer from queue.");
        return nullptr;
    }
    CFrameBufferShared buffer = m_producer != nullptr ? m_producer->GetEmptyFrame() : nullptr;
    if (!buffer) {
        DebugLog("Can't get a frame.\r\n");
        return nullptr;
    }
    buffer->SetFrameNo(header.blockId);
    CGVSPFrame* frame = m_free.front();
    m_free.pop_front();
    frame->Reset(header.blockId, NowMs());
    frame->m_buffer = std::move(buffer);
    frame->m_startedInWindow = InWindow(header.blockId);
    m_reading.push_back(frame);
    ForgetGivenUp(header.blockId);
    if (!PrepareFrame(frame)) {
        AbandonFrame(frame);
        return nullptr;
    }
    return frame;
}

bool CGVSPReceiverBySocket::PrepareFrame(CGVSPFrame* frame)
{
    stImageInfo info = {};
    if (m_camera->GetImageInfo(&info) != CAMERA_STATUS_OK || info.uBytes == 0 ||
        frame->m_buffer->Prepare(static_cast<int>(info.uBytes), info.uBytes) != 0) {
        DebugLog("GVSP stream has no image to assemble\r\n");
        return false;
    }
    frame->m_info = info;
    frame->m_expected = info.uBytes;
    const size_t payload = static_cast<size_t>(m_payloadSize);
    frame->SizeStates((info.uBytes + payload - 1) / payload + 2);  // leader and trailer too
    return true;
}

void CGVSPReceiverBySocket::FillByLeader(CGVSPFrame* frame, const gvsp::Leader& leader)
{
    if ((leader.payloadType & ~gvsp::kPayloadTypeExtendedChunk) != gvsp::kPayloadTypeImage) {
        DebugLog("The payload type is not a image payload\r\n");
        return;
    }
    if ((frame->m_flags & CGVSPFrame::FLAG_LEADER) != 0) {
        // A copy of the leader (a duplicate, a resend) changes nothing;
        // another one means two senders claim the block: neither is trusted.
        if (!SameLeader(leader, frame->m_leader)) {
            AbandonFrame(frame);
        }
        return;
    }
    const stImageInfo& info = frame->m_info;
    if (static_cast<uint32_t>(info.iWidth) != leader.sizeX || static_cast<uint32_t>(info.iHeight) != leader.sizeY) {
        // Not the geometry the stream was set up for: the frame cannot be used.
        DebugLog("GVSP leader size %ux%u, configured %dx%d\r\n", leader.sizeX, leader.sizeY, info.iWidth,
                 info.iHeight);
        AbandonFrame(frame);
        return;
    }
    frame->m_buffer->SetImageInfo(info, leader.timestamp);
    frame->m_flags |= CGVSPFrame::FLAG_LEADER;
    frame->m_leader = leader;
    frame->MarkReceived(0, NowMs());
    if (frame->m_highestId == 0) {
        m_predictFrame = frame;
        m_predictId = 1;
    }
}

void CGVSPReceiverBySocket::FillByPayload(CGVSPFrame* frame, const gvsp::PacketHeader& header, const uint8_t* data,
                                          size_t size)
{
    size_t length = size - gvsp::kHeaderSize;
    if (header.packetId == 0 || length > static_cast<size_t>(m_payloadSize) || header.packetId >= frame->m_entries) {
        return;
    }
    const uint64_t imageEnd = frame->m_expected;  // the buffer holds at least the image
    const uint64_t offset = static_cast<uint64_t>(m_payloadSize) * (header.packetId - 1);
    if (offset >= imageEnd) {
        return;
    }
    // Every payload packet is full but the last, which may be padded: a
    // shorter one is not this block's and must not take its place.
    const uint64_t room = imageEnd - offset;
    if (length < room && length < static_cast<size_t>(m_payloadSize)) {
        return;
    }
    if (length > room) {
        length = static_cast<size_t>(room);
    }
    uint8_t* target = frame->m_buffer->GetBuffer() + offset;
    if (frame->m_states[header.packetId].state == PACKET_RECEIVED) {
        // A copy changes nothing; other bytes mean two frames claim the
        // block (a count that started over): the frame would mix them.
        if (std::memcmp(target, data + gvsp::kHeaderSize, length) != 0) {
            DebugLog("GVSP block id %u packet %u twice with other bytes\r\n", header.blockId, header.packetId);
            AbandonFrame(frame);
        }
        return;
    }
    std::memcpy(target, data + gvsp::kHeaderSize, length);
    frame->m_bytesCopied += length;
    frame->m_buffer->SetFilledLen(static_cast<uint32_t>(frame->m_bytesCopied));
    frame->m_flags |= CGVSPFrame::FLAG_PAYLOAD;
    frame->MarkReceived(header.packetId, NowMs());
    m_predictFrame = frame;
    m_predictId = header.packetId + 1;
}

void CGVSPReceiverBySocket::AcceptPayload(CGVSPFrame* frame, uint32_t packetId, size_t length, int64_t nowMs)
{
    frame->m_activeEpoch = m_epoch;
    frame->m_lastDatagram = m_datagrams;
    frame->m_bytesCopied += length;
    frame->m_buffer->SetFilledLen(static_cast<uint32_t>(frame->m_bytesCopied));
    frame->m_flags |= CGVSPFrame::FLAG_PAYLOAD;
    frame->MarkReceived(packetId, nowMs);
    m_predictFrame = frame;
    m_predictId = packetId + 1;
    AfterPacket(frame, nowMs);
}

void CGVSPReceiverBySocket::AfterPacket(CGVSPFrame* frame, int64_t nowMs)
{
    if (frame->IsComplete()) {
        // A frame the camera may still have had at the stop comes first or
        // not at all: after a later one it would be older than what the
        // caller already has.
        if (m_haveBaseline && IsStaleCandidate(frame->m_blockId) && !IsAheadOfMark(frame->m_blockId)) {
            AbandonFrame(frame);
        } else {
            CompleteFrame(frame);
        }
        return;
    }
    CheckResend(frame, nowMs);
    if (CannotComplete(*frame, nowMs)) {
        AbandonFrame(frame);
    }
}

void CGVSPReceiverBySocket::FillByTrailer(CGVSPFrame* frame, const gvsp::PacketHeader& header)
{
    // The trailer follows the last payload packet; at another id it is not
    // this block's and would stand for a payload packet.
    if (header.packetId == 0 || header.packetId + 1 != frame->m_entries ||
        (frame->m_flags & CGVSPFrame::FLAG_TRAILER) != 0) {
        return;
    }
    frame->m_flags |= CGVSPFrame::FLAG_TRAILER;
    frame->MarkReceived(header.packetId, NowMs());
}

bool CGVSPReceiverBySocket::RequestResend(CGVSPFrame* frame, uint32_t first, uint32_t last, bool always)
{
    const int ret = m_camera->SendPacketResend(frame->m_blockId, first, last);
    if (ret != CAMERA_STATUS_OK && !always) {
        return false;
    }
    frame->NoteRequested(first, last, NowMs());
    return true;
}

void CGVSPReceiverBySocket::CheckResend(CGVSPFrame* frame, int64_t nowMs)
{
    if (!m_resendSupported) {
        return;
    }
    if ((frame->m_flags & CGVSPFrame::FLAG_LEADER) == 0) {
        if (frame->m_count > kPacketsBeforeLeaderRequest) {
            // Spaced as any other packet's requests.
            const GvspPacketEntry& leader = frame->m_states[0];
            if (leader.state == PACKET_MISSING ||
                (leader.state != PACKET_GIVEN_UP && nowMs - leader.lastRequestMs >= kResendSpacingMs)) {
                RequestResend(frame, 0, 0, true);
            }
        }
        return;
    }
    std::vector<GvspPacketEntry>& states = frame->m_states;
    const uint32_t end = frame->m_highestId < frame->m_entries ? frame->m_highestId
                                                               : static_cast<uint32_t>(frame->m_entries);
    while (frame->m_firstMissing < end && states[frame->m_firstMissing].Done()) {
        ++frame->m_firstMissing;
    }
    // The gaps below the highest id: each run of ids due (new gaps at once,
    // older ones again once their last request is 30 ms old) is one
    // request. Ids whose request could not be sent stay due.
    std::vector<uint32_t>& due = frame->m_due;
    frame->CollectDue(nowMs);
    size_t kept = 0;
    for (size_t i = 0; i < due.size();) {
        size_t k = i + 1;
        while (k < due.size() && due[k] == due[k - 1] + 1) {
            ++k;
        }
        if (!RequestResend(frame, due[i], due[k - 1], false)) {
            for (; i < k; ++i) {
                due[kept++] = due[i];
            }
        }
        i = k;
    }
    due.resize(kept);
    // The tail: nothing for a while, ask for what is missing after the
    // highest id, as one run. The ids skipped are given up for good.
    if (nowMs - frame->m_lastPacketMs > kTailQuietMs) {
        uint32_t id = std::max(frame->m_tailFrom, frame->m_highestId + 1);
        while (id < frame->m_entries && states[id].Done()) {
            ++id;
        }
        frame->m_tailFrom = id;
        if (id < frame->m_entries) {
            uint32_t last = id;
            while (last + 1 < frame->m_entries && !states[last + 1].Done()) {
                ++last;
            }
            RequestResend(frame, id, last, false);
        }
        frame->m_lastPacketMs = nowMs;
    }
}

void CGVSPReceiverBySocket::RemoveFromReading(CGVSPFrame* frame)
{
    if (m_predictFrame == frame) {
        m_predictFrame = nullptr;
    }
    for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
        if (*it == frame) {
            m_reading.erase(it);
            return;
        }
    }
}

void CGVSPReceiverBySocket::CompleteFrame(CGVSPFrame* frame)
{
    RemoveFromReading(frame);
    const uint16_t block = frame->m_blockId;
    const uint64_t timestamp = frame->m_leader.timestamp;
    if (m_producer != nullptr) {
        m_producer->PutFullFrame(frame->m_buffer);
    }
    frame->Reset(0, NowMs());
    m_free.push_back(frame);
    NoteCompleted(block, timestamp);
    // Its copies start nothing, wherever L is.
    Remember(block, FATE_DELIVERED, timestamp);
}

template <typename Pred>
bool CGVSPReceiverBySocket::AbandonWhere(Pred abandon)
{
    bool any = false;
    for (size_t i = 0; i < m_reading.size();) {
        if (abandon(*m_reading[i])) {
            AbandonFrame(m_reading[i]);
            any = true;
        } else {
            ++i;
        }
    }
    return any;
}

void CGVSPReceiverBySocket::NoteCompleted(uint16_t block, uint64_t timestamp)
{
    const uint64_t moves = m_epoch;
    if (!m_haveBaseline) {
        m_haveBaseline = true;
        m_nearPreviousEnd = IsStaleCandidate(block);
        // Past the window of the first block completed: a frame of the
        // previous capture, or a stray's; so are the blocks given up there.
        MoveMark(block, [this](const CGVSPFrame& f) { return IsPastWindow(f.m_blockId); });
        // One by one: each may have held another in the window.
        for (;;) {
            const auto past = std::find_if(m_givenUp.begin(), m_givenUp.end(),
                                           [this](const GivenUpBlock& g) { return !InWindow(g.block); });
            if (past == m_givenUp.end()) {
                break;
            }
            m_givenUp.erase(past);
        }
    } else if (IsAheadOfMark(block)) {
        if (gvsp::BlockDistance(m_lastCompleted, block) > kJumpBlocks) {
            // The camera's count started over ahead: nothing is counted, and
            // the frames outside the new window are the old count's.
            DebugLog("GVSP block ids jump from %u to %u\r\n", m_lastCompleted, block);
            ForgetOldCount();
            MoveMark(block, [this](const CGVSPFrame& f) { return !InWindow(f.m_blockId); });
        } else if (m_nearPreviousEnd && !IsStaleCandidate(block)) {
            // The first completion after what the camera may still have had:
            // far ahead, with nothing of the blocks right after L seen, it is
            // a new count, and the blocks between were never this capture's.
            m_nearPreviousEnd = false;
            MoveForward(block, gvsp::BlockDistance(m_lastCompleted, block) <= kNewCountBlocks || StreamWentOn(block));
        } else {
            MoveForward(block, true);
        }
    }
    if (m_epoch != moves) {
        m_markTimestamp = timestamp;
        // Nothing of the stopped capture can complete this far on.
        if (m_havePreviousEnd && gvsp::BlockDistance(m_previousEnd, m_lastCompleted) > kGiveUpBehindBlocks) {
            m_havePreviousEnd = false;
        }
    }
    // Behind L: delivered late; L stays, so nothing is counted twice.
    for (CGVSPFrame* frame : m_reading) {
        if (IsAhead(gvsp::BlockDistance(frame->m_blockId, block))) {
            ++frame->m_passedBy;
        }
    }
    GiveUpStale();
}

void CGVSPReceiverBySocket::MoveForward(uint16_t block, bool count)
{
    const uint32_t ahead = gvsp::BlockDistance(m_lastCompleted, block);
    // The blocks skipped: late from now on. One being assembled is
    // remembered when it ends.
    uint16_t skipped = m_lastCompleted;
    for (uint32_t k = 1; k < ahead; ++k) {
        skipped = BlockAfter(skipped);
        if (std::none_of(m_reading.begin(), m_reading.end(),
                         [skipped](const CGVSPFrame* f) { return f->m_blockId == skipped; })) {
            const GivenUpBlock* given = FindGivenUp(skipped);
            RememberGivenUp(skipped, given != nullptr && given->leader, given != nullptr ? given->timestamp : 0);
        }
    }
    if (count && ahead > 1) {
        // A skipped block still being assembled is counted if it is given up.
        uint32_t assembling = 0;
        for (CGVSPFrame* frame : m_reading) {
            const uint32_t at = gvsp::BlockDistance(m_lastCompleted, frame->m_blockId);
            if (at != 0 && at < ahead) {
                frame->m_owed = true;
                ++assembling;
            }
        }
        AddLost(ahead - 1 - assembling);
        DebugLog(">>>>>>>>>>>>>>>>>>>>>> last block id %u, cur block id %u, lost frame num %u\r\n", m_lastCompleted,
                 block, m_lostFrames.load());
    }
    MoveMark(block);
}

template <typename Pred>
void CGVSPReceiverBySocket::MoveMark(uint16_t block, Pred leave)
{
    m_lastCompleted = block;
    const uint64_t ended = m_epoch++;
    ClearEvidence();
    // L passed them: what more comes of them is late.
    m_givenUp.erase(std::remove_if(m_givenUp.begin(), m_givenUp.end(),
                                   [this](const GivenUpBlock& g) { return !IsAheadOfMark(g.block); }),
                    m_givenUp.end());
    // Past the window and silent for a whole frame of the stream: a stray's.
    // A frame given up can take the window of others with it: until nothing
    // more leaves.
    auto stray = [&](const CGVSPFrame& f) { return IsPastWindow(f.m_blockId) && f.m_activeEpoch < ended; };
    while (AbandonWhere(leave) || AbandonWhere(stray)) {
    }
}

void CGVSPReceiverBySocket::MoveMark(uint16_t block)
{
    MoveMark(block, [](const CGVSPFrame&) { return false; });
}

bool CGVSPReceiverBySocket::CannotComplete(const CGVSPFrame& frame, int64_t nowMs) const
{
    // Only once a later block has completed; the frame is behind L then.
    if (frame.m_passedBy == 0) {
        return false;
    }
    if (gvsp::BlockDistance(frame.m_blockId, m_lastCompleted) > kGiveUpBehindBlocks) {
        return true;
    }
    if (!m_resendSupported) {
        return frame.m_passedBy >= kPassesWithoutResend;
    }
    return NothingToWaitFor(frame, nowMs);
}

bool CGVSPReceiverBySocket::NothingToWaitFor(const CGVSPFrame& frame, int64_t nowMs) const
{
    // Every packet received or asked for three times, the last request as
    // old as the spacing; or no leader and none asked for (the rest of a
    // frame given up starts one without).
    const bool answered = nowMs - frame.m_lastGiveUpMs >= kResendSpacingMs;
    if ((frame.m_flags & CGVSPFrame::FLAG_LEADER) == 0) {
        return frame.m_entries == 0 || frame.m_states[0].state == PACKET_MISSING ||
               (frame.m_states[0].state == PACKET_GIVEN_UP && answered);
    }
    for (size_t id = frame.m_firstMissing; id < frame.m_entries; ++id) {
        if (!frame.m_states[id].Done()) {
            return false;
        }
    }
    return answered;
}

void CGVSPReceiverBySocket::GiveUpStale()
{
    const int64_t now = NowMs();
    AbandonWhere([&](const CGVSPFrame& f) { return CannotComplete(f, now); });
}

void CGVSPReceiverBySocket::AbandonFrame(CGVSPFrame* frame, bool byErrorStatus)
{
    RemoveFromReading(frame);
    const uint16_t block = frame->m_blockId;
    if (!m_haveBaseline || IsAheadOfMark(block)) {
        // Any before the first completion; past the window only the
        // stream's, once asked for (the window shrank after it started): its
        // requests are not made again.
        const bool inWindow = !m_haveBaseline || InWindow(block);
        if (!byErrorStatus && (inWindow || (frame->m_startedInWindow && frame->m_asked))) {
            NoteGivenUp(block, frame);
        }
    } else {
        RememberGivenUp(block, (frame->m_flags & CGVSPFrame::FLAG_LEADER) != 0, frame->m_leader.timestamp);
    }
    const bool owed = frame->m_owed;
    if (frame->m_buffer && m_producer != nullptr) {
        m_producer->PutEmptyFrame(frame->m_buffer);
    }
    frame->Reset(0, NowMs());
    m_free.push_back(frame);
    if (owed) {
        AddLost(1);
    }
}
