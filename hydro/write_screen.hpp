// Screen hook of the gas snapshot.
#pragma once

namespace korvel {

// An empty hook, called first by every snapshot on every process.
void write_screen();

}  // namespace korvel
