#pragma once
// The fixed JavaScript texts of the test framework, evaluated by the test
// runner in this order: prelude, environment shim, (setup files), snapshot
// globals, expect wrapper, coverage recorder, then the test file.
//
// The prelude's globals: describe, it/test (with .skip and .only), the four
// hooks, expect (matchers and .not), vi, and the result list
// `__vornel_test_results`. A test that returns a promise runs to its
// settlement (the runner drains the job queue) before the next test starts;
// `__vornel_finish()` fails the tests whose promise never settled and runs the
// afterAll hooks.
#include <string>
#include <string_view>

namespace vornel::test_runner {

std::string_view test_framework_prelude();
// The snapshot globals, the update flag written in.
std::string snapshot_globals_script(bool update);
// Replaces `expect` by a wrapper that adds toMatchSnapshot and toMatchInlineSnapshot.
std::string_view expect_snapshot_wrapper();
// The coverage recorder; `file_literal` is a JavaScript string literal.
std::string coverage_recorder_script(std::string_view file_literal);
// The shim for an `environment` value: "happy-dom", "jsdom", anything else node.
std::string_view environment_shim(std::string_view environment);

}  // namespace vornel::test_runner
