#pragma once

// Upgrading a yt-dlp the user installed with pip or pipx, through the Python that runs it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

struct PipCandidate {
  std::string program;  // full path
  std::vector<std::string> args;
};

// The ways to upgrade the yt-dlp at `system_path`, most specific first: the Python interpreter
// its "#!" line names (found on `search_path` when the line goes through env) running
// "-m pip install --upgrade yt-dlp", then "pipx upgrade yt-dlp" when the file lives in a pipx
// environment. Never with --break-system-packages: a Python the system's packages own refuses,
// and that refusal is the answer.
std::vector<PipCandidate> pip_candidates(const std::optional<std::string>& system_path,
                                         const std::string& search_path);

// Runs the candidates in order, each bounded in time, and answers the first success.
Result<std::string> upgrade_ytdlp_via_pip(const std::optional<std::string>& system_path);

// Bridge body: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> upgrade_ytdlp_via_pip_command(App& app, const Args& args);

}  // namespace quorvex
