#pragma once
// Access to the runtime's Boost.Asio I/O context. Include only from .cpp
// files: Asio must not spread through headers that others include.
#include <boost/asio/io_context.hpp>

#include "platform/runtime.hpp"

namespace vornel::runtime {

boost::asio::io_context& io_context(Runtime& runtime);

}  // namespace vornel::runtime
