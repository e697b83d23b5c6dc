// The program's start-up and shutdown.
#pragma once

namespace ovisto::desktop {

// Runs the program; the value is the process exit status.
int run(int argc, char** argv);

}  // namespace ovisto::desktop
