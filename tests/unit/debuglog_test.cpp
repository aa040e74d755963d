// The debug log switch is read once per process, so each case runs in a
// child process with its own environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DebugLog.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"

namespace {

// Runs body in a forked child whose SDK_LOG is value (unset when null);
// answers the child's exit status.
template <typename Body>
int InChild(const char* value, Body body)
{
    // The child process changes SDK_LOG and clears the captured syslog before running body, so the
    // parent's environment and log are never touched. `_exit` ends the child without running
    // atexit handlers or flushing stdio buffers it inherited.
    pid_t pid = fork();
    if (pid == 0) {
        if (value != nullptr) {
            setenv("SDK_LOG", value, 1);
        } else {
            unsetenv("SDK_LOG");
        }
        nbxtest::ClearSyslog();
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Answers -1 when the child did not exit normally, for example if it was killed by a signal.
    // This keeps it apart from the 0 and 1 that body produces.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SwitchCase {
    const char* value;
    bool on;
};

}  // namespace

TEST(DebugLog, SwitchValues)
{
    // "on" and "yes" switch logging on in any letter case. "1", "true", an empty value, "off" and
    // an unset variable all leave it off.
    const SwitchCase cases[] = {
        {"on", true}, {"ON", true}, {"Yes", true}, {"yes", true}, {"oN", true},
        {"1", false}, {"true", false}, {"", false}, {"off", false}, {nullptr, false},
    };
    for (const SwitchCase& c : cases) {
        int status = InChild(c.value, [&] {
            DebugLog("probe %d\n", 7);
            // Each case passes when the line is present exactly when logging is expected to be on.
            // A mismatch gives exit status 1.
            bool logged = nbxtest::SyslogHas("[ZDebug 115] probe 7\n");
            return logged == c.on;
        });
        EXPECT_EQ(status, 0) << "SDK_LOG=" << (c.value ? c.value : "(unset)");
    }
}

TEST(DebugLog, ReadOnceForTheProcess)
{
    // The value read at the first DebugLog decides the whole process. With "off", nothing is
    // logged even after SDK_LOG becomes "on". With "on", both lines appear even after SDK_LOG is
    // unset.
    EXPECT_EQ(InChild("off", [] {
                  DebugLog("first\n");
                  setenv("SDK_LOG", "on", 1);
                  DebugLog("second\n");
                  return nbxtest::SyslogLines().empty();
              }),
              0);
    EXPECT_EQ(InChild("on", [] {
                  DebugLog("first\n");
                  unsetenv("SDK_LOG");
                  DebugLog("second\n");
                  return nbxtest::SyslogLines().size() == 2;
              }),
              0);
}

TEST(DebugLog, LineFormatAndPriority)
{
    EXPECT_EQ(InChild("on", [] {
                  // Priority 6 is syslog's info level. glibc prints a null %p as "(nil)".
                  DebugLog("CameraDevUnInit %p\r\n", static_cast<void*>(nullptr));
                  auto lines = nbxtest::SyslogLines();
                  // No line end of its own: the caller's "\r\n" is the text's.
                  return lines.size() == 1 && lines[0].priority == 6 &&
                         lines[0].text == "[ZDebug 115] CameraDevUnInit (nil)\r\n";
              }),
              0);
}

TEST(DebugLog, LongMessageCutTo254Characters)
{
    EXPECT_EQ(InChild("on", [] {
                  // A 300-character message keeps only its first 254 characters after the prefix.
                  std::string message(300, 'x');
                  DebugLog("%s", message.c_str());
                  auto lines = nbxtest::SyslogLines();
                  return lines.size() == 1 && lines[0].text == "[ZDebug 115] " + std::string(254, 'x');
              }),
              0);
}

TEST(DebugLog, CameraTextIsOnlyAnArgument)
{
    // A serial number full of conversions must come out as it stands.
    EXPECT_EQ(InChild("on", [] {
                  // The serial is passed as an argument, so its conversions must appear literally
                  // in the log line.
                  const char* serial = "%s%n%x%p";
                  DebugLog("attach successfully, device SN %s\n", serial);
                  return nbxtest::SyslogHas("[ZDebug 115] attach successfully, device SN %s%n%x%p\n");
              }),
              0);
}

TEST(SharedUtilities, SleepMs)
{
    // SleepMs(0) answers 0. A 1500 ms sleep must take at least 1500 ms as measured by GetTickMs.
    EXPECT_EQ(SleepMs(0), 0);
    int64_t start = GetTickMs();
    EXPECT_EQ(SleepMs(1500), 0);
    int64_t elapsed = GetTickMs() - start;
    EXPECT_GE(elapsed, 1500);
}

TEST(SharedUtilities, OpenRegularFileTakesOnlyRegularFiles)
{
    nbxtest::TempWorkDir dir;
    const std::string file = dir.Path() + "/file.bin";
    const std::string fifo = dir.Path() + "/fifo";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    std::fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    uint64_t size = 0;
    // A regular file gives a descriptor and its size, 5 bytes here. A missing path or null gives
    // -1, and a directory or FIFO gives -2.
    const int fd = OpenRegularFile(file.c_str(), 0, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 5u);
    close(fd);
    EXPECT_EQ(OpenRegularFile((dir.Path() + "/missing").c_str(), 0, &size), -1);
    EXPECT_EQ(OpenRegularFile(nullptr, 0, &size), -1);
    EXPECT_EQ(OpenRegularFile(dir.Path().c_str(), 0, &size), -2);
    // No writer: an open that waited for one would never return.
    EXPECT_EQ(OpenRegularFile(fifo.c_str(), 0, &size), -2);
}
