#pragma once

#include <string>

#include "records/records.hpp"

namespace bidwatch {

// Appends the dump of `accounts` that the save route traces: each record as its type name
// and braces, one member or map entry per line, four spaces deeper per level, each followed
// by ','; names and texts as JSON strings, members by their bare names.
void append_record_dump(std::string& out, const AccountMap& accounts);

}  // namespace bidwatch
