// Process creation without a shell, and the service manager: entries and units, the
// control road with its Windows error numbers, the dispatcher's states and signals, a
// status whose process died.
#include "platform/admin/pf_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/admin/pf_spawn.h"
#include "platform/core/pf_socket.h"
#include "support/test_support.h"

using qel_test::temp_dir;

// Each case fixes the words expected back: runs of blanks and tabs separate words, a quoted part
// keeps its spaces, quotes inside a word join with the letters beside them, an empty pair of
// quotes gives one empty word, and blank input gives no words at all.
TEST(CommandLine, SplitsAtBlanksWithQuotesGrouping)
{
    struct
    {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"-c qel_ip.cfg", {"-c", "qel_ip.cfg"}},
        {"  -c\t\tqel_ip.cfg  ", {"-c", "qel_ip.cfg"}},
        {"-c \"/opt/a b/qel_ip.cfg\"", {"-c", "/opt/a b/qel_ip.cfg"}},
        {"-c /opt/\"a b\"/x.cfg", {"-c", "/opt/a b/x.cfg"}},
        {"\"\" x", {"", "x"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto &c : cases)
    {
        // The vector starts with a stale word, so matching c.words afterwards shows the split
        // replaces the contents rather than appending; the "" and "   " cases would otherwise
        // still hold "left over".
        std::vector<std::string> words{"left over"};
        EXPECT_TRUE(pf_split_command_line(c.text, &words)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    std::vector<std::string> words;
    // An opening quote with no closing one makes the split return false; what the vector holds
    // after that is not checked.
    EXPECT_FALSE(pf_split_command_line("-c \"unterminated", &words));
}

TEST(CommandLine, FolderOfAPathIsUpToItsLastSlash)
{
    EXPECT_EQ(pf_folder_of("/opt/qel/bin/qel_ip_tx"), "/opt/qel/bin");
    // The folder is everything before the last slash, except that a path whose only slash is the
    // leading one keeps "/", and a bare name with no slash gives ".".
    EXPECT_EQ(pf_folder_of("/qel_ip_tx"), "/");
    EXPECT_EQ(pf_folder_of("qel_ip_tx"), ".");
    EXPECT_EQ(pf_folder_of("bin/qel_ip_tx"), "bin");
}

// The child is /bin/sh running a script that prints seven lines: its working folder,
// "$0|$1|$QEL_SPAWN_TEST", its open descriptors, its ignored-signal mask, the result of reading
// stdin, its process group id and its own pid.
TEST(Spawn, ChildGetsItsFolderArgumentsAndNothingElseOfTheParent)
{
    temp_dir dir;
    mkdir(dir.file("work").c_str(), 0700);
    // The output file is opened close-on-exec, so it can reach the child as stdout and stderr only
    // because the spawn options hand it over, not by plain inheritance.
    int out = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    int stray = open("/dev/null", O_RDONLY); // inheritable: must not reach the child
    // SIGPIPE is ignored in this process so that the SigIgn check below can show the child's
    // signals were put back to their defaults rather than passed on.
    signal(SIGPIPE, SIG_IGN);
    std::string work = dir.file("work");
    pf_spawn_options options;
    options.working_folder = work.c_str();
    options.stdout_fd = out;
    options.stderr_fd = out;
    options.own_process_group = true;
    options.environment = {"QEL_SPAWN_TEST=yes"};
    const char *script = "pwd; echo \"$0|$1|$QEL_SPAWN_TEST\"; ls -m /proc/$$/fd;"
                         "grep SigIgn /proc/$$/status; read line; echo \"read=$?\";"
                         "cut -d' ' -f5 /proc/$$/stat; echo $$";
    pid_t pid = 0;
    // With sh -c the word after the script becomes $0, so "a b" arrives as a single word
    // containing a space, and $1 stays empty, giving "a b||yes".
    ASSERT_EQ(pf_spawn("/bin/sh", {"/bin/sh", "-c", script, "a b"}, options, &pid), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out);
    close(stray);
    std::vector<std::string> lines;
    std::string text = dir.read("out.txt");
    // Splits the output at newlines; every line the script prints ends with one, so the loop stops
    // exactly at the end and pushes no trailing empty entry.
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << text;
    // The work folder is resolved to its real path before comparing, since the child's pwd output
    // is checked against a path with any symlinks in the temp folder resolved.
    char resolved[4096];
    ASSERT_NE(realpath(dir.file("work").c_str(), resolved), nullptr);
    EXPECT_EQ(lines[0], resolved);
    EXPECT_EQ(lines[1], "a b||yes");
    // ls -m lists the shell's descriptors separated by commas; anything beyond 0, 1 and 2, such as
    // the stray /dev/null, would show up here.
    EXPECT_EQ(lines[2], "0, 1, 2") << "only the standard streams";
    // The C library's own internal signals (32 and 33) are its business; the standard ones
    // (SIGPIPE among them, ignored here) are back at their defaults.
    unsigned long long ignored = std::stoull(lines[3].substr(lines[3].find('\t') + 1), nullptr, 16);
    // The SigIgn line is a tab followed by a hex mask, where bit n-1 stands for signal n; the low
    // 31 bits cover signals 1 to 31, so an ignored SIGPIPE (13) would leave 0x1000 set.
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << lines[3];
    // read hits end of file at once and its status 1 is echoed.
    EXPECT_EQ(lines[4], "read=1") << "stdin is /dev/null";
    EXPECT_EQ(lines[5], lines[6]) << "own process group";
}

// pf_spawn returns the errno of the failed start: ENOENT for a missing file, EACCES for a file
// without execute permission, and ENOENT again for a missing working folder even when the program
// itself exists.
TEST(Spawn, MissingOrNonExecutableProgramFailsWithItsErrno)
{
    temp_dir dir;
    dir.write("plain", "not a program");
    pid_t pid = 0;
    pf_spawn_options options;
    EXPECT_EQ(pf_spawn(dir.file("absent").c_str(), {"absent"}, options, &pid), ENOENT);
    EXPECT_EQ(pf_spawn(dir.file("plain").c_str(), {"plain"}, options, &pid), EACCES);
    std::string missing = dir.file("no_such_folder");
    options.working_folder = missing.c_str();
    EXPECT_EQ(pf_spawn("/bin/true", {"/bin/true"}, options, &pid), ENOENT);
}

namespace
{
// Points the service code at a fresh temp folder through QEL_SERVICE_DIR and QEL_REGISTRY_FILE;
// the tests find the unit, status and control files in that folder, and the destructor unsets both
// variables so later tests do not inherit them.
struct service_fixture
{
    temp_dir dir;
    service_fixture()
    {
        setenv("QEL_SERVICE_DIR", dir.path().c_str(), 1);
        setenv("QEL_REGISTRY_FILE", dir.file("registry").c_str(), 1);
    }
    ~service_fixture()
    {
        unsetenv("QEL_SERVICE_DIR");
        unsetenv("QEL_REGISTRY_FILE");
    }
    uint32_t create(const char *command = "\"/opt/qel ip/qelmon\" -w \"/opt/qel ip\" -a \"RUN\"")
    {
        // The fields are set by position; 30 and 10 reappear in the unit as StartLimitIntervalSec
        // and StartLimitBurst, and the eighth field, left at zero here, adds no LimitNOFILE line.
        pf_service_entry entry = {
            "QEL_IP", "QEL_IP", "Service to start/ stop and monitor Quick Exchange Link For IP", command, 30,
            10,       0};
        return pf_service_create(&entry);
    }
};

// A service in this process: main reports running and waits for the stop control.
std::atomic<pf_service_status_handle *> g_handle{nullptr};
// g_controls is read by the test only after dispatcher.join(), which orders those reads after the
// dispatcher thread's writes.
std::vector<uint32_t> g_controls; // written on the dispatcher's thread
std::atomic<bool> g_stop{false};
// Holds test_main in start pending after it has registered, so the test can probe controls and
// start in that state before letting it report running.
std::atomic<bool> g_go_running{false};

void report(uint32_t state, uint32_t exit_code)
{
    // A nonzero exit code goes out together with 1066 as the second error number; the dispatcher
    // test reads back 1066 and 1000 after the stop.
    pf_service_status status = {
        PF_SERVICE_WIN32_OWN_PROCESS, state, PF_SERVICE_ACCEPT_STOP, exit_code ? 1066u : 0u, exit_code, 0, 0};
    pf_service_set_status(g_handle, &status);
}

// Records every control the handler receives; only stop changes anything, reporting stop pending
// and releasing test_main's second wait. Every control is answered with 0.
uint32_t test_handler(uint32_t control)
{
    g_controls.push_back(control);
    if (control == PF_SERVICE_CONTROL_STOP)
    {
        report(PF_SERVICE_STOP_PENDING, 0);
        g_stop = true;
    }
    return 0;
}

void test_main(uint32_t, char **)
{
    // Registration comes first because the tests wait for g_handle to be set before they query the
    // state.
    g_handle = pf_service_register_handler("QEL_IP", test_handler);
    while (!g_go_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    report(PF_SERVICE_RUNNING, 0);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The note contains a newline, and the query later returns it as "stopped by request", with a
    // space in its place.
    pf_service_set_note(g_handle, "stopped by\nrequest");
    report(PF_SERVICE_STOPPED, 1000);
}

// A connection to a control socket, -1 on failure.
int connect_control(const std::string &path)
{
    // A raw socket lets the test send a control code in pieces at its own pace; snprintf cuts off
    // a path too long for sun_path instead of overrunning it.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        pf_socket_close(fd);
    return -1;
}

uint32_t state_of(const char *name)
{
    pf_service_query_result result;
    // A failed query yields 0, which matches none of the states the tests wait for.
    return pf_service_query(name, &result) == 0 ? result.status.current_state : 0;
}
} // namespace

TEST(Service, CreateWritesTheEntryAndTheUnitOnce)
{
    service_fixture f;
    ASSERT_EQ(f.create(), 0u);
    // A second create of the same name returns 1073, and the stored command line and unit are
    // still the first ones.
    EXPECT_EQ(f.create(), 1073u);
    char command[256];
    ASSERT_EQ(pf_service_read_command_line("QEL_IP", command, sizeof command), 0u);
    EXPECT_STREQ(command, "\"/opt/qel ip/qelmon\" -w \"/opt/qel ip\" -a \"RUN\"");
    EXPECT_EQ(f.dir.read("QEL_IP.service"),
              "[Unit]\n"
              "Description=Service to start/ stop and monitor Quick Exchange Link For IP\n"
              "StartLimitIntervalSec=30\n"
              "StartLimitBurst=10\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/qel ip/qelmon\" \"-w\" \"/opt/qel ip\" \"-a\" \"RUN\"\n"
              "Environment=\"QEL_REGISTRY_FILE=" +
                  f.dir.file("registry") +
                  "\"\n"
                  "Environment=\"QEL_SERVICE_DIR=" +
                  f.dir.path() +
                  "\"\n"
                  "Restart=on-failure\n"
                  "RestartSec=0ms\n"
                  "KillMode=process\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=multi-user.target\n");
    ASSERT_EQ(pf_service_delete("QEL_IP"), 0u);
    EXPECT_EQ(pf_service_delete("QEL_IP"), 1060u);
    // Delete removes the unit and the registry file as well, leaving the folder empty; a second
    // delete gets the same 1060 as a name that was never created.
    EXPECT_TRUE(f.dir.list().empty());
}

TEST(Service, UnitCarriesTheEntrysDescriptorLimit)
{
    service_fixture f;
    pf_service_entry entry = {"QEL_IP", "QEL_IP", "", "/opt/qel/qelmon", 30, 10, 0, 65536};
    ASSERT_EQ(pf_service_create(&entry), 0u);
    std::string unit = f.dir.read("QEL_IP.service");
    // The entry's eighth field becomes a LimitNOFILE line right after KillMode; create() leaves it
    // zero, and its unit above has no such line.
    EXPECT_NE(unit.find("\nKillMode=process\nLimitNOFILE=65536\n\n[Install]\n"), std::string::npos) << unit;
}

TEST(Service, ControlsFailWithoutEntryOrWhileNotRunning)
{
    service_fixture f;
    pf_service_query_result result;
    // Before the entry exists every call returns 1060; once it exists, a control returns 1062
    // while the query succeeds, reporting stopped with no process id.
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 1060u);
    EXPECT_EQ(pf_service_query("QEL_IP", &result), 1060u);
    EXPECT_EQ(pf_service_start("QEL_IP", nullptr), 1060u);
    ASSERT_EQ(f.create(), 0u);
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 1062u);
    ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
    EXPECT_EQ(result.status.current_state, PF_SERVICE_STOPPED);
    EXPECT_EQ(result.process_id, 0u);
}

TEST(Service, DispatcherServesControlsByStateUntilStopped)
{
    service_fixture f;
    ASSERT_EQ(f.create(), 0u);
    g_controls.clear();
    g_stop = false;
    g_go_running = false;
    // dispatcher_result starts at 99 so the 0 read after join shows the dispatcher really returned
    // and returned 0.
    std::atomic<uint32_t> dispatcher_result{99};
    std::thread dispatcher([&] { dispatcher_result = pf_service_run_dispatcher("QEL_IP", test_main); });

    ASSERT_TRUE(qel_test::wait_until([&] { return g_handle.load() != nullptr; }, qel_test::k_wait_ms));
    // Between registering and reporting running the service is start pending: a control then gets
    // 1061 and a start request 1056.
    EXPECT_EQ(state_of("QEL_IP"), PF_SERVICE_START_PENDING);
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 1061u);
    EXPECT_EQ(pf_service_start("QEL_IP", nullptr), 1056u);
    // A second dispatcher on the folder (another process's lock) is refused.
    EXPECT_EQ(pf_service_run_dispatcher("QEL_IP", test_main), 1056u);

    g_go_running = true;
    ASSERT_TRUE(
        qel_test::wait_until([] { return state_of("QEL_IP") == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms));
    pf_service_query_result result;
    ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
    EXPECT_EQ(result.process_id, static_cast<uint32_t>(getpid()));
    struct stat socket_info;
    // The control socket exists only while the dispatcher runs, with mode 0660; after the stop,
    // stat on it fails.
    ASSERT_EQ(stat(f.dir.file("QEL_IP.control").c_str(), &socket_info), 0);
    EXPECT_TRUE(S_ISSOCK(socket_info.st_mode));
    EXPECT_EQ(socket_info.st_mode & 0777, 0660u);

    pf_service_status status = {};
    EXPECT_EQ(pf_service_control("QEL_IP", 130, &status), 0u);
    EXPECT_EQ(status.current_state, PF_SERVICE_RUNNING);
    // A code that arrives in two pieces is answered once whole.
    int raw = connect_control(f.dir.file("QEL_IP.control"));
    ASSERT_GE(raw, 0);
    // A control code travels as four bytes, least significant first, so 130 is {130, 0, 0, 0}; the
    // answer is four zero bytes, and then the connection is closed.
    const uint8_t code[4] = {130, 0, 0, 0};
    ASSERT_EQ(send(raw, code, 2, 0), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(send(raw, code + 2, 2, 0), 2);
    // The 9s make sure the four zero bytes checked below came from the reply and not from the
    // buffer.
    uint8_t reply[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(recv(raw, reply, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), 4), std::string(4, '\0'));
    EXPECT_EQ(recv(raw, reply, 1, 0), 0) << "closed after the answer";
    pf_socket_close(raw);
    EXPECT_EQ(pf_service_control("QEL_IP", 2, nullptr), 1052u); // pause: not accepted
    EXPECT_EQ(pf_service_control("QEL_IP", 256, nullptr), 1052u);
    EXPECT_EQ(pf_service_control("QEL_IP", PF_SERVICE_CONTROL_STOP, nullptr), 0u);
    dispatcher.join();
    EXPECT_EQ(dispatcher_result, 0u);
    // Only the two 130s and the stop reached the handler; the refused codes 2 and 256 never did.
    EXPECT_EQ(g_controls, (std::vector<uint32_t>{130, 130, 1}));

    ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
    EXPECT_EQ(result.status.current_state, PF_SERVICE_STOPPED);
    EXPECT_EQ(result.status.win32_exit_code, 1066u);
    EXPECT_EQ(result.status.service_specific_exit_code, 1000u);
    EXPECT_STREQ(result.note, "stopped by request");
    EXPECT_EQ(stat(f.dir.file("QEL_IP.control").c_str(), &socket_info), -1);
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 1062u);
    // Reset so the next test's wait on g_handle cannot pass on a value left over from this one.
    g_handle = nullptr;
}

TEST(Service, TerminationSignalIsTheStopControl)
{
    service_fixture f;
    ASSERT_EQ(f.create(), 0u);
    g_controls.clear();
    g_stop = false;
    g_go_running = true;
    std::thread dispatcher([&] { pf_service_run_dispatcher("QEL_IP", test_main); });
    ASSERT_TRUE(
        qel_test::wait_until([] { return state_of("QEL_IP") == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms));
    // The signal goes to this whole process; the dispatcher turns it into stop control 1, and
    // test_main then stops as it would on a control from the socket.
    kill(getpid(), SIGTERM);
    dispatcher.join();
    EXPECT_EQ(g_controls, std::vector<uint32_t>{1});
    EXPECT_EQ(state_of("QEL_IP"), PF_SERVICE_STOPPED);
    g_handle = nullptr;
}

TEST(Service, DispatcherRefusesAFolderItCannotUse)
{
    {
        service_fixture f;
        EXPECT_EQ(pf_service_run_dispatcher("QEL_IP", test_main), 1060u); // no entry
        int folder = open(f.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        // The lock is taken through this process's own descriptor on the folder, and the
        // dispatcher treats it as held by another process, refusing with 1056.
        ASSERT_EQ(flock(folder, LOCK_EX), 0);
        ASSERT_EQ(f.create(), 0u);
        EXPECT_EQ(pf_service_run_dispatcher("QEL_IP", test_main), 1056u);
        close(folder);
    }
    {
        service_fixture f;
        std::string deep = f.dir.path() + "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
        setenv("QEL_SERVICE_DIR", deep.c_str(), 1);
        ASSERT_EQ(f.create(), 0u);
        // A folder name of 100 characters makes the control socket's path too long for a socket
        // address, so the dispatcher returns ENAMETOOLONG as a number; a missing folder gives
        // ENOENT.
        EXPECT_EQ(pf_service_run_dispatcher("QEL_IP", test_main), static_cast<uint32_t>(ENAMETOOLONG));
        setenv("QEL_SERVICE_DIR", f.dir.file("missing").c_str(), 1);
        EXPECT_EQ(pf_service_run_dispatcher("QEL_IP", test_main), static_cast<uint32_t>(ENOENT));
    }
}

TEST(Service, StatusOfADeadProcessReadsStopped)
{
    service_fixture f;
    ASSERT_EQ(f.create(), 0u);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    // The status file is written by hand, claiming RUNNING for a child that has already exited and
    // been reaped; the query then reports stopped with 1067 and process id 0, and a control gets
    // 1062.
    f.dir.write("QEL_IP.status", "SERVICE_NAME: QEL_IP\nSTATE: 4 RUNNING\nPID: " + std::to_string(child) +
                                     "\nPROCESS_START: 1\nCONTROLS_ACCEPTED: 1\nWIN32_EXIT_CODE: 0\n");
    pf_service_query_result result;
    ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
    EXPECT_EQ(result.status.current_state, PF_SERVICE_STOPPED);
    EXPECT_EQ(result.status.win32_exit_code, 1067u);
    EXPECT_EQ(result.process_id, 0u);
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 1062u);
}

TEST(Service, StartRunsTheStoredCommandDetachedWithTheEntrysEnvironment)
{
    service_fixture f;
    std::string command =
        "/bin/sh -c \"(echo $QEL_SERVICE_DIR $QEL_REGISTRY_FILE; cut -d' ' -f6 /proc/$$/stat; cut -d' ' -f1 "
        "/proc/$$/stat) > " +
        f.dir.file("started.txt") + "\"";
    ASSERT_EQ(f.create(command.c_str()), 0u);
    // Unset only after create, so an empty value would show the service took the variable from the
    // starter instead of from the entry's stored environment.
    unsetenv("QEL_REGISTRY_FILE"); // the entry's value reaches the service all the same
    ASSERT_EQ(pf_service_start("QEL_IP", nullptr), 0u);
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            std::string t = f.dir.read("started.txt");
            // Waits for all three newlines because the file can be read while the shell is still
            // writing to it.
            return std::count(t.begin(), t.end(), '\n') == 3;
        },
        qel_test::k_wait_ms));
    std::string text = f.dir.read("started.txt");
    EXPECT_EQ(text.substr(0, text.find('\n')), f.dir.path() + " " + f.dir.file("registry"));
    std::string rest = text.substr(text.find('\n') + 1);
    std::string sid = rest.substr(0, rest.find('\n'));
    std::string pid = rest.substr(rest.find('\n') + 1);
    pid = pid.substr(0, pid.find('\n'));
    EXPECT_EQ(sid, pid) << "a session of its own";
    // Reap the started shell, which is this process's child.
    waitpid(static_cast<pid_t>(std::stol(pid)), nullptr, 0);
}
