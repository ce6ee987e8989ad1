#include "base/console.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/no_destructor.hpp"
#include "base/output_writer.hpp"

namespace bidwatch {
namespace {

// Reads the unsigned decimal at the start of `text` into `value` and drops it from `text`.
bool take_number(std::string_view& text, unsigned long long& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  return true;
}

bool standard_output_is_journal() {
  // Decided once: the variable and the descriptor stay as they are for the process's life.
  static const bool to_journal = is_journal_stream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO);
  return to_journal;
}

// The sink of redirect_lines; read without a lock, as it changes only while nothing prints.
LineSink& line_sink() {
  static LineSink sink;
  return sink;
}

enum Stream : std::size_t { k_standard_output = 0, k_standard_error = 1 };

// How long the lines still queued at exit may take to go out before the process ends
// without them: well within the time a service manager gives a stop.
constexpr std::chrono::seconds k_exit_flush_limit{5};

OutputWriter& console_writer() {
  // Never destroyed: its thread may still wait for a reader at exit, which must not hold
  // the process up. The lines queued at exit get k_exit_flush_limit to go out.
  static NoDestructor<OutputWriter> writer(
      std::vector<OutputStream>{{.fd = STDOUT_FILENO,
                                 .dropped_line =
                                     [](std::size_t count) {
                                       return framed_line(
                                           dropped_lines_text(count, "standard output"),
                                           Priority::warning, standard_output_is_journal());
                                     }},
                                {.fd = STDERR_FILENO,
                                 .dropped_line =
                                     [](std::size_t count) {
                                       return dropped_lines_text(count, "standard error") + '\n';
                                     }}},
      k_max_waiting_output_bytes);
  static const bool flushes_at_exit =
      std::atexit([] { static_cast<void>(flush_output(k_exit_flush_limit)); }) == 0;
  static_cast<void>(flushes_at_exit);
  return *writer;
}

}  // namespace

bool flush_output(std::chrono::milliseconds limit) { return console_writer().flush(limit); }

void redirect_lines(LineSink sink) { line_sink() = std::move(sink); }

std::string framed_line(std::string_view line, Priority priority, bool to_journal) {
  std::string text;
  text.reserve(line.size() + 4);
  if (to_journal) {
    text += '<';
    text += static_cast<char>('0' + static_cast<int>(priority));
    text += '>';
  }
  text += line;
  text += '\n';
  return text;
}

bool is_journal_stream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  std::string_view text(journal_stream);
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!take_number(text, device) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!take_number(text, inode) || !text.empty()) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

void print_line(std::string_view line, Priority priority) {
  std::string text = framed_line(line, priority, standard_output_is_journal());
  if (const LineSink& sink = line_sink()) {
    sink(text);
    return;
  }
  // One queued piece per line keeps concurrent lines whole and in order.
  console_writer().write(k_standard_output, std::move(text));
}

void print_hint(std::string_view line) {
  std::string text(line);
  text += '\n';
  console_writer().write(k_standard_error, std::move(text));
}

}  // namespace bidwatch
