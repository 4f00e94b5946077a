// SPDX-License-Identifier: BSD-3-Clause
// The FUSE files behind tavo_state and /dev/kmsg, answered from the simulator's event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace rig::sim {

enum class ReportKind { Data, Error, Empty };

struct Report {
    ReportKind kind = ReportKind::Data;
    std::string bytes;
    int err = 0;
};

using EmitFn = std::function<void(const std::string &kind, const std::string &payload)>;

// Mounts the file system on dir; false (with a stderr line) on failure.
bool fusefs_mount(const std::string &dir, EmitFn emit);

// Reports posted and not yet read.
size_t fusefs_queued();
int fusefs_fd();
// Handles one request from the kernel; false once the session has ended.
bool fusefs_process();
void fusefs_post(Report report);
void fusefs_set_kmsg_refuse(bool refuse);
// Answers every pending read with err (teardown), then unmounts.
void fusefs_shutdown(int err);

} // namespace rig::sim
