// The progress line of a long headless run: on a terminal, one updating line with the
// emulated time, the speed and the script's step, erased at the end; in a file, nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace {

struct BoardRun {
    int status = -1;
    std::string err;  // what reached stderr
};

// Runs the board on `script` with stdout into a file and stderr into a pseudo-terminal (or a
// file), and returns what stderr received.
BoardRun run_board(const sim::test::TempDir& dir, const std::string& script, bool terminal) {
    const std::string path = (dir / "run.sim").string();
    std::ofstream(path) << script;
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    int master = -1;
    std::string slave;
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = terminal ? open(slave.c_str(), O_RDWR | O_NOCTTY)
                               : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        execl(sim::test::sim_binary().c_str(), "s3cev40-sim", "--bank",
              sim::test::sound_bank().c_str(), "--uart", "/dev/null", "--script", path.c_str(),
              sim::test::firmware_elf().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    BoardRun r;
    if (terminal) {
        // Read until the board has exited and the terminal has nothing more.
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                r.err.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
        }
        close(master);
        if (r.status < 0) {  // the terminal closed first
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = sim::test::read_file(err);
    }
    return r;
}

// Long enough (some seconds of wall time) for the line to show.
constexpr const char* kLongWait = "wait-uart \"Consola\" 2s\nwait 200s\n";

TEST(Progress, ALongRunShowsOneUpdatingLineOnATerminalAndErasesIt) {
    SKIP_WITHOUT_FIRMWARE();
    sim::test::TempDir dir("progress_tty");
    const BoardRun r = run_board(dir, kLongWait, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" emulated, x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run.sim:2 wait"), std::string::npos) << "what the script waits for";
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << "one line, redrawn in place: " << r.err;
    // The line's last appearance is erased: the terminal's line is empty at the end.
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << r.err;
}

TEST(Progress, AFileGetsNoneOfIt) {
    SKIP_WITHOUT_FIRMWARE();
    sim::test::TempDir dir("progress_file");
    const BoardRun r = run_board(dir, kLongWait, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
