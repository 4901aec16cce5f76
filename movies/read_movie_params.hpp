// Settings of the movie frames and the light cone: the optional groups
// lightcone_params and movie_params, the frame-time tables derived from them
// and the map switches named in movie_vars_txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/namelist.hpp"

namespace korvel {

// Frame numbers name the frame files with five digits.
inline constexpr int max_movie_frames = 99999;
// Pixels of one map: a map is one record of 4-byte reals, whose byte count
// is a 4-byte signed integer.
inline constexpr long max_frame_pixels = 2147483647L / 4;

// Bind the keys of each group to their fields of amr_parameters.
void bind_lightcone_params(nml::Group& g);
void bind_movie_params(nml::Group& g);

// Reads lightcone_params, then movie_params; an absent group keeps its
// defaults. Read errors (NamelistError) reach the caller.
void read_movie_params(const nml::NamelistFile& file);

// Faults of the light-cone settings when lightcone is on, one text each:
// a half opening angle outside 0 < angle < 90 degrees selects nothing
// (its tangent is negative, zero or infinite) while the replica walk spans
// its tangent times the distance.
std::vector<std::string> lightcone_params_faults();

// Entry i of a frame-time table of n frames from start (entry 0) to end
// (entry n), as the tables are built.
double movie_frame_time(long i, double start, double end, std::int32_t n);

// Builds tmovout and amovout (frames 0..imovout) when imovout >= 1, and
// switches movie off when neither end time nor end expansion factor is set.
void set_movie_times();

// Switches on movie_vars(k) for every map kind named in movie_vars_txt, then
// refuses settings no frame could be drawn with (a clean stop with status 1).
void set_movie_vars();

// Whether the per-projection settings allow frames to be drawn; prints one
// line for each fault (on process 1). Always true when no frame can be due.
bool movie_params_ok();

}  // namespace korvel
