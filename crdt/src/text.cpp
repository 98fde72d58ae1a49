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
      index += right->length();
    }
    left = right;
    right = right->right;
  }
};

// In plain text (no live format items: nothing to apply on the way) the
// markers also skip tombstones: a run of deleted items ends at the next live
// content, and when that one is marked the walk goes there at once. A live
// item reached across a run gets a marker, so that the next walk jumps.
// Short runs are cheaper to walk than to look up.
constexpr std::size_t kJumpAfter = 3;
TextMarkers* jump_markers(Branch* b) { return b->formats == 0 ? &b->marks() : nullptr; }

// The marked live content starting at `index`, if any.
Item* marked_at(const TextMarkers& mk, std::uint64_t index) {
  auto m = mk.starting_at(index);
  if (!m) return nullptr;
  Item* it = mk.item(*m);
  return !it->deleted && it->countable() ? it : nullptr;
}

// Returns the number of items passed.
std::size_t find_next(TxnState& txn, Pos& pos, std::uint64_t count, TextMarkers* jumps) {
  std::size_t hops = 0;
  std::size_t run = 0;  // deleted items passed since the last live one
  while (pos.right && count > 0) {
    if (jumps && pos.right->deleted && ++run == kJumpAfter) {
      if (Item* to = marked_at(*jumps, pos.index)) {
        pos.left = to->left;
        pos.right = to;
        ++hops;
        continue;
      }
    }
    if (pos.right->is_format()) {
      if (!pos.right->deleted) apply_format(pos.attrs, *as_format(pos.right));
    } else if (!pos.right->deleted) {
      if (jumps && run >= kJumpAfter && !pos.right->marked && pos.right->countable())
        jumps->add(pos.right, pos.index, pos.attrs);
      run = 0;
      if (count < pos.right->length())
        get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + count});
      pos.index += pos.right->length();
      count -= std::min(count, pos.right->length());
    }
    pos.left = pos.right;
    pos.right = pos.right->right;
    ++hops;
  }
  return hops;
}

// A new marker goes where the walk to an edit passed this many items: the
// walks stay short, and markers stay that far apart.
constexpr std::size_t kMarkAfterHops = 16;

// The live content ending right at `index` (only deleted items between it
// and `index`), when it is marked.
Item* marked_before(const TextMarkers& mk, std::uint64_t index) {
  auto m = mk.below(index);
  if (!m) return nullptr;
  Item* it = mk.item(*m);
  return !it->deleted && it->countable() && mk.at(*m) + it->length() == index ? it : nullptr;
}

// Walks back from marker `m` above the index. Gives up (false) on a format
// item, whose effect on the formatting cannot be undone walking backwards.
bool walk_back(TxnState& txn, TextMarkers& mk, TextMarkers::Ref m, std::uint64_t index, Pos& pos,
               std::size_t& hops, bool jumps) {
  Item* cur = mk.item(m);
  std::uint64_t idx = mk.at(m);
  AnyMap attrs = mk.attrs(m);
  hops = 0;
  std::size_t run = 0;
  while (idx > index) {
    if (jumps && cur->left && cur->left->deleted && ++run == kJumpAfter) {
      if (Item* to = marked_before(mk, idx)) {
        cur = to;
        idx -= to->length();
        ++hops;
        continue;
      }
    }
    cur = cur->left;
    ++hops;
    if (!cur || (as_format(cur) && !cur->deleted)) return false;
    if (!cur->deleted && cur->countable()) {
      idx -= std::min(idx, cur->length());
      if (jumps && run >= kJumpAfter && !cur->marked) mk.add(cur, idx, AnyMap{});
      run = 0;
    }
  }
  if (idx < index) {
    Item* right = get_item_clean_start(txn, {cur->id.client, cur->id.clock + (index - idx)});
    pos.left = right->left;
    pos.right = right;
  } else {
    // stop right after the last content before `cur`, as a forward walk does
    Item* l = cur->left;
    if (jumps && l && l->deleted)
      if (Item* to = marked_before(mk, idx)) l = to;
    while (l && (l->deleted || !l->countable())) {
      if (as_format(l) && !jumps) return false;
      l = l->left;
      ++hops;
    }
    pos.left = l;
    pos.right = l ? l->right : cur->parent->start;
  }
  pos.index = index;
  pos.attrs = std::move(attrs);
  return true;
}

// Starts from the nearest marker (one exactly at `index` does not count).
// The position found is the one a walk from the start finds: right after
// the last content unit before `index`. `hops` gets the items walked.
Pos find_position(TxnState& txn, Branch* b, std::uint64_t index, std::size_t* hops) {
  Pos pos;
  std::size_t walked = 0;
  TextMarkers& mk = b->marks();
  auto lo = mk.below(index);
  auto hi = mk.above(index);
  // above: worth it only when nearer than the start and the marker below, and possible
  if (hi) {
    std::uint64_t up = mk.at(*hi) - index;
    if (up < index && (!lo || up < index - mk.at(*lo))) {
      if (walk_back(txn, mk, *hi, index, pos, walked, b->formats == 0)) {
        if (hops) *hops = walked;
        return pos;
      }
      pos = Pos{};
      lo = mk.below(index);  // the walk may have added markers
    }
  }
  if (lo) {
    pos.left = mk.item(*lo)->left;
    pos.right = mk.item(*lo);
    pos.index = mk.at(*lo);
    pos.attrs = mk.attrs(*lo);
    walked = find_next(txn, pos, index - pos.index, jump_markers(b));
  } else {
    pos.right = b->start;
    walked = find_next(txn, pos, index, jump_markers(b));
  }
  if (hops) *hops = walked;
  return pos;
}

// Records the content item holding the units just inserted at `index`; `start`
// is where that item begins (before `index` when the insert extended it).
// `hops`: the items walked to find the place.
void note_insert(Branch* b, std::size_t hops, Item* item, std::uint64_t start, std::uint64_t index, std::uint64_t len,
                 AnyMap attrs) {
  TextMarkers& mk = b->marks();
  mk.shift_from(index, static_cast<std::int64_t>(len));
  if (item->marked || hops < kMarkAfterHops) return;  // one near enough already
  mk.add(item, start, std::move(attrs));
}

// After `len` units at `index` went: markers behind move down, and a marker
// on deleted content moves to the content before it, as yjs moves its own.
// Crossing a format item (even one the clean-up just deleted, which the
// recorded formatting may still hold) drops the marker instead. Only markers
// of items that started inside the deleted units can be on deleted content.
// With `before_known` (plain text, where nothing on the way back could drop
// the marker), `before` is the live content ending at `index` as the
// delete's search found it, or null at the start of the text.
void note_delete(Branch* b, std::uint64_t index, std::uint64_t len, bool before_known, Item* before) {
  TextMarkers& mk = b->marks();
  if (mk.empty()) return;
  std::vector<TextMarkers::Marker> hit = mk.take_range(index, index + len);
  mk.shift_from(index + len, -static_cast<std::int64_t>(len));
  for (TextMarkers::Marker& m : hit) {
    if (!m.item->deleted) {
      m.at = index;
      mk.add(std::move(m));
      continue;
    }
    Item* p = before;
    if (!before_known) {
      p = m.item->left;
      while (p && (p->deleted || !p->countable()) && !p->is_format()) p = p->left;
    }
    // one marker per item: p's own would sit where p starts
    if (!p || p->deleted || !p->countable() || p->marked) continue;
    m.item = p;
    m.at = index - p->length();  // all live content between p and the old item went
    mk.add(std::move(m));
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

void insert_content(TxnState& txn, Branch* b, Pos& pos, std::size_t hops, Content content, AnyMap attrs) {
  std::uint64_t epoch = b->marks().epoch();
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
      start = index + len - it->length();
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
  if (epoch != b->marks().epoch()) hops = kMarkAfterHops;
  note_insert(b, hops, it, start, index, len, std::move(before));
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
        if (length < pos.right->length())
          get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + length});
        length -= std::min(length, pos.right->length());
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
  TextMarkers* jumps = jump_markers(b);
  Item* before = pos.left;
  const bool before_known = jumps && (!before || (!before->deleted && before->countable()));
  std::size_t run = 0;
  bool long_run = false;
  while (left > 0 && pos.right) {
    // markers are still where they were before this delete
    if (jumps && pos.right->deleted && ++run == kJumpAfter) {
      long_run = true;
      if (Item* to = marked_at(*jumps, index + (length - left))) {
        pos.left = to->left;
        pos.right = to;
        continue;
      }
    }
    if (!pos.right->deleted) run = 0;
    if (!pos.right->deleted && !as_format(pos.right) && pos.right->countable()) {
      if (left < pos.right->length())
        get_item_clean_start(txn, {pos.right->id.client, pos.right->id.clock + left});
      left -= std::min(left, pos.right->length());
      delete_item(txn, pos.right);
    }
    pos.forward();
  }
  // the content after the range is where the next delete there jumps to,
  // worth a marker once deletes there cross runs
  if (jumps && long_run && pos.right && !pos.right->deleted && pos.right->countable() && !pos.right->marked)
    jumps->add(pos.right, index + (length - left), AnyMap{});
  // only redundant format items go here: the formatting of live content
  // stays; plain text has none, and no tombstones to walk again
  if (start && b->formats > 0) cleanup_gap(txn, start, pos.right, start_attrs, pos.attrs);
  txn.keep_markers = nullptr;
  if (b->item && b->item->deleted) invalidate_marker(b);
  else note_delete(b, index, length - left, before_known, before);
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
  std::size_t hops = 0;
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), &hops);
  insert_content(t, b_, pos, hops, Content::string_from_utf8(text), attrs);
}

void XmlTextRef::insert_embed(Transaction& txn, std::uint32_t index, Any embed, const Attrs& attrs) const {
  auto& t = Access::state(txn);
  std::size_t hops = 0;
  Pos pos = find_position(t, b_, std::min<std::uint64_t>(index, b_->length), &hops);
  insert_content(t, b_, pos, hops, Content::embed(std::move(embed)), attrs);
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
