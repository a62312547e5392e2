// The download tests' HTTP server.
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace widgets_test {

// The constructor opens a loopback listener and starts a thread that accepts connections and
// serves them one after another. Serve reads the request head, records the path and lets the
// routed handler write the raw reply. Routes and recorded paths are shared with the test's thread
// under one lock. A pipe carries the stop signal to the accept loop and to waiting handlers.
TestHttpServer::TestHttpServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one and getsockname() below reads it back
    // for Url().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    if (::pipe(stopPipe_) != 0)
        stopPipe_[0] = stopPipe_[1] = -1;
    // Started last, because Run() uses the listener and the pipe at once.
    thread_ = std::thread([this] { Run(); });
}

TestHttpServer::~TestHttpServer()
{
    // The byte is never read, so the pipe stays readable and wakes each poll on it, in a handler
    // and then in Run().
    char byte = 1;
    if (::write(stopPipe_[1], &byte, 1) != 1)
        ::shutdown(listener_, SHUT_RDWR);
    // The descriptors are closed only after the thread has ended, since it may still be polling
    // them.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void TestHttpServer::Route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A second call for the same path replaces its handler.
    routes_[path] = std::move(handler);
}

std::vector<std::string> TestHttpServer::Requests()
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::string TestHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool TestHttpServer::Send(int connection, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // client into a false result instead of a signal that would end the process.
        ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void TestHttpServer::WaitForClose(int connection, int stop)
{
    pollfd fds[] = { { connection, POLLIN, 0 }, { stop, POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            char buffer[256];
            // Bytes that still arrive are dropped; zero means the client has closed, below zero
            // that the connection failed.
            if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }
}

void TestHttpServer::Run()
{
    pollfd fds[] = { { listener_, POLLIN, 0 }, { stopPipe_[0], POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        ++connections_;
        Serve(connection);
        ::close(connection);
    }
}

void TestHttpServer::Serve(int connection)
{
    std::string request;
    char buffer[1024];
    // The head ends at the first empty line and may arrive in several pieces.
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    // For "GET /a HTTP/1.1" start is 4 and the path runs to the next space, giving "/a".
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Handler handler;
    {
        // The handler is copied under the lock but called after it is released, so the test can
        // call Route() or Requests() while a handler is still waiting.
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(path);
        auto found = routes_.find(path);
        if (found != routes_.end())
            handler = found->second;
    }
    if (handler)
        handler(connection, stopPipe_[0]);
    else
        Send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

} // namespace widgets_test
