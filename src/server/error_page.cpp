/*
 * Maps HTTP statuses to a reason phrase and an explaining sentence, and builds the HTML page for a
 * failure from them. Both public functions look in one table, so a new status needs just one more
 * row.
 */
#include "server/error_page.hpp"

#include <utility>

namespace bidwatch {
namespace {

struct StatusText {
  int status;
  std::string_view reason;
  std::string_view sentence;
};

constexpr StatusText k_statuses[] = {
    {400, "Bad Request", "The server could not understand the request."},
    {401, "Unauthorized", "The request needs a valid user name and password."},
    {403, "Forbidden", "The request may not be served."},
    {404, "Not Found", "The requested resource could not be found."},
    {405, "Method Not Allowed", "The method is not allowed for this resource."},
    {413, "Payload Too Large", "The request body is too large."},
    {422, "Unprocessable Entity",
     "The request was well-formed but could not be processed as sent."},
    {431, "Request Header Fields Too Large", "The request's header fields are too large."},
    {500, "Internal Server Error", "The server met an error while handling the request."},
    {503, "Service Unavailable", "The server cannot handle the request right now."},
};

// The pointer leads into a constant table that lives as long as the process; null means the status
// is not listed.
const StatusText* find_status(int status) {
  for (const StatusText& s : k_statuses) {
    if (s.status == status) return &s;
  }
  return nullptr;
}

}  // namespace

std::string_view reason_phrase(int status) {
  // The table holds failures only, so 200 is answered here.
  if (status == 200) return "OK";
  const StatusText* s = find_status(status);
  return s == nullptr ? "Unknown" : s->reason;
}

Response error_response(int status) {
  // An unlisted status still gets a page: 502 is titled "502 Unknown" with the general sentence.
  // The page is made of fixed texts and the number, with nothing from the request, so it needs no
  // escaping.
  const StatusText* s = find_status(status);
  std::string code = std::to_string(status);
  std::string reason(reason_phrase(status));
  std::string sentence(s == nullptr ? "The request could not be served." : s->sentence);
  std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + code + " " +
                     reason + "</title></head>\n<body>\n<h1>" + code + " " + reason + "</h1>\n<p>" +
                     sentence + "</p>\n</body>\n</html>\n";
  return Response{status, "text/html; charset=utf-8", std::move(page)};
}

}  // namespace bidwatch
