// SPDX-License-Identifier: BSD-3-Clause
#include "kmsg.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <array>

namespace {

constexpr const char *kmsg_device_path = "/dev/kmsg";

// The longest line the recovery hands over (511 characters) and its newline, with room to spare.
constexpr size_t kmsg_record_size = 1024;

} // namespace

void kmsg_printf(const char *format, ...)
{
    // No O_CREAT: where the device is missing the line is lost, and no file takes its place.
    // openat, because musl's open follows O_CLOEXEC with an fcntl for kernels older than 2.6.23:
    // one system call per report that buys nothing here.
    const int fd = openat(AT_FDCWD, kmsg_device_path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;

    std::array<char, kmsg_record_size> record{};
    va_list args;
    va_start(args, format);
    const int wanted = vsnprintf(record.data(), record.size() - 1, format, args);
    va_end(args);
    if (wanted >= 0) {
        size_t size = static_cast<size_t>(wanted) < record.size() - 1 ? static_cast<size_t>(wanted)
                                                                      : record.size() - 2;
        record[size++] = '\n';
        // The kernel keeps each write as one record, so text and newline go in a single write.
        [[maybe_unused]] const ssize_t written = write(fd, record.data(), size);
    }
    close(fd);
}
