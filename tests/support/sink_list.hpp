// The fixture of the sink tests without a mesh: default records with sinks,
// gas and particles on, levels 3..5 of a unit box, room for 8 sinks, in a
// scratch directory; add appends a sink to the list. One type for every test
// file of the Sinks suite.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "amr/amr_parameters.hpp"
#include "control/records.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "support/scratch_dir.hpp"

class Sinks : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace korvel;
    reset_records();
    auto& p = amr_parameters;
    p.sink = p.pic = p.hydro = true;
    p.levelmin = 3;
    p.nlevelmax = 5;
    p.boxlen = 1.0;
    pm_parameters.nsinkmax = 8;
    pm_parameters.npartmax = 4;
    scratch_.emplace();
  }
  void TearDown() override { scratch_.reset(); }
  // A sink appended to the list.
  std::int32_t add(double m, std::array<double, 3> x, std::array<double, 3> v, double t = 0.0) {
    auto& s = korvel::sink_commons;
    const std::int32_t i = ++s.nsink;
    s.idsink(i) = ++s.nindsink;
    s.msink(i) = m;
    s.tsink(i) = t;
    for (int d = 1; d <= 3; ++d) {
      s.xsink(i, d) = x[std::size_t(d - 1)];
      s.vsink(i, d) = v[std::size_t(d - 1)];
    }
    return i;
  }
  std::optional<testsupport::ScratchDir> scratch_;
};
