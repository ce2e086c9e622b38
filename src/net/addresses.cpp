#include "net/addresses.h"

#include "common/product.h"
#include "startup/locations.h"
#include "text/ascii.h"

namespace ombrel {

std::string percent_encode_segment(std::string_view segment) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift below would index
    // outside HEX. As unsigned it gives 12 and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(ch);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0f]);
    }
  }
  return out;
}

std::string with_hash_query(std::string_view address, std::string_view sha256) {
  std::size_t cut = sha256.size() < 16 ? sha256.size() : 16;
  // Never split a multi-byte character: back off over continuation bytes.
  while (cut > 0 && cut < sha256.size() &&
         (static_cast<unsigned char>(sha256[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string out(address);
  out += address.find('?') == std::string_view::npos ? "?h=" : "&h=";
  out += sha256.substr(0, cut);
  return out;
}

namespace {

std::string by_path(std::string_view base, std::string_view manifest_path,
                    std::string_view sha256) {
  std::string address(base);
  address += PLATFORM_KEY;
  address.push_back('/');
  while (true) {
    const std::size_t slash = manifest_path.find('/');
    address += percent_encode_segment(manifest_path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    address.push_back('/');
    manifest_path.remove_prefix(slash + 1);
  }
  return with_hash_query(address, sha256);
}

}  // namespace

std::string file_url(std::string_view manifest_path, std::string_view sha256) {
  return by_path(base_url(), manifest_path, sha256);
}

std::string file_url(const std::optional<std::string>& store, std::string_view manifest_path,
                     std::string_view sha256) {
  return file_url(base_url(), store, manifest_path, sha256);
}

std::string file_url(std::string_view base, const std::optional<std::string>& store,
                     std::string_view manifest_path, std::string_view sha256) {
  if (!store) return by_path(base, manifest_path, sha256);
  // Named by its content, the address changes with the file: no query needed to tell versions
  // apart. The digest is encoded, so a malformed one cannot reach outside the store.
  return std::string(base) + *store + percent_encode_segment(ascii_lower(sha256));
}

std::string launcher_build_url(std::string_view url, std::string_view sha256) {
  return launcher_build_url(base_url(), url, sha256);
}

std::string launcher_build_url(std::string_view base, std::string_view url,
                               std::string_view sha256) {
  // Only the exact lower-case scheme counts as absolute; anything else lives under the base URL.
  const std::string address =
      url.rfind("http", 0) == 0 ? std::string(url) : std::string(base) + std::string(url);
  return with_hash_query(address, sha256);
}

}  // namespace ombrel
