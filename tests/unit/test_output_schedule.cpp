#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/output_schedule.hpp"

using namespace korvel;

namespace {

// An output-time table of the given entries, t and the defaults elsewhere.
void schedule(const std::vector<double>& tout, double t) {
  amr_parameters = {};
  amr_commons = {};
  amr_parameters.noutput = static_cast<std::int32_t>(tout.size());
  for (std::size_t k = 0; k < tout.size(); ++k) amr_parameters.tout(static_cast<std::int32_t>(k) + 1) = tout[k];
  amr_commons.t = t;
  amr_commons.aexp = 1.0;
}

}  // namespace

// The entry a restart goes on with. A table that increases goes on at its
// first entry not reached, or at the stored index when the snapshot test
// left it on a reached one; a restart's table whose later entries lie
// behind the snapshot's stored ones (3, 6, 9, 12 then a spacing of 2) passes
// over them.
TEST(OutputSchedule, ResumedIndexFollowsTheTableAndPassesOverEntriesBehind) {
  const std::vector<double> even = {2, 4, 6, 8};
  const std::vector<double> respaced = {3, 6, 9, 12, 10, 12, 14, 16, 18, 20};
  struct Case {
    std::vector<double> tout;
    double t;
    std::int32_t stored, want;
  };
  const std::vector<Case> cases = {
      {even, 5, 3, 3},        // unchanged table
      {even, 5, 6, 3},        // a run made longer: stored past the old end
      {even, 6, 3, 3},        // the step passed two entries: the stored one is written next
      {even, 9, 6, 5},        // every entry reached
      {respaced, 12, 6, 7},   // from the end of the short run: 14 next
      {respaced, 6, 3, 3},    // from its middle: 9 next
      {respaced, 12.5, 5, 7}, // stored on an entry behind
  };
  for (const Case& c : cases) {
    schedule(c.tout, c.t);
    EXPECT_EQ(resumed_output_index(c.stored), c.want) << "t = " << c.t << ", stored " << c.stored;
  }
}

// The index the snapshot driver moves to: entries behind an earlier one are
// passed over, in tout and in aout; a table left at its defaults has none.
TEST(OutputSchedule, LiveIndexPassesOverEntriesBehindAnEarlierOne) {
  schedule({3, 6, 9, 12, 10, 12, 14}, 0);
  EXPECT_EQ(live_output_index(4), 4);
  EXPECT_EQ(live_output_index(5), 7);
  EXPECT_EQ(live_output_index(6), 7);
  EXPECT_EQ(live_output_index(8), 8);  // past the table
  EXPECT_EQ(live_output_index(MAXOUT + 2), MAXOUT + 1);

  schedule({0, 0, 0}, 0);  // tout not in use
  for (std::int32_t i = 1; i <= 3; ++i) amr_parameters.aout(i) = std::vector<double>{0.5, 0.8, 0.7}[i - 1];
  EXPECT_EQ(live_output_index(2), 2);
  EXPECT_EQ(live_output_index(3), 4);
}

// No snapshot falls due for an entry past the table, though the spare entry
// it reads (tout = 0) is reached by every t from 0 on.
TEST(OutputSchedule, NoEntryPastTheTableIsDue) {
  schedule({2, 4}, 5);
  EXPECT_TRUE(output_entry_due(2));
  EXPECT_TRUE(output_entry_reached(3, 1e-8));
  EXPECT_FALSE(output_entry_due(3));
  EXPECT_FALSE(output_entry_due(MAXOUT + 1));
}
