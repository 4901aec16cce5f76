// Sink files of a snapshot: the sink file of each process (framed records a
// restart reads back) and the sink tables in text (solar masses) and
// comma-separated text (code units).
#pragma once

#include <string>

namespace korvel {

// Reads the sink file stem + CCCCC of this process into the sink list; a
// missing, short or oversized file ends the whole run (abort).
void read_sink_file(const std::string& stem);

// One line of the comma-separated table for sink i (262 characters).
std::string sink_csv_line(int i);

// Snapshot writers: this process's sink file (filename followed by the
// five-digit process number), the sink table as text and as comma-separated
// text (process 1, no messages). Collective.
void backup_sink(const std::string& filename);
void output_sink(const std::string& filename);
void output_sink_csv(const std::string& filename);

}  // namespace korvel
