#pragma once

#include <string>

namespace quorvex {

// The operating system's message for an errno value followed by its number, as every host failure
// text with an OS cause ends: "No such file or directory (os error 2)".
std::string os_error(int error_number);

}  // namespace quorvex
