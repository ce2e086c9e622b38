/* Measurement shim for bench/window_bench.py, loaded with LD_PRELOAD into an unchanged launcher:
 * after each glfwSwapBuffers it writes "frame frame-number monotonic-ns VmHWM-kB" to the
 * descriptor named by OMBREL_PROBE_FD, and the OpenGL renderer's name once, so frames and the
 * peak memory up to each of them are seen from outside. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long peak_kb(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  }
  fclose(status);
  return kb;
}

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
  dprintf(fd, "frame %lld %lld %ld\n", frames, (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
          peak_kb());
}
