// Scoped borrowing of the per-cell scratch array flag2 (who may borrow it
// when: see AmrCommons::flag2).
#pragma once

#include "amr/amr_commons.hpp"

namespace korvel {

// Name of a borrower, as the conflict message prints it.
const char* flag2_owner_name(Flag2Owner who);

// Marks flag2 as held by `who` for the lifetime of the guard (or until
// release) and restores the previous holder at its end. A borrower may nest
// its own guards; in a build with KORVEL_CHECK_BOUNDS a guard of another
// borrower while flag2 is held prints which two met and ends the run.
class Flag2Borrow {
 public:
  explicit Flag2Borrow(Flag2Owner who);
  ~Flag2Borrow() { release(); }
  // Ends the borrowing before the end of the scope.
  void release();
  Flag2Borrow(const Flag2Borrow&) = delete;
  Flag2Borrow& operator=(const Flag2Borrow&) = delete;

 private:
  Flag2Owner before_;
  bool held_ = true;
};

}  // namespace korvel
