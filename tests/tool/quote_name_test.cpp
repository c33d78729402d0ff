// Names as messages show them, and the progress line in a narrow window.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"
#include "quote_name.h"

namespace {

std::string shown(const std::string& name, size_t cap = 0) {
    std::string out(cap ? cap : quoted_room(name.size()), '#');
    const size_t whole = quote_name(name.data(), name.size(), out.data(), out.size());
    out.resize(out.find('\0'));
    if (!cap) {
        EXPECT_EQ(whole, out.size()) << name;
    }
    return out;
}

TEST(QuoteName, ReadsBackAsTheNameInAShell) {
    const struct {
        std::string name, want;
    } rows[] = {
        {"plain.rec", "'plain.rec'"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\nabc", "''$'\\n''abc'"},
        {"abc\n", "'abc'$'\\n'"},
        {"\x1b[2J\x7f\x01", "''$'\\033''[2J'$'\\177\\001'"},
        {"\a\b\t\v\f\r", "''$'\\a\\b\\t\\v\\f\\r'"},
        {"it's\nx", "'it'\\''s'$'\\n''x'"},
        {"caf\xc3\xa9 \xf0\x9f\x94\x8a", "'caf\xc3\xa9 \xf0\x9f\x94\x8a'"},  // UTF-8 stays
        {"\xc2\x9b" "1m", "''$'\\302\\233''1m'"},                            // a C1 control (CSI)
        {"\xff\xc0\x80\xed\xa0\x80\xe2\x82", "''$'\\377\\300\\200\\355\\240\\200\\342\\202'"},  // no UTF-8
    };
    for (const auto& r : rows) {
        EXPECT_EQ(shown(r.name), r.want) << r.name;
        EXPECT_EQ(name_is_plain_text(r.name.data(), r.name.size()), r.want.find('$') == std::string::npos) << r.name;
    }
}

TEST(QuoteName, KeepsToItsRoom) {
    // The dearest name: every byte costs the most, a printable byte between
    // two controls.
    std::string worst;
    for (int i = 0; i < 100; ++i) worst += i % 2 ? "\x01" : "a";
    worst += "'";
    const size_t whole = quote_name(worst.data(), worst.size(), nullptr, 0);
    EXPECT_LT(whole, quoted_room(worst.size()));
    EXPECT_EQ(shown(worst).size(), whole);
    // Cut short, it still ends quoted, says so and never passes cap.
    for (size_t cap : {5u, 6u, 12u, 40u}) {
        const std::string cut = shown(std::string("ab\ncd'ef") + std::string(100, 'x'), cap);
        EXPECT_LT(cut.size(), cap);
        EXPECT_EQ(cut.substr(cut.size() - 4), "'...") << cut;
    }
    EXPECT_EQ(shown("abc", 3), "");
}

TEST(ProgressLine, FitsTheRoomItHas) {
    const struct {
        size_t room;
        const char* want;
    } rows[] = {
        {0, "encode  25% [=====               ] 0:30 left"},
        {79, "encode  25% [=====               ] 0:30 left"},
        {40, "encode  25% [====            ] 0:30 left"},
        {29, "encode  25% [=    ] 0:30 left"},  // the narrowest bar
        {28, "encode  25% 0:30 left"},
        {20, "encode  25%"},
        {6, "encode"},
    };
    for (const auto& r : rows) EXPECT_EQ(tool::progress_pace().text("encode", 0.25, 10, r.room), r.want) << r.room;
}

}  // namespace
