#pragma once
// How a response status is written in error texts: the three-digit code, a space and the
// standard reason phrase ("404 Not Found"), or "<unknown status code>" after the code.

#include <string>

namespace tarvel::utils::net {

std::string http_status_text(long code);

}  // namespace tarvel::utils::net
