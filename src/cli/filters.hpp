#pragma once
// The filter options of scan, list and recover, and the selection they make.
#include "scan/item_filter.hpp"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrova::cli {

struct scan_session;

// As typed; checked by the option parser, turned into an item_filter by make_filter.
struct filter_options {
    std::string match;
    std::string min_size;
    std::string max_size;
    std::vector<std::string> chances;
    std::string modified_after;
    std::string modified_before;
};

void add_filter_options(CLI::App* cmd, filter_options& o);
// The filter the options describe (they have passed the parser's checks).
item_filter make_filter(const filter_options& o);

// The records the filter selects (select_items with the list's chance texts and the
// names as paths show them); empty when the filter is not active.
std::vector<bool> select_in_scan(scan_session& s, const item_filter& filter);

}  // namespace kestrova::cli
