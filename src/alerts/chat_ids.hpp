#pragma once

#include <string_view>

namespace bidwatch {

// The forms of the names a chat service gives its chats, rooms and bots, checked where a
// channel is written and again before a send puts one into an address or a body.

// A Telegram chat: a whole number (negative for groups and channels, at most 18 digits) or
// a public channel's "@name" (5 to 32 letters, digits and underscores).
[[nodiscard]] bool is_telegram_chat_id(std::string_view chat_id);

// A Telegram bot token as BotFather gives it, "123456:AAH…": digits, a colon, then letters,
// digits, "_" and "-" only, so that it cannot change the path it stands in.
[[nodiscard]] bool is_telegram_token(std::string_view token);

// A Matrix room id, "!opaque:server.example" (an alias, "#name:server", is none): printable
// ASCII without blanks, a "!", something, a colon and a server name.
[[nodiscard]] bool is_matrix_room_id(std::string_view room_id);

}  // namespace bidwatch
