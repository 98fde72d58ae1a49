/*
 * Runs a small HTTP server on its own thread, so that fetch tests go through real sockets and can
 * choose how an answer goes wrong. A test registers a Route for a path; serve() accepts a
 * connection, and handle() reads the request headers, counts the path, looks up its Route and
 * either answers or returns without sending a byte, after which serve() closes the socket. The
 * test's thread and the server's thread share the route and count maps under one mutex, and the
 * destructor stops the server through an atomic flag. A path with no Route gets a 404.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a free port, for fetch tests. One connection at a
// time, "Connection: close" on every answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvel::test {

struct Route {
  int status = 200;
  std::string body;
  std::size_t claimed_length = 0;  // Content-Length to announce; 0: the body's own
  bool drop = false;               // close without answering
  int bad_first = 0;               // the first N requests are dropped (drop) or truncated
  std::string location;            // a Location header, for redirects

  static Route ok(std::string body) {
    Route r;
    r.body = std::move(body);
    return r;
  }
  static Route with_status(int status, std::string body) {
    Route r = ok(std::move(body));
    r.status = status;
    return r;
  }
  static Route redirect(std::string location) {
    Route r = with_status(302, "");
    r.location = std::move(location);
    return r;
  }
  static Route dropped() {
    Route r;
    r.drop = true;
    return r;
  }
  static Route truncated(std::string body, std::size_t claimed_length) {
    Route r = ok(std::move(body));
    r.claimed_length = claimed_length;
    return r;
  }
  // With times = 1 and a 10-byte body, the first request is promised 20 bytes and gets 10, and the
  // second gets the whole body with its true length.
  static Route truncated_first(std::string body, int times) {
    Route r = ok(std::move(body));
    r.bad_first = times;
    return r;
  }
};

class HttpTestServer {
 public:
  HttpTestServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
      throw std::runtime_error("test server: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: serve() needs the listening socket, and a throw above must not leave a running
    // thread behind.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    // The flag is set before the join, and the socket is closed after it, because serve() polls
    // and accepts on that descriptor until it returns.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Requests seen for a path (query excluded).
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

  // A loopback port with nothing listening on it.
  static int closed_port() {
    // Bound but never put into listening state; the port number is read before the close releases
    // it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 20 ms timeout makes the loop look at stop_ again even when no client connects, so the
      // destructor's join does not hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    std::string request;
    char buf[4096];
    // The headers may arrive in several pieces, so reading goes on until the blank line. A client
    // silent for 2 seconds, or one that closes early, is given up without being counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /a.png?v=1 HTTP/1.1" the spaces are at 3 and 14, the target is "/a.png?v=1" and the
    // path "/a.png".
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));

    Route r;
    int seen = 0;
    {
      std::lock_guard lock(mutex_);
      // Counted before the route is applied, so dropped and truncated requests show up in
      // requests() too.
      seen = ++counts_[path];
      const auto it = routes_.find(path);
      if (it == routes_.end()) {
        r.status = 404;
        r.body = "not found";
      } else {
        // A copy, so that the lock is released before the answer is sent and route() may replace
        // the entry meanwhile.
        r = it->second;
      }
    }
    const bool bad = seen <= r.bad_first;
    // A dropping route with bad_first 0 drops each request; with bad_first 2 it drops requests 1
    // and 2 and answers the third.
    if (r.drop && (bad || r.bad_first == 0)) return;
    std::string body = r.body;
    std::size_t length = r.claimed_length ? r.claimed_length : body.size();
    if (bad && !r.drop) length = body.size() + 10;  // promise more than is sent
    std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(length) +
                         "\r\nConnection: close\r\n" +
                         (r.location.empty() ? std::string() : "Location: " + r.location + "\r\n") + "\r\n" + body;
    send_all(fd, answer);
  }

  static void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // One send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client's
      // early close into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
};

}  // namespace tarvel::test
