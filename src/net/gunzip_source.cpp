/*
 * Inflates a gzip stream on demand: each read pulls compressed blocks from the wrapped source and
 * decodes them into the caller's buffer. The zlib state and unused input last between calls, so a
 * read can stop anywhere and the next carries on.
 */
#include "net/gunzip_source.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace ombrel {

namespace {

constexpr std::size_t INPUT_CHUNK = 65'536;
// Accept a gzip header (and nothing else), with the largest window.
constexpr int GZIP_WINDOW_BITS = 16 + MAX_WBITS;

std::string decoding_error(const char* detail) {
  return std::string("Error while processing content unencoding: ") +
         (detail != nullptr ? detail : "invalid compressed data");
}

}  // namespace

struct GunzipSource::State {
  z_stream z{};
  bool ready = false;
  bool input_ended = false;
  bool member_ended = false;  // the last gzip member ended; another may follow
  std::unique_ptr<unsigned char[]> input = std::make_unique<unsigned char[]>(INPUT_CHUNK);

  State() { ready = inflateInit2(&z, GZIP_WINDOW_BITS) == Z_OK; }
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

GunzipSource::GunzipSource(ByteSource& compressed)
    : compressed_(compressed), state_(std::make_unique<State>()) {}

GunzipSource::~GunzipSource() = default;

ReadOutcome GunzipSource::read(char* buffer, std::size_t capacity) {
  State& s = *state_;
  if (!s.ready) return {0, decoding_error("the decoder could not start")};
  if (capacity == 0) return {};
  while (true) {
    if (s.z.avail_in == 0 && !s.input_ended) {
      ReadOutcome got = compressed_.read(reinterpret_cast<char*>(s.input.get()), INPUT_CHUNK);
      if (got.failed()) return got;
      // Zero bytes without an error is the source's end; remembering it keeps later reads from
      // asking again.
      s.input_ended = got.bytes == 0;
      s.z.next_in = s.input.get();
      s.z.avail_in = static_cast<uInt>(got.bytes);
    }
    if (s.z.avail_in == 0 && s.input_ended) {
      if (s.member_ended) return {};
      // Input ran out inside a member, or the body was empty from the start.
      return {0, decoding_error("the compressed body ended early")};
    }
    // Reset only once more input is at hand, so a stream that stops after a full member counts as
    // ended, not cut short.
    if (s.member_ended) {
      // Concatenated gzip members decode as one stream, as gunzip does.
      if (inflateReset(&s.z) != Z_OK) return {0, decoding_error(s.z.msg)};
      s.member_ended = false;
    }
    s.z.next_out = reinterpret_cast<unsigned char*>(buffer);
    s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    const int code = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t produced = std::min<std::size_t>(capacity, UINT_MAX) - s.z.avail_out;
    // Z_BUF_ERROR only means no progress was possible yet, so the loop goes on.
    if (code == Z_STREAM_END) {
      s.member_ended = true;
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      return {0, decoding_error(s.z.msg)};
    }
    // Input such as a header may decode to nothing; returning 0 then would look like the end of
    // the body.
    if (produced > 0) return {produced, {}};
  }
}

}  // namespace ombrel
