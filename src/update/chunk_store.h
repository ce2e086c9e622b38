#pragma once
// The chunk indexes of installed files, kept in the data folder so a patch can find chunks in any
// installed file (renamed, edited, or pieced together from others) without reading the install.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "chunks/chunk_index.h"
#include "common/result.h"

namespace ombrel {

// Whether a file content's entry is still worth keeping, given its SHA-256 in lower-case hex;
// an empty one keeps them all.
using StillNeeded = std::function<bool(std::string_view file_sha256)>;

// One entry per file content: "<file sha256>-<index sha256>" (lower-case hex) in
// CHUNK_STORE_FOLDER, holding the index bytes exactly as published (format v1). The folder is
// listed once, when the store is made, and then followed in memory: it belongs to the run that
// holds the data folder's lock, and to one thread of it at a time.
//
// File digests are taken in either letter case; anything but 64 hexadecimal digits is refused
// before it can name a path.
class ChunkStore {
 public:
  // About 340 GiB of installed files at the usual chunk size.
  static constexpr std::uint64_t MAX_BYTES = std::uint64_t{256} << 20;

  enum class Outcome : std::uint8_t { Read, NoEntry };

  explicit ChunkStore(std::string data_dir, std::uint64_t max_bytes = MAX_BYTES);

  // Keeps the index of the file whose content has digest `file_sha256`, written to a temporary
  // name and renamed, so a crash leaves at most an entry that fails its digest when read. An
  // entry already there for that content is kept as it is. Refused, with nothing written, when
  // the store would pass its bound even after giving up the entries `still_needed` rejects. A
  // failure costs only the bytes a patch could have reused: the caller logs it and goes on.
  [[nodiscard]] Status put(std::string_view file_sha256, const ChunkIndex& index,
                           const StillNeeded& still_needed);

  // Whether an entry for this file content is there, by its name alone.
  [[nodiscard]] bool has(std::string_view file_sha256) const;

  // The entry of a file of `file_size` bytes, checked as an index from the server is: at most
  // MAX_CHUNK_INDEX_SIZE bytes, the SHA-256 its name gives, a valid index of a file of that
  // size. Its chunks go to `sink` only once all of that holds (the entry is read twice, one
  // block at a time), and count only on success. An entry that fails a check is removed, and the
  // error says why.
  [[nodiscard]] Result<Outcome> read(std::string_view file_sha256, std::uint64_t file_size,
                                     ChunkSink& sink);

  // Removes every entry `still_needed` rejects, everything whose name is not an entry's (a
  // second entry for the same content among them) and the temporaries of interrupted puts.
  // Returns the bytes the store holds afterwards.
  std::uint64_t prune(const StillNeeded& still_needed);

 private:
  struct Entry {
    std::string name;
    std::uint64_t bytes = 0;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;  // by file digest

  // Lists the folder afresh; with `still_needed`, removes what prune removes.
  void scan(const StillNeeded* still_needed);
  void remove(Entries::iterator entry);
  [[nodiscard]] bool fits(std::uint64_t more) const;

  std::string folder_;
  std::uint64_t max_bytes_;
  Entries entries_;
  std::uint64_t bytes_ = 0;  // every regular file in the folder, entry or not
};

}  // namespace ombrel
