// Commands whose subsystems are not part of this build yet. When a command
// lands, its definition moves out of this file into the command's own.
#include "cli/commands.hpp"

namespace vornel::cli {

Status run_dev(CommandContext&, const cmd::Dev&) { return fail(not_available("dev")); }
Status run_analyze(CommandContext&, const cmd::Analyze&) { return fail(not_available("analyze")); }
Status run_test(CommandContext&, const cmd::Test&) { return fail(not_available("test")); }
Status run_bench(CommandContext&, const cmd::Bench&) { return fail(not_available("bench")); }
Status run_dashboard(CommandContext&, const cmd::Dashboard&) { return fail(not_available("dashboard")); }

}  // namespace vornel::cli
