// The accounts reader on any text; what it reads must be valid UTF-8 and survive being
// written (in both layouts) and read again, and what it refuses for its UTF-8 must not be.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "property.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace bidwatch {
namespace {

// A price as the writer puts it down, so that values written alike compare equal (NaN and
// the infinities are all null) and values written apart do not (0.0 and -0.0).
std::string written(float price) {
  std::string out;
  append_json_float(out, price);
  return out;
}

bool same(const Auction& a, const Auction& b) {
  return written(a.price) == written(b.price) && a.desc == b.desc && a.gcal == b.gcal &&
         a.thumb == b.thumb && a.remaining == b.remaining && a.url == b.url &&
         a.timestamp == b.timestamp && a.is_price_final == b.is_price_final;
}

template <class Map>
bool same(const Map& a, const Map& b);

// `avg_price` is written but never read: it is no part of what the file keeps, so both sides
// hold the default and it is left out.
bool same(const Query& a, const Query& b) { return same(a.auctions, b.auctions); }

bool same(const Account& a, const Account& b) { return same(a.queries, b.queries); }

template <class Map>
bool same(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end() || !same(value, it->second)) return false;
  }
  return true;
}

void check_round_trip(const AccountMap& accounts, JsonLayout layout) {
  const std::string text = to_json(accounts, layout);
  const auto again = read_account_map(text);
  if (!again) {
    property_failed("written accounts read again", again.error().describe() + "\n" + text);
  }
  check_property(same(accounts, *again), "written accounts read back the same", text);
}

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto accounts = read_account_map(text);
  const bool refused_for_utf8 = !accounts && accounts.error().kind == JsonErrorKind::invalid_utf8;
  check_property(refused_for_utf8 == !is_valid_utf8(text), "invalid UTF-8 is told apart", text);
  if (!accounts) return 0;
  check_round_trip(*accounts, JsonLayout::indented);
  check_round_trip(*accounts, JsonLayout::compact);
  return 0;
}
