#include "shell/frame_fingerprint.h"

#include <imgui.h>

#include <cstring>

namespace ombrel {

namespace {

template <class T>
void append(std::vector<unsigned char>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

template <class T>
void append_all(std::vector<unsigned char>& out, const ImVector<T>& items) {
  append(out, items.Size);
  if (items.Size == 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(items.Data);
  out.insert(out.end(), bytes, bytes + static_cast<std::size_t>(items.Size) * sizeof(T));
}

}  // namespace

void frame_fingerprint(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                       std::vector<unsigned char>& out) {
  out.clear();
  append(out, framebuffer_width);
  append(out, framebuffer_height);
  append(out, data.DisplayPos);
  append(out, data.DisplaySize);
  append(out, data.FramebufferScale);
  append(out, data.CmdListsCount);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    append_all(out, list.VtxBuffer);
    append_all(out, list.IdxBuffer);
    append(out, list.CmdBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Field by field: the struct has padding, whose bytes are unspecified.
      append(out, cmd.ClipRect);
      append(out, cmd.TextureId);
      append(out, cmd.VtxOffset);
      append(out, cmd.IdxOffset);
      append(out, cmd.ElemCount);
      append(out, cmd.UserCallback);
      append(out, cmd.UserCallbackData);
    }
  }
}

}  // namespace ombrel
