/* The floor under the launcher's window figures: a bare GLFW window with the launcher's OpenGL
 * 3.2 core context and size, which only clears and swaps, ten times a second, until ended. */
#include <GLFW/glfw3.h>
#include <stdio.h>

static void print_error(int code, const char* description) {
  fprintf(stderr, "GLFW error %d: %s\n", code, description);
}

int main(void) {
  glfwSetErrorCallback(print_error);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(960, 540, "bare", NULL, NULL);
  if (window == NULL) return 1;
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
