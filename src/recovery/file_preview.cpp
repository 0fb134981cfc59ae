/*
 * Gives a preview the bytes of one catalogued file, and a way to show them as text.
 * read_for_preview runs the writer's own check_file and copy_file_data into a memory_out, so
 * refusals and data paths match a real recovery while the memory output caps what is read. Around
 * that read it pauses the background scan and swaps in a volume handle of its own, undoing both at
 * the end. guess_text_encoding then classifies the bytes, and text_as_utf8 turns them into UTF-8.
 */
#include "recovery/file_preview.hpp"

#include "platform/code_page.hpp"
#include "recovery/file_writer.hpp"
#include "volume/sector_access.hpp"

#include <algorithm>

namespace kestrova::recovery {

bool memory_out::write_all(std::span<const std::byte> bytes) {
    // The stop flag is read before each block, so a stop takes effect at the copy's next write and
    // ends it as a refused write.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
        stopped_ = true;
        return false;
    }
    // bytes_ never grows past cap_, so room cannot underflow. Example: cap 10 with 8 held and a
    // 5-byte block: 2 bytes are taken, cut is set, and the refusal ends the copy.
    const std::size_t room = cap_ - bytes_.size();
    const std::size_t take = std::min(room, bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take < bytes.size()) {
        cut_ = true;
        return false;
    }
    return true;
}

PreviewRead read_for_preview(AppContext& app, RecoveryContext& ctx, std::size_t index, std::size_t cap,
                             const std::atomic<bool>* stop, RecoverHooks* hooks) {
    PreviewRead out;
    // Index 0 is the drive itself, not a file; the result keeps ran false and has no bytes.
    if (index == 0) return out;  // the drive
    // The background scan may add records until it is paused.
    if (hooks) hooks->pause_background();
    // The scan's handle is moved aside rather than closed, and is put back after the read's own
    // handle is closed, so the scan continues on the handle it had.
    volume_handle previous = std::move(ctx.vol.scan_handle);
    ctx.vol.scan_handle = open_volume(app, ctx.drive().letter);
    // An index past the catalogue reads nothing and reports size 0.
    const bool listed = index < ctx.cat.catalogue->size();
    if (listed) ctx.rec.current_file_record = ctx.cat.catalogue->read(index);
    const CCatalogueRecord& r = ctx.rec.current_file_record;
    out.size = listed ? r.size : 0;

    if (!listed || r.is_folder() || r.kind == kind_folder_in_use || r.kind == kind_deleted_folder) {
        // Not a file: nothing to read.
    } else if (check_same_volume(app, ctx.drive()) == 0) {
        out.messages.push_back({true, message_disk_exchanged});
    } else {
        out.ran = true;
        std::vector<std::byte> record;
        // A nonzero word here is a refusal (encrypted, sparse, start cluster taken, ...). No bytes
        // are read, and the refusal turns into messages.
        outcome_word o = check_file(ctx, record);
        if (o == 0) {
            memory_out mem(cap, stop);
            try {
                // Reserves the smaller of the recorded size and the cap: a 2 KiB file reserves 2
                // KiB, and a 1 GiB file reserves 16 MiB at the default cap.
                mem.bytes().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(r.size, cap)));
            } catch (const std::bad_alloc&) {
                // Grows as it goes instead.
            }
            try {
                // A bad_alloc while the buffer grows ends the copy as out of memory; the bytes
                // gathered so far are still returned.
                o = copy_file_data(ctx, record, mem);
            } catch (const std::bad_alloc&) {
                o = outcome_out_of_memory;
            }
            // The memory output refused more bytes: the preview has what it shows.
            if ((mem.cut() || mem.stopped()) && o == outcome_write_failed) o = outcome_written;
            out.cut = mem.cut();
            out.stopped = mem.stopped();
            out.bytes = std::move(mem.bytes());
        }
        out.outcome = o;
        // The writer's texts for this file; "File(s) were recovered to:" has no place here.
        for (std::string& text : outcome_messages(o & ~outcome_written, std::string()))
            out.messages.push_back({false, std::move(text)});
    }
    ctx.vol.scan_handle.close();
    ctx.vol.scan_handle = std::move(previous);
    // The pause is always undone here, because this is the only return after it.
    if (hooks) hooks->resume_background();
    return out;
}

namespace {

std::uint8_t byte_at(std::span<const std::byte> b, std::size_t i) {
    return std::to_integer<std::uint8_t>(b[i]);
}

bool text_control(std::uint32_t c) {
    // Tab, line and page breaks, Ctrl-Z and Escape pass; NUL, the other C0 codes and DEL mark the
    // data as binary.
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1A || c == 0x1B) return false;
    return c < 0x20 || c == 0x7F;
}

// Length of the valid UTF-8 sequence at `i` (0: invalid; -1: cut off by the end).
int utf8_length(std::span<const std::byte> b, std::size_t i) {
    const std::uint8_t b0 = byte_at(b, i);
    if (b0 < 0x80) return 1;
    int n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // Lead bytes C2-DF start two bytes (C0 and C1 would be overlong), E0-EF three, F0-F4 four;
    // anything else, including a lone continuation byte, is invalid. The narrowed second-byte
    // ranges reject overlong forms after E0 and F0, and code points past U+10FFFF after F4.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < n; ++k) {
        // A sequence running past the end gives -1 only if its bytes so far were valid; an earlier
        // bad continuation byte gives 0 first.
        if (i + static_cast<std::size_t>(k) >= b.size()) return -1;
        const std::uint8_t c = byte_at(b, i + static_cast<std::size_t>(k));
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

bool utf16_text(std::span<const std::byte> b, bool little) {
    // Starts at 2 to skip the byte order mark, and a last odd byte is not looked at. Any NUL or
    // control unit makes the whole buffer binary.
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
        const std::uint32_t u =
            little ? byte_at(b, i) | (byte_at(b, i + 1) << 8) : (byte_at(b, i) << 8) | byte_at(b, i + 1);
        if (u == 0 || text_control(u)) return false;
    }
    return true;
}

}  // namespace

text_encoding guess_text_encoding(std::span<const std::byte> b, bool cut) {
    // A UTF-8 mark needs no return of its own: EF BB BF is itself a valid three-byte sequence, so
    // the scan below passes it.
    if (b.size() >= 3 && byte_at(b, 0) == 0xEF && byte_at(b, 1) == 0xBB && byte_at(b, 2) == 0xBF) {
        // Checked as UTF-8 below, past the mark.
    } else if (b.size() >= 2 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xFE) {
        return utf16_text(b, true) ? text_encoding::utf16le : text_encoding::none;
    } else if (b.size() >= 2 && byte_at(b, 0) == 0xFE && byte_at(b, 1) == 0xFF) {
        return utf16_text(b, false) ? text_encoding::utf16be : text_encoding::none;
    }
    bool utf8 = true;
    for (std::size_t i = 0; i < b.size();) {
        const std::uint8_t c = byte_at(b, i);
        if (c < 0x80) {
            // Control bytes decide binary even after invalid UTF-8 has switched the guess to ANSI.
            if (text_control(c)) return text_encoding::none;
            ++i;
            continue;
        }
        // Once one sequence has failed, high bytes are no longer parsed: the guess is ANSI, and
        // only control bytes can still change it.
        const int n = utf8 ? utf8_length(b, i) : 0;
        if (n > 0) {
            i += static_cast<std::size_t>(n);
        } else if (n < 0 && cut) {
            break;  // the cap cut the last character
        } else {
            utf8 = false;
            ++i;
        }
    }
    return utf8 ? text_encoding::utf8 : text_encoding::ansi;
}

std::string text_as_utf8(std::span<const std::byte> b, text_encoding encoding) {
    switch (encoding) {
        case text_encoding::none:
            return {};
        case text_encoding::utf16le:
        case text_encoding::utf16be: {
            std::u16string units;
            units.reserve(b.size() / 2);
            const bool little = encoding == text_encoding::utf16le;
            // Skips the two-byte mark that chose this encoding; a last odd byte is dropped.
            const std::size_t from = b.size() >= 2 ? 2 : b.size();
            for (std::size_t i = from; i + 1 < b.size(); i += 2)
                units.push_back(static_cast<char16_t>(little ? byte_at(b, i) | (byte_at(b, i + 1) << 8)
                                                             : (byte_at(b, i) << 8) | byte_at(b, i + 1)));
            return platform::utf16_to_utf8(units);
        }
        case text_encoding::ansi:
            return platform::ansi_to_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        case text_encoding::utf8: {
            std::size_t from = 0;
            if (b.size() >= 3 && byte_at(b, 0) == 0xEF && byte_at(b, 1) == 0xBB && byte_at(b, 2) == 0xBF) from = 3;
            std::string s;
            s.reserve(b.size() - from);
            for (std::size_t i = from; i < b.size();) {
                const int n = utf8_length(b, i);
                if (n > 0) {
                    s.append(reinterpret_cast<const char*>(b.data()) + i, static_cast<std::size_t>(n));
                    i += static_cast<std::size_t>(n);
                } else {
                    // Each byte that starts no valid sequence becomes one U+FFFD, so a cut E2 82
                    // at the end gives two of them.
                    s += "\xEF\xBF\xBD";
                    ++i;
                }
            }
            return s;
        }
    }
    // Reached only for a value outside the enumeration.
    return {};
}

}  // namespace kestrova::recovery
