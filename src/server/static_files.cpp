#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "base/os_error.hpp"
#include "net/percent_coding.hpp"
#include "server/console_log.hpp"
#include "server/descriptor_limit.hpp"

namespace bidwatch {
namespace {

// Extensions stand without their dot. The views point at string literals, so content_type_for can
// return one that outlives its argument.
constexpr std::pair<std::string_view, std::string_view> k_content_types[] = {
    {"txt", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"js", "application/javascript"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"flac", "audio/flac"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"weba", "audio/webm"},
    {"ogg", "video/ogg"},
    {"ogv", "video/ogg"},
    {"pdf", "application/pdf"},
    {"ttf", "application/font-sfnt"},
    {"otf", "application/font-sfnt"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"mp4", "video/mp4"},
    {"mpeg4", "video/mp4"},
    {"wasm", "application/wasm"},
    {"aac", "audio/aac"},
    {"ics", "text/calendar"},
    {"bin", "application/octet-stream"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"mov", "video/quicktime"},
    {"zip", "application/zip"},
};

constexpr const char* k_index_file = "index.html";

// The four-iterator std::equal also compares lengths, so "htm" does not match "html". Only ASCII
// letters are folded, whatever the locale: 'A' (65) + 32 gives 'a' (97).
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A piece that may never name a file: hidden names, wildcards, drive and redirection marks.
bool is_forbidden(std::string_view piece) {
  // The explicit length 2 keeps the NUL in the searched set. A piece is checked after decoding, so
  // a "%2F" has become a slash that would add a path level, and a NUL would end the C string given
  // to open() early.
  return piece.starts_with('.') || piece.starts_with('*') || piece.ends_with(':') ||
         piece.ends_with('>') || piece.ends_with('<') ||
         piece.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos;
}

// The relative path the pieces name below the root; no value when a piece is refused.
std::optional<std::string> relative_path(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> components;
  for (std::string_view raw : pieces) {
    auto piece = percent_decode_utf8(raw);
    if (!piece) {
      log_warning("Path parameter `path` is not valid UTF-8 once decoded: " + std::string(raw));
      return std::nullopt;
    }
    // This must come before is_forbidden, which refuses a leading dot. At the root there is
    // nothing to remove, so the path cannot climb above it: a, "..", "..", b gives "/b".
    if (*piece == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    if (is_forbidden(*piece)) return std::nullopt;
    components.push_back(std::move(*piece));
  }
  // The result is empty or starts with a slash, so it can be appended directly to the root.
  std::string path;
  for (const std::string& c : components) path += "/" + c;
  return path;
}

// A file of at most this size is read whole and its descriptor closed before the answer
// goes, so that a client reading slowly holds none of the files' share.
constexpr std::uint64_t k_read_whole_bytes = std::uint64_t{64} * 1024;

// Larger files sent from their descriptors at once: half of the files' share, the other
// half staying for the accounts file, bidwatch.db and the process's own.
constexpr std::size_t k_max_files_sent = k_own_descriptors / 2;

// The count of files being sent from their descriptors, shared by the static routes.
class FilesBeingSent {
 public:
  // A hold on one of the places, given back when the last copy goes; none when all are
  // taken.
  [[nodiscard]] std::shared_ptr<const void> take() {
    std::size_t now = sending_->load();
    do {
      if (now >= k_max_files_sent) return nullptr;
    } while (!sending_->compare_exchange_weak(now, now + 1));
    return {sending_.get(), [count = sending_](const void*) { count->fetch_sub(1); }};
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> sending_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// The file at `path` when it is a regular file that can be opened. Logs why not.
std::optional<FileBody> open_file(const std::string& path) {
  // Non-blocking, so that a FIFO in the directory cannot hold up the worker.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    log_warning("Couldn't open static file " + path + ": " + os_error_text(errno));
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    log_warning("Couldn't open static file " + path + ": not a regular file");
    return std::nullopt;
  }
  return FileBody{.fd = std::move(fd), .size = static_cast<std::uint64_t>(info.st_size)};
}

// The whole of `file`; none when it cannot be read or is not as long as it was.
std::optional<std::string> read_whole(const FileBody& file) {
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// A small file goes from memory; a larger one from its descriptor while one of the places
// is free, otherwise the client is asked to come back in a moment.
RouteOutcome send_file(FilesBeingSent& sending, const std::string& path, std::string_view name) {
  auto file = open_file(path);
  if (!file) return Decline{};
  std::string type(content_type_for(name));
  if (file->size <= k_read_whole_bytes) {
    auto bytes = read_whole(*file);
    if (!bytes) {
      log_warning("Couldn't read static file " + path + ": " + os_error_text(errno));
      return Failure{500};
    }
    return Response{.status = 200, .content_type = std::move(type), .body = std::move(*bytes)};
  }
  file->hold = sending.take();
  if (!file->hold) {
    return Response{.status = 503,
                    .content_type = "text/plain; charset=utf-8",
                    .body = std::string("Too many files being sent; try again in a moment.\n"),
                    .headers = {{.name = "Retry-After", .value = "1"}}};
  }
  return Response{.status = 200, .content_type = std::move(type), .body = std::move(*file)};
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

RouteOutcome serve_path(FilesBeingSent& sending, const std::string& root,
                        const RouteRequest& request) {
  auto relative = relative_path(request.pieces);
  if (!relative) return Decline{};
  std::string path = root + *relative;
  if (is_directory(path)) return send_file(sending, path + "/" + k_index_file, k_index_file);
  std::string_view name(path);
  name.remove_prefix(name.rfind('/') + 1);
  return send_file(sending, path, name);
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  // Only the last dot counts: "a.tar.gz" is looked up as "gz".
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view extension = file_name.substr(dot + 1);
  for (const auto& [known, type] : k_content_types) {
    if (equal_ignoring_case(extension, known)) return type;
  }
  return {};
}

void add_static_routes(RouteTable& table, const std::string& root) {
  auto sending = std::make_shared<FilesBeingSent>();
  table.add({"static index", "GET", "/", 10, [root, sending](const RouteRequest&, const Reply&) {
               return send_file(*sending, root + "/" + k_index_file, k_index_file);
             }});
  table.add({"static files", "GET", "/<path..>", 10,
             [root, sending](const RouteRequest& request, const Reply&) {
               return serve_path(*sending, root, request);
             }});
}

}  // namespace bidwatch
