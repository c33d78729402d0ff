// The run module's entry point under another name, so that tests can call it.
#define main rezu_main
#include "rezu.cpp"
