// MS-DOS: the memory functions that the compiler may call on its own; there is no C library.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* dst, int c, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    while (n-- != 0) *d++ = static_cast<uint8_t>(c);
    return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    while (n-- != 0) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Where the ranges overlap, each source byte must be read before it is overwritten: upwards
    // when dst is lower, from the end otherwise. Moving "abc" up one byte in ascending order would
    // leave "aaa".
    if (d < s) {
        while (n-- != 0) *d++ = *s++;
    } else {
        while (n-- != 0) d[n] = s[n];
    }
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7f; with n zero the blocks count as equal.
    for (; n != 0; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}

}
