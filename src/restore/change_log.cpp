/*
 * Searches a change log for where each saved copy came from, reading the log backwards through
 * two-cluster windows. parse_change_log moves from the last cluster towards the first, putting
 * cluster n-1 in the second half and n-2 in the first. search_log_window hands every unfinished
 * copy to copy_search. That search advances the copy's state, kept in saved_copy across windows:
 * it finds the copy's name and its former path, then either a Recycle Bin item's original folder
 * or the move into the Recycle Bin. window_reader bounds every read to the window's low and high
 * offsets.
 */
#include "restore/change_log.hpp"

#include "platform/code_page.hpp"
#include "platform/le_reader.hpp"
#include "restore/restore_text.hpp"

#include <new>

namespace kestrova::restore {

namespace {

constexpr char16_t backslash = u'\\';
// Bytes between a copy's name and the nearest unit the former path may end with.
constexpr std::size_t former_name_gap = 10;
// How far into the context half the former path's "\" is looked for.
constexpr std::size_t context_reach = 512;
// Bytes of the context half in which a copy's name may begin.
constexpr std::size_t name_overlap = 22;

// Reads inside one window only.
class window_reader {
public:
    explicit window_reader(const log_window& w) : w_(w), r_(w.bytes), lo_(w.low()), hi_(w.high()) {}

    std::size_t lo() const { return lo_; }
    std::size_t hi() const { return hi_; }
    // A read of width bytes at p must end at or before hi: with hi 100, unit(98) is allowed and
    // unit(99) is refused.
    bool inside(std::size_t p, std::size_t width) const { return p >= lo_ && p <= hi_ && width <= hi_ - p; }
    std::optional<char16_t> unit(std::size_t p) const {
        if (!inside(p, 2)) return std::nullopt;
        return static_cast<char16_t>(r_.u16_or(p));
    }
    bool unit_is(std::size_t p, char16_t u) const { return unit(p) == u; }
    std::optional<std::uint32_t> u32(std::size_t p) const {
        if (!inside(p, 4)) return std::nullopt;
        return r_.u32(p);
    }
    std::optional<std::uint8_t> byte(std::size_t p) const {
        if (!inside(p, 1)) return std::nullopt;
        return r_.u8(p);
    }
    // Units [from, to] inclusive, stepping 2 bytes.
    std::u16string units(std::size_t from, std::size_t to) const {
        std::u16string out;
        for (std::size_t p = from; p <= to; p += 2) {
            const auto u = unit(p);
            if (!u) break;
            out.push_back(*u);
        }
        return out;
    }
    // Whether `text` followed by a 0x0000 unit stands at p; `fold` also accepts a
    // unit that matches once both are upper-cased.
    bool text_at(std::size_t p, const std::u16string& text, bool fold_both) const {
        // There must be room for the text and its terminating zero unit. Without fold_both, only
        // the log unit is upper-cased, so a lower-case log unit matches an upper-case key unit but
        // not the reverse.
        if (!inside(p, 2 * (text.size() + 1))) return false;
        for (std::size_t j = 0; j < text.size(); ++j) {
            // The unit cannot be empty here, because the whole span was checked above.
            const char16_t u = *unit(p + 2 * j);
            if (u == text[j]) continue;
            if (fold_both ? upper_unit(u) != upper_unit(text[j]) : upper_unit(u) != text[j]) return false;
        }
        return unit_is(p + 2 * text.size(), 0);
    }

    const log_window& w_;

private:
    le_reader r_;
    std::size_t lo_, hi_;
};

bool starts_with_sid(const std::string& s) { return s.size() >= 2 && s[0] == 'S' && s[1] == '-'; }

// Walks back from end to just after the nearest zero unit, or to the window's first position of
// the same parity, then returns everything from the first "\" through end: units "C:\A\B" ending
// at end give "\A\B" with its start offset.
std::optional<logged_path> path_before(const window_reader& r, std::size_t end) {
    if (!r.inside(end, 2)) return std::nullopt;
    // The lowest position of end's parity inside the window.
    std::size_t from = r.lo() + ((end - r.lo()) % 2);
    for (std::size_t p = end; p >= r.lo() + 2;) {
        p -= 2;
        if (r.unit_is(p, 0)) {
            from = p + 2;
            break;
        }
    }
    for (std::size_t s = from; s <= end; s += 2) {
        if (!r.unit_is(s, backslash)) continue;
        return logged_path{utf16_to_ansi(r.units(s, end)), s};
    }
    return std::nullopt;
}

class copy_search {
public:
    copy_search(const window_reader& r, saved_copy& c) : r_(r), c_(c) {}

    // Each step can advance the state, so later steps may run on the same window in the same call.
    void run() {
        if (c_.state == copy_new) find_name();
        if (c_.state == copy_folder_known && c_.item_pending) find_recycle_item();
        if (c_.state == copy_in_recycle_folder) find_move_into_recycle_bin();
    }

private:
    std::size_t cluster() const { return r_.w_.cluster_size; }

    // The copy's former name as logged: its ANSI form, and the real one beside it
    // when the ANSI form loses characters.
    void set_name(const std::u16string& logged) {
        c_.name = utf16_to_ansi(logged);
        c_.unicode_name = platform::unicode_name_if_lost(logged, c_.name);
    }

    // Step 3, then 4 and 5 when the name is found here.
    void find_name() {
        const std::u16string key = unescape_utf16(c_.search_key);
        if (key.empty()) return;
        // With two clusters the scan starts name_overlap bytes before the second half, so a name
        // crossing the boundary is found: with 4096-byte clusters it starts at 4074.
        const std::size_t area = r_.w_.two_clusters ? cluster() - name_overlap : cluster();
        // The low byte of the key's first unit serves as a quick filter before the full text_at
        // comparison.
        const auto first = static_cast<std::uint8_t>(key[0] & 0xFF);
        // Steps one byte at a time, so a name at an odd offset is also found.
        for (std::size_t p = area; r_.inside(p, 2 * (key.size() + 1)); ++p) {
            // The first byte as the units compare: as it stands or upper-cased.
            const std::uint8_t b = r_.byte(p).value_or(0);
            const std::uint8_t folded = (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 0x20) : b;
            if ((b != first && folded != first) || !r_.text_at(p, key, false)) continue;
            // The name ends a path, or is a whole string of its own (the logs Windows
            // XP writes hold the copy's name without a folder).
            if (p != area && !r_.unit_is(p - 2, backslash) && !r_.unit_is(p - 2, 0)) continue;
            c_.name_found = 1;
            take_former_path(p);
            return;
        }
    }

    void take_former_path(std::size_t match) {
        // The lowest offset the backward look for "\" may reach: with two 4096-byte clusters, 4096
        // - 512 + 2 = 3586.
        const std::size_t floor = r_.w_.two_clusters ? cluster() - context_reach + 2 : cluster() + 2;
        std::optional<std::size_t> slash;
        // The look starts former_name_gap bytes before the match and moves back two bytes at a
        // time: a match at 4200 is first tested at 4190.
        for (std::size_t off = former_name_gap; match >= floor + off; off += 2)
            if (r_.unit_is(match - off, backslash)) {
                slash = match - off;
                break;
            }
        if (!slash) return;
        std::u16string name;
        // Reads the former name up to its zero unit; leaving the window or passing
        // escaped_max_units units gives up without changing the copy.
        for (std::size_t p = *slash + 2;; p += 2) {
            const auto u = r_.unit(p);
            if (!u || name.size() > escaped_max_units) return;
            if (*u == 0) break;
            name.push_back(*u);
        }
        if (name.empty() || name.size() > escaped_max_units) return;
        // The search key becomes the former name, so step 7 in later windows looks for that name.
        c_.search_key = escape_utf16(name);
        set_name(name);
        c_.former_name_taken = 1;
        taken_at_ = slash;
        const auto folder = path_before(r_, *slash);
        if (!folder || folder->text.empty()) return;
        recycle_test(*folder);
    }

    // Step 5.
    void recycle_test(const logged_path& f) {
        std::string first, first_upper;
        // A first component of RECYCLED or RECYCLER means the copy was in a Recycle Bin, so its
        // real folder is still to be found.
        path_component(f.text, 1, first, first_upper);
        c_.folder = f.text;
        if (first_upper != "RECYCLED" && first_upper != "RECYCLER") {
            c_.state = copy_folder_known;
            return;
        }
        const std::string second = path_component(f.text, 2);
        std::size_t item_k = 2;
        // A second component starting "S-" is a per-user folder; its length plus one for its "\"
        // is kept for step 6's offset, and the item becomes the third component.
        if (starts_with_sid(second)) {
            c_.sid_folder_present = 1;
            c_.sid_folder_length = static_cast<std::int32_t>(second.size() + 1);
            item_k = 3;
        }
        // The item's units as the log holds them: after the item_k-th "\" of the path.
        std::u16string item;
        std::size_t seen = 0;
        const std::size_t end = *taken_at_;
        // Collects the units after the item_k-th "\" up to the next one: in "\RECYCLED\X\name"
        // with item_k 2, the item is "X", and the "\" at taken_at_ ends the loop.
        for (std::size_t p = f.start; p <= end; p += 2) {
            const char16_t u = r_.unit(p).value_or(0);
            if (u == backslash) {
                if (++seen > item_k) break;
                continue;
            }
            if (seen == item_k) item.push_back(u);
        }
        // No item means the name sits directly in the bin folder; step 7 then looks for the move
        // into it.
        if (item.empty()) {
            c_.state = copy_in_recycle_folder;
            return;
        }
        c_.state = copy_folder_known;
        const std::size_t length = 2 * item.size();
        // A longer name cannot be kept: the copy keeps its Recycle Bin path.
        if (length > max_item_length) return;
        c_.item_pending = 1;
        c_.item_length = static_cast<std::uint16_t>(length);
        c_.recycle_item = escape_utf16(item);
    }

    // Where a backwards search starts: before the former name's "\" when it was
    // taken here, else `back` bytes before the window's end.
    std::optional<std::size_t> search_start(std::size_t back) const {
        // A slash at offset 0 or 1 leaves no room to search before it, so the result is nullopt.
        if (taken_at_) return *taken_at_ >= 2 ? std::optional(*taken_at_ - 2) : std::nullopt;
        if (r_.hi() < back) return std::nullopt;
        return r_.hi() - back;
    }

    std::optional<std::size_t> search_back(std::size_t start, const std::u16string& text) const {
        // Steps down two bytes at a time to lo + 2, comparing with folding on both sides; the p <
        // 2 test stops the unsigned offset from wrapping.
        for (std::size_t p = start; p >= r_.lo() + 2; p -= 2) {
            if (r_.text_at(p, text, true)) return p;
            if (p < 2) break;
        }
        return std::nullopt;
    }

    // Step 6.
    void find_recycle_item() {
        const std::u16string item = unescape_utf16(c_.recycle_item);
        if (item.empty()) return;
        const auto start = search_start(2 * std::size_t{c_.item_length} + 10);
        if (!start) return;
        const auto hit = search_back(*start, item);
        if (!hit) return;
        // The original folder ends 32 bytes, plus two bytes per unit of the per-user folder and
        // its "\", before the item: a length of 10 gives back = 52.
        const std::size_t back = 32 + 2 * static_cast<std::size_t>(c_.sid_folder_present ? c_.sid_folder_length : 0);
        if (*hit < r_.lo() + back) return;
        const auto before = path_before(r_, *hit - back);
        if (!before || before->text.empty()) return;
        std::string folder = before->text;
        // The found folder is adjusted against the copy's Recycle Bin path by the variant that
        // matches whether a per-user folder was present.
        if (c_.sid_folder_present)
            strip_recycler_prefix(c_.folder, folder);
        else
            strip_recycled_prefix(c_.folder, folder);
        c_.folder = folder;
        // With the state at copy_folder_known and nothing pending, search_log_window passes this
        // copy over from now on.
        c_.item_pending = 0;
        c_.sid_folder_present = 0;
        c_.sid_folder_length = 0;
    }

    // Step 7.
    void find_move_into_recycle_bin() {
        const std::u16string key = unescape_utf16(c_.search_key);
        if (key.empty()) return;
        // l counts the key's units plus its terminating zero unit.
        const std::size_t l = key.size() + 1;
        const auto start = search_start(2 * l + 6);
        if (!start || !r_.inside(*start, 2 * l)) return;
        const auto hit = search_back(*start, key);
        if (!hit) return;
        const std::size_t h = *hit;

        // Test 1: a per-user folder between "RECYCLER" and the name.
        std::size_t hp = h;
        std::size_t moved = 0;
        // Test 1: when the preceding path's second component equals the bin path's and starts
        // "S-", the match moves back over it: 8 units give moved = 18.
        if (const auto p = path_before(r_, h - 2)) {
            const std::string sid = path_component(p->text, 2);
            if (sid == path_component(c_.folder, 2) && starts_with_sid(sid)) {
                moved = 2 * (sid.size() + 1);
                if (h < moved) return;
                hp = h - moved;
            }
        }
        // Tests 2 to 5.
        if (hp < r_.lo() + 32) return;
        // The eight units ending 4 bytes before hp must spell the bin name, and the 32-bit value
        // at hp - 28 must equal 28 + 2 * l + moved: a 5-unit key without a per-user folder needs
        // 40.
        const std::u16string bin = r_.units(hp - 18, hp - 4);
        if (bin != u"Recycled" && bin != u"RECYCLER") return;
        if (r_.u32(hp - 28) != 28 + 2 * l + moved) return;
        if (!r_.unit_is(hp - 30, 0) || r_.unit(hp - 32).value_or(0) == 0) return;

        // The previous string: its last "\", then its start.
        std::optional<std::size_t> last_slash;
        // Walks back over the previous string to its last "\"; reaching a zero unit or the
        // window's start first abandons the test.
        for (std::size_t p = hp - 32;; p -= 2) {
            const auto u = r_.unit(p);
            if (!u || *u == 0) return;
            if (*u == backslash) {
                last_slash = p;
                break;
            }
            if (p < r_.lo() + 2) return;
        }
        // The copy's name is taken from the previous string's last component before the remaining
        // tests; a later failure leaves that name set.
        set_name(r_.units(*last_slash + 2, hp - 32));
        std::optional<std::size_t> zero;
        // The zero unit before that string marks its start; the first "\" after it begins the
        // folder.
        for (std::size_t p = *last_slash; p >= r_.lo() + 2;) {
            p -= 2;
            if (r_.unit_is(p, 0)) {
                zero = p;
                break;
            }
        }
        if (!zero) return;
        std::size_t s = *zero + 2;
        while (s < *last_slash && !r_.unit_is(s, backslash)) s += 2;
        if (s < r_.lo() + 8) return;
        // The 32-bit value 8 bytes before the folder must equal the distance to hp - 28: with s -
        // 8 at 1000 and hp - 28 at 1200 it must read 200.
        if (r_.u32(s - 8) != (hp - 28) - (s - 8) || c_.name.empty()) return;
        // The folder runs from the string's first "\" through its last one.
        const std::string folder = utf16_to_ansi(r_.units(s, *last_slash));
        if (folder.empty()) return;
        c_.folder = folder;
        c_.state = copy_folder_known;
        c_.item_pending = 0;
        c_.sid_folder_present = 0;
        c_.sid_folder_length = 0;
    }

    const window_reader& r_;
    saved_copy& c_;
    // The "\" before the former name, when the name was taken in this window.
    std::optional<std::size_t> taken_at_;
};

}  // namespace

std::optional<logged_path> preceding_path(const log_window& w, std::size_t end) {
    return path_before(window_reader(w), end);
}

void search_log_window(std::vector<saved_copy>& copies, const log_window& w, const std::function<void()>& examined) {
    // Windows whose cluster is smaller than context_reach are skipped, since take_former_path
    // subtracts context_reach from the cluster size; so are windows whose bytes do not reach
    // high().
    if (w.cluster_size < context_reach || w.bytes.size() < w.high()) return;
    const window_reader r(w);
    // Copies are visited from last to first; examined is called once per copy per window,
    // including copies that are skipped.
    for (std::size_t i = copies.size(); i-- > 0;) {
        if (examined) examined();
        saved_copy& c = copies[i];
        if (c.state == copy_catalogued || (c.state == copy_folder_known && !c.item_pending)) continue;
        copy_search(r, c).run();
    }
}

int parse_change_log(std::vector<saved_copy>& copies, const change_log_source& log,
                     const std::atomic<std::int32_t>& stop, const std::function<void()>& examined) {
    // Returns 0 when there is no cluster size or reader, or when the window cannot be allocated;
    // otherwise returns 1, even when a read or stop ends the walk early.
    const std::size_t c = log.cluster_size;
    if (c == 0 || !log.read_cluster) return 0;
    std::vector<std::byte> window;
    try {
        // A failed allocation of the two-cluster window returns 0 instead of throwing.
        window.assign(2 * c, std::byte{0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const std::span<std::byte> first(window.data(), c);
    const std::span<std::byte> second(window.data() + c, c);
    // stop is checked before each window, so a request to stop takes effect between windows.
    for (std::uint64_t n = log.clusters; n > 0 && stop.load() == 0;) {
        // A failed read ends the walk; the copies keep whatever the earlier windows found.
        if (!log.read_cluster(n - 1, second)) break;
        const bool two = n >= 2;
        if (two && !log.read_cluster(n - 2, first)) break;
        --n;
        search_log_window(copies, log_window{window, c, two}, examined);
    }
    return 1;
}

}  // namespace kestrova::restore
