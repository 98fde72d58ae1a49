/*
 * Shared helpers for small text and JSON files. An absent path means nothing to read or write, and
 * failures end as an empty result or a log line, so callers need no error handling of their own.
 */
#include "file_text.hpp"

#include <cstdio>
#include <system_error>

#include "tarvel/utils/atomic_file.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::shell {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  // After a read error the part already collected is dropped, so callers do not mistake a
  // truncated file for a whole one.
  if (!ok) return std::nullopt;
  return text;
}

void write_text(const std::optional<fs::path>& path, std::string_view text, fs::perms perms) {
  if (!path) return;
  std::error_code ec;
  // A failure here is not reported; the result of the write below decides whether anything is
  // logged.
  if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);
  // A failed write keeps the previous file; the next save tries again.
  if (const auto written = utils::replace_file_atomically(*path, text, perms); !written) {
    utils::log(utils::LogLevel::Warn, "tarvel::platform", "could not save " + path->string() + ": " + written.error());
  }
}

nlohmann::json parse_object(std::string_view text) {
  // With exceptions turned off, invalid text gives a discarded value, which is no object and so
  // becomes {} just as an array does.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

std::string compact(const nlohmann::json& value) {
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvel::desktop::shell
