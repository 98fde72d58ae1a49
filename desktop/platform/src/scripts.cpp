/*
 * Assembles three JavaScript programs as strings for web views: one replaces a page with a framed
 * embed and a small toolbar, one reports link clicks and sign-in attempts, one adds a way to
 * cancel a sign-in window. Each builder goes through wrap, which joins an optional address
 * constant, the shared tarvelPost function and a fixed body into one immediately called function.
 * Addresses pass through js_string_literal first, so a quote in them cannot end the literal. The
 * first two bodies set a flag on window, so a second injection into the same document does
 * nothing.
 */
#include "scripts.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop::platform {
namespace {

// Posting to the host: the first bridge that exists wins; strings go as they are.
constexpr std::string_view kPost = R"JS(
  function tarvelPost(value) {
    var body = typeof value === 'string' ? value : JSON.stringify(value);
    try { if (window.ipc && window.ipc.postMessage) { window.ipc.postMessage(body); return true; } } catch (e) {}
    try {
      if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) {
        window.webkit.messageHandlers.ipc.postMessage(body); return true;
      }
    } catch (e) {}
    try { if (window.chrome && window.chrome.webview) { window.chrome.webview.postMessage(body); return true; } } catch (e) {}
    return false;
  }
)JS";

// Works only in the top window; in a frame it returns at once. Loading is stopped and the html
// element emptied in place, and the referrer meta is added before the frame gets its address, so
// the policy is there when the request starts. fit scales the toolbar by the tighter side, between
// 0.35 and 1: a 150 by 120 surface gives min(0.5, 0.75) = 0.5, a 99 by 120 one gives 0.33, raised
// to 0.35. Under 96 wide or 64 high the bar is hidden. twice repeats the ready and error reports
// from a zero timeout.
constexpr std::string_view kSurfaceHost = R"JS(
  if (window.top !== window || window.__tarvelNativeSurfaceHost) return;
  window.__tarvelNativeSurfaceHost = true;
  function twice(m) { tarvelPost(m); setTimeout(function () { tarvelPost(m); }, 0); }
  var ICONS = {
    'tarvel:open': '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
    'tarvel:fullscreen': '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
    'tarvel:close': '<path d="M6 6l12 12M18 6L6 18"/>'
  };
  var LABELS = [['tarvel:open', '\u041e\u0442\u043a\u0440\u044b\u0442\u044c \u0441\u0441\u044b\u043b\u043a\u0443 \u0432 \u0431\u0440\u0430\u0443\u0437\u0435\u0440\u0435'],
                ['tarvel:fullscreen', '\u041d\u0430 \u0432\u0435\u0441\u044c \u044d\u043a\u0440\u0430\u043d'],
                ['tarvel:close', '\u0417\u0430\u043a\u0440\u044b\u0442\u044c \u0438\u043d\u0442\u0435\u0440\u0430\u043a\u0442\u0438\u0432\u043d\u044b\u0439 \u0440\u0435\u0436\u0438\u043c']];
  try {
    tarvelPost('tarvel:surface-host:start');
    try { window.stop(); } catch (e) {}
    var doc = document;
    var html = doc.documentElement;
    if (!html) { html = doc.createElement('html'); doc.appendChild(html); }
    while (html.firstChild) html.removeChild(html.firstChild);
    var head = doc.createElement('head');
    var meta = doc.createElement('meta');
    meta.setAttribute('name', 'referrer');
    meta.setAttribute('content', 'strict-origin-when-cross-origin');
    head.appendChild(meta);
    html.appendChild(head);
    var body = doc.createElement('body');
    body.style.cssText = 'margin:0;width:100vw;height:100vh;overflow:hidden;background:#202020';
    html.appendChild(body);
    var surface = doc.createElement('div');
    surface.id = '__tarvel_native_surface';
    surface.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:#202020';
    body.appendChild(surface);
    var frame = doc.createElement('iframe');
    frame.title = 'Embedded content';
    frame.referrerPolicy = 'strict-origin-when-cross-origin';
    frame.setAttribute('allow', 'autoplay; encrypted-media; fullscreen; picture-in-picture; clipboard-write');
    frame.allowFullscreen = true;
    frame.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;border:0';
    frame.src = EMBED_URL;
    surface.appendChild(frame);
    var bar = doc.createElement('div');
    bar.id = '__tarvel_native_toolbar';
    bar.style.cssText = 'position:absolute;top:8px;right:8px;z-index:2147483647;display:flex;gap:6px;padding:5px;' +
      'border-radius:9px;background:rgba(15,23,42,.84);transform-origin:top right';
    LABELS.forEach(function (item) {
      var b = doc.createElement('button');
      b.setAttribute('data-action', item[0]);
      b.title = item[1];
      b.setAttribute('aria-label', item[1]);
      b.style.cssText = 'width:32px;height:32px;padding:0;border:0;border-radius:7px;background:rgba(255,255,255,.12);' +
        'display:flex;align-items:center;justify-content:center;cursor:pointer';
      b.innerHTML = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="2" ' +
        'stroke-linecap="round" stroke-linejoin="round">' + ICONS[item[0]] + '</svg>';
      b.addEventListener('click', function (e) { e.preventDefault(); tarvelPost(item[0]); });
      bar.appendChild(b);
    });
    surface.appendChild(bar);
    function fit() {
      var w = surface.clientWidth || window.innerWidth, h = surface.clientHeight || window.innerHeight;
      var scale = Math.min(1, Math.max(0.35, Math.min(w / 300, h / 160)));
      bar.style.transform = 'scale(' + scale + ')';
      bar.style.display = (w < 96 || h < 64) ? 'none' : 'flex';
    }
    fit();
    if (window.ResizeObserver) {
      window.__tarvelNativeToolbarObserver = new ResizeObserver(fit);
      window.__tarvelNativeToolbarObserver.observe(surface);
    } else {
      window.addEventListener('resize', fit);
    }
    twice('tarvel:surface-host:ready');
  } catch (e) {
    var name = (e && e.name) || 'Error';
    twice('tarvel:surface-host:error:' + (name + ':' + ((e && e.message) || String(e))).slice(0, 240));
  }
)JS";

// Presses and clicks are caught in the capture phase, before handlers on the control itself.
// divert acts only inside a frame: it gathers the labels of the control and of up to eight other
// elements on the event path, and a match such as 'Log in' (not 'Logins') sends FALLBACK_URL, or
// the control's own link if that fails. Clicks in the next 1000 ms are swallowed, or the page
// would also act on the diverted press. Other links are sent from frames, or from the top window
// when they target a new one. Nothing is cancelled unless a post succeeded, so without a bridge
// links work as usual.
constexpr std::string_view kEmbedBridge = R"JS(
  if (window.__tarvelNativeEmbedBridge) return;
  window.__tarvelNativeEmbedBridge = true;
  var inFrame = window.top !== window;
  var divertedAt = 0;
  function sendUrl(href) {
    var u;
    try { u = new URL(href, location.href); } catch (e) { return false; }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
    return tarvelPost({ type: 'tarvel:open-url', url: u.href });
  }
  function path(e) { return e.composedPath ? e.composedPath() : [e.target]; }
  function isLink(n) { return n && n.nodeType === 1 && (n.tagName === 'A' || n.getAttribute('role') === 'link'); }
  function pointer(e, on) {
    var p = path(e);
    for (var i = 0; i < p.length; ++i) {
      if (isLink(p[i])) {
        if (on) p[i].style.setProperty('cursor', 'pointer', 'important'); else p[i].style.removeProperty('cursor');
        var root = document.documentElement;
        if (root) { if (on) root.style.setProperty('cursor', 'pointer', 'important'); else root.style.removeProperty('cursor'); }
        return;
      }
    }
  }
  document.addEventListener('pointerover', function (e) { pointer(e, true); }, true);
  document.addEventListener('pointerout', function (e) { pointer(e, false); }, true);
  function addStyle() {
    if (!document.body || document.getElementById('__tarvel_native_pointer_style')) return;
    var s = document.createElement('style');
    s.id = '__tarvel_native_pointer_style';
    s.textContent = 'a,[role="link"]{cursor:pointer!important}';
    document.body.appendChild(s);
  }
  if (document.body) addStyle(); else document.addEventListener('DOMContentLoaded', addStyle);
  function control(e) {
    var first = path(e)[0];
    var n = first && first.nodeType === 1 ? first : (first && first.parentElement);
    return n && n.closest ? n.closest('a,button,[role="link"],[role="button"]') : null;
  }
  function label(c, e) {
    var parts = [], seen = {};
    function add(t) { t = (t || '').replace(/\s+/g, ' ').trim(); if (t && !seen[t]) { seen[t] = 1; parts.push(t); } }
    function take(n) { add(n.textContent); add(n.getAttribute && n.getAttribute('aria-label')); add(n.getAttribute && n.getAttribute('title')); }
    take(c);
    var p = path(e), more = 0;
    for (var i = 0; i < p.length && more < 8; ++i) {
      var n = p[i];
      if (!n || n.nodeType !== 1 || n === c || n.tagName === 'BODY' || n.tagName === 'HTML') continue;
      take(n); ++more;
    }
    return parts.join(' ').replace(/\s+/g, ' ').trim().slice(0, 600);
  }
  var SIGN_IN = /(^|[^\p{L}\p{N}_])(sign\s*in|log\s*in|войти|вход)(?![\p{L}\p{N}_])/iu;
  function divert(e) {
    if (!inFrame) return false;
    var c = control(e);
    if (!c || !SIGN_IN.test(label(c, e))) return false;
    var href = c.href && typeof c.href === 'string' ? c.href : null;
    var sent = sendUrl(FALLBACK_URL) || (href && sendUrl(href));
    if (!sent) return false;
    divertedAt = Date.now();
    e.preventDefault(); e.stopImmediatePropagation();
    return true;
  }
  window.addEventListener('pointerdown', divert, true);
  document.addEventListener('click', function (e) {
    if (Date.now() - divertedAt < 1000) { e.preventDefault(); e.stopImmediatePropagation(); return; }
    if (divert(e)) return;
    var c = control(e);
    var a = c && c.tagName === 'A' ? c : null;
    if (!a || !a.href) return;
    var target = (a.getAttribute('target') || '').toLowerCase();
    if ((inFrame || target === '_blank' || target === '_new') && sendUrl(a.href)) {
      e.preventDefault(); e.stopImmediatePropagation();
    }
  }, true);
)JS";

// The button and the Escape key send the same cancel message. The key listener sits on window in
// the capture phase, so a handler further down that stops the event cannot hide the key; the event
// itself is left to go on to the page. The script may run before body exists, hence the wait for
// DOMContentLoaded, and the id check keeps a second run from adding another button.
constexpr std::string_view kSignInClose = R"JS(
  function addButton() {
    if (!document.body || document.getElementById('__tarvel_oauth_close')) return;
    var b = document.createElement('button');
    b.id = '__tarvel_oauth_close';
    b.title = '\u0417\u0430\u043a\u0440\u044b\u0442\u044c';
    b.setAttribute('aria-label', '\u0417\u0430\u043a\u0440\u044b\u0442\u044c');
    b.style.cssText = 'position:fixed;top:14px;right:14px;width:40px;height:40px;z-index:2147483647;border:0;' +
      'border-radius:12px;background:rgba(15,23,42,.88);display:flex;align-items:center;justify-content:center;cursor:pointer';
    b.innerHTML = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="2" ' +
      'stroke-linecap="round"><path d="M6 6l12 12M18 6L6 18"/></svg>';
    b.addEventListener('click', function (e) { e.preventDefault(); tarvelPost('tarvel:oauth-cancel'); });
    document.body.appendChild(b);
  }
  if (document.body) addButton(); else document.addEventListener('DOMContentLoaded', addButton);
  window.addEventListener('keydown', function (e) { if (e.key === 'Escape') tarvelPost('tarvel:oauth-cancel'); }, true);
)JS";

// Order matters here: a var is undefined until its assignment runs, and the surface body reads
// EMBED_URL while it runs, so the constants go first.
std::string wrap(std::string_view constants, std::string_view body) {
  // The enclosing function keeps tarvelPost and the constants out of the page's globals, and it
  // makes the bare return statements in the bodies legal.
  std::string out = "(function () {\n";
  out += constants;
  out += kPost;
  out += body;
  out += "})();\n";
  return out;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  // ASCII only, so no line separator or stray byte reaches the script's source.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The address becomes the src of the frame, inside the page that this script has emptied.
std::string surface_host_script(std::string_view embed_url) {
  return wrap("  var EMBED_URL = " + js_string_literal(embed_url) + ";\n", kSurfaceHost);
}

// The fallback address is the first choice for a sign-in control inside a frame; the control's own
// link is tried only when posting the fallback fails.
std::string embed_bridge_script(std::string_view fallback_url) {
  return wrap("  var FALLBACK_URL = " + js_string_literal(fallback_url) + ";\n", kEmbedBridge);
}

// The body reads no address, so there is no constant to pass.
std::string sign_in_close_script() { return wrap("", kSignInClose); }

}  // namespace tarvel::desktop::platform
