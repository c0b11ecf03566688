// Test helpers over POSIX: these run only in tests, so they call the system directly.
#include "support/test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/admin/exit_status.h"

namespace qel_test
{

temp_dir::temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qel_test_XXXXXX";
    // mkdtemp writes the chosen name over the trailing XXXXXX, so the pattern is copied into a
    // writable, NUL-terminated buffer first.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

// Removes depth first: entries are read with lstat, so a symbolic link to a folder is unlinked
// rather than followed, and the folder itself goes last once emptied. Every failure is ignored.
static void remove_tree(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (dir != nullptr)
    {
        while (dirent *entry = readdir(dir))
        {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// QEL_KEEP_TEST_DIRS=1 keeps the folders (logs and all) for a look after a failure.
temp_dir::~temp_dir()
{
    const char *keep = getenv("QEL_KEEP_TEST_DIRS");
    if (keep == nullptr || strcmp(keep, "1") != 0)
        remove_tree(m_path);
}

void temp_dir::write(const std::string &name, const std::string &content) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string rather than an error.
    content << in.rdbuf();
    return content.str();
}

std::string temp_dir::read(const std::string &name) const
{
    return read_file(file(name));
}

std::vector<std::string> temp_dir::list(const std::string &subfolder) const
{
    std::vector<std::string> names;
    // An empty subfolder lists the temporary folder itself; a folder that cannot be opened gives
    // an empty list.
    DIR *dir = opendir(subfolder.empty() ? m_path.c_str() : file(subfolder).c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // Sorted because readdir returns entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

reserved_port::reserved_port()
{
    // SOCK_CLOEXEC keeps a child started by child_process from inheriting the reservation.
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen number back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        // errno is read before close, which may change it.
        std::string reason = strerror(errno);
        if (m_fd >= 0)
            close(m_fd);
        throw std::runtime_error("reserving a port failed: " + reason);
    }
    m_number = ntohs(address.sin_port);
}

reserved_port::~reserved_port()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool main_thread_forks()
{
    // On Linux the main thread's thread id equals the process id, so any other thread compares
    // unequal.
    return syscall(SYS_gettid) == getpid();
}

void die_with_parent(int parent, bool forked_by_main_thread)
{
    if (!forked_by_main_thread)
        return;
    // The death signal is armed only when the main thread forked, since the kernel fires it when
    // the forking thread ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) // the test ended before the signal was armed
        _exit(127);
}

child_process::child_process(const std::vector<std::string> &argv, const std::string &folder)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    // Both values are read before fork because the child needs the test's pid and the forking
    // thread's identity.
    const pid_t parent = getpid();
    const bool by_main_thread = main_thread_forks();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0)
    {
        die_with_parent(parent, by_main_thread);
        // A hang-up reaches the program as it would from a terminal, also when the tests
        // themselves run under nohup.
        ::signal(SIGHUP, SIG_DFL);
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        // After dup2 the child's output goes only through descriptors 1 and 2, so both original
        // pipe ends are closed.
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        // execv takes argv[0] as a path, with no PATH search; if it returns, the child exits with
        // 127.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops its write end, so reads see end of file once the program and anything it
    // started close theirs.
    close(pipe_fds[1]);
    m_output_fd = pipe_fds[0];
    // Non-blocking, so the drain loops in wait stop when the pipe is empty instead of blocking.
    fcntl(m_output_fd, F_SETFL, O_NONBLOCK);
}

child_process::~child_process()
{
    // A child that wait never collected is killed and reaped here, so no process or zombie
    // outlives the object.
    if (!m_reaped && m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output_fd >= 0)
        close(m_output_fd);
}

bool child_process::running() const
{
    if (m_reaped || m_pid <= 0)
        return false;
    siginfo_t info = {};
    // WNOWAIT leaves an ended child for wait to collect; si_pid stays 0 while no end is pending.
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void child_process::signal(int signal_number) const
{
    kill(m_pid, signal_number);
}

process_result child_process::wait(int timeout_ms)
{
    process_result result = {-1, 0, false, ""};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;)
    {
        char buffer[4096];
        ssize_t n;
        // Output is drained on every round so a child that writes more than the pipe holds does
        // not block and never end.
        while ((n = read(m_output_fd, buffer, sizeof(buffer))) > 0)
            m_output.append(buffer, static_cast<size_t>(n));
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            result.timed_out = true;
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        pollfd pfd = {m_output_fd, POLLIN, 0};
        // Sleeps at most 10 ms, waking early on new output, then checks the child and the deadline
        // again.
        poll(&pfd, 1, 10);
    }
    m_reaped = true;
    char buffer[4096];
    ssize_t n;
    // Output written just before the end is still in the pipe after waitpid, so it is drained once
    // more.
    while ((n = read(m_output_fd, buffer, sizeof(buffer))) > 0)
        m_output.append(buffer, static_cast<size_t>(n));
    result.exit_code = pf_exit_code_from_wait_status(status, &result.signal);
    result.output = m_output;
    return result;
}

process_result run_process(const std::vector<std::string> &argv, const std::string &folder, int timeout_ms)
{
    child_process child(argv, folder);
    return child.wait(timeout_ms);
}

bool cap_send_buffer(int fd, int bytes)
{
    // The kernel may adjust the requested size; only a refusal returns false.
    return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool cap_receive_buffer(int fd, int bytes)
{
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

} // namespace qel_test
