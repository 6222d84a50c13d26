#pragma once

#include <cstdint>

namespace portavo {

/// How much a set of files amounts to, in bytes and items.
struct PVSizeAndCount {
    std::uint64_t size = 0;
    std::uint64_t count = 0;

    PVSizeAndCount& operator+=(const PVSizeAndCount& other) {
        size += other.size;
        count += other.count;
        return *this;
    }
    friend PVSizeAndCount operator+(PVSizeAndCount left, const PVSizeAndCount& right) {
        return left += right;
    }
    bool operator==(const PVSizeAndCount&) const = default;
};

} // namespace portavo
