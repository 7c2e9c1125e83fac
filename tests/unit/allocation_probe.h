// Stands between the code under test and operator new, so that a test can make one chosen
// allocation fail as it fails when memory runs short, exactly where the test wants it and on the
// calling thread alone (a limit of address space fails whichever allocation comes first, on any
// thread). The replaceable operators are defined in the test program itself, so every
// allocation of the system and of the libraries it calls reaches them; while no allocation is
// chosen they only allocate.
#pragma once
#include <cstddef>

// How many allocations operator new has made on the calling thread since it started.
size_t allocations_made();
// Makes the allocation that allocations_made() will count as NUMBER on the calling thread (0 is
// the first) throw std::bad_alloc instead; NO_ALLOCATION refuses none.
void refuse_allocation(size_t number);
constexpr size_t NO_ALLOCATION = ~size_t{0};
// Makes the next allocation on the calling thread of at least BYTES throw std::bad_alloc, once;
// for an allocation known by its size, when the count of the smaller ones before it may vary.
void refuse_allocation_of_at_least(size_t bytes);
