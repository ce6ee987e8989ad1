#pragma once

#include <curl/curl.h>

#include <memory>

namespace bidwatch {

// Owning handles of the HTTP client library: an easy handle (one transfer), a multi handle
// (drives transfers) and a list of header or recipient lines.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// An easy handle with the multi handle that drives its transfers; the connections a
// transfer leaves open stay with the multi handle for the next transfer.
struct HttpClient {
  EasyHandle easy;
  MultiHandle multi;
};

// Appends `line` to `list`; false when the library cannot, `list` then as it was.
[[nodiscard]] inline bool append_line(HeaderList& list, const char* line) {
  curl_slist* longer = curl_slist_append(list.get(), line);
  if (longer == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(longer);
  return true;
}

}  // namespace bidwatch
