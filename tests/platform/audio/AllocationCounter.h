// Counts heap allocations through operator new on the calling thread while an instance lives.
#pragma once

namespace audiotest {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    long Count() const;
};

} // namespace audiotest
