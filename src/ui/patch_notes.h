#pragma once
// The framed news panel on the left of the main screen.

#include <string>
#include <string_view>
#include <vector>

#include "state/launcher_state.h"
#include "ui/fonts.h"

struct ImDrawList;

namespace ombrel {

// What the list shows while there are no entries.
[[nodiscard]] std::string_view patch_notes_placeholder(Phase phase);

// The panel at (24, 178)–(408, 432): frame, heading, version, divider, the scrolling list and its
// bottom fade. Opens a child window of the current window for the list.
void draw_patch_notes_panel(ImDrawList& painter, const LauncherState& snapshot,
                            const FontLibrary& fonts);

// The list's content at the cursor of the current window: the placeholder, or one bulleted,
// wrapped paragraph per entry.
void patch_notes_list(Phase phase, const std::vector<std::string>& patch_notes,
                      const FontLibrary& fonts);

}  // namespace ombrel
