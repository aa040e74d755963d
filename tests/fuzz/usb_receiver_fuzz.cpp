// The USB frame receiver against arbitrary bulk-transfer completions: each
// completion has a status, a length (a whole chunk, short, empty) and data,
// whose first 16 bytes are the frame header on FPGA types that send one;
// frames longer than a chunk arrive in several. Between completions a reader
// takes and gives back frames (holding some, so the pool runs dry) and the
// stream stops and starts. Every frame a reader gets must be complete, with
// its header decoded; the pool's counts must add up.
//
// libusb's submit and cancel are replaced here: a submitted transfer is
// "in flight" until this target completes it by calling its callback, as the
// event thread would.
#include <libusb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CameraStatus.h"
#include "FrameBucket.h"
#include "LibUsbCamera.h"
#include "LibUsbFrameReceiver.h"

namespace {

libusb_transfer* g_inFlight = nullptr;
bool g_submitFails = false;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Word()
    {
        uint32_t v = Byte();
        v |= static_cast<uint32_t>(Byte()) << 8;
        return v;
    }
    void Copy(uint8_t* to, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            to[i] = m_pos < m_size ? m_data[m_pos++] : static_cast<uint8_t>(i);
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A camera whose sensor describes a frame of the stream's size.
class FuzzCamera : public CLibUsbCamera {
public:
    FuzzCamera() : CLibUsbCamera(nullptr, "fuzz:1", "fuzzed camera", "V1.0") {}
    int GetImageInfo(stImageInfo* info) override
    {
        *info = m_info;
        return CAMERA_STATUS_OK;
    }
    void OnFrame(CFrameBufferShared&) override {}
    stImageInfo m_info = {};
};

// Completes the transfer in flight as the event thread would.
void Complete(libusb_transfer_status status, int actual)
{
    libusb_transfer* t = g_inFlight;
    g_inFlight = nullptr;
    t->status = status;
    t->actual_length = actual;
    t->callback(t);
}

}  // namespace

extern "C" int libusb_submit_transfer(struct libusb_transfer* transfer)
{
    if (g_submitFails || g_inFlight != nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    g_inFlight = transfer;
    return LIBUSB_SUCCESS;
}

extern "C" int libusb_cancel_transfer(struct libusb_transfer*)
{
    return LIBUSB_SUCCESS;  // the stream is stopped only with nothing in flight
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    g_inFlight = nullptr;
    g_submitFails = false;
    const uint8_t shape = in.Byte();
    const uint32_t header = (shape & 1) != 0 ? 16 : 0;
    // Small frames, in one chunk as the device's or in chunks of a few bytes,
    // so that frames of several chunks are cheap. (Real 5 MiB chunks are the
    // end-to-end tests'.)
    const uint32_t frameLength = header + 1 + in.Word() % 4096;
    const uint32_t maxChunk = (shape & 0x10) != 0 ? 1 + in.Byte() : CLibUsbFrameReceiver::kMaxChunk;
    const uint32_t bufferLength = frameLength + 4096;

    FuzzCamera cam;
    cam.m_info.iWidth = static_cast<int>(frameLength - header);
    cam.m_info.iHeight = 1;
    cam.m_info.uBytes = frameLength - header;
    auto bucket = std::make_shared<CFrameBucket>(6);
    CFrameBucketClient* client = bucket->CreateBucketClient();
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    auto receiver =
        std::make_unique<CLibUsbFrameReceiver>(&cam, nullptr, transfer, frameLength, bufferLength, header, maxChunk);
    receiver->AttachProducer(bucket->GetProducer());
    receiver->StartStream();

    std::vector<CFrameBufferShared> held;
    int delivered = 0;
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
        case 0:
        case 1:
        case 2: {  // a completion
            if (g_inFlight == nullptr) {
                break;
            }
            const int length = g_inFlight->length;
            int actual = length;
            const uint8_t how = in.Byte();
            if (how < 40) {
                actual = length == 0 ? 0 : static_cast<int>(in.Word() % static_cast<uint32_t>(length));
            } else if (how < 48) {
                actual = 0;
            }
            const size_t filled = static_cast<size_t>(actual) < 64 ? static_cast<size_t>(actual) : 64;
            in.Copy(g_inFlight->buffer, filled);  // the header and the first samples
            libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
            const uint8_t fault = in.Byte();
            if (fault >= 240) {
                status = static_cast<libusb_transfer_status>(1 + fault % 6);
            }
            Complete(status, actual);
            break;
        }
        case 3: {  // a reader takes the newest frame
            CFrameBufferShared frame;
            if (client->GetFullFrame(frame, 0) != CAMERA_STATUS_OK) {
                break;
            }
            ++delivered;
            if (frame->GetFilledLen() != frameLength || frame->GetHeaderLen() != header) {
                __builtin_trap();
            }
            uint32_t imageBytes = 0;
            if (frame->GetImageData(&imageBytes) == nullptr || imageBytes < frameLength - header) {
                __builtin_trap();
            }
            if (in.Byte() & 1) {
                held.push_back(frame);  // held: the pool runs out of free buffers
            } else {
                client->ReleaseFrame(frame);
            }
            break;
        }
        case 4:  // held frames go back
            for (const CFrameBufferShared& frame : held) {
                client->ReleaseFrame(frame);
            }
            held.clear();
            break;
        case 5:  // the stream stops and starts again
            if (g_inFlight != nullptr) {
                g_submitFails = true;
                Complete(LIBUSB_TRANSFER_CANCELLED, 0);
                g_submitFails = false;
            }
            receiver->StopStream();
            receiver->StartStream();
            break;
        }
    }

    // Nothing in flight before the stream stops for good.
    if (g_inFlight != nullptr) {
        g_submitFails = true;
        Complete(LIBUSB_TRANSFER_CANCELLED, 0);
    }
    receiver->StopStream();
    receiver->CloseStream();
    receiver->Close();
    receiver.reset();
    libusb_free_transfer(transfer);
    for (const CFrameBufferShared& frame : held) {
        client->ReleaseFrame(frame);
    }
    tBucketCounters counters = {};
    bucket->GetStatistics(&counters);
    if (counters.iFramesCaptured < delivered || counters.iFramesTotal != counters.iFramesCaptured + counters.iFramesDropped) {
        __builtin_trap();
    }
    bucket->DestroyBucketClient(client);
    return 0;
}
