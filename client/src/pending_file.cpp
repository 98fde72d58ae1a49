/*
 * Keeps pending commits in one JSON array file between runs. Saving writes the text directly,
 * checks it against a count limit and a byte limit, and replaces the old file in one step; saving
 * an empty list removes the file. Loading reads the whole file, parses it and passes the array on
 * to parse_pending_commits. Saving reports its errors, while loading turns an unreadable or
 * malformed file into an empty list.
 */
#include "tarvel/client/pending_file.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "commit_text.hpp"
#include "json_text.hpp"
#include "tarvel/utils/atomic_file.hpp"

namespace tarvel::client {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::unexpected(std::string(what) + " " + path.string() + ": " + ec.message());
}

// The text json_dump(pending_commit_to_json(commit)) gives, written without building the value.
void append_commit(std::string& out, const PendingCommit& c) {
  append_commit_head(out, c);
  out += R"(,"yrs":)";
  if (c.yrs) {
    append_envelope(out, *c.yrs, c.yrs->update_b64);
  } else {
    out += "null";
  }
  out += '}';
}

// False means the file could not be opened or a read failed; out may then hold a part of it. fread
// returns 0 both at the end and on an error, so ferror has to tell them apart.
bool read_whole(const fs::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

std::expected<void, std::string> save_pending_commits(const std::optional<fs::path>& path,
                                                     std::span<const PendingCommit> commits) {
  // Without a path, nothing to save is a success, but commits that would be lost are an error.
  if (!path) {
    if (commits.empty()) return {};
    return std::unexpected(std::string("no pending-commit file for ") + std::to_string(commits.size()) + " commits");
  }
  std::error_code ec;
  if (commits.empty()) {
    fs::remove(*path, ec);  // no file at all is no error
    if (ec) return failure("cannot remove", *path, ec);
    return {};
  }
  if (commits.size() > kMaxPendingCommits) {
    return std::unexpected(path->string() + ": more than " + std::to_string(kMaxPendingCommits) + " commits");
  }
  // A bare file name has an empty parent, for which there is no directory to create.
  if (path->has_parent_path()) {
    fs::create_directories(path->parent_path(), ec);
    if (ec) return failure("cannot create", path->parent_path(), ec);
  }
  // Two bytes for the brackets, then 320 per commit plus its base64 update. This only sizes the
  // reservation, and the cap keeps a huge list from reserving more than the limit allows.
  std::size_t estimate = 2;
  for (const auto& c : commits) estimate += 320 + (c.yrs ? c.yrs->update_b64.size() : 0);
  std::string text;
  text.reserve(std::min(estimate, kMaxPendingFileBytes + 1));
  text += '[';
  const auto too_large = [&] {
    return std::unexpected(path->string() + ": more than " + std::to_string(kMaxPendingFileBytes) + " bytes");
  };
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (i > 0) text += ',';
    append_commit(text, commits[i]);
    // Checked after each commit, so an oversized list stops early and the old file stays
    // untouched.
    if (text.size() > kMaxPendingFileBytes) return too_large();
  }
  text += ']';
  // The closing bracket counts too: text of exactly kMaxPendingFileBytes passes the loop and is
  // refused here.
  if (text.size() > kMaxPendingFileBytes) return too_large();
  return utils::replace_file_atomically(*path, text, fs::perms::owner_read | fs::perms::owner_write,
                                        utils::FlushToDisk::no);
}

// The caller cannot tell a missing file from a damaged one, as both give an empty list.
std::vector<PendingCommit> load_pending_commits(const fs::path& path) {
  std::string text;
  if (!read_whole(path, text)) return {};
  auto value = parse_json_text(text);
  if (!value || !value->is_array()) return {};
  const auto& array = value->get_ref<const nlohmann::json::array_t&>();
  return parse_pending_commits(array);
}

}  // namespace tarvel::client
