#pragma once
// Names of files that hold credentials or the tool's state.
#include <string_view>

namespace vornel::engine {

// A file or directory name that holds credentials or the tool's state: one
// beginning with ".env"; ".git", ".npmrc", ".htpasswd" or ".vornel"; a name
// ending in ".pem", ".key" or ".crt" (any case); an SSH key name (id_rsa,
// id_dsa, id_ecdsa, id_ed25519 and their ".pub" or "_sk" forms). The servers
// never hand such a file out, and the build does not copy one into the output.
bool is_secret_name(std::string_view name);

}  // namespace vornel::engine
