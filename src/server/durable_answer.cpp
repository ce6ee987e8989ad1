/*
 * Holds back a prepared answer until the change behind it is on disk, and gives a refusal in its
 * place otherwise. One function asks for the write of the accounts file itself, the other only
 * waits for a commit already queued. Neither takes the change back.
 */
#include "server/durable_answer.hpp"

#include <string>
#include <utility>

#include "server/console_log.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {

Response once_on_disk(AccountsFileWriter* writer, Response answer) {
  if (writer == nullptr || writer->write_covering_now().ok()) return answer;
  return refusal_line(503, "not_written",
                      "The change could not be written to disk; it is kept in memory and the "
                      "next write tries again");
}

Response once_committed(const SideStore& history, const HistoryCommit& commit, Response answer) {
  // Blocks the calling thread for the history's commit_wait() at most.
  switch (commit.wait(history.commit_wait())) {
    case CommitOutcome::committed:
      return answer;
    case CommitOutcome::failed:
      return refusal_line(500, "history_not_written",
                          "The change could not be written to bidwatch.db; it is kept in memory "
                          "until the service ends");
    // Leaves the switch for the warning below; a failed commit gets no line here, as the writer
    // has printed its reason.
    case CommitOutcome::late:
      break;
  }
  log_warning("History: a change waited over " + std::to_string(history.commit_wait().count()) +
              " ms for bidwatch.db; it stays queued");
  return refusal_line(503, "history_busy",
                      "bidwatch.db did not take the change in time; it stays queued for it");
}

}  // namespace bidwatch
