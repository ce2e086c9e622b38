#include "shell/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <cmath>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "shell/frame_fingerprint.h"
#include "shell/gl.h"
#include "shell/renderer.h"

namespace ombrel {

namespace {

// GLFW owns the description, so it is copied into the result before another error or termination
// can free it.
std::string glfw_failure(const char* what) {
  std::string text = what;
  const char* description = nullptr;
  if (glfwGetError(&description) != GLFW_NO_ERROR && description != nullptr) {
    text += ": ";
    text += description;
  }
  return text;
}

// Borrows the window and the renderer, so it must not outlive either.
class Shell final : public CreationContext {
 public:
  Shell(GLFWwindow* window, Renderer& renderer) : window_(window), renderer_(renderer) {}

  [[nodiscard]] float pixel_density() const override {
    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(window_, &fb_width, &fb_height);
    // A framebuffer 1920 pixels wide gives 2.0; one with no width falls back to 1.
    return fb_width > 0 ? static_cast<float>(fb_width) / CONTENT_WIDTH : 1.0f;
  }

  void set_zoom(float zoom) override { zoom_ = zoom; }

  std::optional<TextureId> upload_texture(const std::string& /*name*/, const Image& image,
                                          bool linear_filter) override {
    return renderer_.upload_rgba(image, linear_filter);
  }

  std::optional<TextureId> upload_alpha_texture(const std::string& /*name*/, int width, int height,
                                                const std::uint8_t* alpha) override {
    return renderer_.upload_alpha(width, height, alpha);
  }

 private:
  GLFWwindow* window_;
  Renderer& renderer_;
  float zoom_ = 1.0f;
};

// The whole window shows the fixed logical display; the framebuffer carries zoom x backing.
void map_to_logical_display(GLFWwindow* window) {
  // Runs after the GLFW backend has filled in the real window size and before ImGui::NewFrame
  // reads it, so the fixed size wins. A 1920 x 1080 framebuffer then gets a scale of 2 on both
  // axes.
  ImGuiIO& io = ImGui::GetIO();
  int width = 0;
  int height = 0;
  int fb_width = 0;
  int fb_height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwGetFramebufferSize(window, &fb_width, &fb_height);
  if (width <= 0 || height <= 0) return;
  io.DisplaySize = ImVec2(CONTENT_WIDTH, CONTENT_HEIGHT);
  io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_width) / CONTENT_WIDTH,
                                      static_cast<float>(fb_height) / CONTENT_HEIGHT);
  if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2) {
    io.MousePos.x *= CONTENT_WIDTH / static_cast<float>(width);
    io.MousePos.y *= CONTENT_HEIGHT / static_cast<float>(height);
  }
}

// Must run between drawing and swapping, since the back buffer's contents are undefined after a
// swap.
Image read_back_buffer(GLFWwindow* window) {
  Image picture;
  glfwGetFramebufferSize(window, &picture.width, &picture.height);
  const auto row = static_cast<std::size_t>(picture.width) * 4;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(picture.height));
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  picture.rgba.resize(bottom_up.size());
  for (int y = 0; y < picture.height; ++y) {
    // OpenGL returns the bottom row first: in a picture 540 high, output row 0 comes from row 539.
    const std::size_t from = static_cast<std::size_t>(picture.height - 1 - y) * row;
    std::copy_n(
        bottom_up.begin() + static_cast<std::ptrdiff_t>(from), row,
        picture.rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row));
  }
  return picture;
}

// The system asks for the window's content again, for example after it was covered.
void mark_damaged(GLFWwindow* window) {
  if (auto* damaged = static_cast<bool*>(glfwGetWindowUserPointer(window))) *damaged = true;
}

Status run_loop(GLFWwindow* window, Renderer& renderer, Shell& shell,
                const AppFactory& create_app) {
  std::unique_ptr<WindowApp> app = create_app(shell);
  if (!app) return Error{"the launcher could not be set up"};

  std::vector<PictureEvent> pending_pictures;
  // An idle screen still runs its frames, but one identical to what is on screen is not drawn
  // again: under a software renderer, drawing is nearly all of a frame's cost.
  bool damaged = true;
  glfwSetWindowUserPointer(window, &damaged);
  glfwSetWindowRefreshCallback(window, mark_damaged);
  std::vector<unsigned char> shown_frame;
  std::vector<unsigned char> next_frame;
  bool repaint_now = true;
  double deadline = 0;
  while (!glfwWindowShouldClose(window)) {
    if (repaint_now) {
      glfwPollEvents();
    } else {
      const double wait = deadline - glfwGetTime();
      if (wait > 0) {
        glfwWaitEventsTimeout(wait);
      } else {
        glfwPollEvents();
      }
    }

    ImGui_ImplGlfw_NewFrame();
    map_to_logical_display(window);
    ImGui::NewFrame();

    FrameInput input{std::move(pending_pictures)};
    pending_pictures.clear();
    WindowCommands commands;
    app->frame(input, commands);
    ImGui::Render();

    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    frame_fingerprint(*ImGui::GetDrawData(), fb_width, fb_height, next_frame);
    if (damaged || commands.picture_requested() || next_frame != shown_frame) {
      glViewport(0, 0, fb_width, fb_height);
      glClearColor(0.f, 0.f, 0.f, 1.f);
      glClear(GL_COLOR_BUFFER_BIT);
      renderer.render(*ImGui::GetDrawData(), fb_width, fb_height);
      if (commands.picture_requested()) pending_pictures.push_back({read_back_buffer(window)});
      glfwSwapBuffers(window);
      shown_frame.swap(next_frame);
      damaged = false;
    }

    if (commands.close_requested()) break;
    repaint_now = commands.repaint_now() || !pending_pictures.empty();
    deadline = glfwGetTime() + commands.repaint_after().value_or(1.0);
  }
  app.reset();
  glfwSetWindowRefreshCallback(window, nullptr);
  glfwSetWindowUserPointer(window, nullptr);
  return Status::success();
}

// Runs a preparation on its own thread and joins it when destroyed; without a thread to be had,
// it runs at once. An exception it throws comes back from `join`.
class PreparationThread {
 public:
  // The thread uses this object and the caller's preparation by reference: neither may move or
  // vanish before it is joined.
  PreparationThread(const Preparation& prepare, float density) {
    auto run = [this, &prepare, density] {
      try {
        prepare(density);
      } catch (...) {
        failure_ = std::current_exception();
      }
    };
    try {
      thread_ = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  PreparationThread(const PreparationThread&) = delete;
  PreparationThread& operator=(const PreparationThread&) = delete;
  // Covers the early returns of run_window: they wait for the work to end and drop any exception
  // it stored.
  ~PreparationThread() {
    if (thread_.joinable()) thread_.join();
  }

  void join() {
    if (thread_.joinable()) thread_.join();
    // The stored exception is read only after the thread has ended, and taking it out means a
    // second call does not throw it again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace

Status run_window(const WindowDescription& description, float zoom, const Preparation& prepare,
                  const AppFactory& create_app) {
  // Creating the window and its OpenGL context keeps the main thread busy for a long while; the
  // other core does the preparation meanwhile.
  PreparationThread preparation(prepare, zoom > 0 ? zoom : 1.0f);
  // Init hints take effect only if set before glfwInit.
  glfwInitHint(GLFW_COCOA_CHDIR_RESOURCES, GLFW_FALSE);  // macOS: keep the working folder we got
  if (glfwInit() == GLFW_FALSE) return Error{glfw_failure("cannot open a window")};

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, description.resizable ? GLFW_TRUE : GLFW_FALSE);
  // Kept hidden until its position and icon are set, so it does not appear and then jump.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, description.application_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, description.application_name.c_str());
  glfwWindowHintString(GLFW_COCOA_FRAME_NAME, description.application_name.c_str());

  const int width = static_cast<int>(std::lround(description.width));
  const int height = static_cast<int>(std::lround(description.height));
  GLFWwindow* window = glfwCreateWindow(width, height, description.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    Status failure = Error{glfw_failure("cannot create the window")};
    glfwTerminate();
    return failure;
  }
  if (description.position) {
    glfwSetWindowPos(window, description.position->first, description.position->second);
  }
  if (!description.icon.rgba.empty()) {
    // GLFW's struct wants a mutable pointer, but the pixels are only copied.
    GLFWimage icon{description.icon.width, description.icon.height,
                   const_cast<unsigned char*>(description.icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  // The swap interval and all of the renderer's OpenGL calls need this context current.
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  if (description.visible) glfwShowWindow(window);

  // The preparation may use the toolkit's allocator, which counts into the current context: the
  // context is made only once it is done.
  try {
    preparation.join();
  } catch (const std::exception& failure) {
    glfwDestroyWindow(window);
    glfwTerminate();
    return Error{std::string("the launcher could not be set up: ") + failure.what()};
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the launcher leaves nothing behind but its own files
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);

  Status result = Status::success();
  {
    // The inner scope destroys the shell and then the renderer before the window is destroyed
    // below, while OpenGL calls still have a context.
    Result<Renderer> renderer = Renderer::create();
    if (renderer) {
      Shell shell(window, renderer.value());
      shell.set_zoom(zoom);
      result = run_loop(window, renderer.value(), shell, create_app);
    } else {
      result = Error{renderer.error()};
    }
  }

  // Undoes the setup in reverse: the backend's shutdown still needs the Dear ImGui context and the
  // window.
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return result;
}

}  // namespace ombrel
