/*
 * Dumps the cooling table held in cooling_commons as framed records in a fixed order: sizes, axes,
 * rates, slopes, mu, then species. Only commit completes the file.
 */
#include "cooling/output_cool.hpp"

#include "cooling/cooling_commons.hpp"
#include "util/record_file.hpp"

namespace korvel {

void output_cool(const std::string& filename) {
  const auto& t = cooling_commons.table;
  try {
    RecordWriter out(filename);
    out.record(t.n1, t.n2);
    out.record(t.nh);
    out.record(t.t2);
    out.record(t.cool);
    out.record(t.heat);
    out.record(t.cool_com);
    out.record(t.heat_com);
    out.record(t.metal);
    out.record(t.cool_prime);
    out.record(t.heat_prime);
    out.record(t.cool_com_prime);
    out.record(t.heat_com_prime);
    out.record(t.metal_prime);
    out.record(t.mu);
    out.record(t.n_spec);
    out.commit();
  } catch (const RecordFileError& e) {
    // Any failed record or commit lands here and ends the run.
    abort_on_file_error(e);
  }
}

}  // namespace korvel
