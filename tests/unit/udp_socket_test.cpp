// The UDP socket layer on loopback: handle semantics, binding, time-outs,
// errors as exceptions, waits on descriptors above 1024 and through signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SocketException.h"
#include "IOObject.h"
#include "SocketList.h"
#include "UDP.h"

using DEZezorarov::Address;
using DEZezorarov::SocketException;
using DEZezorarov::SocketList;
using DEZezorarov::UDP;

namespace {

// fcntl with F_GETFD fails with -1 once the number is no longer an open descriptor, so this tells
// whether the socket's descriptor survived.
bool IsOpenFd(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Returns the what() text of a SocketException thrown by fn, or a fixed marker if nothing is
// thrown; exceptions of any other type pass through to the test.
std::string ThrownText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const SocketException& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Port 0 lets the system pick a free port. A failed bind is recorded by EXPECT but the socket is
// still returned, so later steps run and report their own failures.
UDP BoundLoopback()
{
    UDP s;
    EXPECT_EQ(s.bind("127.0.0.1", 0), 0);
    return s;
}

TEST(UdpSocket, HandlesShareTheDescriptorAndOnlyCloseReleasesIt)
{
    UDP a;
    a.open();
    const int fd = a.GetFd();
    {
        // A copied handle and the list entries all go out of scope inside this block; the
        // descriptor checked after it must still be open, so none of them closes it.
        UDP copy = a;
        SocketList list;
        // Bound here because SocketList::add throws for a socket that is not bound, as the unbound
        // case further down shows.
        a.bind(static_cast<uint16_t>(0));
        // The same socket is added twice, and clear() then drops both entries, still without
        // closing the descriptor.
        list.add(a);
        list.add(a);
        list.clear();
    }
    EXPECT_TRUE(IsOpenFd(fd));
    a.close();
    EXPECT_FALSE(IsOpenFd(fd));
    EXPECT_FALSE(a.IsOpened());
    a.close();  // a second close does nothing
    EXPECT_FALSE(a.IsBound());
}

TEST(UdpSocket, BindByPortKeepsTheFirstBinding)
{
    UDP s;
    ASSERT_EQ(s.bind(static_cast<uint16_t>(0)), 0);
    const uint16_t port = s.get_port();
    EXPECT_NE(port, 0);
    // Once bound, a second bind by port returns -1 and get_port keeps reporting the first port.
    EXPECT_EQ(s.bind(static_cast<uint16_t>(0)), -1);
    EXPECT_EQ(s.get_port(), port);
    EXPECT_EQ(s.bind("127.0.0.1", 0), -1);  // the address forms try, the system refuses
    EXPECT_EQ(s.get_port(), port);
    s.close();
    EXPECT_EQ(ThrownText([] { UDP u; u.bind("127.0.0.256", 0); }),
              "[ip] with [ip=127.0.0.256] Invalid ip address provided");
}

TEST(UdpSocket, ReceiveRulesAndTexts)
{
    UDP s;
    Address from;
    uint8_t buffer[16];
    size_t length = sizeof(buffer);
    EXPECT_EQ(ThrownText([&] { s.receive_timeout(0, from, buffer, length); }), "[receive_timeout] Not open");
    s.open();
    EXPECT_EQ(ThrownText([&] { s.receive_timeout(0, from, buffer, length); }),
              "[receive_timeout] Make the socket listening before receiving");
    s.bind("127.0.0.1", 0);
    // One above the 65536 limit that the send error text below names, so the length check throws
    // before any wait.
    size_t tooLong = 65537;
    EXPECT_NE(ThrownText([&] { s.receive_timeout(0, from, buffer, tooLong); }).find("Data length higher"),
              std::string::npos);
    // 0 ms polls once.
    const auto start = std::chrono::steady_clock::now();
    // With nothing queued, a 0 ms wait returns 0 and leaves length as the buffer size rather than
    // zeroing it.
    EXPECT_EQ(s.receive_timeout(0, from, buffer, length), 0u);
    EXPECT_EQ(length, sizeof(buffer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    std::vector<uint8_t> big(65537, 0);
    const Address self = s.get_address();
    EXPECT_EQ(ThrownText([&] { s.send(self, big.data(), big.size()); }),
              "[send] with [ip=127.0.0.1] [port=" + std::to_string(self.port()) +
                  "] [len=65537] Data length higher then max buffer len (65536)");
    // 65536 passes the check; the system refuses a datagram that large.
    EXPECT_NE(ThrownText([&] { s.send(self, big.data(), 65536); }).find("Cannot send"), std::string::npos);
    s.close();
}

TEST(UdpSocket, RoundTripReportsTheSender)
{
    UDP a = BoundLoopback();
    UDP b = BoundLoopback();
    const uint8_t msg[] = {1, 2, 3};
    EXPECT_EQ(a.send("127.0.0.1", b.get_port(), msg, sizeof(msg)), 3u);
    uint8_t buffer[8];
    size_t length = sizeof(buffer);
    Address from;
    ASSERT_EQ(b.receive_timeout(1000, from, buffer, length), 3u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(from, a.get_address());
    EXPECT_EQ(from.ip(), "127.0.0.1");
    EXPECT_EQ(b.SetBufferSizes(0, 10485760), 0);
    EXPECT_EQ(b.set_reuseaddr(true), 0);
    EXPECT_EQ(b.set_broadcast(true), 0);
    a.close();
    b.close();
}

TEST(UdpSocket, ListReceivesFromTheReadySocket)
{
    UDP a = BoundLoopback();
    UDP b = BoundLoopback();
    UDP sender = BoundLoopback();
    SocketList list;
    list.add(a);
    list.add(b);
    const uint8_t msg = 7;
    sender.send(b.get_address(), &msg, 1);
    uint8_t buffer[4];
    size_t length = sizeof(buffer);
    Address from;
    int fd = -1;
    // The last argument receives the descriptor of the socket the datagram came in on; only b was
    // sent to.
    ASSERT_EQ(list.receive_timeout(1000, from, buffer, length, &fd), 1u);
    EXPECT_EQ(fd, b.GetFd());
    EXPECT_EQ(buffer[0], 7);

    SocketList empty;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(empty.receive_timeout(50, from, buffer, length), 0u);
    // An empty list still waits out its full time-out; 45 ms instead of 50 leaves room for clock
    // granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    UDP unbound;
    unbound.open();
    // add reports an unbound socket with the same text as receive_timeout on it.
    EXPECT_EQ(ThrownText([&] { list.add(unbound); }), "[receive_timeout] Make the socket listening before receiving");
    // Each socket is closed by hand, since neither the list nor the handles close descriptors.
    for (UDP* s : {&a, &b, &sender, &unbound}) {
        s->close();
    }
}

TEST(UdpSocket, ListHoldsASocketPairPerInterfaceOfABusyHost)
{
    // 50 interfaces, two sockets each; the answer comes on the last one.
    std::vector<UDP> sockets(100);
    SocketList list;
    for (UDP& s : sockets) {
        // Each default handle is replaced by a bound one; sending to the last of the 100 checks
        // that the wait covers every socket, not only the first ones.
        s = BoundLoopback();
        list.add(s);
    }
    UDP sender = BoundLoopback();
    const uint8_t msg = 9;
    sender.send(sockets.back().get_address(), &msg, 1);
    uint8_t buffer[4];
    size_t length = sizeof(buffer);
    Address from;
    int fd = -1;
    ASSERT_EQ(list.receive_timeout(1000, from, buffer, length, &fd), 1u);
    EXPECT_EQ(fd, sockets.back().GetFd());
    EXPECT_EQ(buffer[0], 9);
    sender.close();
    for (UDP& s : sockets) {
        s.close();
    }
}

TEST(UdpSocket, WaitsOnDescriptorsAbove1024)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The fillers take descriptors up to 1100, so a hard limit below 1200 leaves too little room
    // for them and the two sockets.
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "Descriptor test skipped: the hard descriptor limit " << limit.rlim_max << " is below 1200";
    }
    rlimit raised = limit;
    // Soft limit raised to the hard limit, capped at 4096.
    raised.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    // Fill the low descriptors so that the socket gets one above 1024.
    std::vector<int> fillers;
    // dup(0) takes the lowest free number each time, so this fills every free number below 1100;
    // the sockets opened next land above 1024, past FD_SETSIZE, the size of a select fd_set.
    for (int fd = dup(0); fd >= 0 && fd < 1100; fd = dup(0)) {
        fillers.push_back(fd);
    }
    UDP high = BoundLoopback();
    UDP sender = BoundLoopback();
    EXPECT_GE(high.GetFd(), 1024);
    const uint8_t msg = 9;
    sender.send(high.get_address(), &msg, 1);
    uint8_t buffer[4];
    size_t length = sizeof(buffer);
    Address from;
    EXPECT_EQ(high.receive_timeout(1000, from, buffer, length), 1u);
    // The one datagram was consumed above, so this wait ends after 20 ms with 0.
    EXPECT_EQ(high.receive_timeout(20, from, buffer, length), 0u);
    high.close();
    sender.close();
    for (int fd : fillers) {
        close(fd);
    }
    // Restores the limits the process started with.
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::atomic<int> g_signals{0};
void CountSignal(int)
{
    ++g_signals;
}

TEST(UdpSocket, SignalsDoNotEndAWait)
{
    struct sigaction action {};
    action.sa_handler = CountSignal;  // no SA_RESTART: the wait sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    g_signals = 0;
    UDP receiver = BoundLoopback();
    UDP sender = BoundLoopback();
    // The test thread is the one that blocks in receive_timeout, so each SIGUSR1 goes to it and
    // interrupts its wait.
    const pthread_t waiter = pthread_self();
    const Address to = receiver.get_address();
    std::thread helper([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(waiter, SIGUSR1);
            // Two signals pending at once are one: send the next only once this one ran.
            for (int ms = 0; g_signals.load() <= i && ms < 10000; ++ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint8_t msg = 5;
        // The datagram comes only after the third signal, so a result of 1 means the wait went on
        // through all three interruptions.
        sender.send(to, &msg, 1);
    });
    uint8_t buffer[4];
    size_t length = sizeof(buffer);
    Address from;
    // The wait is long so that a loaded machine's late sleeps cannot outlast it: a
    // signal that ended the wait would return at once, not after the wait.
    EXPECT_EQ(receiver.receive_timeout(20000, from, buffer, length), 1u);
    helper.join();
    EXPECT_EQ(g_signals.load(), 3);
    // Puts back whatever SIGUSR1 handler was installed before the test.
    sigaction(SIGUSR1, &previous, nullptr);
    receiver.close();
    sender.close();
}

TEST(IOObject, CarriesItsPointerToTheOperation)
{
    struct Counter : CIOObject {
        using CIOObject::CIOObject;
        // Treats the stored object pointer as an int counter and returns its value after the
        // increment.
        int HandleIO() override { return ++*static_cast<int*>(GetObject()); }
    };
    int calls = 0;
    Counter later;
    EXPECT_EQ(later.GetObject(), nullptr);
    later.SetObject(&calls);
    EXPECT_EQ(later.GetObject(), &calls);
    Counter given(&calls);
    CIOObject& io = given;
    EXPECT_EQ(io.GetObject(), &calls);
    // Both objects point at the same counter, so the calls through the base reference and directly
    // give 1 and then 2.
    EXPECT_EQ(io.HandleIO(), 1);
    EXPECT_EQ(later.HandleIO(), 2);
}

}  // namespace
