// Round trips of UDP datagrams with microsecond resolution, for
// bench/linux-latency (ping prints times of 10 ms and more to 0.1 ms only).
//
//   lagforge_rtt_probe echo PORT                        answers every datagram, until killed
//   lagforge_rtt_probe ping ADDRESS PORT COUNT GAP_MS   prints each round trip in ms, one per line
//
// A datagram carries its sequence number; late answers of earlier datagrams
// are matched by it, and a datagram unanswered after one second is lost.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binds a UDP socket to the port on every local address, since the zeroed address leaves it as
// any. It then returns each datagram to its sender unchanged, at most its first 64 bytes, until
// the process is killed.
int Echo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("echo");
        return 1;
    }
    // Flushed at once so that a script reading this program's output through a pipe knows the
    // socket is bound before it starts pinging.
    std::printf("ready\n");
    std::fflush(stdout);
    char data[64];
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&peer), &size);
        if (n > 0)
            ::sendto(fd, data, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&peer), size);
    }
}

int Ping(const char* host, int port, int count, int gapMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("ping");
        return 1;
    }
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    std::vector<bool> answered(static_cast<std::size_t>(count));
    const auto gap = std::chrono::milliseconds(gapMs);
    auto next = Clock::now();
    int sentCount = 0;
    int open = 0;
    Clock::time_point lastSend = next;
    // Keeps running while datagrams remain to be sent. After the last send it waits until every
    // datagram is answered or one second has passed since that send.
    while (sentCount < count || (open > 0 && Clock::now() - lastSend < std::chrono::seconds(1))) {
        const auto now = Clock::now();
        if (sentCount < count && now >= next) {
            const std::uint32_t sequence = static_cast<std::uint32_t>(sentCount);
            sent[sequence] = Clock::now();
            // Only a datagram the socket accepted whole counts as open. A failed send still uses
            // up its sequence number and its slot.
            if (::send(fd, &sequence, sizeof sequence, 0) == sizeof sequence)
                ++open;
            lastSend = sent[sequence];
            ++sentCount;
            // Adding the gap to the previous due time keeps sends on a fixed schedule from the
            // start, so a late wake-up does not shift every later send.
            next += gap;
            continue;
        }
        // While sending, poll waits until the next send is due, e.g. 2.5 ms gives {0 s, 2 500 000
        // ns}. After the last send it waits in 10 ms steps, so the one-second limit is checked
        // again.
        const std::int64_t waitNs =
            sentCount < count ? std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count() : 10'000'000;
        const timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        if (::ppoll(&p, 1, &timeout, nullptr) <= 0)
            continue;
        std::uint32_t sequence = 0;
        // Replies of the wrong size, an unknown sequence number or a repeat of one already
        // answered are skipped. A late reply still matches its own send time.
        if (::recv(fd, &sequence, sizeof sequence, 0) != sizeof sequence || sequence >= sent.size() ||
            answered[sequence])
            continue;
        const auto rtt = std::chrono::duration<double, std::milli>(Clock::now() - sent[sequence]).count();
        answered[sequence] = true;
        --open;
        // Prints milliseconds to four decimals, which is 0.1 µs. Lost datagrams print nothing, so
        // fewer than COUNT lines may appear.
        std::printf("%.4f\n", rtt);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Any other command or argument count prints the usage and exits with 2. atoi turns a
    // non-numeric argument into 0.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "echo" && argc == 3)
        return Echo(std::atoi(argv[2]));
    if (command == "ping" && argc == 6)
        return Ping(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr, "usage: %s echo PORT | ping ADDRESS PORT COUNT GAP_MS\n", argv[0]);
    return 2;
}
