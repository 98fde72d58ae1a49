#pragma once
// A commit record's JSON text written straight from the record, member by member, as json_dump
// of the built value gives it: the pending-commit file and the binary commit frame share it.

#include <string>
#include <string_view>

#include "tarvel/client/records.hpp"

namespace tarvel::client {

// `{"client_event_id":…,"event_type":…,"payload":…`, left open for the members that follow.
void append_commit_head(std::string& out, const PendingCommit& commit);
// The envelope's object with `update_b64` in place of its own update text.
void append_envelope(std::string& out, const ClientYrsEnvelope& envelope, std::string_view update_b64);

}  // namespace tarvel::client
