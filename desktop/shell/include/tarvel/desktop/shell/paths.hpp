#pragma once
// Where the per-user files and the asset cache live.

#include <filesystem>
#include <optional>

#include "tarvel/desktop/shell/env.hpp"

namespace tarvel::desktop::shell {

// `TARVEL_SESSION_FILE` as given; else, only when `HOME` is set, "tarvel/session.json" under
// `XDG_CONFIG_HOME`, or under `HOME`/".config". Without it there is no per-user file at all.
std::optional<std::filesystem::path> session_file_path(const EnvLookup& env = process_env());

// The files of these names beside the session file; none without a session file path or when
// it has no parent directory.
std::optional<std::filesystem::path> prefs_path(const EnvLookup& env = process_env());
std::optional<std::filesystem::path> window_state_path(const EnvLookup& env = process_env());
std::optional<std::filesystem::path> auth_token_path(const EnvLookup& env = process_env());

// `TARVEL_CACHE_DIR` as given; else "tarvel/assets" under `XDG_CACHE_HOME`, or under
// `HOME`/".cache"; else none. The directory is not created.
std::optional<std::filesystem::path> asset_cache_dir(const EnvLookup& env = process_env());

}  // namespace tarvel::desktop::shell
