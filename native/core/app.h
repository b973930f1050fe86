#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/runtime_state.h"

typedef struct _GtkWindow GtkWindow;

namespace quorvex {

class AppBinChildren;

// What command bodies, the setup hook and the tray and window handlers reach of the running
// application. The desktop shell and the headless test bridge each provide one.
class App {
 public:
  virtual ~App() = default;

  virtual RuntimeState& runtime() = 0;
  virtual AppBinChildren& children() = 0;

  // Sends a host event to every listener of the front end. Safe from any thread: delivery
  // always happens on the main thread.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // The window "main", or nullptr when there is none (the headless bridge). Main thread only.
  virtual GtkWindow* main_window() = 0;

  // Asks for the end of the process with this code. The front end is asked first, so that it can
  // write what it has pending, and the tools still running are ended on the way out.
  virtual void request_exit(int code) = 0;

  // Ends the process with this code once the tools still running have ended; the front end has
  // written what it had pending and asked for this itself.
  virtual void end_process(int code) { request_exit(code); }
};

}  // namespace quorvex
