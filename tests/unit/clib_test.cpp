// The C library functions the core converts its texts with. They are our own,
// not the host's: the DOS target's library reads decimal only, and the host's
// strtod/atof would also take "0x2", "inf" and "nan", so the same command line
// or header would give other settings on the two platforms.
#include <stdlib.h>

#include <cmath>

#include "unit.h"

namespace {

TEST(Clib, AtolSkipsWhiteSpaceTakesSignAndDigits) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"  -1", -1},           {"  +2", 2},          {"9973.6", 9973},   {"   1", 1},
        {"    0", 0},           {"\t\n\v\f\r 42", 42}, {"12a", 12},        {"12 3", 12},
        {"", 0},                {"a1", 0},             {"+-1", 0},         {"- 1", 0},
        {"\x08" "5", 0},        {"\x0e" "5", 0},       {"-", 0},           {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"   \0" "77", 0},  // a NUL ends the text: what lies after it is not read
    };
    for (const auto& c : cases) EXPECT_EQ(pc::atol(c.text), c.value) << '"' << c.text << '"';
}

TEST(Clib, AtolWrapsInsteadOfTrapping) {
    // Beyond 32 bits the value wraps, as the target's does; never undefined.
    EXPECT_EQ(pc::atol("4294967297"), 1);
}

TEST(Clib, AtofReadsDecimalOnly) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.5", 0.5}, {"2", 2.0},     {"2x", 2.0},     {"99999", 99999.0}, {"1e5", 1e5},
        {"1e40", 1e40}, {"-3", -3.0}, {"  +2.5", 2.5}, {".5", 0.5},        {"5.", 5.0},
        {"1e", 1.0},  {"1e+", 1.0},   {"2E-1", 0.2},   {"0x2", 0.0},       {"inf", 0.0},
        {"nan", 0.0}, {"INFINITY", 0.0}, {"abc", 0.0}, {"", 0.0},          {".", 0.0},
        {"-", 0.0},   {"e5", 0.0},    {"\t1.25", 1.25},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::atof(c.text), c.value) << '"' << c.text << '"';
}

TEST(Clib, AtofNearTheRatioLimitRoundsAsAFloat) {
    EXPECT_EQ(static_cast<float>(pc::atof("99999.003")), 99999.0f);
    const float above = static_cast<float>(pc::atof("99999.004"));
    EXPECT_GT(above, 99999.0f);
    EXPECT_EQ(above, std::nextafter(99999.0f, 1e6f));
}

TEST(Clib, AtofAgreesWithTheHostOnPlainDecimals) {
    // Where the host's conversion reads the same text, the values must agree.
    const char* texts[] = {"0.1", "9973.6", "0.001", "123456.789", "1.5e-3", "3.14159265358979",
                           "0.75", "1e-300", "1e300", "12345678901234567890123", "0.000000000000000000001"};
    for (const char* t : texts) EXPECT_EQ(pc::atof(t), strtod(t, nullptr)) << t;
}

TEST(Clib, StrrevReversesInPlace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"\\REZU.EXE", "EXE.UZER\\"}};
    for (const auto& c : cases) {
        char buf[32];
        pc::strcpy(buf, c.in);
        EXPECT_EQ(pc::strrev(buf), buf);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(Clib, StruprChangesOnlyAtoZ) {
    char buf[] = "az AZ 09 `{@[ \xe9\xe0 rezu.exe";
    EXPECT_EQ(pc::strupr(buf), buf);
    EXPECT_STREQ(buf, "AZ AZ 09 `{@[ \xe9\xe0 REZU.EXE");
}

TEST(Clib, StrcmpComparesBytesUnsigned) {
    EXPECT_EQ(pc::strcmp("RZU", "RZU"), 0);
    EXPECT_EQ(pc::strcmp("", ""), 0);
    EXPECT_LT(pc::strcmp("RZU", "RZUX"), 0);
    EXPECT_GT(pc::strcmp("RZUX", "RZU"), 0);
    EXPECT_NE(pc::strcmp("rzu", "RZU"), 0);
    EXPECT_LT(pc::strcmp("abc", "abd"), 0);
    EXPECT_GT(pc::strcmp("\xff", "a"), 0);
}

TEST(Clib, StrcpyAndStrlen) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pc::strcpy(buf, "abc"), buf);
    EXPECT_EQ(memcmp(buf, "abc\0xxxx", 8), 0);
    EXPECT_EQ(pc::strlen(""), 0u);
    EXPECT_EQ(pc::strlen("abc"), 3u);
}

}  // namespace
