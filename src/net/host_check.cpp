#include "net/host_check.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <cctype>

namespace net {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

} // namespace

std::vector<std::string> own_host_names()
{
    std::vector<std::string> names{"localhost"};
    boost::system::error_code ec;
    const std::string host = lower(boost::asio::ip::host_name(ec));
    if (!ec && !host.empty()) {
        names.push_back(host);
        names.push_back(host + ".local");
    }
    return names;
}

bool host_is_ours(std::string_view host, const std::vector<std::string>& names)
{
    if (host.empty())
        return true;
    boost::system::error_code ec;
    if (host.front() == '[') {
        const auto end = host.find(']');
        if (end == std::string_view::npos)
            return false;
        boost::asio::ip::make_address_v6(host.substr(1, end - 1), ec);
        return !ec;
    }
    std::string_view name = host.substr(0, host.find(':'));
    boost::asio::ip::make_address_v4(name, ec);
    if (!ec)
        return true;
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    const std::string wanted = lower(name);
    return wanted == "localhost" || std::find(names.begin(), names.end(), wanted) != names.end();
}

} // namespace net
