/*
 * Checks that the sign-in credentials are taken from the environment exactly as set, blanks
 * included, and that a missing variable gives an error naming it.
 */
#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "tarvel/desktop/shell/credentials.hpp"

namespace tarvel::desktop::shell {
namespace {

TEST(EnvironmentCredentials, BothVariablesExactlyAsSetOrTheFirstMissingOne) {
  const auto both = environment_credentials(fake_env({{"TARVEL_EMAIL", " a@b.c "}, {"TARVEL_PASSWORD", " p "}}));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->email, " a@b.c ");
  EXPECT_EQ(both->password, " p ");
  EXPECT_EQ(environment_credentials(fake_env({{"TARVEL_PASSWORD", "p"}})).error(), "no env email");
  EXPECT_EQ(environment_credentials(fake_env({{"TARVEL_EMAIL", "a@b.c"}})).error(), "no env password");
  // With both missing the email is the one reported.
  EXPECT_EQ(environment_credentials(fake_env({})).error(), "no env email");
}

}  // namespace
}  // namespace tarvel::desktop::shell
