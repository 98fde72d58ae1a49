#pragma once
// The codecs of "table.meta", "table.cell" and "table.cell.span".

#include <memory>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/component_registry.hpp"

namespace tarvel::plugin_table {

std::unique_ptr<core::ComponentFactory> make_table_meta_factory();
std::unique_ptr<core::ComponentFactory> make_table_cell_factory();
std::unique_ptr<core::ComponentFactory> make_table_cell_span_factory();

// The three, in that order.
void register_table_factories(core::ComponentRegistry& registry);

}  // namespace tarvel::plugin_table
