// A movie map file as the frame writer leaves it: the time stamp and the
// three frame extents, the map size, the map row after row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/record_file.hpp"

namespace testsupport {

struct MapFile {
  std::array<double, 4> stamp;
  std::int32_t nw, nh;
  std::vector<float> map;
};

inline MapFile read_map(const std::string& name) {
  korvel::RecordReader in(name);
  MapFile m;
  in.record(m.stamp);
  std::array<std::int32_t, 2> n;
  in.record(n);
  m.nw = n[0];
  m.nh = n[1];
  m.map.resize(std::size_t(m.nw) * m.nh);
  in.record(m.map);
  return m;
}

}  // namespace testsupport
