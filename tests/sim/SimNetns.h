// Network namespaces for tests that speak GigE Vision: the test process moves
// into a private namespace of its own, and each simulated camera gets another
// one joined to it by a veth pair. Nothing reaches a real network. Needs root
// (CAP_SYS_ADMIN, CAP_NET_ADMIN) and iproute2's `ip`.
#ifndef NBX_TESTS_SIM_SIM_NETNS_H
#define NBX_TESTS_SIM_SIM_NETNS_H

#include <functional>
#include <memory>
#include <string>

namespace nbxsim {

// Moves the calling thread, and every thread it starts later, into a fresh
// network namespace with loopback up. Call it first thing in the test, from
// the main thread; once per process (later calls answer the first result).
// False with the reason when namespaces cannot be made here.
bool EnterPrivateNetwork(std::string* why);

// Runs a shell command with its output discarded; its exit status.
int RunQuiet(const std::string& command);

// An anonymous network namespace (loopback up), alive while the object is.
class NetNamespace {
public:
    static std::unique_ptr<NetNamespace> Create(std::string* why);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // A path that names the namespace for `ip ... netns PATH`.
    std::string Path() const;
    // Runs fn on the calling thread inside the namespace (sockets made there
    // stay there). False when the namespace cannot be entered.
    bool Run(const std::function<void()>& fn) const;

private:
    explicit NetNamespace(int fd) : m_fd(fd) {}
    int m_fd;
};

// A veth pair: hostIf (address hostCidr) in the caller's namespace, camIf
// (camCidr) in ns, with the given MTU; each end knows the other's hardware
// address, and both are running when this answers true.
bool AddVethLink(const std::string& hostIf, const std::string& hostCidr, const NetNamespace& ns,
                 const std::string& camIf, const std::string& camCidr, int mtu, std::string* why);
// Removes the pair of which hostIf is the host end, at once (a namespace
// that goes takes its links with it only some time later).
bool DeleteLink(const std::string& hostIf);
// Takes the host end of a link down, or up again and waits until it runs
// (unplug, replug).
bool SetLinkUp(const std::string& ifName, bool up);

}  // namespace nbxsim

#endif
