// The keys of the run-state file (control/run_state_file.hpp) as its writer
// and its reader share them: the words of the file, the settings that decide
// which keys hold values, and the state a reading holds.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "control/kept_sink_values.hpp"
#include "util/fformat.hpp"

namespace korvel::run_state {

inline constexpr const char* heading_first = "# run state that a restart goes on from";
inline constexpr const char* heading = "# run state that a restart goes on from, format 2";
inline constexpr const char* closing = "end";
inline constexpr const char* none = "none";

// Values per sink of one level's force and accretion-zone sums, in the
// order KeptSinkLevel gives.
inline constexpr int sink_level_values = 10;

inline bool read_exact(const std::string& word, double& x) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), x);
  return r.ec == std::errc() && r.ptr == word.data() + word.size() && std::isfinite(x);
}

template <class I>
bool read_int(const std::string& word, I& x) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), x);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// A word of the file as a message quotes it: long ones cut.
inline std::string shown(const std::string& word) {
  constexpr std::size_t most = 40;
  return word.size() <= most ? word : word.substr(0, most) + "...";
}

inline bool movie_on() { return amr_parameters.movie && amr_parameters.imovout >= 1; }
inline bool bisection_on() { return amr_parameters.ordering_kind == Ordering::Bisection; }
inline bool cooling_table_on() { return physics_parameters.cooling && !physics_parameters.neq_chem; }

// The settings that make the frame table: a kept frame number counts only
// under the same table.
std::string movie_times_text();

// The largest file a run of these settings writes, with room to spare: a
// longer one is refused before it is read.
std::uint64_t most_file_bytes();

// The frame table a kept frame number belongs to.
struct MovieTimes {
  std::int32_t imovout = 0;
  double tstart = 0.0, tend = 0.0, astart = 0.0, aend = 0.0;
  std::string text;  // as written, to compare with this run's table
};

// What the file holds, as read.
struct KeptState {
  int format = 1;
  std::vector<int> igauss;
  std::vector<double> gaussbak;
  std::optional<std::int32_t> imov;
  std::optional<MovieTimes> movie_times;
  std::optional<double> tested_aexp, tested_t;
  std::vector<double> focal;
  int focal_line = 0;       // the line of focal_frame, 0 when it has none
  bool focal_none = false;  // focal_frame none in a file of the second format
  std::vector<std::int64_t> cpu_load;
  std::optional<double> texp, cooling_table_aexp;
  std::optional<std::int32_t> nlevelmax_part;
  std::optional<std::vector<double>> sink_rates;
  bool sink_rates_none = false;  // sink_rates none in a file of the second format
  std::vector<KeptSinkLevel> sink_levels;

  // The frame table is this run's, and the kept frame number is the one
  // the restart goes on with.
  bool same_frame_table() const;
};

// Parses the text of a file into k; returns what is wrong, or an empty
// text.
std::string parse(const std::string& text, KeptState& k);

// Once parsed, against the frames the run left: drawn(i) tells whether the
// run drew the maps of projection i (1..nmov) in the frame before the kept
// frame number. focal_frame none where a projection was drawn, or, for this
// restart's perspective projections, a focal length of 0 or below for the
// first (drawn in every frame) or a drawn one, or a drawn one's length that
// its camera never takes, is a fault; returns what is wrong, or an empty
// text.
std::string check_drawn_focal(const KeptState& k, const std::vector<bool>& drawn);

}  // namespace korvel::run_state
