/*
 * Loads SDL on the first call and fills one static table of function pointers; later calls get
 * that same table, or null without a second attempt.
 */
#include "private/sdl_library.h"

#include <dlfcn.h>

namespace speaker::sdl {

const calls* load(const char** why) {
    static calls c;
    static bool tried = false, loaded = false;
    if (tried) {
        if (!loaded) *why = "SDL2 could not be loaded";
        return loaded ? &c : nullptr;
    }
    tried = true;
    // RTLD_NOW makes a function that cannot be resolved fail here, with a reason, not at its first
    // use.
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *why = "SDL2 (libSDL2-2.0.so.0) is not installed";
        return nullptr;
    }
    bool all = true;
#define REZU_SDL_FIND(name)                                                  \
    c.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    all = all && c.name;
    REZU_SDL_CALLS(REZU_SDL_FIND)
#undef REZU_SDL_FIND
    if (!all) {
        *why = "SDL2 lacks a function it should have";
        return nullptr;
    }
    loaded = true;
    return &c;
}

}  // namespace speaker::sdl
