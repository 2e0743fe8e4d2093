/*
 * Checks the processor count, the bound read from control group quotas, and the starting and
 * joining of worker threads on Linux. The count is held against the real affinity of the process.
 * The quota cases stay away from the system's own control groups: each writes a list of groups and
 * a small tree into a temporary folder and passes both paths to QuotaBoundFrom. The thread test
 * lets eight workers share one struct and reads its totals after the joins.
 */
#include "platform/threads.h"

#include "platform/linux/threads_quota.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UsableProcessorCount, IsAtLeastOneAndAtMostTheAffinity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    unsigned count = UsableProcessorCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<unsigned>(CPU_COUNT(&set)));
}

// A process's list of groups and the files of a control group tree, as
// the kernel shows them, under a folder of their own.
struct QuotaCase {
    const char* name;
    // Null leaves the list of groups unwritten, so that its path names no file.
    const char* groups;
    std::vector<std::pair<const char*, const char*>> files;  // path under the mount root, content
    // Whole processors, with a part of one rounded up; 0 where no quota applies.
    unsigned bound;
};

TEST(QuotaBoundFrom, TakesTheTightestQuotaOfTheGroupAndItsParents)
{
    // The bound is quota over period: 150000 / 100000 is 1.5 and gives 2, 250000 / 100000 gives 3,
    // and a parent's 50000 / 100000 gives 1 although the group below it has 8.
    const QuotaCase cases[] = {
        {"unified, no quota", "0::/user.slice/session.scope\n", {{"user.slice/session.scope/cpu.max", "max 100000\n"}}, 0},
        {"unified, rounded up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"unified, a parent's tighter", "0::/a/b\n",
         {{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "50000 100000\n"}, {"cpu.max", "max 100000\n"}},
         1},
        {"unified, the process at the root", "0::/\n", {{"cpu.max", "400000 100000\n"}}, 4},
        {"legacy cpu,cpuacct", "12:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
         {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         3},
        {"legacy, no quota", "4:cpuacct,cpu:/\n",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
        {"a controller named like cpu is not cpu", "5:cpuset:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "100000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}}, 0},
        {"both hierarchies, the tighter", "0::/g\n3:cpu:/g\n",
         {{"g/cpu.max", "600000 100000\n"},
          {"cpu/g/cpu.cfs_quota_us", "200000\n"},
          {"cpu/g/cpu.cfs_period_us", "100000\n"}},
         2},
        {"unreadable quota files", "0::/g\n", {{"g/cpu.max", "garbage\n"}}, 0},
        {"no list of groups", nullptr, {}, 0},
    };
    std::string folder = std::filesystem::temp_directory_path() / "comparer-quota-XXXXXX";
    // mkdtemp puts the real name over the X's in the string's own buffer.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    for (const QuotaCase& quotaCase : cases) {
        std::filesystem::path root = std::filesystem::path(folder) / "root";
        // Each case needs an empty tree: a cpu.max of 400000 left at the root would bound the
        // later case with the garbage file, which expects 0.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::path groups = std::filesystem::path(folder) / "cgroup";
        // Without this the case with no list would read the one written before it.
        std::filesystem::remove(groups);
        if (quotaCase.groups != nullptr)
            std::ofstream(groups) << quotaCase.groups;
        for (const auto& [path, content] : quotaCase.files) {
            std::filesystem::create_directories((root / path).parent_path());
            std::ofstream(root / path) << content;
        }
        EXPECT_EQ(QuotaBoundFrom(groups.c_str(), root.c_str()), quotaCase.bound) << quotaCase.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(StartWorkerThread, RunsTheCallOnAThreadOfItsOwnUntilJoined)
{
    struct Work {
        std::atomic<int> ran{0};
        // Set while the struct is built on the test's thread, which gives the workers something to
        // compare themselves with.
        pthread_t caller = pthread_self();
        std::atomic<bool> elsewhere{true};
    } work;
    std::vector<WorkerThread> threads(8);
    for (WorkerThread& thread : threads) {
        thread.run = [](void* context) {
            auto* shared = static_cast<Work*>(context);
            if (pthread_equal(pthread_self(), shared->caller))
                shared->elsewhere = false;
            ++shared->ran;
        };
        thread.context = &work;
        ASSERT_TRUE(StartWorkerThread(thread));
    }
    for (WorkerThread& thread : threads)
        JoinWorkerThread(thread);
    EXPECT_EQ(work.ran.load(), 8);
    EXPECT_TRUE(work.elsewhere.load());
}

}  // namespace
