#pragma once
// Handles to the shared types of a document. A handle is a cheap pointer into
// its document and stays valid (reads see an empty, deleted type) as long as
// the document lives. Reads take any transaction; writes take a write one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/crdt/any.hpp"

namespace tarvel::crdt {

namespace detail {
struct Branch;
struct Access;
}
class ReadTxn;
class Transaction;
class MapRef;
class XmlFragmentRef;
class XmlElementRef;
class XmlTextRef;

enum class TypeKind : std::uint8_t { Array, Map, Text, XmlElement, XmlFragment, XmlHook, XmlText, Unknown };

// A shared type of any kind, e.g. a value read from a map.
class TypeRef {
 public:
  TypeRef() = default;
  explicit TypeRef(detail::Branch* b) : b_(b) {}
  TypeKind kind() const;
  bool valid() const { return b_ != nullptr; }
  std::optional<MapRef> as_map() const;
  std::optional<XmlFragmentRef> as_xml_fragment() const;
  std::optional<XmlElementRef> as_xml_element() const;
  std::optional<XmlTextRef> as_xml_text() const;
  // The same type (handles compare by identity).
  bool operator==(const TypeRef&) const = default;

 protected:
  detail::Branch* b_ = nullptr;

 private:
  friend struct detail::Access;
  detail::Branch* branch() const { return b_; }
};

// A value held by a map or an XML child: a plain value or a nested type.
using Value = std::variant<Any, TypeRef>;

class MapRef : public TypeRef {
 public:
  using TypeRef::TypeRef;
  std::uint32_t size(const ReadTxn& txn) const;
  bool contains(const ReadTxn& txn, std::string_view key) const;
  std::optional<Value> get(const ReadTxn& txn, std::string_view key) const;
  // Entries in key order.
  std::vector<std::pair<std::string, Value>> entries(const ReadTxn& txn) const;
  // The same entries in the same order, each lent to `visit` for its call only, so that a
  // walk that reads them once builds no list; a false return stops the walk.
  void for_each_entry(const ReadTxn& txn, const std::function<bool(std::string_view, const Value&)>& visit) const;
  // The same walk with a plain value lent where the document keeps it, not copied (so that a
  // value of any size can be weighed in place): `plain` for a plain value, else `type`.
  void for_each_lent_entry(const ReadTxn& txn,
                           const std::function<bool(std::string_view, const Any* plain, const TypeRef* type)>& visit) const;
  // Every key the map has held, removed ones included (a removed entry keeps its key, as in
  // yjs), in the order each was first set: no item is visited, no value copied, nothing
  // sorted. The views name the document's own key strings and stay valid while it lives.
  std::vector<std::string_view> all_keys(const ReadTxn& txn) const;
  void insert(Transaction& txn, std::string_view key, Any value) const;
  MapRef insert_map(Transaction& txn, std::string_view key) const;
  XmlFragmentRef insert_xml_fragment(Transaction& txn, std::string_view key) const;
  XmlTextRef insert_xml_text(Transaction& txn, std::string_view key) const;
  // Returns whether a live entry was removed.
  bool remove(Transaction& txn, std::string_view key) const;
  // The whole map as a plain value (nested types converted as yjs toJSON does).
  Any to_any(const ReadTxn& txn) const;
};

// Children shared by fragments and elements.
class XmlFragmentRef : public TypeRef {
 public:
  using TypeRef::TypeRef;
  std::uint32_t child_count(const ReadTxn& txn) const;
  std::optional<TypeRef> child(const ReadTxn& txn, std::uint32_t index) const;
  std::vector<TypeRef> children(const ReadTxn& txn) const;
  XmlElementRef insert_element(Transaction& txn, std::uint32_t index, std::string_view tag) const;
  XmlTextRef insert_text(Transaction& txn, std::uint32_t index) const;
  // Removes children [index, index + count); clamps to the end.
  void remove_range(Transaction& txn, std::uint32_t index, std::uint32_t count) const;
  // XML text as yjs toString writes it.
  std::string to_xml_string(const ReadTxn& txn) const;
};

class XmlElementRef : public XmlFragmentRef {
 public:
  using XmlFragmentRef::XmlFragmentRef;
  std::string tag() const;
  void set_attribute(Transaction& txn, std::string_view name, std::string_view value) const;
  std::optional<std::string> attribute(const ReadTxn& txn, std::string_view name) const;
  void remove_attribute(Transaction& txn, std::string_view name) const;
  // The stored value: a peer may have set any value, not only a string.
  std::optional<Value> attribute_value(const ReadTxn& txn, std::string_view name) const;
  void set_attribute_value(Transaction& txn, std::string_view name, Any value) const;
  // Attributes in name order; non-string values are written as JSON.
  std::vector<std::pair<std::string, std::string>> attributes(const ReadTxn& txn) const;
};

// Formatting attributes: name -> value; a null value means "not set".
using Attrs = AnyMap;

// One run of equally formatted content.
struct TextRun {
  std::variant<std::string, Any, TypeRef> insert;  // UTF-8 text, an embed, or an embedded type
  Attrs attributes;                               // sorted by name
  bool operator==(const TextRun&) const = default;
};

class XmlTextRef : public TypeRef {
 public:
  using TypeRef::TypeRef;
  // Length in UTF-16 code units.
  std::uint32_t len(const ReadTxn& txn) const;
  // Inserts UTF-8 text at a UTF-16 offset with exactly these attributes
  // (empty: unformatted). Offsets past the end clamp to the end.
  void insert(Transaction& txn, std::uint32_t index, std::string_view text, const Attrs& attrs = {}) const;
  void insert_embed(Transaction& txn, std::uint32_t index, Any embed, const Attrs& attrs = {}) const;
  void remove_range(Transaction& txn, std::uint32_t index, std::uint32_t len) const;
  // Sets attributes on a range; a null value removes the attribute.
  void format(Transaction& txn, std::uint32_t index, std::uint32_t len, const Attrs& attrs) const;
  // Formatting runs in order, adjacent equal runs joined.
  std::vector<TextRun> runs(const ReadTxn& txn) const;
  bool has_embeds(const ReadTxn& txn) const;
  // Plain text without formatting (embeds skipped).
  std::string text(const ReadTxn& txn) const;
  std::string to_xml_string(const ReadTxn& txn) const;
  void set_attribute(Transaction& txn, std::string_view name, Any value) const;
  std::optional<Any> attribute(const ReadTxn& txn, std::string_view name) const;
};

// One step of a path from an observed type to a changed one.
using PathSegment = std::variant<std::string, std::uint32_t>;

// A change to one type below (or at) the observed one.
struct Event {
  TypeRef target;
  TypeKind kind;
  std::vector<PathSegment> path;  // from the observed type to the target
  std::vector<std::string> keys;  // changed map keys / attributes, sorted
  bool children_changed = false;  // list content (XML children, text) changed
};

}  // namespace tarvel::crdt
