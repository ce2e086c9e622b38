/*
 * Turns a byte stream into JSON values on demand, with the caller steering: peek at the kind,
 * enter a container, step through its members or elements, read or skip each value, then finish.
 * Bytes arrive through refill, which replaces the whole buffer, so tokens are copied out or
 * decoded as they are scanned and may span several chunks. Nesting lives in depth_ and frames_
 * rather than on the call stack. Helpers signal both end of input and a failed source as -1, and
 * failed_ tells the two apart. The first error sticks and blocks further reading.
 */
#include "formats/json_reader.h"

#include "text/float_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

namespace ombrel {

namespace {

constexpr std::uint8_t PLAIN = 0;
constexpr std::uint8_t QUOTE = 1;
constexpr std::uint8_t BACKSLASH = 2;
constexpr std::uint8_t CONTROL = 3;
constexpr std::uint8_t HIGH = 4;

// What a byte means inside a string; PLAIN bytes are copied as they are.
constexpr std::array<std::uint8_t, 256> STRING_CLASS = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = c < 0x20 ? CONTROL : (c >= 0x80 ? HIGH : PLAIN);
  }
  // Both characters are below 0x80, so the loop has just marked them PLAIN; these two assignments
  // must come after it.
  table['"'] = QUOTE;
  table['\\'] = BACKSLASH;
  return table;
}();

constexpr std::uint8_t FRAME_OBJECT = 1;
constexpr std::uint8_t FRAME_FIRST = 2;

constexpr const char* CONTROL_IN_STRING =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* BAD_UTF8 = "invalid UTF-8 in string";
constexpr const char* STRING_TOO_LONG = "string too long";
constexpr const char* LONE_LEADING = "lone leading surrogate in hex escape";
constexpr const char* LONE_TRAILING = "lone trailing surrogate in hex escape";

// Takes an int so that the -1 of peek_byte can be passed in and is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string JsonError::text() const {
  if (from_stream) return message;
  return message + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

// Nothing is read yet: equal pointers mean an empty buffer, so the first peek triggers refill. The
// source is kept by reference and must outlive the reader.
JsonReader::JsonReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique_for_overwrite<char[]>(BUFFER_SIZE)) {
  cur_ = end_ = buffer_.get();
}

// Valid for pointers into the current chunk alone, since refill moves base_offset_; keep an
// offset, not a pointer, across a possible refill.
std::uint64_t JsonReader::offset_of(const char* p) const {
  return base_offset_ + static_cast<std::uint64_t>(p - buffer_.get());
}

JsonPosition JsonReader::position_of(std::uint64_t offset) const {
  // Tokens never contain a line break, so an error offset lies on the current line.
  const std::uint64_t column = offset >= line_start_ ? offset - line_start_ + 1 : 1;
  return {line_, column};
}

JsonPosition JsonReader::last_position() const {
  const std::uint64_t offset = offset_of(cur_);
  // One is subtracted from the offset, not from the pointer, so this also works when the last byte
  // belonged to the chunk before. At the very start there is no such byte and offset 0 is used.
  return position_of(offset > 0 ? offset - 1 : 0);
}

JsonPosition JsonReader::current_position() const {
  return position_of(offset_of(cur_));
}

void JsonReader::fail(std::string message, JsonPosition at) {
  // The first error wins, so a caller that reports a follow-up problem after a failed read does
  // not hide the cause.
  if (failed_) return;
  failed_ = true;
  error_.from_stream = false;
  error_.message = std::move(message);
  error_.position = at;
}

bool JsonReader::fail_at(const char* message, std::uint64_t offset) {
  fail(message, position_of(offset));
  return false;
}

bool JsonReader::fail_here(const char* message) {
  return fail_at(message, offset_of(cur_));
}

bool JsonReader::fail_at_end(const char* eof_message) {
  // Running over the size cap also lands here, because refill records that error itself and then
  // yields no byte.
  if (failed_) return false;  // the stream failed: its own text stands
  return fail_here(eof_message);
}

// Only called once the buffer is used up.
bool JsonReader::refill() {
  if (failed_ || eof_) return false;
  // The length of the used-up chunk must be added before end_ is reset, or the offsets of all
  // later errors would be wrong.
  base_offset_ += static_cast<std::uint64_t>(end_ - buffer_.get());
  cur_ = end_ = buffer_.get();
  ReadOutcome got = source_.read(buffer_.get(), BUFFER_SIZE);
  if (got.failed()) {
    failed_ = true;
    error_.from_stream = true;
    error_.message = std::move(got.error);
    return false;
  }
  // With past_cap_ set, an empty read is no clean end: bytes were already cut off in the previous
  // round, so the size error below must still be raised.
  if (got.bytes == 0 && !past_cap_) {
    eof_ = true;
    return false;
  }
  // The error names the first byte past the cap, wherever the source's reads happen to end.
  const std::uint64_t room = MAX_DOCUMENT_BYTES - base_offset_;
  if (past_cap_ || room == 0) return fail_here("document too large");
  const std::size_t got_bytes = std::min(got.bytes, BUFFER_SIZE);
  const std::size_t kept = room < got_bytes ? static_cast<std::size_t>(room) : got_bytes;
  past_cap_ = kept < got_bytes;
  end_ = buffer_.get() + kept;
  // At least one byte is available now, which peek_byte relies on when it dereferences cur_.
  return true;
}

int JsonReader::peek_byte() {
  // The cast keeps byte 0xFF at 255; as a signed char it could be mistaken for the -1 that means
  // no more bytes.
  if (cur_ < end_ || refill()) return static_cast<unsigned char>(*cur_);
  return -1;
}

// Returns the next byte that is not JSON white space, unconsumed, or -1 at the end.
int JsonReader::skip_whitespace() {
  for (;;) {
    // The scan runs on local copies, so cur_ has to be written back before each return and before
    // refill.
    const char* p = cur_;
    const char* const e = end_;
    while (p < e) {
      const auto c = static_cast<unsigned char>(*p);
      if (c > ' ') {
        cur_ = p;
        return c;
      }
      // A line starts after "\n" alone: "\r\n" counts once, and a lone "\r" is ordinary white
      // space.
      if (c == '\n') {
        ++p;
        ++line_;
        line_start_ = offset_of(p);
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
      } else {
        // Another control byte is handed back like a token, and the caller rejects it as something
        // it did not expect.
        cur_ = p;
        return c;
      }
    }
    cur_ = p;
    if (!refill()) return -1;
  }
}

// The first byte alone decides the kind, so "txt" is reported as True here and is rejected later
// by read_literal.
bool JsonReader::peek_value(JsonKind& kind) {
  if (failed_) return false;
  const int c = skip_whitespace();
  switch (c) {
    case -1:
      return fail_at_end("EOF while parsing a value");
    case '{':
      kind = JsonKind::Object;
      return true;
    case '[':
      kind = JsonKind::Array;
      return true;
    case '"':
      kind = JsonKind::String;
      return true;
    case 't':
      kind = JsonKind::True;
      return true;
    case 'f':
      kind = JsonKind::False;
      return true;
    case 'n':
      kind = JsonKind::Null;
      return true;
    default:
      if (c == '-' || is_digit(c)) {
        kind = JsonKind::Number;
        return true;
      }
      return fail_here("expected value");
  }
}

bool JsonReader::enter(bool object) {
  if (failed_) return false;
  const int c = skip_whitespace();
  if (c < 0) return fail_at_end("EOF while parsing a value");
  if (c != (object ? '{' : '[')) return fail_here("expected value");
  // Tested before the increment, so depth_ reaches at most 128, the last index of frames_. Index 0
  // stands for the top level and is never marked as a container.
  if (depth_ >= MAX_DEPTH) return fail_here("recursion limit exceeded");
  ++cur_;
  ++depth_;
  frames_[static_cast<std::size_t>(depth_)] = (object ? FRAME_OBJECT : 0) | FRAME_FIRST;
  return true;
}

bool JsonReader::begin_object() {
  return enter(true);
}
bool JsonReader::begin_array() {
  return enter(false);
}

JsonStep JsonReader::next_member(std::string& key) {
  return advance_member(&key);
}

// A null `key` checks the member's name without storing it, which is how skip_value passes over
// objects.
JsonStep JsonReader::advance_member(std::string* key) {
  if (failed_) return JsonStep::Failed;
  auto& frame = frames_[static_cast<std::size_t>(depth_)];
  if (depth_ == 0 || (frame & FRAME_OBJECT) == 0) {
    fail_here("not inside an object");
    return JsonStep::Failed;
  }
  int c = skip_whitespace();
  if (c < 0) {
    fail_at_end("EOF while parsing an object");
    return JsonStep::Failed;
  }
  // Tested before the comma, so both an empty object and one whose last value was just read end
  // here. A brace after a comma is caught further down.
  if (c == '}') {
    ++cur_;
    --depth_;
    return JsonStep::End;
  }
  if ((frame & FRAME_FIRST) != 0) {
    frame &= static_cast<std::uint8_t>(~FRAME_FIRST);
  } else {
    // The previous value must have been consumed by now: if the caller left it unread, its first
    // byte fails this test.
    if (c != ',') {
      fail_here("expected `,` or `}`");
      return JsonStep::Failed;
    }
    ++cur_;
    c = skip_whitespace();
    if (c < 0) {
      fail_at_end("EOF while parsing an object");
      return JsonStep::Failed;
    }
    if (c == '}') {
      fail_here("trailing comma");
      return JsonStep::Failed;
    }
  }
  if (c != '"') {
    fail_here("key must be a string");
    return JsonStep::Failed;
  }
  ++cur_;
  // read_string_body appends, so the previous key has to be cleared first.
  if (key != nullptr) key->clear();
  if (!read_string_body(key)) return JsonStep::Failed;
  // Taken before white space is skipped, because that may move on to another line and the closing
  // quote's column would be lost.
  key_position_ = last_position();
  c = skip_whitespace();
  if (c < 0) {
    fail_at_end("EOF while parsing an object");
    return JsonStep::Failed;
  }
  if (c != ':') {
    fail_here("expected `:`");
    return JsonStep::Failed;
  }
  ++cur_;
  return JsonStep::Item;
}

JsonStep JsonReader::next_element() {
  if (failed_) return JsonStep::Failed;
  auto& frame = frames_[static_cast<std::size_t>(depth_)];
  if (depth_ == 0 || (frame & FRAME_OBJECT) != 0) {
    fail_here("not inside an array");
    return JsonStep::Failed;
  }
  int c = skip_whitespace();
  if (c < 0) {
    fail_at_end("EOF while parsing a list");
    return JsonStep::Failed;
  }
  if (c == ']') {
    ++cur_;
    --depth_;
    return JsonStep::End;
  }
  if ((frame & FRAME_FIRST) != 0) {
    frame &= static_cast<std::uint8_t>(~FRAME_FIRST);
    // The first element is not examined here, so "[,1]" yields Item and the caller's read of the
    // value then fails on the comma.
    return JsonStep::Item;
  }
  if (c != ',') {
    fail_here("expected `,` or `]`");
    return JsonStep::Failed;
  }
  ++cur_;
  c = skip_whitespace();
  // After a comma a value is due, hence a different message from the end of input above.
  if (c < 0) {
    fail_at_end("EOF while parsing a value");
    return JsonStep::Failed;
  }
  if (c == ']') {
    fail_here("trailing comma");
    return JsonStep::Failed;
  }
  return JsonStep::Item;
}

bool JsonReader::read_string(std::string& out) {
  if (failed_) return false;
  const int c = skip_whitespace();
  if (c < 0) return fail_at_end("EOF while parsing a value");
  if (c != '"') return fail_here("expected value");
  ++cur_;
  out.clear();
  return read_string_body(&out);
}

// After the opening quote; consumes the closing one. `out` may be null: validate only.
bool JsonReader::read_string_body(std::string* out) {
  for (;;) {
    // Plain bytes are gathered into a run and appended in one go; just the byte that stops the run
    // needs a decision.
    const char* p = cur_;
    const char* const e = end_;
    while (p < e && STRING_CLASS[static_cast<unsigned char>(*p)] == PLAIN) ++p;
    if (out != nullptr && p != cur_) out->append(cur_, p);
    // `out` may overshoot before this test, by up to a buffer's worth. At a size of 65540 the
    // excess is 4, so the error points 4 bytes before `p`. A skipped string has no `out` and no
    // length limit.
    if (out != nullptr && out->size() > MAX_STRING_BYTES) [[unlikely]] {
      // The error names the first byte that did not fit, wherever the source's reads end: the
      // bytes past the cap came from this run or from the escape or character just before it.
      return fail_at(STRING_TOO_LONG, offset_of(p) - (out->size() - MAX_STRING_BYTES));
    }
    cur_ = p;
    // The run is already saved in `out`, so refill may overwrite the buffer and the same string
    // goes on in the next chunk.
    if (p == e) {
      if (!refill()) return fail_at_end("EOF while parsing a string");
      continue;
    }
    switch (STRING_CLASS[static_cast<unsigned char>(*p)]) {
      case QUOTE:
        ++cur_;
        return true;
      case BACKSLASH:
        ++cur_;
        if (!read_escape(out)) return false;
        break;
      // A raw line break is rejected here too, which keeps true what position_of assumes about
      // tokens.
      case CONTROL:
        return fail_here(CONTROL_IN_STRING);
      default:
        if (!read_utf8_sequence(out)) return false;
        break;
    }
  }
}

// One multi-byte UTF-8 character starting at the current byte, strictly: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool JsonReader::read_utf8_sequence(std::string* out) {
  const auto lead = static_cast<unsigned char>(*cur_);
  const Utf8Lead rule = utf8_lead(lead);
  if (rule.continuation <= 0) return fail_here(BAD_UTF8);
  // The lead byte narrows the range of the first continuation byte, which is where overlong forms
  // and surrogates show; E0 80, for instance, would start an overlong form. Later bytes get the
  // full range 80 to BF at the end of the loop.
  unsigned char lo = rule.first_min;
  unsigned char hi = rule.first_max;
  // Collected in a local array because the character may straddle two chunks, and so that an
  // invalid one adds nothing to `out`.
  char bytes[4] = {static_cast<char>(lead), 0, 0, 0};
  ++cur_;
  for (int i = 1; i <= rule.continuation; ++i) {
    const int c = peek_byte();
    if (c < 0) return fail_at_end("EOF while parsing a string");
    if (c < lo || c > hi) return fail_here(BAD_UTF8);
    bytes[i] = static_cast<char>(c);
    ++cur_;
    lo = 0x80;
    hi = 0xBF;
  }
  if (out != nullptr) out->append(bytes, static_cast<std::size_t>(rule.continuation) + 1);
  return true;
}

// After the backslash.
bool JsonReader::read_escape(std::string* out) {
  const int c = peek_byte();
  if (c < 0) return fail_at_end("EOF while parsing a string");
  char decoded = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      decoded = static_cast<char>(c);
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      // The "u" is consumed here, as read_unicode_escape expects the first hex digit next.
      ++cur_;
      return read_unicode_escape(out);
    default:
      return fail_here("invalid escape");
  }
  ++cur_;
  if (out != nullptr) out->push_back(decoded);
  return true;
}

// After "\u". A surrogate is only valid as a leading one directly followed by a trailing one.
bool JsonReader::read_unicode_escape(std::string* out) {
  std::uint32_t cp = 0;
  if (!read_hex4(cp)) return false;
  // The four digits are already consumed, so one byte back is the last digit of the escape.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(LONE_TRAILING, offset_of(cur_) - 1);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    int c = peek_byte();
    if (c < 0) return fail_at_end("EOF while parsing a string");
    if (c != '\\') return fail_here(LONE_LEADING);
    ++cur_;
    c = peek_byte();
    if (c < 0) return fail_at_end("EOF while parsing a string");
    if (c != 'u') return fail_here(LONE_LEADING);
    ++cur_;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    // A second escape that is valid by itself still leaves the first surrogate unpaired; the error
    // points at the last digit of the second.
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(LONE_LEADING, offset_of(cur_) - 1);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out != nullptr) append_utf8(*out, cp);
  return true;
}

// Four digits of either case, most significant first: "00e9" runs through 0, 0, 14 and 14 * 16 + 9
// = 233.
bool JsonReader::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = peek_byte();
    if (c < 0) return fail_at_end("EOF while parsing a string");
    const int digit = hex_value(c);
    if (digit < 0) return fail_here("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
    ++cur_;
  }
  return true;
}

bool JsonReader::read_number(JsonNumber& out) {
  if (failed_) return false;
  return scan_number(&out);
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; `out` may be null: validate only.
bool JsonReader::scan_number(JsonNumber* out) {
  int c = skip_whitespace();
  if (c < 0) return fail_at_end("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return fail_here("expected value");
  const bool keep = out != nullptr;
  if (keep) number_text_.clear();
  const auto take = [&] {
    // Up to one character more than the limit is stored, enough for the length test below to
    // notice; the rest of an overlong number is scanned but not kept.
    if (keep && number_text_.size() <= MAX_NUMBER_CHARS)
      number_text_.push_back(static_cast<char>(c));
    ++cur_;
    // From here `c` is the byte after the one taken, or -1, and the grammar checks below depend on
    // that.
    c = peek_byte();
  };
  bool negative = false;
  bool is_float = false;
  bool too_large = false;
  std::uint64_t value = 0;
  if (c == '-') {
    negative = true;
    take();
    if (c < 0) return fail_at_end("EOF while parsing a value");
  }
  if (c == '0') {
    take();
    // A leading zero must stand alone before any fraction or exponent, so "01" fails at the 1.
    if (is_digit(c)) return fail_here("invalid number");
  } else if (c >= '1' && c <= '9') {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    do {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. At 1844674407370955161 a further 5 just reaches the
      // 64-bit maximum, while a 6 sets too_large. After that `value` has no meaning and the kept
      // text is converted instead.
      if (value > (MAX - digit) / 10) {
        too_large = true;
      } else {
        value = value * 10 + digit;
      }
      take();
    } while (is_digit(c));
  } else {
    return fail_here("invalid number");
  }
  if (c == '.') {
    is_float = true;
    take();
    if (c < 0) return fail_at_end("EOF while parsing a value");
    if (!is_digit(c)) return fail_here("invalid number");
    while (is_digit(c)) take();
  }
  if (c == 'e' || c == 'E') {
    is_float = true;
    take();
    if (c == '+' || c == '-') take();
    // Covers input that ends after "1e" as well as after "1e+".
    if (c < 0) return fail_at_end("EOF while parsing a value");
    if (!is_digit(c)) return fail_here("invalid number");
    while (is_digit(c)) take();
  }
  // End of input may follow a complete number, but a failed source may have cut it short, so "12"
  // before a stream error is not returned as 12.
  if (c < 0 && failed_) return false;
  // A skipped number is checked for its form alone; the length and range tests that follow do not
  // apply to it.
  if (!keep) return true;
  if (number_text_.size() > MAX_NUMBER_CHARS) return fail_here("number too long");
  if (!is_float && !too_large) {
    constexpr std::uint64_t MIN_MAGNITUDE = std::uint64_t{1} << 63;
    if (!negative) {
      out->type = JsonNumber::Type::Unsigned;
      out->unsigned_value = value;
      return true;
    }
    // "-0" has no negative integer to be: like an oversized one it becomes floating point.
    if (value != 0 && value <= MIN_MAGNITUDE) {
      out->type = JsonNumber::Type::Negative;
      // The magnitude 2^63 does not fit in int64_t, so the minimum is named directly instead of
      // being negated. One step further, -9223372036854775809, goes to convert_float.
      out->negative_value = value == MIN_MAGNITUDE ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(value);
      return true;
    }
  }
  // Whatever has a fraction or exponent arrives here, so "1.0" and "1e2" become Float even though
  // they are whole numbers.
  return convert_float(*out);
}

bool JsonReader::convert_float(JsonNumber& out) {
  // Works from the text scan_number gathered, not from its running value. cur_ is already past the
  // number, so last_position in the errors below means its final character.
  const ParsedFloat parsed = parse_double(number_text_);
  double value = parsed.value;
  if (parsed.outcome == FloatParse::Overflow) {
    fail("number out of range", last_position());
    return false;
  }
  // An underflow keeps the C library's nearest value: a subnormal or a signed zero.
  if (parsed.outcome == FloatParse::Invalid) {
    fail("invalid number", last_position());
    return false;
  }
  out.type = JsonNumber::Type::Float;
  out.float_value = value;
  return true;
}

bool JsonReader::read_literal(JsonKind kind) {
  if (failed_) return false;
  std::string_view text;
  switch (kind) {
    case JsonKind::True:
      text = "true";
      break;
    case JsonKind::False:
      text = "false";
      break;
    case JsonKind::Null:
      text = "null";
      break;
    default:
      return fail_here("expected value");
  }
  int c = skip_whitespace();
  if (c < 0) return fail_at_end("EOF while parsing a value");
  // A wrong first byte means no such value starts here; a mismatch further on is a misspelt word
  // and gets its own message.
  if (c != text[0]) return fail_here("expected value");
  ++cur_;
  for (std::size_t i = 1; i < text.size(); ++i) {
    c = peek_byte();
    if (c < 0) return fail_at_end("EOF while parsing a value");
    if (c != static_cast<unsigned char>(text[i])) return fail_here("expected ident");
    ++cur_;
  }
  // What follows the word is not checked: in "truex" the x is left for the next structural call,
  // or finish, to reject.
  return true;
}

bool JsonReader::skip_value() {
  if (failed_) return false;
  // The value is complete once depth_ is back at this level. For "[1,{}]" from level 0, depth goes
  // 1, 2, 1, 0; a scalar never leaves the level and returns after one pass.
  const int base = depth_;
  for (;;) {
    JsonKind kind = JsonKind::Null;
    if (!peek_value(kind)) return false;
    bool ok = false;
    switch (kind) {
      case JsonKind::Object:
        ok = enter(true);
        break;
      case JsonKind::Array:
        ok = enter(false);
        break;
      case JsonKind::String:
        // peek_value left the opening quote in place, and read_string_body starts after it.
        ++cur_;
        ok = read_string_body(nullptr);
        break;
      case JsonKind::Number:
        ok = scan_number(nullptr);
        break;
      default:
        ok = read_literal(kind);
        break;
    }
    if (!ok) return false;
    // Close containers until one has another value to read, or the skipped value is done.
    for (;;) {
      if (depth_ == base) return true;
      const bool object = (frames_[static_cast<std::size_t>(depth_)] & FRAME_OBJECT) != 0;
      // Stepping through members also moves key_position_ to nested keys, so a caller that needs
      // the outer key's position must take it before skipping.
      const JsonStep step = object ? advance_member(nullptr) : next_element();
      if (step == JsonStep::Failed) return false;
      if (step == JsonStep::Item) break;
    }
  }
}

bool JsonReader::finish() {
  if (failed_) return false;
  if (skip_whitespace() >= 0) return fail_here("trailing characters");
  // No byte left can also mean that the source failed or the size cap was hit during this last
  // read, which must not pass as a complete document.
  return !failed_;
}

}  // namespace ombrel
