/*
 * Owns the shader program, buffers and textures that put Dear ImGui's draw lists on the screen.
 * Creation builds the program and records the vertex layout once; the uploads then make textures
 * whose names come back in the draw commands, and each render call streams the lists through the
 * same two buffers. The OpenGL context must be current for all of this, destruction included,
 * because the destructor deletes the GL objects.
 */
#include "shell/renderer.h"

#include <imgui.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gl.h"
#include "shell/window.h"

namespace ombrel {
namespace {

// The toolkit's own GLSL 1.50 pair, unchanged: the same shader gives the same pixels.
constexpr const char* VERTEX_SHADER =
    "#version 150\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

// The vertex colour multiplies the texel, so a texture that reads as white with coverage in its
// alpha gives glyphs the colour of their vertices.
constexpr const char* FRAGMENT_SHADER =
    "#version 150\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

// On success the caller owns the shader and must delete it; on failure it is deleted here and the
// driver's log, cut to the buffer's size, goes into the error.
Result<GLuint> compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  std::string log(1024, '\0');
  GLsizei length = 0;
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &length, log.data());
  // The reported length leaves out the terminating zero, so this trims the unused tail of the
  // buffer.
  log.resize(static_cast<std::size_t>(length));
  glDeleteShader(shader);
  return Error{std::string("the OpenGL shader does not compile: ") + log};
}

// A core profile has no single extension string to search, so the names are asked for one at a
// time and compared whole.
bool has_extension(std::string_view name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (extension != nullptr && name == extension) return true;
  }
  return false;
}

}  // namespace

Result<Renderer> Renderer::create() {
  Result<GLuint> vertex = compile(GL_VERTEX_SHADER, VERTEX_SHADER);
  if (!vertex) return Error{vertex.error()};
  Result<GLuint> fragment = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
  if (!fragment) {
    // The vertex shader is still a bare name with no owner here, so it has to be deleted by hand.
    glDeleteShader(vertex.value());
    return Error{fragment.error()};
  }
  // From here on the GL names are stored in this object, so its destructor frees the program when
  // linking fails.
  Renderer renderer;
  renderer.program_ = glCreateProgram();
  glAttachShader(renderer.program_, vertex.value());
  glAttachShader(renderer.program_, fragment.value());
  glLinkProgram(renderer.program_);
  // A deleted shader lives on while it is attached to a program; detaching first lets both be
  // freed at once.
  glDetachShader(renderer.program_, vertex.value());
  glDetachShader(renderer.program_, fragment.value());
  glDeleteShader(vertex.value());
  glDeleteShader(fragment.value());
  GLint linked = GL_FALSE;
  glGetProgramiv(renderer.program_, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return Error{"the OpenGL shader program does not link"};

  renderer.projection_location_ = glGetUniformLocation(renderer.program_, "ProjMtx");
  renderer.texture_location_ = glGetUniformLocation(renderer.program_, "Texture");
  // The shaders fix no attribute locations, so the linker's choice is read back and used for the
  // layout below.
  const auto position = static_cast<GLuint>(glGetAttribLocation(renderer.program_, "Position"));
  const auto uv = static_cast<GLuint>(glGetAttribLocation(renderer.program_, "UV"));
  const auto color = static_cast<GLuint>(glGetAttribLocation(renderer.program_, "Color"));

  glGenVertexArrays(1, &renderer.vertex_array_);
  glGenBuffers(1, &renderer.vertex_buffer_);
  glGenBuffers(1, &renderer.index_buffer_);
  // The vertex array records the index buffer binding, the enabled attributes and, for each
  // attribute, the vertex buffer bound when its pointer is set. It must therefore be bound first,
  // and render needs only to bind it again.
  glBindVertexArray(renderer.vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, renderer.vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, renderer.index_buffer_);
  glEnableVertexAttribArray(position);
  glEnableVertexAttribArray(uv);
  glEnableVertexAttribArray(color);
  constexpr auto STRIDE = static_cast<GLsizei>(sizeof(ImDrawVert));
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, STRIDE,
                        reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, STRIDE,
                        reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
  // Normalised, so the colour bytes 0 to 255 reach the shader as 0.0 to 1.0.
  glVertexAttribPointer(color, 4, GL_UNSIGNED_BYTE, GL_TRUE, STRIDE,
                        reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  glBindVertexArray(0);

  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Texture swizzling is core from OpenGL 3.3; a 3.2 context may still offer it as an extension.
  renderer.swizzle_ =
      major > 3 || (major == 3 && minor >= 3) || has_extension("GL_ARB_texture_swizzle");

  // Draw lists beyond 64 Ki vertices keep 16-bit indices and draw with a base vertex.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  return renderer;
}

// Zeroing the source's names leaves its destructor nothing to delete; the uniform locations are
// plain numbers and can be copied.
Renderer::Renderer(Renderer&& other) noexcept
    : program_(std::exchange(other.program_, 0)),
      vertex_array_(std::exchange(other.vertex_array_, 0)),
      vertex_buffer_(std::exchange(other.vertex_buffer_, 0)),
      index_buffer_(std::exchange(other.index_buffer_, 0)),
      projection_location_(other.projection_location_),
      texture_location_(other.texture_location_),
      swizzle_(other.swizzle_),
      textures_(std::move(other.textures_)) {}

Renderer::~Renderer() {
  if (!textures_.empty())
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  if (vertex_buffer_ != 0) glDeleteBuffers(1, &vertex_buffer_);
  if (index_buffer_ != 0) glDeleteBuffers(1, &index_buffer_);
  if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
  if (program_ != 0) glDeleteProgram(program_);
}

// Leaves the new texture bound, because the upload functions go on to set its parameters and
// pixels. Its name is also kept in the list that the destructor deletes.
std::optional<std::uint32_t> Renderer::new_texture(bool linear_filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return std::nullopt;
  const GLint filter = linear_filter ? GL_LINEAR : GL_NEAREST;
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter expects mipmaps, and as none are uploaded the texture would be
  // incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // Rows are tightly packed. With the default alignment of 4, a one-channel row 5 pixels wide
  // would be read as 8 bytes and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  textures_.push_back(texture);
  return texture;
}

std::optional<std::uint32_t> Renderer::upload_rgba(const Image& image, bool linear_filter) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const std::optional<std::uint32_t> texture = new_texture(linear_filter);
  if (!texture) return std::nullopt;
  // Without clamping, linear filtering at a border would blend in pixels from the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  return texture;
}

std::optional<std::uint32_t> Renderer::upload_alpha(int width, int height,
                                                    const std::uint8_t* alpha) {
  if (width <= 0 || height <= 0 || alpha == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> texture = new_texture(true);
  if (!texture) return std::nullopt;
  if (swizzle_) {
    // Stored as one channel; the sampler reads it as (1, 1, 1, coverage), as an RGBA atlas would.
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    return texture;
  }
  // A 3.2 context without swizzling: white RGBA, built only for the upload.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Everything starts at 255 and only the alpha bytes are replaced, so a coverage of 128 becomes
  // (255, 255, 255, 128), matching what the swizzle yields.
  std::vector<std::uint8_t> rgba(pixels * 4, 0xFF);
  for (std::size_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = alpha[i];
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return texture;
}

void Renderer::render(const ImDrawData& draw_data, int fb_width, int fb_height) {
  if (fb_width <= 0 || fb_height <= 0) return;

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Colours use straight alpha; the separate factors for the alpha channel accumulate coverage
  // instead of multiplying the source alpha by itself.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glViewport(0, 0, fb_width, fb_height);

  const float left = draw_data.DisplayPos.x;
  const float right = draw_data.DisplayPos.x + draw_data.DisplaySize.x;
  const float top = draw_data.DisplayPos.y;
  const float bottom = draw_data.DisplayPos.y + draw_data.DisplaySize.y;
  // Each inner row is one column of the matrix, as OpenGL stores it. For a 960 x 540 display at
  // the origin, x runs from 0 to -1 up to 960 to 1, while y = 0 maps to 1 and y = 540 to -1, which
  // puts the origin at the top left.
  const float projection[4][4] = {
      {2.0f / (right - left), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (top - bottom), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.0f, 1.0f},
  };
  glUseProgram(program_);
  glUniform1i(texture_location_, 0);
  glUniformMatrix4fv(projection_location_, 1, GL_FALSE, &projection[0][0]);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(vertex_array_);
  // The vertex array does not restore this binding, and the vertex upload below writes to whatever
  // buffer is bound here.
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);

  const ImVec2 clip_offset = draw_data.DisplayPos;
  const ImVec2 clip_scale = draw_data.FramebufferScale;
  constexpr GLenum INDEX_TYPE = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  for (int n = 0; n < draw_data.CmdListsCount; ++n) {
    const ImDrawList& list = *draw_data.CmdLists[n];
    // Each list replaces the contents of both buffers, so its draws must be issued before the next
    // list is uploaded.
    glBufferData(
        GL_ARRAY_BUFFER,
        static_cast<GLsizeiptr>(list.VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
        list.VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(
        GL_ELEMENT_ARRAY_BUFFER,
        static_cast<GLsizeiptr>(list.IdxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx)),
        list.IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.UserCallback != nullptr) {
        if (command.UserCallback != ImDrawCallback_ResetRenderState) {
          command.UserCallback(&list, &command);
        }
        continue;
      }
      // Clip rectangles are in display coordinates; subtracting the display's origin and scaling
      // gives framebuffer pixels.
      const ImVec2 clip_min((command.ClipRect.x - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.y - clip_offset.y) * clip_scale.y);
      const ImVec2 clip_max((command.ClipRect.z - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.w - clip_offset.y) * clip_scale.y);
      // An empty rectangle shows nothing, and a negative size would be an OpenGL error.
      if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
      // OpenGL counts scissor rows from the bottom. With a framebuffer 1080 high and a scale of 2,
      // a clip from y = 10 to 50 covers pixels 20 to 100, so the box starts at 1080 - 100 = 980
      // and is 80 high.
      glScissor(static_cast<GLint>(clip_min.x),
                static_cast<GLint>(static_cast<float>(fb_height) - clip_max.y),
                static_cast<GLsizei>(clip_max.x - clip_min.x),
                static_cast<GLsizei>(clip_max.y - clip_min.y));
      glBindTexture(GL_TEXTURE_2D,
                    static_cast<GLuint>(reinterpret_cast<std::intptr_t>(command.TextureId)));
      // The index offset counts indices but OpenGL wants bytes: with 16-bit indices, 300 becomes
      // 600. The vertex offset is added to every index, which lets small indices reach vertices
      // far into the buffer.
      glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount), INDEX_TYPE,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(
                                   command.IdxOffset * sizeof(ImDrawIdx))),
                               static_cast<GLint>(command.VtxOffset));
    }
  }
  glBindVertexArray(0);
}

}  // namespace ombrel
