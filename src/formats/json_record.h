#pragma once
// Typed reading on top of JsonReader: records in object or array form, typed fields, and
// errors that name what was found and what was expected ("invalid type: null, expected a
// string", "missing field `path`", "invalid length 2, expected struct FileEntry with 4 elements").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/json_reader.h"

namespace ombrel {

struct RecordField {
  std::string_view name;
  bool required = true;  // optional fields keep their default when absent
};

struct RecordShape {
  std::string_view expected;            // "struct FileEntry"
  std::string_view expected_length;     // "struct FileEntry with 4 elements"
  std::span<const RecordField> fields;  // in array-form order; at most 32
  // How many of `fields` the array form takes; 0: all. A field added to a record that older
  // readers know in array form stays out of it, so an array that they read is read the same.
  std::size_t array_fields = 0;
};

// Fails with "invalid type: {found}, expected {expected}" for the value that starts next (of
// kind `found`), reading it as far as needed to name it. Always returns false.
bool fail_invalid_type(JsonReader& reader, JsonKind found, std::string_view expected);

// Names a value for error messages: integer `5`, floating point `1000.0`, string "a\n".
[[nodiscard]] std::string describe_number(const JsonNumber& number);
[[nodiscard]] std::string describe_string(std::string_view text);

[[nodiscard]] bool read_string_value(JsonReader& reader, std::string& out);
// Only an integer literal in 0..2^64-1.
[[nodiscard]] bool read_u64_value(JsonReader& reader, std::uint64_t& out);
// Only true or false.
[[nodiscard]] bool read_bool_value(JsonReader& reader, bool& out);

// After the last value of a fixed-length array: anything more is "trailing characters".
inline bool expect_array_end(JsonReader& reader) {
  const JsonStep step = reader.next_element();
  if (step == JsonStep::Failed) return false;
  if (step == JsonStep::Item) {
    reader.fail("trailing characters", reader.current_position());
    return false;
  }
  return true;
}

// An array; read_item() reads one element and returns false on failure.
template <class ReadItem>
[[nodiscard]] bool read_sequence(JsonReader& reader, std::string_view expected,
                                 ReadItem&& read_item) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::Array) return fail_invalid_type(reader, kind, expected);
  if (!reader.begin_array()) return false;
  for (;;) {
    const JsonStep step = reader.next_element();
    if (step == JsonStep::Failed) return false;
    if (step == JsonStep::End) return true;
    if (!read_item()) return false;
  }
}

// An object with any keys; read_entry(key) reads the value of one member (it may move `key`).
template <class ReadEntry>
[[nodiscard]] bool read_map(JsonReader& reader, std::string_view expected, ReadEntry&& read_entry) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::Object) return fail_invalid_type(reader, kind, expected);
  if (!reader.begin_object()) return false;
  for (;;) {
    std::string key;
    const JsonStep step = reader.next_member(key);
    if (step == JsonStep::Failed) return false;
    if (step == JsonStep::End) return true;
    if (!read_entry(key)) return false;
  }
}

// A record in object form (named fields, unknown keys skipped, no field twice, required
// fields present) or array form (fields in order, missing optional trailing ones allowed, no
// extra values). read_field(i) reads the value of shape.fields[i].
template <class ReadField>
[[nodiscard]] bool read_record(JsonReader& reader, const RecordShape& shape,
                               ReadField&& read_field) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  const std::size_t count = shape.fields.size();
  if (kind == JsonKind::Object) {
    if (!reader.begin_object()) return false;
    std::uint32_t seen = 0;
    std::string key;
    for (;;) {
      const JsonStep step = reader.next_member(key);
      if (step == JsonStep::Failed) return false;
      if (step == JsonStep::End) break;
      std::size_t index = 0;
      while (index < count && shape.fields[index].name != key) ++index;
      if (index == count) {
        if (!reader.skip_value()) return false;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << index;
      if ((seen & bit) != 0) {
        reader.fail("duplicate field `" + key + "`", reader.key_position());
        return false;
      }
      seen |= bit;
      if (!read_field(index)) return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (shape.fields[i].required && (seen & (std::uint32_t{1} << i)) == 0) {
        reader.fail("missing field `" + std::string(shape.fields[i].name) + "`",
                    reader.last_position());
        return false;
      }
    }
    return true;
  }
  if (kind != JsonKind::Array) return fail_invalid_type(reader, kind, shape.expected);
  if (!reader.begin_array()) return false;
  const std::size_t array_count = shape.array_fields != 0 ? shape.array_fields : count;
  for (std::size_t i = 0; i < array_count; ++i) {
    const JsonStep step = reader.next_element();
    if (step == JsonStep::Failed) return false;
    if (step == JsonStep::End) {
      for (std::size_t j = i; j < array_count; ++j) {
        if (shape.fields[j].required) {
          reader.fail("invalid length " + std::to_string(i) + ", expected " +
                          std::string(shape.expected_length),
                      reader.last_position());
          return false;
        }
      }
      return true;
    }
    if (!read_field(i)) return false;
  }
  return expect_array_end(reader);
}

}  // namespace ombrel
