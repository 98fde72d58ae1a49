#include "tarvel/utils/net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <mutex>
#include <semaphore>
#include <thread>

#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/net/peer_address.hpp"

namespace tarvel::utils::net {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One request on its way. The engine's thread fills it; the sender reads it only after `done`.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool skip_body = false;
  bool too_large = false;
  std::string refused_address;  // the peer address rule refused a connection to it
  CURLcode result = CURLE_OK;
  std::string failure;  // the transfer could not be started
  char error[CURL_ERROR_SIZE] = {};
  std::binary_semaphore done{0};
};

// An unencoded answer's Content-Length (an encoded one's length is not the decoded size).
std::optional<std::uint64_t> declared_length(const Transfer& t) {
  if (const HttpHeader* e = t.response.header("Content-Encoding"); e && e->value != "identity") return std::nullopt;
  const HttpHeader* length = t.response.header("Content-Length");
  if (!length) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(length->value.data(), length->value.data() + length->value.size(), n);
  if (ec != std::errc{} || end != length->value.data() + length->value.size()) return std::nullopt;
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response head (after a redirect or 100 Continue)
    t->response.headers.clear();
    t->head_done = false;
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    t->head_done = true;
    const bool redirect = status >= 300 && status < 400;
    t->skip_body = (status < 200 || status > 299) && (redirect || !t->request->read_error_body);
    const auto& limit = t->request->max_body;
    const auto length = t->skip_body || !limit ? std::nullopt : declared_length(*t);
    if (length && *length > *limit) {
      t->too_large = true;
      return 0;  // refused before any of the body arrives
    }
    // A body of a declared size within the limit is read into a buffer of that size: grown as
    // it arrives it would hold up to twice the body, three times while it moves.
    if (length) t->response.body.reserve(static_cast<std::size_t>(*length));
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

// The peer address rule, checked on each address before libcurl connects to it (redirect
// targets included, after resolution).
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->peer_address_rule && !is_public_address(address->addr)) {
    char* url = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
    if (!url || !is_own_host(url_host(url))) {
      char text[INET6_ADDRSTRLEN] = "?";
      const void* raw = address->family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
      inet_ntop(address->family, raw, text, sizeof text);
      t->refused_address = text;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->skip_body) {
    // A redirect's body is dropped while the client follows it; an error status's body is
    // not read at all.
    return t->response.status >= 300 && t->response.status < 400 ? n : 0;
  }
  const auto& limit = t->request->max_body;
  if (limit && n > *limit - std::min(*limit, t->response.body.size())) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// A file part's contents, read on the engine's thread from the part's own position.
struct FileReader {
  std::shared_ptr<std::FILE> file;
  curl_off_t start = 0;
};

std::size_t read_file_part(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<FileReader*>(user);
  const std::size_t n = std::fread(buffer, 1, size * count, reader->file.get());
  if (n == 0 && std::ferror(reader->file.get())) return CURL_READFUNC_ABORT;
  return n;
}

int seek_file_part(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<FileReader*>(user);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return ::fseeko(reader->file.get(), reader->start + offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

void free_file_part(void* user) { delete static_cast<FileReader*>(user); }

// The form as a libcurl MIME structure; none when a part could not be added.
curl_mime* build_form(CURL* easy, const std::vector<FormPart>& form, std::string& failure) {
  curl_mime* mime = curl_mime_init(easy);
  if (!mime) {
    failure = "could not create the form";
    return nullptr;
  }
  for (const FormPart& p : form) {
    curl_mimepart* part = curl_mime_addpart(mime);
    CURLcode rc = part ? curl_mime_name(part, p.name.c_str()) : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK && p.file_name) {
      auto* reader = new FileReader{p.file, p.file ? ::ftello(p.file.get()) : 0};
      rc = p.file ? curl_mime_data_cb(part, static_cast<curl_off_t>(p.file_size), &read_file_part, &seek_file_part,
                                      &free_file_part, reader)
                  : CURLE_BAD_FUNCTION_ARGUMENT;
      if (!p.file) delete reader;
      if (rc == CURLE_OK) rc = curl_mime_filename(part, p.file_name->c_str());
      if (rc == CURLE_OK && p.content_type) rc = curl_mime_type(part, p.content_type->c_str());
    } else if (rc == CURLE_OK) {
      rc = curl_mime_data(part, p.text.data(), p.text.size());
    }
    if (rc != CURLE_OK) {
      failure = "form part " + p.name + ": " + curl_easy_strerror(rc);
      curl_mime_free(mime);
      return nullptr;
    }
  }
  return mime;
}

}  // namespace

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

std::vector<const HttpHeader*> HttpResponse::headers_named(std::string_view name) const {
  std::vector<const HttpHeader*> out;
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) out.push_back(&h);
  }
  return out;
}

bool is_visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// libcurl's shared state (connection cache, DNS, TLS sessions, cookies) may not be used by
// concurrent threads, so one thread owns all of it and runs every transfer on one multi
// handle; senders only queue their transfer and wait for it.
struct HttpClient::Engine {
  HttpClientOptions options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;  // TLS sessions and cookies of this client's transfers
  std::mutex mutex;
  std::vector<Transfer*> queued;
  bool stopping = false;
  std::thread thread;

  ~Engine() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      curl_multi_wakeup(multi);
      thread.join();
    }
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  void run() {
    std::size_t active = 0;
    for (;;) {
      std::vector<Transfer*> incoming;
      {
        std::lock_guard lock(mutex);
        incoming.swap(queued);
        if (stopping && incoming.empty() && active == 0) return;
      }
      for (Transfer* t : incoming) active += begin(*t);
      limit_idle(active);
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        finish(*reinterpret_cast<Transfer*>(owner), msg->data.result);
        --active;
      }
      limit_idle(active);
      // Waits for socket activity, libcurl's next time-out or a new transfer.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // libcurl caps its whole connection cache, busy connections included; a cap of the busy
  // ones plus the idle allowance keeps every transfer its connection and closes only idle
  // ones beyond the allowance.
  void limit_idle(std::size_t active) {
    if (!options.max_idle_connections) return;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(active) + *options.max_idle_connections);
  }

  // Whether the transfer runs now; one that cannot start is done at once.
  bool begin(Transfer& t) {
    const HttpRequest& request = *t.request;
    CURL* e = curl_easy_init();
    if (!e) {
      t.failure = "could not create a transfer";
      t.done.release();
      return false;
    }
    t.easy = e;
    for (const auto& h : request.headers) {
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(&t));
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    if (options.cookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the in-memory cookie engine
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET") curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (!request.form.empty()) {
      t.mime = build_form(e, request.form, t.failure);
      if (!t.mime) {
        release(t);
        return false;
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    } else if (request.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl decodes
    curl_easy_setopt(e, CURLOPT_USERAGENT, "tarvel");
    if (options.connect_timeout) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    }
    if (options.request_timeout) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout->count()));
    }
    if (options.idle_timeout) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout->count()));
    if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    if (request.peer_address_rule) {
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (const CURLMcode rc = curl_multi_add_handle(multi, e); rc != CURLM_OK) {
      t.failure = curl_multi_strerror(rc);
      release(t);
      return false;
    }
    return true;
  }

  void finish(Transfer& t, CURLcode result) {
    curl_multi_remove_handle(multi, t.easy);
    t.result = result;
    release(t);
  }

  // The handle leaves this thread's shared state before the sender may look at the result.
  static void release(Transfer& t) {
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
    curl_mime_free(t.mime);
    t.mime = nullptr;
    t.done.release();
  }
};

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  auto engine = std::make_unique<Engine>();
  engine->options = options;
  engine->multi = curl_multi_init();
  if (!engine->multi) return std::unexpected(std::string("could not create the transfer engine"));
  engine->share = curl_share_init();
  if (!engine->share) return std::unexpected(std::string("could not create the cookie store"));
  curl_share_setopt(engine->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (options.cookies) curl_share_setopt(engine->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  Engine* running = engine.get();
  engine->thread = std::thread([running] { running->run(); });
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

std::expected<HttpSent, std::string> HttpClient::send(const HttpRequest& request) const {
  if (request.failure) return std::unexpected(*request.failure);
  Transfer t;
  t.request = &request;
  {
    std::lock_guard lock(engine_->mutex);
    engine_->queued.push_back(&t);
  }
  curl_multi_wakeup(engine_->multi);
  t.done.acquire();
  if (!t.failure.empty()) return std::unexpected(std::move(t.failure));

  std::string error;
  if (t.result != CURLE_OK) {
    std::vector<std::string> chain{curl_easy_strerror(t.result)};
    if (t.error[0] && chain.front() != t.error) chain.emplace_back(t.error);
    error = error_chain_text(chain);
  }
  if (t.too_large) error = "response body exceeds " + std::to_string(*request.max_body) + " bytes";
  if (!t.refused_address.empty() && t.result != CURLE_OK) return std::unexpected("address not allowed: " + t.refused_address);
  // A redirect whose target failed leaves the redirect's head behind: no final response.
  const bool redirect_left = t.result != CURLE_OK && t.response.status >= 300 && t.response.status < 400;
  if (!t.head_done || redirect_left) return std::unexpected(t.result == CURLE_OK ? std::string("no response") : error);
  HttpSent sent;
  sent.response = std::move(t.response);
  if (t.result != CURLE_OK && !t.skip_body) sent.body_error = std::move(error);
  sent.body_too_large = t.too_large;
  if (t.skip_body) sent.response.body.clear();
  return sent;
}

}  // namespace tarvel::utils::net
