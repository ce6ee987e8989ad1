// Request targets through the route table with the load route and the static files: every
// target gets an answer of a known status, and no answer carries a file from outside the
// static root, however the path is encoded.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "base/no_destructor.hpp"
#include "property.hpp"
#include "server/load_route.hpp"
#include "server/route_table.hpp"
#include "server/static_files.hpp"
#include "store/store.hpp"

namespace bidwatch {
namespace {

constexpr std::string_view k_secret = "SECRET-OUTSIDE-THE-ROOT";

void write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A static root with a few files, and a secret file beside it that must never be served.
struct Site {
  Site() {
    char pattern[] = "/tmp/bidwatch-route-fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    base = made;
    root = base / "webapp";
    write(root / "index.html", "<p>index</p>");
    write(root / "app.js", "app");
    write(root / "sub dir" / "a%2Fb.txt", "escaped");
    write(base / "secret.txt", k_secret);
    table.add(load_route(store));
    add_static_routes(table, root.string());
  }

  std::filesystem::path base;
  std::filesystem::path root;
  AccountStore store;
  RouteTable table;
};

const Site& site() {
  static const NoDestructor<Site> instance;  // kept for the whole run
  return *instance;
}

bool known_status(int status) { return status == 200 || status == 400 || status == 404; }

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  const std::string target(reinterpret_cast<const char*>(data), size);
  for (std::string_view method : {"GET", "HEAD"}) {
    const RouteOutcome outcome =
        site().table.dispatch(method, target, {}, [](Response) { std::abort(); });
    if (const auto* failure = std::get_if<Failure>(&outcome)) {
      check_property(known_status(failure->status), "a failure has a known status", target);
      continue;
    }
    const auto* response = std::get_if<Response>(&outcome);
    check_property(response != nullptr, "every target is answered at once", target);
    check_property(known_status(response->status), "an answer has a known status", target);
    if (const auto* text = std::get_if<std::string>(&response->body)) {
      check_property(text->find(k_secret) == std::string::npos, "no file from outside the root",
                     target);
      continue;
    }
    if (const auto* shared = std::get_if<SharedBody>(&response->body)) {
      check_property(!*shared || (*shared)->find(k_secret) == std::string::npos,
                     "no file from outside the root", target);
      continue;
    }
    const auto& file = std::get<FileBody>(response->body);
    std::string head(k_secret.size(), '\0');
    const ssize_t n = ::pread(file.fd.get(), head.data(), head.size(), 0);
    check_property(n < 0 || std::string_view(head.data(), static_cast<std::size_t>(n)) != k_secret,
                   "no file from outside the root", target);
  }
  return 0;
}
