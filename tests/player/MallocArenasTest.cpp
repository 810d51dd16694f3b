// The allocator's heap cap: threads that all allocate at once share the capped
// heaps instead of each getting one of its own.
#include "MallocArenas.h"

#include <malloc.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator replaces glibc's
#else
constexpr bool kOwnAllocator = false;
#endif

// The number of heaps glibc's allocator has made so far.
int HeapCount()
{
    char* pszXml = nullptr;
    size_t nSize = 0;
    FILE* pStream = open_memstream(&pszXml, &nSize);
    malloc_info(0, pStream);
    std::fclose(pStream);
    int nHeaps = 0;
    for (const char* p = pszXml; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p)
        ++nHeaps;
    std::free(pszXml);
    return nHeaps;
}

TEST(MallocArenasTest, ConcurrentThreadsShareTheCappedHeaps)
{
    if (kOwnAllocator || std::getenv("MALLOC_ARENA_MAX") != nullptr)
        GTEST_SKIP() << "the allocator's heaps are not glibc's default ones here";
    LimitMallocArenas();
    const int nBefore = HeapCount();
    ASSERT_GE(nBefore, 1);

    // More threads alive at once than there are heaps: uncapped, each one
    // that finds every heap in use would get a new one.
    const int nThreads = nBefore + 8;
    std::latch allocated(nThreads);
    std::latch done(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i)
        threads.emplace_back([&] {
            std::vector<std::string> held(64, std::string(200, 'x'));
            allocated.count_down();
            done.wait();
        });
    allocated.wait();
    const int nAfter = HeapCount();
    done.count_down();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_LE(nAfter, std::max(nBefore, kMallocArenaLimit));
}

}  // namespace
