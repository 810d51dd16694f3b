#pragma once
// Caps how many heaps glibc's allocator keeps for the process's threads.
//
// Every file start brings a dozen short-lived threads (a pipeline's worker,
// its streaming threads), and glibc gives each thread that finds the heaps in
// use a heap of its own, up to eight per core. Those heaps are never given
// back, and the decoders' memory freed in them stays fragmented there, so
// resident memory grew with the number of file switches. A small, fixed
// number of heaps keeps it flat. Idempotent; call before the first pipeline.
void LimitMallocArenas();

// The cap LimitMallocArenas sets.
inline constexpr int kMallocArenaLimit = 2;
