// The device: its limits and the command encoders it makes.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

const Limits& Device::limits() const { return state_->limits; }
const AdapterInfo& Device::info() const { return state_->info; }

// Const because only the shared state behind the device changes; the new callback replaces the
// previous one.
void Device::set_give_up(std::function<bool()> give_up) const { state_->give_up = std::move(give_up); }

CommandEncoder Device::create_command_encoder(const std::string& label) const {
  auto list = std::make_shared<detail::CommandList>();
  list->device = state_;
  list->label = label;
  // Room for 32 commands up front spares short lists from reallocating; longer ones simply grow.
  list->commands.reserve(32);
  return CommandEncoder(std::move(list));
}

}  // namespace tarvel::gpu
