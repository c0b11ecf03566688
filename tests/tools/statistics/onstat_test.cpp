// onstat, loaded as qelstat loads it: init's refusals (too few arguments, a name or unit
// that would not fit, a divisor of 0 or not a number, an unknown counter), values read
// from /proc (this process's threads), the rate that needs two samples, a process that is
// not running, and destroy releasing the handles.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/admin/pf_library.h"
#include "support/qel_stats_fixture.h"
#include "tools/statistics/qel_stats_interface.h"

using qel_test::stats_fixture;

namespace
{

struct onstat_record
{
    // The parameter block handed to init, get and destroy; every pointer in it is set by the
    // constructor to this object's own members.
    qel_stats_online_parameter record = {};
    // Owned copies of the arguments, so the plug-in sees writable strings that live as long as the
    // record.
    std::vector<std::string> texts;
    std::vector<char *> argv;
    // Words the plug-in keeps between calls; these tests read context[0] and context[1] as the
    // handles init stores and destroy sets back to null.
    void *context[QEL_STATS_CONTEXT_WORDS] = {};
    qel_stats_value value = {};

    // texts is copied before the loop and never resized afterwards, so the char pointers taken
    // into each string's buffer stay valid; a copy of this struct would still point into the
    // source's arrays.
    explicit onstat_record(const std::vector<std::string> &arguments) : texts(arguments)
    {
        for (std::string &text : texts)
            argv.push_back(&text[0]);
        // The first refusal case gives four strings here, and init refuses it as too few.
        record.argument_count = static_cast<int32_t>(argv.size());
        record.arguments = argv.data();
        record.context = context;
    }
};

// Loads the onstat library and looks up init, get_qel_statistics and destroy, the same three entry
// points qelstat calls.
struct onstat_plugin
{
    pf_library *library = nullptr;
    qel_stats_entry init = nullptr, get = nullptr, destroy = nullptr;
    onstat_plugin()
    {
        // EXPECT rather than ASSERT: a failed load is recorded together with the library's error
        // text.
        EXPECT_EQ(pf_library_load(ONSTAT_PLUGIN, &library), 0u) << pf_library_error_text();
        void *address = nullptr;
        // The same address variable is reused for each lookup, then cast to the shared (record,
        // logger) entry signature.
        pf_library_symbol(library, "init", &address);
        init = reinterpret_cast<qel_stats_entry>(address);
        pf_library_symbol(library, "get_qel_statistics", &address);
        get = reinterpret_cast<qel_stats_entry>(address);
        pf_library_symbol(library, "destroy", &address);
        destroy = reinterpret_cast<qel_stats_entry>(address);
    }
    // Unloads only when the test's plugin object goes out of scope, after its last destroy.
    ~onstat_plugin() { pf_library_unload(library); }
    // init, and the value record qelstat would give it.
    int32_t start(onstat_record &r, qel_tools::logger_object *logger)
    {
        // values is linked only on success, so a refused record is never given a value buffer and
        // its value_count stays 0.
        int32_t result = init(&r.record, logger);
        if (result == QEL_STATS_SUCCESS)
            r.record.values = &r.value;
        return result;
    }
};

// Threads of a process as /proc tells them.
int threads_of(int pid)
{
    // Reads /proc/<pid>/status one line at a time.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        // stoi skips the whitespace after the colon, so "Threads:\t3" gives 3.
        if (line.compare(0, 8, "Threads:") == 0)
            return std::stoi(line.substr(8));
    }
    // -1 if the file is gone or has no Threads line; the expected "-1.00" would then fail the
    // comparison.
    return -1;
}

// A program of a name no other process has: a copy of sleep.
std::string unique_program(const stats_fixture &f)
{
    // Adding this test's pid makes the name unlikely to match any other running process, so a
    // Process(...) counter selects only the child.
    std::string name = "onstat_probe_" + std::to_string(getpid());
    f.dir.write(name, qel_test::read_file("/bin/sleep"));
    // The copy must be executable for child_process to run it.
    chmod(f.dir.file(name).c_str(), 0755);
    return name;
}

// Each case must be refused with QEL_STATS_VALID and an "Activity|" line, return no values, and
// still let destroy succeed and clear the context.
TEST(Onstat, InitRefusesWhatWouldNotFitOrCannotBeComputed)
{
    stats_fixture f;
    onstat_plugin plugin;
    struct
    {
        std::vector<std::string> arguments;
        const char *logged;
    } cases[] = {
        {{"Memory\\Available Bytes", "3", "Memory", "KB"},
         "Argument count is lesser than expected for onstat.dll"},
        {{"Memory\\Available Bytes", "3", std::string(256, 'n'), "KB", "1024"},
         "Argument [3] of onstat for MarketId [3] is longer than [255]"},
        {{"Memory\\Available Bytes", "3", "Memory", std::string(16, 'u'), "1024"},
         "Argument [4] of onstat for MarketId [3] is longer than [15]"},
        {{"Memory\\Available Bytes", "3", "Memory", "KB", "0"}, "Divisor [0] of onstat for MarketId [3]"},
        {{"Memory\\Available Bytes", "3", "Memory", "KB", "kilo"},
         "Divisor [kilo] of onstat for MarketId [3]"},
        {{"Disk\\Free Bytes", "4", "Disk", "KB", "1"},
         "PdhAddCounter failed for onstat and MarketId [4]. Error Code [3221228472]"},
        {{"Memory\\Free Bytes", "5", "Memory", "KB", "1"},
         "PdhAddCounter failed for onstat and MarketId [5]. Error Code [3221228473]"},
    };
    for (auto &c : cases)
    {
        onstat_record r(c.arguments);
        EXPECT_EQ(plugin.start(r, f.logger), QEL_STATS_VALID) << c.logged;
        EXPECT_TRUE(f.logged(std::string("Activity|") + c.logged)) << f.log();
        // Log lines must name the exported entry point, not the helper that checks lengths.
        EXPECT_EQ(f.log().find("|arguments_fit|"), std::string::npos) << "lines carry the entry point's name";
        EXPECT_EQ(r.record.value_count, 0u);
        EXPECT_EQ(plugin.destroy(&r.record, f.logger), QEL_STATS_SUCCESS);
        EXPECT_EQ(r.context[0], nullptr) << "destroy closed the query init opened";
    }
}

TEST(Onstat, ThreadCountOfAProcessAndDivisor)
{
    stats_fixture f;
    onstat_plugin plugin;
    std::string name = unique_program(f);
    qel_test::child_process program({f.dir.file(name), "30"}, f.dir.path());
    std::string exe = "/proc/" + std::to_string(program.pid()) + "/exe";
    // The wait lasts until /proc/<pid>/exe resolves to the copy, that is, until the child runs the
    // program the counter looks for.
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            char target[4096] = "";
            // readlink does not add a terminator, so only got bytes are compared, and one byte is
            // kept in reserve.
            ssize_t got = readlink(exe.c_str(), target, sizeof target - 1);
            return got > 0 && std::string(target, static_cast<size_t>(got)) == f.dir.file(name);
        },
        qel_test::k_wait_ms));
    // The name ignoring case and ".exe", as the parameter files of the other platform wrote it.
    for (char &c : name)
        c = static_cast<char>(toupper(c));
    // A divisor of 1 leaves the thread count unchanged; id 3 comes back as value.id.
    onstat_record r({"Process(" + name + ".exe)\\Thread Count", "3", "Test threads", "count", "1"});
    ASSERT_EQ(plugin.start(r, f.logger), QEL_STATS_SUCCESS) << f.log();
    EXPECT_EQ(r.record.value_count, 1u);
    void *query = r.context[0], *counter = r.context[1];
    EXPECT_NE(query, nullptr);
    EXPECT_NE(counter, nullptr);
    // A second init on the same record must keep the handles the first one stored.
    ASSERT_EQ(plugin.init(&r.record, f.logger), QEL_STATS_SUCCESS);
    EXPECT_EQ(r.context[0], query) << "a repeated init reuses its handles";
    EXPECT_EQ(r.context[1], counter);

    ASSERT_EQ(plugin.get(&r.record, f.logger), QEL_STATS_SUCCESS) << f.log();
    // Two decimals: two threads give "2.00". /proc is read after get, which assumes sleep's thread
    // count does not change.
    EXPECT_EQ(std::string(r.value.value), std::to_string(threads_of(program.pid())) + ".00");
    EXPECT_STREQ(r.value.name, "Test threads");
    EXPECT_STREQ(r.value.unit, "count");
    EXPECT_EQ(r.value.id, 3);
    program.signal(SIGKILL);
    program.wait(qel_test::k_wait_ms);
    // After SIGKILL and the wait, the instance is gone, so get reports VALID instead of a value.
    EXPECT_EQ(plugin.get(&r.record, f.logger), QEL_STATS_VALID) << "the process has ended";
    EXPECT_EQ(plugin.destroy(&r.record, f.logger), QEL_STATS_SUCCESS);
    EXPECT_EQ(r.context[0], nullptr);
    EXPECT_EQ(r.context[1], nullptr);
    EXPECT_EQ(r.record.value_count, 0u);

    // A divisor of 1024 turns bytes into KB; more than 1024 KB means over a mebibyte is free.
    onstat_record kb({"Memory\\Available Bytes", "100", "Free memory", "KB", "1024"});
    ASSERT_EQ(plugin.start(kb, f.logger), QEL_STATS_SUCCESS);
    ASSERT_EQ(plugin.get(&kb.record, f.logger), QEL_STATS_SUCCESS);
    double kilobytes = atof(kb.value.value);
    EXPECT_GT(kilobytes, 1024.0);
    EXPECT_NE(strchr(kb.value.value, '.'), nullptr);
    // For "123456.78", strchr gives ".78", which is three characters long.
    EXPECT_EQ(strlen(strchr(kb.value.value, '.')), 3u) << "two decimals";
    plugin.destroy(&kb.record, f.logger);
}

TEST(Onstat, RateNeedsTwoSamplesAndAMissingProcessGivesNoData)
{
    stats_fixture f;
    onstat_plugin plugin;
    onstat_record rate({"Processor(_Total)\\% Processor Time", "100", "CPU", "%", "1"});
    ASSERT_EQ(plugin.start(rate, f.logger), QEL_STATS_SUCCESS);
    // A rate has nothing to compare on its first sample, so the first get returns VALID and logs
    // that there is no valid data.
    EXPECT_EQ(plugin.get(&rate.record, f.logger), QEL_STATS_VALID);
    EXPECT_TRUE(
        f.logged("Activity|The specified Counter for CPU and Market Id [100] doesn't contain valid data|"
                 "get_qel_statistics|online.cpp|"));
    // The 50 ms wait gives the second sample an interval to measure over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(plugin.get(&rate.record, f.logger), QEL_STATS_SUCCESS) << f.log();
    double share = atof(rate.value.value);
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 100.0);
    plugin.destroy(&rate.record, f.logger);

    onstat_record gone({"Process(no_such_program)\\Working Set", "2", "Gone", "B", "1"});
    // init accepts a process that is not running; only get reports VALID.
    ASSERT_EQ(plugin.start(gone, f.logger), QEL_STATS_SUCCESS) << "an absent process is no reason to refuse";
    EXPECT_EQ(plugin.get(&gone.record, f.logger), QEL_STATS_VALID);
    EXPECT_TRUE(f.logged("The specified Counter for Gone and Market Id [2] doesn't contain valid data"));
    plugin.destroy(&gone.record, f.logger);
}

} // namespace
