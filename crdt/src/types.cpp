// Maps, XML fragments and elements: reads and local edits.
#include <algorithm>

#include "access.hpp"
#include "store.hpp"
#include "text_ops.hpp"

namespace tarvel::crdt {

using namespace detail;

namespace {

TxnState& st(Transaction& txn) { return Access::state(txn); }

// Gives the one value an item stands for as a map entry, its last element: an item holding three
// values yields the one at index 2. An Any or Json item must hold at least one value, as the index
// is size minus one. A nested type comes back as a reference to the live branch, not as a copy.
std::optional<Value> item_value(const Item* it) {
  const Content& c = it->content;
  switch (c.kind()) {
    case ContentKind::Json:
    case ContentKind::Any: return Value(c.value(c.values_size() - 1));
    case ContentKind::Binary: return Value(Any(c.binary()));
    case ContentKind::String: {
      // As yjs: a map entry is its item's last element, here the string's last UTF-16 unit.
      const std::u16string_view units = c.str();
      // An empty string has no last unit, and units.size() - 1 would wrap around.
      if (units.empty()) return std::nullopt;
      return Value(Any(utf16_to_utf8(units.substr(units.size() - 1))));
    }
    case ContentKind::Embed: return Value(c.embed());
    case ContentKind::Type: return Value(TypeRef(c.type()));
    case ContentKind::Doc: return Value(Any(c.doc().guid));
    default: return std::nullopt;
  }
}

// An attribute as XML shows it: strings as they are, other values as JSON;
// nullopt for a type.
std::optional<std::string> attribute_text(const Item* it) {
  auto v = item_value(it);
  const Any* a = v ? std::get_if<Any>(&*v) : nullptr;
  if (!a) return std::nullopt;
  if (a->as_string()) return *a->as_string();
  return to_json(*a);
}

const KeyTable& keys_of(const ReadTxn& txn) { return Access::state(txn.doc()).keys; }

// Looks the key up without interning it, so reading an unknown name does not add it to the key
// table. A deleted entry may still sit in the map, hence the second check; callers see it as
// absent.
const Item* live_entry(const KeyTable& keys, const Branch* b, std::string_view key) {
  auto k = keys.find(key);
  if (!k) return nullptr;
  Item* it = b->map.get(*k);
  if (!it || it->deleted) return nullptr;
  return it;
}

Branch* new_type(TxnState& txn, TypeKind kind, std::string tag) {
  Branch* b = txn.doc->new_branch(kind);
  b->set_tag(std::move(tag));
  return b;
}

// The key's present item, live or deleted, becomes the left neighbour and there is no right one,
// so the new item goes to the end of that key's chain. The name is interned because this may be
// its first use.
Branch* insert_type(Transaction& txn, Branch* b, std::string_view key, TypeKind kind, std::string tag = {}) {
  KeyId k = st(txn).doc->keys.intern(key);
  Item* left = b->map.get(k);
  Branch* type = new_type(st(txn), kind, std::move(tag));
  insert_local(st(txn), b, left, nullptr, k, Content::type(type));
  return type;
}

// The item after which list index `index` starts, splitting if needed.
Item* list_left_of(TxnState& txn, Branch* b, std::uint64_t index) {
  // nullptr means the front of the list. Running off the end also yields nullptr, so callers must
  // keep index within the length of the list.
  if (index == 0) return nullptr;
  Item* n = b->start;
  for (; n; n = n->right) {
    if (!n->deleted && n->countable()) {
      if (index <= n->length()) {
        // The split leaves n as the left half. With items of length 3 and 4 and index 5, the first
        // takes off 3 and the second is cut at offset 2, so n then ends exactly at the index. When
        // index equals the length, n already ends there and nothing is split.
        if (index < n->length()) get_item_clean_start(txn, {n->id.client, n->id.clock + index});
        break;
      }
      index -= n->length();
    }
  }
  return n;
}

Branch* list_insert_type(Transaction& txn, Branch* b, std::uint32_t index, TypeKind kind, std::string tag) {
  // An index past the end appends; without the clamp list_left_of could return nullptr for it,
  // which would mean the front.
  std::uint64_t i = std::min<std::uint64_t>(index, b->length);
  Item* left = list_left_of(st(txn), b, i);
  // Read after list_left_of, since a split there changes left->right. The neighbour may be a
  // deleted item: the new one goes in front of it.
  Item* right = left ? left->right : b->start;
  Branch* type = new_type(st(txn), kind, std::move(tag));
  insert_local(st(txn), b, left, right, 0, Content::type(type));
  return type;
}

// Reads stop at this depth so that hostile nesting cannot exhaust the stack.
constexpr int kMaxReadDepth = 256;

Any type_to_any(const KeyTable& keys, const Branch* b, int depth = 0);

std::string xml_string(const KeyTable& keys, const Branch* b, int depth = 0);

Any value_to_any(const KeyTable& keys, const Value& v, int depth) {
  if (const auto* a = std::get_if<Any>(&v)) return *a;
  return type_to_any(keys, Access::branch(std::get<TypeRef>(v)), depth + 1);
}

Any type_to_any(const KeyTable& keys, const Branch* b, int depth) {
  // Depths 0 to 256 are read; a type at 257 turns into null while its siblings are still read.
  if (depth > kMaxReadDepth) return Any(nullptr);
  switch (b->kind) {
    case TypeKind::XmlHook:
    case TypeKind::Map: {
      AnyMap m;
      std::vector<std::pair<std::string_view, const Item*>> live;
      for (auto [k, it] : b->map)
        if (!it->deleted) live.emplace_back(keys.name(k), it);
      std::sort(live.begin(), live.end());
      for (auto& [k, it] : live)
        if (auto v = item_value(it)) m.emplace_back(std::string(k), value_to_any(keys, *v, depth));
      return Any(std::move(m));
    }
    case TypeKind::Array: {
      AnyArray a;
      // Unlike a map entry, a list item counts with all its elements: an item of three values adds
      // three to the array. Binary, embed, type and doc items add one each.
      for (const Item* it = b->start; it; it = it->right) {
        if (it->deleted || !it->countable()) continue;
        if (it->content.is(ContentKind::Any) || it->content.is(ContentKind::Json))
          it->content.each_value(0, [&](const Any& v) { a.push_back(v); });
        else if (it->content.is(ContentKind::String))  // one element per UTF-16 unit, as in yjs
          for (const char16_t unit : it->content.str()) a.push_back(Any(utf16_to_utf8(std::u16string_view(&unit, 1))));
        else if (auto v2 = item_value(it)) a.push_back(value_to_any(keys, *v2, depth));
      }
      return Any(std::move(a));
    }
    case TypeKind::Text: return Any(text_plain(b));
    default: return Any(xml_string(keys, b));
  }
}

std::string xml_string(const KeyTable& keys, const Branch* b, int depth) {
  if (depth > kMaxReadDepth) return {};
  if (b->kind == TypeKind::XmlText || b->kind == TypeKind::Text) return text_xml(b);
  std::string inner;
  for (const Item* it = b->start; it; it = it->right) {
    if (it->deleted) continue;
    if (Branch* t = it->content.type_or_null()) inner += xml_string(keys, t, depth + 1);
  }
  if (b->kind != TypeKind::XmlElement) return inner;
  std::vector<std::pair<std::string, std::string>> attrs;
  for (auto [k, it] : b->map) {
    // An attribute that holds a nested type is kept with an empty value here, whereas
    // XmlElementRef::attributes leaves it out.
    if (!it->deleted) attrs.emplace_back(keys.name(k), attribute_text(it).value_or(std::string()));
  }
  std::sort(attrs.begin(), attrs.end());
  std::string tag = b->tag();
  // The tag is lowered only in the output; b keeps its own. std::tolower needs its argument in
  // unsigned char range, hence the lambda's parameter type.
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string out = "<" + tag;
  for (auto& [k, v] : attrs) out += " " + k + "=\"" + v + "\"";
  return out + ">" + inner + "</" + tag + ">";
}

// A map's live entries by name, as names and items, so the sort moves no values; its keys are unique.
std::vector<std::pair<std::string_view, const Item*>> sorted_live_entries(const KeyTable& keys, const Branch* b) {
  std::vector<std::pair<std::string_view, const Item*>> live;
  live.reserve(b->map.size());
  for (auto [k, it] : b->map)
    if (!it->deleted) live.emplace_back(keys.name(k), it);
  std::sort(live.begin(), live.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return live;
}

}  // namespace

// ---- TypeRef

TypeKind TypeRef::kind() const { return b_ ? b_->kind : TypeKind::Unknown; }
// A null TypeRef has kind Unknown, so this and the other conversions return nullopt without using
// b_.
std::optional<MapRef> TypeRef::as_map() const {
  if (kind() == TypeKind::Map) return MapRef(b_);
  return std::nullopt;
}
std::optional<XmlFragmentRef> TypeRef::as_xml_fragment() const {
  if (kind() == TypeKind::XmlFragment || kind() == TypeKind::XmlElement) return XmlFragmentRef(b_);
  return std::nullopt;
}
std::optional<XmlElementRef> TypeRef::as_xml_element() const {
  if (kind() == TypeKind::XmlElement) return XmlElementRef(b_);
  return std::nullopt;
}
std::optional<XmlTextRef> TypeRef::as_xml_text() const {
  if (kind() == TypeKind::XmlText || kind() == TypeKind::Text) return XmlTextRef(b_);
  return std::nullopt;
}

// ---- MapRef

std::uint32_t MapRef::size(const ReadTxn&) const {
  std::uint32_t n = 0;
  for (auto [k, it] : b_->map) n += it->deleted ? 0 : 1;
  return n;
}

bool MapRef::contains(const ReadTxn& txn, std::string_view key) const {
  return live_entry(keys_of(txn), b_, key) != nullptr;
}

// nullopt covers a missing key, a deleted entry and an item whose content has no value; contains
// is still true in the last case.
std::optional<Value> MapRef::get(const ReadTxn& txn, std::string_view key) const {
  const Item* it = live_entry(keys_of(txn), b_, key);
  if (!it) return std::nullopt;
  return item_value(it);
}

void MapRef::for_each_entry(const ReadTxn& txn,
                            const std::function<bool(std::string_view, const Value&)>& visit) const {
  // The order is by name and settled before the first visit. Entries with no value are skipped
  // without ending the walk; a false from visit does end it.
  const auto live = sorted_live_entries(keys_of(txn), b_);
  for (const auto& [name, it] : live)
    if (auto v = item_value(it); v && !visit(name, *v)) return;
}

void MapRef::for_each_lent_entry(
    const ReadTxn& txn, const std::function<bool(std::string_view, const Any*, const TypeRef*)>& visit) const {
  const auto live = sorted_live_entries(keys_of(txn), b_);
  for (const auto& [name, it] : live) {
    // Each visit gets one of the two pointers, the other being null, and it is lent for that call
    // alone: for kinds other than Any and Json it leads into v, which dies with the iteration. Any
    // and Json values skip the copy item_value makes; starting each_value at the last index makes
    // it visit a single element.
    const Content& c = it->content;
    bool go = true;
    if (c.is(ContentKind::Any) || c.is(ContentKind::Json)) {
      // A map entry is its item's last element.
      c.each_value(c.values_size() - 1, [&](const Any& a) { go = visit(name, &a, nullptr); });
    } else if (auto v = item_value(it)) {
      if (const Any* a = std::get_if<Any>(&*v)) go = visit(name, a, nullptr);
      else go = visit(name, nullptr, &std::get<TypeRef>(*v));
    }
    if (!go) return;
  }
}

std::vector<std::pair<std::string, Value>> MapRef::entries(const ReadTxn& txn) const {
  std::vector<std::pair<std::string, Value>> out;
  for_each_entry(txn, [&](std::string_view name, const Value& value) {
    out.emplace_back(name, value);
    return true;
  });
  return out;
}

std::vector<std::string_view> MapRef::all_keys(const ReadTxn& txn) const {
  std::vector<std::string_view> out;
  const KeyTable& names = keys_of(txn);
  // Deleted entries are included and the order is the map's own, unlike in entries(). The views do
  // not own their text.
  for (auto [k, it] : b_->map) out.push_back(names.name(k));
  return out;
}

void MapRef::insert(Transaction& txn, std::string_view key, Any value) const {
  KeyId k = st(txn).doc->keys.intern(key);
  Item* left = b_->map.get(k);
  Content c;
  if (value.kind() == Any::Kind::Binary) c = Content::binary(*value.as_binary());
  else c = Content::any_one(std::move(value));
  insert_local(st(txn), b_, left, nullptr, k, std::move(c));
}

MapRef MapRef::insert_map(Transaction& txn, std::string_view key) const {
  return MapRef(insert_type(txn, b_, key, TypeKind::Map));
}
XmlFragmentRef MapRef::insert_xml_fragment(Transaction& txn, std::string_view key) const {
  return XmlFragmentRef(insert_type(txn, b_, key, TypeKind::XmlFragment));
}
XmlTextRef MapRef::insert_xml_text(Transaction& txn, std::string_view key) const {
  return XmlTextRef(insert_type(txn, b_, key, TypeKind::XmlText));
}

bool MapRef::remove(Transaction& txn, std::string_view key) const {
  auto k = st(txn).doc->keys.find(key);
  // The lookup of live_entry is repeated because that gives a const item and delete_item needs a
  // mutable one.
  Item* it = k ? b_->map.get(*k) : nullptr;
  if (!it || it->deleted) return false;
  delete_item(st(txn), it);
  return true;
}

Any MapRef::to_any(const ReadTxn& txn) const { return type_to_any(keys_of(txn), b_); }

// ---- XML fragment / element children

std::uint32_t XmlFragmentRef::child_count(const ReadTxn&) const { return static_cast<std::uint32_t>(b_->length); }

std::optional<TypeRef> XmlFragmentRef::child(const ReadTxn&, std::uint32_t index) const {
  // Positions are counted over live countable items. One held by something other than a type gives
  // nullopt, the same as one past the end.
  std::uint64_t i = index;
  for (const Item* it = b_->start; it; it = it->right) {
    if (it->deleted || !it->countable()) continue;
    if (i < it->length()) {
      if (Branch* t = it->content.type_or_null()) return TypeRef(t);
      return std::nullopt;
    }
    i -= it->length();
  }
  return std::nullopt;
}

std::vector<TypeRef> XmlFragmentRef::children(const ReadTxn&) const {
  std::vector<TypeRef> out;
  // Content that is not a type is left out, so an entry's place here can differ from its index in
  // child().
  for (const Item* it = b_->start; it; it = it->right)
    if (!it->deleted)
      if (Branch* t = it->content.type_or_null()) out.emplace_back(t);
  return out;
}

XmlElementRef XmlFragmentRef::insert_element(Transaction& txn, std::uint32_t index, std::string_view tag) const {
  return XmlElementRef(list_insert_type(txn, b_, index, TypeKind::XmlElement, std::string(tag)));
}

XmlTextRef XmlFragmentRef::insert_text(Transaction& txn, std::uint32_t index) const {
  return XmlTextRef(list_insert_type(txn, b_, index, TypeKind::XmlText, {}));
}

void XmlFragmentRef::remove_range(Transaction& txn, std::uint32_t index, std::uint32_t count) const {
  auto& t = st(txn);
  std::uint64_t idx = index, len = count;
  // A start past the end does nothing; a count that reaches past the end is cut short, as the loop
  // below stops with the list.
  if (len == 0 || idx >= b_->length) return;
  Item* n = b_->start;
  for (; n && idx > 0; n = n->right) {
    if (!n->deleted && n->countable()) {
      // Splits before subtracting: with idx 2 in an item of length 5, n shrinks to 2, idx drops to
      // 0, and the step to n->right lands on the half where the range starts.
      if (idx < n->length()) get_item_clean_start(t, {n->id.client, n->id.clock + idx});
      idx -= std::min(idx, n->length());
    }
  }
  while (len > 0 && n) {
    if (!n->deleted) {
      // Cuts the last item so that only its first len elements go: with len 2 and an item of
      // length 5, two are deleted and three stay.
      if (len < n->length()) get_item_clean_start(t, {n->id.client, n->id.clock + len});
      delete_item(t, n);
      len -= std::min(len, n->length());
    }
    n = n->right;
  }
}

std::string XmlFragmentRef::to_xml_string(const ReadTxn& txn) const { return xml_string(keys_of(txn), b_); }

// ---- XML element

std::string XmlElementRef::tag() const { return b_->tag(); }

void XmlElementRef::set_attribute(Transaction& txn, std::string_view name, std::string_view value) const {
  MapRef(b_).insert(txn, name, Any(value));
}

std::optional<std::string> XmlElementRef::attribute(const ReadTxn& txn, std::string_view name) const {
  const Item* it = live_entry(keys_of(txn), b_, name);
  if (!it) return std::nullopt;
  // nullopt for an attribute holding a nested type as well as for a missing one; attribute_value
  // tells the two apart.
  return attribute_text(it);
}

void XmlElementRef::remove_attribute(Transaction& txn, std::string_view name) const { MapRef(b_).remove(txn, name); }

std::optional<Value> XmlElementRef::attribute_value(const ReadTxn& txn, std::string_view name) const {
  return MapRef(b_).get(txn, name);
}

void XmlElementRef::set_attribute_value(Transaction& txn, std::string_view name, Any value) const {
  MapRef(b_).insert(txn, name, std::move(value));
}

std::vector<std::pair<std::string, std::string>> XmlElementRef::attributes(const ReadTxn& txn) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [k, it] : b_->map)
    if (!it->deleted)
      if (auto v = attribute_text(it)) out.emplace_back(keys_of(txn).name(k), std::move(*v));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarvel::crdt
