#include "app/screens/screen.hpp"

namespace ovisto::desktop::screens {

// One case per screen as it is delivered.
std::unique_ptr<Screen> create(Route route) {
    switch (route) {
        default:
            return nullptr;
    }
}

}  // namespace ovisto::desktop::screens
