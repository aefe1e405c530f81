#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a request was meant for this computer. A web page on some other
// site can point its own name at this computer's address (DNS rebinding)
// and read what the servers answer; its requests then carry that name in
// their Host header. Pure functions, any thread.
namespace net {

// This computer's names a browser may use: "localhost", the host name, and
// the host name under ".local" (mDNS), all lower case.
std::vector<std::string> own_host_names();

// Whether `host` (a Host header, with or without a port) names this
// computer: absent or empty, an IP literal (v4, or v6 in brackets),
// "localhost", or one of `names`, in any case, with or without a final dot.
bool host_is_ours(std::string_view host, const std::vector<std::string>& names);

} // namespace net
