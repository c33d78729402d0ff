// A name from outside (a file name, a setting) as a message shows it: one
// shell word, quoted as ls quotes names ('a b', 'it'\''s', 'a'$'\n''b'), so
// that a newline or an escape code in it can neither break the line nor
// drive the terminal, and the word can be pasted back into a shell. C-like:
// no heap, nothing thrown; the run module and the tool share it.
#pragma once

#include <stddef.h>

// The room the quoted text of a name of len bytes may need, its NUL included.
constexpr size_t quoted_room(size_t len) { return 7 * len + 3; }

// Writes the quoted text and a NUL into out (cap bytes; none when cap is 0).
// With too little room it ends at a whole item, quote closed, then "...".
// Returns the whole quoted text's length, as snprintf does.
size_t quote_name(const char* name, size_t len, char* out, size_t cap);

// Whether quoting would leave every byte of the name as it is: no control
// character and nothing that is not UTF-8.
bool name_is_plain_text(const char* name, size_t len);
