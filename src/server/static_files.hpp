#pragma once

#include <string>
#include <string_view>

#include "server/route_table.hpp"

namespace bidwatch {

// Adds the static index route "/" and the static files route "/<path..>" (GET, rank 10)
// serving the files below `root`, resolved against the working directory at each request.
void add_static_routes(RouteTable& table, const std::string& root);

// The Content-Type for a file name by its extension, letter case ignored; empty when the
// extension is not known.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name);

}  // namespace bidwatch
