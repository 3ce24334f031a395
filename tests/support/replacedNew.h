#ifndef QZ_TESTS_SUPPORT_REPLACEDNEW_H
#define QZ_TESTS_SUPPORT_REPLACEDNEW_H

// The global operator new and delete of a test program that watches what it
// allocates: every form of new asks the program's qztest::allocate (or
// qztest::allocateAligned), which returns null for a failure, and every
// delete frees. Include this in exactly one file of the program, the one
// that defines those two functions; malloc is left alone, since the
// sanitizers intercept it.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace qztest {

void* allocate(std::size_t size) noexcept;
void* allocateAligned(std::size_t size, std::align_val_t align) noexcept;

} // namespace qztest

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (void* block = qztest::allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return qztest::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return qztest::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* block = qztest::allocateAligned(size, align))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return qztest::allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return qztest::allocateAligned(size, align);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

#endif
