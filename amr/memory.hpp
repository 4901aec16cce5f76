// Resident memory of this process and its report in the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvel {

// Resident memory in 4096-byte pages, from /proc/self/stat; 0 when it cannot
// be read.
void getmem(float& outmem);
// The same from another statistics file (tests).
void getmem(float& outmem, const std::filesystem::path& statfile);
// The resident pages in the text of a statistics file; an empty text is a
// failed read (reported on the log) and gives 0, as does an unparsable one.
float getmem_text(std::string_view text);

// Physical memory of this machine in bytes; 0 when the system does not say.
std::uint64_t machine_memory();

// Prints one "Used memory" line for usedmem pages, in TB, GB, MB or kB by size;
// nothing at 1024 bytes or less.
void writemem(float usedmem);

}  // namespace korvel
