#pragma once
#include "catalogue/catalogue.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova {

// Paths of catalogue records (UTF-8, "/"), from one pass over the catalogue.
class catalogue_paths {
public:
    explicit catalogue_paths(const Catalogue& cat);
    std::string path(std::size_t index) const;

private:
    const Catalogue& cat_;
    std::vector<std::size_t> parent_;  // parent index of each record; the record itself for the root and markers
};

}  // namespace kestrova
