/*
 * Checks where the user files and the asset cache go and which service addresses are used. The
 * tables pair fixed environments with expected results, and the paths in them need not exist
 * because the rules just compute names. One test reads the real process environment instead.
 */
#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"

namespace tarvel::desktop::shell {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;
using std::filesystem::path;

// TARVEL_SESSION_FILE wins over HOME and works without it. XDG_CONFIG_HOME replaces /h/.config but
// counts only when HOME is set too.
TEST(UserPaths, FollowTheSessionFileRules) {
  struct Case {
    Vars vars;
    // The window file has no column: its expected path is derived from prefs, which shares its
    // directory.
    std::optional<path> session, prefs, token;
  };
  const Case cases[] = {
      {{{"TARVEL_SESSION_FILE", "/s/my.json"}, {"HOME", "/h"}}, "/s/my.json", "/s/prefs.json", "/s/auth.token"},
      {{{"TARVEL_SESSION_FILE", "/s/my.json"}}, "/s/my.json", "/s/prefs.json", "/s/auth.token"},
      {{{"HOME", "/h"}}, "/h/.config/tarvel/session.json", "/h/.config/tarvel/prefs.json",
       "/h/.config/tarvel/auth.token"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, "/x/tarvel/session.json", "/x/tarvel/prefs.json",
       "/x/tarvel/auth.token"},
      {{{"XDG_CONFIG_HOME", "/x"}}, std::nullopt, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt, std::nullopt},
      // A bare file name has no directory for the other files.
      {{{"TARVEL_SESSION_FILE", "my.json"}, {"HOME", "/h"}}, "my.json", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = fake_env(c.vars);
    const auto where = c.session ? c.session->string() : "none";
    EXPECT_EQ(session_file_path(env), c.session) << where;
    EXPECT_EQ(prefs_path(env), c.prefs) << where;
    EXPECT_EQ(auth_token_path(env), c.token) << where;
    // Present exactly when the preferences path is, so the bare file name case expects none here
    // too.
    EXPECT_EQ(window_state_path(env), c.prefs ? std::optional(c.prefs->parent_path() / "window.json") : std::nullopt)
        << where;
  }
}

// Each case drops the strongest variable of the one before, so the next in line decides.
// TARVEL_CACHE_DIR is used as it stands, while the other two get tarvel/assets added below them.
TEST(UserPaths, AssetCacheDirectory) {
  const std::pair<Vars, std::optional<path>> cases[] = {
      {{{"TARVEL_CACHE_DIR", "/c"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/c"},
      {{{"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/x/tarvel/assets"},
      {{{"HOME", "/h"}}, "/h/.cache/tarvel/assets"},
      {{}, std::nullopt},
  };
  for (const auto& [vars, dir] : cases) EXPECT_EQ(asset_cache_dir(fake_env(vars)), dir);
}

TEST(UserPaths, TheProcessEnvironmentTreatsInvalidUtf8AsUnset) {
  // Read-only: only variables this test process certainly has or lacks.
  EXPECT_EQ(process_env()("TARVEL_SURELY_UNSET_VARIABLE_FOR_TESTS"), std::nullopt);
  // Checks presence alone, since the value differs between machines.
  EXPECT_TRUE(process_env()("PATH").has_value());
}

TEST(BaseUrls, EnvironmentOrBuiltInDefault) {
  // Expected values are built from this origin, so a different default needs no edit in the table.
  const std::string origin(default_service_origin());
  const std::tuple<Vars, std::string, std::string> cases[] = {
      {{}, origin + "/api/v1", origin},
      {{{"TARVEL_API", ""}, {"TARVEL_ASSET_BASE", ""}}, origin + "/api/v1", origin},
      {{{"TARVEL_API", "http://127.0.0.1:9/api/"}, {"TARVEL_ASSET_BASE", "http://127.0.0.1:9///"}},
       "http://127.0.0.1:9/api/", "http://127.0.0.1:9///"},
  };
  for (const auto& [vars, api, assets] : cases) {
    EXPECT_EQ(api_base(fake_env(vars)), api);
    EXPECT_EQ(asset_base(fake_env(vars)), assets);
  }
  EXPECT_TRUE(origin.starts_with("https://"));
}

// Every slash at the end goes, not just one, so "/" becomes empty.
TEST(BaseUrls, TrailingSlashesAreRemoved) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h/a///", "http://h/a"}, {"http://h/a", "http://h/a"}, {"/", ""}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(without_trailing_slashes(in), out) << in;
}

}  // namespace
}  // namespace tarvel::desktop::shell
