// The clean-up of format items that yjs runs after remote transactions
// (yjs 13.6: cleanupYTextAfterTransaction and what it calls), matched step
// by step because the deletions it makes end up in every peer's delete set.
#include "format_cleanup.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarvel::crdt::detail {

namespace {

bool is_text(const Branch* b) { return b->kind == TypeKind::XmlText || b->kind == TypeKind::Text; }

const std::string& format_key(const Item* it) { return it->content.format().key; }

// yjs keeps a flag on a text once a format item reached it; a format item
// still in the list (live, or deleted and not collected yet) stands for it.
// (Once all of them are collected this reads false where yjs reads true.)
bool holds_format(const Branch* b) {
  for (const Item* it = b->start; it; it = it->right)
    if (it->is_format()) return true;
  return false;
}

// Whether the run of deleted and format items around `item` holds a live
// format. Runs seen before are skipped: each is walked once.
bool live_format_near(const Item* item, std::unordered_set<const Item*>& walked) {
  if (!walked.insert(item).second) return false;
  bool found = false;
  auto gap = [](const Item* it) { return it && (it->deleted || !it->countable()); };
  for (const Item* r = item->right; gap(r) && walked.insert(r).second; r = r->right) found = found || (!r->deleted && r->is_format());
  for (const Item* l = item->left; gap(l) && walked.insert(l).second; l = l->left) found = found || (!l->deleted && l->is_format());
  return found;
}

// Within the run of deleted and format items around `item`, keeps only the
// rightmost live format of each key. A second walk of a run changes nothing,
// so the items walked are noted and skipped later.
void clean_gap_around(TxnState& txn, Item* item, std::unordered_set<const Item*>& walked) {
  while (item->right && (item->right->deleted || !item->right->countable())) item = item->right;
  std::vector<std::string_view> seen;
  for (; item && (item->deleted || !item->countable()); item = item->left) {
    walked.insert(item);
    if (item->deleted || !item->is_format()) continue;
    std::string_view key = format_key(item);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) delete_item(txn, item);
    else seen.push_back(key);
  }
}

// yjs's whole-text clean-up only ever reaches the formats before the first
// live content: there it drops all but the last of each key, and removals.
void clean_leading_gap(TxnState& txn, Branch* b) {
  Item* first = b->start;
  while (first && (first->deleted || first->is_format())) first = first->right;
  if (!first) return;
  std::vector<std::pair<std::string_view, Item*>> last;
  for (Item* it = b->start; it != first; it = it->right) {
    if (it->deleted || !it->is_format()) continue;
    auto e = std::find_if(last.begin(), last.end(), [&](const auto& p) { return p.first == format_key(it); });
    if (e == last.end()) last.emplace_back(format_key(it), it);
    else e->second = it;
  }
  for (Item* it = b->start; it != first; it = it->right) {
    if (it->deleted || !it->is_format()) continue;
    const auto& f = it->content.format();
    auto e = std::find_if(last.begin(), last.end(), [&](const auto& p) { return p.first == f.key; });
    if (e->second != it || f.value.is_null()) delete_item(txn, it);
  }
}

}  // namespace

std::optional<FormatCleanupPlan> plan_format_cleanup(const TxnState& txn) {
  // the clean-up deletes live format items only
  if (txn.local || txn.doc->live_formats == 0) return std::nullopt;
  // only a changed text calls for it (see `wanted` below): most remote changes touch none
  if (std::none_of(txn.changed.begin(), txn.changed.end(), [](const auto& c) { return is_text(c.first); }))
    return std::nullopt;
  const StructStore& store = txn.doc->store;
  FormatCleanupPlan plan;
  // texts where the clean-up can find something; each surely has formatting
  std::unordered_set<const Branch*> busy;
  std::vector<std::uint64_t> early;  // clients with items that arrived deleted
  store.each([&](ClientIx ix, const StructList& structs) {
    const std::uint64_t client = store.client_id(ix);
    std::uint64_t before = txn.before(ix);
    if (store.state(ix) == before) return;
    for (std::size_t i = before == 0 ? 0 : structs.find(before); i < structs.size(); ++i) {
      const Item* it = structs[i];
      if (it->is_gc() || !it->parent) continue;
      if (it->is_format() && !it->deleted && busy.insert(it->parent).second) plan.full.push_back(it->parent);
      if (it->deleted && (it->content.is(ContentKind::Deleted) || (it->parent->item && it->parent->item->deleted)) &&
          std::find(early.begin(), early.end(), client) == early.end())
        early.push_back(client);
    }
  });
  if (plan.full.empty() && txn.ds.empty()) return std::nullopt;
  // yjs walks the delete set in the order clients entered it: those from
  // struct integration first, then the update's delete set, highest first
  std::vector<std::uint64_t> order;
  for (const auto& [client, ranges] : txn.ds) order.push_back(client);
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    bool ea = std::find(early.begin(), early.end(), a) != early.end();
    bool eb = std::find(early.begin(), early.end(), b) != early.end();
    return ea != eb ? ea : a > b;
  });
  std::unordered_set<const Item*> walked;
  for (std::uint64_t client : order) {
    auto ix = store.clients.find(client);
    const StructList* list = ix ? store.list(*ix) : nullptr;
    if (!list) continue;
    const StructList& structs = *list;
    std::uint64_t state = store.state(*ix);
    for (auto [clock, len] : txn.ds.at(client)) {
      if (clock >= state) break;
      for (std::size_t i = structs.find(clock); i < structs.size() && structs[i]->id.clock < clock + len; ++i) {
        Item* it = structs[i];
        if (it->is_gc() || !it->parent) continue;
        plan.deleted.push_back(it);
        if (!busy.contains(it->parent) && (it->is_format() || live_format_near(it, walked))) busy.insert(it->parent);
      }
    }
  }
  // yjs cleans when a changed text has formatting; without work it changes nothing
  if (busy.empty()) return std::nullopt;
  bool wanted = false;
  for (const auto& [type, subs] : txn.changed) {
    if (!is_text(type) || (type->item && type->item->deleted)) continue;
    if (busy.contains(type) || holds_format(type)) {
      wanted = true;
      break;
    }
  }
  if (!wanted) return std::nullopt;
  // items elsewhere are neither formats nor next to one: nothing to clean there
  std::erase_if(plan.deleted, [&](const Item* it) { return !busy.contains(it->parent); });
  return plan;
}

void run_format_cleanup(FormatCleanupPlan plan, TxnState& cleanup) {
  std::unordered_set<const Branch*> full(plan.full.begin(), plan.full.end());
  std::unordered_set<const Item*> walked;
  for (Item* item : plan.deleted) {
    if (full.contains(item->parent)) continue;
    if (item->is_format()) {
      full.insert(item->parent);
      plan.full.push_back(item->parent);
    } else if (!walked.contains(item)) {
      clean_gap_around(cleanup, item, walked);
    }
  }
  for (Branch* b : plan.full) clean_leading_gap(cleanup, b);
}

}  // namespace tarvel::crdt::detail
