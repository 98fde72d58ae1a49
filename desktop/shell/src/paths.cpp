/*
 * Works out from environment variables alone where the per-user files and the asset cache live.
 * The session file's path decides the directory of the preferences, window and token files, so
 * moving it moves them too.
 */
#include "tarvel/desktop/shell/paths.hpp"

#include <string_view>

namespace tarvel::desktop::shell {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> beside_session_file(const EnvLookup& env, std::string_view name) {
  const auto session = session_file_path(env);
  // A bare name such as my.json has no parent, so its sibling files get no path.
  if (!session || !session->has_parent_path()) return std::nullopt;
  return session->parent_path() / name;
}

}  // namespace

std::optional<fs::path> session_file_path(const EnvLookup& env) {
  if (auto file = env("TARVEL_SESSION_FILE")) return fs::path(*file);
  const auto home = env("HOME");
  // HOME is required here even when XDG_CONFIG_HOME is set; asset_cache_dir has no such condition.
  if (!home) return std::nullopt;
  const auto config = env("XDG_CONFIG_HOME");
  const fs::path dir = config ? fs::path(*config) : fs::path(*home) / ".config";
  return dir / "tarvel" / "session.json";
}

std::optional<fs::path> prefs_path(const EnvLookup& env) { return beside_session_file(env, "prefs.json"); }
std::optional<fs::path> window_state_path(const EnvLookup& env) { return beside_session_file(env, "window.json"); }
std::optional<fs::path> auth_token_path(const EnvLookup& env) { return beside_session_file(env, "auth.token"); }

std::optional<fs::path> asset_cache_dir(const EnvLookup& env) {
  if (auto dir = env("TARVEL_CACHE_DIR")) return fs::path(*dir);
  if (auto cache = env("XDG_CACHE_HOME")) return fs::path(*cache) / "tarvel" / "assets";
  if (auto home = env("HOME")) return fs::path(*home) / ".cache" / "tarvel" / "assets";
  return std::nullopt;
}

}  // namespace tarvel::desktop::shell
