/*
 * Table-driven checks of both mappings, comparing the engine's error types as plain numbers. The
 * status test runs every status through all four combinations of noRetrial and singleStream. The
 * stream-error tests compare the type, message, pause and log line for each HTTP and NetDB code.
 * They also check that POSIX and other domains pass on the system text and format their log lines.
 */
#include "download/HttpErrorMapping.h"

#include <gtest/gtest.h>

namespace {

using namespace HttpErrorMapping;

TEST(HttpErrorMapping, StatusTable) {
    struct Case {
        int32_t status;
        // The expected types in the order the loop calls them: segmented, single stream, noRetrial
        // segmented, and noRetrial single stream.
        int32_t segmented, single, noRetrial, noRetrialSingle;
    };
    // For example, 408 gives 9 when segmented, 13 on a single stream and 5 with noRetrial. 207
    // gets 5 in every column because success covers only 200 to 206.
    const Case cases[] = {
        {100, 0, 0, 0, 0},  {200, 0, 0, 0, 0},     {206, 0, 0, 0, 0},   {304, 0, 0, 0, 0},     {207, 5, 5, 5, 5},
        {301, 5, 5, 5, 5},  {401, 10, 10, 10, 10}, {404, 6, 6, 6, 6},   {407, 11, 11, 11, 11}, {408, 9, 13, 5, 5},
        {429, 5, 13, 5, 5}, {503, 12, 13, 5, 5},   {504, 12, 13, 5, 5}, {500, 5, 5, 5, 5},     {416, 5, 5, 5, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.segmented, typeForHttpStatus(c.status, false, false)) << c.status;
        EXPECT_EQ(c.single, typeForHttpStatus(c.status, false, true)) << c.status;
        EXPECT_EQ(c.noRetrial, typeForHttpStatus(c.status, true, false)) << c.status;
        EXPECT_EQ(c.noRetrialSingle, typeForHttpStatus(c.status, true, true)) << c.status;
    }
}

TEST(HttpErrorMapping, StreamErrorTable) {
    struct Case {
        StreamErrorDomain domain;
        int64_t code;
        int32_t type;
        const char* message;
        uint32_t pause;
    };
    const Case cases[] = {
        {StreamErrorDomain::HTTP, -4, 8, "Connection Dropped", 700},
        {StreamErrorDomain::HTTP, -3, 6, "Could not retreive url for request/response.", 0},
        {StreamErrorDomain::HTTP, -2, 15, "A loop was detected during redirection.", 0},
        {StreamErrorDomain::HTTP, -1, 14, "Could not parse the request/response.", 0},
        {StreamErrorDomain::HTTP, -1000, 10, "The type of authentication to be applied to a request is not supported.",
         0},
        {StreamErrorDomain::HTTP, -1001, 10, "The username was in a format not suitable for applying to the request.",
         0},
        {StreamErrorDomain::HTTP, -1002, 10, "The password was in a format not suitable for applying to the request.",
         0},
        {StreamErrorDomain::HTTP, -2094, 7, "http 2094 error (http proxy may be set)", 0},
        {StreamErrorDomain::HTTP, -7, 17, "An unknown error has occured.", 0},
        {StreamErrorDomain::NetDB, 8, 7, "Network unavailable.", 0},
        {StreamErrorDomain::NetDB, 2, 5, "An unknown error has occured.", 0},
    };
    for (const Case& c : cases) {
        // Every case passes an empty system text, so the messages checked here come from the
        // table.
        StreamErrorResult r = mapStreamError({c.domain, c.code, ""});
        EXPECT_EQ(c.type, r.errorType) << c.code;
        EXPECT_EQ(c.message, r.message) << c.code;
        // Only -4 has a non-zero pause, 700 ms.
        EXPECT_EQ(c.pause, r.pauseMs) << c.code;
        // Every case, the unknown HTTP code -7 and the other NetDB code 2 included, must produce
        // some log line.
        EXPECT_FALSE(r.logLine.empty());
    }
    // A code that breaks out of the HTTP switch gets the shared log line, with the negative code
    // printed as it is.
    EXPECT_EQ("Http error has occured - -1", mapStreamError({StreamErrorDomain::HTTP, -1, ""}).logLine);
}

TEST(HttpErrorMapping, PosixAndOtherDomainsCarryTheSystemText) {
    StreamErrorResult timeout = mapStreamError({StreamErrorDomain::Posix, 60, "Operation timed out"});
    EXPECT_EQ(9, timeout.errorType);
    EXPECT_EQ("Operation timed out", timeout.message);
    EXPECT_EQ("handleErrorDomainPosixError error has occured - 60 HTTP Request Timeout", timeout.logLine);
    EXPECT_EQ(8, mapStreamError({StreamErrorDomain::Posix, 52, "x"}).errorType);
    EXPECT_EQ(8, mapStreamError({StreamErrorDomain::Posix, 61, "x"}).errorType);
    // 65 is neither timeout, reset nor refused, so it maps to server unreachable (7).
    EXPECT_EQ(7, mapStreamError({StreamErrorDomain::Posix, 65, "x"}).errorType);
    // With an empty system text the message comes from strerror(65) and is not empty.
    EXPECT_FALSE(mapStreamError({StreamErrorDomain::Posix, 65, ""}).message.empty());

    StreamErrorResult tls = mapStreamError({StreamErrorDomain::SSL, -9807, "certificate verify failed"});
    // A domain without its own branch gets the general error (5) and keeps the given text as its
    // message.
    EXPECT_EQ(5, tls.errorType);
    EXPECT_EQ("certificate verify failed", tls.message);
    EXPECT_EQ("CFReadStreamGetError returned kCFStreamErrorDomainSSL (3, -9807)\n", tls.logLine);
    // Unknown has no domain name, so the line shows only the numbers.
    EXPECT_EQ("CFReadStreamGetError returned (99, 4)\n", mapStreamError({StreamErrorDomain::Unknown, 4, "x"}).logLine);
}

}  // namespace
