// The synchronisation object: semaphore of maximum 1, the re-entrant critical section
// with its owner checks, the mutex, and the multiple waits on semaphores and on network
// events, with the gateway's status codes and indexes.
#include "gateway/runtime/ea_sync_info.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gateway/runtime/ea_socket.h"
#include "gateway/runtime/ea_thread.h"
#include "support/test_support.h"

namespace
{
// Owns n objects made with the same flags and a maximum of 1, plus a parallel array of wait kinds
// in which kinds[i] describes objects[i]; the destructor destroys every object, so a failed ASSERT
// that leaves a test early still frees them.
struct sync_list
{
    std::vector<ea_sync_info *> objects;
    std::vector<uint32_t> kinds;
    sync_list(size_t n, uint32_t flags)
    {
        for (size_t i = 0; i < n; ++i)
        {
            objects.push_back(ea_sync_info_create(flags, 1));
            // The kind follows the flags: semaphore objects are waited on as semaphores and every
            // other object as a mutex. The network-event waits below take no kinds, so those
            // entries go unused there.
            kinds.push_back((flags & EA_SYNC_SEMAPHORE) != 0 ? EA_WAIT_ON_SEMAPHORE : EA_WAIT_ON_MUTEX);
        }
    }
    ~sync_list()
    {
        for (ea_sync_info *s : objects)
        {
            ea_sync_info_destroy(s);
        }
    }
};
} // namespace

TEST(EaSyncInfo, CreatesOnlyThePartsItsFlagsAskFor)
{
    // Only a critical section and a network event are asked for, so the semaphore and mutex
    // pointers stay null and each call below that needs one of them returns EA_ERROR.
    ea_sync_info *s = ea_sync_info_create(EA_SYNC_CRITICAL_SECTION | EA_SYNC_NETWORK_EVENT, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->semaphore, nullptr);
    EXPECT_NE(s->critical_section, nullptr);
    EXPECT_EQ(s->mutex, nullptr);
    EXPECT_NE(s->network_event, nullptr);
    EXPECT_EQ(s->lock_count, 0u);
    EXPECT_EQ(ea_sync_info_wait(s, 0), EA_ERROR);
    EXPECT_EQ(ea_sync_info_release_semaphore(s, 1), EA_ERROR);
    EXPECT_EQ(ea_sync_info_wait_mutex(s, 0), EA_ERROR);
    ea_sync_info_destroy(s);
    // A semaphore needs a positive maximum; nothing half-made is returned.
    EXPECT_EQ(ea_sync_info_create(EA_SYNC_SEMAPHORE | EA_SYNC_CRITICAL_SECTION, 0), nullptr);
}

TEST(EaSyncInfo, SemaphoreOfMaximumOneRefusesASecondReleaseWith298)
{
    // The count starts at zero, so a zero time-out wait fails at once. The first release raises
    // the count to the maximum of 1; the second would pass it, so it is refused and the reason is
    // read from ea_sync_info_last_error.
    ea_sync_info *s = ea_sync_info_create(EA_SYNC_SEMAPHORE, 1);
    EXPECT_EQ(ea_sync_info_wait(s, 0), EA_WAIT_TIME_OUT);
    EXPECT_EQ(ea_sync_info_release_semaphore(s, 1), EA_SUCCESS);
    EXPECT_EQ(ea_sync_info_release_semaphore(s, 1), EA_ERROR);
    EXPECT_EQ(ea_sync_info_last_error(), EA_SYNC_ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(ea_sync_info_wait(s, 0), EA_SUCCESS);
    // The wait before took the one accepted post, so the count is back at zero and a 10 ms wait
    // times out.
    EXPECT_EQ(ea_sync_info_wait(s, 10), EA_WAIT_TIME_OUT);
    ea_sync_info_destroy(s);
}

TEST(EaSyncInfo, LeavingACriticalSectionNotHeldGives10000)
{
    // With lock_count at 0 a leave fails and must not drive the count below zero; after an enter
    // the caller's id is recorded as owner_thread_id.
    ea_sync_info *s = ea_sync_info_create(EA_SYNC_CRITICAL_SECTION, 0);
    EXPECT_EQ(ea_sync_info_leave_critical_section(s), EA_ERROR);
    EXPECT_EQ(s->lock_count, 0u);
    ASSERT_EQ(ea_sync_info_enter_critical_section(s), EA_SUCCESS);
    EXPECT_EQ(s->owner_thread_id, ea_thread_current_id());
    EXPECT_EQ(ea_sync_info_leave_critical_section(s), EA_SUCCESS);
    EXPECT_EQ(ea_sync_info_leave_critical_section(s), EA_ERROR);
    ea_sync_info_destroy(s);
}

TEST(EaSyncInfo, OwnerMustLeaveAsOftenAsItEnteredAndOthersCannotLeave)
{
    ea_sync_info *s = ea_sync_info_create(EA_SYNC_CRITICAL_SECTION, 0);
    // Entering twice from the owner raises lock_count to 2. The other thread must then fail to
    // leave a section it does not own, and must stay blocked in enter until the owner has left
    // twice.
    ASSERT_EQ(ea_sync_info_enter_critical_section(s), EA_SUCCESS);
    ASSERT_EQ(ea_sync_info_enter_critical_section(s), EA_SUCCESS);
    EXPECT_EQ(s->lock_count, 2u);

    std::atomic<bool> entered{false};
    std::atomic<ea_status> foreign_leave{EA_SUCCESS};
    std::thread other(
        [&]
        {
            foreign_leave = ea_sync_info_leave_critical_section(s);
            ea_sync_info_enter_critical_section(s);
            entered = true;
            ea_sync_info_leave_critical_section(s);
        });
    // foreign_leave starts as EA_SUCCESS, so any other value proves the foreign leave has returned
    // before the owner starts leaving.
    ASSERT_TRUE(
        qel_test::wait_until([&] { return foreign_leave.load() != EA_SUCCESS; }, qel_test::k_wait_ms));
    EXPECT_EQ(foreign_leave.load(), EA_ERROR);
    // This leave drops the count from 2 to 1 and the section stays held, so 20 ms later the other
    // thread must still be blocked in enter.
    EXPECT_EQ(ea_sync_info_leave_critical_section(s), EA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    // The second leave brings the count to 0 and frees the section; the other thread then enters,
    // sets entered and leaves, so join returns.
    EXPECT_EQ(ea_sync_info_leave_critical_section(s), EA_SUCCESS);
    other.join();
    EXPECT_TRUE(entered.load());
    ea_sync_info_destroy(s);
}

TEST(EaSyncInfo, MutexIsRecursiveAndReleasedOnlyByItsOwner)
{
    ea_sync_info *s = ea_sync_info_create(EA_SYNC_MUTEX, 0);
    EXPECT_EQ(ea_sync_info_release_mutex(s), EA_ERROR);
    // This thread takes the mutex twice. The other thread runs to its end while both holds stand:
    // it times out after 10 ms and fails to release. Only then does the owner release twice, and a
    // third release finds nothing held.
    ASSERT_EQ(ea_sync_info_wait_mutex(s, 0), EA_SUCCESS);
    ASSERT_EQ(ea_sync_info_wait_mutex(s, 0), EA_SUCCESS);
    std::thread other(
        [&]
        {
            EXPECT_EQ(ea_sync_info_wait_mutex(s, 10), EA_WAIT_TIME_OUT);
            EXPECT_EQ(ea_sync_info_release_mutex(s), EA_ERROR);
        });
    other.join();
    EXPECT_EQ(ea_sync_info_release_mutex(s), EA_SUCCESS);
    EXPECT_EQ(ea_sync_info_release_mutex(s), EA_SUCCESS);
    EXPECT_EQ(ea_sync_info_release_mutex(s), EA_ERROR);
    ea_sync_info_destroy(s);
}

TEST(EaSyncInfo, WaitOn64WakesOnTheLowestReadyIndex)
{
    sync_list list(64, EA_SYNC_SEMAPHORE);
    // -7 is no valid index, so a wait that left index untouched fails the checks.
    int32_t index = -7;
    std::thread producer(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The post comes 10 ms later, while the main thread is already blocked in the infinite
            // wait, so the wait wakes on the last of 64 objects.
            ea_sync_info_release_semaphore(list.objects[63], 1);
        });
    ASSERT_EQ(ea_sync_info_wait_for_multiple_objects(list.objects.data(), list.kinds.data(), 64, false,
                                                     EA_INFINITE, &index),
              EA_SUCCESS);
    producer.join();
    EXPECT_EQ(index, 63);
    // Both posts are made with no waiter. The first zero time-out wait reports 9, the lower of the
    // two ready indexes, and consumes its post, so the second wait finds only 50 ready.
    ea_sync_info_release_semaphore(list.objects[50], 1);
    ea_sync_info_release_semaphore(list.objects[9], 1);
    for (int32_t expected : {9, 50})
    {
        ASSERT_EQ(ea_sync_info_wait_for_multiple_objects(list.objects.data(), list.kinds.data(), 64, false, 0,
                                                         &index),
                  EA_SUCCESS);
        EXPECT_EQ(index, expected);
    }
}

TEST(EaSyncInfo, MultipleWaitRefusalsAndTimeOut)
{
    sync_list list(65, EA_SYNC_SEMAPHORE);
    int32_t index = 5;
    // 65 is one past the limit of 64: the call returns EA_ERROR and sets index to -1 without
    // waiting, although the time-out is infinite.
    EXPECT_EQ(ea_sync_info_wait_for_multiple_objects(list.objects.data(), list.kinds.data(), 65, false,
                                                     EA_INFINITE, &index),
              EA_ERROR);
    EXPECT_EQ(index, -1);
    index = 5;
    // None of the first three objects has been posted, so the 10 ms wait times out and index is
    // set to -1 again.
    EXPECT_EQ(
        ea_sync_info_wait_for_multiple_objects(list.objects.data(), list.kinds.data(), 3, false, 10, &index),
        EA_WAIT_TIME_OUT);
    EXPECT_EQ(index, -1);
    // Kind 4 asks for a mutex, which these objects do not have; kind 2 is no kind.
    std::vector<uint32_t> mutex_kinds(3, EA_WAIT_ON_MUTEX);
    EXPECT_EQ(
        ea_sync_info_wait_for_multiple_objects(list.objects.data(), mutex_kinds.data(), 3, false, 0, &index),
        EA_ERROR);
    std::vector<uint32_t> bad_kinds(3, 2);
    EXPECT_EQ(
        ea_sync_info_wait_for_multiple_objects(list.objects.data(), bad_kinds.data(), 3, false, 0, &index),
        EA_ERROR);
    // Wait all reports index -1 on success.
    for (int i = 0; i < 3; ++i)
    {
        // Posting the first three makes every waited object ready, so a wait-all with zero
        // time-out succeeds at once.
        ea_sync_info_release_semaphore(list.objects[i], 1);
    }
    index = 5;
    EXPECT_EQ(
        ea_sync_info_wait_for_multiple_objects(list.objects.data(), list.kinds.data(), 3, true, 0, &index),
        EA_SUCCESS);
    EXPECT_EQ(index, -1);
}

// A network thread's wait: its input queue's event and a socket's event together.
TEST(EaSyncInfo, NetworkEventWaitSeesQueueSignalAndSocketData)
{
    sync_list list(2, EA_SYNC_CRITICAL_SECTION | EA_SYNC_NETWORK_EVENT);
    int32_t index = 9;
    // Neither object's network event has been set, so a 10 ms wait times out with index -1.
    EXPECT_EQ(ea_sync_info_wait_for_multiple_netwrok_event_objects(list.objects.data(), 2, false, 10, &index),
              EA_WAIT_TIME_OUT);
    EXPECT_EQ(index, -1);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Ties the read and close events of pair[0] to object 1's network event; the call gives 0 on
    // success, and the byte sent next on pair[1] signals object 1.
    ASSERT_EQ(ea_sync_info_network_event_select(list.objects[1], pair[0], EA_FD_READ | EA_FD_CLOSE), 0);
    ASSERT_EQ(send(pair[1], "z", 1, 0), 1);
    ASSERT_EQ(
        ea_sync_info_wait_for_multiple_netwrok_event_objects(list.objects.data(), 2, false, 5000, &index),
        EA_SUCCESS);
    EXPECT_EQ(index, 1);
    // Object 0's event is set by hand while object 1's socket events are not yet enumerated, and
    // the wait reports index 0.
    ASSERT_EQ(ea_sync_info_set_network_event(list.objects[0]), EA_SUCCESS);
    ASSERT_EQ(ea_sync_info_wait_for_multiple_netwrok_event_objects(list.objects.data(), 2, false, 0, &index),
              EA_SUCCESS);
    EXPECT_EQ(index, 0);
    // The event is reset explicitly; without this, object 0 would stay set and the time-out check
    // below would fail.
    ASSERT_EQ(ea_sync_info_reset_network_event(list.objects[0]), EA_SUCCESS);

    ea_network_events events;
    // Enumerating reads pair[0]'s recorded events. READ is reported with error 0, and CLOSE is
    // not, since pair[1] is still open. After this and the reset, the next wait times out.
    ASSERT_EQ(ea_enum_network_events(pair[0], &events), 0);
    int32_t error = -1;
    EXPECT_EQ(ea_check_network_event(&events, EA_FD_READ, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ea_check_network_event(&events, EA_FD_CLOSE, &error), 0);
    EXPECT_EQ(ea_sync_info_wait_for_multiple_netwrok_event_objects(list.objects.data(), 2, false, 10, &index),
              EA_WAIT_TIME_OUT);

    ea_sync_info *no_event = ea_sync_info_create(EA_SYNC_SEMAPHORE, 1);
    // An object without a network event refuses the select with -1, and a list holding it makes
    // the whole multiple wait fail.
    EXPECT_EQ(ea_sync_info_network_event_select(no_event, pair[0], EA_FD_READ), -1);
    ea_sync_info *mixed[2] = {list.objects[0], no_event};
    EXPECT_EQ(ea_sync_info_wait_for_multiple_netwrok_event_objects(mixed, 2, false, 0, &index), EA_ERROR);
    ea_sync_info_destroy(no_event);
    close(pair[0]);
    close(pair[1]);
}
