#pragma once
// Looking up the functions of the updater library, which is loaded at run time when present.

#include <expected>
#include <string>
#include <string_view>
#include <string_view>

namespace tarvel::desktop::shell {

// A shared library loaded at run time, unloaded when dropped.
class SharedLibrary {
 public:
  // The library at the path (or by the loader's search rules for a bare name), or the
  // loader's error text.
  static std::expected<SharedLibrary, std::string> open(std::string_view path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  void* handle() const { return handle_; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The UTF-16 code units of a short UTF-8 text (the updater's company, application and version
// names, six bytes each); an invalid byte becomes U+FFFD.
std::u16string utf16_from_text6(std::string_view text);

// The updater's shutdown request: the process ends at once with exit code 0, saving and asking
// nothing, so that the update can be installed.
[[noreturn]] void updater_shutdown_exit();

// The address of the exported function, or "missing {name}: {loader error}". A name holding a
// NUL byte is refused before any lookup.
std::expected<void*, std::string> winsparkle_symbol(const SharedLibrary& library, std::string_view name);

}  // namespace tarvel::desktop::shell
