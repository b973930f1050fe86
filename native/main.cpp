#include <cstdio>
#include <cstdlib>

#include "commands/command_table.h"
#include "commands/startup.h"
#include "config/assets.h"

int main(int argc, char** argv) {
  int code = quorvex::run(argc, argv, quorvex::embedded_asset_table());
  // Worker threads may still be inside a task; ending here skips static destructors they use.
  std::fflush(nullptr);
  std::_Exit(code);
}
