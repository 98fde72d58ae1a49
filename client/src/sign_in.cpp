/*
 * Signs a user in, either with email and password or through a browser. For the first, login posts
 * the credentials and stores the token found in the answer on the client, and login_task wraps
 * this into one call that returns the token. For the second, new_pkce_values makes the verifier
 * and challenge, LoopbackListener::bind takes a free local port, and oauth_loopback_receiver
 * consumes that listener and polls it until a redirect decides, the deadline passes or a stop is
 * requested. Failures travel as text in std::expected.
 */
#include "tarvel/client/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include "tarvel/utils/json.hpp"
#include <vector>

#include "json_text.hpp"
#include "rest_call.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/client/form_url.hpp"

namespace tarvel::client {
namespace {

std::string system_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// The result is a view into s, so it is valid only as long as the caller's text.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::array<std::uint8_t, 16> new_uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // OpenSSL's generator only fails when it cannot be seeded; fall back to the kernel's.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::read(fd, b.data(), b.size());
      ::close(fd);
    }
  }
  // Keeps the low four bits and sets the high ones: 0xAB becomes 0x0B, then 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Only the top two bits are fixed, to 10: 0xFF becomes 0x3F, then 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC variant
  return b;
}

// ---- the redirect receiver ----------------------------------------------------------------

constexpr std::size_t kMaxRequestLine = 4096;
// Open connections beyond this are closed at once: nothing local can pile up sockets here.
constexpr std::size_t kMaxConnections = 32;

// A missing parameter stays nullopt, while one present without a value is still set; the
// receiver's 404 answer depends on that difference.
struct Redirect {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// The code and state of a request line; none of either when the target has neither.
Redirect parse_redirect(std::string_view line) {
  Redirect r;
  std::string_view rest = line;
  // Cuts the next blank-separated word off the front of rest. At the end of the line it gives an
  // empty view, so a line with too few words simply yields an empty target.
  auto next_word = [&rest]() -> std::string_view {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !space(rest[n])) ++n;
    std::string_view w = rest.substr(0, n);
    rest.remove_prefix(n);
    return w;
  };
  // Drops the HTTP method, which is not checked. From "GET /cb?code=a&state=b HTTP/1.1" the next
  // word is "/cb?code=a&state=b".
  next_word();
  const std::string_view target = next_word();
  const auto q = target.find('?');
  if (q == std::string_view::npos) return r;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    // Without a further '&' amp is npos, and substr then takes all that is left.
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Values are decoded after the split, so an encoded '&' or '=' inside one does not cut it.
    // When a name is repeated, the last value wins.
    if (name == "code") r.code = form_url_decode(value);
    if (name == "state") r.state = form_url_decode(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return r;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL a write to a
    // closed connection would raise SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away; nothing to do about it
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer_page(int fd, std::string_view page) {
  // Content-Length counts bytes, and page.size() gives just that; the pages hold Cyrillic, where
  // characters and bytes differ.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  write_all(fd, head + std::string(page));
}

void answer_not_found(int fd) {
  write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The receiver owns fd and closes it by hand, since this struct has no destructor. The bytes pile
// up here until a whole request line has come.
struct Connection {
  int fd;
  std::string bytes;
};

}  // namespace

// Looks in three places and picks by rank at the end: the JSON body, then the Authorization
// header, then the cookies. A body that is not a JSON object is no error, it just offers no token.
std::optional<std::string> login_token_from_response(const HttpResponse& response) {
  std::optional<std::string> from_json;
  if (auto body = parse_json_text(response.body); body && body->is_object()) {
    const auto it = body->find("access_token");
    if (it != body->end() && it->is_string()) from_json = it->get<std::string>();
  }
  std::optional<std::string> from_header;
  if (const HttpHeader* h = response.header("Authorization"); h && is_visible_ascii(h->value)) {
    std::string_view v = h->value;
    while (v.starts_with("Bearer ")) v.remove_prefix(7);
    from_header = std::string(trim(v));
  }
  std::optional<std::string> from_cookie;
  for (const HttpHeader* h : response.headers_named("Set-Cookie")) {
    // The first cookie that carries a token wins; later ones are passed over.
    if (from_cookie || !is_visible_ascii(h->value)) continue;
    std::string_view rest = h->value;
    while (!from_cookie) {
      const auto semi = rest.find(';');
      const std::string_view piece = trim(rest.substr(0, semi));
      // 11 is the length of "auth_token=", and the size check skips an empty value.
      // "auth_token=abc; Path=/" is cut at the semicolon and gives "abc".
      if (piece.starts_with("auth_token=") && piece.size() > 11) from_cookie = std::string(piece.substr(11));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  if (from_json) return from_json;
  if (from_header) return from_header;
  return from_cookie;
}

// Success means the service accepted the request, not that a token was found: without one,
// set_token is handed nullopt and the result is still a success. Callers that need the token must
// look at client.token() afterwards, as login_task does.
std::expected<void, std::string> login(ApiClient& client, std::string_view email, std::string_view password) {
  const auto request =
      request_with_json_body(client.request("POST", "login"), {{"email", email}, {"password", password}});
  auto sent = send_checked(client, request, {"login request: ", "login failed: HTTP ", ""});
  if (!sent) return std::unexpected(std::move(sent.error()));
  client.set_token(login_token_from_response(sent->response));
  return {};
}

std::expected<std::string, std::string> login_task(std::string_view api_base, std::string_view email,
                                                   std::string_view password, const ApiClientOptions& options) {
  auto client = new_api_client(api_base, std::nullopt, options);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto ok = login(*client, email, password); !ok) return std::unexpected(std::move(ok.error()));
  // An accepted login without a token becomes an error here, which also makes the dereference
  // below valid.
  if (!client->token()) return std::unexpected(std::string("Сервер не вернул токен"));
  return *client->token();
}

std::string new_uuid_string() {
  const auto b = new_uuid_bytes();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // hyphens fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // The high half goes first, so 0x4B is written as "4b".
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

// Hashes the verifier's text as it will be sent, not the raw bytes behind it, because the server
// repeats the same SHA-256 over the text it receives.
std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64_url_encode_unpadded(digest);
}

PkceValues new_pkce_values() {
  std::array<std::uint8_t, 32> raw{};
  const auto a = new_uuid_bytes();
  const auto b = new_uuid_bytes();
  std::copy(a.begin(), a.end(), raw.begin());
  std::copy(b.begin(), b.end(), raw.begin() + 16);
  PkceValues v;
  // 32 bytes are 256 bits, which at six bits a letter make 43 characters without padding, the
  // shortest verifier PKCE allows.
  v.verifier = base64_url_encode_unpadded(raw);
  v.challenge = pkce_challenge(v.verifier);
  return v;
}

// ---- loopback listener --------------------------------------------------------------------

std::expected<LoopbackListener, std::string> LoopbackListener::bind() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below tells which one it was.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // errno is saved first, because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  return LoopbackListener(fd, ntohs(addr.sin_port));
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  // Without this check a self-assignment would close its own socket.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

// Setting fd_ to -1 makes a second call do nothing, so the destructor may follow an earlier close.
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string_view oauth_success_page() {
  return "<!doctype html><meta charset=utf-8><body style=\"font-family:-apple-system,sans-serif;padding:48px;"
         "text-align:center;color:#333\"><h3>Готово</h3><p>Можно вернуться в приложение и закрыть эту вкладку.</p>"
         "</body>";
}

std::string_view oauth_failure_page() {
  return "<!doctype html><meta charset=utf-8><body style=\"font-family:-apple-system,sans-serif;padding:48px;"
         "text-align:center;color:#333\"><h3>Не удалось войти</h3><p>Вернитесь в приложение и попробуйте ещё раз."
         "</p></body>";
}

// Returns the decoded code from the redirect whose state equals expected_state. The listener is
// taken by value, so its port is released however the wait ends.
std::expected<std::string, std::string> oauth_loopback_receiver(LoopbackListener listener,
                                                                std::string_view expected_state,
                                                                const ReceiverOptions& options) {
  const auto deadline = options.now() + options.timeout;
  const int listen_fd = listener.fd();
  // The accept loop below runs until no connection is pending; on a blocking listener it would
  // hang there and miss the deadline and stop requests.
  if (::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  std::vector<Connection> connections;
  // Closes what is still open on every return path. It is declared after connections, so it is
  // destroyed first, while the list still exists.
  struct CloseAll {
    std::vector<Connection>& list;
    ~CloseAll() {
      for (auto& c : list) ::close(c.fd);
    }
  } close_all{connections};

  // One redirect decides; everything else is answered or dropped and the wait goes on.
  auto handle_line = [&](int fd, std::string_view line) -> std::optional<std::expected<std::string, std::string>> {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const Redirect r = parse_redirect(utf8_lossy(line));
    // A browser's request for an icon, for example, has neither value: it gets a 404 and does not
    // end the wait.
    if (!r.code && !r.state) {
      answer_not_found(fd);
      return std::nullopt;
    }
    // The state is checked before the code, so a foreign redirect is reported as a mismatch
    // whether or not it brings a code. "No code" therefore means that the state was right.
    std::expected<std::string, std::string> outcome =
        (!r.state || *r.state != expected_state) ? std::unexpected(std::string("OAuth state mismatch"))
        : !r.code                                ? std::unexpected(std::string("no code in redirect"))
                                                 : std::expected<std::string, std::string>(*r.code);
    answer_page(fd, outcome ? oauth_success_page() : oauth_failure_page());
    return outcome;
  };

  while (true) {
    const auto now = options.now();
    // A stop request and a passed deadline end with the same text.
    if (now >= deadline || options.stop.stop_requested()) {
      return std::unexpected(std::string("Время ожидания входа истекло"));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Rebuilt each round, with the listener at index 0 and connections[i] at index i + 1.
    std::vector<pollfd> fds;
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
    // Short waits so that a stop request or the clock is seen soon.
    const int wait = static_cast<int>(std::min<long long>(left, 120));
    // After EINTR the revents are still the zeros set above, so the round goes on as if nothing
    // were ready.
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));

    // Runs backwards so that erasing entry i moves only entries already handled, and the i + 1
    // pairing with fds holds for the rest.
    for (std::size_t i = connections.size(); i-- > 0;) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Connection& c = connections[i];
      char buf[2048];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      bool done = n <= 0;
      if (n > 0) c.bytes.append(buf, static_cast<std::size_t>(n));
      const auto lf = c.bytes.find('\n');
      // A line is judged once it has its newline, once the buffer reaches the limit, or when the
      // peer closes after sending something. A newline may take several reads to arrive, hence the
      // buffer.
      if (lf != std::string::npos || c.bytes.size() >= kMaxRequestLine || (done && !c.bytes.empty())) {
        // When no newline was found lf is npos, the largest size_t, so min falls back to the other
        // two bounds.
        const std::string line = c.bytes.substr(0, std::min({lf, c.bytes.size(), kMaxRequestLine}));
        auto outcome = handle_line(c.fd, line);
        if (outcome) return std::move(*outcome);
        done = true;
      }
      if (done) {
        ::close(c.fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }

    // Accepting comes after reading, because new entries have no counterpart in this round's fds;
    // they are polled in the next one.
    while (true) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // EAGAIN means the queue is empty. An interrupted or aborted accept also just ends this
        // round, while other errors end the sign-in.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
        return std::unexpected(system_error_text(errno));
      }
      if (connections.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      connections.push_back({fd, {}});
    }
  }
}

}  // namespace tarvel::client
