// The fetch of a chunk index, alone as the audit and a patch use it, or several at once as the run
// reads new files' indexes: an index exactly as listed reads into the sink; anything else is
// refused with the one sentence for its fault, its size and digest judged before its content.
#include "update/chunk_index_fetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chunks/index_builder.h"
#include "one_connection_server.h"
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
    std::function<void(const std::string& path)> serve;
    std::string listed_sha256;
    std::uint64_t listed_size;
    std::optional<std::string> error;  // the start of it; none: read as listed
    int requests = 1;
  };
  const std::vector<Row> rows = {
      {"as listed", [&](const std::string& at) { server.serve(at, bytes); }, sha256_hex(bytes),
       bytes.size(), std::nullopt},
      {"listed larger than any index", [&](const std::string& at) { server.serve(at, bytes); },
       sha256_hex(bytes), MAX_CHUNK_INDEX_SIZE + 1,
       "the chunk index is listed as 37748761 bytes, more than the 37748760 an index may have", 0},
      {"missing", [&](const std::string& at) { server.fail(at, 404); }, sha256_hex(bytes),
       bytes.size(), "the chunk index could not be fetched: HTTP status 404"},
      {"a byte longer", [&](const std::string& at) { server.serve(at, bytes + "x"); },
       sha256_hex(bytes), bytes.size(),
       "the chunk index is longer than the listed " + n + " bytes"},
      // Refused at its first block, not read to its end.
      {"far longer",
       [&](const std::string& at) { server.serve(at, bytes + std::string(300'000, 'x')); },
       sha256_hex(bytes), bytes.size(),
       "the chunk index is longer than the listed " + n + " bytes"},
      {"a byte short", [&](const std::string& at) { server.serve(at, bytes.substr(1)); },
       sha256_hex(bytes), bytes.size(),
       "the chunk index is not the one the manifest names: " + std::to_string(bytes.size() - 1) +
           " bytes, expected " + n},
      {"a byte changed", [&](const std::string& at) { server.serve(at, damaged); },
       sha256_hex(bytes), bytes.size(),
       "the chunk index is not the one the manifest names: " + n +
           " bytes, SHA-256 is not the manifest's"},
      {"broken off",
       [&](const std::string& at) {
         server.handle(at, [&](httplib::Response& r) {
           r.set_content_provider(bytes.size(), "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    return sink.write(bytes.data(), 100);
                                  });
         });
       },
       sha256_hex(bytes), bytes.size(), "the chunk index was interrupted after 100 bytes: "},
      // Listed as served: only the content can be wrong.
      {"of a file of another size", [&](const std::string& at) { server.serve(at, other_size); },
       sha256_hex(other_size), other_size.size(),
       "the chunk index is for a file of 399999 bytes, not 400000"},
      {"not an index", [&](const std::string& at) { server.serve(at, junk); }, sha256_hex(junk),
       junk.size(), "not a chunk index"},
  };
  const auto path_of = [](std::size_t row) { return "/chunks/" + std::to_string(row); };
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].serve(path_of(i));
  const auto expect_verdict = [&](const Row& row, const Status& fetched, const ChunkIndex& read) {
    if (!row.error) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(read, index);
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error().rfind(*row.error, 0), 0u) << fetched.error();
    }
  };
  const auto source_of = [&](std::size_t i) {
    return ChunkIndexSource{server.url() + path_of(i).substr(1), rows[i].listed_sha256,
                            rows[i].listed_size};
  };

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    server.reset_counts();
    HttpClient client;
    ChunkIndex read{.file_size = file.size(), .chunks = {}};
    ChunkListSink sink(read);
    std::uint64_t told = 0;
    const Status fetched = fetch_chunk_index(client, source_of(i), file.size(), sink,
                                             [&](std::size_t got) { told += got; });
    EXPECT_EQ(server.requests(path_of(i)), row.requests);
    expect_verdict(row, fetched, read);
    if (!row.error) {
      EXPECT_EQ(told, bytes.size());
    }
  }

  // All at once, fewer transfers than indexes: each has the verdict it has alone.
  server.reset_counts();
  HttpSettings four;
  four.parallel_transfers = 4;
  HttpClient client(four);
  std::vector<ChunkIndex> reads(rows.size(), ChunkIndex{.file_size = file.size(), .chunks = {}});
  std::vector<ChunkListSink> sinks;
  sinks.reserve(rows.size());
  std::vector<ChunkIndexRequest> requests;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sinks.emplace_back(reads[i]);
    requests.push_back({source_of(i), file.size(), &sinks[i]});
  }
  const std::vector<Status> fetched = fetch_chunk_indexes(client, requests);
  ASSERT_EQ(fetched.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(server.requests(path_of(i)), rows[i].requests);
    expect_verdict(rows[i], fetched[i], reads[i]);
  }
}

// A server that keeps one connection per client resets the others unanswered: each index is
// asked again until it is read, none is given up.
TEST(ChunkIndexFetch, SeveralAtOnceFromAServerTakingOneConnection) {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> files;
  std::vector<ChunkIndex> indexes;
  for (std::uint64_t i = 0; i < 6; ++i) {
    files.push_back(pseudo_random_bytes(10 + i, 200'000));
    indexes.push_back(index_of(files.back()));
    bodies["/chunks/" + std::to_string(i)] = write_chunk_index(indexes.back());
  }
  OneConnectionServer one(bodies);
  HttpClient client;
  std::vector<ChunkIndex> reads(files.size());
  std::vector<ChunkListSink> sinks;
  sinks.reserve(files.size());
  std::vector<ChunkIndexRequest> requests;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& served = bodies["/chunks/" + std::to_string(i)];
    reads[i].file_size = files[i].size();
    sinks.emplace_back(reads[i]);
    requests.push_back(
        {{one.url() + "chunks/" + std::to_string(i), sha256_hex(served), served.size()},
         files[i].size(),
         &sinks[i]});
  }
  const std::vector<Status> fetched = fetch_chunk_indexes(client, requests);
  ASSERT_EQ(fetched.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(fetched[i].ok()) << i << ": " << fetched[i].error();
    EXPECT_EQ(reads[i], indexes[i]) << i;
  }
  EXPECT_GT(one.refused(), 0) << "no index was asked for beside another";
  EXPECT_EQ(one.answered(), static_cast<int>(files.size()));
}

}  // namespace
}  // namespace ombrel::test
