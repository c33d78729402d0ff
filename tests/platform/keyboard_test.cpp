// kbhit on the kinds of standard input a run meets outside a terminal: it
// reports a key only where one can be read, and leaves it waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pc.h"
#include "timeline.h"

namespace {

// Puts fd on standard input for the life of the object.
struct stdin_as {
    int saved;
    explicit stdin_as(int fd) : saved(dup(0)) {
        EXPECT_EQ(dup2(fd, 0), 0);
        ::close(fd);
    }
    ~stdin_as() {
        dup2(saved, 0);
        ::close(saved);
    }
};

int regular_file(const std::string& content) {
    char name[] = "/tmp/rezu-kbhit-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

struct input_case {
    const char* name;
    std::function<int()> make;  // the descriptor to read from
    int key;                    // the key waiting, or -1
};

TEST(Keyboard, KbhitOnEveryKindOfStandardInput) {
    const input_case cases[] = {
        {"pipe with data",
         [] {
             int p[2];
             EXPECT_EQ(pipe(p), 0);
             EXPECT_EQ(write(p[1], "k", 1), 1);
             ::close(p[1]);
             return p[0];
         },
         'k'},
        {"pipe at end of file",
         [] {
             int p[2];
             EXPECT_EQ(pipe(p), 0);
             ::close(p[1]);
             return p[0];
         },
         -1},
        {"/dev/null", [] { return ::open("/dev/null", O_RDONLY); }, -1},
        {"empty regular file", [] { return regular_file(""); }, -1},
        {"regular file with a byte", [] { return regular_file("\x1b"); }, 0x1b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdin_as in(c.make());
        timeline::pass(timeline::loop_pass_ps);  // the keyboard takes keys in as time goes on
        if (c.key < 0) {
            EXPECT_EQ(pc::kbhit(), 0);
            continue;
        }
        // Asking twice finds the key twice: kbhit leaves it waiting.
        EXPECT_NE(pc::kbhit(), 0);
        EXPECT_NE(pc::kbhit(), 0);
        EXPECT_EQ(pc::getch(), c.key);
        EXPECT_EQ(pc::kbhit(), 0);
    }
}

// An endless supply of keys (yes | ...): a loop that reads keys until none
// waits ends after the 15 the buffer holds; the rest wait for later instants,
// in order.
TEST(Keyboard, BufferHoldsFifteenKeysAtATime) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string typed;
    for (int i = 0; i < 40; ++i) typed += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(p[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    stdin_as in(p[0]);
    std::string got;
    for (int round = 0; round < 4; ++round) {
        timeline::pass(timeline::loop_pass_ps);
        int n = 0;
        while (pc::kbhit()) {
            got += static_cast<char>(pc::getch());
            ASSERT_LE(++n, 15) << "round " << round;
        }
        EXPECT_EQ(n, round < 2 ? 15 : round == 2 ? 10 : 0) << "round " << round;
    }
    EXPECT_EQ(got, typed);
    ::close(p[1]);
}

}  // namespace
