/*
 * Loads a shared library at run time, looks up symbols in it and converts UTF-8 text to UTF-16. A
 * SharedLibrary owns its handle and closes it when destroyed, so addresses from winsparkle_symbol
 * must not be used after that. Load and lookup failures come back as text in the result.
 */
#include "tarvel/desktop/shell/winsparkle.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace tarvel::desktop::shell {
namespace {

std::string last_loader_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view path) {
  // A C string ends at its first nul, so a path with one inside would open a shorter name.
  if (const auto nul = path.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  }
  (void)::dlerror();
  // RTLD_NOW makes unresolved functions fail here and not at their first call.
  void* handle = ::dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(last_loader_error());
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::expected<void*, std::string> winsparkle_symbol(const SharedLibrary& library, std::string_view name) {
  if (const auto nul = name.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  }
  const std::string c_name(name);
  (void)::dlerror();
  void* address = ::dlsym(library.handle(), c_name.c_str());
  if (address == nullptr) {
    // A symbol may have a null address without any error, which also counts as missing. Older
    // errors were cleared before the lookup, so this text belongs to it.
    const char* error = ::dlerror();
    return std::unexpected("missing " + c_name + ": " + (error ? error : "symbol has no address"));
  }
  return address;
}

namespace {

// One scalar value from the front of `text`, or none for an invalid, overlong or cut sequence.
std::optional<char32_t> take_utf8_scalar(std::string_view& text) {
  // The text must not be empty. The lead byte's high bits give the sequence length, with 0 for a
  // byte that cannot start one.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || text.size() < length) {
    text.remove_prefix(1);
    return std::nullopt;
  }
  // Keeps the payload bits of the lead byte: for length 3 the mask is 0x0F.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b >> 6) != 0x2) {
      // The byte that broke the sequence stays in the text and is read as the next lead.
      text.remove_prefix(i);
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  text.remove_prefix(length);
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms and surrogates: C0 80 decodes to 0, below the 0x80 a two-byte form must
  // reach.
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

}  // namespace

std::u16string utf16_from_text6(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char32_t c = take_utf8_scalar(text).value_or(U'\uFFFD');
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

void updater_shutdown_exit() { std::exit(0); }

}  // namespace tarvel::desktop::shell
