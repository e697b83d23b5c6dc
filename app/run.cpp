#include "app/run.hpp"

namespace ovisto::desktop {

int run(int, char**) { return 0; }

}  // namespace ovisto::desktop
