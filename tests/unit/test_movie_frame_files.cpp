// The files of a movie frame are put in place together: a frame that cannot
// be drawn ends the run saying which file failed and why, and leaves no file
// of itself behind, final or temporary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "movies/movie.hpp"
#include "movies/read_movie_params.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Every file and folder under the movie folders, as relative paths; a
// movie folder itself only where something other than a folder has its name.
std::set<std::string> movie_entries() {
  std::set<std::string> out;
  for (const char* dir : {"movie1", "movie2"}) {
    if (!fs::exists(dir)) continue;
    if (!fs::is_directory(dir)) {
      out.insert(dir);
      continue;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
  }
  return out;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frame 7 of two projections (along x and y) with a sink table and two maps
// each: dens (no gas, all 0) and dm of one particle.
class FrameFiles : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    pm_commons = {};
    pm_parameters = {};
    sink_commons = {};
    movie_commons = {};
    auto& p = amr_parameters;
    p.movie = p.pic = p.sink = true;
    p.imovout = 10;
    p.tendmov = 1.0;
    p.proj_axis = "xy";
    p.nw_frame = 4;
    p.nh_frame = 2;
    for (int i : {1, 3}) {
      p.deltax_frame(i) = 1.0;
      p.deltay_frame(i) = 0.5;
    }
    p.movie_vars(1) = p.movie_vars(6) = 1;
    set_movie_times();
    pm_parameters.npartmax = 1;
    pm_commons.xp.resize(1, 3);
    pm_commons.mp.resize(1);
    for (int d = 1; d <= 3; ++d) pm_commons.xp(1, d) = 0.4;
    pm_commons.mp(1) = 1.0;
    amr_commons.t = 0.7;
    amr_commons.imov = 7;
  }
  testsupport::ScratchDir scratch_;
};

// Drawn: every file in place, none under a temporary name, and the run
// information the same in both folders.
TEST_F(FrameFiles, AWholeFrameIsInPlace) {
  output_frame();
  const std::set<std::string> whole = {"movie1/info_00007.txt", "movie1/sink_00007.txt", "movie1/dens_00007.map",
                                       "movie1/dm_00007.map",   "movie2/info_00007.txt", "movie2/dens_00007.map",
                                       "movie2/dm_00007.map"};
  EXPECT_EQ(movie_entries(), whole);
  EXPECT_EQ(read_file("movie1/info_00007.txt"), read_file("movie2/info_00007.txt"));
  EXPECT_NE(read_file("movie1/info_00007.txt"), "");
}

// Something in the way of one file of the frame, at each stage of its
// writing: a folder, the run information (first and copied), the maps'
// temporary and final names, the sink table. Each case starts from no movie
// folder (a death test's child replays the cases before its own).
TEST_F(FrameFiles, AFrameThatCannotBeDrawnLeavesNothing) {
  struct Case {
    const char* blocker;  // a directory, or a regular file where it ends in '~'
    std::string message;
  };
  // The run information's name is shown in an 80-column field.
  const std::string info_pad(80 - std::string("movie1/info_00007.txt").size(), ' ');
  const Case cases[] = {
      {"movie2~", " Error - Could not create movie2/ error code= +17\n movie2/ exists and is not a directory\n"},
      {"movie1/info_00007.txt.tmp",
       " Error - Could not write movie1/info_00007.txt" + info_pad +
           "\nCannot open file movie1/info_00007.txt for writing: "
       "Is a directory\n Movie frame 00007 is not written: no file of it is kept\n"},
      {"movie2/info_00007.txt.tmp",
       " Error - Could not write movie2/info_00007.txt" + info_pad +
           "\nCannot open file movie2/info_00007.txt for writing: "
       "Is a directory\n Movie frame 00007 is not written: no file of it is kept\n"},
      {"movie2/dm_00007.map.tmp",
       " Error - Could not open movie2/dm_00007.map\nCannot open file movie2/dm_00007.map for writing: "
       "Is a directory\n Movie frame 00007 is not written: no file of it is kept\n"},
      {"movie2/dm_00007.map",
       " Error - Could not open movie2/dm_00007.map\nCannot put movie2/dm_00007.map.tmp in place: "
       "movie2/dm_00007.map is a directory\n Movie frame 00007 is not written: no file of it is kept\n"},
      {"movie1/sink_00007.txt",
       " Error - Could not write movie1/sink_00007.txt\nCannot put movie1/sink_00007.txt.tmp in place: "
       "movie1/sink_00007.txt is a directory\n Movie frame 00007 is not written: no file of it is kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocker);
    fs::remove_all("movie1");
    fs::remove_all("movie2");
    std::string blocker = c.blocker;
    if (blocker.back() == '~') {
      blocker.pop_back();
      std::ofstream(blocker) << "x";
    } else {
      fs::create_directories(blocker);
    }
    amr_commons.imov = 7;
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          output_frame();
        },
        testing::ExitedWithCode(1), c.message);
    EXPECT_EQ(movie_entries(), std::set<std::string>{blocker});
  }
}

}  // namespace
}  // namespace korvel
