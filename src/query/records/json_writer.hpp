#pragma once

#include <string>
#include <string_view>

#include "query/records/records.hpp"

namespace bidwatch {

// The two layouts of the JSON form: indented for the accounts file, compact for HTTP.
enum class JsonLayout { indented, compact };

// Appends JSON text to a string. Members come in declaration order, maps in their own
// visiting order; floats as the shortest text that reads back the same (".0" on whole
// values, null for NaN and infinities); only `"`, `\` and control characters escaped.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout, std::string& out) : layout_(layout), out_(out) {}

  // A map from name to `Account`, given as begin/member.../end so that any container
  // of accounts (plain values or shared pointers) can be written without a copy.
  void begin_map();
  void map_key(std::string_view key);
  void end_map();

  void write(const Account& account);
  void write(const Query& query);
  void write(const Auction& auction);
  void write(const AccountMap& accounts);
  void write(const QueryMap& queries);
  void write(const AuctionMap& auctions);

 private:
  void open_member(std::string_view key);
  template <class Map>
  void write_map(const Map& map);
  // A member whose name needs no escaping, given with its quotes.
  void open_field(std::string_view quoted_name);
  void newline();

  JsonLayout layout_;
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;  // no member written yet in the innermost open object
};

void append_json_string(std::string& out, std::string_view text);
void append_json_float(std::string& out, float value);

// One account's saved searches in the compact layout, as the load route answers them.
[[nodiscard]] std::string to_compact_json(const QueryMap& queries);

// A whole map of accounts; in the indented layout as the accounts file holds it.
[[nodiscard]] std::string to_json(const AccountMap& accounts, JsonLayout layout);

}  // namespace bidwatch
