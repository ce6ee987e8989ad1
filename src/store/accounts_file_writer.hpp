#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/metrics.hpp"
#include "base/status.hpp"
#include "store/file_system.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The one writer of the accounts file: the update cycle's writes, the last one at the end
// and the writes that make a save or an edit durable before it is answered all go through
// it. At most one write is in flight; a caller that comes while one runs waits for it and
// the next, which covers every change put before that next write began, so that a burst of
// saves costs a few writes, not one each. A failure prints "Writing accounts file failed.
// ..." once when writes start to fail and "accounts.json is written again." once they work
// again; every write is counted in the metrics. Callers never hold the store's lock here.
class AccountsFileWriter {
 public:
  // `store`, `files` and `metrics` must outlive the writer.
  AccountsFileWriter(const AccountStore& store, std::string path,
                     FileSystem& files = posix_file_system(),
                     ProcessMetrics& metrics = process_metrics());

  // Returns once a write that began after the call has ended: ok when a write that covers
  // every change put before the call is on disk (file and directory synced), else the
  // reason of the failed write. From any thread.
  Status write_covering_now();

  // The last write, for the end of the program: as write_covering_now(), but a failure is
  // left to the caller to report, and no write is made after it (later calls fail).
  Status write_final();

  // How many callers wait for a write that covers them now, the one in flight included.
  [[nodiscard]] std::uint64_t callers_waiting();

 private:
  // One write of the store's snapshot, made with mutex_ released; its outcome recorded.
  Status write_once();
  void report(const Status& written);
  // Waits for, or makes, a write that covers caller `wanted`; with `lock` held on mutex_.
  Status wait_for_write(std::unique_lock<std::mutex>& lock, std::uint64_t wanted);
  // Ends the write in flight, which covered callers up to `covers`; with mutex_ held.
  void record_write(std::uint64_t covers, const Status& written);

  const AccountStore& store_;
  std::string path_;
  FileSystem& files_;
  ProcessMetrics& metrics_;

  std::mutex mutex_;
  std::condition_variable write_ended_;
  // Callers numbered as they come; a write covers every caller numbered before it began.
  std::uint64_t callers_ = 0;            // guarded by mutex_
  std::uint64_t attempted_through_ = 0;  // the highest caller a finished write covered
  std::uint64_t durable_through_ = 0;    // the highest caller a successful write covered
  std::string last_error_;               // why the last failed write failed
  bool writing_ = false;                 // a write is in flight
  bool closed_ = false;                  // the final write was made
  bool failing_ = false;                 // in an episode of failed writes, reported once
};

}  // namespace bidwatch
