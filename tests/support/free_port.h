// A TCP port on 127.0.0.1 that no socket holds, for a test's server that must be started on a
// port named in advance. The port lies below the kernel's range for outgoing connections, so
// the many client connections of tests running in parallel cannot take it between the choice
// and the server's bind; each call of one process gives another port.
#pragma once

namespace quorvia::test_support {

int free_port();

}  // namespace quorvia::test_support
