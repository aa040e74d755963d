// GVSP packets: any sequence of datagrams (each a 2-byte length, then its
// bytes; the length 0xFFFF stops and starts the capture instead) goes through
// the stream receiver's reassembly into a frame pool; delivered frames must
// be exactly the configured size, and the frames still assembling at a stop
// all go back.
#include <cstdint>
#include <cstdlib>

#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"
#include "GvspReceiverRig.h"
#include "GigeCameraBySocket.h"

namespace {

const uint8_t kRecord[248] = {};

// 16 x 4 Mono8 in payloads of 20 bytes; resend requests go nowhere.
class FuzzCamera : public CGigeCameraBySocket {
public:
    FuzzCamera() : CGigeCameraBySocket("FUZZ", "fuzz", "v2.0", "lo", kRecord) {}
    int GetImageInfo(stImageInfo* info) override
    {
        *info = stImageInfo{};
        info->iWidth = 16;
        info->iHeight = 4;
        info->uBytes = 64;
        return 0;
    }
    bool IsPacketResendSupported() override { return true; }
    int SendPacketResend(uint16_t, uint32_t, uint32_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once: a fresh receiver per input would spend its time on the
    // pools. Each input starts from an empty assembly and new counters.
    static FuzzCamera camera;
    static const DEZezorarov::Address from("127.0.0.1", 20202);
    static CFrameBucket bucket(6);
    static CFrameBucketClient* client = bucket.CreateBucketClient();
    static nbxtest::CClockedGvspReceiver* receiver = [] {
        auto* r = new nbxtest::CClockedGvspReceiver(&camera, from);
        if (r->InitFrames(20) != 0) {
            std::abort();
        }
        r->AttachProducer(bucket.GetProducer());
        return r;
    }();
    receiver->BeginCapture();
    size_t pos = 0;
    for (int n = 0; pos + 2 <= size; ++n) {
        const size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (length == 0xFFFF) {
            receiver->EndCapture();
            if (receiver->AssemblingCount() != 0) {
                std::abort();
            }
            receiver->BeginCapture();
            continue;
        }
        const size_t take = length < size - pos ? length : size - pos;
        receiver->HandleDatagram(data + pos, take, from);
        pos += take;
        receiver->now += 7;
        if (n % 8 == 7) {
            receiver->OnIdle();
        }
        CFrameBufferShared frame;
        while (client->GetFullFrame(frame, 0) == 0) {
            if (frame->GetFilledLen() != 64 || !frame->IsComplete()) {
                std::abort();
            }
            client->ReleaseFrame(frame);
        }
    }
    receiver->CloseStream();
    return 0;
}
