# Puts each LOCK prefix of a compiler-written assembly file on its own line,
# so that the assembler emits it before the instruction's size prefixes.
file(READ "${FILE}" text)
string(REPLACE "\tlock " "\tlock\n\t" text "${text}")
file(WRITE "${FILE}" "${text}")
