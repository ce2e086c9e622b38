#include "update/download.h"

#include <fmt/format.h>

#include "common/file.h"
#include "update/chunk_writer.h"
#include "update/sha256.h"

namespace ombrel {

namespace {

// Chunks in flight between receiving and the disk.
constexpr std::size_t WRITE_BUFFERS = 4;

}  // namespace

Status download_verified(HttpClient& client, const std::string& address,
                         const std::string& temp_path, std::string_view expected_sha256,
                         const std::string& final_path, const ChunkCallback& on_chunk) {
  Result<HttpBody> response = client.get(address);
  if (!response.ok())
    return Error{fmt::format("download failed ({}): {}", address, response.error())};
  HttpBody& body = response.value();

  Result<UniqueFd> created = create_fresh_file(temp_path);
  if (!created.ok()) return Error{fmt::format("cannot write {}: {}", temp_path, created.error())};
  UniqueFd& file = created.value();

  Sha256 hash;
  {
    ChunkWriter writer(file.get(), WRITE_BUFFERS, HTTP_READ_CHUNK);
    const auto report_written = [&] {
      if (!on_chunk) return;
      for (const std::size_t n : writer.take_written()) on_chunk(n);
    };
    while (true) {
      report_written();
      char* buffer = writer.acquire();
      if (buffer == nullptr) break;  // a write failed; finish() says why
      ReadOutcome chunk = body.read(buffer, HTTP_READ_CHUNK);
      if (chunk.failed()) {
        (void)writer.finish();  // what arrived stays in the file
        report_written();
        return Error{fmt::format("download interrupted: {}", chunk.error)};
      }
      if (chunk.bytes == 0) {
        writer.submit(buffer, 0);
        break;
      }
      hash.update(buffer, chunk.bytes);
      writer.submit(buffer, chunk.bytes);
    }
    const Status written = writer.finish();
    report_written();
    if (!written.ok()) return Error{fmt::format("disk write failed: {}", written.error())};
  }
  if (Status closed = file.close(); !closed.ok()) {
    return Error{fmt::format("disk write failed: {}", closed.error())};
  }
  if (!digests_match(hash.hex_digest(), expected_sha256)) {
    remove_file(temp_path);
    return Error{fmt::format("{} is damaged (checksum mismatch); please try again", final_path)};
  }
  return Status::success();
}

}  // namespace ombrel
