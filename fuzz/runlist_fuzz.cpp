// Fuzzes the runlist decoder against a plain model of the mapping pairs: every run's
// result code, length, LCN and cursor position, the first-run helpers, and the VCN
// lookup at the edges of every decoded run.
#include "fuzz_support.hpp"
#include "ntfs/runlist.hpp"

#include <cstdint>
#include <vector>

namespace {

using namespace kestrova;
using fuzz::require;

struct model_run {
    int rc = run_end;
    std::uint64_t length = 0;
    std::int64_t lcn = 0;
    std::size_t next = 0;  // position after the run (for decoded and sparse runs)
};

std::uint64_t field(std::span<const std::byte> b, std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{std::to_integer<std::uint8_t>(b[at + i])} << (8 * i);
    return v;
}

model_run model_decode(std::span<const std::byte> b, std::size_t at, std::int64_t lcn) {
    model_run m;
    m.lcn = lcn;
    if (at >= b.size()) return m;
    const unsigned h = std::to_integer<unsigned>(b[at]);
    const unsigned lw = h & 0x0F;
    const unsigned ow = h >> 4;
    if (lw == 0) return m;
    if (lw > 8 || b.size() - at - 1 < lw) {
        m.rc = run_bad_length;
        return m;
    }
    m.length = field(b, at + 1, lw);
    if (ow == 0) {
        m.rc = run_sparse;
        m.next = at + 1 + lw;
        return m;
    }
    if (ow > 8 || b.size() - at - 1 - lw < ow) {
        m.rc = run_bad_offset;
        return m;
    }
    std::uint64_t raw = field(b, at + 1 + lw, ow);
    if (ow < 8 && (raw >> (8 * ow - 1)) != 0) raw |= ~std::uint64_t{0} << (8 * ow);
    const auto delta = static_cast<std::int64_t>(raw);
    if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta)) {
        m.rc = run_bad_offset;
        return m;
    }
    m.rc = run_decoded;
    m.lcn = lcn + delta;
    m.next = at + 1 + lw + ow;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The runlist is exactly the input, so that a read past it trips ASan.
    const std::vector<std::byte> owned = fuzz::to_bytes({data, size});
    const std::span<const std::byte> runlist(owned);

    run_cursor c(runlist);
    std::uint64_t vcn = 0;
    bool vcn_valid = true;  // every run so far decoded (not sparse) and the VCNs did not wrap
    struct mapped {
        std::uint64_t vcn;
        std::uint64_t length;
        std::int64_t lcn;
    };
    std::vector<mapped> runs;
    for (std::size_t steps = 0; steps <= runlist.size(); ++steps) {
        const std::size_t before = c.position;
        const model_run m = model_decode(runlist, before, c.lcn);
        const bool two_left = c.remaining() >= 2;
        const int rc = decode_run(c);
        require(rc == m.rc);
        require(c.position <= runlist.size());
        if (rc == run_decoded || rc == run_sparse) {
            require(c.length == m.length && c.lcn == m.lcn && c.position == m.next && c.position > before);
            if (rc == run_decoded && vcn_valid && two_left) {
                std::uint64_t next = 0;
                if (__builtin_add_overflow(vcn, c.length, &next)) {
                    vcn_valid = false;  // the lookup gives up on a run whose VCNs wrap
                } else {
                    runs.push_back({vcn, c.length, c.lcn});
                    vcn = next;
                }
            } else {
                vcn_valid = false;
            }
            continue;
        }
        break;
    }

    const model_run first = model_decode(runlist, 0, 0);
    if (first.rc == run_decoded || first.rc == run_sparse || first.rc == run_bad_offset)
        require(first_run_length(runlist) == first.length);
    if (first.rc == run_decoded) require(first_run_lcn(runlist) == first.lcn);

    // Each run's first and last VCN map into it; an unmapped VCN gives 0.
    for (const mapped& r : runs) {
        if (r.length == 0) continue;
        for (const std::uint64_t into : {std::uint64_t{0}, r.length - 1}) {
            std::int64_t want = 0;
            if (into > static_cast<std::uint64_t>(INT64_MAX) ||
                __builtin_add_overflow(r.lcn, static_cast<std::int64_t>(into), &want))
                want = 0;
            // An earlier run of the same VCNs wins; runs are consecutive, so none exists.
            require(vcn_to_lcn(runlist, r.vcn + into) == want);
        }
    }
    if (vcn_valid && !runs.empty()) (void)vcn_to_lcn(runlist, vcn);
    return 0;
}
