#ifndef QZ_TESTS_SUPPORT_COUNTINGNEW_H
#define QZ_TESTS_SUPPORT_COUNTINGNEW_H

// The replaced operator new and delete of a test program that counts the
// bytes its test thread asks for while a count is armed; every other
// allocation passes through uncounted. Include this in exactly one file of
// the program, in place of replacedNew.h.

#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/support/replacedNew.h"

namespace qztest {

namespace detail {
constinit inline thread_local bool t_counting = false;
constinit inline thread_local std::size_t t_bytes = 0;
} // namespace detail

// The bytes that fn allocates on this thread, freed or not.
template <class Fn> std::size_t bytesAllocatedBy(Fn&& fn)
{
    detail::t_bytes = 0;
    detail::t_counting = true;
    fn();
    detail::t_counting = false;
    return detail::t_bytes;
}

void* allocate(std::size_t size) noexcept
{
    if (detail::t_counting)
        detail::t_bytes += size;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t align) noexcept
{
    if (detail::t_counting)
        detail::t_bytes += size;
    const auto alignment = static_cast<std::size_t>(align);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

} // namespace qztest

#endif
