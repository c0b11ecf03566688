// The waitable kinds the supervisor uses in the 64-object wait: an auto-reset event, a
// one-shot timer and process handles (started or adopted).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/admin/exit_status.h"
#include "platform/admin/pf_event.h"
#include "platform/admin/pf_process_handle.h"
#include "platform/admin/pf_timer.h"
#include "platform/core/pf_wait.h"
#include "support/test_support.h"

// One auto-reset event: two sets before a wait release only one wait, and a reset clears a set
// that no wait has taken.
TEST(WaitableKinds, EventReleasesOneWaitAndUnsets)
{
    pf_event *event = pf_event_create();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(pf_wait_for_single(pf_event_waitable(event), 0), PF_WAIT_TIMEOUT);
    pf_event_set(event);
    pf_event_set(event); // a set event stays set once
    EXPECT_EQ(pf_wait_for_single(pf_event_waitable(event), 0), PF_WAIT_OBJECT_0);
    // The wait at 25 consumed the set, so a second zero-length wait at once finds the event unset.
    EXPECT_EQ(pf_wait_for_single(pf_event_waitable(event), 0), PF_WAIT_TIMEOUT);
    pf_event_set(event);
    pf_event_reset(event);
    EXPECT_EQ(pf_wait_for_single(pf_event_waitable(event), 0), PF_WAIT_TIMEOUT);
    pf_event_destroy(event);
}

TEST(WaitableKinds, TimerFiresOnceAfterItsDelay)
{
    pf_timer *timer = pf_timer_create();
    ASSERT_NE(timer, nullptr);
    // A timer that was never set does not fire, so even a 20 ms wait times out.
    EXPECT_EQ(pf_wait_for_single(pf_timer_waitable(timer), 20), PF_WAIT_TIMEOUT);
    ASSERT_TRUE(pf_timer_set(timer, 50));
    // Armed for 50 ms, the timer has not yet fired when it is checked at once.
    EXPECT_EQ(pf_wait_for_single(pf_timer_waitable(timer), 0), PF_WAIT_TIMEOUT);
    EXPECT_EQ(pf_wait_for_single(pf_timer_waitable(timer), qel_test::k_wait_ms), PF_WAIT_OBJECT_0);
    EXPECT_EQ(pf_wait_for_single(pf_timer_waitable(timer), 100), PF_WAIT_TIMEOUT) << "auto-reset";
    ASSERT_TRUE(pf_timer_set(timer, 30));
    // Cancelled before its 30 ms run out, the timer stays quiet for the whole 100 ms wait.
    pf_timer_cancel(timer);
    EXPECT_EQ(pf_wait_for_single(pf_timer_waitable(timer), 100), PF_WAIT_TIMEOUT);
    pf_timer_destroy(timer);
}

TEST(WaitableKinds, ProcessHandlesReportTheirEndAmongOtherObjects)
{
    pf_spawn_options options;
    int error = 0;
    // It ends when the test lets it, not after a time a busy machine may outlast.
    qel_test::temp_dir dir;
    const std::string go = dir.file("go");
    // The shell checks every 10 ms for the go file and exits with 17 once the test writes it, so
    // the test controls when it ends.
    pf_process_handle *exits = pf_process_handle_create(
        "/bin/sh", {"/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; exit 17"}, options,
        &error);
    ASSERT_NE(exits, nullptr) << error;
    pf_process_handle *sleeper =
        pf_process_handle_create("/bin/sleep", {"/bin/sleep", "30"}, options, &error);
    ASSERT_NE(sleeper, nullptr);
    pf_event *event = pf_event_create();
    pf_waitable *list[3] = {pf_process_handle_waitable(sleeper), pf_event_waitable(event),
                            pf_process_handle_waitable(exits)};
    int code = -1;
    EXPECT_EQ(pf_process_handle_end(exits, &code), PF_PROCESS_RUNNING);
    // Until go exists, none of the three is ready, and a wait with false for its third argument
    // times out.
    EXPECT_EQ(pf_wait_for_multiple(list, 3, false, 50), PF_WAIT_TIMEOUT);
    dir.write("go", "");
    // The result is PF_WAIT_OBJECT_0 plus the index of the object that became ready, and exits
    // sits at index 2.
    EXPECT_EQ(pf_wait_for_multiple(list, 3, false, qel_test::k_wait_ms), PF_WAIT_OBJECT_0 + 2);
    EXPECT_EQ(pf_process_handle_end(exits, &code), PF_PROCESS_EXITED);
    EXPECT_EQ(pf_exit_code_from_status(code), 10001) << "17 is the gateway's restart";
    // Ended handles stay signalled; the lowest ready index wins.
    pf_event_set(event);
    // The event at index 1 is taken by this wait, so the next wait finds only the ended process at
    // index 2.
    EXPECT_EQ(pf_wait_for_multiple(list, 3, false, 0), PF_WAIT_OBJECT_0 + 1);
    EXPECT_EQ(pf_wait_for_multiple(list, 3, false, 0), PF_WAIT_OBJECT_0 + 2);

    // Adopted: another handle on the sleeper, which is not ours to reap.
    pf_process_handle *adopted = pf_process_handle_open(pf_process_handle_pid(sleeper), &error);
    ASSERT_NE(adopted, nullptr);
    // The kill goes through the started handle, and the adopted handle still sees the end.
    ASSERT_TRUE(pf_process_handle_signal(sleeper, SIGKILL));
    EXPECT_EQ(pf_wait_for_single(pf_process_handle_waitable(adopted), qel_test::k_wait_ms), PF_WAIT_OBJECT_0);
    // The started handle reports a signal end, with the signal number in code.
    EXPECT_EQ(pf_process_handle_end(sleeper, &code), PF_PROCESS_SIGNALED);
    EXPECT_EQ(code, SIGKILL);
    pf_process_handle_close(adopted);

    // An executable that does not exist gives no handle and sets error to ENOENT.
    EXPECT_EQ(pf_process_handle_create("/nonexistent/qel_ip_tx", {"/nonexistent/qel_ip_tx"}, options, &error),
              nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(pf_process_handle_open(0x7FFFFFF0u, &error), nullptr);
    pf_process_handle_close(exits);
    pf_process_handle_close(sleeper);
    pf_event_destroy(event);
}
