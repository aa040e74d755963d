// The stream socket asks for a 10 MiB receive buffer. A process that may not
// pass the system's limit (net.core.rmem_max; CAP_NET_ADMIN passes it) gets
// less, and the receiver says so once, with the size it got. Its own binary:
// "once" is once per process.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"
#include "SyslogCapture.h"
#include "UDP.h"

namespace {

constexpr int kAsked = 10485760;

int RmemMax()
{
    std::ifstream file("/proc/sys/net/core/rmem_max");
    int value = -1;
    file >> value;
    return value;
}

// The calling thread's capabilities (per thread on Linux).
bool Capabilities(__user_cap_data_struct data[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool HasNetAdmin()
{
    __user_cap_data_struct data[2] = {};
    return Capabilities(data) && (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

bool DropNetAdmin()
{
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(data)) {
        return false;
    }
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// Opens and closes a stream receiver on loopback from a thread of its own,
// without CAP_NET_ADMIN when `capped`; the OpenStream result.
int OpenReceiver(bool capped)
{
    int result = -100;
    std::thread opener([&] {
        if (capped && !DropNetAdmin()) {
            return;
        }
        DEZezorarov::UDP camera;
        camera.bind("127.0.0.1", 0);
        nbxtest::CFakeGigeCamera fake(16, 4, 8, false);
        CFrameBucket bucket(6);
        CGVSPReceiverBySocket receiver(&fake, camera.get_address());
        result = receiver.OpenStream(bucket.GetProducer());
        receiver.CloseStream();
        camera.close();
    });
    opener.join();
    return result;
}

TEST(GvspReceiveBuffer, ASmallerBufferThanAskedIsLoggedOnce)
{
    const int limit = RmemMax();
    if (limit < 0 || limit >= kAsked) {
        GTEST_SKIP() << "Receive-buffer cap test skipped: net.core.rmem_max is " << limit
                     << ", nothing caps the buffer here";
    }
    nbxtest::ClearSyslog();
    if (HasNetAdmin()) {
        ASSERT_EQ(OpenReceiver(false), 0);
        EXPECT_EQ(nbxtest::SyslogCount("GVSP receive buffer"), 0);  // granted whole
    }
    ASSERT_EQ(OpenReceiver(true), 0);
    ASSERT_EQ(OpenReceiver(true), 0);
    EXPECT_EQ(nbxtest::SyslogCount("GVSP receive buffer"), 1);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GVSP receive buffer is " + std::to_string(limit) +
                                   " bytes, not the 10485760 asked (the system's limit, net.core.rmem_max)\r\n"));
}

}  // namespace
