// quorvex-guard: started by each instance of the app (and of the bridge) beside itself, it waits
// for that instance to end and then ends every tool the instance left running, so that a crash or
// a kill never leaves yt-dlp or aria2c writing a download's folder. It links none of the desktop's
// libraries, so it costs little to start and to keep. Arguments: the owner's mark; the owner's
// pipe is its descriptor 3 (platform/tool_owner.h).

#include "platform/tool_owner.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quorvex::platform::guard_tools(quorvex::platform::kToolGuardOwnerFd, argv[1]);
  return 0;
}
