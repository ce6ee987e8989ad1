#pragma once

#include <string>
#include <string_view>

#include "records/json_text.hpp"
#include "records/records.hpp"

namespace bidwatch {

// The two layouts of the JSON form: indented for the accounts file, compact for HTTP.
enum class JsonLayout { indented, compact };

// Appends JSON text to a string. Members come in the order of the records' field tables,
// maps in their own visiting order; values as in json_text.hpp.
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
  template <class Record>
  void write_record(const Record& record);
  template <class Value>
  void write_value(const Value& value);
  // A member of a record, given the text that opens it.
  void open_field(std::string_view opening);
  void newline();

  JsonLayout layout_;
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;  // no member written yet in the innermost open object
};

// One account's saved searches in the compact layout, as the load route answers them.
[[nodiscard]] std::string to_compact_json(const QueryMap& queries);

// A whole map of accounts; in the indented layout as the accounts file holds it.
[[nodiscard]] std::string to_json(const AccountMap& accounts, JsonLayout layout);

}  // namespace bidwatch
