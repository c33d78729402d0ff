// Prints what the C library functions of the run module give for a table of
// texts, one line each, in a form that the DOS and the Linux build of this
// same file must print alike.
#include "pc.h"

namespace {

// An entry's index is printed and its text is compared with the following one, so inserting or
// reordering changes other lines too. Literals such as "\x08" "5" are split because a hex escape
// would otherwise take the 5 as another digit.
const char* const texts[] = {
    "  -1", "  +2", "9973.6", "   1", "    0", "\t\n\v\f\r 42", "12a", "12 3", "", "a1", "+-1", "- 1",
    "\x08" "5", "\x0e" "5", "-", "007", "2147483647", "-2147483648", "4294967297", "0.5", "2", "2x",
    "99999", "1e5", "1e40", "-3", "  +2.5", ".5", "5.", "1e", "1e+", "2E-1", "0x2", "inf", "nan",
    "INFINITY", "abc", ".", "e5", "\t1.25", "99999.003", "99999.004", "0.1", "0.001", "123456.789",
    "1.5e-3", "3.14159265358979", "0.75", "1e-300", "1e300", "12345678901234567890123",
    "0.000000000000000000001", "1e999", "-1e-999", "az AZ 09 `{@[ \xe9\xe0 rezu.exe", "\\REZU.EXE", "ab",
    "RZU", "RZUX", "rzu", "\xff",
};

// Nothing checks the bound: a text of n characters needs 52 + 6n bytes, two more if the "! " mark
// appears, plus the terminator, so 76 characters is the limit.
char line[512];
uint32_t used;

void put(const char* s) {
    while (*s != '\0') line[used++] = *s++;
}

// At most 16 digits fit in out; higher digits of v are dropped.
void put_hex(uint64_t v, int digits) {
    char out[17];
    for (int i = 0; i < digits; ++i) {
        const int d = static_cast<int>((v >> (4 * (digits - 1 - i))) & 15u);
        out[i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    }
    out[digits] = '\0';
    put(out);
    put(" ");
}

// Only the sign of a strcmp result is portable, not its size.
int sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

}  // namespace

int main(int, char*[]) {
    // Whether the FPU keeps the 64-bit mantissa (some emulators keep 53 bits).
    volatile long double one = 1.0L;
    // This is 2^-60: added to 1 it survives in a 64-bit mantissa but rounds away in 53 bits,
    // leaving a difference of 0.
    volatile long double tiny = 1.0L / 1152921504606846976.0L;
    pc::printf((one + tiny) - one == 0 ? "fpu double\n" : "fpu extended\n");

    const uint32_t n = sizeof texts / sizeof texts[0];
    for (uint32_t i = 0; i < n; ++i) {
        const char* t = texts[i];
        used = 0;
        put_hex(i, 2);
        put_hex(static_cast<uint32_t>(pc::atol(t)), 8);
        const double d = pc::atof(t);
        uint64_t bits;
        // Raw bits expose a last-place difference or a negative zero.
        __builtin_memcpy(&bits, &d, sizeof bits);
        put_hex(bits, 16);
        const float f = static_cast<float>(d);
        uint32_t fbits;
        __builtin_memcpy(&fbits, &f, sizeof fbits);
        put_hex(fbits, 8);
        put_hex(pc::strlen(t), 4);
        char buf[128];
        pc::strcpy(buf, t);
        put(pc::strrev(buf) == buf ? "" : "! ");
        for (uint32_t k = 0; buf[k] != '\0'; ++k) put_hex(static_cast<uint8_t>(buf[k]), 2);
        put("/ ");
        // The reversal worked in place, so buf needs a fresh copy.
        pc::strcpy(buf, t);
        pc::strupr(buf);
        for (uint32_t k = 0; buf[k] != '\0'; ++k) put_hex(static_cast<uint8_t>(buf[k]), 2);
        const char* next = texts[(i + 1) % n];
        put("/ ");
        // Less, equal and greater print as 0, 1 and 2.
        put_hex(static_cast<uint32_t>(sign(pc::strcmp(t, next)) + 1), 1);
        put_hex(static_cast<uint32_t>(sign(pc::strcmp(t, t)) + 1), 1);
        put("\n");
        line[used] = '\0';
        pc::printf(line);
    }
    return 0;
}
