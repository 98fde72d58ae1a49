#pragma once
// Looking up the functions of the updater library, which is loaded at run time when present.

#include <expected>
#include <string>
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

// The address of the exported function, or "missing {name}: {loader error}". A name holding a
// NUL byte is refused before any lookup.
std::expected<void*, std::string> winsparkle_symbol(const SharedLibrary& library, std::string_view name);

}  // namespace tarvel::desktop::shell
