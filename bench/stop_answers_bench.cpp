// What a stop leaves unanswered, measured on one or more builds of qel_ip in the same run
// (the landed gateway and a change, say): the gateway under qelmon on the simulated host, a
// member's FIX order system (the engine's initiator, file store, keeping its numbers) and a
// trader at a workstation each sending an order every 20 ms, through several stops of one
// kind: a console's restart request (8000), qelmon -a STOP followed by a new run, a SIGTERM
// to the gateway. Per stop kind, gateway and sender: the orders sent, answered (entered and
// confirmed; those confirmed only by a journal download in brackets), rejected with a reason
// (in brackets those saying the system cannot take them now, and those the sender got only
// when the gateway resent them after its restart: their orders crossed its Logout), lost, entered twice at
// the host, the host and the sender disagreeing, and (FIX) sent again when the gateway asked after its
// restart; with the gateway's refusal lines beside the refusals the senders got.
//
//   stop_answers_bench [--rounds N] [--gateway PATH]... [--qelmon PATH] [restart] [stop] [sigterm]
//
// Without --gateway the gateway of this build runs; without a stop kind, all three.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/stop_orders_road.h"

namespace
{
const uint32_t kTimeoutMs = 60000;

void print_counts(const char *who, const qel_test::stop_orders_counts &c)
{
    std::printf(
        "    %-12s sent %4u  answered %4u (%u by journal)  rejected %3u (%u not ready, %u by resend)  lost %3u  "
        "entered twice %u  disagreeing %u  asked again %u\n",
        who, c.sent, c.answered, c.via_journal, c.rejected, c.not_ready_refusals, c.resent_refusals, c.lost,
        c.entered_twice, c.disagreeing, c.asked_again);
}

void run(const std::string &gateway, const std::string &qelmon, qel_test::stop_kind kind, int rounds)
{
    const qel_test::stop_orders_outcome o =
        qel_test::orders_across_stops(gateway, qelmon, kind, rounds, kTimeoutMs);
    std::printf("  %s, %s: %d of %d stops played%s%s\n", qel_test::stop_kind_name(kind), gateway.c_str(),
                o.stops, rounds, o.detail.empty() ? "" : ": ", o.detail.c_str());
    print_counts("FIX client", o.fix);
    print_counts("workstation", o.workstation);
    std::printf("    the gateway's lines of refusals: %zu at the stops, %zu by the FIX allowance; "
                "not-ready refusals received: %u\n",
                o.stop_refusal_lines, o.allowance_refusal_lines,
                o.fix.not_ready_refusals + o.workstation.not_ready_refusals);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    int rounds = 5;
    std::vector<std::string> gateways;
    std::string qelmon = QELMON_BINARY;
    std::vector<qel_test::stop_kind> kinds;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--gateway") == 0 && i + 1 < argc)
            gateways.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--qelmon") == 0 && i + 1 < argc)
            qelmon = argv[++i];
        else if (std::strcmp(argv[i], "restart") == 0)
            kinds.push_back(qel_test::stop_kind::console_restart);
        else if (std::strcmp(argv[i], "stop") == 0)
            kinds.push_back(qel_test::stop_kind::qelmon_stop);
        else if (std::strcmp(argv[i], "sigterm") == 0)
            kinds.push_back(qel_test::stop_kind::sigterm);
        else
        {
            std::fprintf(
                stderr,
                "usage: %s [--rounds N] [--gateway PATH]... [--qelmon PATH] [restart] [stop] [sigterm]\n",
                argv[0]);
            return 2;
        }
    }
    if (gateways.empty())
        gateways.push_back(QEL_IP_BINARY);
    if (kinds.empty())
        kinds = {qel_test::stop_kind::console_restart, qel_test::stop_kind::qelmon_stop,
                 qel_test::stop_kind::sigterm};
    std::printf("Orders every 20 ms from a FIX client and a workstation across %d stops of each kind\n",
                rounds);
    for (size_t k = 0; k < kinds.size(); ++k)
    {
        // The gateway that goes first changes with each stop kind.
        for (size_t g = 0; g < gateways.size(); ++g)
            run(gateways[(g + k) % gateways.size()], qelmon, kinds[k], rounds);
    }
    return 0;
}
