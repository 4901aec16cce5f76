// The snapshot signal: SIGUSR1 asks for a snapshot at the next coarse step.
#pragma once

namespace korvel {

void output_signal(int signo);
void install_output_signal();

}  // namespace korvel
