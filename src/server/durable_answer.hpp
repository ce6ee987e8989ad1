#pragma once

#include "server/route_table.hpp"
#include "store/accounts_file_writer.hpp"

namespace bidwatch {

// The answer of a change just put in the store, given once the accounts file holds it:
// `answer` when `writer` wrote it to disk (or there is no writer: answered from memory),
// else 503 with one line (code not_written). The change then stays in memory and a later
// write (the next change's, the cycle's) tries again; the failure's reason is the
// console's, not the client's.
[[nodiscard]] Response once_on_disk(AccountsFileWriter* writer, Response answer);

}  // namespace bidwatch
