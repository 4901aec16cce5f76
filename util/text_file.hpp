// Whole text files: written at once under a temporary name and renamed when
// complete, and small ones read whole for every process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvel {

// Writes text to path; a failure prints its reason on this process and ends
// the whole run (abort, code 1), since only this process sees it.
void write_text_file(const std::string& path, std::string_view text);

// A small text file that every process needs (the text files a snapshot
// keeps): process 1 reads it whole and every process parses its text with
// parse, which returns what is wrong with it or an empty text. A file of
// more than most_bytes is refused as it is opened, without reading it.
// Collective.
struct SharedTextFile {
  bool present = false;  // a file has the name (a missing one is no fault)
  // "Error reading <path>: <what>" when the file cannot be read or parse
  // finds it wrong, the same on every process; empty otherwise.
  std::string fault;
};
SharedTextFile read_shared_text_file(const std::string& path, std::uint64_t most_bytes,
                                     const std::function<std::string(const std::string&)>& parse);

}  // namespace korvel
