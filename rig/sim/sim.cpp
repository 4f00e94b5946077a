// SPDX-License-Identifier: BSD-3-Clause
#include "sim.h"

#include "cgroup.h"
#include "fusefs.h"
#include "mounts.h"
#include "nsinit.h"
#include "options.h"
#include "protocol/escape.h"
#include "protocol/events.h"
#include "protocol/lines.h"
#include "protocol/names.h"
#include "stale.h"
#include "standins/report.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace modem_sim {

namespace {

struct Sim {
    Options opts;
    MountPlan plan;
    std::string busybox;
    std::string cgroup_dir;
    int sock = -1;
    int out_rd = -1;
    int err_rd = -1;
    int ctl_wr = -1;
    int sigfd = -1;
    pid_t init_pid = -1;
    pid_t daemon_host = -1;
    bool daemon_alive = false;
    std::map<pid_t, std::string> roles; // ns pid -> "daemon", "voice" or a service name
    LineBuffer in, out, err;
    bool out_open = false;
    bool err_open = false;
    bool stdin_open = true;
    bool quitting = false;
};

Sim s;

int cannot_run(const std::string &what, int err)
{
    std::fprintf(stderr, "modem-sim: cannot run: %s: %s\n", what.c_str(), std::strerror(err));
    return kCannotRun;
}

bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string find_in_path(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

// The stand-ins' binary, installed beside the simulator.
std::string standin_exe()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "modem-sim-standin";
}

std::vector<std::string> standin_env()
{
    std::string rundir = s.plan.rundir;
    return {std::string(kSockEnv) + "=" + rundir + "/events.sock",
            std::string(kRundirEnv) + "=" + rundir, std::string(kBusyboxEnv) + "=" + s.busybox,
            "PATH=" + rundir + "/bin"};
}

// The caller's environment with PATH narrowed to the private bin dir and the report socket added.
std::vector<std::string> daemon_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("MODEM_SIM_", 0) == 0)
            continue;
        env.push_back(entry);
    }
    for (const std::string &entry : standin_env())
        env.push_back(entry);
    return env;
}

void drain_pipe(int &fd, LineBuffer &buf, bool &open_flag, const char *kind)
{
    if (fd < 0)
        return;
    char data[4096];
    for (;;) {
        ssize_t n = read(fd, data, sizeof data);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0) {
            if (!buf.partial.empty())
                emit(std::string(kind) + "-partial", esc_text(buf.partial));
            buf.partial.clear();
            close(fd);
            fd = -1;
            open_flag = false;
            return;
        }
        for (const std::string &line : take_lines(buf, data, static_cast<size_t>(n)))
            emit(kind, esc_text(line));
    }
}

void drain_daemon_output()
{
    drain_pipe(s.out_rd, s.out, s.out_open, "stdout");
    drain_pipe(s.err_rd, s.err, s.err_open, "stderr");
}

void handle_report(const std::string &msg, pid_t sender)
{
    size_t sp = msg.find(' ');
    std::string kind = msg.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : msg.substr(sp + 1);
    std::vector<std::string> words = split_words(rest);
    if (kind == "service-start" && words.size() >= 2) {
        s.roles[std::atoi(words[1].c_str())] = words[0];
        emit(kind, rest + " " + std::to_string(sender));
    } else if (kind == "voice-start" && !words.empty()) {
        s.roles[std::atoi(words[0].c_str())] = "voice";
        emit(kind, rest + " " + std::to_string(sender));
    } else if (kind == "daemon-exec" && !words.empty()) {
        s.roles[std::atoi(words[0].c_str())] = "daemon";
        s.daemon_host = sender;
        s.daemon_alive = true;
        emit("daemon-start", std::to_string(sender) + " " + rest);
    } else if (kind == "reaped" && words.size() >= 4) {
        pid_t pid = std::atoi(words[0].c_str());
        std::string status = words[2] + " " + words[3];
        auto role = s.roles.find(pid);
        if (role == s.roles.end()) {
            emit("reaped", rest);
            return;
        }
        std::string name = role->second;
        s.roles.erase(role);
        if (name == "daemon") {
            // Whatever the daemon wrote is in the pipe by now: report it before its exit.
            drain_daemon_output();
            s.daemon_alive = false;
            emit("daemon-exit", status);
        } else if (name == "voice") {
            emit("voice-end", words[0] + " " + status);
        } else {
            emit("service-end", esc_word(name) + " " + words[0] + " " + status);
        }
    } else if (kind == "services-ready") {
        emit("ready", std::to_string(getpid()) + " " + esc_word(s.plan.rundir));
    } else if (kind == "restarted") {
        emit("ok", "restart-services" + (rest.empty() ? "" : " " + rest));
    } else if (kind == "cmd-start" || kind == "cmd-end" || kind == "fds" ||
               kind == "daemon-exec-failed") {
        emit(kind, rest);
    } else {
        emit("note", "unknown report from " + std::to_string(sender) + ": " + esc_text(msg));
    }
}

void drain_socket()
{
    static char data[65536];
    for (;;) {
        iovec iov{data, sizeof data};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(s.sock, &msg, MSG_DONTWAIT);
        if (n < 0)
            return;
        pid_t sender = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = cred.pid;
            }
        }
        handle_report(std::string(data, static_cast<size_t>(n)), sender);
    }
}

void reply_error(const std::string &message)
{
    emit("error", esc_text(message));
}

void command_post_error(const std::string &arg)
{
    int err = errno_from_name(arg);
    if (err <= 0) {
        reply_error("post-error: unknown errno name: " + arg);
        return;
    }
    fusefs_post(Report{Report::Kind::Error, "", err});
    emit("ok", "post-error " + errno_name(err));
}

void command_signal(const std::string &arg)
{
    int sig = signal_from_name(arg);
    if (sig <= 0) {
        reply_error("signal: unknown signal: " + arg);
        return;
    }
    if (!s.daemon_alive) {
        reply_error("signal: the daemon is not running");
        return;
    }
    if (kill(s.daemon_host, sig) < 0) {
        reply_error("signal: kill " + std::to_string(s.daemon_host) + ": " + std::strerror(errno));
        return;
    }
    emit("ok", "signal " + signal_name(sig));
}

void begin_quit(const std::string &reason);

void handle_command(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    bool has_arg = sp != std::string::npos;
    if (word == "post" && has_arg) {
        std::string bytes, err;
        if (!unescape(arg, bytes, err)) {
            reply_error("post: " + err);
            return;
        }
        fusefs_post(Report{Report::Kind::Data, bytes, 0});
        emit("ok", "post " + std::to_string(bytes.size()));
    } else if (word == "post-error" && has_arg) {
        command_post_error(arg);
    } else if (word == "post-empty" && !has_arg) {
        fusefs_post(Report{Report::Kind::Empty, "", 0});
        emit("ok", "post-empty");
    } else if (word == "kmsg" && (arg == "accept" || arg == "refuse")) {
        fusefs_set_kmsg_refuse(arg == "refuse");
        emit("ok", "kmsg " + arg);
    } else if (word == "restart-services" && !has_arg) {
        // Answered with "ok" once the services have reported themselves up.
        if (write(s.ctl_wr, "restart\n", 8) != 8)
            reply_error(std::string("restart-services: ") + std::strerror(errno));
    } else if (word == "signal" && has_arg) {
        command_signal(arg);
    } else if (word == "ping" && !has_arg) {
        emit("ok", "ping");
    } else if (word == "quit" && !has_arg) {
        emit("ok", "quit");
        begin_quit("quit");
    } else if (line.empty()) {
        reply_error("empty command");
    } else {
        reply_error("unknown or malformed command: " + line);
    }
}

// Typed input: plain text becomes a report with a newline, a few words are commands.
void handle_typed(const std::string &line)
{
    if (line == "empty") {
        handle_command("post-empty");
    } else if (line.rfind("error ", 0) == 0) {
        handle_command("post-error " + line.substr(6));
    } else if (line == "quit" || line == "restart-services" || line.rfind("signal ", 0) == 0 ||
               line.rfind("kmsg ", 0) == 0) {
        handle_command(line);
    } else if (line == "restart") {
        handle_command("restart-services");
    } else {
        fusefs_post(Report{Report::Kind::Data, line + "\n", 0});
        emit("ok", "post " + std::to_string(line.size() + 1));
    }
}

void read_stdin()
{
    char data[4096];
    ssize_t n = read(0, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        s.stdin_open = false;
        begin_quit("stdin closed");
        return;
    }
    for (const std::string &line : take_lines(s.in, data, static_cast<size_t>(n))) {
        if (s.quitting)
            break;
        if (s.opts.interactive)
            handle_typed(line);
        else
            handle_command(line);
    }
    if (s.in.partial.size() > (1u << 20)) {
        s.in.partial.clear();
        reply_error("command line longer than 1 MiB dropped");
    }
}

bool handle_signals()
{
    bool init_gone = false;
    signalfd_siginfo si;
    while (read(s.sigfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT || si.ssi_signo == SIGHUP)
            begin_quit("signal " + signal_name(static_cast<int>(si.ssi_signo)));
    }
    int wstatus = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0) {
        if (pid == s.init_pid) {
            s.init_pid = -1;
            init_gone = true;
            begin_quit("namespace init ended: " + status_text(wstatus));
        }
    }
    return init_gone;
}

// Closing the control pipe makes the namespace init kill everything and exit.
void begin_quit(const std::string &reason)
{
    if (!s.quitting && !reason.empty())
        emit("teardown", esc_text(reason));
    s.quitting = true;
    if (s.ctl_wr >= 0) {
        close(s.ctl_wr);
        s.ctl_wr = -1;
    }
}

// One pass of the loop; daemon output first so its lines precede what it did next.
void loop_once(int timeout_ms)
{
    pollfd pfds[6] = {{s.out_rd, POLLIN, 0}, {s.err_rd, POLLIN, 0},
                      {s.sock, POLLIN, 0},   {fusefs_fd(), POLLIN, 0},
                      {s.sigfd, POLLIN, 0},  {s.stdin_open && !s.quitting ? 0 : -1, POLLIN, 0}};
    if (poll(pfds, 6, timeout_ms) < 0 && errno != EINTR)
        return;
    drain_daemon_output();
    drain_socket();
    if (pfds[3].revents != 0 && !fusefs_process()) {
        emit("note", "FUSE session ended");
    }
    drain_socket();
    if (pfds[4].revents != 0)
        handle_signals();
    if (pfds[5].revents != 0)
        read_stdin();
}

bool setup_namespaces()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int flags = CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0);
    if (unshare(flags) < 0) {
        cannot_run("unshare namespaces", errno);
        return false;
    }
    if (uid != 0) {
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            cannot_run("map user namespace ids", errno);
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        cannot_run("make / private", errno);
        return false;
    }
    return true;
}

bool setup_socket()
{
    std::string path = s.plan.rundir + "/events.sock";
    s.sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int on = 1;
    if (s.sock < 0 || bind(s.sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        setsockopt(s.sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
        std::fprintf(stderr, "modem-sim: socket %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    int big = 4 << 20;
    setsockopt(s.sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return true;
}

// Binds need path lookups on our own FUSE mount, so a child does them while we answer.
bool bind_with_helper()
{
    const pid_t parent = getpid();
    pid_t helper = fork();
    if (helper < 0) {
        std::fprintf(stderr, "modem-sim: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (helper == 0) {
        // Blocked on our FUSE mount, it would wait forever for a simulator that was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        _exit(bind_standins(s.plan) ? 0 : 1);
    }
    int wstatus = 0;
    for (;;) {
        pid_t done = waitpid(helper, &wstatus, WNOHANG);
        if (done == helper)
            break;
        pollfd pfd{fusefs_fd(), POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0 && !fusefs_process())
            return false;
    }
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

bool make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "modem-sim: pipe: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool start_init(const std::string &daemon_path)
{
    int out[2], err[2], ctl[2];
    if (!make_pipe(out) || !make_pipe(err) || !make_pipe(ctl))
        return false;
    NsInitConfig cfg;
    cfg.rundir = s.plan.rundir;
    for (const char *name : kServiceNames) {
        bool skip = false;
        for (const std::string &no : s.opts.no_service)
            skip = skip || no == name;
        if (!skip)
            cfg.services.push_back(name);
    }
    cfg.daemon_path = daemon_path;
    cfg.daemon_argv = s.opts.command;
    cfg.daemon_env = daemon_env();
    cfg.standin_env = standin_env();
    if (!s.cgroup_dir.empty())
        cfg.cgroup_procs = s.cgroup_dir + "/cgroup.procs";
    cfg.ctl_fd = ctl[0];
    cfg.out_fd = out[1];
    cfg.err_fd = err[1];
    // The namespace init and the daemon's first moments report through the same socket.
    setenv(kSockEnv, (s.plan.rundir + "/events.sock").c_str(), 1);
    if (unshare(CLONE_NEWPID) < 0) {
        cannot_run("unshare pid namespace", errno);
        return false;
    }
    s.init_pid = fork();
    if (s.init_pid < 0) {
        std::fprintf(stderr, "modem-sim: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (s.init_pid == 0)
        ns_init_main(cfg);
    close(ctl[0]);
    close(out[1]);
    close(err[1]);
    s.ctl_wr = ctl[1];
    s.out_rd = out[0];
    s.err_rd = err[0];
    fcntl(s.out_rd, F_SETFL, O_NONBLOCK);
    fcntl(s.err_rd, F_SETFL, O_NONBLOCK);
    s.out_open = s.err_open = true;
    return true;
}

// Lets the namespace die, still answering FUSE so no task stays stuck in a read.
void wait_for_init()
{
    int64_t deadline = usec_since_start() + 5000000;
    bool killed = false;
    while (s.init_pid > 0) {
        if (!killed && usec_since_start() > deadline) {
            emit("note", "namespace init did not end; killing it");
            kill(s.init_pid, SIGKILL);
            killed = true;
        }
        loop_once(50);
    }
}

void check_missing_kmsg()
{
    struct stat st;
    std::string path = s.plan.rundir + "/dev/kmsg";
    if (lstat(path.c_str(), &st) < 0) {
        emit("kmsg-check", "absent");
        return;
    }
    const char *type = S_ISREG(st.st_mode)   ? "file"
                       : S_ISDIR(st.st_mode) ? "dir"
                       : S_ISLNK(st.st_mode) ? "symlink"
                       : S_ISCHR(st.st_mode) ? "chardev"
                                             : "other";
    emit("kmsg-check", std::string("present ") + type + " " + std::to_string(st.st_size));
}

int teardown(int code)
{
    begin_quit(code == 0 ? "" : "setup failed");
    if (s.init_pid > 0) {
        if (s.sigfd < 0)
            kill(s.init_pid, SIGKILL);
        wait_for_init();
    }
    drain_socket();
    drain_daemon_output();
    if (s.opts.kmsg == KmsgMode::Missing && !s.plan.rundir.empty())
        check_missing_kmsg();
    fusefs_shutdown(EIO);
    if (s.sock >= 0)
        close(s.sock);
    if (!s.plan.rundir.empty()) {
        umount2(s.plan.rundir.c_str(), MNT_DETACH);
        if (rmdir(s.plan.rundir.c_str()) < 0)
            std::fprintf(stderr, "modem-sim: rmdir %s: %s\n", s.plan.rundir.c_str(),
                         std::strerror(errno));
    }
    if (!s.cgroup_dir.empty())
        cgroup_remove(s.cgroup_dir);
    emit("exit", std::to_string(code));
    return code;
}

int preflight(std::string &daemon_path)
{
    if (geteuid() != 0 && s.opts.threads_max > 0) {
        std::fprintf(stderr, "modem-sim: --threads-max needs root\n");
        return 2;
    }
    if (geteuid() != 0 && s.opts.kmsg == KmsgMode::Real) {
        std::fprintf(stderr, "modem-sim: --kmsg=real needs root\n");
        return 2;
    }
    daemon_path = find_in_path(s.opts.command[0]);
    if (daemon_path.empty() || access(daemon_path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "modem-sim: COMMAND %s: not found or not executable\n",
                     s.opts.command[0].c_str());
        return 2;
    }
    int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return cannot_run("no FUSE device (/dev/fuse)", errno);
    close(fuse);
    for (const char *candidate : {"/bin/busybox", "/usr/bin/busybox"})
        if (s.busybox.empty() && access(candidate, X_OK) == 0)
            s.busybox = candidate;
    if (s.busybox.empty() && s.opts.killall)
        return cannot_run("no busybox (/bin/busybox)", ENOENT);
    s.plan.standin_exe = standin_exe();
    if (s.plan.standin_exe.empty())
        return cannot_run("readlink /proc/self/exe", errno);
    if (access(s.plan.standin_exe.c_str(), X_OK) < 0) {
        std::fprintf(stderr, "modem-sim: %s: %s\n", s.plan.standin_exe.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int run_simulator(int argc, char **argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage();
            return 0;
        }
    }
    if (!parse_options(argc, argv, s.opts))
        return 2;
    events_init(s.opts.interactive);
    std::string daemon_path;
    if (int rc = preflight(daemon_path); rc != 0)
        return rc;
    s.plan.attr_present = s.opts.attr_present;
    s.plan.kmsg = s.opts.kmsg;
    s.plan.killall = s.opts.killall;
    fusefs_set_kmsg_refuse(s.opts.kmsg == KmsgMode::Refuse);
    signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);

    // The runtime dir's tmpfs dies with our mount namespace; its mount point is the sweeper's.
    if (!start_sweeper())
        return 1;
    if (!setup_namespaces())
        return kCannotRun;
    // Left by a simulator whose sweeper was killed with it.
    remove_stale_dirs("/tmp");
    std::string tmpl = "/tmp/modem-sim." + std::to_string(getpid()) + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return cannot_run("mkdtemp " + tmpl, errno);
    sweep_at_exit(tmpl);
    s.plan.rundir = tmpl;
    if (mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID, "mode=0755") < 0) {
        int err = errno;
        rmdir(tmpl.c_str());
        return cannot_run("mount tmpfs on " + tmpl, err);
    }
    if (!prepare_rundir(s.plan) || !setup_socket())
        return teardown(1);
    if (!fusefs_mount(
            s.plan.rundir + "/fuse",
            [](const std::string &kind, const std::string &payload) { emit(kind, payload); })) {
        teardown(kCannotRun);
        return kCannotRun;
    }
    if (!bind_with_helper())
        return teardown(1);
    if (s.opts.threads_max > 0 && !cgroup_create(s.opts.threads_max, s.cgroup_dir)) {
        teardown(kCannotRun);
        return kCannotRun;
    }
    s.sigfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (!start_init(daemon_path))
        return teardown(1);
    prompt();
    while (!s.quitting)
        loop_once(-1);
    return teardown(0);
}

} // namespace modem_sim
