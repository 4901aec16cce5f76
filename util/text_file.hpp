// Whole text files written at once under a temporary name and renamed when
// complete.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Writes text to path; a failure prints its reason on this process and ends
// the whole run (abort, code 1), since only this process sees it.
void write_text_file(const std::string& path, std::string_view text);

}  // namespace korvel
