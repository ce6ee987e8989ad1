/*
 * Answers requests for a made-up auction marketplace without storing anything. demo_page() splits
 * the target into path and query, and make_item() works out an auction afresh from the search
 * words, the item number and the two times. A listing, an auction page and a picture therefore
 * agree on the same item, since all take it from the same hash. Descriptions and search words stay
 * raw inside Item and are escaped or form-encoded where the pages are put together.
 */
#include "demo/demo_catalog.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "base/ascii.hpp"
#include "base/html_escape.hpp"
#include "demo/tiny_png.hpp"

namespace bidwatch::demo {
namespace {

// The tables below have this many entries and are indexed by item number, so a number must be
// checked against it before use.
constexpr int k_items = 8;

// When the auctions of a search end, in seconds after the market opened: the first few
// within minutes so that a demo shows auctions ending, the last ones days later.
constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;
constexpr std::int64_t k_day = 24 * k_hour;
// The smallest gap is 420 seconds, more than the up to 179 that make_item() adds, so items end in
// the order of their numbers and the listing comes out sorted by end.
constexpr std::array<std::int64_t, k_items> k_end_after = {
    4 * k_minute, 11 * k_minute,    35 * k_minute, 2 * k_hour, 5 * k_hour + 20 * k_minute,
    27 * k_hour,  3 * k_day + 4000, 6 * k_day};
constexpr std::array<double, k_items> k_base_price = {12, 45, 8.5, 120, 30, 75, 260, 18};
// Each pattern needs a "{}": make_item() cuts the text there without checking that it was found,
// and replaces just the first.
constexpr std::array<std::string_view, k_items> k_templates = {
    "{} – gebraucht, gut erhalten", "Original {} mit OVP",
    "{} Konvolut, 3 Stück",         "{} neuwertig, kaum benutzt",
    "{} defekt, für Bastler",       "{} Sammlerstück, selten",
    "{} komplett mit Zubehör",      "Kleines {}-Paket, Abholung möglich",
};
constexpr std::array<std::string_view, 3> k_tricky = {
    "<img src=x onerror=alert(1)>",
    "\"Bestpreis\" & <b>fett</b> – Größe 42 '100%'",
    "</td></tr><tr><td>kein neues Feld</td></tr>",
};

std::uint64_t mix(std::uint64_t x) {
  // splitmix64: spreads similar words over very different prices and colours
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The item number is added before the mixing step, so neighbouring items, whose sums differ by
// one, still get unrelated values. The same words and number always give the same hash.
std::uint64_t hash_of(std::string_view words, int n) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (const char c : words) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return mix(h + static_cast<std::uint64_t>(n));
}

// "%C3%A4" becomes the two bytes of "ä". A percent sign without two hex digits after it is kept as
// it stands, so "100%" comes through unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      // Two characters are skipped here and the loop's own step skips the third.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    // isalnum is undefined for negative values, which bytes of UTF-8 letters are where char is
    // signed.
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The upper four bits come first: byte 0xC3 is written as "%C3".
      out.push_back(k_upper_hex_digits[c >> 4]);
      out.push_back(k_upper_hex_digits[c & 15]);
    }
  }
  return out;
}

// "1.234,56 EUR", as the marketplace prints amounts.
std::string euro(double value) {
  // Rounding to whole cents first keeps both parts in step: 1234.56 gives 123456 cents, hence the
  // digits "1234" and the fraction "56".
  const long long cents = std::llround(value * 100);
  const std::string digits = std::to_string(cents / 100);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes wherever a multiple of three digits is left: in "1234" before the 2, giving
    // "1.234".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ",%02lld EUR", cents % 100);
  out.append(fraction);
  return out;
}

// The remaining time as the listing shows it: "3 Tage 04:12" from two days on, "27:05"
// (hours and minutes) below that.
std::string remaining_text(std::int64_t seconds) {
  const std::int64_t minutes = seconds / 60;
  char text[64];
  // 263200 seconds are 4386 minutes, which is 3 days and 66 minutes: "3 Tage|01:06". The bar marks
  // where listing_page() breaks the line. Seconds are dropped, so the last minute reads "00:00".
  if (minutes >= std::int64_t{2} * 1440) {
    std::snprintf(
        text, sizeof text, "%lld Tage|%02lld:%02lld", static_cast<long long>(minutes / 1440),
        static_cast<long long>(minutes % 1440 / 60), static_cast<long long>(minutes % 60));
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
  }
  return text;
}

std::string title_case(std::string words) {
  bool start = true;
  for (char& c : words) {
    // Only ASCII letters change, so UTF-8 bytes pass through whole: "märklin h0" becomes "Märklin
    // H0".
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ' || c == '-';
  }
  return words;
}

// One auction as it stands at a given moment. Bids and price depend on the current time; the rest
// is fixed by the words, the number and the opening time.
struct Item {
  int n = 0;
  std::string words;
  std::string desc;
  std::int64_t end = 0;
  double price = 0;
  int bids = 0;
  Rgb colour;
  Rgb accent;
};

// The number must be from 0 to k_items - 1, as it indexes the tables unchecked; listing_page()
// counts within that range and demo_page() gets it from item_number().
Item make_item(const std::string& words, int n, std::int64_t opened, std::int64_t now) {
  const std::uint64_t h = hash_of(words, n);
  Item item;
  item.n = n;
  item.words = words;
  const bool tricky = words.find("tricky") != std::string::npos;
  if (tricky && n < static_cast<int>(k_tricky.size())) {
    item.desc = k_tricky[static_cast<std::size_t>(n)];
  } else {
    std::string_view pattern = k_templates[static_cast<std::size_t>(n)];
    const auto at = pattern.find("{}");
    item.desc = std::string(pattern.substr(0, at)) + title_case(words) +
                std::string(pattern.substr(at + 2));
  }
  item.end = opened + k_end_after[static_cast<std::size_t>(n)] + static_cast<std::int64_t>(h % 180);
  // The base price is scaled by a factor from 0.6 to 1.39 and cut to a multiple of 0.50. With base
  // 12 and a hash remainder of 0, 12 * 60 / 50 is 14.4, cut to 14 and halved to 7.00.
  const double start_price = std::max(
      1.0, static_cast<double>(static_cast<long long>(k_base_price[static_cast<std::size_t>(n)] *
                                                      static_cast<double>(60 + h % 80) / 50.0)) /
               2.0);
  // About 6 percent of the start price, again in halves and at least 0.50: 260 gives 31.2, cut to
  // 31, so 15.50, while 7.00 gives the minimum.
  const double step =
      std::max(0.5, static_cast<double>(static_cast<long long>(start_price * 0.12)) / 2.0);
  // Bids come quickly at first and then ever more slowly, so that prices visibly move during
  // a demo without running away over the days an auction lasts.
  const double period = 20.0 + static_cast<double>(h % 40);
  // Time stops counting at the auction's end, which freezes the final price, and a time before the
  // opening counts as zero because log1p must not get a negative ratio here.
  const auto elapsed =
      static_cast<double>(std::max<std::int64_t>(0, std::min(now, item.end) - opened));
  // With a period of 20, 240 seconds give 3 * ln(13), about 7.7, so 7 bids; a start price of 7.00
  // with steps of 0.50 then stands at 10.50.
  item.bids = static_cast<int>(3.0 * std::log1p(elapsed / period));
  item.price = start_price + step * item.bids;
  // Each channel uses other bits of the hash and stays between 40 and 189. The accent's green
  // starts at 200, so the disc differs from its background in every picture.
  item.colour = {static_cast<std::uint8_t>(40 + h % 150),
                 static_cast<std::uint8_t>(40 + (h >> 8) % 150),
                 static_cast<std::uint8_t>(40 + (h >> 16) % 150)};
  item.accent = {static_cast<std::uint8_t>(230 - (h >> 24) % 60),
                 static_cast<std::uint8_t>(200 + (h >> 32) % 55),
                 static_cast<std::uint8_t>(120 + (h >> 40) % 100)};
  return item;
}

std::string bids_text(int bids) { return bids == 1 ? "1 Gebot" : std::to_string(bids) + " Gebote"; }

// Pairs are split before they are decoded, so an encoded ampersand stays inside its value:
// "q=a%26b" gives "a&b". A pair without "=" is dropped, and the last of repeated names wins.
std::map<std::string, std::string> query_params(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      params[form_decode(pair.substr(0, eq))] = form_decode(pair.substr(eq + 1));
    }
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// Takes the title as raw text and escapes it here, so callers must not escape it first. The body
// is left open for the caller to close.
std::string page_head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>" +
         html_escaped(title) +
         " – Demo-Marktplatz</title></head>\n<body style=\"font-family:sans-serif\">\n"
         "<h1>Demo-Marktplatz</h1>\n";
}

// "N?q=WORDS" for the auction page, "N.png?q=WORDS" for its pictures.
std::string item_ref(const Item& item, std::string_view extension = "") {
  return std::to_string(item.n) + std::string(extension) + "?q=" + form_encode(item.words);
}

std::string listing_page(const std::string& words, std::int64_t opened, std::int64_t now) {
  std::string html = page_head("Suche: " + words);
  html += "<p>Suchergebnisse für „" + html_escaped(words) + "“</p>\n";
  html +=
      "<table cellpadding=\"4\">\n<tr bgcolor=\"#dddddd\" align=\"center\"><th>Bild</th>"
      "<th>Artikel</th><th>Preis</th><th>Restzeit</th></tr>\n";
  // Counts the rows written rather than the item numbers, so the stripes still alternate once
  // ended auctions have dropped out.
  int rows = 0;
  for (int n = 0; n < k_items; ++n) {
    const Item item = make_item(words, n, opened, now);
    if (item.end <= now) continue;  // ended auctions leave the listing
    std::string time = html_escaped(remaining_text(item.end - now));
    // The break goes in after escaping; the other way round it would show up as text.
    if (const auto bar = time.find('|'); bar != std::string::npos) time.replace(bar, 1, "<br>");
    html += "<tr bgcolor=\"" + std::string(rows % 2 ? "#f4f4f4" : "#ffffff") + "\">\n";
    // The links are relative to /market/list, so "item/3" leads to /market/item/3.
    html += "  <td align=\"center\"><a href=\"item/" + item_ref(item) +
            "\"><img src=\"cache/thumbs/" + item_ref(item, ".png") +
            "\" width=\"64\" height=\"64\" alt=\"\"></a></td>\n";
    html += "  <td align=\"LEFT\"><a href=\"item/" + item_ref(item) + "\">" +
            html_escaped(item.desc) + "</a><br><small>Versand möglich</small></td>\n";
    html += "  <td align=\"right\">" + euro(item.price) + "<br><small>" + bids_text(item.bids) +
            "</small></td>\n";
    html += "  <td align=\"center\" nowrap>" + time + "</td>\n</tr>\n";
    ++rows;
  }
  html += "</table>\n";
  if (rows == 0) html += "<p>Keine laufenden Auktionen gefunden.</p>\n";
  return html + "</body></html>\n";
}

std::string auction_page(const Item& item, std::int64_t now) {
  std::string html = page_head(item.desc);
  html += "<h2>" + html_escaped(item.desc) + "</h2>\n";
  html += "<img id=\"item_top_img\" src=\"cache/pics/" + item_ref(item, ".png") +
          "\" width=\"160\" height=\"160\" alt=\"\">\n";
  // An auction whose end equals the current second counts as ended, the same boundary as in the
  // listing.
  if (item.end > now) {
    html += "<p>Aktuelles Gebot: <b>" + euro(item.price) + "</b> (" + bids_text(item.bids) +
            ")</p>\n<p>Restzeit: " + html_escaped(remaining_text(item.end - now)) + "</p>\n";
  } else {
    html += "<p><b>Auktion beendet</b></p>\n<p>Endpreis: <b>" + euro(item.price) + "</b></p>\n";
  }
  return html + "</body></html>\n";
}

std::string overview_page(std::string_view words_list) {
  std::string html = page_head("Übersicht");
  html += "<p>Ein Marktplatz zum Ausprobieren von bidwatch. Beispielsuchen:</p>\n<ul>\n";
  std::string_view rest = words_list;
  while (!rest.empty()) {
    const auto bar = rest.find('|');
    const std::string words(rest.substr(0, bar));
    html += "<li><a href=\"market/list?q=" + form_encode(words) + "\">" + html_escaped(words) +
            "</a></li>\n";
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return html + "</ul>\n<p>Jedes andere Suchwort geht auch: /market/list?q=…</p>\n</body></html>\n";
}

// "N" of "N.png" or "N"; -1 unless it is one of the eight items.
int item_number(std::string_view text) {
  if (text.ends_with(".png")) text.remove_suffix(4);
  int n = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number in range: "3x", an empty text, "-1" and "8" all give -1.
  if (error != std::errc{} || end != text.data() + text.size() || n < 0 || n >= k_items) return -1;
  return n;
}

}  // namespace

std::optional<DemoPage> demo_page(std::string_view target, std::int64_t opened, std::int64_t now) {
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const auto params =
      query_params(question == std::string_view::npos ? "" : target.substr(question + 1));
  const auto words_it = params.find("q");
  // A missing search word is treated like an empty one, and the listing, auction and picture
  // targets then give no page.
  const std::string words = words_it == params.end() ? "" : words_it->second;
  const std::string html = "text/html; charset=utf-8";

  if (path == "/" || path == "/market" || path == "/market/") {
    return DemoPage{html, overview_page("lego technic|carrera bahn|märklin h0|tricky")};
  }
  if (path == "/market/list" && !words.empty())
    return DemoPage{html, listing_page(words, opened, now)};
  if (path == "/market/images/picture.gif") {
    return DemoPage{"image/png", tiny_png(64, {170, 176, 184}, {205, 210, 216})};
  }
  // Size 0 marks the auction page; the other sizes are the picture's width in pixels. The first
  // prefix that fits decides, so a bad item number ends the search with no page.
  for (const auto& [prefix, size] : {std::pair<std::string_view, int>{"/market/item/", 0},
                                     {"/market/cache/thumbs/", 64},
                                     {"/market/cache/pics/", 160}}) {
    if (!path.starts_with(prefix) || words.empty()) continue;
    const int n = item_number(path.substr(prefix.size()));
    if (n < 0) return std::nullopt;
    const Item item = make_item(words, n, opened, now);
    if (size == 0) return DemoPage{html, auction_page(item, now)};
    return DemoPage{"image/png", tiny_png(size, item.colour, item.accent)};
  }
  return std::nullopt;
}

// The base must come without a trailing slash. The words "lego technic" end up as
// "/market/list?q=lego+technic", which demo_page() decodes back.
std::string listing_url(std::string_view base, std::string_view words) {
  return std::string(base) + "/market/list?q=" + form_encode(words);
}

}  // namespace bidwatch::demo
