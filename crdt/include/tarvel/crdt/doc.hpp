#pragma once
// A CRDT document in the Yjs data model exchanging version-1 updates.
//
//   Doc doc(42);
//   auto txn = doc.try_transact("origin");        // one write transaction at a time
//   doc.get_or_insert_map("entities").insert(*txn, "k", Any(1.0));
//   txn->commit();                                // observers run here
//   Bytes update = doc.encode_diff({});           // everything since an empty state
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/crdt/types.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::crdt {

namespace detail {
struct DocState;
struct TxnState;
struct Access;
}

class Doc;

// Read access to a document; a write transaction is one too.
class ReadTxn {
 public:
  explicit ReadTxn(const Doc& doc);
  const Doc& doc() const { return *doc_; }

 protected:
  const Doc* doc_;
};

// A write transaction. It commits when committed explicitly or destroyed:
// changes made so far stay (also after an error), deleted content is
// garbage-collected, adjacent items are merged and observers run.
class Transaction : public ReadTxn {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  const std::string& origin() const;
  // Decodes the whole update first; on error nothing is applied.
  std::expected<void, UpdateError> apply_update(std::span<const std::uint8_t> update);
  // The changes of this transaction so far (new structs and deletions).
  Bytes encode_update() const;
  void commit();

 private:
  friend class Doc;
  friend struct detail::Access;
  detail::TxnState& state() const { return *state_; }
  Transaction(Doc& doc, std::string origin);
  std::unique_ptr<detail::TxnState> state_;
};

enum class TransactError : std::uint8_t { AlreadyOpen };

using ObserverId = std::uint64_t;
using DeepObserver = std::function<void(const Transaction&, const std::vector<Event>&)>;

class Doc {
 public:
  struct Options {
    bool gc = true;  // drop deleted content at commit
  };
  // The client id is never changed by the document.
  explicit Doc(std::uint64_t client_id);
  Doc(std::uint64_t client_id, Options options);
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  std::uint64_t client_id() const;

  std::expected<Transaction, TransactError> try_transact(std::string origin = {});
  ReadTxn read() const { return ReadTxn(*this); }
  bool transaction_open() const;

  // Root types, created on first use (also by an update that refers to them).
  MapRef get_or_insert_map(std::string_view name);
  XmlFragmentRef get_or_insert_xml_fragment(std::string_view name);
  XmlTextRef get_or_insert_xml_text(std::string_view name);
  bool has_root(std::string_view name) const;
  std::vector<std::string> root_names() const;
  // The map keys the document has learnt, in the order it learnt them. None is ever
  // forgotten, so a caller that keeps the count it has read reads only the new ones.
  std::size_t key_count() const;
  std::string_view key_name(std::size_t i) const;  // i < key_count()

  StateVector state_vector() const;
  // Structs the given state lacks plus the whole delete set, as yjs's
  // encodeStateAsUpdate writes it (structs still waiting for their
  // dependencies are not included). It refreshes the deleted runs the document keeps for
  // each client, so it is not for two threads at once.
  Bytes encode_diff(const StateVector& since) const;
  // Opens a transaction with the origin, applies and commits.
  std::expected<void, UpdateError> apply_update(std::span<const std::uint8_t> update, std::string origin = {});
  // Whether structs or deletions wait for missing dependencies.
  bool has_pending() const;

  // Observes changes at and below a type; runs synchronously at commit,
  // while the transaction is still open (so no write transaction can be
  // opened from the callback). Events come sorted by path length.
  ObserverId observe_deep(const TypeRef& type, DeepObserver observer);
  void unobserve_deep(const TypeRef& type, ObserverId id);

 private:
  friend struct detail::Access;
  detail::DocState& state() const { return *state_; }

  std::unique_ptr<detail::DocState> state_;
};

}  // namespace tarvel::crdt
