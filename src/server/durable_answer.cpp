#include "server/durable_answer.hpp"

#include <utility>

#include "server/refusal_line.hpp"

namespace bidwatch {

Response once_on_disk(AccountsFileWriter* writer, Response answer) {
  if (writer == nullptr || writer->write_covering_now().ok()) return answer;
  return refusal_line(503, "not_written",
                      "The change could not be written to disk; it is kept in memory and the "
                      "next write tries again");
}

}  // namespace bidwatch
