/*
 * Runs HTTP requests through libcurl, one easy handle per send, with cookies, DNS results, TLS
 * sessions and connections kept in a share handle that belongs to the session. create builds the
 * session and its share; send then configures a handle, performs the transfer and collects the
 * outcome in a Transfer on its own stack. During the transfer libcurl calls on_header for the head
 * lines and on_body for the data, and the status read at the end of a head decides what on_body
 * does with the bytes. The share is the state that concurrent sends have in common, and libcurl
 * guards it by calling back into lock and unlock.
 */
#include "http_session.hpp"

#include <cstring>
#include <memory>

namespace tarvel::client {
namespace {

// Folds only A to Z, so the result does not depend on the locale, and bytes outside ASCII must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Transfer {
  HttpResponse response;
  bool head_done = false;
  // Set at the end of each head from its status: true outside 200 to 299. on_body reads it to drop
  // or refuse the data, and send reads it to tell a deliberate stop from a broken body.
  bool skip_body = false;
  CURL* easy = nullptr;
};

// libcurl hands over one header line per call, the blank line that ends the head included. The
// return value must equal the number of bytes received, or libcurl aborts the transfer; that is
// why the later returns use size * count and not the length of the trimmed view.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response head (after a redirect or 100 Continue)
    t->response.headers.clear();
    t->head_done = false;
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line closes the head. The status is taken here, before body data can arrive, so
  // on_body can rely on it. With redirects this runs once per response, and the last one wins.
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    t->head_done = true;
    t->skip_body = status < 200 || status > 299;
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning 0 for a non-empty chunk makes libcurl stop with a write error. A 404 therefore ends
  // at its first body bytes, while a 302 reports its bytes as consumed so that the transfer can go
  // on to the next location.
  if (t->skip_body) {
    // A redirect's body is dropped while the client follows it; an error status's body is
    // not read at all.
    return t->response.status >= 300 && t->response.status < 400 ? size * count : 0;
  }
  t->response.body.append(data, size * count);
  return size * count;
}

}  // namespace

// Gives the first match, or null when there is none. The pointer refers into headers and is
// invalid once that vector changes.
const HttpHeader* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return &h;
  }
  return nullptr;
}

const HttpHeader* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return &h;
  }
  return nullptr;
}

// Keeps the order of arrival, for names that may occur several times. The pointers refer into this
// response and must not outlive it.
std::vector<const HttpHeader*> HttpResponse::headers_named(std::string_view name) const {
  std::vector<const HttpHeader*> out;
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) out.push_back(&h);
  }
  return out;
}

// Accepts tab and 0x20 to 0x7E, so CR, LF, NUL, DEL and bytes from 0x80 up are refused; empty text
// passes. The cast matters where char is signed, since 0xC3 would otherwise compare as a negative
// number.
bool is_visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// One mutex per kind of shared data, so cookie access does not wait for DNS access. The access
// mode is ignored: shared readers exclude each other too.
void HttpSession::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpSession*>(self)->mutexes_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}
void HttpSession::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpSession*>(self)->mutexes_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
}

std::expected<std::shared_ptr<HttpSession>, std::string> HttpSession::create(const ApiClientOptions& options) {
  // A function-local static runs the global set-up once per process, even with concurrent first
  // calls, and later calls see the same result code.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  std::shared_ptr<HttpSession> session(new HttpSession(options));
  session->share_ = curl_share_init();
  if (!session->share_) return std::unexpected(std::string("could not create the cookie store"));
  curl_share_setopt(session->share_, CURLSHOPT_LOCKFUNC, &HttpSession::lock);
  curl_share_setopt(session->share_, CURLSHOPT_UNLOCKFUNC, &HttpSession::unlock);
  // libcurl keeps this raw pointer for the lock callbacks, so the session must stay at its
  // address; it lives on the heap and cannot be copied.
  curl_share_setopt(session->share_, CURLSHOPT_USERDATA, session.get());
  curl_share_setopt(session->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(session->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(session->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(session->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return session;
}

HttpSession::~HttpSession() {
  // Runs before the members are destroyed, so the mutexes still exist if libcurl takes a lock
  // during the clean-up.
  if (share_) curl_share_cleanup(share_);
}

std::expected<ApiClient::Sent, std::string> HttpSession::send(const HttpRequest& request) const {
  // A request that already carries a failure is reported here without touching the network.
  if (request.failure) return std::unexpected(*request.failure);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(std::string("could not create a transfer"));
  CURL* e = easy.get();
  Transfer t;
  t.easy = e;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) {
    // libcurl reads "Name:" with nothing after it as an order to remove that header; "Name;" is
    // its form for sending the header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers = curl_slist_append(headers, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the in-memory cookie engine
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    // libcurl does not copy this data, so request.body must stay unchanged until the transfer
    // ends. Setting it also turns the transfer into a POST, and the custom method set above keeps
    // PUT or PATCH on the request line. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST" || request.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "tarvel");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  if (options_.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(e);
  const std::string error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  // Without a complete head there is no response to return, so the transport error becomes the
  // result. Once a head is complete the call succeeds, whatever its status.
  if (!t.head_done) return std::unexpected(rc == CURLE_OK ? std::string("no response") : error);
  ApiClient::Sent sent;
  sent.response = std::move(t.response);
  // The body broke off after a good head, for example on a time-out: the caller gets the status,
  // the headers and the partial body together with the error. For a skipped body the error is left
  // out, since on_body causes one itself.
  if (rc != CURLE_OK && !t.skip_body) sent.body_error = error;
  if (t.skip_body) sent.response.body.clear();
  return sent;
}

}  // namespace tarvel::client
