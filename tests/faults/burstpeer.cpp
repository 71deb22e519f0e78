// A peer for the burst test, in a process of its own so that its sending never waits for
// the window's event loop: sends COUNT datagrams to 127.0.0.1:PORT as fast as the system
// takes them, from 127.0.0.1, alternating the reports "1" and "23" in wire text, then ends.
//
// Usage: burstpeer PORT COUNT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: burstpeer PORT COUNT\n");
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    if (port <= 0 || port > 65535 || count <= 0 || count > 10000000) {
        std::fprintf(stderr, "burstpeer: bad port or count\n");
        return 2;
    }
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char sent[] = {'1', 0};
    const char busy[] = {'2', 0, '3', 0};
    for (long i = 0; i < count; ++i) {
        const bool even = i % 2 == 0;
        sendto(sender, even ? sent : busy, even ? sizeof sent : sizeof busy, 0,
               reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    close(sender);
    return 0;
}
