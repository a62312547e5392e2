// A small HTTP server on 127.0.0.1 for download tests: one socket thread, one connection
// at a time, a handler per path that writes the raw reply.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace widgets_test {

class TestHttpServer {
public:
    // Writes the reply to the connection; stop is readable once the server is stopping.
    using Handler = std::function<void(int connection, int stop)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void Route(const std::string& path, Handler handler);
    std::string Url(const std::string& path) const;
    int Connections() const { return connections_.load(); }
    // The paths asked for, in order (unrouted ones too).
    std::vector<std::string> Requests();

    // Reply helpers for handlers.
    static bool Send(int connection, const std::string& bytes);
    // Waits until the client closes the connection or the server stops.
    static void WaitForClose(int connection, int stop);

private:
    void Run();
    void Serve(int connection);

    int listener_ = -1;
    int stopPipe_[2] = { -1, -1 };
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, Handler> routes_;
    std::vector<std::string> requests_;
    std::atomic<int> connections_ { 0 };
    std::thread thread_;
};

} // namespace widgets_test
