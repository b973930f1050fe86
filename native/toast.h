/*
 * Declares the call that sends a native Windows toast for the app.
 */
#pragma once

#include "app.h"
#include "result.h"

namespace quorvex {

Status send_native_windows_toast(App& app, const NativeWindowsToastPayload& payload);

}  // namespace quorvex
