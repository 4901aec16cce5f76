/*
 * Builds the run information text and writes it through an AtomicFile in two stages.
 * write_info_pending writes the text and leaves the file complete under its temporary name.
 * commit_or_abort then gives it its final name, so a caller can commit at a later point.
 * output_info runs both stages in that order. info_text gathers counters, parameters, cosmology
 * and unit scales, then the domain decomposition. A failure to open the file is logged and ends
 * the run through abort_run; write and commit failures go to abort_on_file_error.
 */
#include "amr/run_info.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/units.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Names are shown in an 80-character field, never cut.
std::string name80(const std::string& name) { return name.size() >= 80 ? name : pad(name, 80); }

}  // namespace

std::string info_text() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  // units fills six scale factors, but only the length, density and time scales are written below.
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  std::string s;
  auto line = [&s](const std::string& l) {
    s += l;
    s += '\n';
  };
  line(fformat("(\"ncpu        =\",I11)", a.ncpu));
  line(fformat("(\"ndim        =\",I11)", ndim));
  line(fformat("(\"levelmin    =\",I11)", p.levelmin));
  line(fformat("(\"levelmax    =\",I11)", p.nlevelmax));
  line(fformat("(\"ngridmax    =\",I11)", p.ngridmax));
  line(fformat("(\"nstep_coarse=\",I11)", a.nstep_coarse));
  line("");
  // The length of one coarse cell along x.
  line(fformat("(\"boxlen      =\",E23.15)", p.boxlen / double(p.icoarse_max - p.icoarse_min + 1)));
  line(fformat("(\"time        =\",E23.15)", a.t));
  line(fformat("(\"aexp        =\",E23.15)", a.aexp));
  line(fformat("(\"H0          =\",E23.15)", a.h0));
  line(fformat("(\"omega_m     =\",E23.15)", a.omega_m));
  line(fformat("(\"omega_l     =\",E23.15)", a.omega_l));
  line(fformat("(\"omega_k     =\",E23.15)", a.omega_k));
  line(fformat("(\"omega_b     =\",E23.15)", a.omega_b));
  line(fformat("(\"unit_l      =\",E23.15)", scale_l));
  line(fformat("(\"unit_d      =\",E23.15)", scale_d));
  line(fformat("(\"unit_t      =\",E23.15)", scale_t));
  line("");
  line(fformat("(\"ordering type=\",A80)", pad(p.ordering, 80)));

  // Under bisection ordering each process gets seven lines: three minimum box coordinates, three
  // maximum ones and its load as a real number, so ncpu = 2 gives 14 lines.
  if (p.ordering_kind == Ordering::Bisection) {
    const auto& d = bisection;
    for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
      for (int k = 1; k <= 3; ++k) line(fformat("(E23.15)", d.bisec_cpubox_min(icpu, k)));
      for (int k = 1; k <= 3; ++k) line(fformat("(E23.15)", d.bisec_cpubox_max(icpu, k)));
      line(fformat("(E23.15)", double(d.bisec_cpu_load(icpu))));
    }
  } else {
    // Otherwise domain idom spans bound_key(idom-1) to bound_key(idom), so bound_key is read at
    // indices 0 through ndomain.
    line(fformat("(\"   DOMAIN   ind_min                 ind_max\")"));
    for (std::int32_t idom = 1; idom <= a.ndomain; ++idom)
      line(fformat("(I8,1X,E23.15,1X,E23.15)", idom, a.bound_key(idom - 1), a.bound_key(idom)));
  }
  return s;
}

std::string info_write_error(const std::string& filename) {
  // name80 pads a name shorter than 80 characters and leaves a longer one whole.
  return free_line("Error - Could not write ", name80(filename));
}

std::unique_ptr<AtomicFile> write_info_pending(const std::string& filename) {
  if (amr_parameters.verbose) log(free_line("Entering output_info"));
  // The whole text is built before the file is opened.
  const std::string text = info_text();
  std::unique_ptr<AtomicFile> f;
  try {
    f = std::make_unique<AtomicFile>(filename, "w");
  } catch (const RecordFileError& e) {
    log_all(info_write_error(filename));
    log_all(e.what());
    abort_run();
  }
  try {
    f->write(text);
    // After close_pending the file exists only under its temporary name until commit_or_abort
    // renames it.
    f->close_pending();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e);
  }
  return f;
}

void commit_or_abort(AtomicFile& f) {
  try {
    f.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e);
  }
}

void output_info(const std::string& filename) {
  auto f = write_info_pending(filename);
  commit_or_abort(*f);
}

}  // namespace korvel
