/*
 * Names the borrowers of flag2 for messages and records which one holds it. The constructor saves
 * the previous holder and installs the new one, and release puts the saved holder back. In a
 * KORVEL_CHECK_BOUNDS build, a different borrower taking flag2 while it is held logs both names
 * and ends the run.
 */
#include "amr/flag2_borrow.hpp"

#include <string>

#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

const char* flag2_owner_name(Flag2Owner who) {
  switch (who) {
    case Flag2Owner::None: return "nobody";
    case Flag2Owner::Refine: return "refinement authorisation";
    case Flag2Owner::FlagSmooth: return "flag smoothing";
    case Flag2Owner::CommBuild: return "communicator build";
    case Flag2Owner::Balance: return "load balance";
    case Flag2Owner::Defrag: return "defragmentation";
    case Flag2Owner::ClumpLabels: return "clump labels";
    case Flag2Owner::StarCounts: return "star counts";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

Flag2Borrow::Flag2Borrow(Flag2Owner who) : before_(amr_commons.flag2_owner) {
#ifdef KORVEL_CHECK_BOUNDS
  if (before_ != Flag2Owner::None && before_ != who) {
    log_all(std::string("flag2 borrowed for ") + flag2_owner_name(who) + " while held for " +
            flag2_owner_name(before_));
    abort_run();
  }
#endif
  amr_commons.flag2_owner = who;
}

void Flag2Borrow::release() {
  // held_ lets the destructor call this after an explicit release without restoring the holder a
  // second time.
  if (!held_) return;
  amr_commons.flag2_owner = before_;
  held_ = false;
}

}  // namespace korvel
