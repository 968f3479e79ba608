/*
 * Walks an output directory and writes a gzip copy, a Brotli copy or both beside each file whose
 * extension marks it as compressible, adding up sizes for a closing log line. The file list is
 * complete before the first copy is written, so new copies cannot enter the walk. Gzip data
 * streams through fixed buffers, while Brotli holds the whole input and output in memory. A copy
 * that fails is logged and skipped, but a failed walk or size lookup ends the run with an error.
 */
#include "engine/compression.hpp"

#include <brotli/encode.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::compression";

// Streams `in_fd` through a gzip encoder into `out_fd` (8 KiB reads, 32 KiB output buffer).
Status gzip_stream(int in_fd, const std::function<Status(std::string_view)>& sink) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("deflate init failed");
  gz_header head{};
  // With a zero time and the "unknown" system code, the header carries nothing that varies by run
  // or platform.
  head.os = 0xff;
  head.time = 0;
  deflateSetHeader(&zs, &head);
  unsigned char in[8192];
  unsigned char out[32768];
  Status status;
  bool done = false;
  while (!done && status) {
    ssize_t n = ::read(in_fd, in, sizeof in);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = fail(std::strerror(errno));
      break;
    }
    // A read of zero bytes is end of file and switches to finishing, so an empty file still yields
    // a complete gzip stream.
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer may mean more is pending, so deflate runs again on the
    // same input until space is left over. That extra call may produce nothing, which is why an
    // empty chunk never reaches the sink.
    do {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        status = fail("deflate failed");
        break;
      }
      std::size_t have = sizeof out - zs.avail_out;
      if (have) status = sink(std::string_view(reinterpret_cast<char*>(out), have));
      if (rc == Z_STREAM_END) done = true;
    } while (status && zs.avail_out == 0);
  }
  // Errors after initialisation break out of the loops instead of returning, so the encoder state
  // is released here.
  deflateEnd(&zs);
  return status;
}

Result<std::uint64_t> write_gzip_copy(const stdfs::path& file, const stdfs::path& copy) {
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(std::strerror(errno));
  std::uint64_t written = 0;
  auto st = fs::write_file_atomic_with(copy, [&](int out) {
    return gzip_stream(in, [&](std::string_view chunk) {
      written += chunk.size();
      return fs::write_all(out, chunk);
    });
  });
  ::close(in);
  if (!st) return fail(st.error());
  return written;
}

Result<std::uint64_t> write_brotli_copy(const stdfs::path& file, const stdfs::path& copy) {
  auto data = fs::read_file(file);
  if (!data) return fail(data.error());
  std::string compressed(BrotliEncoderMaxCompressedSize(data->size()) + 1024, '\0');
  // Holds the buffer's capacity going in and the compressed length coming out, which the resize
  // below trims to.
  std::size_t size = compressed.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data->size(),
                             reinterpret_cast<const std::uint8_t*>(data->data()), &size,
                             reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    return fail("Brotli encoder failed");
  }
  compressed.resize(size);
  auto st = fs::write_file_atomic(copy, compressed);
  if (!st) return fail(st.error());
  return static_cast<std::uint64_t>(size);
}

}  // namespace

// The match is case-sensitive and uses the last dot: "app.min.js" passes, while "app.JS" and a
// bare ".html" do not.
bool is_compressible(const stdfs::path& path) {
  std::string text = path.string();
  if (text.ends_with(".gz") || text.ends_with(".br")) return false;
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  for (std::string_view e : {"html", "json", "wasm", "mjs", "css", "svg", "js"}) {
    if (ext == e) return true;
  }
  return false;
}

// A path that is not a directory counts as success and leaves `out` as it was.
Status collect_compressible_files(const stdfs::path& dir, std::vector<stdfs::path>& out) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return {};
  return fs::walk_files(dir, [&](const stdfs::path& p) -> Status {
    if (is_compressible(p)) out.push_back(p);
    return {};
  });
}

// Units step by 1024, chosen before rounding: 1536 gives "1.5KB" and 1048575 gives "1024.0KB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f}KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

Result<CompressionStats> compress_output(const stdfs::path& dir, bool gzip, bool brotli) {
  std::vector<stdfs::path> files;
  VORNEL_CHECK(collect_compressible_files(dir, files));
  CompressionStats stats;
  for (const auto& file : files) {
    std::error_code ec;
    auto size = stdfs::file_size(file, ec);
    if (ec) return failf("Failed to read metadata of {}: {}", file.string(), ec.message());
    if (gzip) {
      auto copy = stdfs::path(file.string() + ".gz");
      auto r = write_gzip_copy(file, copy);
      if (r) {
        stats.files += 1;
        stats.input_bytes += size;
        stats.gzip_bytes += *r;
      } else {
        log::warn(kTarget, "Failed to gzip {}: {}", file.string(), r.error().chain());
      }
    }
    if (brotli) {
      auto copy = stdfs::path(file.string() + ".br");
      auto r = write_brotli_copy(file, copy);
      if (r) {
        stats.brotli_bytes += *r;
        // With gzip on, the branch above does the counting, so a file with two copies is counted
        // once.
        if (!gzip) {
          stats.files += 1;
          stats.input_bytes += size;
        }
      } else {
        log::warn(kTarget, "Failed to brotli {}: {}", file.string(), r.error().chain());
      }
    }
  }
  log::info(kTarget, "Compressed {} files: {} → {} (gzip), {} (brotli)", stats.files, format_size(stats.input_bytes),
            format_size(stats.gzip_bytes), format_size(stats.brotli_bytes));
  return stats;
}

}  // namespace vornel::engine
