/*
 * Reads and writes YrsMutation values as JSON objects tagged by "op", and folds commit actions
 * into one object. The kVariants table serves both directions: the reader's variant index is cast
 * to the kind, and the writer looks its tag up by the same index. The has_* predicates decide
 * which members a kind carries, for to_json and mutation_from alike. Lists can be copied from
 * const input or moved out of input the caller gives up.
 */
#include "tarvel/core/yrs_mutation.hpp"

#include <type_traits>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
namespace kit = tarvel::utils;

constexpr kit::FieldShape kEntity{"entity", kit::check_u64};
constexpr kit::FieldShape kComponent{"component", kit::check_string};
constexpr kit::FieldShape kField{"field", kit::check_string};
// Has no type check because the value may be any JSON; mutation_from turns a null pointer for it
// into JSON null.
constexpr kit::FieldShape kValue{"value", nullptr, true};

// The order inside these arrays matters: mutation_from picks its fields by position, so a moved or
// inserted entry changes what each index means there.
constexpr kit::FieldShape kFieldValueFields[] = {kEntity, kComponent, kField, kValue};
constexpr kit::FieldShape kFieldFields[] = {kEntity, kComponent, kField};
constexpr kit::FieldShape kValueFields[] = {kEntity, kComponent, kValue};
constexpr kit::FieldShape kComponentFields[] = {kEntity, kComponent};
constexpr kit::FieldShape kEntityFields[] = {kEntity};

// Same order as YrsMutationKind.
constexpr kit::VariantShape kVariants[] = {
    {"set_field", "struct variant YrsMutation::SetField with 4 elements", kFieldValueFields},
    {"set_text_field", "struct variant YrsMutation::SetTextField with 4 elements", kFieldValueFields},
    {"remove_text_field", "struct variant YrsMutation::RemoveTextField with 3 elements", kFieldFields},
    {"set_opaque", "struct variant YrsMutation::SetOpaque with 3 elements", kValueFields},
    {"remove_component", "struct variant YrsMutation::RemoveComponent with 2 elements", kComponentFields},
    {"create", "struct variant YrsMutation::Create with 1 element", kEntityFields},
    {"delete", "struct variant YrsMutation::Delete with 1 element", kEntityFields},
};
constexpr kit::TaggedUnionShape kShape{"op", "internally tagged enum YrsMutation", kVariants};

// These comparisons depend on the enum's order: the three kinds with a field come first, then
// SetOpaque and RemoveComponent with a component alone, then Create and Delete with neither. A new
// kind must be placed to keep those groups together.
bool has_component(YrsMutationKind k) { return k <= YrsMutationKind::RemoveComponent; }
bool has_field(YrsMutationKind k) { return k <= YrsMutationKind::RemoveTextField; }
bool has_value(YrsMutationKind k) {
  return k == YrsMutationKind::SetField || k == YrsMutationKind::SetTextField || k == YrsMutationKind::SetOpaque;
}

// Shared by the named constructors. Members that a kind does not carry arrive as empty strings or
// null, and to_json leaves them out.
YrsMutation make(YrsMutationKind kind, std::uint64_t entity, std::string component, std::string field,
                 json value) {
  YrsMutation m;
  m.kind = kind;
  m.entity = entity;
  m.component = std::move(component);
  m.field = std::move(field);
  m.value = utils::JsonBox(std::move(value));
  return m;
}

// A commit writes one of these per changed field: the members go in in key order, each at
// the end of the map. The strings are taken when the mutation is.
template <class M>
json to_json(M&& m, json value) {
  json out(json::value_t::object);
  json::object_t& o = out.get_ref<json::object_t&>();
  // Forwarding moves just this one string out of the mutation, so reading the kind, entity and
  // field afterwards is still valid.
  if (has_component(m.kind)) o.emplace_hint(o.end(), "component", std::forward<M>(m).component);
  o.emplace_hint(o.end(), "entity", m.entity);
  if (has_field(m.kind)) o.emplace_hint(o.end(), "field", std::forward<M>(m).field);
  o.emplace_hint(o.end(), "op", yrs_mutation_tag(m.kind));
  if (has_value(m.kind)) o.emplace_hint(o.end(), "value", std::move(value));
  return out;
}

}  // namespace

YrsMutation YrsMutation::set_field(std::uint64_t entity, std::string component, std::string field, json value) {
  return make(YrsMutationKind::SetField, entity, std::move(component), std::move(field), std::move(value));
}
YrsMutation YrsMutation::set_text_field(std::uint64_t entity, std::string component, std::string field,
                                        json value) {
  return make(YrsMutationKind::SetTextField, entity, std::move(component), std::move(field), std::move(value));
}
YrsMutation YrsMutation::remove_text_field(std::uint64_t entity, std::string component, std::string field) {
  return make(YrsMutationKind::RemoveTextField, entity, std::move(component), std::move(field), nullptr);
}
YrsMutation YrsMutation::set_opaque(std::uint64_t entity, std::string component, json value) {
  return make(YrsMutationKind::SetOpaque, entity, std::move(component), {}, std::move(value));
}
YrsMutation YrsMutation::remove_component(std::uint64_t entity, std::string component) {
  return make(YrsMutationKind::RemoveComponent, entity, std::move(component), {}, nullptr);
}
YrsMutation YrsMutation::create(std::uint64_t entity) { return make(YrsMutationKind::Create, entity, {}, {}, nullptr); }
YrsMutation YrsMutation::delete_entity(std::uint64_t entity) {
  return make(YrsMutationKind::Delete, entity, {}, {}, nullptr);
}

// A kind beyond the table gives an empty string instead of an out-of-bounds read. Returning data()
// as a C string works because the tags are string literals and so end in a null.
const char* yrs_mutation_tag(YrsMutationKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kVariants) ? kVariants[i].tag.data() : "";
}

json yrs_mutation_to_json(const YrsMutation& mutation) { return to_json(mutation, mutation.value.get()); }

json yrs_mutations_to_json(const std::vector<YrsMutation>& mutations) {
  json out = json::array();
  out.get_ref<json::array_t&>().reserve(mutations.size());
  for (const auto& m : mutations) out.push_back(yrs_mutation_to_json(m));
  return out;
}

// Consumes the mutations: the values and strings are moved into the JSON, and the vector is
// cleared so that the caller is not left with emptied elements.
json yrs_mutations_to_json(std::vector<YrsMutation>&& mutations) {
  json out = json::array();
  out.get_ref<json::array_t&>().reserve(mutations.size());
  for (auto& m : mutations) {
    json value = m.value.take();
    out.push_back(to_json(std::move(m), std::move(value)));
  }
  mutations.clear();
  return out;
}

namespace {

// `J` is json& when the element's strings and value may be taken, const json& when copied.
template <class J>
std::expected<YrsMutation, std::string> mutation_from(J&& value) {
  // On success the fields are pointers into the input, in the order of that variant's field array,
  // so the input must outlive their use.
  auto read = kit::read_tagged(value, kShape);
  if (!read) return std::unexpected(std::move(read.error()));
  const auto kind = static_cast<YrsMutationKind>(read->variant);
  const auto& f = read->fields;
  // The kit's pointers lead into `value`: taken from only when the caller gave it up.
  constexpr bool copy = std::is_const_v<std::remove_reference_t<J>>;
  // The cast is sound because the moving branch is compiled only when J is a non-const json&, so
  // the JSON behind the const pointer is itself mutable.
  const auto string_of = [](const json* field) {
    if constexpr (copy) return field->get_ref<const std::string&>();
    else return std::move(const_cast<json&>(*field).get_ref<std::string&>());
  };
  const auto value_of = [](const json* field) {
    if constexpr (copy) return *field;
    else return std::move(const_cast<json&>(*field));
  };
  // Fields were checked by the kit; entity is always first.
  YrsMutation m;
  m.kind = kind;
  m.entity = *kit::read_u64(*f[0]);
  if (has_component(kind)) m.component = string_of(f[1]);
  if (has_field(kind)) m.field = string_of(f[2]);
  if (has_value(kind)) {
    // SetOpaque has no field member, so its value sits at index 2 after entity and component; for
    // set_field it is at 3.
    const json* v = f[kind == YrsMutationKind::SetOpaque ? 2 : 3];
    // Parentheses matter: brace initialisation of a json from another json can wrap it in a
    // one-element array.
    m.value = utils::JsonBox(v ? json(value_of(v)) : json(nullptr));
  }
  return m;
}

template <class J>
std::expected<std::vector<YrsMutation>, std::string> mutations_from(J&& value) {
  if (auto ok = kit::expect_sequence(value); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<YrsMutation> out;
  out.reserve(value.size());
  for (auto&& element : value) {
    auto m = mutation_from<J>(element);
    // The first bad element fails the whole list. On the moving path, the elements before it have
    // already had their contents taken.
    if (!m) return std::unexpected(std::move(m.error()));
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace

std::expected<YrsMutation, std::string> yrs_mutation_from_json(const json& value) {
  return mutation_from<const json&>(value);
}

std::expected<std::vector<YrsMutation>, std::string> yrs_mutations_from_json(const json& value) {
  return mutations_from<const json&>(value);
}

std::expected<std::vector<YrsMutation>, std::string> yrs_mutations_from_json(json&& value) {
  // Passed on as json&, which selects the moving branch. The caller's array keeps its length, but
  // its elements are hollowed out.
  return mutations_from<json&>(value);
}

// Keeps a pointer and no copy, so the vector must outlive the walker and stay unchanged during the
// walk.
NextJsonOp::NextJsonOp(const std::vector<json>& objects) : objects_(&objects) {}

// Yields the ops of all objects as one sequence, one copy per call. Objects without an "ops"
// array, or with an empty one, are skipped: lists of 2, 0 and 1 ops give three true results and
// then false. At the end, out is left as it was.
bool NextJsonOp::next(json& out) {
  while (object_ < objects_->size()) {
    const json& obj = (*objects_)[object_];
    const json* ops = nullptr;
    if (obj.is_object()) {
      const auto it = obj.find("ops");
      if (it != obj.end() && it->is_array()) ops = &*it;
    }
    if (ops && op_ < ops->size()) {
      out = (*ops)[op_++];
      return true;
    }
    ++object_;
    op_ = 0;
  }
  return false;
}

// Two actions {"ops":[a,b],"x":1} and {"ops":[c]} become {"actions":[{"x":1},{}],"ops":[a,b,c]}.
// If one action has no ops array, the result has no top-level "ops". An empty list counts as all
// having them and gives two empty arrays.
json fold_commit_actions(std::vector<json> actions) {
  bool all_have_ops = true;
  for (const auto& action : actions) {
    const auto it = action.is_object() ? action.find("ops") : action.end();
    if (!action.is_object() || it == action.end() || !it->is_array()) all_have_ops = false;
  }
  json ops = json::array();
  if (all_have_ops) {
    // The walk reads from the actions, so it must finish before the loop below erases their ops
    // and moves them away.
    NextJsonOp walk(actions);
    for (json op; walk.next(op);) ops.push_back(std::move(op));
  }
  json folded = json::object();
  json& out_actions = folded["actions"] = json::array();
  for (auto& action : actions) {
    if (action.is_object()) {
      action.erase("ops");
      action.erase("inverse_ops");
    }
    out_actions.push_back(std::move(action));
  }
  if (all_have_ops) folded["ops"] = std::move(ops);
  return folded;
}

}  // namespace tarvel::core
