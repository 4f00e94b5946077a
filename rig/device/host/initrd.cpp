// SPDX-License-Identifier: BSD-3-Clause
#include "initrd.h"

#include "files.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::device {

namespace {

// No leading slash: names in the archive are relative to the root it is unpacked into.
constexpr const char *kDaemonPath = "usr/sbin/modem-watchdog";

// newc aligns each header's name and each file's data to four bytes.
void pad4(std::string &archive)
{
    // Counts from the start of the string, so archive must hold the archive from its first header
    // on.
    while (archive.size() % 4 != 0)
        archive += '\0';
}

void add_entry(std::string &archive, const std::string &name, unsigned mode,
               const std::string &data)
{
    static unsigned inode = 1;
    // Six magic characters and 13 fields of eight hex digits make 110, plus the NUL snprintf
    // writes, which is not appended. A size needing more than eight digits would shift the fields
    // after it.
    char header[111];
    std::snprintf(header, sizeof header,
                  "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", inode++, mode, 0U,
                  0U, 1U, 0U, data.size(), 0U, 0U, 0U, 0U, name.size() + 1, 0U);
    archive.append(header, 110);
    archive += name;
    archive += '\0';
    // The name size in the header counts the NUL but no padding: "usr" gives 4, and 110 + 4 = 114
    // bytes are padded to 116.
    pad4(archive);
    archive += data;
    pad4(archive);
}

} // namespace

int make_initrd(const std::string &base, const std::string &daemon, std::string &bytes)
{
    std::string binary;
    if (!read_file(base, bytes) || !read_file(daemon, binary))
        return -1;
    std::string archive;
    add_entry(archive, "usr", S_IFDIR | 0755, "");
    add_entry(archive, "usr/sbin", S_IFDIR | 0755, "");
    add_entry(archive, kDaemonPath, S_IFREG | 0755, binary);
    add_entry(archive, "TRAILER!!!", 0, "");
    bytes += archive;
    const int fd = memfd_create("modem-device-initrd", 0);
    if (fd < 0) {
        std::fprintf(stderr, "modem-device: memfd_create: %s\n", std::strerror(errno));
        return -1;
    }
    if (!common::write_all(fd, bytes)) {
        std::fprintf(stderr, "modem-device: write initrd: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace rig::device
