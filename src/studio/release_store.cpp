#include "studio/release_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

// Copies `from` to `to` in one step; the copy takes the name only when its bytes have
// `expected_sha256` (empty: any), so a file changed since it was hashed never reaches the store.
// Returns the digest of what was copied.
Result<std::string> copy_checked(const std::string& from, const std::string& to, mode_t mode,
                                 const std::string& expected_sha256) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) {
    return Error{
        fmt::format("cannot read {}: {}", escape_unprintable(from), system_error_text(errno))};
  }
  Sha256 hash;
  std::string digest;
  const auto produce = [&](const ContentSink& sink) -> Status {
    std::string buffer(1 << 16, '\0');
    while (true) {
      const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        return Error{
            fmt::format("cannot read {}: {}", escape_unprintable(from), system_error_text(errno))};
      if (got == 0) return Status::success();
      hash.update(buffer.data(), static_cast<std::size_t>(got));
      if (Status written = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
          !written.ok()) {
        return written;
      }
    }
  };
  const auto check = [&](const std::string&) -> Status {
    digest = hash.hex_digest();
    if (expected_sha256.empty() || equals_ignoring_ascii_case(digest, expected_sha256)) {
      return Status::success();
    }
    return Error{fmt::format(
        "{} changed while it was being published: publish a folder that nothing else is "
        "writing to",
        escape_unprintable(from))};
  };
  if (Status copied = replace_file_streamed(to, produce, mode, check); !copied.ok()) {
    return Error{fmt::format("cannot write {}: {}", escape_unprintable(to), copied.error())};
  }
  return digest;
}

// Only the folder itself: a mistyped --out must not bring a tree of folders into being.
Status make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return Error{
        fmt::format("cannot create {}: {}", escape_unprintable(path), system_error_text(errno))};
  }
  return Status::success();
}

bool is_file_name_version(std::string_view version) {
  if (version.empty() || version.front() == '.' || version.size() > 64) return false;
  for (const char c : version) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '+';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string folder_of(const std::string& manifest_path) {
  const std::size_t slash = manifest_path.rfind('/');
  return slash == std::string::npos ? std::string() : manifest_path.substr(0, slash + 1);
}

Result<std::size_t> copy_into_store(const std::string& folder, const std::vector<FileEntry>& files,
                                    const std::string& store_folder) {
  if (Status made = make_folder(store_folder); !made.ok()) return Error{made.error()};
  std::size_t copied = 0;
  for (const FileEntry& file : files) {
    const std::string target =
        store_folder + (store_folder.ends_with('/') ? "" : "/") + ascii_lower(file.sha256);
    struct stat info {};
    // Named by its content: a file of that name and size is that content already.
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) == file.size) {
      continue;
    }
    const Result<std::string> done =
        copy_checked(folder + "/" + file.path, target, 0644, file.sha256);
    if (!done.ok()) return Error{done.error()};
    ++copied;
  }
  return copied;
}

Result<LauncherBuild> add_launcher_build(const std::string& program, const std::string& version,
                                         const std::string& release_folder) {
  if (!is_file_name_version(version)) {
    return Error{fmt::format(
        "--launcher-version {} is not usable: give the launcher's version, like 0.1.8 (letters, "
        "digits, \".\", \"-\", \"_\", \"+\")",
        escape_unprintable(version))};
  }
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) {
    return Error{
        fmt::format("cannot read {}: {}", escape_unprintable(program), system_error_text(errno))};
  }
  if (!S_ISREG(info.st_mode)) {
    return Error{
        fmt::format("the launcher build {} is not a file (give the program itself, "
                    "Contents/MacOS/OmbrelLauncher, not the bundle)",
                    escape_unprintable(program))};
  }
  const std::string name = "OmbrelLauncher-" + version;
  const std::string target = release_folder + name;
  Result<FileDigest> build = sha256_file(program);
  if (!build.ok()) {
    return Error{fmt::format("cannot read {}: {}", escape_unprintable(program), build.error())};
  }
  LauncherBuild record{version, name, build->sha256, build->size};
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    // Its name may be on the server already, and an upload copies only new names: other bytes
    // under it would leave the manifest naming a build that is not served.
    const Result<FileDigest> there =
        S_ISREG(existing.st_mode) ? sha256_file(target) : Result<FileDigest>(Error{"not a file"});
    if (there.ok() && there->sha256 == build->sha256) return record;
    return Error{fmt::format(
        "{} is already in the release folder with other bytes than {}: a build of the same "
        "version must not change under its name; raise the launcher's version and build it again",
        escape_unprintable(target), escape_unprintable(program))};
  }
  Result<std::string> copied = copy_checked(program, target, 0755, build->sha256);
  if (!copied.ok()) return Error{copied.error()};
  return record;
}

}  // namespace ombrel
