#pragma once
// The live check of the install-folder field, and how its result reads on screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// What the live check of the install-folder field found; `tested_text` is the text checked.
struct FolderCheck {
  std::string tested_text;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::string> error;
  std::optional<std::string> warning;
};

// Checks the text of the path field; `tested_text` is always `text` as passed.
[[nodiscard]] FolderCheck check_folder(const std::string& text);

enum class MessageTone : std::uint8_t { Muted, Warning, Error };

struct FolderMessage {
  std::string text;
  MessageTone tone = MessageTone::Muted;
};

// The message lines under the path field, top to bottom.
[[nodiscard]] std::vector<FolderMessage> folder_messages(const FolderCheck& check,
                                                         std::uint64_t required_bytes);

}  // namespace ombrel
