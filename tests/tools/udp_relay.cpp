// A lossy network for the live tests: forwards the UDP datagrams arriving on
// 127.0.0.1:IN to 127.0.0.1:OUT, dropping every DROP-th of them and sending
// every SWAP-th one after the one that follows it; with SHUFFLE, it sends
// each group of 8 datagrams in the order 3 1 2 0 7 5 6 4 instead (and drops
// and swaps none). It ends once nothing has arrived for a second (after the
// first datagram) or after 30 s, and says on standard error how many Sh video
// packets (00 00 01 F2) it dropped.
//
//   udp_relay IN OUT DROP SWAP [SHUFFLE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

sockaddr_in Local(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "SHUFFLE") == 0)) {
        std::fprintf(stderr, "usage: udp_relay IN OUT DROP SWAP [SHUFFLE]\n");
        return 2;
    }
    const int in = std::atoi(argv[1]), out = std::atoi(argv[2]);
    const long drop = std::atol(argv[3]), swap = std::atol(argv[4]);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = Local(in), to = Local(out);
    // Room for the whole burst a sender makes, and a pause after each datagram
    // so that a slow receiver (under a sanitizer) loses none besides ours.
    const int room = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        std::perror("udp_relay");
        return 2;
    }
    const bool shuffle = argc == 6;
    std::vector<std::vector<char>> group;  // SHUFFLE: the group being gathered
    static const int kOrder[8] = {3, 1, 2, 0, 7, 5, 6, 4};
    std::vector<char> held, buf(65536);
    long count = 0, droppedVideo = 0, dropped = 0, swapped = 0;
    auto send = [&](const char* data, size_t n) {
        sendto(s, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        usleep(200);
    };
    for (int waited = 0; waited < (count == 0 ? 30000 : 1000);) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        waited = 0;
        const ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n <= 0) {
            continue;
        }
        ++count;
        if (shuffle) {
            group.emplace_back(buf.data(), buf.data() + n);
            if (group.size() == 8) {
                for (int k : kOrder) {
                    send(group[static_cast<size_t>(k)].data(),
                         group[static_cast<size_t>(k)].size());
                }
                swapped += 6;  // of every 8, 6 come after a later one
                group.clear();
            }
            continue;
        }
        if (drop > 0 && count % drop == 0) {
            ++dropped;
            droppedVideo += n >= 4 && std::memcmp(buf.data(), "\0\0\1\xF2", 4) == 0;
            continue;
        }
        if (swap > 0 && count % swap == 0 && held.empty()) {
            held.assign(buf.data(), buf.data() + n);  // goes after the next one
            continue;
        }
        send(buf.data(), static_cast<size_t>(n));
        if (!held.empty()) {
            send(held.data(), held.size());
            held.clear();
            ++swapped;
        }
    }
    if (!held.empty()) {
        send(held.data(), held.size());
    }
    for (const std::vector<char>& d : group) {
        send(d.data(), d.size());
    }
    std::fprintf(stderr,
                 "udp_relay: %ld datagrams, %ld dropped (%ld Sh video packets), %ld swapped\n",
                 count, dropped, droppedVideo, swapped);
    close(s);
    return 0;
}
