// Thread objects: exit values, joining one thread or any/all of several with time-outs,
// suspension, and the log lines each function writes.
#include "gateway/runtime/ea_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gateway/runtime/ea_sync_info.h"
#include "gateway/runtime/logger.h"
#include "support/test_support.h"

namespace
{
// The worker spins in return_when_open until open is set, then returns value as its exit value.
// open is atomic because the test thread writes it while the worker polls.
struct gate
{
    std::atomic<bool> open{false};
    uint32_t value = 0;
};

// Polls every 1 ms, so the test controls when the thread ends: it stays alive until its gate
// opens.
uint32_t return_when_open(void *argument)
{
    gate *g = static_cast<gate *>(argument);
    while (!g->open.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g->value;
}

struct counter
{
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count{0};
};

// Counts as fast as it can, yielding between steps, so a count that stops moving shows the thread
// is suspended; stop ends it with exit value 0.
uint32_t count_until_stopped(void *argument)
{
    counter *c = static_cast<counter *>(argument);
    while (!c->stop.load())
    {
        c->count.fetch_add(1);
        std::this_thread::yield();
    }
    return 0;
}

// A logger writing into a temporary folder, and everything it wrote.
struct logged : ::testing::Test
{
    qel_test::temp_dir dir;
    logger_object_container *container = nullptr;
    logger_object *logger = nullptr;

    void SetUp() override
    {
        // The config points LOG_FILE_PATH at the temporary folder and logs at DEBUG, so every line
        // each function writes is kept; one logger, main, is made.
        dir.write("test.cfg", "LOG_FILE_PATH=" + dir.path() + "\nSYSTEM_LOGGING_LEVEL=DEBUG\n");
        const char *names[] = {"main"};
        container = logger_object_container_create(dir.file("test.cfg").c_str(), names, 1);
        ASSERT_NE(container, nullptr);
        logger = container->loggers[0];
    }

    std::string log_text()
    {
        // Destroying the container first closes the log files, and setting it to null keeps
        // TearDown from destroying it twice. Every file under the folder except the config is then
        // read, whatever name it got.
        logger_object_container_destroy(container);
        container = nullptr;
        std::string text;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
        {
            if (entry.is_regular_file() && entry.path().filename() != "test.cfg")
            {
                text += qel_test::read_file(entry.path().string());
            }
        }
        return text;
    }

    void TearDown() override { logger_object_container_destroy(container); }
};
} // namespace

using EaThread = logged;

TEST_F(EaThread, JoinReportsTimeOutThenTheExitValue)
{
    gate g;
    g.value = 10001;
    // The gate is closed, so a 10 ms join times out; once the gate opens, the infinite join
    // succeeds and exit_value carries the gate's 10001.
    ea_thread *t = ea_thread_create(return_when_open, &g, logger);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->thread_id, 0u);
    EXPECT_NE(t->thread_id, ea_thread_current_id());
    EXPECT_EQ(ea_thread_join(t, 10, logger), EA_WAIT_TIME_OUT);
    g.open = true;
    EXPECT_EQ(ea_thread_join(t, EA_INFINITE, logger), EA_SUCCESS);
    EXPECT_EQ(t->exit_value, 10001);
    // The id is taken before ea_thread_close, after which t is not used.
    std::string id = std::to_string(t->thread_id);
    ea_thread_close(t);
    std::string text = log_text();
    EXPECT_NE(text.find("Thread created with id : [" + id + "]"), std::string::npos) << text;
    EXPECT_NE(text.find("Waiting operation on thread timed out."), std::string::npos) << text;
}

TEST_F(EaThread, JoinAnyGivesTheIndexAndJoinAllGivesMinusOne)
{
    gate gates[3];
    ea_thread *threads[3];
    for (int i = 0; i < 3; ++i)
    {
        // Thread 1 exits with 204 and the others with 10000, so each exit value shows which thread
        // it came from.
        gates[i].value = static_cast<uint32_t>(i == 1 ? 204 : 10000);
        threads[i] = ea_thread_create(return_when_open, &gates[i], logger);
        ASSERT_NE(threads[i], nullptr);
    }
    int32_t index = 7;
    // Only thread 1 is let go. Join-any reports its index, while join-all with 10 ms times out
    // because threads 0 and 2 still run, and sets index to -1; join-all also sets -1 on success.
    EXPECT_EQ(ea_multiple_thread_join(threads, 3, false, 10, &index, logger), EA_WAIT_TIME_OUT);
    EXPECT_EQ(index, -1);
    gates[1].open = true;
    EXPECT_EQ(ea_multiple_thread_join(threads, 3, false, EA_INFINITE, &index, logger), EA_SUCCESS);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(threads[1]->exit_value, 204);
    EXPECT_EQ(ea_multiple_thread_join(threads, 3, true, 10, &index, logger), EA_WAIT_TIME_OUT);
    EXPECT_EQ(index, -1);
    gates[0].open = true;
    gates[2].open = true;
    index = 7;
    EXPECT_EQ(ea_multiple_thread_join(threads, 3, true, EA_INFINITE, &index, logger), EA_SUCCESS);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(threads[0]->exit_value, 10000);
    EXPECT_EQ(threads[2]->exit_value, 10000);
    for (ea_thread *t : threads)
    {
        ea_thread_close(t);
    }
}

TEST_F(EaThread, MoreThan64ThreadsAreRefused)
{
    // Every entry is null, so the count of 65 alone makes the call fail, with index set to -1.
    ea_thread *threads[65] = {};
    int32_t index = 7;
    EXPECT_EQ(ea_multiple_thread_join(threads, 65, false, EA_INFINITE, &index, logger), EA_ERROR);
    EXPECT_EQ(index, -1);
}

TEST_F(EaThread, SuspendAndResume)
{
    counter c;
    ea_thread *t = ea_thread_create(count_until_stopped, &c, logger);
    // Suspends only after the worker has counted at least once; the count must then stay still for
    // 20 ms and grow again after resume.
    ASSERT_TRUE(qel_test::wait_until([&] { return c.count.load() > 0; }, qel_test::k_wait_ms));
    ASSERT_EQ(ea_thread_suspend(t, logger), EA_SUCCESS);
    uint64_t frozen = c.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.count.load(), frozen);
    ASSERT_EQ(ea_thread_resume(t, logger), EA_SUCCESS);
    EXPECT_TRUE(qel_test::wait_until([&] { return c.count.load() > frozen; }, qel_test::k_wait_ms));
    c.stop = true;
    ASSERT_EQ(ea_thread_join(t, EA_INFINITE, logger), EA_SUCCESS);
    // After the thread has ended and been joined, suspend fails, and the failure is logged with
    // its error code.
    EXPECT_EQ(ea_thread_suspend(t, logger), EA_ERROR);
    ea_thread_close(t);
    EXPECT_NE(log_text().find("SuspendThread failed with error code : [5]"), std::string::npos);
}

TEST_F(EaThread, ClosingARunningThreadAndANullOne)
{
    // The gate outlives the test: the thread may still read it after the test ends.
    static gate g;
    // Closed while the thread still waits on its gate; opening the gate afterwards lets it end on
    // its own.
    ea_thread *t = ea_thread_create(return_when_open, &g, logger);
    ea_thread_close(t);
    g.open = true;
    testing::internal::CaptureStderr();
    // Closing a null thread writes a message to standard error, which is captured so it can be
    // checked.
    ea_thread_close(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ea_thread is already NULL. File ["),
              std::string::npos);
}
