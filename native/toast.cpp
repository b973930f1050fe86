/*
 * Reports a failure for every native Windows toast request, whatever the payload.
 */
#include "toast.h"

namespace quorvex {

Status send_native_windows_toast(App&, const NativeWindowsToastPayload&) {
  return fail("send_native_windows_toast is not implemented yet");
}

}  // namespace quorvex
