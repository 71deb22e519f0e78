// A peer for the flood test, in a process of its own so that its sending never waits for
// the window's event loop: for SECONDS seconds sends datagrams of 64,002 bytes to
// 127.0.0.1:PORT as fast as the system takes them, from 127.0.0.1. Each is the wire text of
// "0" and 32,000 'x': an incoming message whose number length is no number, so no report.
//
// Usage: floodpeer PORT SECONDS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: floodpeer PORT SECONDS\n");
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    const long seconds = std::strtol(argv[2], nullptr, 10);
    if (port <= 0 || port > 65535 || seconds <= 0 || seconds > 60) {
        std::fprintf(stderr, "floodpeer: bad port or seconds\n");
        return 2;
    }
    std::vector<char> datagram(2 * 32001, 0);
    datagram[0] = '0';
    for (std::size_t unit = 1; unit < datagram.size() / 2; ++unit)
        datagram[2 * unit] = 'x';

    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            if (sendto(sender, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
                ++sent;
        }
    }
    close(sender);
    std::printf("%ld\n", sent);
    return 0;
}
