#include "studio/manifest_renewal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "common/file.h"
#include "common/system_error.h"
#include "crypto/signature.h"
#include "formats/json_reader.h"
#include "formats/manifest.h"
#include "studio/manifest_signing.h"
#include "studio/release_times.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

Error json_error(const JsonReader& reader) {
  return Error{fmt::format("Failed to read JSON: {}", reader.error().text())};
}

bool same_public_key(const std::string& a, const std::string& b) {
  const Result<std::string> raw_a = decode_public_key(a);
  const Result<std::string> raw_b = decode_public_key(b);
  return raw_a.ok() && raw_b.ok() && raw_a.value() == raw_b.value();
}

// Refuses a key other than the one that signed the manifest as it is, unless the launchers are
// said to know it.
Status check_renewing_key(const std::string& path, std::string_view bytes, const SigningKey& key,
                          const std::vector<std::string>& public_keys) {
  const std::string signature_path = path + ".sig";
  struct stat info {};
  if (::lstat(signature_path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::success();  // nothing to compare with
    return Error{fmt::format("cannot read {}: {}", signature_path, system_error_text(errno))};
  }
  const std::string own = key.public_key_base64();
  if (std::any_of(public_keys.begin(), public_keys.end(),
                  [&](const std::string& known) { return same_public_key(known, own); })) {
    return Status::success();
  }
  const Result<std::string> text = read_file(signature_path, MAX_SIGNATURE_FILE_BYTES);
  if (!text.ok()) {
    return Error{fmt::format("cannot read {}: {}", signature_path, text.error())};
  }
  Status verified = [&]() -> Status {
    const Result<std::string> signature = parse_signature_file(text.value());
    if (!signature.ok()) return Error{signature.error()};
    return verify_signature(bytes, signature.value(), {own});
  }();
  if (verified.ok()) return Status::success();
  return Error{fmt::format(
      "{} was not made with this key (public key {}): {}. Launchers that accept the release as "
      "it is would refuse it signed with this key. Renew with the key that signed it, or, when "
      "the players' launchers already accept this key (a key change), name it with --public-key",
      signature_path, own, verified.error())};
}

}  // namespace

Result<std::string> with_expiry(std::string_view manifest, std::string_view expires) {
  MemorySource source(manifest);
  JsonReader reader(source);
  JsonKind kind{};
  if (!reader.peek_value(kind)) return json_error(reader);
  if (kind != JsonKind::Object) {
    return Error{"the manifest is not a JSON object, so it has no place for an expiry"};
  }
  if (!reader.begin_object()) return json_error(reader);
  std::uint64_t insert_at = reader.current_offset();  // after the "{" while there is no member
  bool any_member = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> old_value;
  std::string key;
  while (true) {
    const JsonStep step = reader.next_member(key);
    if (step == JsonStep::Failed) return json_error(reader);
    if (step == JsonStep::End) break;
    if (!reader.peek_value(kind)) return json_error(reader);
    const std::uint64_t start = reader.current_offset();
    if (!reader.skip_value()) return json_error(reader);
    insert_at = reader.current_offset();
    any_member = true;
    if (key == "expires") old_value.emplace(start, insert_at);
  }
  if (!reader.finish()) return json_error(reader);

  const std::string value = fmt::format("\"{}\"", expires);
  std::string out;
  if (old_value) {
    out.append(manifest.substr(0, old_value->first));
    out += value;
    out.append(manifest.substr(old_value->second));
  } else {
    out.append(manifest.substr(0, insert_at));
    out += fmt::format("{}\n  \"expires\": {}", any_member ? "," : "", value);
    out.append(manifest.substr(insert_at));
  }
  return out;
}

Result<std::string> renew_manifest_file(const std::string& path, const std::string& expires_days,
                                        std::int64_t now, const SigningKey& key,
                                        const RenewOptions& options) {
  const Result<std::int64_t> days = parse_expiry_days(expires_days);
  if (!days.ok()) return Error{days.error()};
  const Result<std::string> bytes = read_file(path, JsonReader::MAX_DOCUMENT_BYTES);
  if (!bytes.ok()) return Error{fmt::format("cannot read {}: {}", path, bytes.error())};
  MemorySource source(bytes.value());
  Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) {
    return Error{
        fmt::format("{} is not a manifest the launcher can read: {}", path, manifest.error())};
  }
  if (Status checked = check_renewing_key(path, bytes.value(), key, options.public_keys);
      !checked.ok()) {
    return Error{checked.error()};
  }
  const std::string expires = format_utc_time(now + days.value() * SECONDS_PER_DAY);
  manifest->expires = expires;
  // Checked before anything is replaced: a manifest left renewed but unsigned is refused.
  if (Status times = check_times_for_signing(manifest->published, manifest->expires, now,
                                             options.allow_future_release_time);
      !times.ok()) {
    return Error{fmt::format("{}: {}", path, times.error())};
  }
  const Result<std::string> text = with_expiry(bytes.value(), expires);
  if (!text.ok()) return Error{fmt::format("cannot renew {}: {}", path, text.error())};
  // Read back as a launcher reads it before it takes the name; the files stay as they were.
  const auto reads_back = [&](const std::string& temporary) -> Status {
    const Result<std::string> written = read_file(temporary, JsonReader::MAX_DOCUMENT_BYTES);
    if (!written.ok()) return Error{written.error()};
    MemorySource again(written.value());
    const Result<Manifest> reread = read_manifest(again);
    if (!reread.ok() || !(reread.value() == manifest.value())) {
      return Error{"the renewed manifest does not read back as written"};
    }
    return Status::success();
  };
  if (Status saved = replace_file(path, text.value(), 0644, reads_back); !saved.ok()) {
    return Error{fmt::format("cannot write {}: {}", path, saved.error())};
  }
  const Result<std::string> signed_path =
      sign_manifest_file(path, key, options.allow_future_release_time);
  if (!signed_path.ok()) return Error{signed_path.error()};
  return expires;
}

}  // namespace ombrel
