// A UDP sender faster than any receiver on the event loop: every datagram is built before the
// first is sent, and they go out in batches of one sendmmsg call each, with no pacing, so the
// receiver's socket buffer overflows and the kernel drops what it cannot hold. A process of
// its own, so that sending never shares the receiver's event loop or processor time.
//
// Usage: bench_burst PORT COUNT [SENDERS]  the report mix, COUNT datagrams, as fast as it
//                                          goes, split among SENDERS processes (default 1)
//                                          that send at once, each from a socket of its own
//        bench_burst --flood PORT SECONDS BYTES
//                                          datagrams of BYTES bytes that add no log line (an
//                                          incoming message whose length field is no number),
//                                          for SECONDS, as fast as they go
//
// Sends to 127.0.0.1:PORT from 127.0.0.1. Prints "ready" once the datagrams are built, waits
// for a line "go" on standard input, then prints "first NS" just before the first send and
// "sent N NS" once every sender is done (CLOCK_MONOTONIC nanoseconds).

#include "bench/reportmix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr unsigned Batch = 256;

long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

bool WaitForGo()
{
    char line[64];
    return std::fgets(line, sizeof line, stdin) && std::strncmp(line, "go", 2) == 0;
}

// Datagrams to one address, sent from a socket of its own, one sendmmsg call per batch.
class BatchSender
{
public:
    explicit BatchSender(sockaddr_in to) : m_socket(socket(AF_INET, SOCK_DGRAM, 0)), m_to(to) {}
    ~BatchSender() { close(m_socket); }
    BatchSender(const BatchSender &) = delete;
    BatchSender &operator=(const BatchSender &) = delete;

    bool isOpen() const { return m_socket >= 0; }

    // A socket of its own for a forked sender.
    void reopen()
    {
        close(m_socket);
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    }

    void add(const char *data, size_t size)
    {
        m_iovecs.push_back({const_cast<char *>(data), size});
    }

    // Sends datagrams [first, first + count) of those added; gives how many went out.
    long send(size_t first, size_t count)
    {
        mmsghdr messages[Batch];
        std::memset(messages, 0, sizeof messages);
        count = std::min<size_t>(count, Batch);
        for (size_t i = 0; i < count; ++i) {
            messages[i].msg_hdr.msg_name = &m_to;
            messages[i].msg_hdr.msg_namelen = sizeof m_to;
            messages[i].msg_hdr.msg_iov = &m_iovecs[first + i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        return sendmmsg(m_socket, messages, unsigned(count), 0);
    }

    size_t size() const { return m_iovecs.size(); }

private:
    int m_socket;
    sockaddr_in m_to;
    std::vector<iovec> m_iovecs;
};

// Sends datagrams [first, end); gives how many went out.
size_t SendRange(BatchSender &sender, size_t first, size_t end)
{
    size_t sent = 0;
    while (first + sent < end) {
        const long done = sender.send(first + sent, end - first - sent);
        if (done <= 0)
            break;
        sent += size_t(done);
    }
    return sent;
}

// One share of the datagrams, sent by a child process that waits until the pipe it reads
// is closed.
struct Child
{
    pid_t pid = -1;
    size_t first = 0;
    size_t end = 0;
};

// Every sender but the first is a child process, forked before "ready" so that forking costs
// the burst nothing; all start when the parent closes their pipe. A child's exit status says
// whether it sent its whole share.
int Burst(BatchSender &sender, int senders)
{
    const size_t total = sender.size();
    const size_t share = (total + size_t(senders) - 1) / size_t(senders);
    int start[2];
    if (pipe(start) != 0)
        return 1;
    std::vector<Child> children;
    for (int i = 1; i < senders; ++i) {
        Child child{-1, std::min(total, share * size_t(i)), std::min(total, share * size_t(i + 1))};
        child.pid = fork();
        if (child.pid == 0) {
            close(start[1]);
            char byte;
            const bool started = read(start[0], &byte, 1) == 0;
            sender.reopen();
            _exit(started && SendRange(sender, child.first, child.end) == child.end - child.first
                      ? 0
                      : 1);
        }
        children.push_back(child);
    }
    close(start[0]);
    std::printf("ready\n");
    std::fflush(stdout);
    const bool go = WaitForGo();
    if (!go) {
        for (const Child &child : children)
            kill(child.pid, SIGKILL);
    }
    std::printf("first %lld\n", MonotonicNanoseconds());
    close(start[1]);
    size_t sent = go ? SendRange(sender, 0, std::min(total, share)) : 0;
    for (const Child &child : children) {
        int status = 0;
        if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0)
            sent += child.end - child.first;
    }
    std::printf("sent %zu %lld\n", sent, MonotonicNanoseconds());
    std::fflush(stdout);
    return sent == total ? 0 : 1;
}

int Flood(BatchSender &sender, long seconds)
{
    std::printf("ready\n");
    std::fflush(stdout);
    if (!WaitForGo())
        return 1;
    const long long start = MonotonicNanoseconds();
    const long long end = start + seconds * 1000000000LL;
    std::printf("first %lld\n", start);
    std::fflush(stdout);
    long long sent = 0;
    long long now = start;
    while (now < end) {
        const long done = sender.send(0, sender.size());
        if (done > 0)
            sent += done;
        now = MonotonicNanoseconds();
    }
    std::printf("sent %lld %lld\n", sent, now);
    std::fflush(stdout);
    return 0;
}

void Usage()
{
    std::fprintf(stderr, "usage: bench_burst PORT COUNT [SENDERS]\n"
                         "       bench_burst --flood PORT SECONDS BYTES\n");
}

} // namespace

int main(int argc, char *argv[])
{
    const bool flood = argc == 5 && std::strcmp(argv[1], "--flood") == 0;
    if (!flood && argc != 3 && argc != 4) {
        Usage();
        return 2;
    }
    const long port = std::strtol(argv[flood ? 2 : 1], nullptr, 10);
    const long amount = std::strtol(argv[flood ? 3 : 2], nullptr, 10);
    const long bytes = flood ? std::strtol(argv[4], nullptr, 10) : 0;
    const long senders = !flood && argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (port <= 0 || port > 65535 || amount <= 0 || amount > 10000000 || senders < 1 ||
        senders > 16 || (flood && (amount > 600 || bytes < 8 || bytes > 65507))) {
        Usage();
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BatchSender sender(to);
    if (!sender.isOpen()) {
        std::perror("bench_burst: socket");
        return 1;
    }
    if (flood) {
        // "0" and a length field "xx" that is no number: the window parses it and adds no line.
        std::vector<char> datagram(size_t(bytes), 0);
        for (size_t i = 0; i + 1 < datagram.size(); i += 2)
            datagram[i] = i == 0 ? '0' : i < 6 ? 'x' : 'A';
        for (unsigned i = 0; i < Batch / 4; ++i)
            sender.add(datagram.data(), datagram.size());
        return Flood(sender, amount);
    }
    const QList<QByteArray> reports = ReportMix(int(amount));
    for (const QByteArray &report : reports)
        sender.add(report.constData(), size_t(report.size()));
    return Burst(sender, int(senders));
}
