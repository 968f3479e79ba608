#pragma once
// The page, file and package routes of the dev server. Every handler answers
// one response and never fails; failures are short plain-text answers.
#include <string_view>

#include "dev_server/dev_state.hpp"
#include "platform/http_server.hpp"

namespace vornel::dev_server {

// GET /: the project page (html_entry, else index.html of the app
// directory, else the root's index.html, else the built-in page) with the
// import map and the full runtime.
http::Response handle_index(const DevState& state);
// Every other GET path: a module when its last segment has a dot, else the
// project page (single-page application deep links) with the compact runtime.
// A `navigation` (a browser that wants a page) to a path with a dot that
// names no file gets the page too ("/users/john.doe"), unless the last
// segment ends with an extension of a file kind the server serves.
http::Response handle_fallback(DevState& state, std::string_view captured, std::string_view fetch_dest = {},
                               std::string_view query = {}, bool navigation = false);
// The page of one more HTML entry of a multi-page project.
http::Response handle_html_entry(const DevState& state, std::string_view name);
http::Response handle_error_page();
http::Response handle_router_module(const DevState& state);
// /__vornel_public/<path>: a file of the public directory (cached an hour).
http::Response handle_public_asset(const DevState& state, std::string_view captured);
// /@fs/<absolute path>: a file under the project root or a node_modules
// directory of the root or its ancestors.
http::Response handle_fs(const DevState& state, std::string_view captured);
// /@id/<package path>: a package file, or a package's entry module.
http::Response handle_bare_module(const DevState& state, std::string_view captured);

}  // namespace vornel::dev_server
