#include "tarvel/client/server_settings.hpp"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "rest_call.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::client {
namespace {

constexpr std::array<std::string_view, 4> kFields = {"public_registration_enabled", "google_login_enabled",
                                                      "yandex_login_enabled", "vk_login_enabled"};

bool& field_at(PublicServerSettings& settings, std::size_t index) {
  switch (index) {
    case 0: return settings.public_registration_enabled;
    case 1: return settings.google_login_enabled;
    case 2: return settings.yandex_login_enabled;
    default: return settings.vk_login_enabled;
  }
}

// The first key of the top-level object given twice, if any (a parsed object keeps only one).
std::optional<std::string> repeated_field(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !repeated) {
      std::string key = parsed.get<std::string>();
      if (!seen.insert(key).second) repeated = std::move(key);
    }
    return true;
  };
  try {
    const nlohmann::json ignored = nlohmann::json::parse(text, watch);
  } catch (const nlohmann::json::exception&) {
  }
  return repeated;
}

}  // namespace

std::expected<PublicServerSettings, std::string> read_public_server_settings(std::string_view text) {
  auto value = parse_json_text(text);
  if (!value) return std::unexpected(std::move(value.error()));
  PublicServerSettings settings;
  if (value->is_array()) {
    if (value->size() > kFields.size())
      return std::unexpected(utils::invalid_length(value->size(), "struct PublicServerSettings with 4 elements"));
    for (std::size_t i = 0; i < value->size(); ++i) {
      const nlohmann::json& v = (*value)[i];
      if (!v.is_boolean()) return std::unexpected(utils::invalid_type(v, "a boolean"));
      field_at(settings, i) = v.get<bool>();
    }
    return settings;
  }
  if (!value->is_object()) return std::unexpected(utils::invalid_type(*value, "struct PublicServerSettings"));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto it = value->find(kFields[i]);
    if (it == value->end()) continue;
    if (!it->is_boolean()) return std::unexpected(utils::invalid_type(*it, "a boolean"));
    field_at(settings, i) = it->get<bool>();
  }
  if (auto key = repeated_field(text)) {
    for (std::string_view field : kFields)
      if (*key == field) return std::unexpected("duplicate field `" + *key + "`");
  }
  return settings;
}

std::expected<PublicServerSettings, std::string> get_public_server_settings(std::string_view api_base,
                                                                           const ApiClientOptions& options) {
  auto client = new_api_client(api_base, std::nullopt, options);
  if (!client) return std::unexpected("server settings request: " + client.error());
  auto sent = send_checked(*client, client->request("GET", "server-settings/public"),
                           {"server settings request: ", "server settings: HTTP ", ""});
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (sent->body_error) return std::unexpected("server settings json: " + *sent->body_error);
  auto settings = read_public_server_settings(sent->response.body);
  if (!settings) return std::unexpected("server settings json: " + settings.error());
  return settings;
}

std::expected<long, std::string> check_me(const ApiClient& client) {
  auto sent = client.send(with_bearer_auth(client.request("GET", "me"), client));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return sent->response.status;
}

}  // namespace tarvel::client
