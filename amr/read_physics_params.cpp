#include "amr/read_physics_params.hpp"

#include <string>
#include <utility>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

void namelist_error(const std::string& line, bool& nml_ok) {
  log(free_line("Error in the namelist"));
  log(line);
  nml_ok = false;
}


// Columns the passive scalars would take after the five gas variables, in
// the order metals, delayed-cooling clock, turbulence memory (one column, two
// with the compressive part), ionised fraction.
void passive_columns() {
  auto& ph = physics_parameters;
  ph.imetal = 6;
  ph.idelay = ph.metal ? ph.imetal + 1 : ph.imetal;
  ph.ivirial1 = ph.ivirial2 = ph.delayed_cooling ? ph.idelay + 1 : ph.idelay;
  if (ph.sf_virial && ph.sf_compressive) ph.ivirial2 = ph.ivirial1 + 1;
  ph.ixion = ph.sf_virial ? ph.ivirial2 + 1 : ph.ivirial2;
}

}  // namespace

void read_physics_params(const nml::NamelistFile& file) {
  auto& c = amr_commons;
  auto& ph = physics_parameters;
  c.omega_b = double(0.045f);
  nml::Group phys("physics_params");
  phys.bind("omega_b", c.omega_b)
      .bind("cooling", ph.cooling)
      .bind("haardt_madau", ph.haardt_madau)
      .bind("metal", ph.metal)
      .bind("isothermal", ph.isothermal)
      .bind("m_star", ph.m_star)
      .bind("t_star", ph.t_star)
      .bind("n_star", ph.n_star)
      .bind("t2_star", ph.t2_star)
      .bind("g_star", ph.g_star)
      .bind("del_star", ph.del_star)
      .bind("eps_star", ph.eps_star)
      .bind("jeans_ncells", ph.jeans_ncells)
      .bind("eta_sn", ph.eta_sn)
      .bind("eta_ssn", ph.eta_ssn)
      .bind("yield", ph.yield)
      .bind("rbubble", ph.rbubble)
      .bind("f_ek", ph.f_ek)
      .bind("ndebris", ph.ndebris)
      .bind("f_w", ph.f_w)
      .bind("mass_gmc", ph.mass_gmc)
      .bind("kappa_ir", ph.kappa_ir)
      .bind("j21", ph.j21)
      .bind("a_spec", ph.a_spec)
      .bind("z_ave", ph.z_ave)
      .bind("z_reion", ph.z_reion)
      .bind("ind_rsink", ph.ind_rsink)
      .bind("delayed_cooling", ph.delayed_cooling)
      .bind("t2max", ph.t2max)
      .bind("self_shielding", ph.self_shielding)
      .bind("smbh", ph.smbh)
      .bind("agn", ph.agn)
      .bind("momentum_feedback", ph.momentum_feedback)
      .bind("units_density", c.units_density)
      .bind("units_time", c.units_time)
      .bind("units_length", c.units_length)
      .bind("neq_chem", ph.neq_chem)
      .bind("ir_feedback", ph.ir_feedback)
      .bind("ir_eff", ph.ir_eff)
      .bind("t_diss", ph.t_diss)
      .bind("t_sne", ph.t_sne)
      .bind("sf_virial", ph.sf_virial)
      .bind("sf_trelax", ph.sf_trelax)
      .bind("sf_tdiss", ph.sf_tdiss)
      .bind("sf_model", ph.sf_model)
      .bind("sf_log_properties", ph.sf_log_properties)
      .bind("sf_imf", ph.sf_imf)
      .bind("mass_star_max", ph.mass_star_max)
      .bind("mass_sne_min", ph.mass_sne_min)
      .bind("sf_compressive", ph.sf_compressive);
  file.read(phys);
}

void derive_physics_params(bool& nml_ok) {
  auto& a = amr_parameters;
  auto& ph = physics_parameters;
  if (!a.hydro) amr_commons.omega_b = 0.0;
  if (ph.t_star > 0.0 || ph.eps_star > 0.0) {
    ph.star = true;
    a.pic = true;
  }
  if (ph.metal) {
    log(free_line("Error: metals need nvar >= ndim+3"));
    log(free_line("Modify hydro_parameters and recompile"));
    nml_ok = false;
  }
  // The delayed-cooling scalar needs a gas column of its own, and no
  // non-equilibrium chemistry solver exists: refused like metals.
  if (ph.delayed_cooling) {
    log(free_line("Error: delayed cooling needs nvar >= ndim+3"));
    log(free_line("Modify hydro_parameters and recompile"));
    nml_ok = false;
  }
  if (ph.neq_chem) {
    log(free_line("Error: neq_chem has no non-equilibrium solver in this build"));
    nml_ok = false;
  }
  // The turbulence memory of sf_virial needs gas columns of its own.
  if (ph.sf_virial) {
    log(free_line("Error: sf_virial needs nvar >= ndim+3"));
    log(free_line("Modify hydro_parameters and recompile"));
    nml_ok = false;
  }
  // Debris particles of kinetic feedback and sink cloud particles both carry
  // negative identities: nothing would tell them apart.
  if (a.sink && ph.f_w > 0.0) {
    log(free_line("Error: sink particles and kinetic feedback (f_w > 0) cannot run together"));
    nml_ok = false;
  }
  if (ph.ind_rsink <= 0.0) namelist_error(free_line("Check ind_rsink"), nml_ok);
  passive_columns();
}

void check_physics_ranges(bool& nml_ok) {
  const auto& ph = physics_parameters;
  const auto& c = amr_commons;
  // Every conversion between code and physical units divides by them.
  const std::pair<const char*, double> units[] = {
      {"units_density", c.units_density}, {"units_time", c.units_time}, {"units_length", c.units_length}};
  for (const auto& [key, v] : units)
    if (!(v > 0.0)) namelist_error(free_line(std::string(key) + " should be above 0, got " + real_text(v)), nml_ok);
  // A star keeps 1 - eta_sn of its mass: outside [0, 1] stars or ejecta
  // get negative masses.
  if (!(ph.eta_sn >= 0.0 && ph.eta_sn <= 1.0))
    namelist_error(free_line("eta_sn should lie between 0 and 1, got " + real_text(ph.eta_sn)), nml_ok);
  // A negative efficiency or mass loading gives negative expected star
  // counts or masses; a negative density threshold negative star masses; a
  // negative delay a supernova before the star's birth, which never comes;
  // a negative temperature floor a floor that keeps dense gas from forming
  // stars; a negative star-formation time scale leaves star formation off
  // without a word.
  const std::pair<const char*, double> signs[] = {{"f_w", ph.f_w},         {"eps_star", ph.eps_star},
                                                  {"n_star", ph.n_star},   {"t_sne", ph.t_sne},
                                                  {"t2_star", ph.t2_star}, {"t_star", ph.t_star}};
  for (const auto& [key, v] : signs)
    if (!(v >= 0.0)) namelist_error(free_line(std::string(key) + " should not be negative, got " + real_text(v)), nml_ok);
  // The cooling solver starts from T/mu cut at t2max: at or below 0 every
  // cell starts from a temperature that is not positive.
  if (ph.cooling && !(ph.t2max > 0.0))
    namelist_error(free_line("t2max should be above 0 with cooling, got " + real_text(ph.t2max)), nml_ok);
}

}  // namespace korvel
