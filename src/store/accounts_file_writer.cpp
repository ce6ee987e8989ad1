/*
 * Turns many requests to save the store into few file writes. Each caller takes a number under the
 * mutex; one that finds no write in flight makes one for every number handed out so far, while the
 * others sleep until a write ends and then check whether theirs was covered. The mutex is released
 * during the write itself, so new callers can take numbers meanwhile.
 */
#include "store/accounts_file_writer.hpp"

#include <chrono>
#include <utility>

#include "base/console.hpp"
#include "store/accounts_file.hpp"

namespace bidwatch {

AccountsFileWriter::AccountsFileWriter(const AccountStore& store, std::string path,
                                       FileSystem& files, ProcessMetrics& metrics)
    : store_(store), path_(std::move(path)), files_(files), metrics_(metrics) {}

Status AccountsFileWriter::write_once() {
  const auto started = std::chrono::steady_clock::now();
  StoreFileWrite written = write_store_file_silently(store_, path_, files_);
  metrics_.count_file_write(written.outcome.ok, written.outcome.bytes,
                            std::chrono::steady_clock::now() - started);
  if (written.outcome.ok) return {};
  return Status::error(std::move(written.error));
}

// Only the caller whose write is in flight gets here, one at a time: failing_ needs no lock.
void AccountsFileWriter::report(const Status& written) {
  if (!written.ok() && !failing_) {
    print_line("Writing accounts file failed. " + written.message(), Priority::error);
  } else if (written.ok() && failing_) {
    print_line(std::string(k_accounts_file) + " is written again.", Priority::info);
  }
  failing_ = !written.ok();
}

Status AccountsFileWriter::wait_for_write(std::unique_lock<std::mutex>& lock,
                                          std::uint64_t wanted) {
  for (;;) {
    if (attempted_through_ >= wanted) {
      // A later write that succeeded covers this caller too, even if the first one to cover it
      // failed.
      if (durable_through_ >= wanted) return {};
      return Status::error(last_error_);
    }
    if (closed_) return Status::error(path_ + ": no write is made after the final one");
    if (writing_) {
      write_ended_.wait(lock);
      continue;
    }
    // No write in flight: this caller writes, for itself and every caller before it.
    writing_ = true;
    // Read before the mutex is released: a caller that comes during the write may have changed the
    // store after the snapshot. If 2 and 3 come while 1 writes, one of them writes next with
    // covers 3 and the other finds itself covered.
    const std::uint64_t covers = callers_;
    lock.unlock();
    Status written = write_once();
    // Done while writing_ is still true, so no other caller can be in report().
    report(written);
    lock.lock();
    record_write(covers, written);
  }
}

void AccountsFileWriter::record_write(std::uint64_t covers, const Status& written) {
  writing_ = false;
  attempted_through_ = covers;
  if (written.ok()) {
    durable_through_ = covers;
  } else {
    last_error_ = written.message();
  }
  write_ended_.notify_all();
}

Status AccountsFileWriter::write_covering_now() {
  std::unique_lock lock(mutex_);
  return wait_for_write(lock, ++callers_);
}

std::uint64_t AccountsFileWriter::callers_waiting() {
  std::lock_guard lock(mutex_);
  return callers_ - attempted_through_;
}

Status AccountsFileWriter::write_final() {
  std::unique_lock lock(mutex_);
  if (closed_) return Status::error(path_ + ": the final write was made already");
  // The write in flight may have begun before the last changes: wait for it, then write.
  while (writing_) write_ended_.wait(lock);
  writing_ = true;
  // Set before the mutex is released, so that no waiting caller starts a write after this one.
  closed_ = true;
  const std::uint64_t covers = ++callers_;
  lock.unlock();
  Status written = write_once();
  lock.lock();
  record_write(covers, written);
  return written;
}

}  // namespace bidwatch
