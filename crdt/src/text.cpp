// Formatted text: positions carry the formatting in force, and inserts and
// format changes write format items around content as yjs does, so that
// peers read the same runs.
#include <algorithm>

#include "access.hpp"
#include "store.hpp"
#include "text_ops.hpp"

namespace tarvel::crdt {

using namespace detail;

namespace {

const Any* attr_get(const AnyMap& m, std::string_view k) {
  for (auto& e : m)
    if (e.first == k) return &e.second;
  return nullptr;
}
void attr_set(AnyMap& m, const std::string& k, const Any& v) {
  for (auto& e : m)
    if (e.first == k) {
      e.second = v;
      return;
    }
  m.emplace_back(k, v);
}
void attr_erase(AnyMap& m, std::string_view k) {
  std::erase_if(m, [&](const auto& e) { return e.first == k; });
}
Any attr_or_null(const AnyMap& m, std::string_view k) {
  const Any* a = attr_get(m, k);
  return a ? *a : Any(nullptr);
}
void apply_format(AnyMap& attrs, const ContentFormat& f) {
  if (f.value.is_null()) attr_erase(attrs, f.key);
  else attr_set(attrs, f.key, f.value);
}

const ContentFormat* as_format(const Item* it) { return it->content.format_or_null(); }

struct Pos {
  Item* left = nullptr;
  Item* right = nullptr;
  std::uint64_t index = 0;
  AnyMap attrs;

  void forward() {
    if (const auto* f = as_format(right)) {
      if (!right->deleted) apply_format(attrs, *f);
    } else if (!right->deleted) {
      index += right->length;
    }
    left = right;
    right = right->right;
  }
};

void find_next(TxnState& txn, Pos& pos, std::uint64_t count) {
  while (pos.right && count > 0) {
    if (pos.right->is_format()) {
      if (!pos.right->deleted) apply_format(pos.attrs, *as_format(pos.right));
    } else if (!pos.right->deleted) {
      if (count < pos.right->length)
        get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + count});
      pos.index += pos.right->length;
      count -= std::min(count, pos.right->length);
    }
    pos.left = pos.right;
    pos.right = pos.right->right;
  }
}

constexpr std::size_t kMaxMarkers = 4096;
constexpr unsigned kSlotBits = 12;  // kMaxMarkers slots
constexpr std::size_t kNoMarker = ~std::size_t{0};

// Walks back from marker `m` above the index. Gives up (false) on a format
// item, whose effect on the formatting cannot be undone walking backwards.
bool walk_back(TxnState& txn, const TextMarkers& mk, std::size_t m, std::uint64_t index, Pos& pos) {
  Item* cur = mk.items[m];
  std::uint64_t idx = mk.at[m];
  while (idx > index) {
    cur = cur->left;
    if (!cur || (as_format(cur) && !cur->deleted)) return false;
    if (!cur->deleted && cur->countable()) idx -= std::min(idx, cur->length);
  }
  if (idx < index) {
    Item* right = get_item_clean_start(txn, {cur->id.client, cur->id.clock + (index - idx)});
    pos.left = right->left;
    pos.right = right;
  } else {
    // stop right after the last content before `cur`, as a forward walk does
    Item* l = cur->left;
    while (l && (l->deleted || !l->countable())) {
      if (as_format(l)) return false;
      l = l->left;
    }
    pos.left = l;
    pos.right = l ? l->right : cur->parent->start;
  }
  pos.index = index;
  pos.attrs = mk.attrs[m];
  return true;
}

// The marker nearest to `index` (one exactly at it does not count), as
// distance and slot packed in one word, so that the pass is a plain minimum.
// With `below_only`, only markers before the index.
std::uint64_t nearest_marker(const TextMarkers& mk, std::uint64_t index, bool below_only) {
  constexpr std::uint64_t kFar = ~std::uint64_t{0};
  std::uint64_t best = kFar;
  const std::uint64_t* at = mk.at.data();
  for (std::size_t i = 0, n = mk.at.size(); i < n; ++i) {
    std::uint64_t v = at[i];
    std::uint64_t d = v < index ? index - v : v - index;
    std::uint64_t key = v == index || (below_only && v > index) ? kFar : (d << kSlotBits) | i;
    best = key < best ? key : best;
  }
  return best;
}

// Starts from the nearest marker. The position found is the one a walk
// from the start finds: right after the last content unit before `index`.
// `used` gets the marker started from, or kNoMarker.
Pos find_position(TxnState& txn, Branch* b, std::uint64_t index, std::size_t* used) {
  Pos pos;
  if (used) *used = kNoMarker;
  TextMarkers& mk = b->marks();
  constexpr std::uint64_t kFar = ~std::uint64_t{0};
  constexpr std::uint64_t kSlot = (std::uint64_t{1} << kSlotBits) - 1;
  std::uint64_t best = nearest_marker(mk, index, false);
  if (best != kFar && mk.at[best & kSlot] > index) {
    // above: worth it only when nearer than the start, and possible
    std::size_t m = best & kSlot;
    if ((best >> kSlotBits) < index && walk_back(txn, mk, m, index, pos)) {
      if (used) *used = m;
      return pos;
    }
    best = nearest_marker(mk, index, true);
  }
  if (best != kFar) {
    std::size_t m = best & kSlot;
    pos.left = mk.items[m]->left;
    pos.right = mk.items[m];
    pos.index = mk.at[m];
    pos.attrs = mk.attrs[m];
    find_next(txn, pos, best >> kSlotBits);
    if (used) *used = m;
  } else {
    pos.right = b->start;
    find_next(txn, pos, index);
  }
  return pos;
}

// Records the content item holding the units just inserted at `index`; `start`
// is where that item begins (before `index` when the insert extended it).
void note_insert(Branch* b, std::size_t from, Item* item, std::uint64_t start, std::uint64_t index, std::uint64_t len,
                 AnyMap attrs) {
  TextMarkers& mk = b->marks();
  for (std::uint64_t& at : mk.at) at += at >= index ? len : 0;
  std::size_t slot;
  std::uint64_t from_at = from != kNoMarker ? mk.at[from] : 0;
  std::uint64_t dist = from != kNoMarker ? (start > from_at ? start - from_at : from_at - start) : start;
  if (from == kNoMarker && dist < 64) return;  // near the start: a walk from there is short
  if (from != kNoMarker && dist < 64) {
    slot = from;  // a short walk: move it along
  } else if (mk.items.size() < kMaxMarkers) {
    slot = mk.items.size();
    mk.items.push_back(nullptr);
    mk.at.push_back(0);
    mk.attrs.emplace_back();
  } else {
    slot = mk.hand;  // all taken: reuse them in turn
    mk.hand = (mk.hand + 1) % mk.items.size();
  }
  mk.items[slot] = item;
  mk.attrs[slot] = std::move(attrs);
  mk.at[slot] = start;
}

// After `len` units at `index` went: markers behind move down, and a marker
// on deleted content moves to the content before it, as yjs moves its own.
// Crossing a format item (even one the clean-up just deleted, which the
// recorded formatting may still hold) drops the marker instead. Only markers
// of items that started inside the deleted units can be on deleted content.
void note_delete(Branch* b, std::uint64_t index, std::uint64_t len) {
  TextMarkers& mk = b->marks();
  auto& at = mk.at;
  for (std::size_t i = mk.items.size(); i-- > 0;) {
    if (at[i] < index) continue;
    if (at[i] >= index + len) {
      at[i] -= len;
      continue;
    }
    if (!mk.items[i]->deleted) {
      at[i] = index;
      continue;
    }
    Item* p = mk.items[i]->left;
    while (p && (p->deleted || !p->countable()) && !p->is_format()) p = p->left;
    bool keep = p && !p->deleted && p->countable();
    // one marker per item: p's own would sit where p starts
    std::uint64_t p_at = keep ? index - p->length : 0;
    for (std::size_t j = 0; keep && j < at.size(); ++j) keep = j == i || at[j] != p_at || mk.items[j] != p;
    if (!keep) {
      auto e = static_cast<std::ptrdiff_t>(i);
      mk.items.erase(mk.items.begin() + e);
      at.erase(at.begin() + e);
      mk.attrs.erase(mk.attrs.begin() + e);
      if (mk.hand >= mk.items.size()) mk.hand = 0;
      continue;
    }
    mk.items[i] = p;
    at[i] = p_at;  // all live content between p and the old item went
  }
}

Item* insert_at(TxnState& txn, Branch* b, Pos& pos, Content c) {
  Item* it = insert_local(txn, b, pos.left, pos.right, 0, std::move(c));
  pos.right = it;
  pos.forward();
  return it;
}

void minimize_changes(Pos& pos, const AnyMap& attrs) {
  while (pos.right) {
    const auto* f = as_format(pos.right);
    if (pos.right->deleted || (f && attr_or_null(attrs, f->key) == f->value)) pos.forward();
    else break;
  }
}

AnyMap insert_attributes(TxnState& txn, Branch* b, Pos& pos, const AnyMap& attrs) {
  AnyMap negated;
  for (const auto& [key, val] : attrs) {
    Any current = attr_or_null(pos.attrs, key);
    if (!(current == val)) {
      attr_set(negated, key, current);
      insert_at(txn, b, pos, Content::format(key, val));
    }
  }
  return negated;
}

void insert_negated(TxnState& txn, Branch* b, Pos& pos, AnyMap negated) {
  while (pos.right) {
    const auto* f = as_format(pos.right);
    bool skip = pos.right->deleted;
    if (!skip && f) {
      const Any* n = attr_get(negated, f->key);
      skip = n && *n == f->value;
    }
    if (!skip) break;
    if (!pos.right->deleted) attr_erase(negated, f->key);
    pos.forward();
  }
  for (const auto& [key, val] : negated) insert_at(txn, b, pos, Content::format(key, val));
}

void insert_content(TxnState& txn, Branch* b, Pos& pos, std::size_t from, Content content, AnyMap attrs) {
  std::uint64_t epoch = b->marks().epoch;
  for (const auto& [k, v] : pos.attrs)
    if (!attr_get(attrs, k)) attrs.emplace_back(k, Any(nullptr));
  // Format items written here come in balanced pairs around the content, so
  // the formatting recorded by every marker stays right.
  txn.keep_markers = b;
  minimize_changes(pos, attrs);
  AnyMap negated = insert_attributes(txn, b, pos, attrs);
  std::uint64_t index = pos.index;
  AnyMap before = pos.attrs;
  Item* it = nullptr;
  std::uint64_t start = index;
  std::uint64_t len = content.length();
  if (content.is(ContentKind::String) && negated.empty())
    if ((it = extend_local(txn, b, pos.left, pos.right, content.str()))) {
      start = index + len - it->length;
      pos.index += len;
    }
  if (!it) it = insert_at(txn, b, pos, std::move(content));
  insert_negated(txn, b, pos, std::move(negated));
  txn.keep_markers = nullptr;
  if (it->deleted) {  // written into a deleted type
    invalidate_marker(b);
    return;
  }
  // markers dropped on the way: start afresh
  if (epoch != b->marks().epoch) from = kNoMarker;
  note_insert(b, from, it, start, index, len, std::move(before));
}

void format_range(TxnState& txn, Branch* b, Pos& pos, std::uint64_t length, const AnyMap& attrs) {
  minimize_changes(pos, attrs);
  AnyMap negated = insert_attributes(txn, b, pos, attrs);
  while (pos.right && (length > 0 || (!negated.empty() && (pos.right->deleted || as_format(pos.right))))) {
    if (!pos.right->deleted) {
      if (const auto* f = as_format(pos.right)) {
        const Any* attr = attr_get(attrs, f->key);
        if (attr) {
          if (*attr == f->value) {
            attr_erase(negated, f->key);
          } else {
            if (length == 0) break;
            attr_set(negated, f->key, f->value);
          }
          delete_item(txn, pos.right);
        } else {
          attr_set(pos.attrs, f->key, f->value);
        }
      } else {
        if (length < pos.right->length)
          get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + length});
        length -= std::min(length, pos.right->length);
      }
    }
    pos.forward();
  }
  if (length > 0) insert_at(txn, b, pos, Content::string(std::u16string(length, u'\n')));
  insert_negated(txn, b, pos, std::move(negated));
}

void cleanup_gap(TxnState& txn, Item* start, Item* curr, const AnyMap& start_attrs, AnyMap& curr_attrs) {
  Item* end = start;
  std::vector<std::pair<std::string, const Item*>> end_formats;
  while (end && (!end->countable() || end->deleted)) {
    if (!end->deleted)
      if (const auto* f = as_format(end)) {
        std::erase_if(end_formats, [&](const auto& e) { return e.first == f->key; });
        end_formats.emplace_back(f->key, end);
      }
    end = end->right;
  }
  bool reached = false;
  while (start != end) {
    if (curr == start) reached = true;
    if (!start->deleted)
      if (const auto* f = as_format(start)) {
        Any start_val = attr_or_null(start_attrs, f->key);
        const Item* ef = nullptr;
        for (auto& e : end_formats)
          if (e.first == f->key) ef = e.second;
        if (ef != start || start_val == f->value) {
          delete_item(txn, start);
          if (!reached && attr_or_null(curr_attrs, f->key) == f->value && !(start_val == f->value)) {
            if (start_val.is_null()) attr_erase(curr_attrs, f->key);
            else attr_set(curr_attrs, f->key, start_val);
          }
        }
        if (!reached && !start->deleted) apply_format(curr_attrs, *f);
      }
    start = start->right;
  }
}

void delete_text(TxnState& txn, Branch* b, Pos& pos, std::uint64_t length) {
  AnyMap start_attrs = pos.attrs;
  Item* start = pos.right;
  std::uint64_t index = pos.index;
  std::uint64_t left = length;
  txn.keep_markers = b;
  while (left > 0 && pos.right) {
    if (!pos.right->deleted && !as_format(pos.right) && pos.right->countable()) {
      if (left < pos.right->length)
        get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + left});
      left -= std::min(left, pos.right->length);
      delete_item(txn, pos.right);
    }
    pos.forward();
  }
  // only redundant format items go here: the formatting of live content stays
  if (start) cleanup_gap(txn, start, pos.right, start_attrs, pos.attrs);
  txn.keep_markers = nullptr;
  if (b->item && b->item->deleted) invalidate_marker(b);
  else note_delete(b, index, length - left);
}

void sorted(AnyMap& m) {
  std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<TextRun> runs_of(const Branch* b) {
  std::vector<TextRun> out;
  AnyMap attrs;
  std::u16string pending;
  AnyMap pending_attrs;
  auto flush = [&]() {
    if (pending.empty()) return;
    if (!out.empty() && std::holds_alternative<std::string>(out.back().insert) && out.back().attributes == pending_attrs) {
      std::get<std::string>(out.back().insert) += utf16_to_utf8(pending);
    } else {
      out.push_back(TextRun{utf16_to_utf8(pending), pending_attrs});
    }
    pending.clear();
  };
  for (const Item* it = b->start; it; it = it->right) {
    if (it->deleted) continue;
    if (const auto* f = as_format(it)) {
      apply_format(attrs, *f);
      continue;
    }
    AnyMap cur = attrs;
    sorted(cur);
    const Content& c = it->content;
    if (c.is(ContentKind::String)) {
      if (!pending.empty() && !(cur == pending_attrs)) flush();
      if (pending.empty()) pending_attrs = cur;
      pending += c.str();
    } else if (c.is(ContentKind::Embed)) {
      flush();
      out.push_back(TextRun{c.embed(), cur});
    } else if (c.is(ContentKind::Type)) {
      flush();
      out.push_back(TextRun{TypeRef(c.type()), cur});
    }
  }
  flush();
  return out;
}

}  // namespace

namespace detail {

std::string text_plain(const Branch* b) {
  std::u16string s;
  for (const Item* it = b->start; it; it = it->right)
    if (!it->deleted)
      if (it->content.is(ContentKind::String)) s += it->content.str();
  return utf16_to_utf8(s);
}

std::string text_xml(const Branch* b) {
  std::string out;
  for (const auto& run : runs_of(b)) {
    std::vector<std::pair<std::string, const Any*>> nodes;
    for (const auto& [k, v] : run.attributes) nodes.emplace_back(k, &v);
    for (const auto& [name, v] : nodes) {
      out += "<" + name;
      if (const auto* m = v->as_map()) {
        AnyMap attrs = *m;
        sorted(attrs);
        for (const auto& [ak, av] : attrs)
          out += " " + ak + "=\"" + (av.as_string() ? *av.as_string() : to_json(av)) + "\"";
      }
      out += ">";
    }
    if (const auto* s = std::get_if<std::string>(&run.insert)) out += *s;
    else if (const auto* a = std::get_if<Any>(&run.insert)) out += to_json(*a);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) out += "</" + it->first + ">";
  }
  return out;
}

}  // namespace detail

std::uint32_t XmlTextRef::len(const ReadTxn&) const { return static_cast<std::uint32_t>(b_->length); }

void XmlTextRef::insert(Transaction& txn, std::uint32_t index, std::string_view text, const Attrs& attrs) const {
  if (text.empty()) return;
  auto& t = Access::state(txn);
  std::size_t from = kNoMarker;
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), &from);
  insert_content(t, b_, pos, from, Content::string_from_utf8(text), attrs);
}

void XmlTextRef::insert_embed(Transaction& txn, std::uint32_t index, Any embed, const Attrs& attrs) const {
  auto& t = Access::state(txn);
  std::size_t from = kNoMarker;
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), &from);
  insert_content(t, b_, pos, from, Content::embed(std::move(embed)), attrs);
}

void XmlTextRef::remove_range(Transaction& txn, std::uint32_t index, std::uint32_t len) const {
  if (len == 0) return;
  auto& t = Access::state(txn);
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), nullptr);
  delete_text(t, b_, pos, len);
}

void XmlTextRef::format(Transaction& txn, std::uint32_t index, std::uint32_t len, const Attrs& attrs) const {
  if (len == 0) return;
  auto& t = Access::state(txn);
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), nullptr);
  if (!pos.right) return;
  format_range(t, b_, pos, std::min<std::uint64_t>(len, b_->length - pos.index), attrs);
}

std::vector<TextRun> XmlTextRef::runs(const ReadTxn&) const { return runs_of(b_); }

bool XmlTextRef::has_embeds(const ReadTxn&) const {
  for (const Item* it = b_->start; it; it = it->right)
    if (!it->deleted && (it->content.is(ContentKind::Embed) || it->content.is(ContentKind::Type)))
      return true;
  return false;
}

std::string XmlTextRef::text(const ReadTxn&) const { return text_plain(b_); }
std::string XmlTextRef::to_xml_string(const ReadTxn&) const { return text_xml(b_); }

void XmlTextRef::set_attribute(Transaction& txn, std::string_view name, Any value) const {
  MapRef(b_).insert(txn, name, std::move(value));
}

std::optional<Any> XmlTextRef::attribute(const ReadTxn& txn, std::string_view name) const {
  auto v = MapRef(b_).get(txn, name);
  if (!v) return std::nullopt;
  if (const auto* a = std::get_if<Any>(&*v)) return *a;
  return std::nullopt;
}

}  // namespace tarvel::crdt
