#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace bidwatch {

// How much a printed line matters, as syslog numbers it.
enum class Priority { error = 3, warning = 4, info = 6 };

// Writes `line` and a line feed to standard output in one piece, so that lines from
// different threads never interleave: queued for a thread of its own that writes them in
// order, so that a reader that stalls never holds the caller up. When the reader does not
// keep up, lines beyond some thousands waiting are dropped, and one line says how many once
// it takes again. What is queued at exit gets a few seconds to go out. When standard output is
// the systemd journal, the line starts with its priority ("<4>"), which the journal takes
// off and keeps as the entry's priority; anywhere else the line is printed as given.
void print_line(std::string_view line, Priority priority = Priority::info);

// Writes `line` and a line feed to standard error in one piece: a hint for the person at the
// terminal beside a line of print_line's, kept out of the log that standard output is.
// Queued as print_line's lines are.
void print_hint(std::string_view line);

// Waits until the lines printed so far are written, at most `limit`; true if they are.
bool flush_output(std::chrono::milliseconds limit);

// Where print_line's framed lines go in place of standard output, for tests of the whole
// service in one process; an empty function: standard output again. Set it while no other
// thread prints.
using LineSink = std::function<void(std::string_view framed_line)>;
void redirect_lines(LineSink sink);

// The bytes print_line writes for `line`: with the journal's "<N>" prefix or without.
[[nodiscard]] std::string framed_line(std::string_view line, Priority priority, bool to_journal);

// Whether descriptor `fd` is the stream that `journal_stream` names: systemd sets
// JOURNAL_STREAM to "<device>:<inode>" of the journal stream it connects a service to,
// and a process whose output was redirected since keeps the variable but not the stream.
[[nodiscard]] bool is_journal_stream(const char* journal_stream, int fd);

}  // namespace bidwatch
