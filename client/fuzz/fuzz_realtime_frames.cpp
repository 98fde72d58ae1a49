// Frames from the realtime socket: the first byte picks text or binary, the rest is the frame,
// fed to a canonical-mode and an event-mode link. With bit 1 of the first byte set the rest
// is also text that reaches the outgoing messages (a display name, a payload, a commit's
// names), which need not be UTF-8.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/client/realtime_protocol.hpp"

namespace {
struct NullSink : tarvel::client::RealtimeSink {
  bool event(tarvel::client::RealtimeEvent) override { return true; }
  void presence(tarvel::client::PresenceEvent) override {}
  void participants(std::vector<tarvel::client::BoardParticipant>) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  NullSink sink;
  for (bool canonical : {true, false}) {
    tarvel::client::RealtimeConfig config;
    config.session_id = "me";
    if (canonical) config.canonical = tarvel::client::CanonicalCursor{};
    tarvel::client::RealtimeLinkState state;
    state.canonical = config.canonical;
    state.pending.push_back({"world_commit", nlohmann::json::object(), "a", std::nullopt});
    if (data[0] & 2) {
      const std::string text(reinterpret_cast<const char*>(body.data()), body.size());
      config.display_name = text;
      (void)tarvel::client::handle_outgoing(config, state, tarvel::client::RealtimeOutgoing::Preview{{{"text", text}}}, sink);
      const tarvel::client::ClientYrsEnvelope envelope{"yrs-v1", 1, 1, 0, 0, 1, "AAEC"};
      for (const bool with_update : {false, true}) {
        tarvel::client::PendingCommit commit{text, {{"text", text}}, text, std::nullopt};
        if (with_update) commit.yrs = envelope;
        (void)tarvel::client::handle_outgoing(config, state, tarvel::client::RealtimeOutgoing::Commit{std::move(commit)}, sink);
      }
    }
    if (data[0] & 1) {
      (void)tarvel::client::handle_binary_frame(config, state, body, sink);
    } else {
      (void)tarvel::client::handle_text_frame(config, state,
                                              std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), sink);
    }
  }
  return 0;
}
