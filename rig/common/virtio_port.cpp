// SPDX-License-Identifier: BSD-3-Clause
#include "virtio_port.h"

#include "files.h"

#include <dirent.h>

namespace rig::common {

namespace {

constexpr char kPortsDir[] = "/sys/class/virtio-ports";

} // namespace

std::string virtio_port_node(const std::string &name)
{
    DIR *dir = opendir(kPortsDir);
    if (dir == nullptr)
        return "";
    std::string found;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.' &&
            read_file(std::string(kPortsDir) + "/" + entry->d_name + "/name") == name + "\n") {
            found = std::string("/dev/") + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace rig::common
