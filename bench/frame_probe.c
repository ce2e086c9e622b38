/* Measurement shim for bench/window_bench.py, loaded with LD_PRELOAD into an unchanged launcher:
 * after each glfwSwapBuffers it writes "frame-number monotonic-ns" to the descriptor named by
 * OMBREL_PROBE_FD, and the OpenGL renderer's name once, so frames are counted from outside. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct GLFWwindow GLFWwindow;
typedef void (*SwapFunction)(GLFWwindow*);
typedef const unsigned char* (*GetStringFunction)(unsigned int);

#define PROBE_GL_RENDERER 0x1F01

void glfwSwapBuffers(GLFWwindow* window) {
  static SwapFunction real_swap;
  static long long frames;
  if (real_swap == NULL) real_swap = (SwapFunction)dlsym(RTLD_NEXT, "glfwSwapBuffers");
  if (real_swap == NULL) abort();
  real_swap(window);

  const char* fd_text = getenv("OMBREL_PROBE_FD");
  if (fd_text == NULL) return;
  const int fd = atoi(fd_text);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  ++frames;
  if (frames == 1) {
    GetStringFunction get_string = (GetStringFunction)dlsym(RTLD_DEFAULT, "glGetString");
    const unsigned char* renderer = get_string ? get_string(PROBE_GL_RENDERER) : NULL;
    dprintf(fd, "renderer %s\n", renderer ? (const char*)renderer : "unknown");
  }
  dprintf(fd, "frame %lld %lld\n", frames, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
}
