// SPDX-License-Identifier: BSD-3-Clause
#define FUSE_USE_VERSION 34
#include "fusefs.h"

#include "common/names.h"
#include "protocol/devices.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/exit_status.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <fuse_lowlevel.h>
#include <list>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kAttr = 2;
constexpr fuse_ino_t kKmsg = 3;
// Entries never change, so the kernel need not ask again.
constexpr double kTimeout = 86400.0;
// Debian 12's 6.1 kernel refuses a /dev/kmsg write longer than one record, 1024 bytes less
// the 32 kept for the console prefix; later kernels take 1024.
constexpr size_t kKmsgRecordMax = 992;
// A /dev/kmsg write without its own "<N>" is a user-space record.
constexpr unsigned kUserFacility = 1;
// CONFIG_MESSAGE_LOGLEVEL_DEFAULT, for when /proc/sys/kernel/printk cannot be read.
constexpr unsigned kDefaultLevel = 4;

// A read from offset 0 that has no reply yet; fh names the open file whose buffered text its
// report will replace.
struct PendingRead {
    fuse_req_t req;
    unsigned long id;
    size_t size;
    uint64_t fh;
    bool interrupted = false;
};

struct State {
    fuse_session *se = nullptr;
    fuse_buf buf{};
    EmitFn emit;
    // A list, because libfuse holds a pointer to each waiting element, and list elements stay in
    // place while others are added or erased.
    std::list<PendingRead> reads;
    std::deque<Report> reports;
    // The last report served on each open file of tavo_state, the text sysfs keeps buffered.
    std::map<uint64_t, std::string> served;
    uint64_t next_fh = 1;
    unsigned long next_id = 1;
    unsigned default_level = kDefaultLevel;
    bool kmsg_refuse = false;
    bool mounted = false;
};

State g; // NOLINT(cert-err58-cpp): built before main, with nothing to catch a failure

struct stat attr_of(fuse_ino_t ino)
{
    struct stat st {};
    st.st_ino = ino;
    st.st_uid = getuid();
    st.st_gid = getgid();
    if (ino == kRoot) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else if (ino == kAttr) {
        st.st_mode = S_IFREG | 0444;
        st.st_nlink = 1;
        // A nominal size of one 4 KiB page, as sysfs shows for an attribute, whatever the length
        // of the report.
        st.st_size = 4096;
    } else {
        st.st_mode = S_IFREG | 0644;
        st.st_nlink = 1;
    }
    return st;
}

std::string open_text(fuse_req_t req, const fuse_file_info *fi)
{
    int acc = fi->flags & O_ACCMODE;
    const char *mode = acc == O_RDONLY ? "rdonly" : acc == O_WRONLY ? "wronly" : "rdwr";
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(fi->flags));
    return std::to_string(fuse_req_ctx(req)->pid) + " " + mode + " " + flags;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fuse_entry_param e{};
    if (parent == kRoot && std::strcmp(name, "tavo_state") == 0)
        e.ino = kAttr;
    else if (parent == kRoot && std::strcmp(name, "kmsg") == 0)
        e.ino = kKmsg;
    else {
        fuse_reply_err(req, ENOENT);
        return;
    }
    e.attr = attr_of(e.ino);
    e.attr_timeout = kTimeout;
    e.entry_timeout = kTimeout;
    fuse_reply_entry(req, &e);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info * /*fi*/)
{
    struct stat st = attr_of(ino);
    fuse_reply_attr(req, &st, kTimeout);
}

// Ignores the requested change and answers with the fixed attributes, so a truncate or chmod
// succeeds without effect.
void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat * /*attr*/, int /*to_set*/,
                fuse_file_info * /*fi*/)
{
    struct stat st = attr_of(ino);
    fuse_reply_attr(req, &st, kTimeout);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    fi->direct_io = 1;
    if (ino == kAttr) {
        if ((fi->flags & O_ACCMODE) != O_RDONLY) {
            g.emit(kind::kAttrRefused, open_text(req, fi));
            fuse_reply_err(req, EACCES);
            return;
        }
        g.emit(kind::kAttrOpen, open_text(req, fi));
        fi->fh = g.next_fh++;
        g.served[fi->fh] = "";
    } else if (ino == kKmsg) {
        if (g.kmsg_refuse) {
            g.emit(kind::kKmsgRefused, open_text(req, fi));
            fuse_reply_err(req, EACCES);
            return;
        }
        g.emit(kind::kKmsgOpen, open_text(req, fi));
    } else {
        fuse_reply_err(req, EISDIR);
        return;
    }
    fuse_reply_open(req, fi);
}

// Interrupts only mark the read: replying from inside this callback is unsafe in libfuse.
void on_interrupt(fuse_req_t /*req*/, void *data)
{
    static_cast<PendingRead *>(data)->interrupted = true;
}

void flush_interrupted()
{
    for (auto it = g.reads.begin(); it != g.reads.end();) {
        if (!it->interrupted) {
            ++it;
            continue;
        }
        fuse_reply_err(it->req, EINTR);
        g.emit(kind::kReadInterrupted, std::to_string(it->id));
        it = g.reads.erase(it);
    }
}

void serve_reads()
{
    while (!g.reads.empty() && !g.reports.empty()) {
        PendingRead &read = g.reads.front();
        if (read.interrupted)
            return;
        Report &report = g.reports.front();
        std::string id = std::to_string(read.id);
        int rc = 0;
        g.served[read.fh].clear();
        if (report.kind == ReportKind::Data) {
            size_t n = std::min(read.size, report.bytes.size());
            rc = fuse_reply_buf(read.req, report.bytes.data(), n);
            if (rc == 0) {
                g.served[read.fh] = report.bytes;
                g.emit(kind::kReadServed, id + " data " + std::to_string(n) + " " +
                                              std::to_string(report.bytes.size()) + " " +
                                              esc_text(report.bytes.substr(0, n)));
            }
        } else if (report.kind == ReportKind::Error) {
            rc = fuse_reply_err(read.req, report.err);
            if (rc == 0)
                g.emit(kind::kReadServed, id + " error " + common::errno_name(report.err));
        } else {
            rc = fuse_reply_buf(read.req, nullptr, 0);
            if (rc == 0)
                g.emit(kind::kReadServed, id + " empty");
        }
        g.reads.pop_front();
        if (rc != 0)
            // The reader is gone (request aborted); keep the report for the next read.
            g.emit(kind::kReadLost, id + " " + common::errno_name(-rc));
        else
            g.reports.pop_front();
    }
}

// Past offset 0, sysfs goes on from the text it buffered at the read from offset 0.
void serve_rest(fuse_req_t req, const std::string &id, size_t size, off_t off, uint64_t fh)
{
    const std::string &text = g.served[fh];
    size_t start = std::min(text.size(), static_cast<size_t>(off));
    std::string rest = text.substr(start, size);
    if (fuse_reply_buf(req, rest.data(), rest.size()) == 0)
        g.emit(kind::kReadServed,
               id + " rest " + std::to_string(rest.size()) + " " + esc_text(rest));
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi)
{
    if (ino != kAttr) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    unsigned long id = g.next_id++;
    g.emit(kind::kRead, std::to_string(id) + " " + std::to_string(off) + " " +
                            std::to_string(size) + " " + std::to_string(fuse_req_ctx(req)->pid));
    if (off != 0) {
        serve_rest(req, std::to_string(id), size, off, fi->fh);
        return;
    }
    g.reads.push_back(PendingRead{req, id, size, fi->fh});
    fuse_req_interrupt_func(req, on_interrupt, &g.reads.back());
    if (fuse_req_interrupted(req) != 0)
        g.reads.back().interrupted = true;
    serve_reads();
}

// The record's facility*8 + level, read from a leading "<N>" as /dev/kmsg does: the digits are
// taken modulo 2^32, a kernel facility (0) becomes the user's, and anything else is text.
unsigned kmsg_priority(const char *buf, size_t size)
{
    unsigned level = g.default_level;
    unsigned facility = kUserFacility;
    if (size > 0 && buf[0] == '<') {
        uint32_t value = 0;
        size_t i = 1;
        for (; i < size && buf[i] >= '0' && buf[i] <= '9'; ++i)
            value = value * 10 + static_cast<uint32_t>(buf[i] - '0');
        // Without the closing bracket, "<6 text" is plain text and keeps both defaults.
        if (i < size && buf[i] == '>') {
            // The low three bits are the level and the next eight the facility. "<30>" gives level
            // 6 and facility 3, so 30 again; "<6>" has facility 0, which leaves the default 1 and
            // gives 14.
            level = value & 7;
            if ((value >> 3 & 0xff) != 0)
                facility = value >> 3 & 0xff;
        }
    }
    return facility * 8 + level;
}

void on_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t /*off*/,
              fuse_file_info * /*fi*/)
{
    if (ino != kKmsg) {
        fuse_reply_err(req, EBADF);
        return;
    }
    if (size > kKmsgRecordMax) {
        g.emit(kind::kKmsgRejected, std::to_string(size) + " EINVAL");
        fuse_reply_err(req, EINVAL);
        return;
    }
    g.emit(kind::kKmsgLevel, std::to_string(kmsg_priority(buf, size)));
    g.emit(kind::kKmsg, esc_text(std::string(buf, size)));
    fuse_reply_write(req, size);
}

void on_flush(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info * /*fi*/)
{
    // Error 0 is how the low-level libfuse API reports success, here and in on_release.
    fuse_reply_err(req, 0);
}

void on_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    // Without this, g.served would grow by one entry with each open of the attribute.
    if (ino == kAttr)
        g.served.erase(fi->fh);
    fuse_reply_err(req, 0);
}

// The level /dev/kmsg gives a record without "<N>": the second field of /proc/sys/kernel/printk.
unsigned read_default_level()
{
    const char *path = "/proc/sys/kernel/printk";
    std::ifstream file(path);
    unsigned console = 0;
    unsigned level = 0;
    // Levels run from 0 to 7. From "7 4 1 7" the first field lands in console and the result is 4;
    // a larger or missing second field falls through to the default.
    if (file >> console >> level && level < 8)
        return level;
    std::fprintf(stderr, "modem-sim: %s unreadable; records without a level get %u\n", path,
                 kDefaultLevel);
    return kDefaultLevel;
}

} // namespace

bool fusefs_mount(const std::string &dir, EmitFn emit)
{
    g.emit = std::move(emit);
    g.default_level = read_default_level();
    static fuse_lowlevel_ops ops{};
    ops.lookup = on_lookup;
    ops.getattr = on_getattr;
    ops.setattr = on_setattr;
    ops.open = on_open;
    ops.read = on_read;
    ops.write = on_write;
    ops.flush = on_flush;
    ops.release = on_release;
    char arg0[] = "modem-sim";
    char opt[] = "-o";
    char opts[] = "fsname=modem-sim,subtype=modem-sim";
    char *argv[] = {arg0, opt, opts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    g.se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (g.se == nullptr) {
        cannot_run(simulated_device().program, "fuse_session_new failed");
        return false;
    }
    if (fuse_session_mount(g.se, dir.c_str()) != 0) {
        cannot_run(simulated_device().program, "FUSE mount " + dir + " failed");
        fuse_session_destroy(g.se);
        g.se = nullptr;
        return false;
    }
    g.mounted = true;
    int fd = fuse_session_fd(g.se);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
}

int fusefs_fd()
{
    // poll ignores a negative descriptor, so callers can put the result in their set without a
    // check.
    return g.se != nullptr ? fuse_session_fd(g.se) : -1;
}

bool fusefs_process()
{
    int res = fuse_session_receive_buf(g.se, &g.buf);
    // Nothing was received but the session goes on; 0 means it has ended, and other errors are
    // treated the same way.
    if (res == -EINTR || res == -EAGAIN)
        return true;
    if (res <= 0)
        return false;
    fuse_session_process_buf(g.se, &g.buf);
    // Interrupted reads go before reports are handed out, as the request just processed may have
    // been the interrupt itself.
    flush_interrupted();
    serve_reads();
    return true;
}

void fusefs_post(Report report)
{
    // With a read waiting, the report is answered within this call; otherwise it stays queued for
    // a later one.
    g.reports.push_back(std::move(report));
    serve_reads();
}

size_t fusefs_queued()
{
    return g.reports.size();
}

void fusefs_set_kmsg_refuse(bool refuse)
{
    g.kmsg_refuse = refuse;
}

void fusefs_shutdown(int err)
{
    if (g.se == nullptr)
        return;
    // Replies need the live session, so they come before the unmount and the destroy.
    for (PendingRead &read : g.reads)
        fuse_reply_err(read.req, err);
    g.reads.clear();
    if (g.mounted)
        fuse_session_unmount(g.se);
    fuse_session_destroy(g.se);
    g.se = nullptr;
    // libfuse allocates this buffer on the first receive and reuses it, but leaves freeing it to
    // the caller.
    std::free(g.buf.mem);
    g.buf.mem = nullptr;
}

} // namespace rig::sim
