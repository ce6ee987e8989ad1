#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/route_table.hpp"

namespace bidwatch {

// One accepted connection of the HTTP server. It reads requests one after another on the
// same socket (keep-alive; pipelined requests wait in order), hands each to the route table
// and writes its answer, everything on the socket's strand. Time limits:
// - reading: `keep_alive` of silence (idle between requests, or a request that stops
//   sending) closes it; a request that keeps sending has ten minutes in all;
// - a deferred answer: three minutes;
// - writing: at least a minute, and for a large body as long as 64 KiB/s takes.
// A body is kept up to the route's body limit and read on to the body cap (or that limit,
// if larger); beyond that the request is answered with what was kept and the connection
// closes after the answer, as it does after a malformed request (400, or 431 for headers
// too large). An answer with a delay waits that long on a timer before it is written. Each
// answer is counted for the route that gave it, a malformed request for no route.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  // `table` must outlive the connection; `on_close` runs once, when the socket is closed.
  ServerConnection(boost::asio::ip::tcp::socket socket, const RouteTable& table,
                   std::chrono::seconds keep_alive, std::function<void()> on_close);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Begins reading the first request. From any thread.
  void start();
  // Closes the connection at once when it waits for a request, otherwise after the answer
  // to the request in progress. From any thread.
  void stop();
  // Whether it waits for a request, none of it read: the server may close it to make room.
  // From any thread; may be out of date by the time it is used.
  [[nodiscard]] bool idle() const { return idle_.load(std::memory_order_relaxed); }
  // Closes the connection, on its strand, if it still waits for a request there, and then
  // calls `done(true)`; `done(false)` when a request is in progress. From any thread.
  void give_way(std::function<void(bool)> done);

 private:
  using Clock = std::chrono::steady_clock;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  enum class State { reading, answering, writing, closing, closed };

  void begin_request();
  void parse_buffered();
  void read_from_socket();
  void on_socket_read(const boost::beast::error_code& error, std::size_t bytes);
  void on_parse_error(const boost::beast::error_code& error);
  // Why the header just parsed, its first `used` bytes in the buffer, cannot frame a body.
  [[nodiscard]] std::optional<std::string> framing_fault(std::size_t used) const;
  // Answers `status` and closes: what follows on the socket is never read as a request.
  void answer_malformed(int status, std::string_view why);
  // Takes the body limits of the request's route; false when reading goes on elsewhere.
  bool handle_header();
  void attach_body_buffer();
  void detach_body_buffer();

  void answer_request();
  void send(Response response);
  void send_after_delay(Response response);
  void write_response(Response response);
  void write_bytes(const Response& response, std::string_view bytes);
  void write_file(const Response& response, FileBody file);
  void send_file_head();
  void send_file_part();
  // Runs `next` on the strand once the socket has room (closes on an error).
  void when_writable(std::function<void()> next);
  void on_response_written(const boost::beast::error_code& error);

  // Shuts down the sending side and discards what the peer still sends, for a short while,
  // so that the answer reaches a peer that is still sending; then closes.
  void finish();
  void drain();
  void close();

  void set_deadline(Clock::time_point at);
  void wait_for_deadline();
  void on_timer(const boost::beast::error_code& error);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer delay_timer_;  // holds back an answer that has a delay
  const RouteTable& table_;
  const std::chrono::seconds keep_alive_;
  std::function<void()> on_close_;
  std::string peer_;  // the client's address, for the routes

  State state_ = State::reading;
  bool stopping_ = false;
  Clock::time_point deadline_;
  bool timer_waiting_ = false;

  // The request being read.
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bool request_started_ = false;   // a byte of it has arrived
  std::atomic<bool> idle_{false};  // reading, and request_started_ still false
  Clock::time_point request_deadline_;
  bool header_handled_ = false;
  std::size_t keep_limit_ = 0;    // body bytes kept for the route
  std::uint64_t read_limit_ = 0;  // body bytes read at most
  std::string body_;              // its first body_size_ bytes are the kept body
  std::size_t body_size_ = 0;
  std::uint64_t received_ = 0;  // body bytes read, kept or not
  std::vector<char> scratch_;   // where bytes beyond the kept body go
  bool attached_to_body_ = false;
  std::size_t attached_ = 0;

  // The answer being written.
  std::string method_;
  std::string target_;
  RouteAnswers* answered_by_ = nullptr;  // the counts of the route answering, in the table
  unsigned version_ = 11;
  bool head_ = false;
  bool close_after_ = false;
  std::optional<boost::beast::http::response<boost::beast::http::span_body<const char>>>
      text_response_;  // its body refers to text_body_ or shared_body_
  std::string text_body_;
  SharedBody shared_body_;
  std::string file_head_;  // the header of a file answer, as sent
  std::size_t file_head_sent_ = 0;
  FileBody file_;
  off_t file_offset_ = 0;
  std::uint64_t drained_ = 0;
};

}  // namespace bidwatch
