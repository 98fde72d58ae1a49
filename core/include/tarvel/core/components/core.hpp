#pragma once
// Every core component type.

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
