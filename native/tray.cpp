#include "tray.h"

namespace quorvex {

// Placeholder until the tray lands: the setup hook needs these to succeed.
Status create_main_tray(App&) { return {}; }
Status refresh_tray_menu(App&) { return {}; }

Status update_tray_state(App& app, const TrayStatePayload& payload) {
  if (!app.runtime().tray_state.access([&](TrayStatePayload& state) { state = payload; }))
    return fail("Tray state lock poisoned");
  return refresh_tray_menu(app);
}

}  // namespace quorvex
