#include "net/http_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpAnswer, WritesTheStatusLineAndHeadersInOneOrder)
{
    struct Case {
        const char* what;
        net::HttpAnswer answer;
        std::string bytes;
    };
    const Case cases[] = {
        {"a body, uncached", {.content_type = "application/json", .body = "{}"},
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 2\r\n"
            "Content-Type: application/json\r\n\r\n{}"},
        {"a bare status", {.status = 503, .no_store = false},
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        // The length counts bytes, not characters.
        {"extra headers after the others",
            {.status = 401,
                .content_type = "application/json; charset=utf-8",
                .body = "\"\xc3\xa9\"",
                .extra_headers = "WWW-Authenticate: Bearer\r\n"},
            "HTTP/1.1 401 Unauthorized\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Length: 4\r\n"
            "Content-Type: application/json; charset=utf-8\r\nWWW-Authenticate: Bearer\r\n\r\n\"\xc3\xa9\""},
        {"no length", {.content_type = "text/plain", .body = "open", .content_length = false},
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Type: text/plain\r\n\r\nopen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::http_answer(c.answer), c.bytes) << c.what;
}

TEST(HttpAnswer, EveryStatusHasItsReasonPhrase)
{
    struct Case {
        int status;
        const char* phrase;
    };
    const Case cases[] = {
        {200, "OK"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        // Others are named by their class.
        {101, "Informational"},
        {204, "Success"},
        {302, "Redirection"},
        {418, "Client Error"},
        {599, "Server Error"},
        {99, "Unknown"},
        {600, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::reason_phrase(c.status), c.phrase) << c.status;
        EXPECT_TRUE(net::http_answer({.status = c.status})
                        .starts_with("HTTP/1.1 " + std::to_string(c.status) + " " + c.phrase + "\r\n"))
            << c.status;
    }
}

TEST(HttpAnswer, AnEventStreamHasNoLengthAndCarriesOneLineEvents)
{
    EXPECT_EQ(net::event_stream_head(),
        "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Type: text/event-stream\r\nX-Accel-Buffering: no\r\n\r\nretry: 1000\n\n");
    EXPECT_EQ(net::stream_event(R"({"text":"a"})"), "data: {\"text\":\"a\"}\n\n");
}

} // namespace
