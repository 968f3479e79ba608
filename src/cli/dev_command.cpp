// `vornel dev`: the banner, the engine, then the dev server until the
// process is stopped.
#include <cstdio>

#include <fmt/format.h>

#include "cli/build_command.hpp"
#include "cli/commands.hpp"
#include "dev_server/dev_server.hpp"

namespace vornel::cli {

Status run_dev(CommandContext& ctx, const cmd::Dev&) {
  const VornelConfig& config = ctx.config;
  std::string banner = fmt::format("\n  \x1b[36mvornel\x1b[0m dev server starting...\n  \x1b[90m→\x1b[0m http://{}:{}\n\n",
                                   config.dev_server.host, config.dev_server.port);
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);
  engine::BuildEngine engine = create_command_engine(config);
  return dev_server::run_dev_server(config, std::move(engine));
}

}  // namespace vornel::cli
