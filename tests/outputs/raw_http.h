#pragma once

#include <string>

// Sends raw bytes to 127.0.0.1:port and returns everything the server sends
// back until it closes the connection (or 5 s pass).
std::string raw_http(int port, const std::string& request);

// Splits a raw response at the blank line: status line + headers, and body.
struct RawResponse {
    std::string status_line;
    std::string head; // header lines, CRLF-separated, without the status line
    std::string body;
};
RawResponse split_response(const std::string& raw);
