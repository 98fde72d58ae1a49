/*
 * Appends a pending commit and its envelope to the caller's string as JSON. The members are
 * written by hand in alphabetical order, because nlohmann sorts object keys and the text has to
 * match a dump of the built value. Whoever calls append_commit_head adds the remaining members and
 * the closing brace.
 */
#include "commit_text.hpp"

#include "json_text.hpp"

namespace tarvel::client {

void append_commit_head(std::string& out, const PendingCommit& commit) {
  out += R"({"client_event_id":)";
  if (commit.client_event_id) {
    append_json_string(out, *commit.client_event_id);
  } else {
    out += "null";
  }
  out += R"(,"event_type":)";
  append_json_string(out, commit.event_type);
  out += R"(,"payload":)";
  append_json(out, commit.payload);
}

void append_envelope(std::string& out, const ClientYrsEnvelope& e, std::string_view update_b64) {
  out += R"({"base_generation":)";
  out += std::to_string(e.base_generation);
  out += R"(,"encoding":)";
  append_json_string(out, e.encoding);
  out += R"(,"observed_seq":)";
  out += std::to_string(e.observed_seq);
  out += R"(,"protocol_version":)";
  out += std::to_string(e.protocol_version);
  out += R"(,"schema_version":)";
  out += std::to_string(e.schema_version);
  out += R"(,"update_b64":)";
  append_json_string(out, update_b64);
  out += R"(,"writer_client_id":)";
  out += std::to_string(e.writer_client_id);
  out += '}';
}

}  // namespace tarvel::client
