// qelmon as the suites run it, a real program over a test registry and service folder, and
// the market folders of the gateways it supervises (qel_ip under a market name). Header only:
// it needs the programs' paths (QEL_IP_BINARY, QELMON_BINARY), which only the suites that
// run them are given.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/admin/pf_process.h"
#include "platform/admin/pf_service.h"
#include "sim/console/console_client.h"
#include "support/gateway_config.h"
#include "support/installation.h"
#include "support/test_support.h"

namespace qel_test
{

// A market folder: the gateway under its market name, its configuration and logs.
struct market
{
    temp_dir dir;
    gateway_config config;
    std::string binary;

    // `values`: configuration keys that differ from the suites' defaults.
    explicit market(const std::string &name, const std::map<std::string, std::string> &values = {})
    {
        for (const auto &value : values)
            config.values[value.first] = value.second;
        config.write(dir);
        binary = dir.file(name);
        std::string error;
        EXPECT_TRUE(qel_test::install_gateway(QEL_IP_BINARY, dir.path(), name, &error)) << error;
    }
    uint16_t interactive_port() const
    {
        return static_cast<uint16_t>(std::stoi(config.values.at("INTERFACE_INTERACTIVE_PORT_NUMBER")));
    }
};

// qelmon's folder: registry, service folder, configuration and log folder.
struct qelmon_fixture
{
    temp_dir dir;
    std::string config = dir.file("qelmon.cfg");

    qelmon_fixture()
    {
        mkdir(dir.file("service").c_str(), 0700);
        mkdir(dir.file("logs").c_str(), 0700);
        dir.write("qelmon.cfg", "LOG_FILE_PATH=" + dir.file("logs") + "\nSYSTEM_LOGGING_LEVEL=DEBUG\n");
        setenv("QEL_REGISTRY_FILE", dir.file("registry").c_str(), 1);
        setenv("QEL_SERVICE_DIR", dir.file("service").c_str(), 1);
        setenv("QEL_SYSTEMD", "no", 1);
        registry("");
    }
    ~qelmon_fixture()
    {
        unsetenv("QEL_REGISTRY_FILE");
        unsetenv("QEL_SERVICE_DIR");
    }
    // The registry: SOFTWARE\QEL_IP with SERVICESTATUS 0, COMMON, and the given sections.
    void registry(const std::string &sections, const std::string &status = "dword:00000000") const
    {
        dir.write("registry", "[SOFTWARE\\QEL_IP]\n\"SERVICESTATUS\"=" + status +
                                  "\n[SOFTWARE\\QEL_IP\\COMMON]\n" + sections);
    }
    static std::string process(const std::string &key, const std::string &path, const std::string &argument)
    {
        return "[SOFTWARE\\QEL_IP\\" + key + "]\n\"path\"=\"" + path + "\"\n\"argument\"=\"" + argument +
               "\"\n";
    }
    process_result run(std::vector<std::string> args, int timeout_ms = k_wait_ms) const
    {
        args.insert(args.begin(), QELMON_BINARY);
        return qel_test::run_process(args, dir.path(), timeout_ms);
    }
    process_result action(const std::string &name) const
    {
        return run({"-w", dir.path(), "-c", config, "-a", name}, 40000);
    }
    std::string log() const
    {
        std::string text;
        for (const std::string &name : dir.list("logs"))
            text += dir.read("logs/" + name);
        return text;
    }
    std::string default_log() const { return dir.read("qel_monitoring_service_text_log_default.txt"); }
    bool log_has(const std::string &part, size_t times = 1) const { return count_of(log(), part) >= times; }
    std::unique_ptr<child_process> start_run() const
    {
        return std::make_unique<child_process>(
            std::vector<std::string>{QELMON_BINARY, "-w", dir.path(), "-c", config, "-a", "RUN"}, dir.path());
    }
    uint32_t state() const
    {
        pf_service_query_result result;
        return pf_service_query("QEL_IP", &result) == 0 ? result.status.current_state : 0;
    }
};

// The process id of the program at path, 0 when none runs.
inline uint32_t running_pid(const std::string &path)
{
    pf_process_snapshot *snapshot = nullptr;
    if (pf_process_snapshot_create(&snapshot) != 0)
        return 0;
    const pf_process_entry *entry = pf_process_find_by_path(snapshot, path.c_str());
    uint32_t pid = entry != nullptr ? entry->pid : 0;
    pf_process_snapshot_destroy(snapshot);
    return pid;
}

inline bool gateway_listening(const market &m)
{
    sim_console::console_client client;
    return client.connect(m.interactive_port());
}

} // namespace qel_test
