/*
 * Reads typed values from a JsonReader and builds the messages for values of the wrong kind. The
 * typed readers peek at the kind first, so on a mismatch the value is still unread when
 * fail_invalid_type takes over and reads it to name it. Failure is a false return, with the
 * message left in the reader. The describe functions supply the wording for both wrong types and
 * wrong values.
 */
#include "formats/json_record.h"

#include <cmath>
#include <string>

#include "text/float_text.h"

namespace ombrel {

namespace {

// Fixed notation from the shortest digits that read back the same (1e21 gives
// "1000000000000000000000.0"), always with a decimal point so it reads as floating point.
std::string format_float(double value) {
  // These have no exponent, so they must leave before the split below: std::stoi throws on text
  // without a number.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const std::string scientific = shortest_scientific(value);
  // `text` and `mantissa` are views into `scientific`, which therefore has to stay alive and
  // unchanged until the digits are copied.
  const std::string_view text(scientific);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // std::stoi takes the sign and leading zeros, so "-07" gives -7.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  // With the point removed, the value is these digits with a point after the first one, shifted by
  // `exponent` places.
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The first digit stands at place -exponent after the point, so one zero fewer goes before it:
  // 1.5e-3 has digits "15" and two zeros, giving "0.0015".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Exponent 0 still means one digit before the point. 1.25e1 has three digits and int_digits 2,
  // so it splits into "12.5".
  const auto int_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() > int_digits) {
    out.append(digits, 0, int_digits);
    out.push_back('.');
    out.append(digits, int_digits);
  } else {
    // No digit is left for the fraction: 1e3 has one digit and int_digits 4, so three zeros follow
    // and the result is "1000.0".
    out += digits;
    out.append(int_digits - digits.size(), '0');
    out += ".0";
  }
  return out;
}

}  // namespace

std::string describe_number(const JsonNumber& number) {
  switch (number.type) {
    case JsonNumber::Type::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Type::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Type::Float:
      break;
  }
  return "floating point `" + format_float(number.float_value) + "`";
}

std::string describe_string(std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string out = "string \"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test; as
    // unsigned they reach the output unchanged, which keeps UTF-8 sequences whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0x0F]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
        break;
    }
  }
  out.push_back('"');
  return out;
}

bool fail_invalid_type(JsonReader& reader, JsonKind found, std::string_view expected) {
  std::string what;
  // Taken before anything is read. Maps and sequences are not read here and keep this position;
  // the other kinds replace it with the reader's last position once they have been read.
  JsonPosition at = reader.current_position();
  switch (found) {
    case JsonKind::Object:
      what = "map";
      break;
    case JsonKind::Array:
      what = "sequence";
      break;
    case JsonKind::String: {
      std::string text;
      // When the value itself cannot be read, no type error is added on top of that failure.
      if (!reader.read_string(text)) return false;
      what = describe_string(text);
      at = reader.last_position();
      break;
    }
    case JsonKind::Number: {
      JsonNumber number;
      if (!reader.read_number(number)) return false;
      what = describe_number(number);
      at = reader.last_position();
      break;
    }
    case JsonKind::True:
    case JsonKind::False:
    case JsonKind::Null:
      if (!reader.read_literal(found)) return false;
      what = found == JsonKind::Null
                 ? "null"
                 : (found == JsonKind::True ? "boolean `true`" : "boolean `false`");
      at = reader.last_position();
      break;
  }
  reader.fail("invalid type: " + what + ", expected " + std::string(expected), at);
  return false;
}

bool read_string_value(JsonReader& reader, std::string& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::String) return fail_invalid_type(reader, kind, "a string");
  return reader.read_string(out);
}

bool read_u64_value(JsonReader& reader, std::uint64_t& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::Number) return fail_invalid_type(reader, kind, "u64");
  JsonNumber number;
  if (!reader.read_number(number)) return false;
  switch (number.type) {
    case JsonNumber::Type::Unsigned:
      out = number.unsigned_value;
      return true;
    // A negative integer has the right type but lies out of range, hence "invalid value"; a float,
    // even a whole one, is an "invalid type". `out` is untouched in both cases.
    case JsonNumber::Type::Negative:
      reader.fail("invalid value: " + describe_number(number) + ", expected u64",
                  reader.last_position());
      return false;
    case JsonNumber::Type::Float:
      break;
  }
  reader.fail("invalid type: " + describe_number(number) + ", expected u64",
              reader.last_position());
  return false;
}

bool read_bool_value(JsonReader& reader, bool& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::True && kind != JsonKind::False) {
    return fail_invalid_type(reader, kind, "a boolean");
  }
  // The peeked kind already decides the value, but the literal must still be consumed. If that
  // fails, `out` has been set all the same, so callers must go by the return value.
  out = kind == JsonKind::True;
  return reader.read_literal(kind);
}

}  // namespace ombrel
