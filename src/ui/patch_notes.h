#pragma once
// The framed news panel on the left of the main screen.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state/launcher_state.h"
#include "state/shared_texts.h"
#include "ui/fonts.h"

struct ImDrawList;

namespace ombrel {

// The entries' heights at the list's wrap width, kept from frame to frame: a frame lays out only
// the entries it shows, whatever their number. Entries not measured yet count one row high; a
// frame measures about MEASURE_BUDGET bytes of text (a few milliseconds), so no frame, and no
// click on the close button, is held up by a long list.
class PatchNotesView {
 public:
  static constexpr std::size_t MEASURE_BUDGET = 16 * 1024;

  // Follows `notes` at `wrap_width`: an entry whose text changed is measured again. The texts
  // are compared only when `notes` is another list than the one followed last (or the width
  // changed), so neither an idle frame nor a progress frame costs more with a longer list.
  void follow(const SharedTexts& notes, float wrap_width);
  // Measures entries not measured yet, in list order, up to the budget.
  void measure(const FontLibrary& fonts);
  [[nodiscard]] float height(std::size_t entry) const { return heights_[entry]; }
  void set_height(std::size_t entry, float height);
  // Some entries still count by estimate: another frame should follow soon.
  [[nodiscard]] bool pending() const { return unmeasured_ > 0; }
  [[nodiscard]] float wrap_width() const { return wrap_width_; }

 private:
  SharedTexts texts_;  // what the heights were measured for
  std::vector<float> heights_;
  std::vector<bool> measured_;
  std::size_t unmeasured_ = 0;
  std::size_t next_ = 0;  // where measuring goes on
  float wrap_width_ = -1;
};

// What the list shows while there are no entries.
[[nodiscard]] std::string_view patch_notes_placeholder(Phase phase);

// The panel at (24, 178)–(408, 432): frame, heading, version, divider, the scrolling list and its
// bottom fade. Opens a child window of the current window for the list.
void draw_patch_notes_panel(ImDrawList& painter, const LauncherState& snapshot,
                            const FontLibrary& fonts, PatchNotesView& view);

// The list's content at the cursor of the current window: the placeholder, or one bulleted,
// wrapped paragraph per entry (only those in the window's clip rectangle are laid out).
void patch_notes_list(Phase phase, const SharedTexts& patch_notes, const FontLibrary& fonts,
                      PatchNotesView& view);

}  // namespace ombrel
