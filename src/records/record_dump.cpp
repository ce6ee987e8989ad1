/*
 * Writes accounts as indented text whose shape follows the field tables. Maps and records call
 * `value` again for what they hold, one `depth_` deeper, until a scalar ends the descent in
 * `append_json_value`.
 */
#include "records/record_dump.hpp"

#include <string_view>

#include "records/json_text.hpp"
#include "records/record_fields.hpp"

namespace bidwatch {
namespace {

class RecordDump {
 public:
  explicit RecordDump(std::string& out) : out_(out) {}

  template <RecordMap Map>
  void value(const Map& map) {
    out_ += '{';
    ++depth_;
    for (const auto& [key, record] : map) {
      newline();
      append_json_string(out_, key);
      out_ += ": ";
      value(record);
      out_ += ',';
    }
    --depth_;
    // Runs for an empty map too, so its braces stand on two lines.
    newline();
    out_ += '}';
  }

  template <FieldRecord Record>
  void value(const Record& record) {
    out_ += RecordFields<Record>::name;
    out_ += " {";
    ++depth_;
    for_each_field<Record>([&](const auto& field) {
      newline();
      out_ += field.name;
      out_ += ": ";
      value(record.*field.member);
      out_ += ',';
    });
    --depth_;
    newline();
    out_ += '}';
  }

  // Unconstrained, so overload resolution prefers the two above for maps and records and leaves
  // only scalars here.
  template <class Scalar>
  void value(const Scalar& scalar) {
    append_json_value(out_, scalar);
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(4 * static_cast<std::size_t>(depth_), ' ');
  }

  std::string& out_;
  int depth_ = 0;
};

}  // namespace

void append_record_dump(std::string& out, const AccountMap& accounts) {
  RecordDump(out).value(accounts);
}

}  // namespace bidwatch
