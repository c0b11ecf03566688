// qelmon as a real program over a test registry and service folder: its command line,
// each action and its failures, and RUN supervising real gateways (qel_ip under market
// names): restart after the console's restart request (never backed off), held processes
// released by control 130, a missing executable beside a running gateway, adoption, the
// stop in order (also on a hang-up), and the registry's refusals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/admin/pf_process.h"
#include "platform/admin/pf_service.h"
#include "platform/core/pf_socket.h"
#include "sim/console/console_client.h"
#include "support/gateway_config.h"
#include "support/installation.h"
#include "support/qelmon_fixture.h"
#include "support/test_support.h"

using qel_test::child_process;
using qel_test::count_of;
using qel_test::gateway_config;
using qel_test::gateway_listening;
using qel_test::market;
using qel_test::process_result;
using qel_test::qelmon_fixture;
using qel_test::running_pid;
using qel_test::temp_dir;

namespace
{
// A parent sees only the low eight bits of an exit status, so qelmon's 1000 arrives as 1000 & 0xFF
// = 232; every failing run below is compared against 232, not against 1000.
const int k_failure = 1000 & 0xFF; // qelmon's 1000 as a parent sees it

bool contains(const std::string &text, const std::string &part)
{
    // Plain substring test for outputs, logs and file names; an empty part is found in any text.
    return text.find(part) != std::string::npos;
}

// The functions of the log's lines ("level|text|function|file|line|time") whose text begins
// with `text_start`, in the order written.
std::vector<std::string> functions_of(const std::string &log, const std::string &text_start)
{
    std::vector<std::string> functions;
    size_t start = 0;
    // Splits the log on '\n'. A last line without a newline still counts because end falls back to
    // the log's size, and start then passes the end, which stops the loop.
    while (start < log.size())
    {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        // Each bar is searched only when the one before it was found, so one missing bar leaves
        // npos in all later fields. Without this, a search would start at npos + 1, which wraps
        // round to 0.
        const size_t text = line.find('|');
        const size_t function = text == std::string::npos ? text : line.find('|', text + 1);
        const size_t file = function == std::string::npos ? function : line.find('|', function + 1);
        // Only lines with at least three bars count. The text field is matched as a prefix: "Error
        // Code [1060]" picks the line "Error|Error Code [1060]:
        // ...|control_qel_service|qelmon.cpp|..." and yields control_qel_service. A text field
        // shorter than text_start simply fails to match.
        if (file != std::string::npos && line.compare(text + 1, text_start.size(), text_start) == 0)
            functions.push_back(line.substr(function + 1, file - function - 1));
    }
    // In log order with duplicates kept, so a caller can count how often a text was written or
    // compare the sequence.
    return functions;
}

// Each text begins at least one line, and every such line was written under `function`.
void expect_lines_under(const std::string &log, const std::vector<std::string> &texts,
                        const std::string &function)
{
    for (const std::string &text : texts)
    {
        const std::vector<std::string> functions = functions_of(log, text);
        // Checked first because an empty list would pass the equality below without any line being
        // found.
        EXPECT_FALSE(functions.empty()) << "no line begins with: " << text;
        // The expected vector repeats function once per found line, so the test passes only when
        // every matching line was written under that function; a failure prints both lists.
        EXPECT_EQ(functions, std::vector<std::string>(functions.size(), function)) << text;
    }
}

// The gateway takes its stop request in order only once every thread runs: its main log
// says so (a gateway that listens may not have got so far).
bool gateway_ready(const market &m, size_t starts = 1)
{
    // Adds up the thread-created line over every file whose name begins with main_text. With
    // starts = 2, the gateway must have logged it twice in total, however its lines are spread
    // over files.
    size_t seen = 0;
    for (const std::string &name : m.dir.list("logs"))
    {
        if (name.rfind("main_text.", 0) == 0)
            seen += count_of(m.dir.read("logs/" + name), "[fix_network_handler_send_thread] thread created");
    }
    // Both conditions must hold: threads running and the gateway listening.
    return seen >= starts && gateway_listening(m);
}
} // namespace

// No arguments fails and prints the usage, --help and -v succeed, and each malformed command line
// is refused with exactly one fixed line.
TEST(QelmonCommandLine, UsageVersionAndRefusedOptions)
{
    qelmon_fixture f;
    process_result none = f.run({});
    EXPECT_EQ(none.exit_code, k_failure);
    EXPECT_TRUE(contains(none.output, "Usage: ")) << none.output;
    process_result help = f.run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.output, "-a : action [START\\STOP\\DELETE\\CREATE]"));
    process_result version = f.run({"-v"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(contains(version.output, "QEL Monitoring Service Version 3.0 RC6\n")) << version.output;
    // In turn: an unknown option, -a without a value, and an extra argument after the action.
    for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"-a"}, {"-a", "RUN", "extra"}})
    {
        process_result refused = f.run(args);
        EXPECT_EQ(refused.exit_code, k_failure);
        EXPECT_EQ(refused.output, "Invalid options.\n");
    }
    // None of these refusals may leave a file whose name holds "default" in the folder.
    for (const std::string &name : f.dir.list())
        EXPECT_FALSE(contains(name, "default")) << "nothing half-started: " << name;
}

// Each case must fail with 232, print "failed: " and its reason together with the default log's
// name, and log its line under main.
TEST(QelmonCommandLine, BadActionOrConfigurationFailsWithAReasonOnTheTerminal)
{
    qelmon_fixture f;
    struct
    {
        // Arguments given to qelmon after its binary.
        std::vector<std::string> args;
        // Text that must follow "failed: " on the terminal.
        const char *reason;
        const char *line; // as logged, under main's name
    } cases[] = {
        {{"-w", f.dir.path(), "-c", f.config, "-a", "REBOOT"},
         "Invalid action [REBOOT] specified.",
         "|Invalid action [REBOOT] specified.|"},
        {{"-w", f.dir.path(), "-c", f.config, "-a", "run"},
         "Invalid action [run] specified.",
         "|Invalid action [run] specified.|"},
        {{"-w", f.dir.path(), "-a", "RUN"},
         "no configuration file given (-c)",
         "|Configuration file [] cannot be read.|"},
        {{"-w", f.dir.path(), "-c", f.dir.file("absent.cfg"), "-a", "RUN"},
         "the configuration file cannot be read",
         "cannot be read.|"},
    };
    for (const auto &c : cases)
    {
        process_result result = f.run(c.args);
        EXPECT_EQ(result.exit_code, k_failure) << c.reason;
        EXPECT_TRUE(contains(result.output, std::string("failed: ") + c.reason)) << result.output;
        EXPECT_TRUE(contains(result.output, "qel_monitoring_service_text_log_default.txt")) << result.output;
        // The configured log and the default log are searched as one text, so a case passes
        // whichever of the two files took its line.
        const std::string logged = f.log() + f.default_log();
        // The case's line must be followed directly by the function and file fields "main" and
        // "qelmon.cpp".
        EXPECT_TRUE(contains(logged, std::string(c.line) + "main|qelmon.cpp|")) << logged;
    }
    // A configuration with a level but no LOG_FILE_PATH: the run fails, the default log names the
    // missing parameter, and state 0 shows that no service entry was made.
    f.dir.write("nolog.cfg", "SYSTEM_LOGGING_LEVEL=DEBUG\n");
    process_result no_folder = f.run({"-w", f.dir.path(), "-c", f.dir.file("nolog.cfg"), "-a", "RUN"});
    EXPECT_EQ(no_folder.exit_code, k_failure);
    EXPECT_TRUE(contains(f.default_log(), "Parameter LOG_FILE_PATH_PARAM not found in config file."));
    EXPECT_EQ(f.state(), 0u) << "no entry was made";
}

TEST(QelmonCommandLine, LoggerReadsItsKeysAsWholeLinesAndLogsWholeSeconds)
{
    qelmon_fixture f;
    // A folder named by a line longer than a 511-character read: found whole.
    std::string deep = f.dir.file("logs");
    // Three nested folders of 200 characters each make a path of more than 600 characters after
    // the temporary folder, longer than a 511-character read.
    for (char part : {'a', 'b', 'c'})
    {
        deep += "/" + std::string(200, part);
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    f.dir.write("deep.cfg", "LOG_FILE_PATH=" + deep + "\nSYSTEM_LOGGING_LEVEL=DEBUG\n");
    // STOP without a service entry fails, but its log must still land in the deep folder: exactly
    // one file holding error 1060.
    EXPECT_EQ(f.run({"-w", f.dir.path(), "-c", f.dir.file("deep.cfg"), "-a", "STOP"}).exit_code, k_failure);
    // list takes a path relative to the temporary folder, so the folder's own path and the slash
    // after it are cut off.
    std::vector<std::string> names = f.dir.list(deep.substr(f.dir.path().size() + 1));
    ASSERT_EQ(names.size(), 1u) << f.default_log();
    std::string deep_log = qel_test::read_file(deep + "/" + names[0]);
    EXPECT_TRUE(contains(deep_log, "Error Code [1060]: The specified service does not exist.")) << deep_log;

    // A value of 1024 characters does not fit the folder's buffer: missing.
    f.dir.write("long.cfg", "LOG_FILE_PATH=" + f.dir.file("logs") + "/" +
                                std::string(1023 - f.dir.file("logs").size(), 'p') + "\n");
    // The value above is the logs folder, a slash and 1023 minus the folder's length in p's, so
    // 1024 characters whatever the temporary path is. REBOOT is an invalid action, yet the output
    // must report the logger's creation failing, and the fallback log must report the parameter as
    // missing.
    process_result refused = f.run({"-w", f.dir.path(), "-c", f.dir.file("long.cfg"), "-a", "REBOOT"});
    EXPECT_EQ(refused.exit_code, k_failure);
    EXPECT_TRUE(contains(refused.output, "failed: Creation of logger object container failed."))
        << refused.output;
    std::string fallback = f.default_log();
    EXPECT_TRUE(contains(fallback, "Parameter LOG_FILE_PATH_PARAM not found in config file.")) << fallback;
    // The NULL logger's lines end in whole seconds, as the logger's own do.
    const std::regex whole_seconds(
        "System Error\\|[^|]*\\|[^|]*\\|[^|]*\\|\\d+\\|[A-Z][a-z]{2} [A-Z][a-z]{2} "
        "\\d{2} \\d{4} \\d{2}:\\d{2}:\\d{2}");
    // Each fallback line must be a "System Error" line with three free fields, a numeric field,
    // then weekday, month, two-digit day, four-digit year and hh:mm:ss. regex_match needs the
    // whole line to match, so any fraction of a second after the time fails.
    size_t lines = 0;
    // Every line must end in '\n', so an unterminated last line stops the test; at least two lines
    // are required.
    for (size_t at = 0; at < fallback.size(); ++lines)
    {
        size_t end = fallback.find('\n', at);
        ASSERT_NE(end, std::string::npos) << fallback;
        std::string line = fallback.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(line, whole_seconds)) << line;
        at = end + 1;
    }
    EXPECT_GE(lines, 2u) << fallback;
}

TEST(QelmonCommandLine, ItsLogsAreItsOwnersAloneWhateverTheUmask)
{
    qelmon_fixture f;
    // qelmon inherits this process's umask of 0, so a mode of 0600 can only come from qelmon
    // itself. The old mask is restored at once because umask is process-wide.
    const mode_t old_mask = umask(0);
    f.action("STOP");
    umask(old_mask);
    const std::vector<std::string> names = f.dir.list("logs");
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names)
    {
        struct stat status;
        ASSERT_EQ(stat(f.dir.file("logs/" + name).c_str(), &status), 0);
        // Only the permission bits are compared: no group or other access, read and write for the
        // owner.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }
}

TEST(QelmonActions, CreateStartStopDeleteAndTheirFailures)
{
    qelmon_fixture f;
    // Before CREATE, START, STOP and DELETE all fail; START's log names error 1060.
    EXPECT_EQ(f.action("START").exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Error Code [1060]: The specified service does not exist."));
    EXPECT_EQ(f.action("STOP").exit_code, k_failure);
    EXPECT_EQ(f.action("DELETE").exit_code, k_failure);

    // CREATE with -w . stores the folder of qelmon's executable.
    process_result created = f.run({"-w", ".", "-c", f.config, "-a", "CREATE"});
    // The stored command must carry the real folder of qelmon's binary, not ".".
    ASSERT_EQ(created.exit_code, 0) << created.output;
    std::string binary_folder = QELMON_BINARY;
    // The folder is the binary's path cut at its last '/'.
    binary_folder = binary_folder.substr(0, binary_folder.rfind('/'));
    char command[2048];
    ASSERT_EQ(pf_service_read_command_line("QEL_IP", command, sizeof command), 0u);
    char real_folder[4096];
    // Resolved with realpath because the stored folder is compared as a resolved path, with no "."
    // and no symbolic links.
    ASSERT_NE(realpath(binary_folder.c_str(), real_folder), nullptr);
    EXPECT_TRUE(contains(command, std::string("-w \"") + real_folder + "\" -c \"")) << command;
    EXPECT_TRUE(contains(command, "\" -a \"RUN\"")) << command;
    // The generated unit file in the service folder must raise the descriptor limit.
    EXPECT_TRUE(contains(f.dir.read("service/QEL_IP.service"), "\nLimitNOFILE=65536\n"))
        << "the gateways it starts need more than systemd's 1024 descriptors";
    // A second CREATE fails with 1073.
    EXPECT_EQ(f.action("CREATE").exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Error Code [1073]: The specified service already exists in this database."));

    // The stored command runs in the executable's folder: make the entry name this one.
    ASSERT_EQ(f.action("DELETE").exit_code, 0);
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    // A fresh entry is stopped; START makes it running, and a second START fails with 1056.
    EXPECT_EQ(f.state(), PF_SERVICE_STOPPED);
    ASSERT_EQ(f.action("START").exit_code, 0) << f.log();
    EXPECT_EQ(f.state(), PF_SERVICE_RUNNING);
    EXPECT_EQ(f.action("START").exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Error Code [1056]: The specified service is already running."));
    EXPECT_EQ(pf_service_control("QEL_IP", 130, nullptr), 0u) << "130 with nothing held changes nothing";
    ASSERT_EQ(f.action("STOP").exit_code, 0);
    // The service may still be running when STOP returns, so the state is polled until it reads
    // stopped.
    ASSERT_TRUE(qel_test::wait_until([&] { return f.state() == PF_SERVICE_STOPPED; }, qel_test::k_wait_ms));
    pf_service_query_result result;
    ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
    // An orderly stop leaves a service-specific exit code of 0.
    EXPECT_EQ(result.status.service_specific_exit_code, 0u);
    // STOP on a stopped entry fails with 1062; DELETE then succeeds once and fails the second
    // time.
    EXPECT_EQ(f.action("STOP").exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Error Code [1062]: The service has not been started"));
    EXPECT_EQ(f.action("DELETE").exit_code, 0);
    EXPECT_EQ(f.action("DELETE").exit_code, k_failure);
}

TEST(QelmonActions, FailuresAndTheirErrorTextsAreLoggedUnderTheAction)
{
    qelmon_fixture f;
    // Five failing actions: START and DELETE without an entry, a duplicate CREATE, STOP of a
    // stopped entry, and one successful DELETE to end.
    EXPECT_EQ(f.action("START").exit_code, k_failure);
    EXPECT_EQ(f.action("DELETE").exit_code, k_failure);
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    EXPECT_EQ(f.action("CREATE").exit_code, k_failure);
    EXPECT_EQ(f.action("STOP").exit_code, k_failure);
    ASSERT_EQ(f.action("DELETE").exit_code, 0);
    const std::string log = f.log();
    expect_lines_under(log, {"Error while getting handle to existing service.", "Error Code [1062]"},
                       "control_qel_service");
    expect_lines_under(log, {"Error while getting handle to the service."}, "delete_qel_service_entry");
    // Error 1060 is logged by the failed START and by the failed DELETE. Sorting makes the
    // comparison independent of their order, and any third such line makes the list too long.
    std::vector<std::string> missing = functions_of(log, "Error Code [1060]");
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, (std::vector<std::string>{"control_qel_service", "delete_qel_service_entry"}));
    expect_lines_under(log, {"Error while getting handle to created service.", "Error Code [1073]"},
                       "create_qel_service_entry");
}

TEST(QelmonActions, StopIsAnsweredWhileJunkConnectionsHoldTheControlSocket)
{
    qelmon_fixture f;
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    ASSERT_TRUE(qel_test::wait_until([&] { return f.state() == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms))
        << f.log();
    // More connections than the socket's backlog, each silent or with half a code; they
    // stay open on this side until the stop has been answered.
    std::vector<int> junk;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The control socket's path in the service folder; snprintf cuts the path to fit sun_path.
    snprintf(address.sun_path, sizeof address.sun_path, "%s", f.dir.file("service/QEL_IP.control").c_str());
    for (int i = 0; i < 24; ++i)
    {
        // The sockets are non-blocking, so a connect refused on a full backlog returns at once;
        // the descriptor is kept all the same.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        junk.push_back(fd);
        bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Only connected sockets with odd indexes send two bytes. MSG_NOSIGNAL stops a closed peer
        // from raising SIGPIPE in the test.
        if (connected && i % 2 == 1)
        {
            EXPECT_EQ(send(fd, "\x01\x00", 2, MSG_NOSIGNAL), 2);
        }
    }
    // Served one after the other, each junk connection held the stop back for seconds:
    // together longer than this run may take.
    process_result stop = f.run({"-w", f.dir.path(), "-c", f.config, "-a", "STOP"}, 15000);
    // The STOP run has a 15000 ms cap and must finish inside it with exit 0, after which RUN must
    // also end with 0.
    EXPECT_FALSE(stop.timed_out);
    EXPECT_EQ(stop.exit_code, 0) << stop.output << f.log();
    EXPECT_EQ(run->wait(30000).exit_code, 0);
    // Closed only after both runs have ended, so the junk connections held the socket for the
    // whole stop.
    for (int fd : junk)
        pf_socket_close(fd);
}

TEST(QelmonActions, StartOfAServiceThatCannotRunReportsItsExitCode)
{
    qelmon_fixture f;
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    f.registry("", "dword:00000001");
    // START of the entry must fail, and the failure with code 1000 must show both in the log and
    // on the terminal.
    process_result start = f.action("START");
    EXPECT_EQ(start.exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Service failed to start. Error Code [1000].")) << f.log();
    EXPECT_TRUE(contains(start.output, "Service failed to start. Error Code [1000].")) << start.output;
}

TEST(QelmonRun, RefusesABadRegistryBeforeStartingAnything)
{
    market tx("qel_ip_tx");
    struct
    {
        // Line expected in the log for this case.
        std::string registry; // empty: no file at all
        const char *line;
    } cases[] = {
        {"", "RegOpenKeyEx failed for [SOFTWARE\\QEL_IP] , return code [2] "},
        {"[SOFTWARE\\QEL_IP]\n\"SERVICESTATUS\"=dword:1\n\"path\"=oops\n", "return code [1009]"},
        {"[SOFTWARE\\QEL_IP]\n\"SERVICESTATUS\"=dword:1\n[SOFTWARE\\QEL_IP\\COMMON]\n" +
             qelmon_fixture::process("2", tx.binary, "-c qel_ip.cfg"),
         "Qel Installation is in progress, can't start service"},
        {"[SOFTWARE\\QEL_IP]\n[SOFTWARE\\QEL_IP\\COMMON]\n",
         "RegQueryValueEx failed for [SOFTWARE\\QEL_IP\\SERVICESTATUS]"},
    };
    std::string many;
    // 64 processes named M100 to M163, one more than the 63 the log says can be supervised.
    for (int i = 0; i < 64; ++i)
        many += qelmon_fixture::process("M" + std::to_string(100 + i), tx.binary, "-c qel_ip.cfg");
    for (const auto &c : cases)
    {
        // Each case uses a new folder with its own entry; the registry is then deleted or replaced
        // before RUN.
        qelmon_fixture f;
        ASSERT_EQ(f.action("CREATE").exit_code, 0);
        // An empty string stands for no file at all, so the registry is deleted.
        if (c.registry.empty())
            unlink(f.dir.file("registry").c_str());
        else
            f.dir.write("registry", c.registry);
        process_result run = f.action("RUN");
        EXPECT_EQ(run.exit_code, k_failure) << c.line;
        EXPECT_TRUE(f.log_has(c.line)) << f.log();
        EXPECT_TRUE(contains(run.output, "qelmon: action [RUN] failed: ")) << run.output;
        pf_service_query_result result;
        ASSERT_EQ(pf_service_query("QEL_IP", &result), 0u);
        EXPECT_EQ(result.status.current_state, PF_SERVICE_STOPPED);
        // The refused RUN leaves the entry stopped with service-specific code 1000 and a note that
        // points to a start by hand or by START.
        EXPECT_EQ(result.status.service_specific_exit_code, 1000u);
        EXPECT_TRUE(contains(result.note, "started by hand or by START")) << result.note;
        // Nothing was started: no process of the gateway binary runs.
        EXPECT_EQ(running_pid(tx.binary), 0u);
    }
    qelmon_fixture f;
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    f.registry(many);
    EXPECT_EQ(f.action("RUN").exit_code, k_failure);
    EXPECT_TRUE(f.log_has("Too many processes in the registry: at most [63] can be supervised"));
    EXPECT_EQ(running_pid(tx.binary), 0u);
    // One RUN per folder.
    process_result second;
    {
        // g lives in its own scope, so its first RUN is stopped and waited for before g's folder
        // is destroyed.
        qelmon_fixture g;
        ASSERT_EQ(g.action("CREATE").exit_code, 0);
        auto run = g.start_run();
        ASSERT_TRUE(
            qel_test::wait_until([&] { return g.state() == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms));
        // A second RUN in the same folder, while the first runs, fails with 1056.
        second = g.action("RUN");
        EXPECT_EQ(second.exit_code, k_failure);
        EXPECT_TRUE(g.log_has("Error Code [1056]")) << g.log();
        run->signal(SIGTERM);
        EXPECT_EQ(run->wait(30000).exit_code, 0);
    }
}

TEST(QelmonRun, GatewayRestartsAfterTheConsolesRestartRequest)
{
    qelmon_fixture f;
    market tx("qel_ip_tx");
    f.registry(qelmon_fixture::process("2", tx.binary, "-c qel_ip.cfg") +
               "[SOFTWARE\\QEL_IP\\1]\n\"CONFIG_FILE_PATH\"=\"x\"\n"); // a market without path: skipped
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    // k_start_ms bounds the wait for the gateway to listen.
    ASSERT_TRUE(qel_test::wait_until([&] { return gateway_listening(tx); }, qel_test::k_start_ms)) << f.log();
    // The service says it runs once every process is started, which may be after this one listens.
    EXPECT_TRUE(qel_test::wait_until([&] { return f.state() == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms))
        << f.state();
    uint32_t first = running_pid(tx.binary);
    ASSERT_NE(first, 0u);
    // Market 1 has no path value: the read fails with code 2 and the market is skipped.
    EXPECT_TRUE(f.log_has("RegQueryValueEx failed for [SOFTWARE\\QEL_IP\\1] , return code [2] "));
    // Its working folder is the market folder: the gateway's logs land there.
    EXPECT_FALSE(tx.dir.list("logs").empty());

    sim_console::console_client console;
    ASSERT_TRUE(console.connect(tx.interactive_port()));
    // The console's restart request makes the gateway end with 10001, after which qelmon starts it
    // again.
    ASSERT_TRUE(console.send_request(sim_console::TC_RESTART));
    ASSERT_TRUE(qel_test::wait_until([&] { return f.log_has("terminated with exit code [10001]"); },
                                     qel_test::k_wait_ms))
        << f.log();
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            uint32_t pid = running_pid(tx.binary);
            // The new process must have a pid other than the first, and the thread-created line
            // must now have been logged twice in all.
            return pid != 0 && pid != first && gateway_ready(tx, 2);
        },
        qel_test::k_wait_ms))
        << f.log();
    EXPECT_TRUE(f.log_has("The process [" + tx.binary + "] created successfully with process id: ["));

    // SIGTERM stops the service: the gateway stops in order (exit 0, its files rolled).
    run->signal(SIGTERM);
    process_result ended = run->wait(40000);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(running_pid(tx.binary), 0u);
    EXPECT_TRUE(f.log_has("The process[" + tx.binary + "] terminated successfully"));
    EXPECT_TRUE(f.log_has("Exit code [0]")) << f.log();
    // Every gateway log has left its ".current." name, so each file was rolled.
    for (const std::string &name : tx.dir.list("logs"))
        EXPECT_FALSE(contains(name, ".current.")) << name;
    EXPECT_EQ(f.state(), PF_SERVICE_STOPPED);
}

TEST(QelmonRun, HeldProcessesWaitForControl130BesideARunningGateway)
{
    qelmon_fixture f;
    market tx("qel_ip_tx");
    market kr("qel_ip_kr");
    market hy("qel_ip_hy");
    f.registry(qelmon_fixture::process("1", kr.binary, "-x") +                     // usage error: 10005
               qelmon_fixture::process("2", tx.binary, "-c qel_ip.cfg") +          // runs
               qelmon_fixture::process("3", hy.binary, "-c \\\"no such.cfg\\\"") + // start-up failure: 10003
               qelmon_fixture::process("4", f.dir.file("qel_ip_gone"), "-c qel_ip.cfg"));
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    // Three processes are held (kr, hy and the missing executable) while tx keeps running.
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return gateway_ready(tx) && f.log_has("Not restarting the process", 3); }, qel_test::k_wait_ms))
        << f.log();
    EXPECT_TRUE(f.log_has("Process executable [" + f.dir.file("qel_ip_gone") + "] not found"));
    EXPECT_TRUE(f.log_has("terminated with exit code [10005]"));
    EXPECT_TRUE(f.log_has("terminated with exit code [10003]"));
    // Kept so the later check can prove that the gateway was not restarted.
    uint32_t gateway = running_pid(tx.binary);

    // One 130 releases every held process; they fail again and are held again.
    ASSERT_EQ(pf_service_control("QEL_IP", 130, nullptr), 0u);
    // Six "Not restarting" lines in all: each of the three held processes failed and was held a
    // second time.
    ASSERT_TRUE(
        qel_test::wait_until([&] { return f.log_has("Not restarting the process", 6); }, qel_test::k_wait_ms))
        << f.log();
    EXPECT_TRUE(f.log_has("Start event is set. Starting all non running processes"));
    EXPECT_TRUE(f.log_has("terminated with exit code [10005]", 2));
    EXPECT_TRUE(f.log_has("terminated with exit code [10003]", 2));
    EXPECT_TRUE(f.log_has("Process executable [" + f.dir.file("qel_ip_gone") + "] not found", 2));
    EXPECT_EQ(running_pid(tx.binary), gateway) << "the running gateway was not disturbed";

    // The missing executable appears: the next 130 starts it.
    ASSERT_EQ(link(tx.binary.c_str(), f.dir.file("qel_ip_gone").c_str()), 0);
    ASSERT_EQ(pf_service_control("QEL_IP", 130, nullptr), 0u);
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return f.log_has("The process [" + f.dir.file("qel_ip_gone") + "] created successfully"); },
        qel_test::k_wait_ms))
        << f.log();

    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(40000).exit_code, 0);
    EXPECT_EQ(running_pid(tx.binary), 0u);
}

TEST(QelmonRun, SupervisionLogsUnderTheMonitoringThreadAndTheRegistryReader)
{
    qelmon_fixture f;
    f.dir.write("crash.sh", "#!/bin/sh\nexit 1\n");
    // 10003 & 0xFF = 10003 − 39 × 256 = 19.
    f.dir.write("held.sh", "#!/bin/sh\nexit 19\n"); // 10003, a start-up failure, as a parent sees it
    f.dir.write(
        "serve.sh",
        "#!/bin/sh\ntrap 'exit 0' TERM\ni=0\nwhile [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n");
    for (const char *script : {"crash.sh", "held.sh", "serve.sh"})
        ASSERT_EQ(chmod(f.dir.file(script).c_str(), 0755), 0);
    // Process 2 crashes and is restarted, process 3 fails its start-up and is held, process 4 has
    // no executable and is held, and process 5 keeps running.
    f.registry(qelmon_fixture::process("2", f.dir.file("crash.sh"), "") +
               qelmon_fixture::process("3", f.dir.file("held.sh"), "") +
               qelmon_fixture::process("4", f.dir.file("gone.sh"), "") +
               qelmon_fixture::process("5", f.dir.file("serve.sh"), "") +
               "[SOFTWARE\\QEL_IP\\1]\n\"CONFIG_FILE_PATH\"=\"x\"\n"); // a market without path: skipped
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    // crash.sh is reported for not staying up, while held.sh and gone.sh are held, which gives two
    // "Not restarting" lines.
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return f.log_has("did not stay up for [30] s") && f.log_has("Not restarting the process", 2); },
        qel_test::k_wait_ms))
        << f.log();
    ASSERT_EQ(pf_service_control("QEL_IP", 130, nullptr), 0u);
    // After 130 the two held processes fail again: four "Not restarting" lines in all.
    ASSERT_TRUE(
        qel_test::wait_until([&] { return f.log_has("Not restarting the process", 4); }, qel_test::k_wait_ms))
        << f.log();
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(30000).exit_code, 0);
    const std::string log = f.log();
    // Lines from reading the registry must be written under the function that reads it.
    expect_lines_under(log,
                       {"Registry key [SOFTWARE\\QEL_IP] read successfully",
                        "Key Service Status read successfully",
                        "RegQueryValueEx failed for [SOFTWARE\\QEL_IP\\1] , return code [2] "},
                       "qel_service_get_qel_arguments");
    // All start, restart, hold and release lines come from the monitoring function.
    expect_lines_under(
        log,
        {"Process [" + f.dir.file("crash.sh") + "], working dir [",
         "The process created successfully with process id: [",
         "The process [" + f.dir.file("crash.sh") + "] created successfully with process id: [",
         "The process [" + f.dir.file("crash.sh") + "], id [", "Waitable timer set sucessfully",
         "The process [" + f.dir.file("crash.sh") + "] did not stay up for [30] s",
         "Process executable [" + f.dir.file("gone.sh") + "] not found",
         "Error Code [2]: ", "Not restarting the process [" + f.dir.file("held.sh") + "]",
         "Set waiting_for_start_event flag to TRUE", "Set service status to SERVICE_RUNNING.",
         "Start event is set. Starting all non running processes",
         "Set waiting_for_start_event flag to FALSE"},
        "qel_service_monitor");
    // The orderly end of serve.sh at SIGTERM is logged under the terminate function.
    expect_lines_under(log, {"The process[" + f.dir.file("serve.sh") + "] terminated successfully"},
                       "qel_service_terminate_process");
}

TEST(QelmonRun, AProgramThatEndsAtOnceIsRestartedLessAndLessOften)
{
    qelmon_fixture f;
    // Each start appends one line to starts.txt, which makes the count of lines the count of
    // starts.
    f.dir.write("crash.sh", "#!/bin/sh\necho started >> " + f.dir.file("starts.txt") + "\nexit 1\n");
    ASSERT_EQ(chmod(f.dir.file("crash.sh").c_str(), 0755), 0);
    f.registry(qelmon_fixture::process("5", f.dir.file("crash.sh"), ""));
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto starts = [&] { return count_of(f.dir.read("starts.txt"), "started"); };
    auto run = f.start_run();
    ASSERT_TRUE(qel_test::wait_until([&] { return starts() >= 1; }, qel_test::k_wait_ms)) << f.log();
    // Restarts after 1 s, then 2 s, then 4 s: three starts in the next 4 s at most, where
    // a restart every second makes five.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The count includes the first start: restarts after 1 s and then 2 s come about 1 s and 3 s
    // after it, and the next one only about 7 s after it.
    EXPECT_LE(starts(), 3u) << f.log();
    EXPECT_TRUE(qel_test::wait_until([&] { return starts() >= 3; }, qel_test::k_wait_ms)) << f.log();
    // The 2000 ms wait is the second delay in the doubling.
    EXPECT_TRUE(f.log_has("did not stay up for [30] s: its restart waits [2000] ms")) << f.log();
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(30000).exit_code, 0);
}

TEST(QelmonRun, TheConsolesRestartRequestIsNeverBackedOff)
{
    qelmon_fixture f;
    // Ends as a gateway does after the console's restart request (10001, which a parent
    // sees as 17), 0.3 s after each start.
    f.dir.write("restart.sh",
                "#!/bin/sh\necho started >> " + f.dir.file("starts.txt") + "\nsleep 0.3\nexit 17\n");
    ASSERT_EQ(chmod(f.dir.file("restart.sh").c_str(), 0755), 0);
    f.registry(qelmon_fixture::process("5", f.dir.file("restart.sh"), ""));
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto starts = [&] { return count_of(f.dir.read("starts.txt"), "started"); };
    auto run = f.start_run();
    ASSERT_TRUE(qel_test::wait_until([&] { return starts() >= 1; }, qel_test::k_wait_ms)) << f.log();
    // A restart every 1.3 s makes seven starts in about 8 s; backed off (1, 2, 4, 8, 16 and
    // 30 s) the seventh would come after more than 61 s.
    EXPECT_TRUE(qel_test::wait_until([&] { return starts() >= 7; }, 45000)) << f.log();
    // Seven starts mean that at least six runs ended before them, each with 10001.
    EXPECT_TRUE(f.log_has("terminated with exit code [10001]", 6)) << f.log();
    // No run was treated as a failure to stay up, so no delay grew.
    EXPECT_FALSE(f.log_has("did not stay up")) << f.log();
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(30000).exit_code, 0);
}

TEST(QelmonRun, HangUpStopsTheServiceInOrder)
{
    qelmon_fixture f;
    // A supervised program that notes the stop request it is sent (and ends by itself
    // after a minute, should nothing stop it).
    f.dir.write("serve.sh", "#!/bin/sh\ntrap 'echo stopped >> " + f.dir.file("stops.txt") +
                                "; exit 0' TERM\necho started >> " + f.dir.file("starts.txt") +
                                "\ni=0\nwhile [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n");
    ASSERT_EQ(chmod(f.dir.file("serve.sh").c_str(), 0755), 0);
    f.registry(qelmon_fixture::process("5", f.dir.file("serve.sh"), ""));
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    ASSERT_TRUE(qel_test::wait_until(
        [&] { return f.state() == PF_SERVICE_RUNNING && contains(f.dir.read("starts.txt"), "started"); },
        qel_test::k_wait_ms))
        << f.log();
    // The terminal qelmon was started from hangs up.
    run->signal(SIGHUP);
    process_result ended = run->wait(30000);
    // Signal 0 means that qelmon handled SIGHUP and exited by itself instead of being killed by
    // it.
    EXPECT_EQ(ended.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(f.state(), PF_SERVICE_STOPPED);
    // Exactly one line: the script got TERM once and ended through its trap.
    EXPECT_EQ(f.dir.read("stops.txt"), "stopped\n") << "the program was stopped in order";
    EXPECT_TRUE(f.log_has("The process[" + f.dir.file("serve.sh") + "] terminated successfully")) << f.log();
    EXPECT_TRUE(f.log_has("Exit code [0]")) << f.log();
}

TEST(QelmonRun, AdoptsARunningGatewayAndRestartsItWhenItEnds)
{
    qelmon_fixture f;
    market tx("qel_ip_tx");
    // Started outside qelmon, in the market folder, before the entry exists.
    child_process own({tx.binary, "-c", "qel_ip.cfg"}, tx.dir.path());
    ASSERT_TRUE(qel_test::wait_until([&] { return gateway_ready(tx); }, qel_test::k_wait_ms));
    f.registry(qelmon_fixture::process("2", tx.binary, "-c qel_ip.cfg"));
    ASSERT_EQ(f.action("CREATE").exit_code, 0);
    auto run = f.start_run();
    ASSERT_TRUE(qel_test::wait_until([&] { return f.state() == PF_SERVICE_RUNNING; }, qel_test::k_wait_ms))
        << f.log();
    EXPECT_TRUE(f.log_has("Started monitoring the process which is running already with process id: [" +
                          std::to_string(own.pid()) + "]"))
        << f.log();
    // Adopted, not started again: the only running gateway is the one this test started.
    EXPECT_EQ(running_pid(tx.binary), static_cast<uint32_t>(own.pid())) << "not started twice";

    // The adopted gateway must end with 0; qelmon must then start a new process with another pid.
    own.signal(SIGTERM);
    EXPECT_EQ(own.wait(qel_test::k_wait_ms).exit_code, 0);
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            uint32_t pid = running_pid(tx.binary);
            return pid != 0 && pid != static_cast<uint32_t>(own.pid());
        },
        qel_test::k_wait_ms))
        << f.log();
    // An adopted process's exit code cannot be read by qelmon, and the log says so.
    EXPECT_TRUE(f.log_has("Its exit code is unknown: it was adopted, not started here."));

    // STOP through the entry ends RUN with 0 and leaves no gateway running.
    ASSERT_EQ(f.action("STOP").exit_code, 0);
    EXPECT_EQ(run->wait(40000).exit_code, 0);
    EXPECT_EQ(running_pid(tx.binary), 0u);
}
