// The mode test, the argument counts, the caller tokens and the speed ratio.
#include "rezu_build.h"
#include "unit.h"

namespace {

// One path per mode: the first ends in a separator and REZU.EXE, which selects hosted mode; the
// second does not and runs stand-alone.
const char* const hosted_path = "C:\\AUTHOR\\REZU.EXE";
const char* const own_path = "C:\\GAMES\\HELLO.EXE";

class CommandLine : public Core {
protected:
    // args owns the characters and argv points into them. Both are members so that a test can
    // still look at the vector after the run has returned.
    std::vector<std::string> args;
    std::vector<char*> argv;

    // Each pointer is taken after the words have been moved into args, and args is not resized
    // afterwards, so the pointers stay valid. The closing null is not part of argc: two words give
    // argc 2 and three entries.
    fake::outcome start(std::vector<std::string> words) {
        args = std::move(words);
        argv.clear();
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(args.size());
        char** p = argv.data();
        return fake::run([argc, p] { command_line(argc, p); });
    }

    // A complete hosted call that is accepted as it stands, six entries counting the path. A test
    // swaps only the ratio or the token, so a refusal can be put down to that one word.
    std::vector<std::string> hosted(const std::string& ratio = "1", const std::string& token = REZU_TOKEN_LONG) {
        return {hosted_path, "VOICE.REC", ratio, "3", "250", token};
    }

    // The refusal: the banner, in three texts, and status 0; nothing else.
    void expect_refused(const fake::outcome& o, const std::string& why) {
        EXPECT_TRUE(o.exited) << why;
        EXPECT_EQ(o.status, 0) << why;
        EXPECT_EQ(m.out, banner()) << why;
        // The assertion ends this helper when the number of events is wrong, which keeps the
        // indexing below within the list.
        ASSERT_EQ(m.events.size(), 4u) << why;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.events[i].kind, ev::printf) << why;
        EXPECT_EQ(m.events[3].kind, ev::exit) << why;
    }

    // The text is taken from a real exit_zero run once and kept, so the tests hold no copy of the
    // wording. That run needs an empty machine, so the caller's machine is saved and put back with
    // its events. The zero_run_state call inside reset is not undone: check core variables before
    // the first use, not after.
    static std::string banner() {
        static std::string text;
        if (text.empty()) {
            const fake::machine saved = m;
            fake::reset();
            fake::run([] { exit_zero(); });
            text = m.out;
            m = saved;
        }
        return text;
    }
};

TEST_F(CommandLine, BannerIsThreeTextsEndingTheLine) {
    const fake::outcome o = fake::run([] { exit_zero(); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(fake::count(ev::printf), 3u);
    // Guards the substr below, whose start would wrap round on a shorter text.
    ASSERT_GT(m.out.size(), 2u);
    EXPECT_EQ(m.out.front(), '\n');
    EXPECT_EQ(m.out.substr(m.out.size() - 2), "\n\n");
}

TEST_F(CommandLine, ModeFollowsTheEndOfTheProgramPath) {
    const struct {
        std::string path;
        bool hosted;
    } cases[] = {
        {"C:\\AUTHOR\\REZU.EXE", true},  {"c:\\author\\rezu.exe", true},   {"C:\\Author\\ReZu.ExE", true},
        {"\\REZU.EXE", true},            {"/opt/author/REZU.EXE", true},   {"/opt/author/rezu.exe", true},
        {"REZU.EXE", false},             {"XKVOX.EXE", false},             {"C:\\XKVOX.EXE", false},
        {"C:\\MYREZU.EXE", false},       {"C:\\REZU.EXE ", false},         {"C:\\REZU.EX", false},
        {"C:\\REZU.EXE.BAK", false},     {"C:\\REZU_EXE", false},          {"", false},
        {"E", false},                    {"EXE", false},                   {"ZU.EXE", false},
        {std::string(280, 'D') + "\\REZU.EXE", true},
    };
    for (const auto& c : cases) {
        fake::reset();
        // With no argument, hosted mode is refused after the mode is known.
        const fake::outcome o = start({c.path});
        // Holds for refused runs too, because the mode is set before the arguments are counted.
        EXPECT_EQ(stand_alone, c.hosted ? 0 : 1) << c.path;
        EXPECT_EQ(o.exited, c.hosted || c.path.size() > 250) << c.path;
    }
}

// Hosted mode takes exactly five arguments, stand-alone none or one. no_of_arg also counts the
// program path, hence 6 for five arguments.
TEST_F(CommandLine, ArgumentCountsOfBothModes) {
    for (int extra = 0; extra <= 7; ++extra) {
        std::vector<std::string> h = {hosted_path};
        std::vector<std::string> s = {own_path};
        for (int k = 1; k <= extra; ++k) {
            // The token stays in place 5 and a valid ratio in place 2 even in the longer lists, so
            // six or seven arguments are refused for their number alone.
            h.push_back(k == 5 ? REZU_TOKEN_LONG : k == 2 ? "1" : "X");
            s.push_back("1");
        }
        fake::reset();
        fake::outcome o = start(h);
        if (extra == 5) {
            EXPECT_FALSE(o.exited);
            EXPECT_EQ(no_of_arg, 6);
        } else {
            expect_refused(o, "hosted with " + std::to_string(extra) + " arguments");
        }
        // Without this the events and output of the hosted run would be counted with those of the
        // stand-alone run.
        fake::reset();
        o = start(s);
        if (extra <= 1) {
            EXPECT_FALSE(o.exited);
            EXPECT_EQ(no_of_arg, extra + 1);
        } else {
            expect_refused(o, "stand-alone with " + std::to_string(extra) + " arguments");
        }
    }
}

// Both tokens are accepted whole only: one more character, a trailing blank, a mere beginning or
// an empty text is refused. The lower-case copies are expected to pass only if they equal the
// token, so the table holds whatever case the build gives the tokens.
TEST_F(CommandLine, CallerTokensMustMatchExactly) {
    std::string long_lower = REZU_TOKEN_LONG, short_lower = REZU_TOKEN_SHORT;
    for (char& c : long_lower) c = static_cast<char>(tolower(c));
    for (char& c : short_lower) c = static_cast<char>(tolower(c));
    const struct {
        std::string token;
        bool accepted;
    } cases[] = {
        {REZU_TOKEN_LONG, true},
        {REZU_TOKEN_SHORT, true},
        {long_lower, long_lower == REZU_TOKEN_LONG},
        {short_lower, short_lower == REZU_TOKEN_SHORT},
        {std::string(REZU_TOKEN_LONG) + "X", false},
        {std::string(REZU_TOKEN_SHORT) + " ", false},
        {std::string(REZU_TOKEN_SHORT).substr(0, 2), false},
        {std::string(REZU_TOKEN_LONG).substr(0, 10), false},
        {"", false},
    };
    for (const auto& c : cases) {
        fake::reset();
        const fake::outcome o = start(hosted("1", c.token));
        if (c.accepted) {
            EXPECT_FALSE(o.exited) << c.token;
            EXPECT_EQ(stand_alone, 0);
            EXPECT_STREQ(file_rec_s, "VOICE.REC");
            EXPECT_STREQ(rep_dos, "3");
            EXPECT_STREQ(del_dos, "250");
        } else {
            expect_refused(o, "token '" + c.token + "'");
        }
    }
}

// A ratio that is zero, negative, unreadable or above 99999 becomes 1. The limit applies to the
// float: near 99999 floats lie 0.0078125 apart, so 99999.003 rounds down to 99999 and stays, while
// 99999.004 rounds up past the limit and gives 1. 1e-50 is too small for a float, becomes 0 and so
// gives 1 as well.
TEST_F(CommandLine, SpeedRatiosInBothModes) {
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"0.5", 0.5f},     {"2", 2.0f},     {"0", 1.0f},         {"-3", 1.0f},        {"abc", 1.0f},
        {"2x", 2.0f},      {"99999", 99999.0f}, {"99999.003", 99999.0f}, {"99999.004", 1.0f}, {"1e5", 1.0f},
        {"1e40", 1.0f},    {"-1e40", 1.0f}, {"0x2", 1.0f},       {"1e-50", 1.0f},     {"0.001", 0.001f},
    };
    for (const auto& c : cases) {
        fake::reset();
        EXPECT_FALSE(start({own_path, c.text}).exited);
        EXPECT_EQ(factor_ratio, c.value) << "stand-alone " << c.text;
        // The text is kept as typed even where the value fell back to 1.
        EXPECT_STREQ(factor_ratio_s, c.text);
        fake::reset();
        EXPECT_FALSE(start(hosted(c.text)).exited);
        EXPECT_EQ(factor_ratio, c.value) << "hosted " << c.text;
    }
    fake::reset();
    EXPECT_FALSE(start({own_path}).exited);
    EXPECT_EQ(factor_ratio, 1.0f);
    EXPECT_STREQ(factor_ratio_s, "");
}

// argc is 0 here and the only entry is the closing null, so reading argv[0] as a text would follow
// a null pointer.
TEST_F(CommandLine, EmptyArgumentVectorReadsNoEntryPastIt) {
    // A host may start a program with no entry at all: no ratio was given.
    EXPECT_FALSE(start({}).exited);
    EXPECT_EQ(stand_alone, 1);
    EXPECT_EQ(no_of_arg, 0);
    EXPECT_EQ(factor_ratio, 1.0f);
    EXPECT_STREQ(file_rec_s, "");
}

// The path must come through in its own case: the mode test ignores case, but it may not change
// the name the file is opened by or the caller's argument.
TEST_F(CommandLine, StandAloneReadsItsOwnFileAsNamed) {
    const std::string path = "c:\\Games\\Hello.exe";
    EXPECT_FALSE(start({path, "2"}).exited);
    EXPECT_EQ(stand_alone, 1);
    EXPECT_EQ(std::string(file_rec_s), path);
    EXPECT_STREQ(rep_dos, "");
    EXPECT_STREQ(del_dos, "");
    // The argument vector itself is left as it came.
    EXPECT_STREQ(argv[0], path.c_str());
    EXPECT_STREQ(argv[1], "2");
    // Nothing of the platform is used but the texts.
    EXPECT_TRUE(m.events.empty());
}

// Everything differs from the usual hosted call: mixed case in the path, the short token and a
// negative pause, which is passed on as text.
TEST_F(CommandLine, HostedTakesItsFiveArguments) {
    EXPECT_FALSE(start({"c:\\author\\Rezu.Exe", "d:\\rec\\Hello.Vox", "0.75", "12", "-40", REZU_TOKEN_SHORT}).exited);
    EXPECT_EQ(stand_alone, 0);
    EXPECT_STREQ(file_rec_s, "d:\\rec\\Hello.Vox");
    EXPECT_EQ(factor_ratio, 0.75f);
    EXPECT_STREQ(rep_dos, "12");
    EXPECT_STREQ(del_dos, "-40");
    EXPECT_STREQ(argv[0], "c:\\author\\Rezu.Exe");
}

TEST_F(CommandLine, OverlongArgumentsNeverPassTheirBuffers) {
    // A file name or ratio that does not fit is refused: cut, it could name another file or number.
    const std::string name250(250, 'n'), name251(251, 'n');
    EXPECT_FALSE(start({hosted_path, name250, "1", "1", "0", REZU_TOKEN_LONG}).exited);
    EXPECT_EQ(std::string(file_rec_s), name250);
    fake::reset();
    expect_refused(start({hosted_path, name251, "1", "1", "0", REZU_TOKEN_LONG}), "file name of 251");
    fake::reset();
    // 3 + 241 + 6 characters make exactly 250, the longest path that fits; one more must be
    // refused.
    const std::string own250 = "C:\\" + std::string(241, 'D') + "\\A.EXE", own251 = own250 + "X";
    ASSERT_EQ(own250.size(), 250u);
    EXPECT_FALSE(start({own250}).exited);
    EXPECT_EQ(std::string(file_rec_s), own250);
    fake::reset();
    expect_refused(start({own251}), "own path of 251");

    // Both texts mean 0.5, so only the length, 25 against 26, can cause the refusal.
    const std::string ratio25 = "0.5" + std::string(22, '0'), ratio26 = ratio25 + "0";
    for (bool standalone : {true, false}) {
        fake::reset();
        EXPECT_FALSE((standalone ? start({own_path, ratio25}) : start(hosted(ratio25))).exited);
        EXPECT_EQ(factor_ratio, 0.5f);
        fake::reset();
        expect_refused(standalone ? start({own_path, ratio26}) : start(hosted(ratio26)), "ratio of 26");
    }

    // Only the first characters of these two count, so they are cut to fit.
    fake::reset();
    const std::string reps(40, '7'), pause(40, '8');
    EXPECT_FALSE(start({hosted_path, "V", "1", reps, pause, REZU_TOKEN_LONG}).exited);
    // The last byte of each buffer is left for the terminator, hence the size less one.
    EXPECT_EQ(std::string(rep_dos), reps.substr(0, sizeof rep_dos - 1));
    EXPECT_EQ(std::string(del_dos), pause.substr(0, sizeof del_dos - 1));
}

}  // namespace
