#include "common/AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool watching = false;
thread_local zo::test::AllocationWatch figures;
} // namespace

namespace zo::test {

void startWatching() {
    figures = {};
    watching = true;
}

AllocationWatch stopWatching() {
    watching = false;
    return figures;
}

} // namespace zo::test

// Every replaceable form is defined so that allocations and releases always
// pair up. The releases are inlined next to operator new calls, where GCC
// flags free() as a mismatch; here the pair is malloc and free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (watching) {
        ++figures.count;
        if (size > figures.largest) figures.largest = size;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop
