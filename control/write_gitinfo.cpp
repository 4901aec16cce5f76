/*
 * Stores the build date, patch directory, remote repository, local branch and last commit in
 * amr_commons, each passed through field80, and logs them between two blank lines. gitinfo_lines
 * reads those stored fields, so write_gitinfo must fill them before the lines say anything. The
 * makefile and patch texts that the build recorded go to files by name.
 */
#include "control/write_gitinfo.hpp"

#include "amr/amr_commons.hpp"
#include "control/buildinfo.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {
// Values are held in 80-character fields.
std::string field80(std::string_view s) { return std::string(trim_right(pad(s, 80))); }

}  // namespace

std::string gitinfo_lines() {
  const auto& a = amr_commons;
  std::string s;
  // The labels share one width, so every value starts in the same column; trim drops the blanks
  // that field80 left on the left.
  s += fformat("(\" compile date = \",A)", trim(a.builddate)) + "\n";
  s += fformat("(\" patch dir    = \",A)", trim(a.patchdir)) + "\n";
  s += fformat("(\" remote repo  = \",A)", trim(a.gitrepo)) + "\n";
  s += fformat("(\" local branch = \",A)", trim(a.gitbranch)) + "\n";
  s += fformat("(\" last commit  = \",A)", trim(a.githash)) + "\n";
  return s;
}

void write_gitinfo() {
  auto& a = amr_commons;
  // Each value is padded to 80 characters and its trailing blanks are then dropped before it is
  // stored.
  a.builddate = field80(buildinfo::build_date());
  a.patchdir = field80(buildinfo::patch_dir());
  a.gitrepo = field80(buildinfo::remote_repo());
  a.gitbranch = field80(buildinfo::local_branch());
  a.githash = field80(buildinfo::last_commit());
  log(free_line(" "));
  log_raw(gitinfo_lines());
  log(free_line(" "));
}

void output_makefile(const std::string& filename) { write_text_file(filename, buildinfo::makefile_text()); }

void output_patch(const std::string& filename) { write_text_file(filename, buildinfo::patches_text()); }

}  // namespace korvel
