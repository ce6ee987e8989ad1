#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// The bodies the chat and push services take an alert in, each in the form its API
// documents, in `language`. Text comes from alert_title and alert_body, so it is valid UTF-8
// without control characters but line ends; each service's markup is escaped or not used at all, so
// that a description cannot format, link or mention anything.

// Telegram's limits and Discord's, in characters as they count them (UTF-16 code units).
inline constexpr std::size_t k_telegram_text_limit = 4096;
inline constexpr std::size_t k_telegram_caption_limit = 1024;
inline constexpr std::size_t k_discord_content_limit = 2000;
inline constexpr std::size_t k_discord_title_limit = 256;
inline constexpr std::size_t k_discord_description_limit = 4096;
inline constexpr std::size_t k_discord_embeds_limit = 10;
// All the embeds' titles and descriptions together.
inline constexpr std::size_t k_discord_embeds_text_limit = 6000;
// Slack's blocks of one message, and the text of one section.
inline constexpr std::size_t k_slack_blocks_limit = 50;
inline constexpr std::size_t k_slack_section_limit = 3000;

// Telegram's sendMessage: {"chat_id":<number, or "@name">,"text":"<title>\n\n<body>"}, the
// text cut at k_telegram_text_limit. No parse_mode: the text is shown as it is.
[[nodiscard]] std::string telegram_message_json(const AlertChannel& channel, const Alert& alert,
                                                Language language);

// Telegram's sendPhoto for an alert of one event whose picture is an http(s) address:
// {"chat_id":…,"photo":"<picture>","caption":…}, the caption the text of sendMessage cut at
// k_telegram_caption_limit. None for a digest or an event without a picture.
[[nodiscard]] std::optional<std::string> telegram_photo_json(const AlertChannel& channel,
                                                             const Alert& alert, Language language);

// A Matrix m.room.message event: {"msgtype":"m.text","body":<text>,"format":
// "org.matrix.custom.html","formatted_body":<the body of alert_html>}; a digest too large
// for one event keeps its text only.
[[nodiscard]] std::string matrix_message_json(const Alert& alert, Language language);

// The transaction id of the alert's event in a room, "bidwatch-<16 hex digits>": a hash of
// the channel and the keys and times of the alert's events, so every try of one alert has
// the same (a homeserver keeps one event per id) and alerts found at other times differ. A
// test alert, which is never tried again, also takes a count of this process's test alerts.
[[nodiscard]] std::string matrix_transaction_id(const AlertChannel& channel, const Alert& alert);

// Gotify's priority (0 to 10) for the channel's 1 to 5: 1 → 1, 2 → 3, 3 → 5, 4 → 8, 5 → 10.
// Gotify's phone app is silent below 4 and pops up from 8.
[[nodiscard]] int gotify_priority(int channel_priority);

// Gotify's message: {"title":…,"message":<body>,"priority":<gotify_priority>}, with
// {"extras":{"client::notification":{"click":{"url":<link>}}}} for one event with a web link.
[[nodiscard]] std::string gotify_message_json(const AlertChannel& channel, const Alert& alert,
                                              Language language);

// A Discord webhook's message: {"content":<title>,"embeds":[{"title","url","description",
// "image":{"url"}}],"allowed_mentions":{"parse":[]}}, one embed for each of a digest's first
// ten events (the rest as lines of the content), every text cut to Discord's limits and its
// markdown escaped; no one is mentioned whatever the text says.
[[nodiscard]] std::string discord_message_json(const Alert& alert, Language language);

// A Slack incoming webhook's message: {"text":<the whole text>,"blocks":[<sections>]}, a
// section of mrkdwn for the alert and one for each event of a digest (as many as Slack's
// limit of blocks lets in), the title a link <url|title>; & < > escaped everywhere.
[[nodiscard]] std::string slack_message_json(const Alert& alert, Language language);

// The start of valid UTF-8 `text` of at most `max_units` UTF-16 code units, cut between
// characters, "…" at the end when anything was cut.
[[nodiscard]] std::string cut_characters(std::string_view text, std::size_t max_units);

}  // namespace bidwatch
