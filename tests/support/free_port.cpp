#include "support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace quorvia::test_support {
namespace {

// The first port the kernel gives to outgoing connections (32768 unless configured otherwise).
int ephemeral_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (range >> low && low > 12000) return low;
  return 32768;
}

// Whether a listening socket could be bound to `port` now. Without SO_REUSEADDR the bind fails
// for a port still held by a closed connection as well.
bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int free_port() {
  // Ports from 10000 up to the outgoing range; each test process starts at its own place in
  // it (by process id) so parallel processes seldom try the same ports.
  static const int high = ephemeral_start();
  static const int low = 10000;
  static std::atomic<int> next{static_cast<int>((static_cast<unsigned>(::getpid()) * 2654435761u) % (high - low))};
  for (int tries = 0; tries < high - low; ++tries) {
    const int port = low + next.fetch_add(1) % (high - low);
    if (bindable(port)) return port;
  }
  throw std::runtime_error("Kein freier Port gefunden");
}

}  // namespace quorvia::test_support
