// The gateway installed as a market under qelmon, on a road's simulated host, and the kinds
// of stop it can be put through: a console's restart request (8000), qelmon's stop and a new
// start (-a STOP, then -a RUN), or a SIGTERM to the gateway (qelmon starts it again).
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/admin/pf_process.h"
#include "sim/console/console_client.h"
#include "sim/console/console_protocol.h"
#include "support/fix_road.h"
#include "support/installation.h"
#include "support/test_support.h"

namespace qel_test
{

enum class stop_kind
{
    console_restart,
    qelmon_stop,
    sigterm,
};

inline const char *stop_kind_name(stop_kind kind)
{
    switch (kind)
    {
    case stop_kind::console_restart:
        return "console restart";
    case stop_kind::qelmon_stop:
        return "qelmon -a STOP";
    case stop_kind::sigterm:
        return "SIGTERM";
    }
    return "";
}

// The gateway installed as a market under qelmon, on the road's simulated host.
class qelmon_market
{
  public:
    // The road is not started: qelmon starts its gateway.
    qelmon_market(std::unique_ptr<fix_road> road, const std::string &gateway, const std::string &qelmon)
        : m_road(std::move(road)), m_gateway(gateway),
          m_command({qelmon, "-w", m_service.path(), "-c", m_service.file("qelmon.cfg"), "-a"})
    {
        m_market = m_road->dir.file("qel_ip_tx");
        mkdir(m_service.file("service").c_str(), 0700);
        mkdir(m_service.file("logs").c_str(), 0700);
        m_service.write("qelmon.cfg",
                        "LOG_FILE_PATH=" + m_service.file("logs") + "\nSYSTEM_LOGGING_LEVEL=DEBUG\n");
        m_service.write("registry", "[SOFTWARE\\QEL_IP]\n\"SERVICESTATUS\"=dword:00000000\n"
                                    "[SOFTWARE\\QEL_IP\\COMMON]\n[SOFTWARE\\QEL_IP\\2]\n\"path\"=\"" +
                                        m_market + "\"\n\"argument\"=\"-c qel_ip.cfg\"\n");
        setenv("QEL_REGISTRY_FILE", m_service.file("registry").c_str(), 1);
        setenv("QEL_SERVICE_DIR", m_service.file("service").c_str(), 1);
        setenv("QEL_SYSTEMD", "no", 1);
    }
    ~qelmon_market()
    {
        if (m_supervisor)
        {
            m_supervisor->signal(SIGTERM);
            m_supervisor->wait(40000);
        }
        unsetenv("QEL_REGISTRY_FILE");
        unsetenv("QEL_SERVICE_DIR");
    }

    fix_road &road() { return *m_road; }

    // qelmon created and running the gateway, which listens; false with the reason.
    bool start(std::string *detail)
    {
        if (!install_gateway(m_gateway, m_road->dir.path(), "qel_ip_tx", detail))
            return false;
        if (action("CREATE") != 0)
        {
            *detail = "qelmon -a CREATE failed";
            return false;
        }
        return run(detail);
    }

    // One stop of the kind; qelmon (or, for its own stop, its next run) starts the gateway
    // again. False with the reason when the stop could not be asked for.
    bool stop(stop_kind kind, std::string *detail)
    {
        switch (kind)
        {
        case stop_kind::console_restart:
        {
            sim_console::console_client console;
            const uint16_t port = m_road->config.port("INTERFACE_INTERACTIVE_PORT_NUMBER");
            if (wait_until([&] { return console.connect(port); }, k_start_ms) &&
                console.send_request(sim_console::TC_RESTART))
                return true;
            *detail = "no console could ask for the restart";
            return false;
        }
        case stop_kind::qelmon_stop:
            if (action("STOP") != 0)
            {
                *detail = "qelmon -a STOP failed";
                return false;
            }
            m_supervisor->wait(40000);
            m_supervisor.reset();
            return run(detail);
        case stop_kind::sigterm:
        {
            const int pid = static_cast<int>(gateway_pid());
            if (pid > 0 && kill(pid, SIGTERM) == 0)
                return true;
            *detail = "no gateway process to send SIGTERM to";
            return false;
        }
        }
        return false;
    }

    uint32_t gateway_pid() const
    {
        pf_process_snapshot *snapshot = nullptr;
        if (pf_process_snapshot_create(&snapshot) != 0)
            return 0;
        const pf_process_entry *entry = pf_process_find_by_path(snapshot, m_market.c_str());
        const uint32_t pid = entry != nullptr ? entry->pid : 0;
        pf_process_snapshot_destroy(snapshot);
        return pid;
    }

  private:
    int action(const char *name)
    {
        std::vector<std::string> argv = m_command;
        argv.push_back(name);
        return run_process(argv, m_service.path(), 40000).exit_code;
    }
    bool run(std::string *detail)
    {
        std::vector<std::string> argv = m_command;
        argv.push_back("RUN");
        m_supervisor.reset(new child_process(argv, m_service.path()));
        if (wait_until([&] { return fix_port_open(m_road->fix_port); }, k_start_ms))
            return true;
        *detail = "the gateway under qelmon never listened";
        return false;
    }

    temp_dir m_service;
    std::unique_ptr<fix_road> m_road;
    std::string m_gateway;
    std::string m_market;
    std::vector<std::string> m_command;
    std::unique_ptr<child_process> m_supervisor;
};

} // namespace qel_test
