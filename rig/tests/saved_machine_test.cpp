// SPDX-License-Identifier: BSD-3-Clause
// The booted device saved at its guest's hold, and runs started from that machine: each goes on
// as a boot does (the services, ready, the daemon started by its init, answers), as often as it
// is started; a run whose daemon or options are not the machine's, a directory that holds no
// whole machine, a save over an existing directory and both options at once are refused with
// one line.
//
// usage: saved_machine_test [gtest options] DEVICE DAEMON WORKDIR
#include "client/client.h"
#include "skip_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using rig::client::DeviceClient;
using rig::client::Event;
using rig::client::Timeout;

std::string device_path;
std::string daemon_path;
std::string workdir;

// Booting, or saving, takes seconds; a loaded machine gets room.
constexpr Timeout kReadyTimeout(90000);
constexpr Timeout kRestartTimeout(30000);

std::string machine_dir()
{
    return workdir + "/machine";
}

// The daemon with one byte more: it runs the same, but it is not the machine's.
bool write_other_daemon(const std::string &path)
{
    std::ifstream in(daemon_path, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf() << '\n';
    out.close();
    return in && out && chmod(path.c_str(), 0755) == 0;
}

class SavedMachine : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        std::error_code left;
        std::filesystem::remove_all(workdir, left);
        ASSERT_FALSE(left) << workdir << ": " << left.message();
        ASSERT_EQ(mkdir(workdir.c_str(), 0700), 0) << workdir << ": " << std::strerror(errno);
        DeviceClient saver(device_path, {"--save-machine=" + machine_dir(), "--", daemon_path},
                           Timeout(0));
        ASSERT_EQ(saver.finish(kReadyTimeout), 0) << saver.device_stderr();
    }
};

// What a run from the machine told before its daemon started, with the pids left out.
std::vector<std::string> start_of(const std::vector<Event> &events)
{
    std::vector<std::string> kinds;
    for (const Event &e : events) {
        kinds.push_back(e.kind == "service-start" || e.kind == "fds" ? e.kind + " " + e.words()[0]
                                                                     : e.kind);
        if (e.kind == "daemon-start")
            break;
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

TEST_F(SavedMachine, EachRunFromItGoesOnAsABootDoes)
{
    std::vector<std::vector<std::string>> starts;
    for (int run = 0; run < 2; ++run) {
        DeviceClient device(device_path, {"--machine=" + machine_dir(), "--", daemon_path},
                            kReadyTimeout);
        ASSERT_TRUE(device.ready()) << device.device_stderr();
        ASSERT_TRUE(device.wait_for("daemon-start", nullptr, kRestartTimeout));
        EXPECT_TRUE(device.command("ping").ok);
        // A restart report: the daemon reads it, logs it and restarts the voice server.
        EXPECT_TRUE(device.post("1\n").ok);
        EXPECT_TRUE(device.wait_for("voice-start", nullptr, kRestartTimeout)) << run;
        EXPECT_TRUE(device.wait_for("kmsg", [](const Event &e) {
            return e.payload.find("restart=1") != std::string::npos;
        }));
        EXPECT_EQ(device.finish(kRestartTimeout), 0);
        starts.push_back(start_of(device.events()));
    }
    const std::vector<std::string> expected = {
        "daemon-start",
        "fds atfwd-daemon",
        "fds tavirel_daemon",
        "fds tw_remotefs_service",
        "ready",
        "service-start atfwd-daemon",
        "service-start tavirel_daemon",
        "service-start tw_remotefs_service",
    };
    EXPECT_EQ(starts[0], expected);
    EXPECT_EQ(starts[1], expected);
}

TEST_F(SavedMachine, RefusedWhereItIsNotTheMachine)
{
    const std::string other_daemon = workdir + "/other-daemon";
    ASSERT_TRUE(write_other_daemon(other_daemon));
    const std::string no_machine = workdir + "/empty";
    ASSERT_EQ(mkdir(no_machine.c_str(), 0700), 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"other options",
         {"--no-killall", "--machine=" + machine_dir(), "--", daemon_path},
         1,
         "saved with other options"},
        {"another CPU count",
         {"--cpus=2", "--machine=" + machine_dir(), "--", daemon_path},
         1,
         "saved with other options: --cpus=1"},
        {"another daemon",
         {"--machine=" + machine_dir(), "--", other_daemon},
         1,
         "saved with another daemon or device image"},
        {"no whole machine",
         {"--machine=" + no_machine, "--", daemon_path},
         1,
         no_machine + "/append: No such file or directory"},
        {"a save over a directory",
         {"--save-machine=" + no_machine, "--", daemon_path},
         1,
         no_machine + ": File exists"},
        {"both options",
         {"--save-machine=" + workdir + "/new", "--machine=" + machine_dir(), "--", daemon_path},
         2,
         "--save-machine and --machine: one or the other"},
        {"no directory", {"--machine=", "--", daemon_path}, 2, "--machine needs a DIR"},
    };
    for (const auto &c : cases) {
        DeviceClient device(device_path, c.args, Timeout(0));
        EXPECT_EQ(device.finish(kReadyTimeout), c.status) << c.what;
        EXPECT_NE(device.device_stderr().find(c.said), std::string::npos)
            << c.what << ": " << device.device_stderr();
        EXPECT_TRUE(device.events_of("ready").empty()) << c.what;
    }
    struct stat st {};
    EXPECT_NE(stat((workdir + "/new").c_str(), &st), 0) << "a refused save made its directory";
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: saved_machine_test [gtest options] DEVICE DAEMON WORKDIR\n");
        return 2;
    }
    device_path = argv[1];
    daemon_path = argv[2];
    workdir = argv[3];
    return skip_status::run_all_tests();
}
