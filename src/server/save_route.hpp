#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/metrics.hpp"
#include "records/records.hpp"
#include "server/route_table.hpp"
#include "store/account_edits.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/store.hpp"

namespace bidwatch {

// Puts every account of `accounts` into `store` under one hold of its lock, each
// replacing any account of the same name, and returns "Inserted".
std::string save(AccountStore& store, AccountMap accounts);

// Whether the request may replace every account of the body read; empty: it may.
using SaveCheck = std::function<bool(const RouteRequest&, const AccountMap&)>;

// POST "/save": reads at most `json_limit` bytes of the body (also the route's body limit,
// so the server keeps no more) as a map of accounts into `store`, which must outlive the
// route. Invalid UTF-8 or malformed JSON fails with 400,
// JSON of the wrong shape with 422, a body that `may_save` refuses with 403; in each case
// the store is untouched. Each body put is counted in `metrics` and, when `traced`, its
// accounts are written to standard error by save_trace_writer() ("[src/server/save_route.cpp:
// <line>] accounts = {..."). `added` hears of each search a body adds to an account before
// the body is put. With a `file_writer` (which must outlive the route) a body put is answered
// once the accounts file holds it on disk, or 503 with one line when that write failed (see
// once_on_disk); without one, once it is in the store.
[[nodiscard]] Route save_route(AccountStore& store, std::size_t json_limit, SaveCheck may_save = {},
                               ProcessMetrics& metrics = process_metrics(), bool traced = true,
                               SearchHook added = {}, AccountsFileWriter* file_writer = nullptr);

}  // namespace bidwatch
