#include "util/farray.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace korvel::detail {

namespace {
// Blocks from this size on are mapped: whole pages, zero until touched, and
// returned to the system when freed.
constexpr std::size_t map_threshold = std::size_t(1) << 18;
}  // namespace

void* zeroed_alloc(std::size_t bytes) {
  if (bytes < map_threshold) return std::calloc(bytes, 1);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void zeroed_free(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < map_threshold)
    std::free(p);
  else
    munmap(p, bytes);
}

}  // namespace korvel::detail
