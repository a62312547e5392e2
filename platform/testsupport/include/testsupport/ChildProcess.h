// A child process running a program of our own: its output read line by line, its input
// written line by line. Started with fork and exec; ended by waiting or by SIGKILL, and
// killed by the destructor if still running, so a test stopped by a failed assertion
// leaves no process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args)
    {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        std::vector<std::string> all { program };
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        if (pid_ < 0) {
            CloseInput();
            ::close(out_);
            out_ = -1;
        }
    }
    ~ChildProcess()
    {
        CloseInput();
        if (pid_ > 0 && !waited_)
            Kill();
        if (out_ >= 0)
            ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0 && out_ >= 0; }
    pid_t Pid() const { return pid_; }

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

    // Writes line and a line feed to the child's input; false once it is closed or gone.
    bool WriteLine(const std::string& line)
    {
        if (in_ < 0)
            return false;
        const std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The child reads the end of its input.
    void CloseInput()
    {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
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
    int in_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

} // namespace testsupport
