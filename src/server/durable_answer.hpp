#pragma once

#include "history/history_commit.hpp"
#include "history/side_store.hpp"
#include "server/route_table.hpp"
#include "store/accounts_file_writer.hpp"

namespace bidwatch {

// The answer of a change just put in the store, given once the accounts file holds it:
// `answer` when `writer` wrote it to disk (or there is no writer: answered from memory),
// else 503 with one line (code not_written). The change then stays in memory and a later
// write (the next change's, the cycle's) tries again; the failure's reason is the
// console's, not the client's.
[[nodiscard]] Response once_on_disk(AccountsFileWriter* writer, Response answer);

// The answer of a change handed to the writer of `history`, given once bidwatch.db holds it:
// `answer` once the transaction that holds `commit` is committed; 500 with one line (code
// history_not_written) when it failed, the writer having printed why; 503 with one line
// (code history_busy) when the writer did not settle it within the history's commit_wait(),
// a line on the console too. A late change stays queued: the writer writes it when it gets
// to it (or fails, and says so).
[[nodiscard]] Response once_committed(const SideStore& history, const HistoryCommit& commit,
                                      Response answer);

}  // namespace bidwatch
