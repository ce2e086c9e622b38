// Releases whose manifest names chunk indexes: the run installs them as any release (no index
// is fetched without a local file to patch), and audit checks every index against its file.
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>

#include "chunks/chunk_index.h"
#include "chunks/index_builder.h"
#include "engine_fixture.h"
#include "studio/release_audit.h"
#include "support/random_bytes.h"

namespace ombrel::test {
namespace {

// The serialized chunk index of `content`, fed to the builder in one piece. A failed build is
// recorded as a test failure and gives empty text, so value() is not called on an error.
std::string index_of(const std::string& content) {
  ChunkIndexBuilder builder;
  EXPECT_TRUE(builder.feed(content).ok());
  Result<ChunkIndex> index = builder.finish();
  EXPECT_TRUE(index.ok()) << index.error();
  return index.ok() ? write_chunk_index(index.value()) : std::string();
}

class ChunkedRelease : public EngineTest {
 protected:
  // Serves the release and each index at its address.
  void publish_chunked(const Manifest& manifest) {
    publish(manifest, files);
    for (const auto& [digest, bytes] : indexes) server.serve("/chunks/" + digest, bytes);
  }

  // The manifest with the index of each named file.
  Manifest manifest_naming(const std::vector<std::string>& indexed) {
    Manifest manifest = make_manifest("3.0", files);
    for (FileEntry& entry : manifest.platforms["macos"].files) {
      for (const ReleaseFile& file : files) {
        // Entries are matched by path; a file not named in `indexed` keeps its entry without a
        // chunk reference.
        if (file.path != entry.path ||
            std::find(indexed.begin(), indexed.end(), file.path) == indexed.end()) {
          continue;
        }
        const std::string bytes = index_of(file.content);
        indexes[sha256_hex(bytes)] = bytes;
        // The reference describes the serialized index, not the file: its digest is also the map
        // key and the last part of the address it is served at.
        entry.chunks = ChunkIndexRef{sha256_hex(bytes), bytes.size()};
      }
    }
    return manifest;
  }

  const std::vector<ReleaseFile> files = {
      {"bin/game", "#!/bin/sh\necho game\n", true},
      {"data/world.pak", pseudo_random_bytes(1, 300'000), false},
      {"data/other.pak", pseudo_random_bytes(2, 200'000), false},
  };
  // Answers a range request for `path` with `status` and the whole body (206: the range with
  // other bytes); a request without a range with the body.
  void serve_refusing_ranges(const std::string& path, const std::string& body, int status) {
    server.handle_request(path, [body, status](const httplib::Request& q, httplib::Response& r) {
      if (q.ranges.empty()) {
        r.set_content(body, "application/octet-stream");
        return;
      }
      r.status = status;
      std::string sent = body;
      if (status == 206) {
        // The range asked, with a byte changed.
        const auto first = static_cast<std::size_t>(q.ranges[0].first);
        const auto last = static_cast<std::size_t>(q.ranges[0].second);
        sent = body.substr(first, last - first + 1);
        sent[sent.size() / 2] ^= 1;
        r.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(body.size()));
      }
      r.set_chunked_content_provider("application/octet-stream",
                                     [sent](std::size_t, httplib::DataSink& sink) {
                                       sink.write(sent.data(), sent.size());
                                       sink.done();
                                       return true;
                                     });
    });
  }

  std::map<std::string, std::string> indexes;  // by digest
};

TEST_F(ChunkedRelease, InstallsAsAnyReleaseWithoutFetchingAnIndex) {
  publish_chunked(manifest_naming({"data/world.pak", "data/other.pak"}));
  ASSERT_EQ(run().phase, Phase::Ready);
  for (const ReleaseFile& file : files) {
    EXPECT_EQ(described_file(game_path(file.path)), describe_content(file.content)) << file.path;
  }
  // Looks through the requests the server got, since a run that fetched an index and ignored it
  // would still pass the content checks above.
  for (const std::string& target : server.targets()) {
    EXPECT_EQ(target.find("/chunks/"), std::string::npos) << target;
  }
}

// The parts of an audit finding that the cases compare; the defaulted equality lets whole vectors
// be checked at once, order included.
struct Seen {
  std::string name;
  AuditProblem problem;
  std::string detail;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << seen.name << ": " << static_cast<int>(seen.problem) << " (" << seen.detail << ")";
}

// The index is fetched under the base the audit is given; the environment's is a closed port.
TEST_F(ChunkedRelease, AuditFetchesEachIndexFromTheServerItIsGiven) {
  const Manifest manifest = manifest_naming({"data/world.pak"});
  publish_chunked(manifest);
  point_at("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  const Result<AuditReport> report = audit_release(server.url(), {});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->findings.empty()) << finding_line(report->findings.front());
  const ChunkIndexRef& index = *manifest.platforms.at("macos").files[1].chunks;
  EXPECT_EQ(server.requests("/chunks/" + index.sha256), 1);
}

TEST_F(ChunkedRelease, AuditChecksEveryIndexAgainstItsDigestAndItsFile) {
  const Manifest manifest = manifest_naming({"data/world.pak", "data/other.pak"});
  const FileEntry& world = manifest.platforms.at("macos").files[1];
  ASSERT_EQ(world.path, "data/world.pak");
  ASSERT_TRUE(world.chunks.has_value());
  const std::string index = indexes.at(world.chunks->sha256);
  const std::string index_path = "/chunks/" + world.chunks->sha256;
  std::string damaged_index = index;
  damaged_index[100] ^= 1;
  std::string damaged_file = files[1].content;
  damaged_file[250'000] ^= 1;
  // Another file of the same size: its index reads, but its chunks are not this file's.
  const std::string stranger = index_of(pseudo_random_bytes(3, 300'000));
  ChunkIndex stranger_index = read_chunk_index(stranger, 300'000).value();

  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    std::vector<Seen> findings;
  };
  const std::string size = std::to_string(index.size());
  const std::uint32_t first_chunk = read_chunk_index(index, 300'000).value().chunks[0].length;
  const std::string first_end = std::to_string(first_chunk - 1);
  const std::vector<Case> cases = {
      {"all as published", [](Manifest&) {}, {}},
      {"index damaged",
       [&](Manifest&) { server.serve(index_path, damaged_index); },
       {{"data/world.pak", AuditProblem::BadIndex,
         "the chunk index is not the one the manifest names: " + size +
             " bytes, SHA-256 is not the manifest's"}}},
      {"index longer",
       [&](Manifest&) { server.serve(index_path, index + "x"); },
       {{"data/world.pak", AuditProblem::BadIndex,
         "the chunk index is longer than the listed " + size + " bytes"}}},
      {"index cut short",
       [&](Manifest&) { server.serve(index_path, index.substr(1)); },
       {{"data/world.pak", AuditProblem::BadIndex,
         "the chunk index is not the one the manifest names: " + std::to_string(index.size() - 1) +
             " bytes, expected " + size}}},
      {"index of a file of another size",
       [&](Manifest& m) {
         m.platforms["macos"].files[1].chunks = m.platforms["macos"].files[2].chunks;
       },
       {{"data/world.pak", AuditProblem::BadIndex,
         "the chunk index is for a file of 200000 bytes, not 300000"}}},
      {"index of another file of the same size",
       [&](Manifest& m) {
         server.serve("/chunks/" + sha256_hex(stranger), stranger);
         m.platforms["macos"].files[1].chunks =
             ChunkIndexRef{sha256_hex(stranger), stranger.size()};
       },
       {{"data/world.pak", AuditProblem::BadIndex,
         "chunk 1, bytes 0 to " + std::to_string(stranger_index.chunks[0].length - 1) +
             ", is not the index's"}}},
      {"index listed larger than any index",
       [&](Manifest& m) { m.platforms["macos"].files[1].chunks->size = MAX_CHUNK_INDEX_SIZE + 1; },
       {{"data/world.pak", AuditProblem::BadIndex,
         "the chunk index is listed as 37748761 bytes, more than the 37748760 an index may "
         "have"}}},
      {"ranges refused",
       [&](Manifest&) { serve_refusing_ranges("/macos/data/world.pak", files[1].content, 416); },
       {{"data/world.pak", AuditProblem::NoRanges,
         "bytes 0 to " + first_end +
             " refused: "
             "HTTP status 416 Range Not Satisfiable for " +
             server.url() + "macos/data/world.pak?h=" + world.sha256.substr(0, 16)}}},
      {"range answered with the whole file",
       [&](Manifest&) { serve_refusing_ranges("/macos/data/world.pak", files[1].content, 200); },
       {{"data/world.pak", AuditProblem::NoRanges,
         "bytes 0 to " + first_end + " answered with status 200, not that range"}}},
      {"range answered with other bytes",
       [&](Manifest&) { serve_refusing_ranges("/macos/data/world.pak", files[1].content, 206); },
       {{"data/world.pak", AuditProblem::NoRanges,
         "bytes 0 to " + first_end + " answered with other bytes"}}},
      // The file's own finding says it all; its index is not blamed for it.
      {"file damaged",
       [&](Manifest&) { server.serve("/macos/data/world.pak", damaged_file); },
       {{"data/world.pak", AuditProblem::Damaged, "300000 bytes, SHA-256 is not the manifest's"}}},
  };
  std::uint64_t first_chunks = 0;  // of every indexed file
  for (const ReleaseFile& file : files) {
    if (file.path != "bin/game")
      first_chunks +=
          read_chunk_index(index_of(file.content), file.content.size()).value().chunks[0].length;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest changed = manifest;
    publish_chunked(changed);
    c.change(changed);
    serve_manifest(changed);
    const Result<AuditReport> report = audit_release(server.url(), {});
    ASSERT_TRUE(report.ok()) << report.error();
    std::vector<Seen> seen;
    for (const AuditFinding& f : report->findings) seen.push_back({f.name, f.problem, f.detail});
    EXPECT_EQ(seen, c.findings);
    if (c.findings.empty()) {
      std::uint64_t expected_bytes = 0;
      for (const ReleaseFile& file : files) expected_bytes += file.content.size();
      for (const auto& [digest, bytes] : indexes) expected_bytes += bytes.size();
      expected_bytes += first_chunks;  // asked once more as a range
      EXPECT_EQ(report->bytes, expected_bytes);
    }
  }

  publish_chunked(manifest);
  server.fail(index_path, 404);
  const Result<AuditReport> missing = audit_release(server.url(), {});
  ASSERT_TRUE(missing.ok()) << missing.error();
  ASSERT_EQ(missing->findings.size(), 1u);
  EXPECT_EQ(finding_line(missing->findings[0])
                .rfind("bad chunk index: data/world.pak (the chunk index could not be fetched: "
                       "HTTP status 404",
                       0),
            0u)
      << finding_line(missing->findings[0]);
}

}  // namespace
}  // namespace ombrel::test
