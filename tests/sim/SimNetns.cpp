#include "SimNetns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace nbxsim {

namespace {

int OpenCurrentNamespace()
{
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

}  // namespace

int RunQuiet(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool EnterPrivateNetwork(std::string* why)
{
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        if (unshare(CLONE_NEWNET) != 0) {
            reason = std::string("cannot make a network namespace (unshare: ") + std::strerror(errno) +
                     "); GigE tests need root and namespace support";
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
    const std::string m = std::to_string(mtu);
    bool ok = RunQuiet("ip link add " + hostIf + " mtu " + m + " type veth peer name " + camIf + " mtu " + m +
                       " netns " + ns.Path()) == 0 &&
              RunQuiet("ip addr add " + hostCidr + " broadcast + dev " + hostIf) == 0 &&
              RunQuiet("ip link set " + hostIf + " up") == 0;
    ok = ok && ns.Run([&] {
        ok = RunQuiet("ip addr add " + camCidr + " broadcast + dev " + camIf) == 0 &&
             RunQuiet("ip link set " + camIf + " up") == 0;
    }) && ok;
    if (!ok && why != nullptr) {
        *why = "cannot set up the veth link " + hostIf + " <-> " + camIf;
    }
    return ok;
}

bool SetLinkUp(const std::string& ifName, bool up)
{
    return RunQuiet("ip link set " + ifName + (up ? " up" : " down")) == 0;
}

}  // namespace nbxsim
