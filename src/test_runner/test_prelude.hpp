#pragma once
// The fixed JavaScript texts of the test framework, evaluated by the test
// runner in this order: prelude, environment shim, (setup files), snapshot
// globals, expect wrapper, coverage recorder, then the test file.
//
// The prelude's globals: describe, it/test (with .skip and .only), the four
// hooks, expect (matchers and .not), vi, and the mirror lists
// `__vornel_test_results` and the hook arrays. Registering a test reports it
// through the native `__vornel_report`, which the prelude takes out of the
// global scope; the runner then calls `__vornel_step(i)` for each registered
// item in turn (a test reports its result when it settles) and
// `__vornel_finish()` for the afterAll hooks. Those two cannot be replaced by
// a test file. `toEqual` is structural equality and failure messages print
// the values readably (undefined, NaN, functions, cycles); a matcher the
// framework lacks fails with its name.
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
std::string environment_shim(std::string_view environment);

}  // namespace vornel::test_runner
