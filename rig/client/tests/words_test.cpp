// SPDX-License-Identifier: BSD-3-Clause
// The demo's words for the events where a reader is most easily misled.
#include "client/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WordsCase {
    std::vector<std::string> lines; // in order; the words of the last are checked
    std::string words;              // a part they must hold; "" for none at all
};

TEST(DemoWords, SayWhatEachEventMeans)
{
    const std::vector<WordsCase> cases = {
        // The output contract's texts that look like typos are the daemon's own.
        {{"[   0.036] stderr: func: tavirel_monitor_modem_reset_pthread, line: 31,  creat thread "
          "success!!! "},
         "\"creat\": the daemon's own spelling"},
        {{"[   1.001] stderr: func: tavrel_process_modem_reset, line: 32,  resart: 0"},
         "0, no restart (\"resart\": the daemon's own spelling"},
        // Any value but 0 is a restart, a negative one too.
        {{"[   1.001] stderr: func: tavrel_process_modem_reset, line: 32,  resart: -5"},
         "-5, a restart"},
        {{"[   2.004] kmsg: [tavrel_process_modem_reset]modem restart,ap will kill some "
          "process,restart=1\\n"},
         "kernel log, in its own words: 1, a restart"},
        // What the daemon read, with its size where the device sees it.
        {{"[   1.000] read-served: 1 data 2 2 0\\n"}, "reads the report \"0\\n\", 2 bytes"},
        {{"[   8.007] read-served: 1 data - 2 1\\n"}, "reads the report \"1\\n\""},
        {{"[   1.000] read-served: 4 error EIO"}, "read fails: EIO"},
        {{"[   2.010] cmd-start: 8 killall atfwd-daemon"}, "/bin/sh runs: killall atfwd-daemon"},
        // A second restart finds the services the first one ended.
        {{"[   8.067] service-end: atfwd-daemon 96 signal TERM",
          "[  11.047] stderr: killall: atfwd-daemon: no process killed"},
         "an earlier restart ended it, and nothing has started the services since"},
        {{"[  11.047] stderr: killall: atfwd-daemon: no process killed"},
         "killall found no atfwd-daemon running"},
        // An event typed over the prompt it overwrites.
        {{"report> \r[   8.003] ok: crash"}, "the modem crashes"},
        {{"report> "}, ""},
    };
    for (const WordsCase &c : cases) {
        SCOPED_TRACE(c.lines.back());
        rig::client::WordsContext context;
        std::string words;
        for (const std::string &line : c.lines)
            words = rig::client::event_words(line, context);
        if (c.words.empty())
            EXPECT_EQ(words, "");
        else
            EXPECT_NE(words.find(c.words), std::string::npos) << words;
    }
}

TEST(DemoWords, AServiceNeverEndedIsNotSaidToHaveBeenEnded)
{
    rig::client::WordsContext context;
    rig::client::event_words("[   8.067] service-end: tavirel_daemon 97 signal TERM", context);
    const std::string words = rig::client::event_words(
        "[  11.047] stderr: killall: atfwd-daemon: no process killed", context);
    EXPECT_EQ(words.find("earlier restart"), std::string::npos) << words;
}

} // namespace
