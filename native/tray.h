/*
 * Declares the tray's hooks for creating the tray, refreshing its menu and storing new tray state.
 */
#pragma once

#include "app.h"
#include "result.h"

namespace quorvex {

Status create_main_tray(App& app);
Status refresh_tray_menu(App& app);
Status update_tray_state(App& app, const TrayStatePayload& payload);

}  // namespace quorvex
