// A small, fast generator (splitmix64) for randomized tests and benchmarks:
// the same seed gives the same sequence on every build and word size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace nbxtest {

class TestRandom {
public:
    // `stream` keeps generators of one seed apart.
    explicit TestRandom(uint64_t seed, uint64_t stream = 0) : m_state(seed * kGolden + stream) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += kGolden);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // True with probability p.
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
    // Uniform in lo..hi, both included.
    int64_t Range(int64_t lo, int64_t hi)
    {
        return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
    template <typename T>
    T Pick(std::initializer_list<T> values)
    {
        return values.begin()[Next() % values.size()];
    }

private:
    static constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    uint64_t m_state;
};

// A count or a first seed from the environment (a longer run with new
// seeds), or `fallback` when the variable is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

}  // namespace nbxtest
