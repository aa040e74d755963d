// nbx-simcam: runs a program against simulated cameras.
//
//   nbx-simcam [--camera PROFILE[:SERIAL]]... [--scene pattern|chart] [--no-scatter-gather]
//              -- PROGRAM [ARGS...]
//
// Creates a umockdev testbed with the cameras, runs PROGRAM under umockdev's
// preload so that its libusb finds them, serves their USB traffic until it
// exits, and exits with its status.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SimTestbed.h"

// environ is handed to posix_spawnp so the child gets this process's whole environment: the
// LD_PRELOAD set just before the spawn and the UMOCKDEV_DIR the testbed set.
extern char** environ;

namespace {

// Holds the child's pid from just after the spawn until it has been reaped, and 0 otherwise, so
// the handler relays only to a live child; volatile sig_atomic_t so that a signal handler may read
// it.
volatile sig_atomic_t g_child = 0;

// Relays SIGINT, SIGTERM and SIGHUP to the child instead of ending the launcher, so the testbed
// keeps serving USB until the child itself exits and is reaped.
void Forward(int sig)
{
    if (g_child > 0)
        kill(static_cast<pid_t>(g_child), sig);
}

// Help goes to stdout with status 0, errors to stderr; returning the status lets callers write
// return Usage(...).
int Usage(const char* argv0, int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--camera PROFILE[:SERIAL]]... [--scene pattern|chart] [--no-scatter-gather]"
                 " -- PROGRAM [ARGS...]\n"
                 "profiles:",
                 argv0);
    for (const std::string& name : nbxsim::ProfileNames())
        std::fprintf(status == 0 ? stdout : stderr, " %s", name.c_str());
    std::fprintf(status == 0 ? stdout : stderr,
                 "\nwithout --camera one main-road camera is simulated; --scene chart makes every camera\n"
                 "show a colour chart instead of the byte pattern\n");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<nbxsim::SimProfile> profiles;
    nbxsim::SimTestbedOptions options;
    nbxsim::SimScene scene = nbxsim::SimScene::Pattern;
    // i outlives the loop: afterwards it indexes PROGRAM, the first argument after "--".
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help")
            return Usage(argv[0], 0);
        if (arg == "--no-scatter-gather") {
            options.scatterGather = false;
        } else if (arg == "--scene" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name != "pattern" && name != "chart") {
                std::fprintf(stderr, "nbx-simcam: unknown scene '%s'\n", name.c_str());
                return Usage(argv[0], 2);
            }
            scene = name == "chart" ? nbxsim::SimScene::Chart : nbxsim::SimScene::Pattern;
        } else if (arg == "--camera" && i + 1 < argc) {
            std::string cameraArg = argv[++i];
            std::string serial;
            const size_t colon = cameraArg.find(':');
            if (colon != std::string::npos) {
                serial = cameraArg.substr(colon + 1);
                cameraArg = cameraArg.substr(0, colon);
            }
            // The default serial counts from the cameras parsed so far: the first gets NBXSIM1001,
            // the second NBXSIM1002. This matches the serial of the default camera below.
            if (serial.empty())
                serial = "NBXSIM" + std::to_string(1000 + profiles.size() + 1);
            nbxsim::SimProfile profile;
            if (!nbxsim::ProfileByName(cameraArg, serial, &profile)) {
                std::fprintf(stderr, "nbx-simcam: unknown profile '%s'\n", cameraArg.c_str());
                return Usage(argv[0], 2);
            }
            profiles.push_back(profile);
        } else {
            std::fprintf(stderr, "nbx-simcam: unexpected argument '%s'\n", arg.c_str());
            return Usage(argv[0], 2);
        }
    }
    // Also reached when "--" is missing or nothing follows it: there is no program to run.
    if (i >= argc)
        return Usage(argv[0], 2);
    if (profiles.empty())
        profiles.push_back(nbxsim::MainRoadProfile("NBXSIM1001"));

    std::string error;
    // inProcess is false: only the child runs under the preload, and this process serves its
    // ioctls.
    std::unique_ptr<nbxsim::SimTestbed> bed = nbxsim::SimTestbed::Create(options, false, &error);
    if (!bed) {
        std::fprintf(stderr, "nbx-simcam: %s\n", error.c_str());
        return 1;
    }
    for (auto& profile : profiles) {
        // The scene is set after parsing, so --scene applies to every camera wherever it stands on
        // the command line.
        profile.scene = scene;
        bed->AddCamera(profile);
    }

    // The child gets the preload in front of anything it already preloads;
    // UMOCKDEV_DIR is set by the testbed in our own environment.
    std::string preload = "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[i], nullptr, nullptr, argv + i, environ);
    // LD_PRELOAD exists only around the spawn; afterwards this process has none, even one it
    // inherited.
    unsetenv("LD_PRELOAD");
    if (rc != 0) {
        std::fprintf(stderr, "nbx-simcam: cannot run %s: %s\n", argv[i], std::strerror(rc));
        // 127 follows the shell's status for a command that cannot be run.
        return 127;
    }
    g_child = pid;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = Forward;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int status = 0;
    // waitpid is retried on EINTR, which the relayed signals cause because sa_flags is 0 (no
    // SA_RESTART).
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    // The testbed is destroyed only after the child has exited, so its USB traffic is served to
    // the end.
    bed.reset();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by a signal gives 128 plus the signal number, as shells report it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
