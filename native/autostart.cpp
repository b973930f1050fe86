#include "autostart.h"

namespace quorvex {

// Placeholder until launch at sign-in lands.
Status register_autostart_service(const std::vector<std::string>&) { return {}; }
Result<bool> is_autostart_enabled() { return fail("is_autostart_enabled is not implemented yet"); }
Status set_autostart_enabled(bool) { return fail("set_autostart_enabled is not implemented yet"); }

}  // namespace quorvex
