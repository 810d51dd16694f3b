#include "MallocArenas.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

void LimitMallocArenas()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // MALLOC_ARENA_MAX in the environment is the user's choice.
        if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
            mallopt(M_ARENA_MAX, kMallocArenaLimit);
    });
}
