// SPDX-License-Identifier: BSD-3-Clause
#include "initrd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// Plain reads: a directory or an unreadable file is one failure line, never an exception.
bool read_file(const std::string &path, std::string &data)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "modem-device: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and errors both close fd here, but only the end of file returns true; after
        // an error data may hold part of the file.
        if (n <= 0) {
            if (n < 0)
                std::fprintf(stderr, "modem-device: read %s: %s\n", path.c_str(),
                             std::strerror(errno));
            close(fd);
            return n == 0;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "modem-device: write initrd: %s\n", std::strerror(errno));
            return false;
        }
        // A write may take fewer bytes than asked, so the next one resumes at done.
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int make_initrd(const std::string &base, const std::string &daemon)
{
    std::string image;
    std::string binary;
    // Both files are read before the memory file exists, so a failure here has no descriptor to
    // close.
    if (!read_file(base, image) || !read_file(daemon, binary))
        return -1;
    std::string archive;
    // Directories come before what they hold, since the kernel creates entries in order and makes
    // no missing parents.
    add_entry(archive, "usr", S_IFDIR | 0755, "");
    add_entry(archive, "usr/sbin", S_IFDIR | 0755, "");
    add_entry(archive, kDaemonPath, S_IFREG | 0755, binary);
    // An entry of this name marks the end of a newc archive.
    add_entry(archive, "TRAILER!!!", 0, "");
    const int fd = memfd_create("modem-device-initrd", 0);
    if (fd < 0) {
        std::fprintf(stderr, "modem-device: memfd_create: %s\n", std::strerror(errno));
        return -1;
    }
    // The caller owns fd on success, with its offset left at the end of the file.
    if (!write_all(fd, image) || !write_all(fd, archive)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace rig::device
