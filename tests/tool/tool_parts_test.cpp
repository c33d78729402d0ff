// The tool's own parts: its progress line and its output files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "progress.h"

namespace {

TEST(Progress, ShowsTheShareDoneAndTheTimeLeft) {
    struct row {
        double fraction, elapsed;
        const char* want;
    };
    const row rows[] = {
        {0.0, 0.0, "encode   0% [                    ]"},
        {0.5, 0.4, "encode  50% [==========          ]"},  // too soon to tell
        {0.25, 10, "encode  25% [=====               ] 0:30 left"},
        {0.01, 60, "encode   1% [                    ] 1:39:00 left"},
        {1.0, 42, "encode 100% [====================] 0:00 left"},
    };
    // Each first told, from the start.
    for (const row& r : rows) EXPECT_EQ(tool::progress_pace().text("encode", r.fraction, r.elapsed), r.want);
    // Seven seconds of reading and preparing before the first unit, then a
    // slow step, then 0.3 s a percent: the time left follows the pace of
    // the last third of the run, so it is right again soon after the step
    // (counted from the start: 2:51, 1:19 and 0:25 at 5, 16 and 50%).
    const row ticks[] = {
        {0.0, 0.3, "encode   0% [                    ]"},
        {0.0, 7.0, "encode   0% [                    ]"},
        {0.006, 7.25, "encode   0% [                    ]"},  // too soon to tell
        {0.05, 9.0, "encode   5% [=                   ] 0:38 left"},
        {0.06, 12.0, "encode   6% [=                   ] 4:42 left"},  // the slow step
        {0.16, 15.0, "encode  16% [===                 ] 0:25 left"},
        {0.26, 18.0, "encode  26% [=====               ] 0:22 left"},
        {0.50, 25.2, "encode  50% [==========          ] 0:15 left"},
    };
    tool::progress_pace pace;
    for (const row& r : ticks) EXPECT_EQ(pace.text("encode", r.fraction, r.elapsed), r.want) << r.elapsed;
    tool::progress p;
    EXPECT_EQ(p.fraction(), 0);
    p.plan(300);
    p.advance(100);
    p.plan(100);
    EXPECT_DOUBLE_EQ(p.fraction(), 0.25);
}

TEST(Files, AnOutputAppearsWholeOrNotAtAll) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rezu-tool-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "out.rec").string();
    {
        tool::output out(path, 0755);
        const uint8_t some[] = {1, 2, 3};
        out.write(some);
        EXPECT_FALSE(std::filesystem::exists(path));
    }  // abandoned
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    const std::vector<uint8_t> data = {9, 8, 7};
    const mode_t mask = umask(022);
    tool::write_output(path, data, 0777);
    umask(mask);
    EXPECT_EQ(tool::read_file(path), data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_THROW(tool::read_file((dir / "missing").string()), std::runtime_error);
    EXPECT_THROW(tool::read_file(dir.string()), std::runtime_error);
    EXPECT_THROW(tool::write_output((dir / "no" / "such").string(), data, 0666), std::runtime_error);
    EXPECT_THROW(tool::write_output(dir.string(), data, 0666), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(Files, AStreamThatTheWriterSeeksGetsTheBytesInOrderAtCommit) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
    {
        tool::output out(path, 0666, true);
        const uint8_t body[] = {1, 2, 3, 4};
        out.write(body);
        ASSERT_EQ(lseek(out.fd(), 0, SEEK_SET), 0);  // as a WAV writer does for its header
        const uint8_t head[] = {7};
        out.write(head);
        out.commit();
    }
    close(pipe_fds[1]);
    uint8_t got[8];
    EXPECT_EQ(read(pipe_fds[0], got, sizeof got), 4);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{7, 2, 3, 4}));
    close(pipe_fds[0]);
}


// Each way an output ends, kept or abandoned, given up or refused at the
// start, closes every descriptor it opened and leaves no file behind; so
// does each way an input is read or refused.
TEST(Files, NoDescriptorOrTemporaryFileOutlivesAnOutputOrAnInput) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rezu-tool-fds-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto open_fds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
    // A socket file that nobody listens on any more: connect is refused.
    const std::string refused = (dir / "gone.sock").string();
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, refused.c_str(), refused.size() + 1);
        ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        close(s);
    }
    const std::string file = (dir / "out.rec").string();
    const uint8_t bytes[] = {1, 2, 3};
    struct use {
        const char* what;
        std::string path;
        bool seeks;
        bool commit;
        bool refused;
    };
    const use uses[] = {
        {"a new file, abandoned", file, false, false, false},
        {"a new file, kept", file, false, true, false},
        {"a file replaced, kept", file, true, true, false},
        {"a stream, kept", pipe_path, false, true, false},
        {"a spooled stream, abandoned", pipe_path, true, false, false},
        {"a spooled stream, kept", pipe_path, true, true, false},
        {"standard output, spooled and abandoned", "-", true, false, false},
        {"a socket nobody listens on", refused, false, false, true},
        {"a folder", dir.string(), false, false, true},
    };
    for (const use& u : uses) {
        const auto before = open_fds();
        try {
            tool::output out(u.path, 0644, u.seeks);
            out.write(bytes);
            if (u.commit) out.commit();
            EXPECT_FALSE(u.refused) << u.what;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(u.refused) << u.what << ": " << e.what();
        }
        EXPECT_EQ(open_fds(), before) << u.what;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "gone.sock" || name == "out.rec") << u.what << " left " << name;
        }
    }
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"a file read", [&] { tool::read_file(file); }},
        {"a file too large", [&] { tool::read_file(file, 2); }},
        {"a folder read", [&] { tool::read_file(dir.string()); }},
        {"a file seen", [&] { tool::input_view(file, 2); }},
        {"a folder seen", [&] { tool::input_view(dir.string(), 2); }},
    };
    for (const auto& [what, read] : reads) {
        const auto before = open_fds();
        try {
            read();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(open_fds(), before) << what;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    fs::remove_all(dir);
}

}  // namespace
