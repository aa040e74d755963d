#include "SimNetns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/WorkTimeout.h"

namespace nbxsim {

namespace {

int OpenCurrentNamespace()
{
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

// A locally administered hardware address: link n, end 1 (host) or 2.
std::string LinkMac(unsigned n, int end)
{
    char mac[18];
    std::snprintf(mac, sizeof(mac), "02:4e:42:%02x:%02x:%02x", (n >> 8) & 0xFF, n & 0xFF, end);
    return mac;
}

// "198.18.1.1/24" -> "198.18.1.1"
std::string Address(const std::string& cidr)
{
    return cidr.substr(0, cidr.find('/'));
}

// Waits until the kernel has the interface (of the calling thread's
// namespace) running: a link just set up drops what is sent on it until
// then, and on a loaded host that can take long.
bool WaitRunning(const std::string& ifName)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof(request.ifr_name), "%s", ifName.c_str());
    const auto end = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
    bool running = false;
    while (!running && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        running = (request.ifr_flags & IFF_RUNNING) != 0;
        if (!running) {
            if (std::chrono::steady_clock::now() > end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(fd);
    return running;
}

int RunHere(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Commands are run by a helper process forked while this process has a single
// thread. Under qemu-user a fork while other threads run (a simulated camera
// that streams, say) can leave the child stuck on a lock of the emulator's
// own before it reaches exec, and the test then waits on it forever. Each
// command runs in the network namespace of the thread that asks for it.
class CommandRunner {
public:
    CommandRunner()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Off the test's output: a test runner waits for its pipes to close.
            const int null = open("/dev/null", O_RDWR);
            for (int target = 0; null >= 0 && target < 3; ++target) {
                dup2(null, target);
            }
            if (null > 2) {
                close(null);
            }
            close(pair[0]);
            Serve(pair[1]);
        }
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            return;
        }
        m_fd = pair[0];
    }

    int Run(const std::string& command)
    {
        if (m_fd < 0) {
            return RunHere(command);
        }
        const std::string ns = "/proc/" + std::to_string(getpid()) + "/task/" +
                               std::to_string(static_cast<long>(syscall(SYS_gettid))) + "/ns/net";
        const std::string request = ns + '\0' + command;
        std::lock_guard<std::mutex> lock(m_mutex);
        int32_t result = -1;
        if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            recv(m_fd, &result, sizeof(result), 0) != static_cast<ssize_t>(sizeof(result))) {
            return -1;
        }
        return result;
    }

private:
    // The helper: one request (namespace path, NUL, command) at a time, until
    // the test process goes.
    [[noreturn]] static void Serve(int fd)
    {
        const int home = OpenCurrentNamespace();
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size() - 1, 0);
            if (n <= 0) {
                _exit(0);
            }
            buffer[static_cast<size_t>(n)] = '\0';
            const std::string ns(buffer.data());
            const size_t at = ns.size() + 1;
            int32_t result = -1;
            const int nsFd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (at < static_cast<size_t>(n) && nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
                result = RunHere(std::string(buffer.data() + at, static_cast<size_t>(n) - at));
            }
            if (nsFd >= 0) {
                close(nsFd);
            }
            if (home < 0 || setns(home, CLONE_NEWNET) != 0) {
                result = -1;
            }
            if (send(fd, &result, sizeof(result), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(result))) {
                _exit(0);
            }
        }
    }

    int m_fd = -1;
    std::mutex m_mutex;
};

CommandRunner& Runner()
{
    static CommandRunner runner;
    return runner;
}

// Made while the program loads, before any test starts a thread.
[[maybe_unused]] const bool g_runnerMade = (Runner(), true);

}  // namespace

int RunQuiet(const std::string& command)
{
    return Runner().Run(command);
}

bool EnterPrivateNetwork(std::string* why)
{
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        if (unshare(CLONE_NEWNET) != 0) {
            reason = errno == EPERM ? std::string("no permission for network namespaces")
                                    : std::string("cannot make a network namespace (unshare: ") +
                                          std::strerror(errno) + ")";
            return;
        }
        if (RunQuiet("ip link set lo up") != 0) {
            reason = "`ip link set lo up` failed in the test's namespace (iproute2 missing?)";
            return;
        }
        ok = true;
    });
    if (!ok && why != nullptr) {
        *why = reason;
    }
    return ok;
}

std::unique_ptr<NetNamespace> NetNamespace::Create(std::string* why)
{
    int fd = -1;
    std::string error;
    // unshare moves only the calling thread: a helper thread makes the
    // namespace and leaves it, and the descriptor keeps it alive.
    std::thread maker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            error = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (RunQuiet("ip link set lo up") != 0) {
            error = "ip link set lo up failed";
            return;
        }
        fd = OpenCurrentNamespace();
        if (fd < 0) {
            error = std::string("open namespace: ") + std::strerror(errno);
        }
    });
    maker.join();
    if (fd < 0) {
        if (why != nullptr) {
            *why = error;
        }
        return nullptr;
    }
    return std::unique_ptr<NetNamespace>(new NetNamespace(fd));
}

NetNamespace::~NetNamespace()
{
    close(m_fd);
}

std::string NetNamespace::Path() const
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
}

bool NetNamespace::Run(const std::function<void()>& fn) const
{
    const int home = OpenCurrentNamespace();
    if (home < 0 || setns(m_fd, CLONE_NEWNET) != 0) {
        if (home >= 0) {
            close(home);
        }
        return false;
    }
    fn();
    const bool back = setns(home, CLONE_NEWNET) == 0;
    close(home);
    return back;
}

bool AddVethLink(const std::string& hostIf, const std::string& hostCidr, const NetNamespace& ns,
                 const std::string& camIf, const std::string& camCidr, int mtu, std::string* why)
{
    // Both ends get known hardware addresses, so each side's neighbour entry
    // is written before the first packet. Otherwise the first exchange waits
    // on ARP, and on a loaded host a lost request is sent again only a
    // second later: longer than a GVCP command's three 100 ms waits.
    static std::atomic<unsigned> next{0};
    const unsigned n = next++;
    const std::string hostMac = LinkMac(n, 1);
    const std::string camMac = LinkMac(n, 2);
    const std::string m = std::to_string(mtu);
    bool ok = RunQuiet("ip link add " + hostIf + " address " + hostMac + " mtu " + m + " type veth peer name " +
                       camIf + " address " + camMac + " mtu " + m + " netns " + ns.Path()) == 0 &&
              RunQuiet("ip addr add " + hostCidr + " broadcast + dev " + hostIf) == 0 &&
              RunQuiet("ip link set " + hostIf + " up") == 0;
    ok = ok && ns.Run([&] {
        ok = RunQuiet("ip addr add " + camCidr + " broadcast + dev " + camIf) == 0 &&
             RunQuiet("ip link set " + camIf + " up") == 0 &&
             RunQuiet("ip neigh replace " + Address(hostCidr) + " lladdr " + hostMac + " dev " + camIf +
                      " nud permanent") == 0 &&
             WaitRunning(camIf);
    }) && ok;
    ok = ok &&
         RunQuiet("ip neigh replace " + Address(camCidr) + " lladdr " + camMac + " dev " + hostIf + " nud permanent") ==
             0 &&
         WaitRunning(hostIf);
    if (!ok && why != nullptr) {
        *why = "cannot set up the veth link " + hostIf + " <-> " + camIf;
    }
    return ok;
}

bool DeleteLink(const std::string& hostIf)
{
    return RunQuiet("ip link del " + hostIf) == 0;
}

bool SetLinkUp(const std::string& ifName, bool up)
{
    return RunQuiet("ip link set " + ifName + (up ? " up" : " down")) == 0 && (!up || WaitRunning(ifName));
}

}  // namespace nbxsim
