#include "quote_name.h"

namespace {

// The length of the printable UTF-8 character at s, or 0 for a byte that
// must be escaped: C0 and C1 controls, DEL, and what is no UTF-8 (a stray
// or overlong byte, a surrogate, beyond U+10FFFF).
size_t printable_length(const unsigned char* s, size_t left) {
    const unsigned char b = s[0];
    if (b < 0x20 || b == 0x7f) return 0;
    if (b < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        if (b == 0xc2) lo = 0xa0;  // U+0080 to U+009F are controls
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        if (b == 0xe0) lo = 0xa0;
        if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0) lo = 0x90;
        if (b == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (left < n || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xbf) return 0;
    return n;
}

// An escape as $'...' reads it: the letters ls uses, else three octal digits.
size_t escape(unsigned char b, char* e) {
    const char* letters = "\a\b\t\n\v\f\r";
    const char* names = "abtnvfr";
    for (int i = 0; letters[i]; ++i)
        if (b == static_cast<unsigned char>(letters[i])) {
            e[0] = '\\';
            e[1] = names[i];
            return 2;
        }
    e[0] = '\\';
    e[1] = static_cast<char>('0' + (b >> 6));
    e[2] = static_cast<char>('0' + ((b >> 3) & 7));
    e[3] = static_cast<char>('0' + (b & 7));
    return 4;
}

// Counts the quoted text, or writes it where it fits: whole, or up to the
// last item that leaves room for "'..." and the NUL.
class writer {
public:
    writer(char* out, size_t room) : out_(out), room_(room) {}
    void put(const char* s, size_t n) {
        if (out_ && !cut_ && used_ + n + 4 < room_) {
            for (size_t i = 0; i < n; ++i) out_[used_ + i] = s[i];
            used_ += n;
        } else {
            cut_ = true;
        }
        total_ += n;
    }
    size_t total() const { return total_; }
    void finish() {
        if (!out_) return;
        if (cut_) {
            const char* more = "'...";
            for (size_t i = 0; more[i]; ++i) out_[used_++] = more[i];
        }
        out_[used_] = '\0';
    }

private:
    char* out_;
    size_t room_;
    size_t used_ = 0, total_ = 0;
    bool cut_ = false;
};

void quote(const unsigned char* s, size_t len, writer& w) {
    bool in_escapes = false;
    w.put("'", 1);
    for (size_t i = 0; i < len;) {
        if (s[i] == '\'') {
            w.put("'\\''", 4);
            in_escapes = false;
            ++i;
        } else if (const size_t n = printable_length(s + i, len - i)) {
            if (in_escapes) w.put("''", 2);
            in_escapes = false;
            w.put(reinterpret_cast<const char*>(s + i), n);
            i += n;
        } else {
            if (!in_escapes) w.put("'$'", 3);
            in_escapes = true;
            char e[4];
            w.put(e, escape(s[i], e));
            ++i;
        }
    }
    w.put("'", 1);
}

}  // namespace

size_t quote_name(const char* name, size_t len, char* out, size_t cap) {
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    writer count(nullptr, 0);
    quote(s, len, count);
    if (!out || cap == 0) return count.total();
    if (count.total() < cap) {
        writer whole(out, count.total() + 5);  // room enough: nothing is cut
        quote(s, len, whole);
        whole.finish();
    } else if (cap < 5) {
        out[0] = '\0';
    } else {
        writer part(out, cap);
        quote(s, len, part);
        part.finish();
    }
    return count.total();
}

bool name_is_plain_text(const char* name, size_t len) {
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    for (size_t i = 0; i < len;) {
        const size_t n = printable_length(s + i, len - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}
