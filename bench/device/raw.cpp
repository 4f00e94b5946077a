// SPDX-License-Identifier: BSD-3-Clause
#include "raw.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace bench {

std::vector<const SubjectRow *> device_subjects()
{
    std::vector<const SubjectRow *> subjects;
    for (const SubjectRow &row : kSubjectRows)
        if (row.device.words[0] != nullptr)
            subjects.push_back(&row);
    return subjects;
}

namespace {

bool is_device_subject(const std::string &name)
{
    const std::vector<const SubjectRow *> all = device_subjects();
    return std::any_of(all.begin(), all.end(),
                       [&](const SubjectRow *row) { return name == row->name; });
}

} // namespace

bool read_raw_rows(const std::string &path, RawRows &rows)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "device-bench-table: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The subject's name holds commas; the run leads and the figure and value end the row.
        const size_t first = line.find(',');
        const size_t last = line.rfind(',');
        const size_t figure = line.rfind(',', last - 1);
        if (first == std::string::npos || figure <= first) {
            std::fprintf(stderr, "device-bench-table: bad row: %s\n", line.c_str());
            return false;
        }
        const int run = std::stoi(line.substr(0, first));
        const std::string subject = line.substr(first + 1, figure - first - 1);
        if (!is_device_subject(subject)) {
            std::fprintf(stderr, "device-bench-table: no subject \"%s\" on the booted device: %s\n",
                         subject.c_str(), line.c_str());
            return false;
        }
        add_raw(rows, run, subject, line.substr(figure + 1, last - figure - 1),
                std::stod(line.substr(last + 1)));
    }
    const char *const compared[] = {kDaemonSubject, kTrivialSubject, kFloorSystemSubject,
                                    kFloorSpawnSubject};
    const char *const *unmeasured =
        std::find_if(std::begin(compared), std::end(compared),
                     [](const char *name) { return !is_device_subject(name); });
    if (unmeasured != std::end(compared)) {
        std::fprintf(stderr,
                     "device-bench-table: the figures compare with \"%s\", which the booted device "
                     "bench does not measure\n",
                     *unmeasured);
        return false;
    }
    for (const SubjectRow *subject : device_subjects()) {
        if (rows.subjects.find(subject->name) == rows.subjects.end()) {
            std::fprintf(stderr, "device-bench-table: no rows of subject \"%s\" in %s\n",
                         subject->name, path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace bench
