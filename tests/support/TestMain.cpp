// main() of every GoogleTest executable: GoogleTest's own, plus a record of
// the tests that skipped themselves, for the summary of a whole test run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Appends "<executable> TAB <Suite.Case> TAB <message>" per skipped test to
// the file NBX_TEST_SKIP_LOG names. One write per line with O_APPEND, so the
// lines of test processes running at once do not mix.
class SkipLog : public ::testing::EmptyTestEventListener {
public:
    SkipLog(std::string path, std::string executable) : m_path(std::move(path)), m_executable(std::move(executable))
    {
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult* result = info.result();
        if (result == nullptr || !result->Skipped()) {
            return;
        }
        std::string message;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.skipped()) {
                message = part.message();
                break;
            }
        }
        // One record a line.
        for (char& c : message) {
            if (c == '\n' || c == '\t' || c == '\r') {
                c = ' ';
            }
        }
        const std::string line = m_executable + '\t' + info.test_suite_name() + '.' + info.name() + '\t' + message + '\n';
        const int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        if (write(fd, line.data(), line.size()) < 0) {
            // Only the summary's count suffers; the test's own result stands.
        }
        close(fd);
    }

private:
    std::string m_path;
    std::string m_executable;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* path = std::getenv("NBX_TEST_SKIP_LOG");
    if (path != nullptr && *path != '\0') {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(path, program_invocation_short_name));
    }
    return RUN_ALL_TESTS();
}
