// The standard-output log on a pipe nobody reads for a while: lines past the queue's limit are
// dropped and counted, the counts are written once the pipe drains and add up, and every kept
// line arrives whole and in order. A burst handed over at once goes out in one write.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tn {
namespace {

TEST(StdoutLog, aPipeNobodyReadsDropsLinesPastTheLimitAndReportsTheirNumberOnceItDrains) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // What can be kept without a reader: a pipe's worth (64 KiB, about 1240 of these lines), the
    // batch the writer took before the pipe filled (up to the limit) and the queue (the limit).
    const size_t total = 2 * StdoutLog::kMaxPending + 2000;
    std::string output;
    uint64_t dropped = 0;
    std::thread reader;
    {
        StdoutLog log(fds[1]);
        for (size_t i = 0; i < total; ++i)
            log.line("linia " + std::to_string(i) + " " + std::string(40, 'x'));
        dropped = log.dropped();
        EXPECT_GT(dropped, 0u) << "nothing dropped: the pipe or the queue is larger than thought";
        EXPECT_LT(dropped, total);
        reader = std::thread([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
                output.append(buffer, static_cast<size_t>(n));
        });
        log.flush();
    }
    close(fds[1]); // the log never closes the descriptor it was given
    reader.join();

    std::istringstream lines(output);
    std::string line;
    long last = -1;
    size_t kept = 0;
    uint64_t reported = 0; // the writer reports what was dropped since its last report
    const std::string suffix = " pominiętych wierszy";
    while (std::getline(lines, line)) {
        if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            reported += std::stoull(line);
            continue;
        }
        ASSERT_EQ(line.rfind("linia ", 0), 0u) << "a torn or foreign line: " << line.substr(0, 80);
        const long n = std::stol(line.substr(6));
        EXPECT_GT(n, last) << "out of order";
        EXPECT_EQ(line.size(), std::string("linia ").size() + std::to_string(n).size() + 41);
        last = n;
        ++kept;
    }
    EXPECT_EQ(reported, dropped) << "the reports do not add up to the lines dropped";
    EXPECT_EQ(kept + dropped, total);
    close(fds[0]);
}

// Over a socket of sequenced packets every write arrives as one message.
std::vector<std::string> messagesWaiting(int fd) {
    std::vector<std::string> messages;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) return messages;
        messages.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
}

std::vector<std::string> linesOf(const std::vector<std::string>& messages) {
    std::string all;
    for (const std::string& m : messages) all += m;
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(all.substr(from, nl - from));
    EXPECT_EQ(from, all.size()) << "a line without its newline";
    return lines;
}

// A burst handed over at once, more than the log holds: the lines it kept go out complete and
// in order in one write, after the count of the ones it dropped.
TEST(StdoutLog, ABurstGoesOutInOneWriteInOrderAfterTheCountOfDroppedLines) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    const int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::vector<std::string> more;
    {
        StdoutLog log(fds[1]);
        std::vector<std::string> burst, kept{"3 pominiętych wierszy"};
        for (size_t i = 0; i < StdoutLog::kMaxPending + 3; ++i) {
            burst.push_back("MIDI [Keys] kanał 1 nuta ON  " + std::to_string(i));
            if (i < StdoutLog::kMaxPending) kept.push_back(burst.back());
        }
        log.addLines(std::move(burst));
        log.flush();
        const auto messages = messagesWaiting(fds[0]);
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_EQ(linesOf(messages), kept);
        EXPECT_EQ(log.dropped(), 3u);

        // Lines queued one by one are all written by the end, in their order.
        for (int i = 0; i < 200; ++i) {
            more.push_back("wiersz " + std::to_string(i));
            log.line(more.back());
        }
    }
    EXPECT_EQ(linesOf(messagesWaiting(fds[0])), more);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
} // namespace tn
