#include "tarvel/desktop/update/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/url/parse.hpp>

#include "tarvel/utils/log.hpp"

extern char** environ;

namespace tarvel::desktop {

bool is_web_url(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && parsed->has_authority() &&
         !parsed->host().empty();
}

void open_in_browser(std::string_view url) {
  const char* chosen = std::getenv("BROWSER");
  const std::string program = chosen != nullptr && *chosen != '\0' ? chosen : "xdg-open";
  std::string address(url);
  char* argv[] = {const_cast<char*>(program.c_str()), address.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    utils::log(utils::LogLevel::Warn, "tarvel::desktop",
               "failed to open browser via " + program + ": " + std::strerror(rc));
    return;
  }
  // The browser opener returns at once; reap it so no zombie stays behind.
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace tarvel::desktop
