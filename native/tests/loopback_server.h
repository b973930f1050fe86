#pragma once

// An HTTP/1.1 server on 127.0.0.1 for the suites that fetch: each request is answered by a
// routing function of the test's own and recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct Seen {
  std::string method;
  std::string target;
  HeaderPairs headers;  // in the order they arrived, names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& header : headers) list.push_back(header.first);
    return list;
  }
};

// Sends one piece of a streamed body; false once the client has hung up or the server stops.
using SendPiece = std::function<bool(std::string_view piece)>;

struct Reply {
  int status = 200;
  std::string reason = "OK";
  HeaderPairs headers;
  std::string body;
  // Announces more body than it sends, then hangs up.
  bool cut_short = false;
  // Sends nothing and holds the connection until the server stops.
  bool hang = false;
  // Announced instead of the body's own length.
  std::optional<std::uint64_t> length = std::nullopt;
  // Sends the body itself after the head, for as long as it likes (endless or trickling
  // bodies); the head then announces no length unless `length` is set. `pause` waits without
  // holding up the server's end.
  std::function<void(const SendPiece& send, const std::function<bool(int ms)>& pause)> stream =
      nullptr;
};

// A reply whose body `stream` sends, announcing `length` when given.
inline Reply streamed(
    std::function<void(const SendPiece& send, const std::function<bool(int ms)>& pause)> stream,
    std::optional<std::uint64_t> length = std::nullopt) {
  Reply reply;
  reply.stream = std::move(stream);
  reply.length = length;
  return reply;
}

// An HTTP/1.1 server on 127.0.0.1 that answers each request from a routing function and records
// what it received. One request per connection, each connection on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<Reply(const Seen&)> route) : route_(std::move(route)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections_.emplace_back([this, connection] {
        handle(connection);
        ::close(connection);
      });
    }
  }

  // Waits up to `ms` for `fd` to be readable; false when the server stops first.
  bool wait_readable(int fd, int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    ::poll(fds, 2, ms);
    return !fds[1].revents;
  }

  void handle(int connection) {
    std::string data;
    char buffer[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(connection, -1)) return;
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) return;
      data.append(buffer, got);
    }
    Seen seen;
    std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    seen.method = request_line.substr(0, request_line.find(' '));
    seen.target = request_line.substr(seen.method.size() + 1,
                                      request_line.rfind(' ') - seen.method.size() - 1);
    size_t content_length = 0;
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(
          line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      line_end = next;
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "content-length") content_length = std::stoul(value);
      seen.headers.emplace_back(name, value);
    }
    seen.body = data.substr(header_end + 4);
    while (seen.body.size() < content_length) {
      if (!wait_readable(connection, -1)) return;
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.body.append(buffer, got);
    }
    const Reply reply = route_(seen);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
    }
    if (reply.hang) {
      pollfd stop = {stop_[0], POLLIN, 0};
      ::poll(&stop, 1, -1);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    const std::uint64_t announced =
        reply.length.value_or(reply.body.size() + (reply.cut_short ? 1000 : 0));
    if (!reply.stream || reply.length)
      out += "Content-Length: " + std::to_string(announced) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    if (!send_all(connection, out) || !reply.stream) return;
    reply.stream([&](std::string_view piece) { return send_all(connection, piece); },
                 [&](int ms) { return wait_readable(-1, ms); });
  }

  bool send_all(int connection, std::string_view data) {
    while (!data.empty()) {
      pollfd fds[2] = {{connection, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) return false;
      const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  std::function<Reply(const Seen&)> route_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by the serving thread only, until it ends
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace quorvex::testing
