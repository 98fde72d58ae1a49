/*
 * Fetches the public server settings without a bearer header, and asks "me" with one to learn the
 * status the service gives this client.
 */
#include "tarvel/client/server_settings.hpp"

#include "rest_call.hpp"

namespace tarvel::client {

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

// Any HTTP status is a value here, so a 401 is returned as 401 and an error means that send itself
// failed.
std::expected<long, std::string> check_me(const ApiClient& client) {
  auto sent = client.send(with_bearer_auth(client.request("GET", "me"), client));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return sent->response.status;
}

}  // namespace tarvel::client
