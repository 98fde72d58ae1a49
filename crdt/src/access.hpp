#pragma once
// The library's own way into the internals behind the public handles.
#include "store.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::crdt::detail {

struct Access {
  static DocState& state(const Doc& doc) { return doc.state(); }
  static TxnState& state(const Transaction& txn) { return txn.state(); }
  static Branch* branch(const TypeRef& type) { return type.branch(); }
};

}  // namespace tarvel::crdt::detail
