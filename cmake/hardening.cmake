# Debian's hardening of the Linux programs, as dpkg-buildflags gives it with
# hardening=+all: fortified C library calls, and a relocation table that is
# resolved at start and then read-only. Position independence is the
# compiler's default already. The DOS and WebAssembly builds compile with
# flags of their own and are not touched.
#
# Fortification needs an optimising build, and would hide calls from the
# sanitizers' interceptors, so Debug and sanitizer builds go without it.
if(NOT REZU_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro,-z,now)
