#pragma once
// The window shell: one GLFW window with an OpenGL 3 context, Dear ImGui on a fixed 960 x 540
// logical display, and the event loop. Knows nothing about the launcher itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

struct ImGuiIO;

namespace ombrel {

inline constexpr float CONTENT_WIDTH = 960.0f;
inline constexpr float CONTENT_HEIGHT = 540.0f;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // top-down rows, 4 bytes per pixel
};

struct WindowDescription {
  std::string application_name;  // what the system lists the program as
  std::string title;
  float width = CONTENT_WIDTH;  // inner size in logical points
  float height = CONTENT_HEIGHT;
  bool resizable = false;
  bool visible = true;
  std::optional<std::pair<int, int>> position;  // absent: the system chooses
  Image icon;                                   // empty: no icon
};

// A picture of the window, delivered as an input event of a later frame.
struct PictureEvent {
  Image image;
};

// What a frame may ask of the shell.
class WindowCommands {
 public:
  void close() { close_ = true; }
  void request_picture() { picture_ = true; }
  void request_repaint() { repaint_now_ = true; }
  // Another frame no later than `seconds` from now.
  void request_repaint_after(double seconds) {
    if (!repaint_after_ || seconds < *repaint_after_) repaint_after_ = seconds;
  }

  [[nodiscard]] bool close_requested() const { return close_; }
  [[nodiscard]] bool picture_requested() const { return picture_; }
  [[nodiscard]] bool repaint_now() const { return repaint_now_; }
  [[nodiscard]] std::optional<double> repaint_after() const { return repaint_after_; }

 private:
  bool close_ = false;
  bool picture_ = false;
  bool repaint_now_ = false;
  std::optional<double> repaint_after_;
};

struct FrameInput {
  std::vector<PictureEvent> pictures;  // in arrival order
};

using TextureId = std::uintptr_t;

// Given to the app once, when the window and its context exist.
class CreationContext {
 public:
  virtual ~CreationContext() = default;
  // Physical pixels per logical point (zoom times the display's backing scale); fonts are baked
  // at this density.
  [[nodiscard]] virtual float pixel_density() const = 0;
  // Magnifies the 960 x 540 layout; the window was already opened at its zoomed size.
  virtual void set_zoom(float zoom) = 0;
  // Uploads RGBA pixels; absent when the texture cannot be made.
  virtual std::optional<TextureId> upload_texture(const std::string& name, const Image& image,
                                                  bool linear_filter) = 0;
  // Uploads one byte per pixel, drawn as white with that alpha (a font atlas), filtered linearly.
  virtual std::optional<TextureId> upload_alpha_texture(const std::string& name, int width,
                                                        int height, const std::uint8_t* alpha) = 0;
};

class WindowApp {
 public:
  virtual ~WindowApp() = default;
  // Builds the UI of one frame between ImGui::NewFrame and ImGui::Render.
  virtual void frame(const FrameInput& input, WindowCommands& commands) = 0;
};

using AppFactory = std::function<std::unique_ptr<WindowApp>(CreationContext&)>;
// Work for a second thread while the system opens the window, given the pixel density the
// window is expected to have (the zoom: the window's framebuffer is its size). No Dear ImGui
// context exists while it runs, so it may build toolkit objects that need none (a font atlas).
using Preparation = std::function<void(float pixel_density)>;

// Runs `prepare` beside opening the window, then creates the app once both are done and runs the
// event loop until the window closes. Fails when the window, its drawing surface or the app
// cannot be made.
[[nodiscard]] Status run_window(const WindowDescription& description, float zoom,
                                const Preparation& prepare, const AppFactory& create_app);

}  // namespace ombrel
