#pragma once
// One REST operation on a client built for it: the client-build failure text as it is, or
// what the operation answers.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "tarvel/client/api_client.hpp"

namespace tarvel::desktop {

template <class Call>
auto call_with_client(const std::string& api_base, const std::optional<std::string>& token, Call call)
    -> decltype(call(std::declval<const client::ApiClient&>())) {
  auto client = client::new_api_client(api_base, token);
  if (!client) return std::unexpected(std::move(client.error()));
  return call(*client);
}

}  // namespace tarvel::desktop
