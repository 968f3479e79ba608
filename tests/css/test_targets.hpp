#pragma once
#include "css/css.hpp"

namespace vornel::css::testing {

// The targets a project without a browser list gets.
inline BrowserTargets default_targets() {
  BrowserTargets t;
  t.android = {100, 0, 0};
  t.chrome = {100, 0, 0};
  t.edge = {100, 0, 0};
  t.firefox = {100, 0, 0};
  t.safari = {15, 0, 0};
  return t;
}

}  // namespace vornel::css::testing
