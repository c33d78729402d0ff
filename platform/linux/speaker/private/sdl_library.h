// SDL2, loaded when the audio output opens. Linked in, its fifty-odd
// libraries would be loaded and set up at every start, before the first
// sound, also by runs that never open a device.
#pragma once

#include <SDL2/SDL.h>

namespace speaker::sdl {

#define REZU_SDL_CALLS(X)                                                                           \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetError) X(SDL_OpenAudioDevice) \
    X(SDL_CloseAudioDevice) X(SDL_PauseAudioDevice) X(SDL_QueueAudio) X(SDL_GetQueuedAudioSize)    \
    X(SDL_GetTicks) X(SDL_Delay)

struct calls {
#define REZU_SDL_POINTER(name) decltype(&::name) name;
    REZU_SDL_CALLS(REZU_SDL_POINTER)
#undef REZU_SDL_POINTER
};

// The library's functions, or null (after setting why) when it cannot be loaded.
const calls* load(const char** why);

}  // namespace speaker::sdl
