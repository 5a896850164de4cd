// Large blocks of the command line's heap in huge pages.
//
// A photo's file bytes and the buffers of its conversion are allocated once
// and touched once. Fresh memory costs a page fault and a zeroed page every
// 4 KB, and on a virtual machine those are dear: one 12 MP photo's conversion
// on one thread spent 13 of its 87 ms in them. In 2 MB pages the same bytes
// cost one fault a 2 MB. So blocks of 2 MB and more are whole huge pages,
// aligned to them, with the kernel asked to back them so (MADV_HUGEPAGE; where
// transparent huge pages are off they stay ordinary pages). Smaller blocks are
// malloc's as ever, and every block is freed by free. The picture storage of
// the document does the same for its bitmaps (pixel/Bitmap.cpp).
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;

void* allocate(std::size_t size)
{
    if (size >= kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded < size)
            throw std::bad_alloc();
        if (void* p = std::aligned_alloc(kHugePage, rounded)) {
            madvise(p, rounded, MADV_HUGEPAGE);
            return p;
        }
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
