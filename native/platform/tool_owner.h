#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::platform {

// Every tool the app starts carries in its environment, under this name, the mark of the
// instance that started it, "<process id>:<start time>:<session>:<data folder>", and so does
// everything the tool starts in turn (yt-dlp's aria2c and ffmpeg), since the environment is
// inherited. A tool runs in a process group of its own inside the app's session, so nothing else
// ties it to the app: when the app dies without ending its tools (killed outright, crashed, its
// session ended), the mark is what finds them, and the data folder in it keeps apart instances of
// other data folders (tests side by side, a portable copy).
//
// The mark alone does not make a process a tool's: a program that a tool's command detached (a
// player or an upload that "--exec" starts with "&", nohup or setsid) carries it too, and is the
// user's. Only what still runs under a tool is ended: the tool, which leads its group in the
// session the mark names, and what it started that still has its parents up to the tool in that
// group (platform/process_list.h).
inline constexpr char kToolOwnerVariable[] = "QUORVEX_TOOL_OWNER";

// The guard's program, beside the app's own, and the descriptor on which it learns that its owner
// has ended: the reading end of a pipe whose writing end only the owner holds, which the kernel
// closes however the owner ends.
inline constexpr char kToolGuardProgram[] = "quorvex-guard";
inline constexpr int kToolGuardOwnerFd = 3;

// Makes this process the owner of the tools it starts from now on (spawn_child marks them) and:
// - starts `guard_program` (when there is one), which waits for this process to end, however it
//   ends, and then ends every tool that carries this process's mark;
// - ends, on a thread of its own, every tool that an instance of `data_folder` which no longer
//   runs left behind (one whose guard died with it), and holds the start of this instance's
//   tools until that is done, so a download's folder never has two writers.
// Call it once, before the first tool starts.
void own_tools(const std::string& data_folder, const std::string& guard_program);

// The guard's work (see own_tools): waits until the reading end `owner_end` reaches its end, then
// ends every tool's process that carries `mark`, as end_tools_of_ended_owners does.
void guard_tools(int owner_end, const std::string& mark);

// The mark spawn_child gives the tools it starts, or empty before own_tools.
const std::string& tool_owner_mark();

// Holds the start of marked tools until as many `release_tool_starts` have come: while the tools
// of a run that is being taken over still end, none of the run that takes over may start.
void hold_tool_starts();
void release_tool_starts();
void wait_until_tools_may_start();

// Ends every tool's process that carries the mark of an instance of `data_folder` that no longer
// runs: asked to end first (SIGTERM), as a pause asks, so that aria2c saves its control file and
// the next run continues the partial file, and killed when kEndGraceTime is up. A process of this
// instance, or of an instance that still runs, is never touched. Answers how many there were.
std::size_t end_tools_of_ended_owners(const std::string& data_folder);

// Ends, in the same way, the processes of the tools this process started that lead `groups`: what
// still runs under them, but no program their commands detached, though it may keep the group.
std::size_t end_tool_groups(const std::vector<pid_t>& groups);

}  // namespace quorvex::platform
