#pragma once

#include <optional>
#include <string>

#include "scrape/html_document.hpp"

namespace bidwatch {

// How the marketplace answered the request for one of its pages, as far as pacing the next
// requests is concerned.
struct PageAnswer {
  std::optional<long> status;  // none: the request brought no response
  std::string retry_after{};   // the Retry-After header as sent, empty when absent
  bool challenge = false;      // a page that tests whether a person is asking (challenge_page)

  bool operator==(const PageAnswer&) const = default;
};

// Whether `document` carries the markers of a page that tests whether a person is asking
// (a captcha or a "challenge"): an element whose id, class, name or action holds "captcha"
// or "challenge", in any case. A form alone is no marker: the marketplace's own pages have
// a search form, also the listing of a search that found nothing.
[[nodiscard]] bool challenge_page(const HtmlDocument& document);

}  // namespace bidwatch
