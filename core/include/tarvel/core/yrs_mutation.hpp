#pragma once
// One change to a board's CRDT document, per entity and component, and its JSON form.
// Lists of these travel as JSON between the canvas host, its history and the board session,
// or typed beside a commit's JSON when nothing but the document writer reads them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

// The index of each kind is its position here.
enum class YrsMutationKind : std::uint8_t {
  SetField = 0,         // entity, component, field, value: one field of a field_lww component
  SetTextField = 1,     // entity, component, field, value: one plain field of a crdt_text component
  RemoveTextField = 2,  // entity, component, field
  SetOpaque = 3,        // entity, component, value: the whole component JSON
  RemoveComponent = 4,  // entity, component
  Create = 5,           // entity
  Delete = 6,           // entity
};

// Fields a kind does not carry stay empty (strings) or null (value).
struct YrsMutation {
  YrsMutationKind kind = YrsMutationKind::Create;
  std::uint64_t entity = 0;  // stable entity id
  std::string component;
  std::string field;
  utils::JsonBox value;

  static YrsMutation set_field(std::uint64_t entity, std::string component, std::string field,
                               nlohmann::json value);
  static YrsMutation set_text_field(std::uint64_t entity, std::string component, std::string field,
                                    nlohmann::json value);
  static YrsMutation remove_text_field(std::uint64_t entity, std::string component, std::string field);
  static YrsMutation set_opaque(std::uint64_t entity, std::string component, nlohmann::json value);
  static YrsMutation remove_component(std::uint64_t entity, std::string component);
  static YrsMutation create(std::uint64_t entity);
  static YrsMutation delete_entity(std::uint64_t entity);

  friend bool operator==(const YrsMutation&, const YrsMutation&) = default;
};

// The document writes of a commit's actions, carried typed instead of as their "ops": action
// i's are ops[ends[i - 1], ends[i]) (from 0 for the first).
struct CommitOps {
  std::vector<YrsMutation> ops;
  std::vector<std::size_t> ends;

  friend bool operator==(const CommitOps&, const CommitOps&) = default;
};

// The "op" tag of a kind: "set_field", "set_text_field", ...
const char* yrs_mutation_tag(YrsMutationKind kind);

// {"op", "entity", and the kind's "component", "field", "value"}.
nlohmann::json yrs_mutation_to_json(const YrsMutation& mutation);
nlohmann::json yrs_mutations_to_json(const std::vector<YrsMutation>& mutations);
// Moves the values out of a list that is not needed any more.
nlohmann::json yrs_mutations_to_json(std::vector<YrsMutation>&& mutations);

// Object form or tag-first array form; an absent "value" reads as null.
std::expected<YrsMutation, std::string> yrs_mutation_from_json(const nlohmann::json& value);
// All or nothing: the first bad element's message, never a partial list.
std::expected<std::vector<YrsMutation>, std::string> yrs_mutations_from_json(const nlohmann::json& value);
// The same, taking the strings and values out of a list that is not needed any more (a
// refused list is left partly taken).
std::expected<std::vector<YrsMutation>, std::string> yrs_mutations_from_json(nlohmann::json&& value);

// Lazily yields a copy of each element of the "ops" array of each object of a list, in order;
// objects without an "ops" array contribute nothing. The list must outlive the walker.
class NextJsonOp {
 public:
  explicit NextJsonOp(const std::vector<nlohmann::json>& objects);
  // Writes the next op into out; false when the walk is over.
  bool next(nlohmann::json& out);

 private:
  const std::vector<nlohmann::json>* objects_;
  std::size_t object_ = 0;
  std::size_t op_ = 0;
};

// Folds the actions of several "world_commit" events (in order) into one payload:
// {"actions": [...]} with "ops" and "inverse_ops" taken out of every action, plus
// "ops": the concatenated ops, only when every action carried an "ops" array.
nlohmann::json fold_commit_actions(std::vector<nlohmann::json> actions);

}  // namespace tarvel::core
