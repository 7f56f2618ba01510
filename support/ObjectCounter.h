#pragma once

// A plain use counter. Not atomic and without bounds: it belongs to one thread at a time (the
// kit loader's, counting the users of a sample channel), and every decrement there follows an
// increment.

#include <cstdint>

namespace zo {

class ObjectCounter {
public:
    virtual ~ObjectCounter() = default;

    virtual void increment() { ++value; }
    virtual void decrement() { --value; }
    virtual std::int32_t count() const { return value; }

private:
    std::int32_t value = 0;
};

} // namespace zo
