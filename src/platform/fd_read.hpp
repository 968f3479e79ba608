#pragma once
// Reading an open file descriptor to its end: the loop under fs::read_file
// and the TLS certificate and key reader.
#include <string>

namespace vornel::fs {

// Appends what `fd` holds from its position to its end to `out`, reading
// again after an interruption; 0, or the errno of the read that failed. The
// descriptor stays open.
int read_to_end(int fd, std::string& out);

}  // namespace vornel::fs
