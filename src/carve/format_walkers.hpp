#pragma once
// The format walkers as one table: which signature starts a candidate file, and the
// walker that finds its end and checks it. Every walker reads through a carve_reader
// and is bounded by its limit: linear in the bytes it looks at, with its chains and
// counts capped (see each walker's header).
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

#include <bitset>

namespace kestrova {

// Families the search looks for (carve_family values); all when none is set.
class carve_types {
public:
    carve_types() = default;
    void add(carve_format f) { set_.set(static_cast<std::size_t>(carve_family(f))); }
    bool wanted(carve_format f) const { return set_.none() || set_.test(static_cast<std::size_t>(carve_family(f))); }

private:
    std::bitset<64> set_;
};

// The family whose signature the bytes at offset 0 carry, none when no walker's.
carve_format recognise_start(carve_reader& r);
// Walks the candidate from offset 0; format none when no signature matches.
carve_result walk_candidate(carve_reader& r, const carve_types& types = {});

}  // namespace kestrova
