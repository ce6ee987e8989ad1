/*
 * Serves the HTTP requests of one TCP connection, one after another. Bytes read from the socket
 * are fed to the parser; a complete request, or one cut at the read limit, goes to the route
 * table, and the answer comes back at once or later through a Reply. It is then written from
 * memory or by sendfile, after which the next request begins or the connection lingers briefly and
 * closes. `state_` says which phase runs, and callbacks that find it closed do nothing. Pending
 * operations hold a shared pointer to the connection, and one deadline, moved from phase to phase,
 * ends whatever takes too long.
 */
#include "server/server_connection.hpp"

#include <sys/sendfile.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <exception>
#include <sstream>
#include <string_view>
#include <utility>

#include "server/console_log.hpp"
#include "server/error_page.hpp"
#include "server/request_framing.hpp"

namespace bidwatch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Far above any real request's header; a peer cannot make one connection hold more.
constexpr std::uint32_t k_header_limit = 64 * 1024;
// A kept body grows by at most this much per read.
constexpr std::size_t k_body_step = std::size_t{64} * 1024;
// Size of the buffer for bytes that are read only to be thrown away: a body's excess, and what
// still arrives while closing.
constexpr std::size_t k_scratch_bytes = std::size_t{16} * 1024;
// Counted from the first byte of a request, however steadily the rest trickles in.
constexpr std::chrono::minutes k_request_time_limit{10};
// A proxied fetch may wait for a free slot and then take the client's 30 s.
constexpr std::chrono::minutes k_handler_time_limit{3};
constexpr std::chrono::seconds k_write_time_limit{60};
constexpr std::uint64_t k_slowest_reader_bytes_per_second = std::uint64_t{64} * 1024;
constexpr std::chrono::seconds k_linger_time{2};
constexpr std::uint64_t k_linger_bytes = std::uint64_t{4} * 1024 * 1024;
// A fast reader gets at most this much of a file before other handlers have their turn.
constexpr std::size_t k_sendfile_turn = std::size_t{1024} * 1024;
constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";

// Large answers get time in proportion to their size: 64 MiB at 64 KiB/s gives 1024 s, while
// anything up to 3.75 MiB stays at the 60 s minimum.
std::chrono::seconds write_time_limit(std::uint64_t bytes) {
  return std::max(k_write_time_limit,
                  std::chrono::seconds(bytes / k_slowest_reader_bytes_per_second));
}

// An HTTP/1.0 client does not know interim answers, so its Expect header is ignored.
bool expects_continue(const http::request<http::buffer_body>& request) {
  return request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue");
}

// The peer's IP address as text, an IPv4 client of a dual-stack socket in IPv4 form; empty
// when the socket no longer knows it.
std::string peer_address(const asio::ip::tcp::socket& socket) {
  beast::error_code error;
  asio::ip::address address = socket.remote_endpoint(error).address();
  if (error) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// `set` replaces a field of the same name, so of two equal names the last one stays, and a content
// type among `headers` overrides the one set before.
template <class Message>
void set_extra_headers(Message& message, const std::vector<HeaderField>& headers) {
  for (const HeaderField& field : headers) message.set(field.name, field.value);
}

}  // namespace

// Starts no operation yet: those need shared_from_this(), which works only once a shared pointer
// owns the object. The peer's address is kept as text because the socket cannot tell it after the
// peer has gone.
ServerConnection::ServerConnection(asio::ip::tcp::socket socket, const RouteTable& table,
                                   std::chrono::seconds keep_alive, std::function<void()> on_close)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      delay_timer_(socket_.get_executor()),
      table_(table),
      keep_alive_(keep_alive),
      on_close_(std::move(on_close)),
      peer_(peer_address(socket_)) {}

ServerConnection::~ServerConnection() {
  // Closing cannot be reported from here; a failure to cancel the timer is harmless once
  // the socket is closed.
  try {
    close();
  } catch (...) {
  }
}

void ServerConnection::start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->begin_request(); });
}

// Only a connection waiting between requests closes at once. One in the middle of a request still
// gets its answer, and write_response() then sees `stopping_` and makes that answer the last.
void ServerConnection::stop() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    if (self->state_ == State::reading && !self->request_started_) self->close();
  });
}

// Whether the connection is idle is decided on its executor, where a request may have begun since
// the caller looked. `done` hears true only if the connection was closed for it.
void ServerConnection::give_way(std::function<void(bool)> done) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
    bool idle = self->state_ == State::reading && !self->request_started_;
    if (idle) self->close();
    done(idle);
  });
}

// Resets what belongs to a single request, but not `buffer_`: a client may send its next request
// before the last answer, and those bytes are parsed here without another read.
void ServerConnection::begin_request() {
  if (state_ == State::closed) return;
  if (stopping_ && buffer_.size() == 0) {
    close();
    return;
  }
  state_ = State::reading;
  parser_.emplace();
  parser_->header_limit(k_header_limit);
  parser_->body_limit(boost::none);  // the limits below are ours
  header_handled_ = false;
  // What a large body needed is not kept for idle time.
  if (buffer_.size() == 0 && buffer_.capacity() > k_body_step) buffer_.shrink_to_fit();
  // clear() alone would keep the capacity; the swap gives the memory back.
  if (body_.capacity() > k_body_step) std::string().swap(body_);
  body_.clear();
  body_size_ = 0;
  received_ = 0;
  request_started_ = buffer_.size() > 0;
  idle_.store(!request_started_, std::memory_order_relaxed);
  request_deadline_ = Clock::now() + k_request_time_limit;
  parse_buffered();
}

// Bytes go to the parser as they arrive, so that every read of the socket, in the header
// as in the body, has its own time limit.
void ServerConnection::parse_buffered() {
  // Until the header is handled, a put stops at the header's end, so `used` is then the header's
  // length and no body byte is taken before a body buffer is attached. From then on each pass
  // attaches a buffer, lets the parser fill it and detaches it.
  while (buffer_.size() > 0 && !parser_->is_done()) {
    if (header_handled_) {
      if (received_ >= read_limit_) break;
      attach_body_buffer();
    }
    beast::error_code error;
    std::size_t used = parser_->put(buffer_.data(), error);
    // The framing is checked as soon as the header is complete, before any route is consulted or a
    // body byte is read.
    if (!header_handled_ && (!error || error == http::error::need_buffer) &&
        parser_->is_header_done()) {
      if (auto fault = framing_fault(used)) {
        buffer_.consume(used);
        answer_malformed(400, *fault);
        return;
      }
    }
    buffer_.consume(used);
    if (header_handled_) detach_body_buffer();
    // need_more means the buffered bytes do not suffice, so the socket must be read. need_buffer
    // only means that the body needs more room, which the next pass attaches.
    if (error == http::error::need_more) break;
    if (error && error != http::error::need_buffer) {
      on_parse_error(error);
      return;
    }
    // On false, parsing pauses while 100 Continue is written; the handler of that write calls this
    // method again.
    if (!header_handled_ && parser_->is_header_done() && !handle_header()) return;
  }
  // A body that reaches the read limit is answered without its rest; answer_request() then closes
  // the connection, as the unread bytes would be taken for the next request.
  if (parser_->is_done() || (header_handled_ && received_ >= read_limit_)) {
    answer_request();
    return;
  }
  read_from_socket();
}

// Each read may take `keep_alive_`, but a started request also keeps its overall limit: with a
// keep-alive of 30 s, a request begun 9 min 50 s ago has 10 s left for this read.
void ServerConnection::read_from_socket() {
  Clock::time_point until = Clock::now() + keep_alive_;
  set_deadline(request_started_ ? std::min(until, request_deadline_) : until);
  socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, k_body_step)),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            self->on_socket_read(error, n);
                          });
}

void ServerConnection::on_socket_read(const beast::error_code& error, std::size_t bytes) {
  if (state_ == State::closed) return;
  buffer_.commit(bytes);
  // The first byte ends the idle time and starts the clock for the whole request.
  if (bytes > 0 && !request_started_) {
    request_started_ = true;
    idle_.store(false, std::memory_order_relaxed);
    request_deadline_ = Clock::now() + k_request_time_limit;
  }
  if (error) {
    close();  // the peer went, in the middle of a request or between two
    return;
  }
  parse_buffered();
}

// A header over `k_header_limit` gets its own status, 431; other parse errors are a plain 400.
void ServerConnection::on_parse_error(const beast::error_code& error) {
  answer_malformed(error == http::error::header_limit ? 431 : 400, error.message());
}

// The header is the first `used` bytes of the buffer, up to the empty line that ends it.
std::optional<std::string> ServerConnection::framing_fault(std::size_t used) const {
  std::string_view bytes(static_cast<const char*>(buffer_.data().data()), used);
  const std::size_t end = bytes.find("\r\n\r\n");
  if (auto fault =
          header_bytes_fault(bytes.substr(0, end == std::string_view::npos ? end : end + 4))) {
    return fault;
  }
  const auto& request = parser_->get();
  // Each occurrence is collected, not just the first, so that the check sees repeated and
  // conflicting length fields.
  std::vector<std::string_view> transfer_encodings;
  std::vector<std::string_view> content_lengths;
  for (const auto& field : request) {
    if (field.name() == http::field::transfer_encoding) transfer_encodings.push_back(field.value());
    if (field.name() == http::field::content_length) content_lengths.push_back(field.value());
  }
  return body_length_fault(transfer_encodings, content_lengths);
}

// Counts and logs by itself and goes straight to write_response(), because the method and target
// that send() would log may not have been parsed. The version and `head_` are set for the same
// reason, and the connection closes since the start of a next request cannot be told.
void ServerConnection::answer_malformed(int status, std::string_view why) {
  log_warning("Malformed request answered " + std::to_string(status) + " " +
              std::string(reason_phrase(status)) + ": " + std::string(why));
  table_.unrouted_answers().count(status);
  state_ = State::answering;
  version_ = 11;
  head_ = false;
  close_after_ = true;
  write_response(error_response(status));
}

// Returns whether parsing may go on now; false means that 100 Continue is being written first.
bool ServerConnection::handle_header() {
  header_handled_ = true;
  const auto& request = parser_->get();
  keep_limit_ = table_.body_limit(request.method_string(), request.target());
  // The route's limit says how much of the body is kept, this one how much is read. Reading past
  // the first lets an overlong body end normally, so the connection can serve another request.
  read_limit_ = std::max<std::uint64_t>(keep_limit_, k_max_body_bytes);
  if (parser_->is_done()) return true;
  // Reads are as large as the buffer's free room: a body comes in large pieces.
  buffer_.reserve(k_body_step);
  if (!expects_continue(request)) return true;
  asio::async_write(socket_, asio::buffer(k_continue.data(), k_continue.size()),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (self->state_ == State::closed) return;
                      if (error) {
                        self->close();
                        return;
                      }
                      self->parse_buffered();
                    });
  return false;
}

// Gives the parser room for the next body bytes. With a keep limit of 100 KiB it offers 64 KiB,
// then the remaining 36 KiB, and after that the scratch buffer, whose content is overwritten. The
// pointer is taken anew each time because resizing may move `body_`.
void ServerConnection::attach_body_buffer() {
  auto& body = parser_->get().body();
  if (body_size_ < keep_limit_) {
    std::size_t want = std::min(keep_limit_, body_size_ + k_body_step);
    if (body_.size() < want) body_.resize(want);
    attached_to_body_ = true;
    attached_ = want - body_size_;
    body.data = body_.data() + body_size_;
  } else {
    if (scratch_.empty()) scratch_.resize(k_scratch_bytes);
    attached_to_body_ = false;
    attached_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), read_limit_ - received_));
    body.data = scratch_.data();
  }
  body.size = attached_;
}

void ServerConnection::detach_body_buffer() {
  auto& body = parser_->get().body();
  // The parser lowers `body.size` by what it wrote: of 65536 bytes attached with 60000 left, 5536
  // were written. Only bytes in `body_` add to `body_size_`, while `received_` counts the
  // discarded ones too.
  std::size_t written = attached_ - body.size;
  if (attached_to_body_) body_size_ += written;
  received_ += written;
  // Without a pointer the parser cannot write to memory that a later resize has moved.
  body.data = nullptr;
  body.size = 0;
  attached_ = 0;
}

// The method and target are copied because logging needs them when the answer is sent, which may
// be long after the handler returned.
void ServerConnection::answer_request() {
  state_ = State::answering;
  const auto& request = parser_->get();
  method_ = std::string(request.method_string());
  target_ = std::string(request.target());
  version_ = request.version() == 10 ? 10 : 11;
  head_ = request.method() == http::verb::head;
  // A body cut at the read limit leaves the rest of it unread on the socket.
  close_after_ = !parser_->is_done() || !request.keep_alive();
  // Tells the route that it sees only part of the body. With 1000 bytes kept of a complete body of
  // 1500 this is true, although the connection may stay open.
  const bool body_cut = !parser_->is_done() || received_ > body_size_;
  auto self = shared_from_this();
  // A handler may reply from another thread, so the answer is posted to the connection's executor.
  // The captured pointer keeps the connection alive until then.
  Reply reply = [self](Response response) {
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->send(std::move(response));
    });
  };
  // This stays the outcome when dispatch throws, so the client gets a 500.
  RouteOutcome outcome = Failure{500};
  answered_by_ = &table_.unrouted_answers();
  try {
    outcome =
        table_.dispatch(method_, target_, std::string_view(body_.data(), body_size_), reply,
                        {peer_, request[http::field::authorization], body_cut}, &answered_by_);
  } catch (const std::exception& e) {
    log_error(std::string("Request handling failed: ") + e.what());
  }
  if (auto* response = std::get_if<Response>(&outcome)) {
    send(std::move(*response));
  } else if (auto* failure = std::get_if<Failure>(&outcome)) {
    send(error_response(failure->status));
  } else if (std::holds_alternative<Decline>(outcome)) {
    send(error_response(404));  // dispatch never gives it; no request goes unanswered
  } else {
    set_deadline(Clock::now() + k_handler_time_limit);  // the handler sends through its Reply
  }
}

// A delayed answer passes here twice, first to be scheduled and then, with its delay cleared, to
// be counted, logged and written; it is counted once.
void ServerConnection::send(Response response) {
  if (state_ != State::answering) return;  // closed meanwhile
  if (response.delay > std::chrono::milliseconds::zero()) {
    send_after_delay(std::move(response));
    return;
  }
  answered_by_->count(response.status);
  std::string line = method_ + " " + loggable_target(target_) + " answered " +
                     std::to_string(response.status) + " " +
                     std::string(reason_phrase(response.status));
  // A failing answer of a probe route is logged only at the info level, not as a warning.
  if (response.status >= 400 && !answered_by_->probe()) {
    log_warning(line);
  } else if (info_enabled()) {
    log_info(line);
  }
  write_response(std::move(response));
}

void ServerConnection::send_after_delay(Response response) {
  // Taking the delay out keeps the second send() from scheduling again. The state stays
  // `answering` meanwhile, and the deadline is moved past the delay so that the wait itself does
  // not close the connection.
  std::chrono::milliseconds delay = std::exchange(response.delay, {});
  set_deadline(Clock::now() + delay + k_write_time_limit);
  delay_timer_.expires_after(delay);
  delay_timer_.async_wait([self = shared_from_this(),
                           response = std::move(response)](const beast::error_code& error) mutable {
    if (error) return;  // closed meanwhile
    self->send(std::move(response));
  });
}

void ServerConnection::write_response(Response response) {
  state_ = State::writing;
  // Must come before the header is built, so that the client is told that the connection will
  // close.
  if (stopping_) close_after_ = true;
  // The body moves into a member because the write goes on after this method has returned.
  if (auto* text = std::get_if<std::string>(&response.body)) {
    text_body_ = std::move(*text);
    write_bytes(response, text_body_);
  } else if (auto* shared = std::get_if<SharedBody>(&response.body)) {
    shared_body_ = std::move(*shared);
    write_bytes(response, shared_body_ ? std::string_view(*shared_body_) : std::string_view());
  } else {
    write_file(response, std::move(std::get<FileBody>(response.body)));
  }
}

// `bytes` stay where they are (text_body_ or shared_body_) until the answer is written.
void ServerConnection::write_bytes(const Response& response, std::string_view bytes) {
  // The message is a member for the same reason: async_write refers to it until its handler runs.
  auto& message = text_response_.emplace();
  message.version(version_);
  message.result(static_cast<unsigned>(response.status));
  message.reason(reason_phrase(response.status));
  if (!response.content_type.empty()) {
    message.set(http::field::content_type, response.content_type);
  }
  set_extra_headers(message, response.headers);
  // A 204 has no body nor its length.
  if (response.status != 204) message.content_length(bytes.size());
  message.keep_alive(!close_after_);
  set_deadline(Clock::now() + write_time_limit(bytes.size()));
  if (!head_) message.body() = beast::span<const char>(bytes.data(), bytes.size());
  http::async_write(socket_, message,
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      self->on_response_written(error);
                    });
}

// The header is turned into text here because the file's bytes bypass the HTTP library and go out
// by sendfile.
void ServerConnection::write_file(const Response& response, FileBody file) {
  http::response<http::empty_body> head;
  head.version(version_);
  head.result(static_cast<unsigned>(response.status));
  head.reason(reason_phrase(response.status));
  if (!response.content_type.empty()) head.set(http::field::content_type, response.content_type);
  set_extra_headers(head, response.headers);
  head.content_length(file.size);
  head.keep_alive(!close_after_);
  std::ostringstream text;
  text << head.base();
  file_head_ = std::move(text).str();
  file_head_sent_ = 0;
  set_deadline(Clock::now() + write_time_limit(file.size));
  // For HEAD `file_` stays empty, so send_file_part() finds nothing to send and completes the
  // answer at once.
  if (!head_) {
    file_ = std::move(file);
    file_offset_ = 0;
  }
  send_file_head();
}

// With MSG_MORE the header waits in the kernel for the file's first bytes, and both leave
// in one segment.
void ServerConnection::send_file_head() {
  if (state_ == State::closed) return;
  // Set only when file bytes will follow; otherwise the kernel would hold the header back waiting
  // for more.
  int more = file_.fd && file_.size > 0 ? MSG_MORE : 0;
  while (file_head_sent_ < file_head_.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that could end
    // the process.
    ssize_t n = ::send(socket_.native_handle(), file_head_.data() + file_head_sent_,
                       file_head_.size() - file_head_sent_, MSG_NOSIGNAL | more);
    if (n > 0) {
      file_head_sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      when_writable([self = shared_from_this()] { self->send_file_head(); });
      return;
    }
    close();  // the peer went
    return;
  }
  send_file_part();
}

// The file goes from its descriptor to the socket in the kernel; when the socket's buffer
// is full the connection waits for room without holding a worker.
void ServerConnection::send_file_part() {
  if (state_ == State::closed) return;
  std::size_t sent = 0;
  while (static_cast<std::uint64_t>(file_offset_) < file_.size) {
    // Posting itself lets other handlers run between turns. sendfile advances `file_offset_`, so
    // the next turn, or the one after a wait for room, continues where this one stopped.
    if (sent >= k_sendfile_turn) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->send_file_part(); });
      return;
    }
    std::uint64_t left = file_.size - static_cast<std::uint64_t>(file_offset_);
    ssize_t n =
        ::sendfile(socket_.native_handle(), file_.fd.get(), &file_offset_,
                   static_cast<std::size_t>(std::min<std::uint64_t>(left, k_sendfile_turn)));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      when_writable([self = shared_from_this()] { self->send_file_part(); });
      return;
    }
    close();  // the peer went, or the file became shorter than announced
    return;
  }
  file_ = FileBody{};
  on_response_written({});
}

// The deadline set for the whole answer keeps running during the wait, so a peer that stops
// reading is closed in the end.
void ServerConnection::when_writable(std::function<void()> next) {
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this(), next = std::move(next)](beast::error_code error) {
                       if (self->state_ == State::closed) return;
                       if (error) {
                         self->close();
                         return;
                       }
                       next();
                     });
}

// Both ways of writing end here. The buffers and the file are released first, so an idle
// connection does not hold on to its last answer.
void ServerConnection::on_response_written(const beast::error_code& error) {
  if (state_ == State::closed) return;
  text_response_.reset();
  text_body_ = std::string();
  shared_body_.reset();
  file_head_.clear();
  file_ = FileBody{};
  if (error) {
    close();
    return;
  }
  if (close_after_) {
    finish();
    return;
  }
  begin_request();
}

// Closing a socket with unread bytes can make the kernel reset the connection, and the client may
// lose the answer. So only the sending side is shut down, and what still arrives is discarded
// until the peer closes, 2 s pass or more than 4 MiB have come.
void ServerConnection::finish() {
  state_ = State::closing;
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  set_deadline(Clock::now() + k_linger_time);
  drained_ = 0;
  drain();
}

void ServerConnection::drain() {
  if (scratch_.empty()) scratch_.resize(k_scratch_bytes);
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            if (self->state_ == State::closed) return;
                            self->drained_ += n;
                            // The peer's normal close arrives as an error too, end of file.
                            if (error || self->drained_ > k_linger_bytes) {
                              self->close();
                              return;
                            }
                            self->drain();
                          });
}

// May be called repeatedly; only the first call acts. The state changes before the socket and the
// timers are cancelled, so handlers that still run see a closed connection. `on_close_` is emptied
// as it is called, which also frees what it captured.
void ServerConnection::close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  idle_.store(false, std::memory_order_relaxed);
  beast::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  delay_timer_.cancel();
  file_ = FileBody{};
  if (on_close_) std::exchange(on_close_, nullptr)();
}

// One timer serves every limit. A later deadline leaves the wait in place and is checked
// when it ends; an earlier one replaces the wait.
void ServerConnection::set_deadline(Clock::time_point at) {
  deadline_ = at;
  // If the timer is due in 10 s and the new deadline is 70 s away, the wait stays and on_timer()
  // renews it for the rest. A deadline 5 s away restarts the timer.
  if (timer_waiting_ && timer_.expiry() <= at) return;
  timer_.expires_at(at);  // a wait in progress ends as aborted
  wait_for_deadline();
}

void ServerConnection::wait_for_deadline() {
  timer_waiting_ = true;
  timer_.async_wait(
      [self = shared_from_this()](beast::error_code error) { self->on_timer(error); });
}

void ServerConnection::on_timer(const beast::error_code& error) {
  // `timer_waiting_` is left alone here, because after a replacement it already stands for the new
  // wait.
  if (error == asio::error::operation_aborted) return;  // replaced, or closed
  timer_waiting_ = false;
  if (state_ == State::closed) return;
  if (Clock::now() >= deadline_) {
    close();
    return;
  }
  timer_.expires_at(deadline_);
  wait_for_deadline();
}

}  // namespace bidwatch
