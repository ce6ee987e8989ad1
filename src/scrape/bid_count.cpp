/*
 * Finds the word first and then reads backwards to the number before it, moving on to the next
 * occurrence whenever one does not fit.
 */
#include "scrape/bid_count.hpp"

#include <charconv>

namespace bidwatch {
namespace {

constexpr std::string_view k_word = "Gebot";
constexpr int k_most_bids = 1'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::optional<int> bid_count_in(std::string_view text) {
  for (std::size_t at = text.find(k_word); at != std::string_view::npos;
       at = text.find(k_word, at + 1)) {
    std::size_t end = at + k_word.size();
    if (end < text.size() && text[end] == 'e') ++end;
    if (end < text.size() && is_letter(text[end])) continue;  // "Gebotsschritt"
    // The length test comes first because it keeps both index expressions inside the text.
    if (at < 2 || text[at - 1] != ' ' || !is_digit(text[at - 2])) continue;
    std::size_t first = at - 2;
    while (first > 0 && is_digit(text[first - 1])) --first;
    int bids = 0;
    // For "12 Gebote" `at` is 3 and `first` is 0, so the range holds just "12".
    const auto [ptr, error] = std::from_chars(text.data() + first, text.data() + at - 1, bids);
    if (error != std::errc{} || bids > k_most_bids) continue;
    return bids;
  }
  return std::nullopt;
}

}  // namespace bidwatch
