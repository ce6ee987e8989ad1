/*
 * Checks the form of chat service names by their characters and lengths alone, without asking the
 * service. Letters and digits are ASCII ranges, so the locale plays no part and accented letters
 * fail.
 */
#include "alerts/chat_ids.hpp"

#include <algorithm>

namespace bidwatch {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool all_of(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

}  // namespace

bool is_telegram_chat_id(std::string_view chat_id) {
  if (chat_id.starts_with('@')) {
    const std::string_view name = chat_id.substr(1);
    return name.size() >= 5 && name.size() <= 32 && all_of(name, is_word_char);
  }
  // Eighteen digits always fit a JSON integer's 64 bits; Telegram's ids are shorter.
  const std::string_view digits = chat_id.starts_with('-') ? chat_id.substr(1) : chat_id;
  // A lone "-" leaves no digits and is refused, as is "+12", since only a minus is stripped.
  return !digits.empty() && digits.size() <= 18 && all_of(digits, is_digit);
}

bool is_telegram_token(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) return false;
  // Neither part may hold a colon, so "12:ab:c" fails.
  return all_of(token.substr(0, colon), is_digit) &&
         all_of(token.substr(colon + 1), [](char c) { return is_word_char(c) || c == '-'; });
}

bool is_matrix_room_id(std::string_view room_id) {
  if (!room_id.starts_with('!')) return false;
  const std::size_t colon = room_id.find(':');
  // The colon must stand at index 2 or later: "!a:b" passes, "!:b" does not.
  if (colon == std::string_view::npos || colon < 2 || colon + 1 == room_id.size()) return false;
  return all_of(room_id, [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace bidwatch
