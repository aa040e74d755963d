// A GigE camera test double for the stream receiver: the image geometry a
// sensor driver would give, resend requests recorded instead of sent, and no
// network traffic of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <tuple>
#include <vector>

#include "GigeCameraBySocket.h"

namespace nbxtest {

class CFakeGigeCamera : public CGigeCameraBySocket {
public:
    struct Resend {
        uint16_t block;
        uint32_t first;
        uint32_t last;
        bool operator==(const Resend& o) const { return block == o.block && first == o.first && last == o.last; }
    };

    CFakeGigeCamera(int width, int height, int bitsPerPixel, bool resend);

    int GetImageInfo(stImageInfo* info) override;
    bool IsPacketResendSupported() override { return m_resend; }
    int SendPacketResend(uint16_t blockId, uint32_t first, uint32_t last) override;

    void SetGeometry(int width, int height, int bitsPerPixel);
    std::vector<Resend> Resends();
    void ClearResends();
    // What the next requests answer (0 = sent).
    void SetResendResult(int result) { m_resendResult = result; }

private:
    std::mutex m_mutex;
    stImageInfo m_info = {};
    bool m_resend;
    int m_resendResult = 0;
    std::vector<Resend> m_resends;
};

}  // namespace nbxtest
