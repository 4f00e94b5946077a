// SPDX-License-Identifier: BSD-3-Clause
#include "proc.h"

#include "common/files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Reads one process's figures from the text files Linux keeps under /proc: CPU time, a status
// field, open descriptors, and context switches over all its tasks. The readers keep no state and
// open their files afresh, so a caller can take a counter twice and subtract. task_files only
// builds paths, and context_switches opens each of them in turn.
bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool read_cpu(pid_t pid, ProcCpu &cpu)
{
    const std::string text =
        rig::common::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // Fields after the command name, which may hold spaces: state is field 3, utime field 14.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string word; in >> word;)
        fields.push_back(word);
    if (fields.size() < 15)
        return false;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    auto at = [&](size_t n) { return std::strtod(fields[n - 3].c_str(), nullptr) / tick; };
    cpu.self_s = at(14) + at(15);
    cpu.children_s = at(16) + at(17);
    return true;
}

// The colon in the key stops a name from matching a longer one. strtol skips the blanks before the
// number and stops at the unit.
long status_value(pid_t pid, const char *name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (starts_with(line, key))
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// The kernel's "kB" in this file already means KiB, so nothing is scaled.
long status_kib(pid_t pid, const char *field_name)
{
    return status_value(pid, field_name);
}

long fd_count(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    long count = 0;
    // Leaves out "." and "..", which are not descriptors.
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

std::vector<std::string> task_files(pid_t pid, const char *name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> paths;
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return paths;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            paths.push_back(tasks + "/" + entry->d_name + "/" + name);
    closedir(dir);
    return paths;
}

long context_switches_in(const std::string &status_text)
{
    long total = -1;
    std::istringstream lines(status_text);
    for (std::string line; std::getline(lines, line);)
        if (starts_with(line, "voluntary_ctxt_switches:") ||
            starts_with(line, "nonvoluntary_ctxt_switches:"))
            total =
                std::max(total, 0L) + std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return total;
}

long context_switches(pid_t pid)
{
    std::string all;
    for (const std::string &path : task_files(pid, "status"))
        all += rig::common::read_file(path).value_or("");
    return context_switches_in(all);
}

} // namespace bench
