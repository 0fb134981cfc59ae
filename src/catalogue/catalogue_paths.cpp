/*
 * Gives each record a parent index from the depths in one pass, then builds a path by following
 * parents up and joining the shown names from the top down.
 */
#include "catalogue/catalogue_paths.hpp"

namespace kestrova {

catalogue_paths::catalogue_paths(const Catalogue& cat) : cat_(cat), parent_(cat.size()) {
    std::vector<std::size_t> open{0};  // the folder open at each depth
    cat.for_each(0, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        parent_[i] = i;
        if (r.depth < 1) return true;
        const auto depth = static_cast<std::size_t>(r.depth);
        // Cutting to depth leaves open[depth-1] as the parent: depth 2 keeps open[0] and open[1].
        if (open.size() > depth) open.resize(depth);
        parent_[i] = open.back();  // a depth that jumps hangs under the deepest open folder
        open.push_back(i);
        return true;
    });
}

std::string catalogue_paths::path(std::size_t index) const {
    std::vector<std::size_t> chain;
    // Stops at a record that is its own parent, which stays out of the path; an index past the end
    // gives "".
    for (std::size_t i = index; i < parent_.size() && parent_[i] != i; i = parent_[i]) chain.push_back(i);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += shown_name(cat_.at(*it));
    }
    return out;
}

}  // namespace kestrova
