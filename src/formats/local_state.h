#pragma once
// The launcher's own files in the data directory: install.json (where the game is installed)
// and verified.json (which installed files already matched their digests). Reading them never
// fails loudly: an unusable file counts as absent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "formats/data_folder.h"

namespace ombrel {

struct CacheRecord {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970
  std::string sha256;
};

bool operator==(const CacheRecord& a, const CacheRecord& b);

// A record whose digest text is kept elsewhere.
struct CacheRecordView {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::string_view sha256;
};

// Manifest path text -> what was true of that file when it was last verified.
using VerifiedCache = std::unordered_map<std::string, CacheRecord>;

// The stored install folder; nothing when install.json is missing or not a valid record.
[[nodiscard]] std::optional<std::string> load_install_config(const std::string& data_dir);
// Creates the data directory with its missing parents, then writes install.json. The error is
// the system's description.
[[nodiscard]] Status save_install_config(const std::string& data_dir, const std::string& game_dir);

// The stored cache; empty when verified.json is missing or not a valid record.
[[nodiscard]] VerifiedCache load_verification_cache(const std::string& data_dir);
// The same, but only when it was saved for `game_dir`: records made for one folder never vouch
// for the files of another (a copy can have the same sizes and times and other bytes).
[[nodiscard]] VerifiedCache load_verification_cache(const std::string& data_dir,
                                                    const std::string& game_dir);
// Writes verified.json for `game_dir`; a failure only costs hashing again, so it is ignored.
void save_verification_cache(const std::string& data_dir, const VerifiedCache& cache,
                             const std::string& game_dir);

// verified.json record by record, for callers that keep the records in a layout of their own.
// The reader hands each record over in file order and returns false when the file is missing,
// unusable or saved for another folder; records already handed over then count for nothing.
using CacheRecordSink = std::function<void(std::string&& path, CacheRecord&& record)>;
[[nodiscard]] bool read_verified_cache_records(const std::string& data_dir,
                                               const std::string& game_dir,
                                               const CacheRecordSink& take);
// The writer calls `walk` once; `walk` hands every record to the visitor it is given.
using CacheRecordVisitor =
    std::function<void(std::string_view path, const CacheRecordView& record)>;
using CacheRecordWalk = std::function<void(const CacheRecordVisitor& visit)>;
void save_verification_records(const std::string& data_dir, const std::string& game_dir,
                               const CacheRecordWalk& walk);

// Exact file contents. install.json: "{\n  \"game_dir\": <string>\n}", empty when game_dir is
// not valid UTF-8. verified.json: {"files":{"<path>":[size,modified,"<sha256>"],...}}, compact,
// leaving out any record whose texts are not valid UTF-8 (JSON cannot carry them).
[[nodiscard]] std::string install_config_text(const std::string& game_dir);
[[nodiscard]] std::string verification_cache_text(const VerifiedCache& cache);
// With the folder the records are for: {"files":{…},"game_dir":"<folder>"}.
[[nodiscard]] std::string verification_cache_text(const VerifiedCache& cache,
                                                  const std::string& game_dir);

// The parsers behind the loaders; the error says what is wrong and where.
[[nodiscard]] Result<std::string> parse_install_config(std::string_view text);
[[nodiscard]] Result<VerifiedCache> parse_verification_cache(std::string_view text);

}  // namespace ombrel
