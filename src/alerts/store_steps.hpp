#pragma once

#include "base/result.hpp"
#include "base/status.hpp"
#include "history/sqlite.hpp"

// The steps the alert store's statements share, for the files that make up AlertStore.
namespace bidwatch::store_steps {

// Whether a statement with RETURNING gave a row: the change it makes touched something.
inline Result<bool, std::string> touched(Database& db, Statement& statement) {
  const Statement::Step step = statement.step();
  if (step == Statement::Step::failed) return db.error_message();
  if (step == Statement::Step::done) return false;
  if (statement.step() == Statement::Step::failed) return db.error_message();
  statement.reset();
  return true;
}

inline Status ran(Database& db, Statement& statement) {
  if (!statement.run()) return Status::error(db.error_message());
  return {};
}

// Runs `change` in one transaction on `db`, committed when it went well.
template <class Change>
Status in_transaction(Database& db, Change change) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return Status::error(transaction.error());
  if (Status changed = change(); !changed) return changed;  // rolled back as the transaction goes
  return transaction->commit();
}

}  // namespace bidwatch::store_steps
