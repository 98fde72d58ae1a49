// Text from the service and from the pending-commit file: JSON within the nesting limit, the
// records read from it, the messages and binary frames built again from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json_text.hpp"
#include "tarvel/client/object_keys.hpp"
#include "tarvel/client/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarvel::client::read_public_server_settings(text);
  auto value = tarvel::client::parse_json_text(text);
  if (!value) return 0;
  if (value->is_array()) {
    const auto& array = value->get_ref<const nlohmann::json::array_t&>();
    for (const auto& commit : tarvel::client::parse_pending_commits(array)) {
      const auto message = tarvel::client::build_commit_message(commit, "session");
      (void)tarvel::client::commit_binary_frame(message);
      (void)tarvel::client::pending_commit_to_json(commit).dump();
    }
    (void)tarvel::client::parse_session_users(array);
  }
  (void)tarvel::client::envelope_from_json(*value);
  tarvel::client::ObjectKeySet keys;
  tarvel::client::collect_object_keys(*value, keys);
  auto urls = tarvel::client::known_object_urls(*value);
  urls.emplace("k", "u");
  tarvel::client::fill_object_urls(*value, urls);
  return 0;
}
