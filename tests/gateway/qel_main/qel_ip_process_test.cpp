// qel_ip as its supervisor sees it: the command line, the exit code of every start-up
// path, and a full start that stops in order with every log file closed and renamed.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/gateway_config.h"
#include "support/test_support.h"

using qel_test::gateway_config;
using qel_test::process_result;
using qel_test::temp_dir;

namespace
{
// Puts the binary path in front of the arguments so they form the full argv, then runs it with the
// temp directory as working directory and waits at most k_wait_ms. The vector is taken by value,
// so the caller's list is not changed.
process_result run_gateway(const temp_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), QEL_IP_BINARY);
    return qel_test::run_process(args, dir.path(), qel_test::k_wait_ms);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Looks through every file in the logs subdirectory whose name starts with prefix (rfind at
// position 0 is a starts-with test). It returns true at the first file whose contents include
// text, and false when there is no such file or no log at all.
bool any_log_has(const temp_dir &dir, const std::string &prefix, const std::string &text)
{
    for (const std::string &name : dir.list("logs"))
    {
        if (name.rfind(prefix, 0) == 0 && contains(dir.read("logs/" + name), text))
            return true;
    }
    return false;
}

// Result of break_listener_of. It lets the caller tell a system that forbids the attempt, which
// leads to a skip, apart from a listener that was simply not seen, which is a failure.
enum class listener_break
{
    // A listening IPv4 socket on the port was found and shut down.
    done,
    // Every descriptor number was tried, none matched, and no permission error came back.
    not_found,
    not_permitted, // the system does not let this process take another's descriptors
};

// Makes the listening socket on `port` of the process stop listening, as a listener
// broken under a running program does: a copy of its descriptor is taken and shut down.
listener_break break_listener_of(int pid, uint16_t port)
{
    // pidfd_open is called through syscall. Any failure here is reported as not_permitted,
    // whatever errno says.
    int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return listener_break::not_permitted;
    // The result starts as not_found, and the loop stops as soon as it changes, so either a
    // permission error or a match ends the search.
    listener_break result = listener_break::not_found;
    // Only descriptor numbers 0 through 1023 of the target are tried; a listener numbered higher
    // would give not_found.
    for (int fd = 0; fd < 1024 && result == listener_break::not_found; ++fd)
    {
        // pidfd_getfd duplicates the target's descriptor into this process. The copy refers to the
        // same open socket, so a shutdown on it reaches the gateway's listener.
        int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
        if (copy < 0)
        {
            // EPERM or ENOSYS means the call cannot work on this system at all. Any other error,
            // such as a number with no open descriptor, just moves on to the next number.
            if (errno == EPERM || errno == ENOSYS)
                result = listener_break::not_permitted;
            continue;
        }
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        // Matches only an IPv4 socket whose local port, converted from network order, equals port
        // and whose SO_ACCEPTCONN is set. A connected socket that shares the port is skipped
        // because SO_ACCEPTCONN reads 0. shutdown comes last in the chain, so it runs only on the
        // matched listener.
        if (getsockname(copy, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
            shutdown(copy, SHUT_RDWR) == 0)
            result = listener_break::done;
        // The copy is closed whether or not it matched. Closing the copy leaves the target's own
        // descriptor open; only the shutdown affects the shared socket.
        close(copy);
    }
    close(process);
    return result;
}

// The FIX port the test configuration's settings file names.
uint16_t fix_port_of(const temp_dir &dir)
{
    const std::string settings = dir.read("fix_settings.cfg");
    const std::string key = "SocketAcceptPort=";
    // Finds the first SocketAcceptPort= in the file that gateway_config wrote and reads the digits
    // after it with atoi, which stops at the newline. A file without the key gives 0.
    size_t at = settings.find(key);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(atoi(settings.c_str() + at + key.size()));
}
} // namespace

// Each case runs the binary with a bad command line. All four must exit with 10005, print their
// own message, and also print the usage text that includes the -c line.
TEST(QelIpCommandLine, UsageErrorsExitWith10005)
{
    temp_dir dir;
    struct
    {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{}, "\nUsage: "},
        {{"-c"}, "\nArgument missing for option c\n"},
        {{"-x"}, "\nInvalid option\n"},
        {{"config.cfg"}, "\nUsage: "},
    };
    // One temp directory serves all four runs, so the emptiness check after the loop covers every
    // one of them.
    for (const auto &c : cases)
    {
        process_result result = run_gateway(dir, c.args);
        EXPECT_EQ(result.exit_code, 10005) << c.expected;
        EXPECT_TRUE(contains(result.output, c.expected)) << result.output;
        EXPECT_TRUE(
            contains(result.output, "\tc [config-file name]: Starts QEL with the specified config file\n"));
    }
    // No run may create a log or any other file when the command line is rejected.
    EXPECT_TRUE(dir.list().empty());
}

// -v prints the version line without the flag list, and -p prints the version number together with
// the flags. Both exit with 0 and create no file.
TEST(QelIpCommandLine, VersionOptionsPrintAndCreateNoFile)
{
    temp_dir dir;
    process_result version = run_gateway(dir, {"-v"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(contains(version.output, "\nQel Application Version: 4.0 RC14 [41402]\nCompiled on "))
        << version.output;
    EXPECT_FALSE(contains(version.output, "Flags defined"));

    process_result flags = run_gateway(dir, {"-p"});
    EXPECT_EQ(flags.exit_code, 0);
    EXPECT_TRUE(contains(flags.output, "[41402]"));
    EXPECT_TRUE(contains(flags.output, "\n\nFlags defined:\n"));
    EXPECT_TRUE(dir.list().empty());
}

// Each case changes one key of an otherwise default gateway_config, either leaving it out or
// giving it the listed value. Every case must exit with 10003 before the wait limit.
TEST(QelIpStartup, ConfigurationFailuresExitWith10003)
{
    struct
    {
        const char *key;
        const char *value; // null: the key is left out
    } cases[] = {
        {"LOG_FILE_PATH", nullptr},
        {"FIX_FILE_PATH", nullptr},
        {"MAX_TWS_CLIENTS", nullptr},
        {"MAX_TWS_CLIENTS", "40000"},
        {"NUMBER_OF_LINKS", "70000"},
        {"INTERFACE_REALTIME_PORT_NUMBER", "0"},
        {"INTERFACE_INTERACTIVE_PORT_NUMBER", "65536"},
        {"HOST_PORT_NUMBER", "70000"},
        {"HOST_PORT_NUMBER", nullptr},
        {"PORT_NUMBER", "65537"},
        {"MACHINE_WAN_IP", "127.000.000.001X"},
        {"BOX_ID", "0"},
        {"KOVA_EVENT_LOG_FILE", nullptr},
        {"FIX_FILE_PATH", "missing_fix_settings.cfg"},
    };
    for (const auto &c : cases)
    {
        // A fresh directory for each case keeps one run's logs and files out of the next run.
        temp_dir dir;
        gateway_config config;
        if (c.value == nullptr)
            config.omitted.insert(c.key);
        else
            config.values[c.key] = c.value;
        // config.write returns the path of the configuration file. It also writes fix_settings.cfg
        // beside it, which the FIX_FILE_PATH case points away from.
        process_result result = run_gateway(dir, {"-c", config.write(dir)});
        // The failure message names the key and its value, so the failing case can be picked out
        // of the loop.
        EXPECT_EQ(result.exit_code, 10003) << c.key << "=" << (c.value ? c.value : "(missing)");
        EXPECT_FALSE(result.timed_out);
    }
}

// A blank value reads as empty: refused at start-up like a missing key, and the log says
// which key.
TEST(QelIpStartup, BlankContractExpiryOffsetExitsWith10003NamingTheKey)
{
    // A space, a tab, and a time with leading spaces are all expected to be refused in the same
    // way.
    for (const char *value : {" ", "\t", "   15:30:00"})
    {
        SCOPED_TRACE(std::string("[") + value + "]");
        temp_dir dir;
        gateway_config config;
        config.values["CONTRACT_EXPIRY_OFFSET"] = value;
        process_result result = run_gateway(dir, {"-c", config.write(dir)});
        EXPECT_EQ(result.exit_code, 10003);
        EXPECT_FALSE(result.timed_out);
        // named is set once any log file contains the line; the loop does not stop early.
        bool named = false;
        for (const std::string &name : dir.list("logs"))
            named = named || contains(dir.read("logs/" + name),
                                      "[CONTRACT_EXPIRY_OFFSET] Parameter not found in config file [");
        EXPECT_TRUE(named) << "no log line names the key";
    }
}

// An address that is not one refuses the start, and the log says which setting is wrong
// instead of an error left over from an earlier call.
TEST(QelIpStartup, AnInvalidNicIpAddressExitsWith10003NamingTheAddress)
{
    temp_dir dir;
    gateway_config config;
    // The default configuration is written first so that fix_settings.cfg exists. A NicIpAddress
    // line with a 300 octet is then appended to it.
    const std::string config_file = config.write(dir);
    dir.write("fix_settings.cfg", dir.read("fix_settings.cfg") + "NicIpAddress=127.0.0.300\n");
    process_result result = run_gateway(dir, {"-c", config_file});
    EXPECT_EQ(result.exit_code, 10003);
    EXPECT_FALSE(result.timed_out);
    // The expected line is in a log whose name starts with fix_network_handler_recv_thread_text.
    // Its port comes from config.fix_port, so it follows whatever port the configuration chose.
    EXPECT_TRUE(any_log_has(
        dir, "fix_network_handler_recv_thread_text.",
        "|Runtime error: Unable to create, bind, or listen to port " + std::to_string(config.fix_port) +
            " (Socket Error: Invalid argument: NicIpAddress=127.0.0.300)|fix_nw_info_create|"))
        << result.output;
    // No log may carry the errno text "File exists", which would show that a stale error was
    // reported in place of the real one.
    for (const std::string &name : dir.list("logs"))
        EXPECT_FALSE(contains(dir.read("logs/" + name), "File exists")) << name;
}

TEST(QelIpStartup, MissingConfigurationFileExitsWith10003)
{
    temp_dir dir;
    // dir.file gives a path inside the temp directory that is never created.
    process_result result = run_gateway(dir, {"-c", dir.file("nowhere.cfg")});
    EXPECT_EQ(result.exit_code, 10003);
    // The start banner is expected even though the configuration file cannot be read.
    EXPECT_TRUE(contains(result.output, "\nStarting QEL [4.0 RC14] with config file ["));
}

// For each signal, a gateway is started, the test waits until start-up is logged, and then sends
// the signal. It expects a normal exit with 0 and every log closed.
TEST(QelIpRun, StartsAndStopsInOrderOnTerminationRequest)
{
    // A supervisor's stop, and the hang-up of the terminal the gateway was started from.
    for (int signal_number : {SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signal_number));
        temp_dir dir;
        gateway_config config;
        std::string config_file = config.write(dir);
        qel_test::child_process gateway({QEL_IP_BINARY, "-c", config_file}, dir.path());

        auto main_log_has = [&](const std::string &text)
        {
            for (const std::string &name : dir.list("logs"))
            {
                if (name.rfind("main_text.", 0) == 0 && contains(dir.read("logs/" + name), text))
                    return true;
            }
            return false;
        };
        // The signal is sent only after the main log reports the FIX send thread created, so the
        // stop runs on a gateway that has started. If that line never appears, ASSERT ends the
        // test.
        ASSERT_TRUE(qel_test::wait_until(
            [&] { return main_log_has("[fix_network_handler_send_thread] thread created"); },
            qel_test::k_wait_ms));
        gateway.signal(signal_number);
        process_result result = gateway.wait(qel_test::k_wait_ms);
        EXPECT_FALSE(result.timed_out);
        // A signal of 0 means the process exited by itself, having handled the request, and was
        // not ended by the signal.
        EXPECT_EQ(result.signal, 0) << "ended by the signal itself";
        EXPECT_EQ(result.exit_code, 0);

        std::vector<std::string> logs = dir.list("logs");
        // A log still in use has ".current." in its name. None may remain after the stop, which
        // shows each log was closed and renamed.
        for (const std::string &name : logs)
            EXPECT_FALSE(contains(name, ".current.")) << name << " was left open";
        EXPECT_TRUE(main_log_has("============ QEL Parameters [START] ============"));
        EXPECT_TRUE(main_log_has("Thread routine[interface_thread] Thread id["));
        EXPECT_TRUE(main_log_has("Exit value[204]"));
        std::vector<std::string> files = dir.list();
        // The default text log is looked for in the working directory itself, not under logs.
        EXPECT_NE(std::find(files.begin(), files.end(), "qel_text_log_default.txt"), files.end());
    }
}

// The FIX listener of a running gateway is shut down from outside. The gateway is expected to
// notice, log the reason, stop its threads and exit with 10000.
TEST(QelIpRun, LostFixListenerStopsTheGatewayInOrderWith10000)
{
    temp_dir dir;
    gateway_config config;
    std::string config_file = config.write(dir);
    qel_test::child_process gateway({QEL_IP_BINARY, "-c", config_file}, dir.path());
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return any_log_has(dir, "main_text.", "[fix_network_handler_send_thread] thread created"); },
        qel_test::k_wait_ms));
    const listener_break broken = break_listener_of(gateway.pid(), fix_port_of(dir));
    // Where descriptors cannot be taken, the gateway is stopped with SIGTERM and waited for before
    // the skip, so no process is left running.
    if (broken == listener_break::not_permitted)
    {
        gateway.signal(SIGTERM);
        gateway.wait(qel_test::k_wait_ms);
        GTEST_SKIP() << "this system does not let a test take a child's descriptors";
    }
    // not_found fails the test here, because the listener on the configured port should exist.
    ASSERT_EQ(broken, listener_break::done);
    // No signal: the gateway notices by itself and stops.
    process_result result = gateway.wait(qel_test::k_wait_ms);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 10000);
    EXPECT_TRUE(any_log_has(
        dir, "main_text.",
        "The FIX acceptor has stopped and FIX clients can no longer connect. Stopping the gateway."));
    EXPECT_TRUE(any_log_has(dir, "main_text.", "Thread routine[interface_thread] Thread id["))
        << "the threads were stopped and joined";
    for (const std::string &name : dir.list("logs"))
        EXPECT_FALSE(contains(name, ".current.")) << name << " was left open";
}

// A run that is interrupted or killed leaves no gateway behind: every process a test starts
// is killed when the test process ends, however it ends.
TEST(QelIpRun, AGatewayStartedByATestEndsWhenTheTestIsKilled)
{
    temp_dir dir;
    gateway_config config;
    std::string config_file = config.write(dir);
    // The pipe carries the gateway's pid from the forked child back to this process.
    int pid_pipe[2];
    ASSERT_EQ(pipe(pid_pipe), 0);
    pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
        // The stand-in for a test process: it starts a gateway and is then killed.
        qel_test::child_process gateway({QEL_IP_BINARY, "-c", config_file}, dir.path());
        int pid = gateway.pid();
        // _exit is used so the forked copy does not run atexit handlers or gtest's own teardown as
        // it leaves.
        if (write(pid_pipe[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            _exit(1);
        // The child waits here until SIGKILL ends it, so none of its cleanup code runs. The
        // gateway therefore has to end without any help from its parent.
        pause();
        _exit(0);
    }
    // The parent closes its write end, so the read sees end-of-file and fails rather than blocking
    // if the child exits without writing.
    close(pid_pipe[1]);
    int gateway_pid = 0;
    ASSERT_EQ(read(pid_pipe[0], &gateway_pid, sizeof gateway_pid), static_cast<ssize_t>(sizeof gateway_pid));
    close(pid_pipe[0]);
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return any_log_has(dir, "main_text.", "[fix_network_handler_send_thread] thread created"); },
        qel_test::k_wait_ms));

    kill(test, SIGKILL);
    // Reaping the killed child keeps it from staying a zombie.
    waitpid(test, nullptr, 0);
    // The gateway is a grandchild of this process and cannot be waited for, so its state is read
    // from /proc instead.
    auto gateway_gone = [&]
    {
        std::string stat = qel_test::read_file("/proc/" + std::to_string(gateway_pid) + "/stat");
        // "pid (name) S ...": no such process, a zombie (Z) or a dead task (X) has ended.
        size_t close_paren = stat.rfind(')');
        return stat.empty() || close_paren == std::string::npos ||
               stat.compare(close_paren + 2, 1, "Z") == 0 || stat.compare(close_paren + 2, 1, "X") == 0;
    };
    bool gone = qel_test::wait_until(gateway_gone, qel_test::k_wait_ms);
    // A gateway still alive at the limit is killed, so a failing test leaves no process behind.
    if (!gone)
        kill(gateway_pid, SIGKILL);
    EXPECT_TRUE(gone) << "the gateway outlived the test that started it";
}
