/*
 * Stands in for a socket-based GigE camera: the constructor hands the base fixed identity strings
 * and a zeroed record, then sets the geometry that GetImageInfo reports. Packet-resend requests
 * are recorded instead of sent, and the test reads or clears the list. Geometry and the resend
 * list are guarded by one mutex, so a test can change or read them while a receiver runs.
 */
#include "FakeGigeCamera.h"

namespace nbxtest {

namespace {

const uint8_t* EmptyRecord()
{
    // Zero-filled and static, so the pointer stays valid beyond the constructor call.
    static const uint8_t record[248] = {};
    return record;
}

}  // namespace

CFakeGigeCamera::CFakeGigeCamera(int width, int height, int bitsPerPixel, bool resend)
    : CGigeCameraBySocket("FAKE", "fake", "v2.0", "lo", EmptyRecord()), m_resend(resend)
{
    SetGeometry(width, height, bitsPerPixel);
}

void CFakeGigeCamera::SetGeometry(int width, int height, int bitsPerPixel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_info.iWidth = width;
    m_info.iHeight = height;
    // Computed in int before the cast as width * height * bitsPerPixel / 8, e.g. 640x480 at 12
    // bits gives 460800 bytes.
    m_info.uBytes = static_cast<uint32_t>(width * height * bitsPerPixel / 8);
    // Only exactly 8 bits selects the first media type; every other depth reports the second.
    m_info.uMediaType = bitsPerPixel == 8 ? 0x01080001 : 0x01100003;
}

int CFakeGigeCamera::GetImageInfo(stImageInfo* info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *info = m_info;
    return 0;
}

int CFakeGigeCamera::SendPacketResend(uint16_t blockId, uint32_t first, uint32_t last)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded in call order; the answer is whatever SetResendResult last set, 0 by default.
    m_resends.push_back({blockId, first, last});
    return m_resendResult;
}

std::vector<CFakeGigeCamera::Resend> CFakeGigeCamera::Resends()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resends;
}

void CFakeGigeCamera::ClearResends()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resends.clear();
}

}  // namespace nbxtest
