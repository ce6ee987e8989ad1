#include "alerts/chat_json.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "alerts/alert_text.hpp"
#include "alerts/chat_ids.hpp"
#include "base/utf8.hpp"
#include "net/percent_coding.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

// A Matrix event may be 65536 bytes in all; each of the two texts gets a part of it.
constexpr std::size_t k_matrix_text_limit = 24'000;
// Slack shows at most 40000 characters of a message's text.
constexpr std::size_t k_slack_text_limit = 39'000;

// --- building JSON --------------------------------------------------------------------

void append_text(std::string& out, std::string_view key, std::string_view text) {
  append_json_key(out, key);
  append_json_string(out, text);
}

// A chat id as Telegram takes it: a number as a number, a name as a string.
void append_chat_id(std::string& out, const std::string& chat_id) {
  append_json_key(out, "chat_id");
  if (chat_id.starts_with('@') || !is_telegram_chat_id(chat_id)) {
    append_json_string(out, chat_id);
  } else {
    out += chat_id;
  }
}

// --- the alert's texts ------------------------------------------------------------------

Alert alone(const Alert& alert, const AlertEvent& event) { return Alert{alert.account, {event}}; }

const AlertEvent* single_event(const Alert& alert) {
  return alert.is_digest() || alert.events.empty() ? nullptr : &alert.events.front();
}

std::string without_last_line_end(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string body_of(const Alert& alert, Language language) {
  return without_last_line_end(alert_body(alert, language));
}

// The title, a blank line and the body: the whole alert as one text.
std::string whole_text(const Alert& alert, Language language) {
  return without_last_line_end(alert_title(alert, language) + "\n\n" + alert_body(alert, language));
}

// A web address a service may open or fetch, its spaces and other bytes percent-encoded.
std::optional<std::string> web_address(std::string_view address) {
  const std::string shown = printable(address);
  if (!is_web_address(shown)) return std::nullopt;
  return escape_url_bytes(shown);
}

std::optional<std::string> link_of(const AlertEvent& event) {
  return web_address(subject_of(event));
}

// The content of the body element of alert_html: the fragment a chat message may hold.
std::string html_fragment(const Alert& alert, Language language) {
  const std::string html = alert_html(alert, language);
  const std::size_t open = html.find("<body>");
  const std::size_t close = html.rfind("</body>");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::string fragment = html.substr(open + 6, close - open - 6);
  fragment.erase(0, fragment.find_first_not_of('\n'));
  return without_last_line_end(std::move(fragment));
}

// --- escaping -------------------------------------------------------------------------

// Whether the text from `at` on starts with an address, which Discord links as it stands
// and a backslash would break.
bool starts_address(std::string_view text, std::size_t at) {
  return (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n') &&
         is_web_address(text.substr(at));
}

// Whether Discord's markdown reads the character at `at` as markup: emphasis, code, spoilers,
// quotes, links and mentions anywhere; headings and lists at the start of a line.
bool is_discord_markup(std::string_view text, std::size_t at) {
  constexpr std::string_view k_anywhere = "\\*_~`|<>[]()@";
  constexpr std::string_view k_line_start = "#->";
  const bool line_start = at == 0 || text[at - 1] == '\n';
  return k_anywhere.find(text[at]) != std::string_view::npos ||
         (line_start && k_line_start.find(text[at]) != std::string_view::npos);
}

// `text` with Discord's markup escaped by a backslash, except in the addresses it holds.
std::string discord_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t at = 0; at < text.size();) {
    if (starts_address(text, at)) {
      const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
      out += text.substr(at, end - at);
      at = end;
      continue;
    }
    if (is_discord_markup(text, at)) out += '\\';
    out += text[at++];
  }
  return out;
}

// A byte and what stands for it.
struct Substitute {
  char byte;
  std::string_view with;
};

// `text` with each byte that `substitutes` names replaced by what stands for it.
std::string substituted(std::string_view text, std::initializer_list<Substitute> substitutes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto* found = std::find_if(substitutes.begin(), substitutes.end(),
                                     [c](const Substitute& s) { return s.byte == c; });
    if (found == substitutes.end()) {
      out += c;
    } else {
      out += found->with;
    }
  }
  return out;
}

// `text` as Slack asks: & < > as entities, so that nothing in it becomes a link or a mention.
std::string slack_escaped(std::string_view text) {
  return substituted(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}});
}

// Slack's link, <address|label>: the address without a byte that would end it.
std::string slack_link(const std::string& address, std::string_view label) {
  const std::string target =
      substituted(address, {{'|', "%7C"}, {'<', "%3C"}, {'>', "%3E"}, {'&', "&amp;"}});
  return "<" + target + "|" + slack_escaped(label) + ">";
}

// --- Discord --------------------------------------------------------------------------

struct DiscordEmbed {
  std::string title;
  std::optional<std::string> url;
  std::string description;
  std::optional<std::string> image;
};

void append_embed(std::string& out, const DiscordEmbed& embed) {
  out += '{';
  append_text(out, "title", embed.title);
  if (embed.url) append_text(out, "url", *embed.url);
  append_text(out, "description", embed.description);
  if (embed.image) {
    append_json_key(out, "image");
    out += '{';
    append_text(out, "url", *embed.image);
    out += '}';
  }
  out += '}';
}

// The embed of one event, its texts within `text_budget` characters in all.
DiscordEmbed discord_embed(const Alert& alert, const AlertEvent& event, std::size_t text_budget,
                           bool with_image, Language language) {
  const Alert one = alone(alert, event);
  DiscordEmbed embed;
  embed.title = cut_characters(discord_escaped(alert_title(one, language)),
                               std::min(k_discord_title_limit, text_budget / 4));
  embed.url = link_of(event);
  const std::size_t title_units = embed.title.size();  // bytes: never fewer than units
  const std::size_t left = text_budget > title_units ? text_budget - title_units : 0;
  embed.description = cut_characters(discord_escaped(body_of(one, language)),
                                     std::min(k_discord_description_limit, left));
  if (with_image) embed.image = web_address(event.picture);
  return embed;
}

// The content: the alert's title, and for a digest the events no embed shows, a line each.
std::string discord_content(const Alert& alert, Language language) {
  // A summary has no events to make embeds of: its lines go with the title.
  if (alert.is_summary()) {
    return cut_characters(discord_escaped(whole_text(alert, language)), k_discord_content_limit);
  }
  std::string content = discord_escaped(alert_title(alert, language));
  for (std::size_t i = k_discord_embeds_limit; i < alert.events.size(); ++i) {
    const AlertEvent& event = alert.events[i];
    content += "\n" + discord_escaped(alert_title(alone(alert, event), language));
    if (auto link = link_of(event)) content += " " + *link;
    if (content.size() > 2 * k_discord_content_limit * 4) break;  // cut below anyway
  }
  return cut_characters(content, k_discord_content_limit);
}

// --- Slack ----------------------------------------------------------------------------

void append_section(std::string& out, std::string_view mrkdwn) {
  out += R"({"type":"section","text":{"type":"mrkdwn","text":)";
  append_json_string(out, cut_characters(mrkdwn, k_slack_section_limit));
  out += "}}";
}

// An event's section: its title in bold, a link where it has one, and its lines.
std::string slack_event_text(const Alert& alert, const AlertEvent& event, Language language) {
  const Alert one = alone(alert, event);
  const std::string title = alert_title(one, language);
  const auto link = link_of(event);
  const std::string head = link ? slack_link(*link, title) : slack_escaped(title);
  return "*" + head + "*\n" + slack_escaped(body_of(one, language));
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // A separator, so that "ab"+"c" and "a"+"bc" differ.
  hash ^= 0xFF;
  return hash * 0x100000001b3ULL;
}

std::atomic<std::uint64_t> test_alerts_made{0};

}  // namespace

std::string cut_characters(std::string_view text, std::size_t max_units) {
  constexpr std::string_view k_ellipsis = "…";
  std::size_t units = 0;
  std::size_t fitting = 0;  // bytes of the characters that leave room for the ellipsis
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    units += c.code_point >= 0x10000 ? 2 : 1;
    if (units + 1 <= max_units) fitting = at + c.length;
    at += c.length;
  }
  if (units <= max_units) return std::string(text);
  if (max_units == 0) return {};
  return std::string(text.substr(0, fitting)) + std::string(k_ellipsis);
}

std::string telegram_message_json(const AlertChannel& channel, const Alert& alert,
                                  Language language) {
  std::string out = "{";
  append_chat_id(out, channel.chat_id);
  append_text(out, "text", cut_characters(whole_text(alert, language), k_telegram_text_limit));
  return out + '}';
}

std::optional<std::string> telegram_photo_json(const AlertChannel& channel, const Alert& alert,
                                               Language language) {
  const AlertEvent* event = single_event(alert);
  if (event == nullptr) return std::nullopt;
  const auto picture = web_address(event->picture);
  if (!picture) return std::nullopt;
  std::string out = "{";
  append_chat_id(out, channel.chat_id);
  append_text(out, "photo", *picture);
  append_text(out, "caption",
              cut_characters(whole_text(alert, language), k_telegram_caption_limit));
  return out + '}';
}

std::string matrix_message_json(const Alert& alert, Language language) {
  const std::string text = whole_text(alert, language);
  const std::string html = html_fragment(alert, language);
  std::string out = "{";
  append_text(out, "msgtype", "m.text");
  append_text(out, "body", cut_text(text, k_matrix_text_limit));
  // Cut HTML would be broken HTML: a fragment too long is left out, the text stands alone.
  if (!html.empty() && html.size() <= k_matrix_text_limit) {
    append_text(out, "format", "org.matrix.custom.html");
    append_text(out, "formatted_body", html);
  }
  return out + '}';
}

std::string matrix_transaction_id(const AlertChannel& channel, const Alert& alert) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash = fnv1a(hash, std::to_string(channel.id));
  hash = fnv1a(hash, alert.account);
  bool test = false;
  for (const AlertEvent& event : alert.events) {
    hash = fnv1a(hash, to_string(event.kind));
    hash = fnv1a(hash, std::to_string(event.rule_id));
    hash = fnv1a(hash, subject_of(event));
    hash = fnv1a(hash, std::to_string(event.at));
    test = test || event.kind == EventKind::test;
  }
  if (test) hash = fnv1a(hash, std::to_string(++test_alerts_made));
  char hex[17] = {};
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("bidwatch-") + hex;
}

int gotify_priority(int channel_priority) {
  constexpr int k_levels[] = {1, 3, 5, 8, 10};
  return k_levels[std::clamp(channel_priority, 1, 5) - 1];
}

std::string gotify_message_json(const AlertChannel& channel, const Alert& alert,
                                Language language) {
  std::string out = "{";
  append_text(out, "title", alert_title(alert, language));
  append_text(out, "message", body_of(alert, language));
  append_json_key(out, "priority");
  append_json_integer(out, gotify_priority(channel.priority));
  const AlertEvent* event = single_event(alert);
  if (const auto link = event ? link_of(*event) : std::nullopt) {
    append_json_key(out, "extras");
    out += R"({"client::notification":{"click":{"url":)";
    append_json_string(out, *link);
    out += "}}}";
  }
  return out + '}';
}

std::string discord_message_json(const Alert& alert, Language language) {
  const std::size_t embeds = std::min(alert.events.size(), k_discord_embeds_limit);
  const std::size_t budget = embeds == 0 ? 0 : k_discord_embeds_text_limit / embeds;
  std::string out = "{";
  append_text(out, "content", discord_content(alert, language));
  append_json_key(out, "embeds");
  out += '[';
  for (std::size_t i = 0; i < embeds; ++i) {
    if (i > 0) out += ',';
    append_embed(out, discord_embed(alert, alert.events[i], budget, !alert.is_digest(), language));
  }
  out += R"(],"allowed_mentions":{"parse":[]}})";
  return out;
}

std::string slack_message_json(const Alert& alert, Language language) {
  std::string out = "{";
  append_text(out, "text",
              cut_characters(slack_escaped(whole_text(alert, language)), k_slack_text_limit));
  append_json_key(out, "blocks");
  out += '[';
  if (const AlertEvent* event = single_event(alert)) {
    append_section(out, slack_event_text(alert, *event, language));
  } else {
    append_section(out, "*" + slack_escaped(alert_title(alert, language)) + "*");
    if (alert.is_summary()) {
      out += ',';
      append_section(out, slack_escaped(body_of(alert, language)));
    }
    const std::size_t shown = std::min(alert.events.size(), k_slack_blocks_limit - 1);
    for (std::size_t i = 0; i < shown; ++i) {
      out += ',';
      append_section(out, slack_event_text(alert, alert.events[i], language));
    }
  }
  return out + "]}";
}

}  // namespace bidwatch
