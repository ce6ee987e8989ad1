#pragma once

#include <optional>
#include <string_view>

namespace bidwatch {

// The bid count that `text` shows as the marketplace writes it, "1 Gebot" or "12 Gebote"
// (a number, one blank, "Gebot" or "Gebote" not followed by another letter), anywhere in the
// text: "(3 Gebote)" gives 3. The first such count; none when there is none.
[[nodiscard]] std::optional<int> bid_count_in(std::string_view text);

}  // namespace bidwatch
