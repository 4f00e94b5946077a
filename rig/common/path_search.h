// SPDX-License-Identifier: BSD-3-Clause
// Looking a program up as execvp does.
#pragma once

#include <string>

namespace rig::common {

// NAME itself when it holds a '/', else the first executable NAME in $PATH; "" when none is.
std::string find_in_path(const std::string &name);

} // namespace rig::common
