#include "tarvel/desktop/shell/winsparkle.hpp"

#include <dlfcn.h>

#include <utility>

namespace tarvel::desktop::shell {
namespace {

std::string last_loader_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view path) {
  if (const auto nul = path.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  }
  (void)::dlerror();
  void* handle = ::dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(last_loader_error());
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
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
    const char* error = ::dlerror();
    return std::unexpected("missing " + c_name + ": " + (error ? error : "symbol has no address"));
  }
  return address;
}

}  // namespace tarvel::desktop::shell
