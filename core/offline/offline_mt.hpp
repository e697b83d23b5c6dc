// The offline engine's loader over the engine binding (mt_sys).
#pragma once

#include "core/offline/offline.hpp"

namespace ovisto::offline {

// Loads a core file with the engine's own thread count; the application's model loader.
ModelLoader engine_loader();

}  // namespace ovisto::offline
