#pragma once
// A strict (RFC 8259) streaming JSON pull reader. It pulls from a ByteSource through one
// fixed buffer, so a document of any size is read in constant memory, and it never recurses:
// nesting costs a byte of state per level, up to MAX_DEPTH.
//
// Every operation returns false (or JsonStep::Failed) on the first error; the error is kept
// and every later call fails too. Syntax errors carry the line and column (1-based, in bytes)
// of the offending byte, or of the end of input; a failing stream passes its own text through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/byte_source.h"

namespace ombrel {

enum class JsonKind : std::uint8_t { Object, Array, String, Number, True, False, Null };

struct JsonNumber {
  enum class Type : std::uint8_t { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t unsigned_value = 0;  // Type::Unsigned
  std::int64_t negative_value = 0;   // Type::Negative (always < 0)
  double float_value = 0.0;          // Type::Float: fraction, exponent, or too large for 64 bits
};

struct JsonPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

struct JsonError {
  bool from_stream = false;  // the byte source failed: `message` is its text, no position
  std::string message;
  JsonPosition position;

  // "{message} at line {} column {}", or the stream's text alone.
  [[nodiscard]] std::string text() const;
};

enum class JsonStep : std::uint8_t { Item, End, Failed };

class JsonReader {
 public:
  static constexpr std::size_t BUFFER_SIZE = 65536;
  static constexpr int MAX_DEPTH = 128;
  // What one document can make the reader hold, far above any real manifest or local file: a
  // hostile one fails here instead of costing memory.
  static constexpr std::size_t MAX_STRING_BYTES = 65'536;
  static constexpr std::size_t MAX_NUMBER_CHARS = 1'024;
  static constexpr std::uint64_t MAX_DOCUMENT_BYTES = 256ull << 20;

  explicit JsonReader(ByteSource& source);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Skips white space and tells which kind of value starts there, consuming nothing.
  [[nodiscard]] bool peek_value(JsonKind& kind);

  // Enter a container whose first byte is next. Fails past MAX_DEPTH levels.
  [[nodiscard]] bool begin_object();
  [[nodiscard]] bool begin_array();

  // Advance inside the innermost object: Item after reading the next key and its `:` (the
  // value is next), End after consuming `}`.
  [[nodiscard]] JsonStep next_member(std::string& key);
  // Advance inside the innermost array: Item when a value is next, End after consuming `]`.
  [[nodiscard]] JsonStep next_element();

  [[nodiscard]] bool read_string(std::string& out);
  [[nodiscard]] bool read_number(JsonNumber& out);
  // Consumes `true`, `false` or `null` (kind True, False or Null).
  [[nodiscard]] bool read_literal(JsonKind kind);
  // Consumes one value of any shape, validating it fully.
  [[nodiscard]] bool skip_value();
  // Only white space may remain before the end of input.
  [[nodiscard]] bool finish();

  // Records an error found by the caller (a wrong type, a missing field) at `at`.
  void fail(std::string message, JsonPosition at);
  // The byte consumed last, the byte to be read next, and the closing quote of the last key.
  [[nodiscard]] JsonPosition last_position() const;
  [[nodiscard]] JsonPosition current_position() const;
  [[nodiscard]] JsonPosition key_position() const { return key_position_; }
  // The offset in the input of the byte to be read next, for callers that edit the text.
  [[nodiscard]] std::uint64_t current_offset() const { return offset_of(cur_); }

  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const JsonError& error() const { return error_; }

 private:
  [[nodiscard]] std::uint64_t offset_of(const char* p) const;
  [[nodiscard]] JsonPosition position_of(std::uint64_t offset) const;
  bool refill();
  int skip_whitespace();
  int peek_byte();
  bool fail_here(const char* message);
  bool fail_at(const char* message, std::uint64_t offset);
  bool fail_at_end(const char* eof_message);
  bool enter(bool object);
  bool read_string_body(std::string* out);
  bool read_utf8_sequence(std::string* out);
  bool read_escape(std::string* out);
  bool read_unicode_escape(std::string* out);
  bool read_hex4(std::uint32_t& value);
  JsonStep advance_member(std::string* key);
  bool scan_number(JsonNumber* out);
  bool convert_float(JsonNumber& out);

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t base_offset_ = 0;  // offset of buffer_[0] in the whole input
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;  // offset of the first byte of the current line
  bool eof_ = false;
  bool past_cap_ = false;  // the source gave bytes beyond MAX_DOCUMENT_BYTES
  bool failed_ = false;
  int depth_ = 0;
  // Per open container: bit 0 = object, bit 1 = no member/element read yet.
  std::array<std::uint8_t, MAX_DEPTH + 1> frames_{};
  JsonPosition key_position_;
  std::string number_text_;
  JsonError error_;
};

}  // namespace ombrel
