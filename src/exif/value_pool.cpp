/*
 * Serves small requests from a per-thread pool, reusing a freed slot before carving a new one, and
 * passes larger ones to the heap. Release repeats the size test to tell the two apart, so a
 * different size could send a pointer the wrong way. The count of live slots decides when the
 * blocks go back: no block is freed before the count reaches zero, and then all are.
 */
#include "exif/value_pool.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define JPEGNORM_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JPEGNORM_POOL_POISONS 1
#endif
#endif

#ifdef JPEGNORM_POOL_POISONS
#include <sanitizer/asan_interface.h>
// Free and uncarved slots stay unaddressable, so AddressSanitizer still
// reports a value used after it was deleted.
#define POOL_POISON(pointer, size) ASAN_POISON_MEMORY_REGION(pointer, size)
#define POOL_UNPOISON(pointer, size) ASAN_UNPOISON_MEMORY_REGION(pointer, size)
#else
#define POOL_POISON(pointer, size) ((void)(pointer), (void)(size))
#define POOL_UNPOISON(pointer, size) ((void)(pointer), (void)(size))
#endif

namespace jpegnorm {
namespace value_pool {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// The division rounds down: 65536 / 96 gives 682 slots, and the last 64 bytes of the block stay
// unused.
constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize;
static_assert(kSlotSize % alignof(std::max_align_t) == 0, "slots keep the heap's alignment");

// Lies in the freed slot's own first bytes, so the free list needs no memory of its own.
struct FreeSlot {
    FreeSlot* next;
};

// A block starts with the link to the block carved before it.
struct BlockHeader {
    BlockHeader* previous;
};
constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
static_assert(sizeof(BlockHeader) <= kHeaderSize);

struct Pool {
    BlockHeader* newest = nullptr;
    // Starts at the full count so that the first carve allocates a block instead of using the null
    // newest.
    std::size_t carved = kSlotsPerBlock;  // slots handed out of the newest block
    FreeSlot* freeList = nullptr;
    std::size_t live = 0;
};

thread_local Pool pool;

std::byte* slotOf(BlockHeader* block, std::size_t index) {
    return reinterpret_cast<std::byte*>(block) + kHeaderSize + index * kSlotSize;
}

void* carve() {
    if (pool.carved == kSlotsPerBlock) {
        auto* block = static_cast<BlockHeader*>(::operator new(kHeaderSize + kBlockSize));
        block->previous = pool.newest;
        pool.newest = block;
        pool.carved = 0;
        POOL_POISON(slotOf(block, 0), kBlockSize);
    }
    return slotOf(pool.newest, pool.carved++);
}

void releaseBlocks() {
    while (pool.newest != nullptr) {
        BlockHeader* previous = pool.newest->previous;
        // The heap must get its memory back addressable, whatever state the slots were in.
        POOL_UNPOISON(slotOf(pool.newest, 0), kBlockSize);
        ::operator delete(pool.newest);
        pool.newest = previous;
    }
    pool.carved = kSlotsPerBlock;
    // Every listed slot lay in a block just freed, so the list has to go with them.
    pool.freeList = nullptr;
}

}  // namespace

void* allocate(std::size_t size) {
    if (size > kSlotSize) {
        return ::operator new(size);
    }
    void* slot;
    if (pool.freeList != nullptr) {
        FreeSlot* free = pool.freeList;
        // The link is inside the slot, so it can be read only after this.
        POOL_UNPOISON(free, kSlotSize);
        pool.freeList = free->next;
        slot = free;
    } else {
        slot = carve();
        POOL_UNPOISON(slot, kSlotSize);
    }
    ++pool.live;
    return slot;
}

void release(void* pointer, std::size_t size) {
    if (pointer == nullptr) {
        return;
    }
    if (size > kSlotSize) {
        ::operator delete(pointer);
        return;
    }
    auto* free = static_cast<FreeSlot*>(pointer);
    free->next = pool.freeList;
    pool.freeList = free;
    // Comes after the link is written, as the slot may not be touched from here on.
    POOL_POISON(free, kSlotSize);
    if (--pool.live == 0) {
        releaseBlocks();
    }
}

std::size_t liveSlots() {
    return pool.live;
}

}  // namespace value_pool

}  // namespace jpegnorm
