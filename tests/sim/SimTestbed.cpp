/*
 * Simulates a USB bus on umockdev: each added SimCamera gets a sysfs device and a /dev node, and
 * the usbdevfs ioctls a host issues on that node are answered in umockdev's worker thread. Control
 * transfers go to the camera at once; bulk IN URBs wait in a per-device queue that FillQueue
 * serves from the camera's frame data, and Reap hands completed URBs back one per event-loop turn,
 * holding an idle reap for a while so the host's event thread does not spin. Pump, run after
 * submits, on a frame timer and on kicks from the camera's data listener, ticks cameras, refills
 * queues, ends holds and rearms the timer. One mutex guards the shared state; kicks use their own.
 */
#include "SimTestbed.h"

// <sys/ioctl.h> must come first: usbdevice_fs.h needs its _IO macros.
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "../support/WorkTimeout.h"

namespace nbxsim {
namespace {

// The only bulk endpoint: IN direction bit 0x80 with endpoint number 2.
constexpr uint8_t kBulkEndpoint = 0x82;
// 20 ms: a reap is held only once the client has had no non-reap ioctl and no completion for
// longer than this.
constexpr int64_t kIdleBeforeHoldUs = 20000;

int64_t MonotonicUs()
{
    return g_get_monotonic_time();
}

// Two lowercase hex digits per byte, e.g. {0x12, 0xAB} gives "12ab"; used for the descriptors
// attribute.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof(b), "%02x", v);
        s += b;
    }
    return s;
}

}  // namespace

struct SimTestbed::Impl {
    struct Client;

    // One submitted usbdevfs_urb; it stays in its client's `urbs` from submit until DoReap hands
    // it back, and `ready` means status and length are final and it sits in the owner's ready
    // deque.
    struct Urb {
        UMockdevIoctlData* data = nullptr;    // resolved usbdevfs_urb (owned ref)
        UMockdevIoctlData* buffer = nullptr;  // control transfers: resolved buffer
        // The host's own address of the urb, which DISCARDURB passes to name it.
        gulong clientAddr = 0;
        uint8_t type = 0;
        uint8_t endpoint = 0;
        unsigned int flags = 0;
        int bufferLength = 0;
        Client* owner = nullptr;
        bool ready = false;
        int status = 0;
        int actual = 0;
        std::vector<uint8_t> payload;  // bulk IN data, copied at reap
    };

    // One added camera and its place on the bus; plugs are never removed, so Replug reuses the
    // entry and its port.
    struct Plug {
        std::shared_ptr<SimCamera> camera;
        int bus = 1;
        int address = 0;
        int port = 0;
        // Counts replugs; a client opened before the latest replug keeps an older value and is no
        // longer Alive.
        int generation = 0;
        bool plugged = false;
        std::string syspath;  // /sys/devices/...
        std::string devnode;  // /dev/bus/usb/BBB/DDD
        // The client holding interface 0, taken explicitly or by the first bulk submit; cleared on
        // release, unplug or drop.
        Client* claimedBy = nullptr;
        // Bulk URBs of every client waiting for data, in submit order; FillQueue serves the front
        // first.
        std::deque<Urb*> bulkQueue;
    };
    // Bulk payloads' memory, kept for the next transfers (see FillQueue).
    std::vector<std::vector<uint8_t>> sparePayloads;

    // One open of a device node by the host, keyed in `clients` by its umockdev client.
    struct Client {
        uint64_t id = 0;
        UMockdevIoctlClient* ioctlClient = nullptr;  // owned ref
        // Set once at first sight from the devnode; a client opened on a devnode no plug has keeps
        // null and is never Alive.
        Plug* plug = nullptr;
        int generation = -1;
        uint32_t caps = 0;
        std::list<std::unique_ptr<Urb>> urbs;  // submitted, not yet reaped
        // Completed URBs in completion order; DoReap takes from the front.
        std::deque<Urb*> ready;
        UMockdevIoctlClient* heldReap = nullptr;  // owned ref while held
        // Timer that ends the hold after reapHoldMs.
        GSource* holdSource = nullptr;
        bool heldWhileGone = false;  // the hold began after the unplug
        int64_t lastActivityUs = 0;
        // The last reap found nothing: a new turn of the host's event loop.
        bool lastReapEmpty = true;
        // Set when a short transfer with SHORT_NOT_OK ended; later continuation URBs fail with
        // EREMOTEIO until a non-continuation URB starts a new transfer.
        bool continuationBroken = false;
    };

    SimTestbedOptions options;
    bool inProcess = false;  // uevents can only be sent from under the preload
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string rootDir;

    // Guards everything below except `ctx`, which is atomic, and `kickSource`, which `kickMutex`
    // guards.
    mutable std::mutex mutex;
    // umockdev's worker context, known after the first open.
    std::atomic<GMainContext*> ctx{nullptr};
    GSource* timer = nullptr;
    std::mutex kickMutex;
    GSource* kickSource = nullptr;
    // Set by the destructor; every worker callback checks it under `mutex` and then does no work.
    bool shuttingDown = false;
    std::vector<std::unique_ptr<Plug>> plugs;
    // Plugged devices only, so an open after an unplug finds no plug.
    std::map<std::string, Plug*> byDevnode;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients;
    uint64_t nextClientId = 1;
    // Next USB address to try, rotating through 2 to 127.
    int nextAddress = 2;
    Stats stats;

    ~Impl();

    // Worker-thread entry points (GLib callbacks).
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self);
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self);
    static void OnConnectedChanged(GObject* obj, GParamSpec*, gpointer self);
    static gboolean OnTimer(gpointer self);
    static gboolean OnKick(gpointer self);
    static gboolean OnHoldTimeout(gpointer data);

    // With `mutex` held.
    Client* ClientFor(UMockdevIoctlClient* c);
    void DropClient(UMockdevIoctlClient* c);
    void DropClosedClients();
    bool Alive(const Client* cl) const;
    void HandleIoctl(Client* cl, UMockdevIoctlClient* c);
    void Submit(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg);
    void Reap(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg);
    void DoReap(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg);
    void Discard(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg);
    void SyncControl(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg);
    void MarkReady(Urb* u, int status, int actual);
    void FillQueue(Plug* p);
    void FailInFlight(Plug* p, int status, bool bulkOnly);
    void ServiceHeldReap(Client* cl);
    void ServiceReadyHolds();
    void Pump();
    void Rearm();
    void ReleaseUrb(Urb* u);

    void CaptureContext();

    // Any thread.
    void Kick();
    int AllocateAddress();
    void PlugIn(Plug* p);
    void PlugOut(Plug* p);
    Plug* PlugOf(const SimCamera* cam) const;
};

// --- creation ------------------------------------------------------------------

std::unique_ptr<SimTestbed> SimTestbed::Create(const SimTestbedOptions& options, bool inProcess,
                                               std::string* error)
{
    // In-process mode needs umockdev's preload library, detected by its name in LD_PRELOAD.
    if (inProcess) {
        const char* preload = std::getenv("LD_PRELOAD");
        if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
            if (error)
                *error = "this process must run with LD_PRELOAD=libumockdev-preload.so.0 "
                         "(umockdev-wrapper)";
            return nullptr;
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->inProcess = inProcess;
    impl->testbed = umockdev_testbed_new();
    if (impl->testbed == nullptr) {
        if (error)
            *error = "umockdev_testbed_new failed";
        return nullptr;
    }
    // The root directory string is allocated for the caller, so it is copied and freed.
    gchar* root = umockdev_testbed_get_root_dir(impl->testbed);
    impl->rootDir = root;
    g_free(root);
    impl->handler = umockdev_ioctl_base_new();
    // Both handlers take the raw Impl as data; the destructor disconnects them by that data before
    // anything else.
    g_signal_connect(impl->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), impl.get());
    g_signal_connect(impl->handler, "client-connected", G_CALLBACK(Impl::OnConnected), impl.get());
    return std::unique_ptr<SimTestbed>(new SimTestbed(std::move(impl)));
}

SimTestbed::SimTestbed(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SimTestbed::~SimTestbed() = default;

SimTestbed::Impl::~Impl()
{
    // First, so no new ioctl or connect callback starts on this object.
    if (handler != nullptr)
        g_signal_handlers_disconnect_by_data(handler, this);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Callbacks already queued see this flag under the mutex and return without work.
        shuttingDown = true;
        for (auto& p : plugs)
            p->camera->SetDataListener(nullptr);
        if (timer != nullptr) {
            g_source_destroy(timer);
            g_source_unref(timer);
            timer = nullptr;
        }
        // Client notify handlers and hold timers go before the barrier, so nothing new is queued
        // for the worker.
        for (auto& entry : clients) {
            Client* cl = entry.second.get();
            g_signal_handlers_disconnect_by_data(cl->ioctlClient, this);
            if (cl->holdSource != nullptr) {
                g_source_destroy(cl->holdSource);
                g_source_unref(cl->holdSource);
                cl->holdSource = nullptr;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(kickMutex);
        if (kickSource != nullptr) {
            g_source_destroy(kickSource);
            g_source_unref(kickSource);
            kickSource = nullptr;
        }
    }
    // Let the worker thread finish whatever callback of ours it is running:
    // it dispatches one source at a time, so once this barrier ran none is left.
    if (GMainContext* context = ctx.load()) {
        struct Barrier {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto barrier = std::make_shared<Barrier>();
        // The barrier lives on the heap behind an extra shared_ptr, deleted by the destroy notify,
        // so it outlives a wait that times out before the callback runs.
        auto* keep = new std::shared_ptr<Barrier>(barrier);
        g_main_context_invoke_full(
            context, G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                auto& b = **static_cast<std::shared_ptr<Barrier>*>(data);
                std::lock_guard<std::mutex> lock(b.m);
                b.done = true;
                b.cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            keep, [](gpointer data) { delete static_cast<std::shared_ptr<Barrier>*>(data); });
        std::unique_lock<std::mutex> lock(barrier->m);
        // Bounded by kWorkTimeout; teardown continues even if the worker never ran the barrier.
        barrier->cv.wait_for(lock, nbxtest::kWorkTimeout, [&] { return barrier->done; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : clients) {
            Client* cl = entry.second.get();
            // A held reap is completed with ENODEV so the host's blocked ioctl returns before its
            // client is released.
            if (cl->heldReap != nullptr) {
                umockdev_ioctl_client_complete(cl->heldReap, -1, ENODEV);
                g_object_unref(cl->heldReap);
            }
            for (auto& u : cl->urbs)
                ReleaseUrb(u.get());
            g_object_unref(cl->ioctlClient);
        }
        clients.clear();
    }
    // The testbed quits its worker loop and removes its directory.
    if (testbed != nullptr)
        g_object_unref(testbed);
    if (handler != nullptr)
        g_object_unref(handler);
    // Releases the reference CaptureContext took.
    if (GMainContext* context = ctx.load())
        g_main_context_unref(context);
}

// --- plugging ------------------------------------------------------------------

int SimTestbed::Impl::AllocateAddress()
{
    // 126 tries cover every address from 2 to 127; only plugged devices block an address, and 0
    // comes back when all are taken. Example: with nextAddress 127 free, 127 is returned and the
    // next search starts at 2.
    for (int tries = 0; tries < 126; ++tries) {
        const int a = nextAddress;
        nextAddress = nextAddress >= 127 ? 2 : nextAddress + 1;
        bool used = false;
        for (const auto& p : plugs)
            used = used || (p->plugged && p->address == a);
        if (!used)
            return a;
    }
    return 0;
}

void SimTestbed::Impl::PlugIn(Plug* p)
{
    char devnode[64];
    // Bus 1, address 5 gives /dev/bus/usb/001/005; port 3 gives the sysfs path
    // /sys/devices/nbxsim/usb1/1-3.
    std::snprintf(devnode, sizeof(devnode), "/dev/bus/usb/%03d/%03d", p->bus, p->address);
    p->devnode = devnode;
    p->syspath = "/sys/devices/nbxsim/usb" + std::to_string(p->bus) + "/" + std::to_string(p->bus) +
                 "-" + std::to_string(p->port);
    const SimProfile& prof = p->camera->Profile();
    // Link speed in Mbit/s: High 480, Super 5000, any other speed 10000.
    const char* speed = prof.speed == SimSpeed::High ? "480" : prof.speed == SimSpeed::Super ? "5000"
                                                                                               : "10000";
    char num[16];
    std::string desc;
    // umockdev's text format: P is the path without "/sys", N the node without "/dev/", E udev
    // properties, A attribute files whose escaped \n is their trailing newline, H a binary
    // attribute in hex.
    desc += "P: " + p->syspath.substr(4) + "\n";
    desc += "N: " + p->devnode.substr(5) + "\n";
    desc += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    std::snprintf(num, sizeof(num), "%03d", p->bus);
    desc += std::string("E: BUSNUM=") + num + "\n";
    std::snprintf(num, sizeof(num), "%03d", p->address);
    desc += std::string("E: DEVNUM=") + num + "\n";
    desc += "E: DEVNAME=" + p->devnode + "\n";
    desc += "A: busnum=" + std::to_string(p->bus) + "\\n\n";
    desc += "A: devnum=" + std::to_string(p->address) + "\\n\n";
    desc += std::string("A: speed=") + speed + "\\n\n";
    desc += "A: bConfigurationValue=1\\n\n";
    desc += "H: descriptors=" + Hex(Descriptors(prof)) + "\n";
    GError* err = nullptr;
    // The handler first, so an open right after the add finds it.
    if (!umockdev_testbed_attach_ioctl(testbed, p->devnode.c_str(), handler, &err)) {
        std::fprintf(stderr, "nbxsim: attach_ioctl %s: %s\n", p->devnode.c_str(),
                     err ? err->message : "?");
        g_clear_error(&err);
    }
    // Errors here are only logged; the plug still counts as plugged.
    if (!umockdev_testbed_add_from_string(testbed, desc.c_str(), &err)) {
        std::fprintf(stderr, "nbxsim: add device %s: %s\n", p->syspath.c_str(),
                     err ? err->message : "?");
        g_clear_error(&err);
    }
    // add_from_string sends the "add" uevent only when it thinks it runs
    // under the preload; the same test tells us whether it is still due.
    // Outside the preload nobody can be listening yet.
    if (inProcess && !umockdev_in_mock_environment())
        umockdev_testbed_uevent(testbed, p->syspath.c_str(), "add");
}

void SimTestbed::Impl::PlugOut(Plug* p)
{
    // The remove uevent goes out while the sysfs path still exists.
    if (inProcess)
        umockdev_testbed_uevent(testbed, p->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, p->syspath.c_str());
    GError* err = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed, p->devnode.c_str(), &err))
        g_clear_error(&err);
}

SimTestbed::Impl::Plug* SimTestbed::Impl::PlugOf(const SimCamera* cam) const
{
    for (const auto& p : plugs)
        if (p->camera.get() == cam)
            return p.get();
    return nullptr;
}

std::shared_ptr<SimCamera> SimTestbed::AddCamera(const SimProfile& profile)
{
    auto camera = std::make_shared<SimCamera>(profile);
    Impl::Plug* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto plug = std::make_unique<Impl::Plug>();
        plug->camera = camera;
        // One-based count of every plug ever added, so each camera keeps its own port across
        // replugs.
        plug->port = static_cast<int>(m_impl->plugs.size()) + 1;
        // May be 0 when every address is held by a plugged device.
        plug->address = m_impl->AllocateAddress();
        plug->plugged = true;
        p = plug.get();
        m_impl->plugs.push_back(std::move(plug));
        Impl* impl = m_impl.get();
        // The listener reaches the worker only through Kick; the destructor clears it before Impl
        // is freed.
        camera->SetDataListener([impl] { impl->Kick(); });
        m_impl->PlugIn(p);
        // After PlugIn, which fills in `devnode`.
        m_impl->byDevnode[p->devnode] = p;
    }
    return camera;
}

void SimTestbed::Unplug(const std::shared_ptr<SimCamera>& camera)
{
    Impl::Plug* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        p = m_impl->PlugOf(camera.get());
        if (p == nullptr || !p->plugged)
            return;
        // Cleared first so Alive fails for every open handle from here on.
        p->plugged = false;
        p->camera->PowerOff();
        m_impl->byDevnode.erase(p->devnode);
        // Every URB still in flight, control and bulk, completes with -ENODEV, so the host can
        // reap them after the disconnect.
        m_impl->FailInFlight(p, -ENODEV, false);
        p->claimedBy = nullptr;
        m_impl->PlugOut(p);
    }
    // After the mutex is released: the worker's Pump then ends holds on the now-ready URBs.
    m_impl->Kick();
}

void SimTestbed::Replug(const std::shared_ptr<SimCamera>& camera)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Plug* p = m_impl->PlugOf(camera.get());
    if (p == nullptr || p->plugged)
        return;
    // A new address and a higher generation, so handles opened before the unplug stay dead.
    p->address = m_impl->AllocateAddress();
    p->generation += 1;
    p->plugged = true;
    p->camera->PowerOn();
    m_impl->PlugIn(p);
    m_impl->byDevnode[p->devnode] = p;
}

bool SimTestbed::IsPlugged(const std::shared_ptr<SimCamera>& camera) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Plug* p = m_impl->PlugOf(camera.get());
    return p != nullptr && p->plugged;
}

int SimTestbed::BusNumber(const std::shared_ptr<SimCamera>& camera) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Plug* p = m_impl->PlugOf(camera.get());
    return p ? p->bus : -1;
}

int SimTestbed::DeviceAddress(const std::shared_ptr<SimCamera>& camera) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Plug* p = m_impl->PlugOf(camera.get());
    return p ? p->address : -1;
}

void SimTestbed::SetScatterGather(bool on)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Affects only the capabilities reported by later GET_CAPABILITIES calls.
    m_impl->options.scatterGather = on;
}

std::string SimTestbed::RootDir() const
{
    return m_impl->rootDir;
}

SimTestbed::Stats SimTestbed::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->stats;
}

// --- clients -------------------------------------------------------------------

void SimTestbed::Impl::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->shuttingDown)
        return;
    // The first callback in the worker thread records its main context for timers and kicks.
    impl->CaptureContext();
    // Clients whose connection has ended are dropped before this one is registered.
    impl->DropClosedClients();
    impl->ClientFor(c);
    g_signal_connect(c, "notify::connected", G_CALLBACK(OnConnectedChanged), impl);
}

void SimTestbed::Impl::OnConnectedChanged(GObject* obj, GParamSpec*, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    auto* c = reinterpret_cast<UMockdevIoctlClient*>(obj);
    // Only a disconnect matters; it is checked before taking the lock.
    if (umockdev_ioctl_client_get_connected(c))
        return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->shuttingDown)
        return;
    impl->DropClient(c);
}

SimTestbed::Impl::Client* SimTestbed::Impl::ClientFor(UMockdevIoctlClient* c)
{
    auto it = clients.find(c);
    if (it != clients.end())
        return it->second.get();
    auto cl = std::make_unique<Client>();
    cl->id = nextClientId++;
    cl->ioctlClient = static_cast<UMockdevIoctlClient*>(g_object_ref(c));
    // The plug and its generation are recorded once, at first sight of the handle.
    auto p = byDevnode.find(umockdev_ioctl_client_get_devnode(c));
    if (p != byDevnode.end()) {
        cl->plug = p->second;
        cl->generation = p->second->generation;
    }
    cl->lastActivityUs = MonotonicUs();
    Client* raw = cl.get();
    clients[c] = std::move(cl);
    return raw;
}

void SimTestbed::Impl::DropClient(UMockdevIoctlClient* c)
{
    auto it = clients.find(c);
    if (it == clients.end())
        return;
    Client* cl = it->second.get();
    if (cl->plug != nullptr) {
        Plug* p = cl->plug;
        if (p->claimedBy == cl)
            p->claimedBy = nullptr;
        // The client's URBs leave the bulk queue before their Urb objects go with the client, so
        // FillQueue never reaches them.
        for (auto q = p->bulkQueue.begin(); q != p->bulkQueue.end();)
            q = (*q)->owner == cl ? p->bulkQueue.erase(q) : q + 1;
    }
    if (cl->holdSource != nullptr) {
        g_source_destroy(cl->holdSource);
        g_source_unref(cl->holdSource);
    }
    if (cl->heldReap != nullptr)
        g_object_unref(cl->heldReap);
    for (auto& u : cl->urbs)
        ReleaseUrb(u.get());
    g_signal_handlers_disconnect_by_data(cl->ioctlClient, this);
    g_object_unref(cl->ioctlClient);
    clients.erase(it);
}

void SimTestbed::Impl::DropClosedClients()
{
    std::vector<UMockdevIoctlClient*> closed;
    for (auto& entry : clients)
        if (!umockdev_ioctl_client_get_connected(entry.first))
            closed.push_back(entry.first);
    for (UMockdevIoctlClient* c : closed)
        DropClient(c);
}

bool SimTestbed::Impl::Alive(const Client* cl) const
{
    // False without a plug, while unplugged, or for a handle opened before the latest replug
    // (client generation 0, plug generation 1).
    return cl->plug != nullptr && cl->plug->plugged && cl->generation == cl->plug->generation;
}

void SimTestbed::Impl::ReleaseUrb(Urb* u)
{
    // Only the ioctl data references are dropped; the Urb itself stays until erased from `urbs`,
    // and the nulls make a second call harmless.
    if (u->data != nullptr)
        g_object_unref(u->data);
    if (u->buffer != nullptr)
        g_object_unref(u->buffer);
    u->data = nullptr;
    u->buffer = nullptr;
}

// --- ioctls ---------------------------------------------------------------------

gboolean SimTestbed::Impl::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    std::lock_guard<std::mutex> lock(impl->mutex);
    // After shutdown began every ioctl fails with ENODEV.
    if (impl->shuttingDown) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return TRUE;
    }
    impl->CaptureContext();
    Client* cl = impl->ClientFor(c);
    impl->HandleIoctl(cl, c);
    // This ioctl may have completed a URB, so holds are reconsidered after each one.
    impl->ServiceReadyHolds();
    return TRUE;
}

void SimTestbed::Impl::HandleIoctl(Client* cl, UMockdevIoctlClient* c)
{
    const gulong request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    const bool alive = Alive(cl);
    auto done = [c](long res, int err) { umockdev_ioctl_client_complete(c, res, err); };
    auto resolveArg = [arg](size_t len) { return umockdev_ioctl_data_resolve(arg, 0, len, nullptr); };

    // Reaps do not count as activity, so a host that keeps polling can still become idle and be
    // held.
    if (request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB)
        cl->lastActivityUs = MonotonicUs();

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = resolveArg(sizeof(uint32_t));
        if (d == nullptr)
            return done(-1, EFAULT);
        // Fixed capabilities; scatter-gather is offered only while the option is on.
        cl->caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        if (options.scatterGather)
            cl->caps |= USBDEVFS_CAP_BULK_SCATTER_GATHER;
        std::memcpy(d->data, &cl->caps, sizeof(uint32_t));
        g_object_unref(d);
        return done(0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_RELEASEINTERFACE: {
        if (!alive)
            return done(-1, ENODEV);
        // The interface number is the first member of both argument layouts, so the smaller read
        // suffices for the plain calls.
        UMockdevIoctlData* d = resolveArg(request == USBDEVFS_DISCONNECT_CLAIM
                                              ? sizeof(struct usbdevfs_disconnect_claim)
                                              : sizeof(unsigned int));
        if (d == nullptr)
            return done(-1, EFAULT);
        unsigned int iface = 0;
        std::memcpy(&iface, d->data, sizeof(iface));  // first member in both layouts
        g_object_unref(d);
        // Only interface 0 exists: releasing another gives EINVAL, claiming another ENOENT.
        if (iface != 0)
            return done(-1, request == USBDEVFS_RELEASEINTERFACE ? EINVAL : ENOENT);
        Plug* p = cl->plug;
        if (request == USBDEVFS_RELEASEINTERFACE) {
            if (p->claimedBy != cl)
                return done(-1, EINVAL);
            p->claimedBy = nullptr;
            return done(0, 0);
        }
        // A second claim by the same client succeeds; another client's claim gives EBUSY.
        if (p->claimedBy != nullptr && p->claimedBy != cl)
            return done(-1, EBUSY);
        p->claimedBy = cl;
        return done(0, 0);
    }
    case USBDEVFS_SETINTERFACE: {
        if (!alive)
            return done(-1, ENODEV);
        UMockdevIoctlData* d = resolveArg(sizeof(struct usbdevfs_setinterface));
        if (d == nullptr)
            return done(-1, EFAULT);
        struct usbdevfs_setinterface si;
        std::memcpy(&si, d->data, sizeof(si));
        g_object_unref(d);
        return si.interface == 0 && si.altsetting == 0 ? done(0, 0) : done(-1, EINVAL);
    }
    case USBDEVFS_SETCONFIGURATION:
        return alive ? done(0, 0) : done(-1, ENODEV);
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
        if (!alive)
            return done(-1, ENODEV);
        UMockdevIoctlData* d = resolveArg(sizeof(unsigned int));
        if (d == nullptr)
            return done(-1, EFAULT);
        unsigned int ep = 0;
        std::memcpy(&ep, d->data, sizeof(ep));
        g_object_unref(d);
        // The bulk endpoint matches on its low byte; endpoint number 0 matches in either
        // direction, so 0x00 and 0x80 pass while 0x81 gives ENOENT.
        return (ep & 0xFF) == kBulkEndpoint || (ep & 0x7F) == 0 ? done(0, 0) : done(-1, ENOENT);
    }
    case USBDEVFS_RESET: {
        if (!alive)
            return done(-1, ENODEV);
        // Transfers in flight on any handle of the device are aborted; the
        // controller keeps its state.
        cl->plug->camera->UsbReset();
        FailInFlight(cl->plug, -EPROTO, true);
        return done(0, 0);
    }
    case USBDEVFS_GET_SPEED: {
        if (!alive)
            return done(-1, ENODEV);
        const SimSpeed s = cl->plug->camera->Profile().speed;
        // The kernel's speed codes: 3 high, 5 super, 6 super-plus.
        return done(s == SimSpeed::High ? 3 : s == SimSpeed::Super ? 5 : 6, 0);
    }
    case USBDEVFS_CONNECTINFO: {
        if (!alive)
            return done(-1, ENODEV);
        UMockdevIoctlData* d = resolveArg(sizeof(struct usbdevfs_connectinfo));
        if (d == nullptr)
            return done(-1, EFAULT);
        struct usbdevfs_connectinfo ci;
        std::memset(&ci, 0, sizeof(ci));
        // Only the device number is filled in; the remaining fields stay 0.
        ci.devnum = static_cast<unsigned int>(cl->plug->address);
        std::memcpy(d->data, &ci, sizeof(ci));
        g_object_unref(d);
        return done(0, 0);
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        return done(-1, alive ? ENODATA : ENODEV);  // no kernel driver bound
    case USBDEVFS_SUBMITURB:
        return Submit(cl, c, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return Reap(cl, c, arg);
    case USBDEVFS_DISCARDURB:
        return Discard(cl, c, arg);
    case USBDEVFS_CONTROL:
        return SyncControl(cl, c, arg);
    default:
        return done(-1, ENOTTY);
    }
}

void SimTestbed::Impl::Submit(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg)
{
    if (!Alive(cl))
        return umockdev_ioctl_client_complete(c, -1, ENODEV);
    // The Urb keeps this reference until DoReap, which writes status and length back through it.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), nullptr);
    if (data == nullptr)
        return umockdev_ioctl_client_complete(c, -1, EFAULT);
    auto* urb = reinterpret_cast<struct usbdevfs_urb*>(data->data);
    auto u = std::make_unique<Urb>();
    u->data = data;
    u->clientAddr = data->client_addr;
    u->type = urb->type;
    u->endpoint = urb->endpoint;
    u->flags = urb->flags;
    u->bufferLength = urb->buffer_length;
    u->owner = cl;
    Plug* p = cl->plug;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        ++stats.controlUrbs;
        // A control buffer starts with the 8-byte setup packet.
        if (urb->buffer_length < 8) {
            ReleaseUrb(u.get());
            return umockdev_ioctl_client_complete(c, -1, EINVAL);
        }
        u->buffer = umockdev_ioctl_data_resolve(data, offsetof(struct usbdevfs_urb, buffer),
                                                static_cast<gsize>(urb->buffer_length), nullptr);
        if (u->buffer == nullptr) {
            ReleaseUrb(u.get());
            return umockdev_ioctl_client_complete(c, -1, EFAULT);
        }
        uint8_t* b = u->buffer->data;
        SimSetup s;
        s.requestType = b[0];
        s.request = b[1];
        // Setup fields are little-endian: bytes 0x00, 0x02 make 512.
        s.value = static_cast<uint16_t>(b[2] | b[3] << 8);
        s.index = static_cast<uint16_t>(b[4] | b[5] << 8);
        s.length = static_cast<uint16_t>(b[6] | b[7] << 8);
        // The data stage must fit after the setup: a 64-byte buffer with wLength 100 gives EINVAL.
        if (8 + s.length > urb->buffer_length) {
            ReleaseUrb(u.get());
            return umockdev_ioctl_client_complete(c, -1, EINVAL);
        }
        Urb* raw = u.get();
        cl->urbs.push_back(std::move(u));
        // OUT requests pass their data stage; IN requests pass a length of 0 and receive the
        // reply.
        const SimControlReply r = p->camera->HandleControl(s, b + 8, s.IsIn() ? 0 : s.length);
        if (r.outcome == SimControlReply::Ok) {
            int n = s.length;
            if (s.IsIn()) {
                // An IN reply longer than wLength is cut to wLength; a shorter one sets a shorter
                // actual length.
                n = static_cast<int>(std::min<size_t>(r.data.size(), s.length));
                std::memcpy(b + 8, r.data.data(), static_cast<size_t>(n));
            }
            MarkReady(raw, 0, n);
        } else if (r.outcome == SimControlReply::Stall) {
            MarkReady(raw, -EPIPE, 0);
        }
        // A time-out stays in flight until the host discards it.
        umockdev_ioctl_client_complete(c, 0, 0);
        // The completion just queued may end a hold, and the submit is a point to tick the
        // cameras.
        Pump();
        return;
    }

    if (urb->type != USBDEVFS_URB_TYPE_BULK) {
        ReleaseUrb(u.get());
        return umockdev_ioctl_client_complete(c, -1, EINVAL);
    }
    ++stats.bulkUrbs;
    if (urb->endpoint != kBulkEndpoint) {
        ReleaseUrb(u.get());
        return umockdev_ioctl_client_complete(c, -1, ENOENT);
    }
    // usbfs claims the interface on first use unless another handle has it.
    if (p->claimedBy != nullptr && p->claimedBy != cl) {
        ReleaseUrb(u.get());
        return umockdev_ioctl_client_complete(c, -1, EBUSY);
    }
    // A bulk submit claims the interface for this client.
    p->claimedBy = cl;
    if (urb->flags & USBDEVFS_URB_BULK_CONTINUATION) {
        if (cl->continuationBroken) {
            ReleaseUrb(u.get());
            return umockdev_ioctl_client_complete(c, -1, EREMOTEIO);
        }
    } else {
        // A transfer that starts afresh clears the failure of the one before it.
        cl->continuationBroken = false;
    }
    // Queued before the submit returns; FillQueue may complete it at once, to be reaped later.
    p->bulkQueue.push_back(u.get());
    cl->urbs.push_back(std::move(u));
    umockdev_ioctl_client_complete(c, 0, 0);
    FillQueue(p);
    Pump();
}

void SimTestbed::Impl::MarkReady(Urb* u, int status, int actual)
{
    u->ready = true;
    u->status = status;
    u->actual = actual;
    // A completion counts as activity, so a reap within 20 ms of it is not held.
    u->owner->ready.push_back(u);
    u->owner->lastActivityUs = MonotonicUs();
}

void SimTestbed::Impl::FillQueue(Plug* p)
{
    if (!p->plugged)
        return;
    while (!p->bulkQueue.empty()) {
        Urb* u = p->bulkQueue.front();
        SimBulkFill fill;
        // A frame's transfers are megabytes each: reused, their pages stay
        // mapped (a sanitizer's allocator unmaps every large block freed).
        if (!sparePayloads.empty()) {
            fill.data = std::move(sparePayloads.back());
            sparePayloads.pop_back();
        }
        // When the camera has nothing for the front URB, its spare buffer goes back and the queue
        // stops there, keeping the order of later URBs.
        if (!p->camera->FillBulkIn(static_cast<uint32_t>(u->bufferLength), &fill)) {
            sparePayloads.push_back(std::move(fill.data));
            return;
        }
        p->bulkQueue.pop_front();
        const int n = static_cast<int>(fill.data.size());
        // Overflow wins; otherwise a short fill under SHORT_NOT_OK fails: 1000 bytes into a
        // 16384-byte URB gives -EREMOTEIO with actual 1000.
        int status = 0;
        if (fill.overflow)
            status = -EOVERFLOW;
        else if (n < u->bufferLength && (u->flags & USBDEVFS_URB_SHORT_NOT_OK))
            status = -EREMOTEIO;
        u->payload = std::move(fill.data);
        MarkReady(u, status, n);
        if (status == -EREMOTEIO) {
            // The rest of this transfer is cancelled by usbfs itself.
            Client* cl = u->owner;
            cl->continuationBroken = true;
            // Cancels this client's continuation URBs that follow in the queue with -ECONNRESET,
            // skipping other clients' URBs and stopping at its first non-continuation URB.
            for (auto q = p->bulkQueue.begin(); q != p->bulkQueue.end();) {
                Urb* next = *q;
                if (next->owner != cl) {
                    ++q;
                    continue;
                }
                if (!(next->flags & USBDEVFS_URB_BULK_CONTINUATION))
                    break;
                q = p->bulkQueue.erase(q);
                MarkReady(next, -ECONNRESET, 0);
            }
        }
    }
}

void SimTestbed::Impl::FailInFlight(Plug* p, int status, bool bulkOnly)
{
    for (auto& entry : clients) {
        Client* cl = entry.second.get();
        if (cl->plug != p)
            continue;
        for (auto& u : cl->urbs) {
            // URBs already complete keep their result; with `bulkOnly` control URBs are left in
            // flight.
            if (u->ready || (bulkOnly && u->type != USBDEVFS_URB_TYPE_BULK))
                continue;
            MarkReady(u.get(), status, 0);
        }
    }
    // Every URB just failed leaves the bulk queue.
    for (auto q = p->bulkQueue.begin(); q != p->bulkQueue.end();)
        q = (*q)->ready ? p->bulkQueue.erase(q) : q + 1;
}

void SimTestbed::Impl::Reap(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg)
{
    // libusb reaps until a reap comes back empty, holding its event lock the
    // while. On a real bus a transfer resubmitted from its completion is not
    // done by the next reap; here the camera may hold a frame already, and a
    // host slower than the camera would never see an empty reap, never let go
    // of the lock, and other threads' control requests would wait out their
    // time-out. So every completion ends the host's turn: the reap after it
    // comes back empty, and only a turn that starts empty may be held.
    const bool newTurn = cl->lastReapEmpty;
    // A ready URB is handed out only when the previous reap was empty: after reaping A, the next
    // reap reports EAGAIN though B is ready, and the one after returns B.
    if (!cl->ready.empty() && newTurn)
        return DoReap(cl, c, arg);
    cl->lastReapEmpty = true;
    ++stats.emptyReaps;
    const bool alive = Alive(cl);
    // A hold needs a hold time, no hold already running for this client and the worker context to
    // attach its timer to.
    const bool holdable = options.reapHoldMs > 0 && cl->heldReap == nullptr && ctx.load() != nullptr;
    // A real device node reports the unplug once and leaves libusb's poll
    // set; this one stays ready, and answering at once would spin the
    // event thread until the handle is closed: a gone device's reap waits
    // out a hold too.
    if (!alive && !holdable)
        return umockdev_ioctl_client_complete(c, -1, ENODEV);
    const bool idle = MonotonicUs() - cl->lastActivityUs > kIdleBeforeHoldUs;
    // Live clients get EAGAIN unless holdable, idle and in a new turn; only then is the ioctl left
    // pending below.
    if (alive && (!holdable || !idle || !newTurn))
        return umockdev_ioctl_client_complete(c, -1, EAGAIN);
    ++stats.heldReaps;
    // The ioctl stays uncompleted, keeping the host blocked, until ServiceHeldReap answers it.
    cl->heldWhileGone = !alive;
    cl->heldReap = static_cast<UMockdevIoctlClient*>(g_object_ref(c));
    cl->holdSource = g_timeout_source_new(static_cast<guint>(options.reapHoldMs));
    // The key holds the client id, not a pointer, so a timeout after the client was dropped finds
    // nothing; the destroy notify frees it.
    auto* key = new std::pair<Impl*, uint64_t>(this, cl->id);
    g_source_set_callback(cl->holdSource, OnHoldTimeout, key,
                          [](gpointer k) { delete static_cast<std::pair<Impl*, uint64_t>*>(k); });
    g_source_attach(cl->holdSource, ctx.load());
}

gboolean SimTestbed::Impl::OnHoldTimeout(gpointer data)
{
    auto* key = static_cast<std::pair<Impl*, uint64_t>*>(data);
    Impl* impl = key->first;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->shuttingDown)
        return G_SOURCE_REMOVE;
    for (auto& entry : impl->clients) {
        Client* cl = entry.second.get();
        // The id must match and the hold must still be open; an earlier completion may already
        // have ended it.
        if (cl->id == key->second && cl->heldReap != nullptr) {
            impl->ServiceHeldReap(cl);
            break;
        }
    }
    return G_SOURCE_REMOVE;
}

void SimTestbed::Impl::ServiceHeldReap(Client* cl)
{
    UMockdevIoctlClient* c = cl->heldReap;
    // Cleared first so no other path services the same hold twice.
    cl->heldReap = nullptr;
    if (cl->holdSource != nullptr) {
        g_source_destroy(cl->holdSource);
        g_source_unref(cl->holdSource);
        cl->holdSource = nullptr;
    }
    // A ready URB is delivered through the held ioctl's own argument; otherwise EAGAIN while
    // alive, ENODEV after an unplug.
    if (!cl->ready.empty())
        DoReap(cl, c, umockdev_ioctl_client_get_arg(c));
    else
        umockdev_ioctl_client_complete(c, -1, Alive(cl) ? EAGAIN : ENODEV);
    g_object_unref(c);
}

void SimTestbed::Impl::ServiceReadyHolds()
{
    // One event thread reaps every handle in turn: a hold on one handle
    // delays another's completions, so any completion ends every hold.
    bool anyReady = false;
    for (auto& entry : clients)
        anyReady = anyReady || !entry.second->ready.empty();
    for (auto& entry : clients) {
        Client* cl = entry.second.get();
        // A hold also ends when its client died after the hold began; a hold begun after the
        // unplug waits for its timer.
        if (cl->heldReap != nullptr && (anyReady || (!Alive(cl) && !cl->heldWhileGone)))
            ServiceHeldReap(cl);
    }
}

void SimTestbed::Impl::DoReap(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg)
{
    Urb* u = cl->ready.front();
    cl->ready.pop_front();
    auto* urb = reinterpret_cast<struct usbdevfs_urb*>(u->data->data);
    urb->status = u->status;
    urb->actual_length = u->actual;
    // Bulk data reaches the host's buffer only at reap, copied from `payload`.
    if (u->type == USBDEVFS_URB_TYPE_BULK && !u->payload.empty()) {
        UMockdevIoctlData* buf = umockdev_ioctl_data_resolve(
            u->data, offsetof(struct usbdevfs_urb, buffer), u->payload.size(), nullptr);
        if (buf != nullptr) {
            std::memcpy(buf->data, u->payload.data(), u->payload.size());
            g_object_unref(buf);
        }
    }
    // Up to 8 payload buffers are kept for reuse; clear() empties one but keeps its memory.
    if (u->payload.capacity() != 0 && sparePayloads.size() < 8) {
        u->payload.clear();
        sparePayloads.push_back(std::move(u->payload));
    }
    // The reap argument is a pointer slot; it receives the host's own address of the completed
    // urb.
    UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
    if (ptr == nullptr) {
        umockdev_ioctl_client_complete(c, -1, EFAULT);
    } else {
        umockdev_ioctl_data_set_ptr(ptr, 0, u->data);
        g_object_unref(ptr);
        umockdev_ioctl_client_complete(c, 0, 0);
    }
    cl->lastActivityUs = MonotonicUs();
    // The next reap reports empty and ends the host's turn.
    cl->lastReapEmpty = false;
    for (auto it = cl->urbs.begin(); it != cl->urbs.end(); ++it) {
        if (it->get() == u) {
            ReleaseUrb(u);
            cl->urbs.erase(it);
            break;
        }
    }
}

void SimTestbed::Impl::Discard(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg)
{
    ++stats.discards;
    gulong target = 0;
    // The argument is the host's address of the urb to cancel.
    std::memcpy(&target, arg->data, sizeof(target));
    for (auto& u : cl->urbs) {
        // Completed URBs cannot be discarded; with no match in flight the call fails with EINVAL.
        if (u->clientAddr != target || u->ready)
            continue;
        if (cl->plug != nullptr) {
            auto& q = cl->plug->bulkQueue;
            for (auto it = q.begin(); it != q.end(); ++it) {
                if (*it == u.get()) {
                    q.erase(it);
                    break;
                }
            }
        }
        // A discarded URB completes with -ENOENT and is reaped like any other, timed-out control
        // URBs included.
        MarkReady(u.get(), -ENOENT, 0);
        return umockdev_ioctl_client_complete(c, 0, 0);
    }
    umockdev_ioctl_client_complete(c, -1, EINVAL);
}

void SimTestbed::Impl::SyncControl(Client* cl, UMockdevIoctlClient* c, UMockdevIoctlData* arg)
{
    if (!Alive(cl))
        return umockdev_ioctl_client_complete(c, -1, ENODEV);
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_ctrltransfer), nullptr);
    if (d == nullptr)
        return umockdev_ioctl_client_complete(c, -1, EFAULT);
    auto* ct = reinterpret_cast<struct usbdevfs_ctrltransfer*>(d->data);
    SimSetup s;
    s.requestType = ct->bRequestType;
    s.request = ct->bRequest;
    s.value = ct->wValue;
    s.index = ct->wIndex;
    s.length = ct->wLength;
    UMockdevIoctlData* buf = nullptr;
    // With wLength 0 no data buffer is resolved.
    if (s.length > 0)
        buf = umockdev_ioctl_data_resolve(d, offsetof(struct usbdevfs_ctrltransfer, data), s.length, nullptr);
    const SimControlReply r =
        cl->plug->camera->HandleControl(s, buf ? buf->data : nullptr, s.IsIn() || !buf ? 0 : s.length);
    long res = -1;
    int err = 0;
    if (r.outcome == SimControlReply::Ok) {
        res = s.length;
        if (s.IsIn()) {
            res = static_cast<long>(std::min<size_t>(r.data.size(), s.length));
            if (buf != nullptr)
                std::memcpy(buf->data, r.data.data(), static_cast<size_t>(res));
        }
    } else {
        // Any failure other than a stall reads as a time-out.
        err = r.outcome == SimControlReply::Stall ? EPIPE : ETIMEDOUT;
    }
    if (buf != nullptr)
        g_object_unref(buf);
    g_object_unref(d);
    umockdev_ioctl_client_complete(c, res, err);
}

// --- frame timing ---------------------------------------------------------------

void SimTestbed::Impl::Pump()
{
    // Order: drop closed handles, tick plugged cameras, fill every queue, end holds on new
    // completions, then rearm for the next frame.
    DropClosedClients();
    for (auto& p : plugs)
        if (p->plugged)
            p->camera->Tick();
    for (auto& p : plugs)
        FillQueue(p.get());
    ServiceReadyHolds();
    Rearm();
}

void SimTestbed::Impl::Rearm()
{
    if (ctx.load() == nullptr || shuttingDown)
        return;
    // The earliest next frame of any plugged camera; a negative value means no camera has one due.
    int64_t next = -1;
    for (auto& p : plugs) {
        if (!p->plugged)
            continue;
        const int64_t us = p->camera->MicrosToNextFrame();
        if (us >= 0 && (next < 0 || us < next))
            next = us;
    }
    if (timer != nullptr) {
        g_source_destroy(timer);
        g_source_unref(timer);
        timer = nullptr;
    }
    if (next < 0)
        return;
    // Microseconds round up to whole milliseconds so the timer never fires early: 16667 us gives
    // 17 ms.
    timer = g_timeout_source_new(static_cast<guint>((next + 999) / 1000));
    g_source_set_callback(timer, OnTimer, this, nullptr);
    g_source_attach(timer, ctx.load());
}

gboolean SimTestbed::Impl::OnTimer(gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->shuttingDown)
        return G_SOURCE_REMOVE;
    // This source is already firing and goes away by returning G_SOURCE_REMOVE, so it is only
    // unreferenced here.
    if (impl->timer != nullptr) {
        g_source_unref(impl->timer);
        impl->timer = nullptr;
    }
    impl->Pump();
    return G_SOURCE_REMOVE;
}

void SimTestbed::Impl::Kick()
{
    std::lock_guard<std::mutex> lock(kickMutex);
    GMainContext* context = ctx.load();
    // At most one kick is pending; before the first open there is no context and kicks do nothing.
    if (context == nullptr || kickSource != nullptr)
        return;
    kickSource = g_idle_source_new();
    g_source_set_callback(kickSource, OnKick, this, nullptr);
    g_source_attach(kickSource, context);
}

gboolean SimTestbed::Impl::OnKick(gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    {
        // Cleared before Pump, so a kick arriving during Pump schedules another run.
        std::lock_guard<std::mutex> lock(impl->kickMutex);
        if (impl->kickSource != nullptr) {
            g_source_unref(impl->kickSource);
            impl->kickSource = nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->shuttingDown)
        impl->Pump();
    return G_SOURCE_REMOVE;
}

void SimTestbed::Impl::CaptureContext()
{
    // The worker's thread-default context, referenced once and released by the destructor.
    if (ctx.load() == nullptr)
        ctx.store(g_main_context_ref_thread_default());
}

}  // namespace nbxsim
