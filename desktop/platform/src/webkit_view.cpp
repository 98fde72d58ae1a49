// WebKitGTK behind the web-view face: each view is a WebKitWebView in a borderless GTK
// pop-up window kept over the SDL window at the parent's screen position plus the bounds.
// The window covers only the part of the bounds that shows; the view keeps its whole size
// in a layout inside it, moved by the hidden part.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>

#include "tarvel/desktop/platform/web_view.hpp"

namespace tarvel::desktop::platform {
namespace {

// gtk_init_check reports a missing display by returning false, where gtk_init would end the
// program. The answer is kept, so a failed start is not tried again on this thread.
bool gtk_ready() {
  thread_local const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// One web context per profile folder, shared by every view of the process (cookies persist).
std::map<std::string, WebKitWebContext*>& contexts() {
  // The map is per thread: views, cookie calls and shutdown see the same contexts only when they
  // run on one thread. It holds a reference on each context until shutdown_web_views drops it.
  thread_local std::map<std::string, WebKitWebContext*> map;
  return map;
}

// context_for stores cookies at this path and delete_webkit_cookies looks for the same file to
// learn whether any were stored, so both must take the path from here.
std::string cookie_file(const std::filesystem::path& profile) { return (profile / "cookies.sqlite").string(); }

// Both getters return borrowed pointers: the manager lives as long as the context's data manager,
// and nothing here is to be unreferenced.
WebKitCookieManager* cookie_manager(WebKitWebContext* context) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

// Returns a borrowed context, made on first use and then reused. Without a profile the callers
// share one context that keeps its data in memory only.
WebKitWebContext* context_for(const std::optional<std::filesystem::path>& profile) {
  const std::string key = profile ? profile->string() : std::string();
  auto& map = contexts();
  if (auto it = map.find(key); it != map.end()) return it->second;
  WebKitWebsiteDataManager* data =
      profile ? webkit_website_data_manager_new("base-data-directory", key.c_str(), "base-cache-directory",
                                                (key + "/cache").c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so the one from the constructor is
  // given back.
  g_object_unref(data);
  // Pages run in WebKit's bubblewrap sandbox: a web process reaches no more of the machine
  // than WebKit grants it.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // A base data directory alone does not make cookies persist; WebKit keeps them in memory until a
  // storage file is named.
  if (profile) {
    webkit_cookie_manager_set_persistent_storage(cookie_manager(context), cookie_file(*profile).c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  map.emplace(key, context);
  return context;
}

// Answers from WebKit's network process come through the main loop. The state is freed by
// whoever finishes last: the waiting call, or the last callback after the wait gave up.
template <class T>
struct Pending {
  // Calls still unanswered. It is raised before each call starts, and answered lowers it.
  int outstanding = 0;
  // Set when await has given up; from then on the last callback owns the state.
  bool abandoned = false;
  T value{};
  // Empty means success. With several calls outstanding, the last failure is the one kept.
  std::string error;
};

template <class T>
void answered(Pending<T>* pending) {
  // While await is still waiting it frees the state itself, so a callback deletes it only after
  // abandonment, and only when no other callback still holds the pointer.
  if (--pending->outstanding == 0 && pending->abandoned) delete pending;
}

// Waits for every answer, at most two seconds.
template <class T>
std::expected<T, std::string> await(Pending<T>* pending, std::string_view what) {
  // The wait runs the default main loop, because the answers arrive there. Other events are
  // dispatched too, so message, load and policy handlers of any view can run before this returns.
  // The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (pending->outstanding > 0 && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  // Callbacks still hold the raw pointer, so freeing the state here would leave them writing to
  // dead memory. It is handed over to them instead.
  if (pending->outstanding > 0) {
    pending->abandoned = true;
    return std::unexpected(std::string(what) + " timed out");
  }
  // No callback is left, so the state belongs to this call and is freed on both returns below.
  std::unique_ptr<Pending<T>> owned(pending);
  if (!owned->error.empty()) return std::unexpected(std::move(owned->error));
  return std::move(owned->value);
}

// Copies the message and frees the error. A null error leaves the text as it was, so a success
// does not wipe out an earlier failure.
void take_error(GError* error, std::string& into) {
  if (!error) return;
  into = error->message;
  g_error_free(error);
}

struct FreeCookie {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using Cookie = std::unique_ptr<SoupCookie, FreeCookie>;

// The cookies a request to `url` would carry.
std::expected<std::vector<Cookie>, std::string> read_cookies(WebKitCookieManager* manager, std::string_view url) {
  // On the heap because the callback may come after this function has returned with a timeout.
  auto* read = new Pending<std::vector<Cookie>>;
  read->outstanding = 1;
  webkit_cookie_manager_get_cookies(
      manager, std::string(url).c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Pending<std::vector<Cookie>>*>(data);
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        take_error(error, r->error);
        // The finish call hands over both list and cookies. Each cookie moves into an owning
        // pointer here, so g_list_free below must free only the list's cells, not what they point
        // to.
        for (GList* item = list; item; item = item->next) r->value.emplace_back(static_cast<SoupCookie*>(item->data));
        g_list_free(list);
        answered(r);
      },
      read);
  return await(read, "cookie read");
}

// WebKit deletes whole cookie objects, not names, so the cookies for the address are read first
// and the matching ones removed. Read and removal each have their own two-second limit, so the
// call can block for about four.
std::expected<void, std::string> delete_named_cookies(WebKitCookieManager* manager, std::string_view url,
                                                      std::string_view name) {
  auto cookies = read_cookies(manager, url);
  if (!cookies) return std::unexpected(std::move(cookies.error()));
  // If no name matches, outstanding stays 0 and await returns at once, which makes removing an
  // absent cookie a success.
  auto* removal = new Pending<bool>;
  for (const Cookie& cookie : *cookies) {
    if (std::string_view(soup_cookie_get_name(cookie.get())) != name) continue;
    // Counted up before the call. The callbacks run only once await turns the main loop, so the
    // count cannot drop to zero while this loop is still adding.
    ++removal->outstanding;
    webkit_cookie_manager_delete_cookie(
        manager, cookie.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Pending<bool>*>(data);
          GError* error = nullptr;
          webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          take_error(error, r->error);
          answered(r);
        },
        removal);
  }
  if (auto done = await(removal, "cookie removal"); !done) return std::unexpected(std::move(done.error()));
  return {};
}

// Signal handlers receive this object as a raw pointer, so it must stay at one address and
// disconnect them before it dies. It holds references of its own on content_, view_ and
// parent_window_; layout_ belongs to window_ and goes with it.
class WebKitView final : public WebView {
 public:
  // Scripts, message handler and signals are all in place before the load starts, or the first
  // document could run without them. The pop-up window itself is not shown here: nothing appears
  // until set_visible(true).
  explicit WebKitView(WebViewSpec spec) : handlers_(std::move(spec.handlers)), parent_(spec.parent) {
    WebKitWebContext* context = context_for(spec.profile);
    content_ = webkit_user_content_manager_new();
    for (const UserScript& script : spec.scripts) {
      WebKitUserScript* user = webkit_user_script_new(
          script.source.c_str(),
          script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, user);
      webkit_user_script_unref(user);
    }
    // Connected before the handler is registered, so that no message can arrive with nobody
    // listening.
    g_signal_connect(content_, "script-message-received::ipc", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, "ipc");
    // Both properties can be set only at construction, and the plain constructors take one or the
    // other, hence g_object_new.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    // A new widget's reference is floating. Sinking it gives this object its own, so view_
    // outlives the destruction of window_ until the destructor releases it.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    // The view stops being a drop target altogether, for files and for other dragged data.
    if (spec.block_file_drops) gtk_drag_dest_unset(GTK_WIDGET(view_));
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    layout_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout_);
    gtk_layout_put(GTK_LAYOUT(layout_), GTK_WIDGET(view_), 0, 0);
    gtk_widget_show(layout_);
    gtk_widget_show(GTK_WIDGET(view_));
    (void)set_bounds(spec.bounds, spec.clip);
    WebKitURIRequest* request = webkit_uri_request_new(spec.url.c_str());
    // WebKit returns null here when the address is not HTTP. The headers go on this one request;
    // navigations the page starts later do not get them from here.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
      for (const auto& [name, value] : spec.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_web_view_load_request(view_, request);
    g_object_unref(request);
  }

  ~WebKitView() override {
    for (GtkWidget* popup : popups_) gtk_widget_destroy(popup);
    // Handlers go first, so nothing emitted during the teardown below can call into a
    // half-destroyed object.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(view_);
    g_object_unref(content_);
    if (parent_window_) g_object_unref(parent_window_);
  }

  // Places the visible part of the view. Without a parent the bounds count as screen coordinates,
  // as px and py stay 0. The parent is wrapped on first use and kept, but its origin is asked anew
  // each time, since the desktop window may have moved.
  std::expected<void, std::string> set_bounds(const WebRect& bounds, const WebRect& clip) override {
    int px = 0, py = 0;
    if (parent_ != 0) {
      if (!parent_window_)
        parent_window_ = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), static_cast<Window>(parent_));
      if (!parent_window_) return std::unexpected(std::string("desktop window is no longer available"));
      gdk_window_get_origin(parent_window_, &px, &py);
    }
    const auto pixel = [](float v) { return static_cast<int>(std::lround(v)); };
    const int x = pixel(bounds.x), y = pixel(bounds.y);
    // Width and height are at least 1, since GTK windows cannot be empty. This also keeps each
    // clamp range below valid.
    const int w = std::max(1, pixel(bounds.width)), h = std::max(1, pixel(bounds.height));
    // Cuts the clip to the bounds. Bounds 10,20 sized 300x200 with a clip at 10,50 sized 300x400
    // give cx 10, cy 50, cw 300, ch 220 - 50 = 170; the view then sits at 0,-30 in the layout. A
    // clip wholly outside still leaves a strip one pixel thick at the nearest edge.
    const int cx = std::clamp(pixel(clip.x), x, x + w - 1), cy = std::clamp(pixel(clip.y), y, y + h - 1);
    const int cw = std::clamp(pixel(clip.width), 1, x + w - cx), ch = std::clamp(pixel(clip.height), 1, y + h - cy);
    gtk_window_move(GTK_WINDOW(window_), px + cx, py + cy);
    // The size request is the window's minimum, so it changes first; the resize could not go below
    // the old one.
    gtk_widget_set_size_request(window_, cw, ch);
    gtk_window_resize(GTK_WINDOW(window_), cw, ch);
    gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    gtk_layout_move(GTK_LAYOUT(layout_), GTK_WIDGET(view_), x - cx, y - cy);
    flush();
    return {};
  }

  // The layout and the view were shown at construction, so toggling the window is enough. Pop-ups
  // the page has opened are left as they are.
  std::expected<void, std::string> set_visible(bool visible) override {
    if (visible) gtk_widget_show(window_);
    else gtk_widget_hide(window_);
    flush();
    return {};
  }

  // Blocks for up to two seconds and runs the main loop meanwhile, so handlers of this view may be
  // called from inside it.
  std::expected<std::vector<WebCookie>, std::string> cookies(std::string_view url) override {
    auto read = read_cookies(cookie_manager(webkit_web_view_get_context(view_)), url);
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<WebCookie> cookies;
    for (const Cookie& cookie : *read)
      cookies.push_back({soup_cookie_get_name(cookie.get()), soup_cookie_get_value(cookie.get())});
    return cookies;
  }

 private:
  // The toolkit's requests wait in its own X connection until its loop runs, a tick later:
  // sent now, they reach the server before the desktop window presents the frame they match.
  void flush() const { gdk_display_flush(gtk_widget_get_display(window_)); }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Other value types are dropped without notice, so a page script must turn its objects into
    // text before posting.
    if (!jsc_value_is_string(value) || !self->handlers_.message) return;
    char* text = jsc_value_to_string(value);
    self->handlers_.message(text);
    // jsc_value_to_string returns a new copy that must be freed here; a handler that wants to keep
    // the text has to copy it.
    g_free(text);
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // WebKit reports a load as finished after an error too, so this handler does not mean success.
    if (event == WEBKIT_LOAD_FINISHED && self->handlers_.load_finished) self->handlers_.load_finished();
  }

  // Decides on navigations and new windows by asking the matching handler. With no handler set the
  // request is refused. An accepted new window leads WebKit on to the create signal and on_create.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // FALSE leaves responses to WebKit's default. The cast below would also be wrong for them, as
    // they are not navigation decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A view into the request's own string, valid during this call only; a null address becomes an
    // empty one.
    const std::string_view url = uri ? uri : "";
    const auto& check = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? self->handlers_.popup
                                                                               : self->handlers_.navigation;
    if (check && check(url)) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    // TRUE tells WebKit that the decision has been made here.
    return TRUE;
  }

  // An allowed pop-up opens in a window of its own, destroyed with this view.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // WebKit requires the view returned from this signal to be related to the one that asked.
    GtkWidget* related = webkit_web_view_new_with_related_view(view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 700);
    gtk_container_add(GTK_CONTAINER(window), related);
    // Swapped, so gtk_widget_show_all receives the window instead of the view; the window stays
    // hidden until WebKit has the page ready.
    g_signal_connect_swapped(related, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window);
    self->popups_.push_back(window);
    return related;
  }

  WebViewHandlers handlers_;
  std::uintptr_t parent_ = 0;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GdkWindow* parent_window_ = nullptr;
  std::vector<GtkWidget*> popups_;
};

}  // namespace

// The display check comes before the constructor, which creates GTK widgets straight away and has
// no way to report failure.
WebViewResult create_webkit_view(WebViewSpec spec) {
  if (!gtk_ready()) return std::unexpected(std::string("web view toolkit could not start (no display)"));
  return std::unique_ptr<WebView>(new WebKitView(std::move(spec)));
}

std::expected<void, std::string> delete_webkit_cookies(const std::optional<std::filesystem::path>& profile,
                                                      std::string_view url, std::string_view name) {
  // Must be formed exactly as in context_for, or the lookup below would miss a context that is in
  // use.
  const std::string key = profile ? profile->string() : std::string();
  // Takes the failure of the file check, which then counts as no file instead of throwing.
  std::error_code ignored;
  // Nothing was ever stored: no reason to start WebKit's processes to find that out.
  if (!contexts().contains(key) && !(profile && std::filesystem::exists(cookie_file(*profile), ignored))) return {};
  if (!gtk_ready()) return std::unexpected(std::string("web view toolkit could not start (no display)"));
  // When only the file exists, this creates the context for the profile and leaves it in the map
  // for later views.
  return delete_named_cookies(cookie_manager(context_for(profile)), url, name);
}

// Does nothing until a context exists, so a program that never opens a web view does not touch the
// main loop.
void iterate_web_views() {
  if (contexts().empty()) return;
  // Stops as soon as nothing is ready, and after 200 rounds at the latest, so a busy page cannot
  // hold up the caller's own loop.
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Drops the map's references and then empties it, so no dead pointer can be found later; a
// following context_for starts afresh. The bounded loop afterwards gives work queued by the
// release a chance to run.
void shutdown_web_views() {
  for (auto& [key, context] : contexts()) g_object_unref(context);
  contexts().clear();
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace tarvel::desktop::platform
