// The one fetch of a chunk index, as the run's patches and the audit use it: an index exactly as
// listed reads into the sink; anything else is refused with the one sentence for its fault, its
// size and digest judged before its content.
#include "update/chunk_index_fetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chunks/index_builder.h"
#include "support/random_bytes.h"
#include "test_server.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

ChunkIndex index_of(const std::string& data) {
  ChunkIndexBuilder builder;
  EXPECT_TRUE(builder.feed(data).ok());
  return builder.finish().value();
}

TEST(ChunkIndexFetch, RefusesEachFaultWithItsOwnSentence) {
  const std::string file = pseudo_random_bytes(4, 400'000);
  const ChunkIndex index = index_of(file);
  const std::string bytes = write_chunk_index(index);
  const std::string n = std::to_string(bytes.size());
  std::string damaged = bytes;
  damaged[bytes.size() - 3] ^= 1;
  const std::string other_size = write_chunk_index(index_of(file.substr(1)));
  const std::string junk = "not an index";

  TestServer server;
  struct Row {
    const char* name;
    std::function<void()> serve;  // at /chunks/x
    std::string listed_sha256;
    std::uint64_t listed_size;
    std::optional<std::string> error;  // the start of it; none: read as listed
    int requests = 1;
  };
  const std::vector<Row> rows = {
      {"as listed", [&] { server.serve("/chunks/x", bytes); }, sha256_hex(bytes), bytes.size(),
       std::nullopt},
      {"listed larger than any index", [&] { server.serve("/chunks/x", bytes); }, sha256_hex(bytes),
       MAX_CHUNK_INDEX_SIZE + 1,
       "the chunk index is listed as 37748761 bytes, more than the 37748760 an index may have", 0},
      {"missing", [&] { server.fail("/chunks/x", 404); }, sha256_hex(bytes), bytes.size(),
       "the chunk index could not be fetched: HTTP status 404"},
      {"a byte longer", [&] { server.serve("/chunks/x", bytes + "x"); }, sha256_hex(bytes),
       bytes.size(), "the chunk index is longer than the listed " + n + " bytes"},
      // Refused at its first block, not read to its end.
      {"far longer", [&] { server.serve("/chunks/x", bytes + std::string(300'000, 'x')); },
       sha256_hex(bytes), bytes.size(),
       "the chunk index is longer than the listed " + n + " bytes"},
      {"a byte short", [&] { server.serve("/chunks/x", bytes.substr(1)); }, sha256_hex(bytes),
       bytes.size(),
       "the chunk index is not the one the manifest names: " + std::to_string(bytes.size() - 1) +
           " bytes, expected " + n},
      {"a byte changed", [&] { server.serve("/chunks/x", damaged); }, sha256_hex(bytes),
       bytes.size(),
       "the chunk index is not the one the manifest names: " + n +
           " bytes, SHA-256 is not the manifest's"},
      {"broken off",
       [&] {
         server.handle("/chunks/x", [&](httplib::Response& r) {
           r.set_content_provider(bytes.size(), "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    return sink.write(bytes.data(), 100);
                                  });
         });
       },
       sha256_hex(bytes), bytes.size(), "the chunk index was interrupted after 100 bytes: "},
      // Listed as served: only the content can be wrong.
      {"of a file of another size", [&] { server.serve("/chunks/x", other_size); },
       sha256_hex(other_size), other_size.size(),
       "the chunk index is for a file of 399999 bytes, not 400000"},
      {"not an index", [&] { server.serve("/chunks/x", junk); }, sha256_hex(junk), junk.size(),
       "not a chunk index"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.serve();
    server.reset_counts();
    HttpClient client;
    ChunkIndex read{.file_size = file.size(), .chunks = {}};
    ChunkListSink sink(read);
    std::uint64_t told = 0;
    const Status fetched =
        fetch_chunk_index(client, {server.url() + "chunks/x", row.listed_sha256, row.listed_size},
                          file.size(), sink, [&](std::size_t got) { told += got; });
    EXPECT_EQ(server.requests("/chunks/x"), row.requests);
    if (!row.error) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(read, index);
      EXPECT_EQ(told, bytes.size());
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error().rfind(*row.error, 0), 0u) << fetched.error();
    }
  }
}

}  // namespace
}  // namespace ombrel::test
