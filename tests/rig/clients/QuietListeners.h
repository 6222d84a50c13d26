#pragma once

#include <string_view>

namespace portavo {
namespace ipc {
class Connection;
} // namespace ipc

/// Exports, on a connection to the daemon's service of that name, a callback object that hears
/// what the service sends and drops it. A client that exports nothing is hung up on by the first
/// call it is sent, and the SelectSource service sends one unasked (Progress may, too), so a tool
/// that only asks questions would lose its answer whenever an event came first. Call it before
/// resuming the connection. The Debug service calls nothing back, so it gets nothing.
void exportQuietListener(ipc::Connection& connection, std::string_view service);

} // namespace portavo
