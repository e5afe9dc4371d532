#pragma once

#include <cstddef>

namespace jpegnorm {

// Storage for the typed value nodes. A MakerNote of 60 KB is 60,000 value
// nodes: one heap allocation each cost more than reading them, and the heap's
// header and rounding a sixth of their memory. Slots of one size are carved
// from 64 KiB blocks and kept on a free list; once the last value is gone the
// blocks are released. Each thread has a pool of its own, so that trees may be
// built on several threads at once without a lock; a tree is therefore
// destroyed on the thread that built it.
namespace value_pool {

// Every value class fits a slot; anything larger goes to the heap.
inline constexpr std::size_t kSlotSize = 96;

void* allocate(std::size_t size);
// `size` is the one given to `allocate`.
void release(void* pointer, std::size_t size);

// Values alive in the calling thread's pool (for tests).
std::size_t liveSlots();

}  // namespace value_pool

}  // namespace jpegnorm
