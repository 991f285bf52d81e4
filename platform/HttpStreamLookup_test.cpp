// ctest-labels: integration
// A stream whose host name lookup hangs (the name server never answers) can
// be cancelled or given up at once: neither waits for the lookup. Runs as
// root only (the test's own name server); the stream runs in a child process
// that sees that server as the system's.
#include "platform/HttpStream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "testing/support/SilentResolver.h"
#include "testing/support/TempFolder.h"

namespace {

using platform::HttpRequest;
using platform::HttpStream;
using testsupport::SilentResolver;
using Clock = std::chrono::steady_clock;

// Far below the minutes the lookup would take (five tries of 30 s), with room
// for a busy machine.
const auto kPrompt = std::chrono::seconds(30);

// A stream to the hanging host, driven until its lookup has reached the name
// server; null when it did not within 60 s.
std::unique_ptr<HttpStream> streamInLookup(const SilentResolver& resolver) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::string("https://") + SilentResolver::kHangingHost + "/hsmessaging/rest";
    request.body = "<eventList/>";
    request.sendBody = true;
    auto stream = HttpStream::create();
    if (!stream->start(request)) return nullptr;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!resolver.takeQuery(0)) {
        if (Clock::now() > end || stream->waitForResponse(20) != HttpStream::State::kOpening) return nullptr;
    }
    return stream;
}

// The child's part: exit status 0 when both ways of ending the stream were
// prompt.
int endStreamsInLookup(const SilentResolver& resolver) {
    if (!resolver.useInThisProcess()) return 3;
    int status = 0;
    {
        // Cancelled, as a shutdown cancels a post in flight.
        std::unique_ptr<HttpStream> stream = streamInLookup(resolver);
        if (!stream) return 4;
        const auto start = Clock::now();
        stream->cancel();
        if (stream->waitForResponse(60000) != HttpStream::State::kCancelled) status = 5;
        stream.reset();
        const auto took = Clock::now() - start;
        std::fprintf(stderr, "cancelled in %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        if (took > kPrompt) status = 1;
    }
    {
        // Given up by its caller, as a connector whose time-out passed does.
        std::unique_ptr<HttpStream> stream = streamInLookup(resolver);
        if (!stream) return 4;
        const auto start = Clock::now();
        stream.reset();
        const auto took = Clock::now() - start;
        std::fprintf(stderr, "given up in %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        if (took > kPrompt) status = 1;
    }
    return status;
}

TEST(HttpStreamLookupTest, AStreamInAHangingLookupEndsAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "a name server of the test's own needs root";
    testsupport::TempFolder folder("http-lookup");
    SilentResolver resolver(folder.path());
    ASSERT_TRUE(resolver.ok()) << resolver.error();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(endStreamsInLookup(resolver));
    // The lookups alone would take minutes: the child is ended after four.
    const auto end = Clock::now() + std::chrono::minutes(4);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the streams were still waiting for their lookups after four minutes";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(3, WEXITSTATUS(status)) << "no mount namespace of its own for the child";
    EXPECT_NE(4, WEXITSTATUS(status)) << "the lookup did not reach the test's name server";
    EXPECT_NE(5, WEXITSTATUS(status)) << "the cancelled stream did not say so";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a stream waited for its lookup";
}

}  // namespace
