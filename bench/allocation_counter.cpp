/*
 * Replaces the program's malloc family and global operator new and delete with versions that
 * forward to glibc's allocator and add one to a shared counter for each non-null block handed
 * back. Releases leave the counter alone, so it measures allocations made, not memory in use; a
 * caller reads it before and after some work and takes the difference. Blocks from the malloc
 * functions and from operator new all come from glibc, so one release function serves them all.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's own allocator, under the names it exports for exactly this use.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

namespace {

// Constant-initialised, so allocations made by other files' static constructors are counted
// whatever order those run in.
std::atomic<std::uint64_t> allocations{0};

void *counted(void *block)
{
    // A failed request returns null and adds nothing.
    if (block != nullptr)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *newBlock(std::size_t size)
{
    // operator new must return a non-null pointer even for size 0, so one byte is requested.
    // Calling `malloc` here instead would count the block twice.
    void *block = counted(__libc_malloc(size == 0 ? 1 : size));
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void *newAlignedBlock(std::size_t size, std::align_val_t alignment)
{
    void *block =
        counted(__libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size));
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

namespace zentor::bench {

std::uint64_t allocationsSoFar()
{
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace zentor::bench

extern "C" {

void *malloc(std::size_t size) noexcept
{
    return counted(__libc_malloc(size));
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    return counted(__libc_calloc(count, size));
}

// Growing or moving a block is an allocation; shrinking one in place is not
// told apart from growing it in place, and both count.
void *realloc(void *block, std::size_t size) noexcept
{
    // With a non-null block and size 0, glibc frees the block and returns null, which is not
    // counted.
    return counted(__libc_realloc(block, size));
}

void free(void *block) noexcept
{
    __libc_free(block);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size) noexcept
{
    // With 8-byte pointers, 24 passes the first test, but 24 & 23 is 16, so it is refused.
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = counted(__libc_memalign(alignment, size));
    // `*result` is written only on success.
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

}  // extern "C"

void *operator new(std::size_t size)
{
    return newBlock(size);
}

void *operator new[](std::size_t size)
{
    return newBlock(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // Goes round `newBlock`, whose throw would end the program in a noexcept function.
    return counted(__libc_malloc(size == 0 ? 1 : size));
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(__libc_malloc(size == 0 ? 1 : size));
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
    return newAlignedBlock(size, alignment);
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return newAlignedBlock(size, alignment);
}

void operator delete(void *block) noexcept
{
    __libc_free(block);
}

void operator delete[](void *block) noexcept
{
    __libc_free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    __libc_free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    __libc_free(block);
}

// glibc's free takes memalign blocks too, so the alignment isn't needed.
void operator delete(void *block, std::align_val_t) noexcept
{
    __libc_free(block);
}

void operator delete[](void *block, std::align_val_t) noexcept
{
    __libc_free(block);
}

void operator delete(void *block, std::size_t, std::align_val_t) noexcept
{
    __libc_free(block);
}

void operator delete[](void *block, std::size_t, std::align_val_t) noexcept
{
    __libc_free(block);
}
