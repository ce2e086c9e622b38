#include "progress_printer.h"

#include <unistd.h>

#include "printed_text.h"
#include "terminal_text.h"

namespace ombrel {

namespace {

constexpr auto TERMINAL_INTERVAL = std::chrono::milliseconds(250);
constexpr auto PLAIN_INTERVAL = std::chrono::seconds(1);
// Enough samples for the rate without one per chunk.
constexpr auto SAMPLE_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

ProgressPrinter::ProgressPrinter(std::FILE* out) : out_(out), terminal_(::isatty(fileno(out))) {}

void ProgressPrinter::show(std::string_view subject, std::string_view message, std::uint64_t done,
                           std::uint64_t total, std::uint64_t reused) {
  const Clock::time_point now = Clock::now();
  const bool new_subject = subject != subject_;
  // A new subject's line is printed at once: its rate and time left must include this moment.
  if (total > 0 && (now - last_sample_ >= SAMPLE_INTERVAL || done >= total || new_subject)) {
    meter_.add({now - origin_, done, reused});
    last_sample_ = now;
  }
  const auto interval = terminal_ ? Clock::duration(TERMINAL_INTERVAL) : PLAIN_INTERVAL;
  if (!new_subject && now - last_line_ < interval) return;

  std::string text = terminal_text(message);
  if (total > 0) text += "  " + progress_text(done, total, meter_.estimate(total));
  if (!new_subject && text == text_) return;
  if (terminal_) {
    if (new_subject && line_open_) std::fputc('\n', out_);
    // Back to the line's start, the new text, the rest of the old one erased.
    print_to(out_, "\r%s\x1b[K", text.c_str());
    line_open_ = true;
  } else {
    print_to(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
  subject_ = std::string(subject);
  text_ = std::move(text);
  last_line_ = now;
}

void ProgressPrinter::finish() {
  // Does nothing when no line is open, so the destructor can call it after an explicit call
  // without adding a blank line.
  if (line_open_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  line_open_ = false;
}

}  // namespace ombrel
