// The few C library functions the run module calls, written once for every
// platform so that each converts text exactly alike: decimal only, as the
// target's library does (no hexadecimal, no "inf" or "nan").
#include "pc.h"

namespace pc {

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

char* strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++) != '\0') {
    }
    return dst;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (*p != '\0' && *p == *q) {
        ++p;
        ++q;
    }
    return static_cast<int>(*p) - static_cast<int>(*q);
}

char* strrev(char* s) {
    size_t n = strlen(s);
    for (size_t i = 0; i + 1 < n; ++i, --n) {
        const char t = s[i];
        s[i] = s[n - 1];
        s[n - 1] = t;
    }
    return s;
}

char* strupr(char* s) {
    for (char* p = s; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

// White space, a sign, decimal digits. The magnitude is kept in 32 unsigned
// bits and wraps as the target's does; the voice header's columns never reach that.
int32_t atol(const char* s) {
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t n = 0;
    while (is_digit(*s)) n = n * 10u + static_cast<uint32_t>(*s++ - '0');
    return static_cast<int32_t>(negative ? 0u - n : n);
}

// White space, a sign, digits with one optional point, an optional exponent.
// Up to 19 significant digits are kept exactly; the value is formed in
// extended precision and scaled by exact powers of ten.
double atof(const char* s) {
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint64_t mantissa = 0;
    int digits = 0;
    int32_t exp10 = 0;
    bool any = false;
    for (; is_digit(*s); ++s, any = true) {
        if (digits < 19) {
            mantissa = mantissa * 10u + static_cast<uint64_t>(*s - '0');
            if (mantissa != 0) ++digits;
        } else {
            ++exp10;
        }
    }
    if (*s == '.') {
        ++s;
        for (; is_digit(*s); ++s, any = true) {
            if (digits < 19) {
                mantissa = mantissa * 10u + static_cast<uint64_t>(*s - '0');
                if (mantissa != 0) ++digits;
                --exp10;
            }
        }
    }
    if (!any) return 0.0;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        bool eneg = false;
        if (*e == '+' || *e == '-') eneg = *e++ == '-';
        if (is_digit(*e)) {
            int32_t x = 0;
            for (; is_digit(*e); ++e)
                if (x < 100000) x = x * 10 + (*e - '0');
            exp10 += eneg ? -x : x;
        }
    }
    long double value = static_cast<long double>(mantissa);
    if (mantissa != 0) {
        // Beyond these the value is 0 or infinite in double precision anyway.
        if (exp10 > 400) exp10 = 400;
        if (exp10 < -450) exp10 = -450;
        long double scale = 1.0L;
        const int32_t m = exp10 < 0 ? -exp10 : exp10;
        long double p = 10.0L;
        for (int32_t k = m; k != 0; k >>= 1, p *= p)
            if (k & 1) scale *= p;
        value = exp10 < 0 ? value / scale : value * scale;
    }
    return static_cast<double>(negative ? -value : value);
}

}  // namespace pc
