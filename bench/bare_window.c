/* The floor under the launcher's window figures: a bare GLFW window with the launcher's OpenGL
 * 3.2 core context and size, which only clears and swaps, ten times a second, until ended.
 * Usage: bare_window [WIDTH HEIGHT [hidden]]; hidden places it where the launcher's screenshot
 * mode does, unmapped at (-20000, -20000). */
#include <GLFW/glfw3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_error(int code, const char* description) {
  fprintf(stderr, "GLFW error %d: %s\n", code, description);
}

int main(int argc, char** argv) {
  const int width = argc > 2 ? atoi(argv[1]) : 960;
  const int height = argc > 2 ? atoi(argv[2]) : 540;
  const int hidden = argc > 3 && strcmp(argv[3], "hidden") == 0;
  glfwSetErrorCallback(print_error);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, hidden ? GLFW_FALSE : GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(width, height, "bare", NULL, NULL);
  if (window == NULL) return 1;
  if (hidden) glfwSetWindowPos(window, -20000, -20000);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  while (!glfwWindowShouldClose(window)) {
    glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    glfwWaitEventsTimeout(0.1);
  }
  glfwTerminate();
  return 0;
}
