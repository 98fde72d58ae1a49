#pragma once
// A board document of schema 1, as the board session opens it, and a commit's operations
// written into it as the frame step writes them. On schema 1 text.content is kept whole: on
// schema 2 the text of an existing box is written by the text authority, never by a commit.

#include <gtest/gtest.h>

#include <memory>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::plugin_text::testing {

struct SchemaOneBoard {
  explicit SchemaOneBoard(const core::ComponentRegistry& registry)
      : schema(core::yrs_map::doc_schema_table_from_registry(registry)) {
    crdt::Doc service(1);
    auto meta = service.get_or_insert_map("meta");
    {
      auto txn = service.try_transact("service");
      meta.insert(*txn, "schema_version", crdt::Any(1.0));
    }
    auto opened = core::yrs_map::open_canonical_doc(service.encode_diff({}), 11, schema);
    EXPECT_TRUE(opened.has_value());
    if (opened) doc = opened->doc;
  }

  // A "world_commit" payload's "ops" written into the document.
  void write(const nlohmann::json& payload) {
    if (!doc) return;
    EXPECT_TRUE(payload.contains("ops")) << payload.dump();
    auto mutations = core::yrs_mutations_from_json(payload.value("ops", nlohmann::json::array()));
    EXPECT_TRUE(mutations.has_value()) << mutations.error();
    if (!mutations) return;
    auto written = core::yrs_map::apply_mutations(*doc, *mutations, schema);
    EXPECT_TRUE(written.has_value()) << written.error().message() << " for " << payload["ops"].dump();
  }

  core::yrs_map::DocSchemaTable schema;
  std::shared_ptr<crdt::Doc> doc;
};

}  // namespace tarvel::plugin_text::testing
