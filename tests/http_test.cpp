// Time limits of HTTPS exchanges against peers that trickle.
#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/https_server.h"
#include "core/net_loader.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = http::SpeedFloor::Clock;

// The test is the clock: `at` seconds after the start.
struct FakeClock {
    Clock::time_point start = Clock::time_point(1000s);
    double at = 0;
    Clock::time_point operator()() const {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    }
};

// Feeds `rate` bytes a second from `from` to `to` seconds, one call a second; the second it is refused, if any.
std::optional<double> feed(http::SpeedFloor& floor, FakeClock& clock, std::size_t rate, double from, double to) {
    for (clock.at = from + 1; clock.at <= to; clock.at += 1)
        if (!floor.accept(rate)) return clock.at;
    return std::nullopt;
}

TEST(SpeedFloor, ATrickleIsGivenUpAfterTheWindowASteadyTransferNever) {
    FakeClock clock;
    http::SpeedFloor trickle(1024, 60s, [&] { return clock(); });
    EXPECT_EQ(feed(trickle, clock, 2, 0, 300), 60.0);  // judged only once a whole window has passed

    FakeClock steady_clock;
    http::SpeedFloor steady(1024, 60s, [&] { return steady_clock(); });
    EXPECT_EQ(feed(steady, steady_clock, 2048, 0, 600), std::nullopt);

    // A fast start does not excuse a slow middle: only the last window counts.
    FakeClock later;
    http::SpeedFloor slowing(1024, 60s, [&] { return later(); });
    EXPECT_EQ(feed(slowing, later, 100 * 1024, 0, 10), std::nullopt);
    const auto refused = feed(slowing, later, 2, 10, 300);
    ASSERT_TRUE(refused.has_value());
    EXPECT_GT(*refused, 60.0);
    EXPECT_LE(*refused, 71.0);
}

TEST(HttpLimits, AWholeExchangeEndsAtItsTotalLimitWhateverTrickles) {
    test_support::TempDir tmp;
    fakes::HttpsServer server(tmp.path());
    std::atomic<bool> stop{false};
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            // Two bytes a second: never idle long enough for the read time-out.
            for (int i = 0; i < 20 && !stop; ++i) {
                sink.write("x", 1);
                std::this_thread::sleep_for(500ms);
            }
            sink.done();
            return true;
        });
    });
    server.start();
    http::Request request;
    request.url = server.base() + "/slow";
    request.read_timeout = 5s;
    request.total_timeout = 2s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(http::CurlClient(server.ca_file().string()).send(request), http::Error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    stop = true;
}

// The net plug-in is given back once nothing has used it for a moment, a
// later request loads it again, and an open chat keeps it between its polls.
TEST(NetPlugin, GivenBackWhenIdleLoadedAgainWhenNeededKeptWhileAsked) {
    test_support::TempDir tmp;
    fakes::HttpsServer server(tmp.path());
    server.routes().Get("/ping", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("pong", "text/plain");
    });
    server.start();
    http::Request request;
    request.url = server.base() + "/ping";
    http::CurlClient client(server.ca_file().string());
    const auto grace = net_loader::IDLE_UNLOAD_AFTER;

    EXPECT_EQ(client.send(request).body, "pong");
    EXPECT_TRUE(net_loader::loaded());
    ASSERT_TRUE(test_support::wait_until([] { return !net_loader::loaded(); }, grace * 4));

    EXPECT_EQ(client.send(request).body, "pong");
    {
        net_loader::KeepLoaded keep;
        // The wait that started with the request ends without giving it back.
        test_support::wait_until([] { return false; }, grace + 1s);
        EXPECT_TRUE(net_loader::loaded());
        EXPECT_EQ(client.send(request).body, "pong");
    }
    EXPECT_TRUE(test_support::wait_until([] { return !net_loader::loaded(); }, grace * 4));
}

}  // namespace
