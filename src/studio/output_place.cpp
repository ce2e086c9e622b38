#include "studio/output_place.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"

namespace ombrel {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// `path` resolved through its longest existing beginning; the rest is taken as written, with
// "." dropped and ".." taking back a component.
std::optional<std::string> resolved_path(std::string path) {
  if (path.empty()) return std::nullopt;
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    path = join_path(cwd, path);
  }
  std::vector<std::string> rest;  // the components that do not exist yet, the last first
  while (true) {
    if (std::optional<std::string> real = real_path(path)) {
      std::string out = *real;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (*it == "..") {
          // parent_path gives "/" for the root's children, and the root is its own parent.
          if (out != "/") out = parent_path(out);
        } else if (!it->empty() && *it != ".") {
          out = join_path(out, *it);
        }
      }
      return out;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    rest.push_back(path.substr(slash + 1));
    path.resize(slash == 0 ? 1 : slash);  // the root keeps its "/"
  }
}

}  // namespace

bool lies_inside(const std::string& path, const std::string& folder) {
  const std::optional<std::string> root = real_path(folder);
  const std::optional<std::string> target = resolved_path(path);
  if (!root || !target) return false;
  if (*target == *root || *root == "/") return true;
  return target->size() > root->size() && target->starts_with(*root) &&
         (*target)[root->size()] == '/';
}

Status check_output_outside(const std::string& path, const std::string& folder,
                            std::string_view what) {
  if (!lies_inside(path, folder)) return Status::success();
  return Error{fmt::format(
      "{} would be written inside {}, the folder being published, and the next publish would "
      "list it as a game file; write it outside that folder (--out)",
      what, folder)};
}

}  // namespace ombrel
