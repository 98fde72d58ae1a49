// A bare SDL window beside the program in its benchmarks: a GL 4.5 core context made the way
// the program makes its own, one frame cleared to a fixed colour, and then either waiting for
// events ("wait") or clearing and swapping every 100 ms ("swap") until it is closed.
#include <SDL.h>
#include <epoxy/gl.h>

#include <string_view>

int main(int argc, char** argv) {
  const bool swap = argc > 1 && std::string_view(argv[1]) == "swap";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("Window peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1024, 768,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_SetSwapInterval(0);
  const auto frame = [&] {
    glClearColor(0.2f, 0.4f, 0.8f, 1.0f);  // #3366CC
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
  };
  frame();
  constexpr Uint32 kPeriodMs = 100;
  Uint32 next = SDL_GetTicks() + kPeriodMs;
  for (bool open = true; open;) {
    SDL_Event e;
    int got = 0;
    if (swap) {
      const Uint32 now = SDL_GetTicks();
      got = SDL_WaitEventTimeout(&e, next > now ? int(next - now) : 0);
    } else {
      got = SDL_WaitEvent(&e);
    }
    if (got && (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))) open = false;
    if (swap && SDL_GetTicks() >= next) {
      frame();
      while (next <= SDL_GetTicks()) next += kPeriodMs;
    }
  }
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
