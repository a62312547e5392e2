// A child process running a program of our own, with its output read line by line:
// started with fork and exec, ended by waiting or by SIGKILL.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace win32::test {

class WorkerProcess {
public:
    WorkerProcess(const std::string& program, const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all { program };
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~WorkerProcess()
    {
        if (pid_ > 0 && !waited_)
            Kill();
        if (out_ >= 0)
            ::close(out_);
    }
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    bool Started() const { return pid_ > 0 && out_ >= 0; }

    // The next line of output, false at its end (the child exited or was killed).
    bool ReadLine(std::string& line)
    {
        line.clear();
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Every line until the end of the output.
    std::vector<std::string> ReadAll()
    {
        std::vector<std::string> lines;
        std::string line;
        while (ReadLine(line))
            lines.push_back(line);
        return lines;
    }

    // The exit status (as waitpid gives it).
    int Wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        waited_ = true;
        return status;
    }

    void Kill()
    {
        ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

} // namespace win32::test
