#include "ui_harness.h"

#include "ui/theme.h"

namespace ombrel::test {

UiHarness::UiHarness(FontLibrary* fonts) : fonts_(fonts ? fonts : &own_fonts_) {
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(960, 540);
  io.DisplayFramebufferScale = ImVec2(1, 1);
  io.DeltaTime = 1.0f / 30.0f;
  // As the launcher's renderer: long draw lists start new vertex offsets.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  apply_theme(*fonts_, 1.0f);
  // No renderer: any non-null id satisfies the toolkit.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
  io.MousePos = ImVec2(-1, -1);
}

UiHarness::~UiHarness() {
  ImGui::DestroyContext(context_);
}

void UiHarness::frame(const std::function<void(ImDrawList&)>& body) {
  ImGui::SetCurrentContext(context_);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(960, 540));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  constexpr ImGuiWindowFlags PANEL =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  // End must follow Begin whatever Begin returns; only the body is conditional.
  if (ImGui::Begin("##harness", nullptr, PANEL)) body(*ImGui::GetWindowDrawList());
  ImGui::End();
  ImGui::PopStyleVar(3);
  // Taken now because the next NewFrame resets the cursor to the arrow.
  cursor_ = ImGui::GetMouseCursor();
  ImGui::Render();
}

void UiHarness::frames(int count, const std::function<void(ImDrawList&)>& body) {
  for (int i = 0; i < count; ++i) frame(body);
}

void UiHarness::move_mouse(ImVec2 position) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = position;
}

void UiHarness::set_button(bool down) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[0] = down;
}

// Runs five frames: hover, press, move, release and one more with the button up. The first lets
// ImGui know the window before the press arrives, and the last would expose a click reported late
// or twice.
int UiHarness::click(ImVec2 press, ImVec2 release, const std::function<bool(ImDrawList&)>& body) {
  int reported = 0;
  auto run = [&](ImDrawList& painter) { reported += body(painter) ? 1 : 0; };
  move_mouse(press);
  frame(run);
  set_button(true);
  frame(run);
  move_mouse(release);
  frame(run);
  set_button(false);
  frame(run);
  frame(run);
  return reported;
}

std::vector<Vertex> UiHarness::vertices() const {
  std::vector<Vertex> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  // Only what some triangle uses is on screen: indices are followed as the renderer does, with
  // each command's vertex offset, so a vertex no index reaches (an overflowed index) is missing.
  for (int list = 0; list < data->CmdListsCount; ++list) {
    const ImDrawList* draw_list = data->CmdLists[list];
    std::vector<bool> used(static_cast<std::size_t>(draw_list->VtxBuffer.Size), false);
    for (const ImDrawCmd& command : draw_list->CmdBuffer) {
      if (command.UserCallback != nullptr) continue;
      for (unsigned i = 0; i < command.ElemCount; ++i) {
        const unsigned index =
            command.VtxOffset + draw_list->IdxBuffer[static_cast<int>(command.IdxOffset + i)];
        if (index < used.size()) used[index] = true;
      }
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
      if (!used[i]) continue;
      const ImDrawVert& vertex = draw_list->VtxBuffer[static_cast<int>(i)];
      out.push_back({vertex.pos, vertex.col});
    }
  }
  return out;
}

std::vector<Vertex> UiHarness::vertices_with(ImU32 col, ImVec2 min, ImVec2 max) const {
  std::vector<Vertex> out;
  for (const Vertex& vertex : vertices()) {
    if (vertex.col == col && vertex.pos.x >= min.x && vertex.pos.x <= max.x &&
        vertex.pos.y >= min.y && vertex.pos.y <= max.y) {
      out.push_back(vertex);
    }
  }
  return out;
}

}  // namespace ombrel::test
